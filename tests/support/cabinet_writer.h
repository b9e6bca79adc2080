// A cabinet built in memory for tests: folders of files compressed in 32 KiB
// MSZIP blocks through zlib's raw deflate (each block's stream carries the
// folder's earlier bytes as its window), with the reserve fields and flags a
// test asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestCab {

/** How the blocks of a folder are deflated. */
enum class Blocks { Dynamic, Fixed, Stored };

struct Options {
    Blocks blocks = Blocks::Dynamic;
    uint16_t flags = 0;          // bit 0 continues from, bit 1 into another cabinet; bit 2 is set by reserves
    uint16_t headerReserve = 0;  // any reserve > 0 sets the reserve flag
    uint8_t folderReserve = 0;
    uint8_t dataReserve = 0;
    bool reserve = false;        // the reserve flag even with all three 0
    uint16_t compression = 1;    // 1 MSZIP; 3 stands for LZX (the blocks stay MSZIP)
    uint32_t blockSize = 32768;  // uncompressed bytes per block
};

class CabinetWriter {
public:
    /** Adds a file to folder `folder` (folders are made as needed, numbered from 0). */
    void AddFile(const std::string& name, std::vector<uint8_t> data, uint16_t folder = 0);
    void AddFile(const std::string& name, const std::string& text, uint16_t folder = 0)
    {
        AddFile(name, std::vector<uint8_t>(text.begin(), text.end()), folder);
    }
    std::vector<uint8_t> Build(const Options& options = {}) const;

private:
    struct File {
        std::string name;
        std::vector<uint8_t> data;
        uint16_t folder;
    };
    std::vector<File> files_;
};

/** Offsets of the first data block of each folder in a built cabinet (as its folder entries say). */
std::vector<uint32_t> FirstBlocks(const std::vector<uint8_t>& cab);

} // namespace TestCab
