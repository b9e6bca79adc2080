/*
 * Builds save files and memory card images in memory as byte vectors, for tests to read back. The
 * small writers at the top put numbers, names, directory entries and checksums at fixed offsets
 * into buffers the caller has already sized. The GameCube side writes big-endian fields, the PC
 * and PS2 side little-endian ones. In each builder checksums come after the bytes they cover, and
 * in the PS2 card image the chains are laid out before the FAT and the superblock, whose numbers
 * depend on them.
 */
#include "save_containers.h"

#include <cstring>

namespace SaveWriter {
namespace {

// Keeps only the low 16 bits of `v`; PutLe32 relies on that when it passes its whole value for the
// lower half.
void PutLe16(u8* p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
void PutLe32(u8* p, u32 v)
{
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}
void PutBe16(u8* p, u32 v)
{
    p[0] = u8(v >> 8);
    p[1] = u8(v);
}
// Cuts a longer name at `width` and writes no terminator; a shorter one is zero-padded only
// because the entry writers clear the entry first.
void PutName(u8* p, const std::string& s, size_t width) { memcpy(p, s.data(), s.size() < width ? s.size() : width); }

void GcEntry(u8* e, const GcNames& n, int first, int count)
{
    memset(e, 0, 64);
    PutName(e, n.code, 4);
    PutName(e + 4, n.maker, 2);
    e[6] = 0xFF;
    PutName(e + 8, n.file, 32);
    PutBe16(e + 54, u32(first));
    PutBe16(e + 56, u32(count));
}

// The card's sum and inverted sum of big-endian words, 0xFFFF counting as 0.
void GcChecksums(const u8* p, size_t bytes, u8* out)
{
    // Both sums wrap at 16 bits. For the words 0x0001 and 0x0002, sum is 0x0003 and inv is 0xFFFE
    // + 0xFFFD, kept as 0xFFFB.
    u16 sum = 0, inv = 0;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const u16 w = u16(p[i] << 8 | p[i + 1]);
        sum = u16(sum + w);
        inv = u16(inv + u16(~w));
    }
    PutBe16(out, sum == 0xFFFF ? 0 : sum);
    PutBe16(out + 2, inv == 0xFFFF ? 0 : inv);
}

// A little-endian save's checksum field: the sum of (byte + 1) over the covered bytes.
void LeChecksum(std::vector<u8>& b)
{
    u32 sum = 0;
    // Starts past the 12 header bytes, so the checksum field at 8 never counts itself. Call it
    // last, once the body is complete.
    for (size_t i = 12; i < b.size(); i++)
        sum += u32(b[i]) + 1;
    PutLe32(&b[8], sum);
}

constexpr u16 kDirMode = 0x8427, kParentMode = 0xA426, kFileMode = 0x8497;

// `cluster` counts from the start of the allocatable area, not of the card; a .psu has no clusters
// and passes 0.
void Ps2Entry(u8* e, u16 mode, u32 length, u32 cluster, const std::string& name)
{
    memset(e, 0, 512);
    PutLe16(e, mode);
    PutLe32(e + 4, length);
    PutLe32(e + 16, cluster);
    PutName(e + 64, name, 32);
}

} // namespace

std::vector<u8> Gci(const std::vector<u8>& saveFile, const GcNames& names, int blocks)
{
    // Room for at least one block keeps &out[64] valid even when `blocks` is 0; the resize below
    // then trims the result to the bare entry.
    std::vector<u8> out(64 + kGcBlock * size_t(blocks > 0 ? blocks : 1), 0);
    GcEntry(out.data(), names, 5, blocks);
    const std::vector<u8> block = CardBlock(saveFile);
    memcpy(&out[64], block.data(), block.size() < out.size() - 64 ? block.size() : out.size() - 64);
    out.resize(64 + kGcBlock * size_t(blocks > 0 ? blocks : 0));
    return out;
}

std::vector<u8> GcCardImage(const GcCard& card)
{
    std::vector<u8> out(kGcBlock * size_t(card.blocks), 0);
    memcpy(out.data(), "ZOLTCARD", 8);
    u8* dir = &out[kGcBlock];
    memset(dir, 0xFF, kGcBlock);
    // One link for each block from 5 to 4095, stored at index block - 5; 0 means unused. At two
    // bytes each from offset 10, the 4,091 links exactly fill the map block.
    std::vector<u16> next(4091, 0);
    for (size_t f = 0; f < card.files.size(); f++) {
        const GcFile& file = card.files[f];
        GcEntry(dir + 64 * f, file.names, file.blocks.empty() ? 0 : file.blocks[0], int(file.blocks.size()));
        for (size_t i = 0; i < file.blocks.size(); i++) {
            const int b = file.blocks[i];
            // A file on blocks 5 and 7 gives next[0] = 7 and next[2] = 0xFFFF, the end of the
            // chain.
            if (b >= 5 && b < 4096)
                next[size_t(b - 5)] = u16(i + 1 < file.blocks.size() ? file.blocks[i + 1] : 0xFFFF);
            // Data needs a block that exists on this card and a full 8,192 bytes left in the file;
            // a partial last block is not copied, hence the padding asked of `bytes`.
            if (b >= 5 && b < card.blocks && (i + 1) * kGcBlock <= file.bytes.size())
                memcpy(&out[size_t(b) * kGcBlock], &file.bytes[i * kGcBlock], kGcBlock);
        }
    }
    for (int copy = 0; copy < 2; copy++) {
        u8* d = &out[kGcBlock * size_t(1 + copy)];
        if (copy == 1)
            memcpy(d, dir, kGcBlock);
        // The counter lies inside the 8,188 bytes summed next, so it must be written first. The
        // second copy also replaces the counter and sums it took over from the first.
        PutBe16(d + 8186, u32(card.dirCounter[copy]));
        GcChecksums(d, 8188, d + 8188);
        u8* m = &out[kGcBlock * size_t(3 + copy)];
        PutBe16(m + 4, u32(card.mapCounter[copy]));
        for (size_t i = 0; i < next.size(); i++)
            PutBe16(m + 10 + 2 * i, next[i]);
        // In a map the sums stand at the front and cover everything after them, counter and links
        // included.
        GcChecksums(m + 4, kGcBlock - 4, m);
    }
    return out;
}

std::vector<u8> PcSave(const Save& save, u8 keys)
{
    const std::vector<u8> gc = Bytes(save);
    std::vector<u8> out(2356, 0);
    PutLe32(&out[0], 4);
    PutLe32(&out[4], 2344);
    memcpy(&out[12], &gc[12], 8); // difficulty and audio
    for (int c = 0; c < 4; c++) {
        // Records grow from 18 to 32 bytes, the bindings filling the last 14. With `keys` 0x30 the
        // second controller's bindings start at 0x3E.
        memcpy(&out[20 + 32 * c], &gc[20 + 18 * c], 18);
        for (int k = 0; k < 14; k++)
            out[size_t(20 + 32 * c + 18 + k)] = u8(keys + 14 * c + k);
    }
    // Four 32-byte records move this part from 92 to 148; its 2,208 bytes end exactly at 2,356.
    memcpy(&out[148], &gc[92], 256 + 8 * 244);
    LeChecksum(out);
    return out;
}

std::vector<u8> Ps2Save(const Save& save, u8 settings0)
{
    const std::vector<u8> gc = Bytes(save);
    std::vector<u8> out(2300, 0);
    PutLe32(&out[0], 4);
    PutLe32(&out[4], 2288);
    out[12] = settings0;
    memcpy(&out[13], &gc[16], 4 + 72); // audio and the controllers
    // Filler that brings the rest back to offset 92, where the GameCube layout has it too.
    out[89] = out[90] = out[91] = 0x5C;
    memcpy(&out[92], &gc[92], 256 + 8 * 244);
    LeChecksum(out);
    return out;
}

std::vector<u8> Psu(const Ps2Folder& folder)
{
    std::vector<u8> out(512 * 3, 0);
    Ps2Entry(&out[0], kDirMode, u32(folder.files.size() + 2), 0, folder.name);
    Ps2Entry(&out[512], kDirMode, 0, 0, ".");
    Ps2Entry(&out[1024], kParentMode, 0, 0, "..");
    for (const Ps2File& f : folder.files) {
        // An index rather than a pointer, since the resize may move the buffer.
        const size_t at = out.size();
        out.resize(at + 512 + (f.bytes.size() + 1023) / 1024 * 1024, 0);
        Ps2Entry(&out[at], kFileMode, u32(f.bytes.size()), 0, f.name);
        memcpy(&out[at + 512], f.bytes.data(), f.bytes.size());
    }
    return out;
}

std::vector<u8> Ps2CardImage(const Ps2Card& card)
{
    const size_t clusterBytes = size_t(card.pageLen) * size_t(card.perCluster);
    // The allocatable area, in clusters counted from its start: the root, each
    // folder's directory and each file, one chain after the other.
    std::vector<std::vector<u8>> chains;
    // Appends a chain and returns its first cluster: the sum of the rounded-up sizes of the chains
    // before it. With 1,024-byte clusters, chains of 1,536 and 100 bytes put the next one at
    // cluster 3.
    auto add = [&](std::vector<u8> bytes) {
        chains.push_back(std::move(bytes));
        size_t first = 0;
        for (size_t i = 0; i + 1 < chains.size(); i++)
            first += (chains[i].size() + clusterBytes - 1) / clusterBytes;
        return u32(first);
    };
    std::vector<u8> root(512 * (2 + card.folders.size()), 0);
    // Reserves the root's place with blank bytes of the final size. Its entries need cluster
    // numbers known only later, and a different size would shift every chain after it.
    add(std::vector<u8>(root.size()));
    for (size_t f = 0; f < card.folders.size(); f++) {
        const Ps2Folder& folder = card.folders[f];
        std::vector<u8> dir(512 * (2 + folder.files.size()), 0);
        Ps2Entry(&dir[0], kDirMode, u32(folder.files.size() + 2), 0, ".");
        Ps2Entry(&dir[512], kParentMode, 0, 0, "..");
        const size_t dirIndex = chains.size();
        add(std::vector<u8>(dir.size()));
        for (size_t k = 0; k < folder.files.size(); k++) {
            const u32 c = add(folder.files[k].bytes);
            Ps2Entry(&dir[512 * (2 + k)], kFileMode, u32(folder.files[k].bytes.size()), c, folder.files[k].name);
        }
        // Recomputes what `add` returned for the directory's placeholder; only the chains before
        // it count, so the files added since change nothing.
        u32 dirCluster = 0;
        for (size_t i = 0; i < dirIndex; i++)
            dirCluster += u32((chains[i].size() + clusterBytes - 1) / clusterBytes);
        chains[dirIndex] = dir;
        Ps2Entry(&root[512 * (2 + f)], kDirMode, u32(folder.files.size() + 2), dirCluster, folder.name);
    }
    Ps2Entry(&root[0], kDirMode, u32(card.folders.size() + 2), 0, ".");
    Ps2Entry(&root[512], kParentMode, 0, 0, "..");
    chains[0] = root;

    // The FAT over the allocatable clusters, then the card: superblock (0),
    // indirect FAT cluster (1), FAT clusters (2 on), the allocatable area.
    std::vector<u32> fat;
    for (const std::vector<u8>& chain : chains) {
        const size_t n = (chain.size() + clusterBytes - 1) / clusterBytes;
        // fat.size() is the number of the cluster being described, so a three-cluster chain at 0
        // gives 0x80000001, 0x80000002, 0xFFFFFFFF.
        for (size_t i = 0; i < n; i++)
            fat.push_back(i + 1 < n ? 0x80000000u | u32(fat.size() + 1) : 0xFFFFFFFFu);
    }
    const size_t perFat = clusterBytes / 4;
    fat.resize(fat.size() + 3, 0x7FFFFFFFu); // a few free clusters
    const size_t fatClusters = (fat.size() + perFat - 1) / perFat;
    const u32 firstAlloc = u32(2 + fatClusters);
    const size_t clusters = firstAlloc + fat.size();
    std::vector<u8> flat(clusters * clusterBytes, 0);
    memcpy(flat.data(), "Sony PS2 Memory Card Format 1.2.0.0", 35);
    PutLe16(&flat[40], u32(card.pageLen));
    PutLe16(&flat[42], u32(card.perCluster));
    PutLe32(&flat[48], u32(clusters));
    PutLe32(&flat[52], firstAlloc);
    PutLe32(&flat[60], 0);
    PutLe32(&flat[80], 1);
    // The single indirect cluster lists where the FAT clusters lie, numbered from the start of the
    // card, unlike the links inside the FAT.
    for (size_t k = 0; k < fatClusters; k++)
        PutLe32(&flat[clusterBytes + 4 * k], u32(2 + k));
    for (size_t i = 0; i < fat.size(); i++)
        PutLe32(&flat[2 * clusterBytes + 4 * i], fat[i]);
    // Same order and same rounding as in `add`, so each chain lands on the cluster its directory
    // entry names.
    size_t at = firstAlloc * clusterBytes;
    for (const std::vector<u8>& chain : chains) {
        memcpy(&flat[at], chain.data(), chain.size());
        at += (chain.size() + clusterBytes - 1) / clusterBytes * clusterBytes;
    }
    if (!card.spare)
        return flat;
    std::vector<u8> out;
    // A cluster is a whole number of pages, so no page is cut short; a 512-byte page takes 528
    // bytes in the result.
    for (size_t p = 0; p < flat.size(); p += size_t(card.pageLen)) {
        out.insert(out.end(), flat.begin() + long(p), flat.begin() + long(p) + card.pageLen);
        out.insert(out.end(), 16, 0xEE);
    }
    return out;
}

std::vector<u8> MaxHead()
{
    std::vector<u8> out(96, 0);
    memcpy(out.data(), "Ps2PowerSave", 12);
    return out;
}

} // namespace SaveWriter
