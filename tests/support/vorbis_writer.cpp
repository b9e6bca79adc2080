/*
 * Builds Ogg Vorbis header packets bit by bit and wraps them in checksummed pages. The
 * identification and comment packets are whole bytes and are appended directly, while the setup
 * packet goes through a bit packer because its fields straddle byte boundaries. Stream joins the
 * pieces: it makes the packets, derives their lacing values and hands both to Page, which fills in
 * the checksum last. Values from the setup description are written without range checks, so the
 * caller keeps them within their field widths.
 */
#include "vorbis_writer.h"

#include <string>

namespace VorbisWriter {

namespace {

// Vorbis packs fields from the least significant bit of each byte up.
class Bits {
public:
    // A new byte is started only when a bit needs it, so a total that is a multiple of 8 leaves no
    // empty byte behind. Put(5, 3) on an empty packer gives the byte 0x05 with used_ at 3; the
    // next field starts at bit 3.
    void Put(uint64_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; i++) {
            if (used_ == 0) bytes_.push_back(0);
            bytes_.back() |= (uint8_t)(((value >> i) & 1) << used_);
            used_ = (used_ + 1) & 7;
        }
    }
    // Moves the bytes out and leaves used_ as it was, so this is the last call on a packer. Unused
    // high bits of the final byte are 0.
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    unsigned used_ = 0;
};

// The number of bits needed to hold v: 0 gives 0, 4 gives 3.
unsigned ILog(uint64_t v)
{
    unsigned n = 0;
    for (; v; v >>= 1) n++;
    return n;
}

// The largest r with r^dimensions <= entries.
uint32_t Lookup1Values(uint32_t entries, uint32_t dimensions)
{
    // With 8 entries and 2 dimensions, r = 1 tests 2*2 = 4, which fits, and r = 2 tests 3*3 = 9,
    // which does not, so the result is 2. The inner loop stops once the power passes entries,
    // which keeps it within 64 bits. Dimensions must be at least 1, or the power would stay at 1.
    uint32_t r = 1;
    for (;; r++) {
        uint64_t power = 1;
        for (uint32_t d = 0; d < dimensions && power <= entries; d++) power *= r + 1;
        if (power > entries) return r;
    }
}

// Ogg's checksum works from the top bit down, starts at 0 and has no final inversion, so the
// common reflected CRC-32 routines give other values.
uint32_t Crc(const std::vector<uint8_t>& b)
{
    uint32_t crc = 0;
    for (uint8_t byte : b) {
        crc ^= (uint32_t)byte << 24;
        for (int k = 0; k < 8; k++) crc = (crc << 1) ^ (crc & 0x80000000u ? 0x04C11DB7u : 0);
    }
    return crc;
}

void Le(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    // Bytes past the eighth are written as 0, since shifting a 64-bit value that far is undefined.
    // The 12-byte bitrate field relies on this.
    for (int i = 0; i < bytes; i++) b.push_back(i < 8 ? (uint8_t)(v >> (8 * i)) : 0);
}

// A value below 255 ends a packet, so one is always appended: 300 gives 255, 45, and 510 gives
// 255, 255, 0.
std::vector<uint8_t> Lacing(size_t length)
{
    std::vector<uint8_t> l(length / 255, 255);
    l.push_back((uint8_t)(length % 255));
    return l;
}

} // namespace

std::vector<uint8_t> Page(uint8_t flags, uint64_t granule, uint32_t sequence, const std::vector<uint8_t>& lacing,
                          const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> b = {'O', 'g', 'g', 'S', 0, flags};
    Le(b, granule, 8);
    Le(b, 0x5A5A, 4); // serial number
    Le(b, sequence, 4);
    // The checksum field, at offset 6 + 8 + 4 + 4 = 22. It must be 0 while the checksum is
    // computed and is overwritten afterwards.
    Le(b, 0, 4);
    b.push_back((uint8_t)lacing.size());
    b.insert(b.end(), lacing.begin(), lacing.end());
    b.insert(b.end(), data.begin(), data.end());
    const uint32_t crc = Crc(b);
    for (int i = 0; i < 4; i++) b[22 + i] = (uint8_t)(crc >> (8 * i));
    return b;
}

