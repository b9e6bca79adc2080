// A GameCube disc image built in memory for tests: a header, a file table with
// nested folders and names in the case given, and the files' bytes, so that
// the disc layer and anything above it can read a real image without any of
// the game's data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TestDisc {

/** Where the writer put things, for tests that damage an image on purpose. */
struct Layout {
    uint32_t fstOffset = 0;
    uint32_t fstSize = 0;
    uint32_t entries = 0;
    std::map<std::string, uint32_t> index;      // "/"-joined path -> file-table index
    std::map<std::string, uint32_t> dataOffset; // file path -> offset of its bytes
    /** Byte offset of file-table record `i` in the image. */
    uint32_t Record(uint32_t i) const { return fstOffset + 12 * i; }
};

class DiscImageWriter {
public:
    explicit DiscImageWriter(std::string gameId = "GZTE70") : gameId_(std::move(gameId)) {}

    /** Adds a file; folders in the path ("/"-separated) are made as needed, in the order first seen. */
    void AddFile(const std::string& path, std::vector<uint8_t> data);
    void AddFile(const std::string& path, const std::string& text)
    {
        AddFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    }

    std::vector<uint8_t> Build(Layout* layout = nullptr) const;

private:
    std::string gameId_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};

void PutBE32(std::vector<uint8_t>& image, size_t offset, uint32_t value);
uint32_t GetBE32(const std::vector<uint8_t>& image, size_t offset);

/** Writes the bytes to `path`; true on success. */
bool Save(const std::string& path, const std::vector<uint8_t>& image);

} // namespace TestDisc
