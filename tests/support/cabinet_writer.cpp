/*
 * Builds a cabinet image in a byte vector: header, optional reserve areas and neighbour names,
 * folder entries, file entries, then the data blocks of each folder. AddFile only queues files;
 * Build joins them per folder, writes the tables with zeros where a position is not yet known, and
 * patches those fields once the bytes behind them are laid. Deflate turns each block into a raw
 * stream of its own that may refer back into its folder's earlier bytes. FirstBlocks reads the
 * folder entries of a finished image back, so it depends on the header layout that Build writes.
 */
#include "cabinet_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace TestCab {

namespace {

void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(uint8_t(x >> (8 * i)));
}

// Overwrites four bytes that are already in place, low byte first. Nothing is checked or grown, so
// at + 4 must not pass the end of v.
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[at + i] = uint8_t(x >> (8 * i));
}

// One raw DEFLATE stream of `chunk`, with up to 32 KiB of the folder's earlier bytes as its window.
std::vector<uint8_t> Deflate(const uint8_t* history, size_t historyLen, const uint8_t* chunk, size_t n, Blocks blocks)
{
    // Window bits of -15 ask zlib for raw deflate, without its header and trailer. Level 0 copies
    // the input into stored blocks.
    z_stream z = {};
    const int level = blocks == Blocks::Stored ? 0 : 9;
    const int strategy = blocks == Blocks::Fixed ? Z_FIXED : Z_DEFAULT_STRATEGY;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const size_t window = std::min<size_t>(historyLen, 32768);
    // The dictionary is the tail of what came before the chunk: at offset 65536 it is bytes 32768
    // to 65535. A reader has to keep the same bytes at hand to inflate the block. Stored blocks
    // hold no back references and need none.
    if (window && blocks != Blocks::Stored)
        deflateSetDictionary(&z, history + historyLen - window, uInt(window));
    // The whole stream must fit in one deflate call, because any result other than Z_STREAM_END
    // throws.
    std::vector<uint8_t> out(deflateBound(&z, uLong(n)) + 16);
    z.next_in = const_cast<uint8_t*>(chunk);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

void CabinetWriter::AddFile(const std::string& name, std::vector<uint8_t> data, uint16_t folder)
{
    files_.push_back({name, std::move(data), folder});
}

std::vector<uint8_t> CabinetWriter::Build(const Options& o) const
{
    uint16_t folders = 0;
    // The count is the highest folder number plus one, so files in folders 0 and 2 give three
    // folders, the middle one empty.
    for (const File& f : files_)
        folders = std::max<uint16_t>(folders, uint16_t(f.folder + 1));
    const bool reserve = o.reserve || o.headerReserve || o.folderReserve || o.dataReserve;
    const uint16_t flags = uint16_t(o.flags | (reserve ? 4 : 0));

    // Each folder's bytes, its files' offsets in it.
    std::vector<std::vector<uint8_t>> plain(folders);
    // Offsets count uncompressed bytes within the folder: files of 10 and 20 bytes in one folder
    // start at 0 and 10.
    std::vector<uint32_t> offsets;
    for (const File& f : files_) {
        offsets.push_back(uint32_t(plain[f.folder].size()));
        plain[f.folder].insert(plain[f.folder].end(), f.data.begin(), f.data.end());
    }

    // The fixed header is 36 bytes. The size at 8 and the file table offset at 16 are patched
    // here, and FirstBlocks reads the folder count at 26 and the flags at 30, so a field added or
    // resized breaks both.
    std::vector<uint8_t> cab = {'M', 'S', 'C', 'F'};
    Put32(cab, 0);
    Put32(cab, 0); // cabinet size, set below
    Put32(cab, 0);
    Put32(cab, 0); // file entries' offset, set below
    Put32(cab, 0);
    cab.push_back(3);
    cab.push_back(1);
    Put16(cab, folders);
    Put16(cab, uint16_t(files_.size()));
    Put16(cab, flags);
    Put16(cab, 0x1234);
    Put16(cab, 0);
    if (reserve) {
        Put16(cab, o.headerReserve);
        cab.push_back(o.folderReserve);
        cab.push_back(o.dataReserve);
        cab.insert(cab.end(), o.headerReserve, 0xAB);
    }
    if (o.flags & 1) {
        for (const char* s : {"prev.cab", "disk 1"})
            cab.insert(cab.end(), s, s + strlen(s) + 1);
    }
    if (o.flags & 2) {
        for (const char* s : {"next.cab", "disk 2"})
            cab.insert(cab.end(), s, s + strlen(s) + 1);
    }
    // Kept so that entry i can be found again for patching, at folderAt + i * (8 + folderReserve).
    const size_t folderAt = cab.size();
    for (uint16_t i = 0; i < folders; i++) {
        Put32(cab, 0); // first block, set below
        Put16(cab, 0); // block count, set below
        Put16(cab, o.compression);
        cab.insert(cab.end(), o.folderReserve, 0xCD);
    }
    Set32(cab, 16, uint32_t(cab.size()));
    for (size_t i = 0; i < files_.size(); i++) {
        const File& f = files_[i];
        Put32(cab, uint32_t(f.data.size()));
        Put32(cab, offsets[i]);
        Put16(cab, f.folder);
        Put16(cab, 0x5A21);
        Put16(cab, 0x6000);
        Put16(cab, 0x20);
        cab.insert(cab.end(), f.name.begin(), f.name.end());
        cab.push_back(0);
    }
    for (uint16_t i = 0; i < folders; i++) {
        const size_t entry = folderAt + size_t(i) * (8 + o.folderReserve);
        Set32(cab, entry, uint32_t(cab.size()));
        const std::vector<uint8_t>& bytes = plain[i];
        uint16_t blocks = 0;
        // Here `at` is both the chunk's start and the length of its history. A folder of 70000
        // bytes gives blocks of 32768, 32768 and 4464 bytes; an empty folder still gets one block,
        // of 0 bytes.
        for (size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty()); at += o.blockSize) {
            const size_t n = std::min<size_t>(o.blockSize, bytes.size() - at);
            std::vector<uint8_t> data = {'C', 'K'};
            const std::vector<uint8_t> z = Deflate(bytes.data(), at, bytes.data() + at, n, o.blocks);
            data.insert(data.end(), z.begin(), z.end());
            Put32(cab, 0); // checksum: not read
            // The compressed size includes the two bytes "CK"; the data reserve lies outside it.
            Put16(cab, uint16_t(data.size()));
            Put16(cab, uint16_t(n));
            cab.insert(cab.end(), o.dataReserve, 0xEF);
            cab.insert(cab.end(), data.begin(), data.end());
            blocks++;
            if (bytes.empty())
                break;
        }
        cab[entry + 4] = uint8_t(blocks);
        cab[entry + 5] = uint8_t(blocks >> 8);
    }
    Set32(cab, 8, uint32_t(cab.size()));
    return cab;
}

std::vector<uint32_t> FirstBlocks(const std::vector<uint8_t>& cab)
{
    auto le16 = [&](size_t at) { return uint32_t(cab[at] | cab[at + 1] << 8); };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    const uint32_t flags = le16(30);
    size_t at = 36;
    uint32_t folderReserve = 0;
    if (flags & 4) {
        // The three reserve sizes take bytes 36 to 39. With flag 4 alone and a header reserve of
        // 20, the folder entries begin at 60.
        at = 40 + le16(36);
        folderReserve = cab[38];
    }
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < le16(26); i++)
        out.push_back(le32(at + i * (8 + folderReserve)));
    return out;
}

} // namespace TestCab
