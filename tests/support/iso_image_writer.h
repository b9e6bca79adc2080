// An ISO 9660 image built in memory for tests: a primary volume descriptor,
// nested directories and files, in plain 2,048-byte sectors or raw 2,352-byte
// ones, so that the disc import can read an image without any real disc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TestIso {

/** Where the writer put things, for tests that damage an image on purpose. */
struct Layout {
    std::map<std::string, uint32_t> lba;  // "/"-joined path ("" the root) -> first sector
    std::map<std::string, uint32_t> size; // path -> size in bytes
};

class IsoImageWriter {
public:
    /** Adds a file; folders in the path ("/"-separated) are made as needed. Names are written as given. */
    void AddFile(const std::string& path, std::vector<uint8_t> data);
    void AddFile(const std::string& path, const std::string& text)
    {
        AddFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void AddDir(const std::string& path);
    /** Adds to folder `dir` a directory record `name` pointing at the folder `target` (a loop when it is an ancestor). */
    void AddLink(const std::string& dir, const std::string& name, const std::string& target);

    /** The image; `raw` gives 2,352-byte sectors with the data at byte 16. */
    std::vector<uint8_t> Build(bool raw = false, Layout* layout = nullptr) const;

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
    std::vector<std::string> dirs_;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> links_;
};

/** Writes the bytes to `path`; true on success. */
bool Save(const std::string& path, const std::vector<uint8_t>& image);

} // namespace TestIso