std::vector<uint8_t> Identification(uint32_t channels, uint32_t rate)
{
    std::vector<uint8_t> b = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    Le(b, 0, 4); // version
    b.push_back((uint8_t)channels);
    Le(b, rate, 4);
    Le(b, 0, 12);    // bitrates
    // Each nibble is a power of two: the low 8 gives 256, the high 11 gives 2048.
    b.push_back(0xB8); // blocks of 256 and 2048 samples
    b.push_back(1);
    return b;
}

std::vector<uint8_t> Comment(const std::vector<uint8_t>& vendor)
{
    std::vector<uint8_t> b = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    Le(b, vendor.size(), 4);
    b.insert(b.end(), vendor.begin(), vendor.end());
    Le(b, 0, 4);
    // The framing bit that closes the packet.
    b.push_back(1);
    return b;
}

std::vector<uint8_t> SetupPacket(const SetupHeader& setup, uint32_t channels)
{
    Bits bits;
    for (char c : std::string("\5vorbis")) bits.Put((uint8_t)c, 8);
    // Counts are stored less one, so the list of books must not be empty.
    bits.Put(setup.books.size() - 1, 8);
    for (const Codebook& book : setup.books) {
        bits.Put(0x564342, 24);
        bits.Put(book.dimensions, 16);
        bits.Put(book.entries, 24);
        bits.Put(1, 1); // ordered: one run of lengths
        bits.Put(book.length - 1, 5);
        // The run length takes as many bits as the entries still without a length need; here that
        // is all of them, so one run covers the book.
        bits.Put(book.entries, ILog(book.entries));
        bits.Put(book.lookup, 4);
        if (book.lookup == 1) {
            bits.Put(0, 32); // minimum
            bits.Put(0, 32); // delta
            bits.Put(0, 4);  // one bit per value
            bits.Put(0, 1);  // no sequence
            bits.Put(0, Lookup1Values(book.entries, book.dimensions));
        }
    }
    bits.Put(0, 6); // one time-domain transform
    bits.Put(0, 16);
    bits.Put(0, 6); // one floor
    bits.Put(1, 16);
    bits.Put(0, 5); // no partitions
    bits.Put(setup.floorMultiplier - 1, 2);
    bits.Put(4, 4); // range bits
    bits.Put(0, 6); // one residue
    bits.Put(0, 16);
    bits.Put(0, 24); // begin
    bits.Put(0, 24); // end
    bits.Put(0, 24); // partition size - 1
    bits.Put(0, 6);  // one classification
    // The class book is the last codebook, given by index.
    bits.Put(setup.books.size() - 1, 8);
    bits.Put(0, 4); // no cascade
    bits.Put(0, 6); // one mapping
    bits.Put(0, 16);
    if (setup.submaps > 1) {
        bits.Put(1, 1);
        bits.Put(setup.submaps - 1, 4);
    } else {
        bits.Put(0, 1);
    }
    bits.Put(0, 1); // no coupling
    bits.Put(0, 2);
    // The channel assignments exist only when there are several submaps; each channel goes to the
    // last one.
    if (setup.submaps > 1)
        for (uint32_t c = 0; c < channels; c++) bits.Put(setup.submaps - 1, 4);
    for (uint32_t s = 0; s < setup.submaps; s++) {
        bits.Put(0, 8);
        bits.Put(0, 8); // floor
        bits.Put(0, 8); // residue
    }
    bits.Put(0, 6); // one mode
    bits.Put(0, 1);
    bits.Put(0, 16);
    bits.Put(0, 16);
    bits.Put(0, 8);
    bits.Put(1, 1); // framing
    return bits.Take();
}

std::vector<uint8_t> Stream(const SetupHeader& setup)
{
    std::vector<uint8_t> file = Page(2, 0, 0, {30}, Identification(1, 8000));
    std::vector<uint8_t> comment = Comment({'t', 'e', 's', 't'}), packet = SetupPacket(setup, 1);
    std::vector<uint8_t> lacing = Lacing(comment.size()), rest = Lacing(packet.size());
    // Both packets share one page. Each packet's lacing ends below 255, so the boundary between
    // them survives, but together they must not need more than 255 values.
    lacing.insert(lacing.end(), rest.begin(), rest.end());
    comment.insert(comment.end(), packet.begin(), packet.end());
    std::vector<uint8_t> second = Page(0, 0, 1, lacing, comment);
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

} // namespace VorbisWriter
