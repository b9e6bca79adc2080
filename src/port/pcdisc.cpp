// pcdisc.cpp -- disc import: reading ISO 9660 images (plain, raw sectors or
// through a cue sheet), the PC disc's MSZIP cabinet and its DEFLATE blocks,
// and building the target folder as "<target>.part" before it is swapped in.
//
// Every image is outside input: each count, offset and name is checked
// against the image or the cabinet before it is used.
#include "pcdisc.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fileio.h"

namespace pcdisc {
namespace {

// The data bytes of one sector. Raw sectors are larger in the file but carry the same amount.
constexpr u32 kSector = 2048;
// The largest directory extent accepted, so that a damaged size field can't ask for a huge buffer.
constexpr u32 kMaxDir = 1u << 20;
// The size of s_chunk. It must stay a multiple of kSector, because CopyOut reads whole sectors
// into it; at present it holds 64.
constexpr u32 kChunk = 128u << 10;
// Limits the folders of one import and with them the depth of CopyTree's recursion.
constexpr u32 kMaxVisited = 256;
constexpr u32 kMaxBlockOut = 32768;
constexpr u32 kFirstOut = 1u << 20;
constexpr u32 kCopyStep = 8u << 20; // a cancel is seen between steps

void Say(char* err, u32 errLen, const char* fmt, ...) SDL_PRINTF_VARARG_FUNC(3);
void Say(char* err, u32 errLen, const char* fmt, ...)
{
    // A caller may pass no buffer and go without the message. Longer texts are cut to fit and
    // still terminated.
    if (!err || errLen == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(err, errLen, fmt, ap);
    va_end(ap);
}

// Put together byte by byte, so neither alignment nor the host's byte order matters.
u32 LE16(const u8* p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 LE32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// A null pointer stands for an import that can't be cancelled.
bool Cancelled(std::atomic<int>* cancel) { return cancel && cancel->load() != 0; }

// ---- DEFLATE ----

const u16 s_lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const u8 s_lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const u16 s_distBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const u8 s_distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const u8 s_clOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits are taken low first from a 64-bit buffer kept at least 57 bits full;
// past the end the buffer is filled with zeros (`pad` of its bits), and
// taking one of those marks `over`.
struct Bits {
    const u8* p;
    const u8* end;
    u64 buf = 0;
    u32 n = 0;
    // Padding sits above the real bits, so n - pad is the number of real bits left.
    u32 pad = 0;
    // Never cleared once set, so a caller may take several values and test it once afterwards.
    int over = 0;
};

void Fill(Bits& b)
{
    if (b.n > 56)
        return;
    if (b.end - b.p >= 8) {
        // Eight bytes at once: the buffer takes the whole bytes that fit and
        // holds the next one's low bits as well, which a later fill ORs in
        // again unchanged.
        u64 word;
        memcpy(&word, b.p, 8);
        b.buf |= SDL_Swap64LE(word) << b.n;
        // With n = 10, (63 - 10) >> 3 = 6 whole bytes are counted in, and n | 56 gives 58, which
        // is 10 + 48. The pointer and the count must move together like this, or bits would be
        // lost or read twice.
        b.p += (63 - b.n) >> 3;
        b.n |= 56;
        return;
    }
    // Near the end the bytes are taken singly, so nothing is read beyond `end`.
    while (b.n <= 56) {
        if (b.p < b.end)
            b.buf |= u64(*b.p++) << b.n;
        else
            b.pad += 8;
        b.n += 8;
    }
}

void Drop(Bits& b, u32 count)
{
    // Dropping more than the real bits means padding was used as data: with n = 64 and pad = 60,
    // four bits are fine and the fifth sets `over`.
    if (count > b.n - b.pad)
        b.over = 1;
    b.buf >>= count;
    b.n -= count;
    // Once padding itself is dropped, `pad` has to shrink with `n`, or n - pad would wrap.
    if (b.pad > b.n)
        b.pad = b.n;
}

// `count` bits (at most 32), low first; past the end the reader gives zeros and marks `over`.
u32 Need(Bits& b, u32 count)
{
    Fill(b);
    // A count of 0 gives an empty mask and the value 0, which lets length and distance codes
    // without extra bits use the same call. The 64-bit shift keeps a count of 32 valid.
    const u32 v = u32(b.buf & ((u64(1) << count) - 1));
    Drop(b, count);
    return v;
}

// Codes of up to kFastBits bits are found with one look in `fast`, indexed by
// the next bits as they arrive (the code reversed); longer ones by the
// canonical walk.
constexpr u32 kFastBits = 10;

struct Huff {
    // The number of codes of each length. Entry 0 counts the unused symbols and takes no part in
    // decoding.
    u16 count[16];
    // The used symbols ordered by code length and then by value, which is the order canonical
    // codes are given out in.
    u16 symbol[320];
    u16 fast[1u << kFastBits]; // length << 9 | symbol; 0: a longer code, or one the set lacks
};

// Canonical tables from code lengths. Over-subscribed sets are refused; an
// incomplete set is kept, and a code it lacks fails when it is met.
bool Build(Huff& h, const u8* lengths, u32 n)
{
    SDL_zeroa(h.count);
    for (u32 i = 0; i < n; i++)
        h.count[lengths[i]]++;
    // `left` is the number of codes still free at this length; each further bit doubles it. Three
    // codes of length 1 give 2 - 3 = -1, a set that can't exist.
    int left = 1;
    for (int len = 1; len < 16; len++) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0)
            return false;
    }
    // offs[len] is where the symbols of that length start in `symbol`. It advances as they are
    // placed, which keeps equal lengths in symbol order.
    u16 offs[16];
    offs[1] = 0;
    for (int len = 1; len < 15; len++)
        offs[len + 1] = u16(offs[len] + h.count[len]);
    for (u32 i = 0; i < n; i++)
        if (lengths[i] != 0)
            h.symbol[offs[lengths[i]]++] = u16(i);
    SDL_zeroa(h.fast);
    u32 code = 0, index = 0;
    // Codes count upward within a length, and the shift at each new length carries the count on.
    // `index` walks `symbol` in step with them.
    for (u32 len = 1; len <= kFastBits; len++, code <<= 1) {
        for (u32 k = 0; k < h.count[len]; k++, code++, index++) {
            u32 reversed = 0;
            // DEFLATE sends a Huffman code high bit first, while the buffer gives its low bit
            // first, so the table is indexed by the code mirrored.
            for (u32 i = 0; i < len; i++)
                reversed |= ((code >> i) & 1) << (len - 1 - i);
            // Every index whose low bits equal the code must find it. The code 110 becomes 011, so
            // entries 3, 11, 19 and so on, 128 in all, hold its symbol. A length is at least 1, so
            // a filled entry is never 0.
            for (u32 fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
                h.fast[fill] = u16(len << 9 | h.symbol[index]);
        }
    }
    return true;
}

// One symbol; -1 for a code the table lacks or data past the end.
int Decode(Bits& b, const Huff& h)
{
    Fill(b);
    // Looked at without being consumed; Drop then takes as many bits as the code turns out to
    // have.
    const u32 hit = h.fast[b.buf & ((1u << kFastBits) - 1)];
    if (hit) {
        Drop(b, hit >> 9);
        return b.over ? -1 : int(hit & 511);
    }
    int code = 0, first = 0, index = 0;
    // Starts from length 1 again although short codes were ruled out above, because `first` and
    // `index` have to be summed over the shorter lengths.
    for (u32 len = 1; len < 16; len++) {
        code |= int((b.buf >> (len - 1)) & 1);
        const int count = h.count[len];
        // `first` is the smallest code of this length, so the code belongs here when it is less
        // than `count` above it. Its distance from `first` picks the symbol.
        if (code - count < first) {
            Drop(b, len);
            return b.over ? -1 : h.symbol[index + (code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

// Room for `more` bytes past `out.size`, within `out.limit`.
bool Room(Out& out, u32 more)
{
    // The inner minimum keeps the subtraction from wrapping if the size is already past the limit.
    if (more > out.limit - SDL_min(out.size, out.limit))
        return false;
    if (out.cap - out.size >= more)
        return true;
    // Computed in 64 bits, since both the sum and the doubling could overflow a u32.
    const u64 need = u64(out.size) + more;
    u64 cap = out.cap ? u64(out.cap) * 2 : kFirstOut;
    while (cap < need)
        cap *= 2;
    if (cap > kMaxFolder)
        cap = kMaxFolder;
    if (cap < need)
        return false;
#ifdef __linux__
    // Mapped, so that growing moves the pages rather than copying them; a
    // folder's output runs to tens of megabytes, each page touched once, so
    // huge pages (advice only) make a few hundred faults of thousands.
    void* mapped = out.data ? mremap(out.data, out.cap, size_t(cap), MREMAP_MAYMOVE)
                            : mmap(nullptr, size_t(cap), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // When growing fails, the old mapping stays valid and `out` still describes it, so FreeOut can
    // release it. That is why the fields are set only at the end.
    if (mapped == MAP_FAILED)
        return false;
#ifdef MADV_HUGEPAGE
    madvise(mapped, size_t(cap), MADV_HUGEPAGE);
#endif
    u8* grown = static_cast<u8*>(mapped);
#else
    // The result goes into a separate pointer first: on failure the old block is still there and
    // must not be lost.
    u8* grown = static_cast<u8*>(SDL_realloc(out.data, size_t(cap)));
    if (!grown)
        return false;
#endif
    out.data = grown;
    out.cap = u32(cap);
    return true;
}

// Whether `more` bytes fit past `out.size` without growing the buffer.
bool Fits(const Out& out, u32 more) { return more <= SDL_min(out.cap, out.limit) - SDL_min(out.size, out.limit); }

// A match's bytes; `from` is `distance` bytes before `to`, and the copy may
// overlap what it writes, so each byte is taken after the ones before it are
// made. With room to spare past the end, eight bytes a step once the match
// reaches back eight or more.
void CopyMatch(Out& out, u32 distance, u32 len)
{
    // Relies on the caller having checked that the distance lies within the output and that the
    // length fits.
    u8* to = out.data + out.size;
    const u8* from = to - distance;
    // A match of 10 bytes writes 16, six of them past its end, hence the spare room. With a
    // distance of 8 or more each load reads finished bytes; the surplus is overwritten by later
    // output.
    if (distance >= 8 && out.cap - out.size - len >= 8) {
        for (u32 i = 0; i < len; i += 8) {
            u64 v;
            memcpy(&v, from + i, 8);
            memcpy(to + i, &v, 8);
        }
    } else if (distance == 1) {
        memset(to, *from, len);
    } else {
        // Overlap repeats the pattern: distance 3 and length 7 after "abc" make "abcabca". A block
        // copy would read bytes not yet written.
        for (u32 i = 0; i < len; i++)
            to[i] = from[i];
    }
    out.size += len;
}

bool Codes(Bits& b, Out& out, const Huff& lit, const Huff& dist)
{
    for (;;) {
        const int sym = Decode(b, lit);
        if (sym < 0)
            return false;
        if (sym < 256) {
            // Fits is the quick test for the usual case; Room is called when the buffer has to
            // grow or the limit is reached.
            if (!Fits(out, 1) && !Room(out, 1))
                return false;
            out.data[out.size++] = u8(sym);
            continue;
        }
        if (sym == 256)
            return true;
        const int li = sym - 257;
        // The fixed code also has symbols 286 and 287, which stand for no length and would index
        // past the tables.
        if (li >= 29)
            return false;
        const u32 len = s_lenBase[li] + Need(b, s_lenExtra[li]);
        const int di = Decode(b, dist);
        if (di < 0 || di >= 30)
            return false;
        const u32 distance = s_distBase[di] + Need(b, s_distExtra[di]);
        // Checked before the copy, which trusts its arguments. `out.size` includes what earlier
        // Inflate calls left in the same buffer, so a match may reach back into a previous cabinet
        // block.
        if (b.over || distance > out.size || (!Fits(out, len) && !Room(out, len)))
            return false;
        CopyMatch(out, distance, len);
    }
}

bool Stored(Bits& b, Out& out)
{
    // To the byte boundary; the whole bytes still in the buffer are given back.
    Drop(b, (b.n - b.pad) % 8);
    // Fill reads ahead, so with 48 real bits left the pointer goes back six bytes. Padding was
    // never read from the input and is left out.
    const u32 held = (b.n - b.pad) / 8;
    b.p -= held;
    // Cleared because Fill ORs new bytes into the buffer; old bits would corrupt them.
    b.buf = 0;
    b.n = b.pad = 0;
    if (b.over || b.end - b.p < 4)
        return false;
    const u32 len = LE16(b.p), nlen = LE16(b.p + 2);
    b.p += 4;
    // The length is followed by its complement: 5 goes with 0xFFFA. The block must also lie within
    // the input and fit the output's limit.
    if ((len ^ 0xFFFFu) != nlen || u32(b.end - b.p) < len || !Room(out, len))
        return false;
    memcpy(out.data + out.size, b.p, len);
    out.size += len;
    b.p += len;
    return true;
}

bool Fixed(Bits& b, Out& out)
{
    static Huff lit, dist;
    static std::once_flag once;
    static bool built = false;
    // The tables are static and shared, and call_once keeps two threads from filling them at the
    // same time.
    std::call_once(once, [] {
        u8 l[288];
        for (int i = 0; i < 288; i++)
            l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        // Thirty of the 32 five-bit codes are used. Build keeps such an incomplete set, and Decode
        // fails on the two others.
        u8 d[30];
        memset(d, 5, sizeof d);
        built = Build(lit, l, 288) && Build(dist, d, 30);
    });
    return built && Codes(b, out, lit, dist);
}

bool Dynamic(Bits& b, Out& out)
{
    // The three fields are read in this order, which separate declarators guarantee. They span 257
    // to 288, 1 to 32 and 4 to 19; the next test refuses the values beyond 286 and 30.
    const u32 nlen = Need(b, 5) + 257, ndist = Need(b, 5) + 1, ncode = Need(b, 4) + 4;
    if (b.over || nlen > 286 || ndist > 30)
        return false;
    // Holds the longest case, 286 + 30 = 316 entries. It first carries the 19 code-length lengths
    // and is then overwritten from the start; at least 258 entries are written, so none of the old
    // ones remains.
    u8 lengths[320] = {};
    for (u32 i = 0; i < ncode; i++)
        lengths[s_clOrder[i]] = u8(Need(b, 3));
    Huff clh;
    if (b.over || !Build(clh, lengths, 19))
        return false;
    u32 at = 0;
    // Literal and distance lengths form one sequence, and a repeat may run from the first kind
    // into the second. The split comes after the loop.
    while (at < nlen + ndist) {
        int sym = Decode(b, clh);
        if (sym < 0)
            return false;
        if (sym < 16) {
            lengths[at++] = u8(sym);
            continue;
        }
        u8 value = 0;
        u32 repeat;
        if (sym == 16) {
            // Symbol 16 repeats the previous length, which the first entry does not have.
            if (at == 0)
                return false;
            value = lengths[at - 1];
            repeat = 3 + Need(b, 2);
        } else if (sym == 17) {
            repeat = 3 + Need(b, 3);
        } else {
            repeat = 11 + Need(b, 7);
        }
        // Tested before writing, so a repeat can't run past the announced number of lengths.
        if (b.over || at + repeat > nlen + ndist)
            return false;
        while (repeat--)
            lengths[at++] = value;
    }
    if (lengths[256] == 0)
        return false; // no end of block
    Huff lit, dist;
    return Build(lit, lengths, nlen) && Build(dist, lengths + nlen, ndist) && Codes(b, out, lit, dist);
}

// ---- ISO 9660 ----

struct Disc {
    SDL_IOStream* io = nullptr;
    // Borrowed from the stream, so it must not be closed on its own: CloseDisc closes the stream.
    int fd = -1; // the image's descriptor, when the stream shows it
    u32 sectorSize = kSector;
    u32 dataOffset = 0;
    // Whole sectors of the image; a partial one at the end is not counted. InImage measures
    // extents against this.
    s64 sectors = 0;
};

// The folders already entered, known by their first sector, so that CopyTree stops at a folder
// that leads back to itself.
struct Visited {
    u32 lba[kMaxVisited];
    u32 count = 0;
};

struct Entry {
    u32 lba = 0, size = 0;
    bool dir = false;
    std::string name;
};

bool IsAbsolute(const std::string& p)
{
    return !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && p[1] == ':'));
}

// The image a cue sheet names, or empty.
std::string CueTrack(const char* cue)
{
    size_t size = 0;
    char* text = static_cast<char*>(SDL_LoadFile(cue, &size));
    if (!text)
        return {};
    std::string value;
    size_t at = 0;
    while (at < size && value.empty()) {
        size_t end = at;
        while (end < size && text[end] != '\n' && text[end] != '\r')
            end++;
        size_t p = at;
        // Set before any `continue` below, so the loop moves to the next line whatever this one
        // holds.
        at = end + 1;
        while (p < end && (text[p] == ' ' || text[p] == '\t'))
            p++;
        // The length test comes first because the character after "FILE" is looked at too.
        if (end - p < 5 || SDL_strncasecmp(text + p, "FILE", 4) != 0 || (text[p + 4] != ' ' && text[p + 4] != '\t'))
            continue;
        p += 5;
        while (p < end && (text[p] == ' ' || text[p] == '\t'))
            p++;
        // Quotes let the name contain spaces. A missing closing quote makes it run to the end of
        // the line.
        if (p < end && text[p] == '"') {
            const size_t q = ++p;
            while (p < end && text[p] != '"')
                p++;
            value.assign(text + q, p - q);
        } else {
            const size_t q = p;
            while (p < end && text[p] != ' ' && text[p] != '\t')
                p++;
            value.assign(text + q, p - q);
        }
        // A zero byte would cut the name short when it is used as a C path. Such a name is dropped
        // and the search goes on with the next line.
        if (value.find('\0') != std::string::npos)
            value.clear();
    }
    SDL_free(text);
    if (value.empty() || IsAbsolute(value))
        return value;
    const std::string sheet = cue;
    // A relative name is taken from the sheet's own folder: "games/disc.cue" naming "disc.bin"
    // gives "games/disc.bin".
    const size_t slash = sheet.find_last_of("/\\");
    return slash == std::string::npos ? value : sheet.substr(0, slash + 1) + value;
}

bool OpenDisc(const char* path, Disc& disc)
{
    std::string image = path;
    const size_t n = image.size();
    if (n >= 4 && SDL_strcasecmp(path + n - 4, ".cue") == 0) {
        image = CueTrack(path);
        if (image.empty())
            return false;
    }
    disc.io = SDL_IOFromFile(image.c_str(), "rb");
    if (!disc.io)
        return false;
    u8 head[16] = {};
    // A raw CD sector starts with a sync mark, a zero, ten 0xFF bytes and a zero, of which four
    // bytes are tested. Its data follows the 16 bytes of sync and header.
    if (SDL_ReadIO(disc.io, head, sizeof head) == sizeof head && head[1] == 0xFF && head[10] == 0xFF && head[0] == 0 &&
        head[11] == 0) {
        disc.sectorSize = 2352;
        disc.dataOffset = 16;
    }
    const s64 size = SDL_GetIOSize(disc.io);
    // An unknown size gives zero sectors, so InImage then refuses every extent that holds data.
    disc.sectors = size > 0 ? size / disc.sectorSize : 0;
    const SDL_PropertiesID props = SDL_GetIOProperties(disc.io);
    // SDL exposes either a FILE or a descriptor, depending on the platform. With neither, `fd`
    // stays -1 and CopyOut reads through the stream.
    if (FILE* f = static_cast<FILE*>(SDL_GetPointerProperty(props, SDL_PROP_IOSTREAM_STDIO_FILE_POINTER, nullptr)))
        disc.fd = fileno(f);
    else
        disc.fd = int(SDL_GetNumberProperty(props, SDL_PROP_IOSTREAM_FILE_DESCRIPTOR_NUMBER, -1));
    return true;
}

void CloseDisc(Disc& disc)
{
    if (disc.io)
        SDL_CloseIO(disc.io);
    disc.io = nullptr;
}

bool InImage(const Disc& disc, u32 lba, u32 size)
{
    // Rounds up, so 2049 bytes take two sectors and 0 bytes take none. The 64-bit sum can't wrap
    // for a sector number near the top of the u32 range.
    const s64 count = (s64(size) + kSector - 1) / kSector;
    return s64(lba) + count <= disc.sectors;
}

// `count` sectors' data from `lba` into `out`.
bool ReadSectors(const Disc& disc, u32 lba, u32 count, u8* out)
{
    // Plain images hold the data back to back, so one read is enough. Raw ones need a seek per
    // sector to step over the bytes between.
    if (disc.sectorSize == kSector) {
        return SDL_SeekIO(disc.io, s64(lba) * kSector, SDL_IO_SEEK_SET) >= 0 &&
               SDL_ReadIO(disc.io, out, size_t(count) * kSector) == size_t(count) * kSector;
    }
    for (u32 i = 0; i < count; i++) {
        if (SDL_SeekIO(disc.io, (s64(lba) + i) * disc.sectorSize + disc.dataOffset, SDL_IO_SEEK_SET) < 0 ||
            SDL_ReadIO(disc.io, out + size_t(i) * kSector, kSector) != kSector)
            return false;
    }
    return true;
}

// A whole extent of `size` bytes, or an empty vector.
std::vector<u8> ReadExtent(const Disc& disc, u32 lba, u32 size)
{
    // Checked before the buffer is allocated, so a false size can claim no more memory than the
    // image itself has.
    if (!InImage(disc, lba, size))
        return {};
    const u32 count = u32((u64(size) + kSector - 1) / kSector);
    // Rounded up to whole sectors because ReadSectors writes nothing smaller; the surplus is cut
    // off afterwards.
    std::vector<u8> data(size_t(count) * kSector);
    if (!ReadSectors(disc, lba, count, data.data()))
        return {};
    data.resize(size);
    return data;
}

bool ReadDir(const Disc& disc, u32 lba, u32 size, std::vector<u8>& dir)
{
    // Size 0 is refused here, which leaves an empty vector with a single meaning: the read failed.
    if (size == 0 || size > kMaxDir)
        return false;
    dir = ReadExtent(disc, lba, size);
    return !dir.empty();
}

// The records of a directory, the folder itself and its parent left out.
std::vector<Entry> Records(const std::vector<u8>& dir)
{
    std::vector<Entry> list;
    size_t pos = 0;
    while (pos < dir.size()) {
        const u32 len = dir[pos];
        if (len == 0) {
            // Records don't cross a sector boundary, and a zero length marks the unused rest of a
            // sector. From position 1990 the scan goes on at 2048.
            pos = (pos / kSector + 1) * kSector;
            continue;
        }
        // 33 fixed bytes and at least one of name make 34. A damaged record ends the list, and the
        // ones before it are kept.
        if (len < 34 || pos + len > dir.size())
            break;
        const u8* r = dir.data() + pos;
        const u32 nameLen = r[32];
        if (nameLen == 0 || 33 + nameLen > len)
            break;
        pos += len;
        // The folder itself and its parent are stored under the one-byte names 0 and 1. Following
        // them would send CopyTree in circles.
        if (nameLen == 1 && (r[33] == 0 || r[33] == 1))
            continue;
        Entry e;
        e.name.assign(reinterpret_cast<const char*>(r + 33), nameLen);
        // Cuts the version suffix: "FILE.BIN;1" becomes "FILE.BIN".
        const size_t semi = e.name.find(';');
        if (semi != std::string::npos)
            e.name.resize(semi);
        // ISO 9660 stores these numbers in both byte orders, the little-endian copy first, so that
        // is the one read.
        e.lba = LE32(r + 2);
        e.size = LE32(r + 10);
        e.dir = (r[25] & 2) != 0;
        list.push_back(std::move(e));
    }
    return list;
}

bool FindEntry(const std::vector<u8>& dir, const char* name, Entry& found)
{
    for (Entry& e : Records(dir)) {
        // Case is ignored and the first match wins. `found` is left alone when there is none.
        if (SDL_strcasecmp(e.name.c_str(), name) == 0) {
            found = std::move(e);
            return true;
        }
    }
    return false;
}

bool SafeName(const std::string& name)
{
    // The name is appended to a target path, so separators, a drive colon or ".." could lead out
    // of the folder, and a zero byte would cut the path short.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The root directory of a checked volume descriptor.
bool Volume(const Disc& disc, std::vector<u8>& root)
{
    u8 pvd[kSector];
    // The volume descriptors start at sector 16. Type 1 with the mark "CD001" is the primary one,
    // which holds the root's record at byte 156.
    if (!InImage(disc, 16, kSector) || !ReadSectors(disc, 16, 1, pvd) || pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    const u8* rec = pvd + 156;
    // An unreadable root still counts as an ISO image. The caller then finds no entries and
    // reports the missing file instead.
    if (!ReadDir(disc, LE32(rec + 2), LE32(rec + 10), root))
        root.clear();
    return true;
}

// The files an import writes, each written whole and sent on its way to the
// disk at once, then synced together before the import counts as done: the
// disk takes one file while the next is made, and each file is synced once.
struct Landing {
    std::vector<std::string> paths;
};

int CreateOut(const std::string& path)
{
    int fd;
    // Repeats an open that a signal interrupted. An existing file is emptied.
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        SDL_SetError("can't create %s: %s", path.c_str(), strerror(errno));
    return fd;
}

bool WriteOut(int fd, const u8* p, size_t n)
{
    // write may take less than it was given, so the rest is sent again. A result of 0 counts as an
    // error, or the loop could run forever.
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            SDL_SetError("can't write: %s", w < 0 ? strerror(errno) : "nothing was written");
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Closes a file written whole and starts its writing to the disk.
bool Land(int fd, const std::string& path, bool ok, Landing& landing)
{
#ifdef __linux__
    // Starts the writing without waiting for it. The result can be ignored, because SyncLanded's
    // fsync is what the import relies on.
    if (ok)
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    // The descriptor is closed even when writing failed, but a close error is then not reported,
    // so the first error's text survives.
    if (close(fd) != 0 && ok) {
        SDL_SetError("can't close %s: %s", path.c_str(), strerror(errno));
        ok = false;
    }
    if (ok)
        landing.paths.push_back(path);
    return ok;
}

// Every landed file on the disk (a sync reaches a file's data through any descriptor).
bool SyncLanded(Landing& landing, char* err, u32 errLen)
{
    for (const std::string& path : landing.paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && fsync(fd) == 0;
        // Saved at once, because close may change errno.
        const int why = errno;
        if (fd >= 0)
            close(fd);
        if (!ok) {
            Say(err, errLen, "could not sync %s: %s", path.c_str(), strerror(why));
            return false;
        }
    }
    landing.paths.clear();
    return true;
}

// One import at a time: the chunk buffer is shared.
u8 s_chunk[kChunk];

// A plain image's bytes go from file to file inside the system, as `cp` copies.
bool CopyRange(const Disc& disc, u32 lba, u32 size, int out, std::atomic<int>* cancel, bool* done)
{
    *done = false;
#ifdef __linux__
    // The call advances this offset and leaves the image descriptor's own position alone, so it
    // doesn't disturb the stream's reads.
    off_t from = off_t(lba) * kSector;
    u32 left = size;
    while (left > 0) {
        if (Cancelled(cancel))
            return false;
        // Steps of 8 MiB keep the wait for a cancel short even in a large file.
        const size_t take = left < kCopyStep ? left : kCopyStep;
        const ssize_t n = copy_file_range(disc.fd, &from, out, nullptr, take, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Falling back is possible just while nothing has been copied: the memory loop starts from
        // the first byte and would append to what is already there. True with `done` still false
        // asks for it.
        if (n <= 0) {
            // Nothing copied yet: the caller copies through memory instead.
            if (left == size && n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                return true;
            SDL_SetError("can't copy: %s", n < 0 ? strerror(errno) : "the image ended");
            return false;
        }
        left -= u32(n);
    }
    *done = true;
#endif
    return true;
}

bool CopyOut(const Disc& disc, u32 lba, u32 size, const std::string& path, std::atomic<int>* cancel,
             Landing& landing)
{
    if (!InImage(disc, lba, size)) {
        SDL_SetError("the file lies outside the image");
        return false;
    }
    const int out = CreateOut(path);
    if (out < 0)
        return false;
    bool ok = true, done = false;
    // Raw images are excluded, since their sync and header bytes would be copied along with the
    // data.
    if (disc.sectorSize == kSector && disc.fd >= 0)
        ok = CopyRange(disc, lba, size, out, cancel, &done);
    u32 left = done ? 0 : size;
    u32 at = lba;
    while (ok && left > 0) {
        if (Cancelled(cancel)) {
            ok = false;
            break;
        }
        const u32 take = left < kChunk ? left : kChunk;
        // Whole sectors are read but just `take` bytes are written: a last piece of 100 bytes
        // reads one sector and writes 100.
        const u32 count = (take + kSector - 1) / kSector;
        ok = ReadSectors(disc, at, count, s_chunk) && WriteOut(out, s_chunk, take);
        at += count;
        left -= take;
    }
    // Called on failure as well, since it closes the descriptor. A file that failed stays in the
    // part folder until Finish removes it.
    return Land(out, path, ok, landing);
}

bool CopyTree(const Disc& disc, u32 lba, u32 size, const std::string& dest, std::atomic<int>* progress,
              std::atomic<int>* cancel, Visited& seen, Landing& landing, char* err, u32 errLen)
{
    // A folder met before is skipped without an error, so an image whose folders form a loop still
    // comes to an end.
    for (u32 i = 0; i < seen.count; i++)
        if (seen.lba[i] == lba)
            return true;
    std::vector<u8> dir;
    if (seen.count >= kMaxVisited || !ReadDir(disc, lba, size, dir)) {
        Say(err, errLen, "could not read a folder of the disc");
        return false;
    }
    // Noted before descending, or a folder that contains itself would be entered again.
    seen.lba[seen.count++] = lba;
    SDL_CreateDirectory(dest.c_str());
    for (const Entry& e : Records(dir)) {
        if (!SafeName(e.name)) {
            Say(err, errLen, "a damaged name on the disc");
            return false;
        }
        const std::string target = dest + "/" + e.name;
        if (e.dir) {
            if (!CopyTree(disc, e.lba, e.size, target, progress, cancel, seen, landing, err, errLen))
                return false;
            continue;
        }
        if (!CopyOut(disc, e.lba, e.size, target, cancel, landing)) {
            // A cancel sets no SDL error, so it gets its own message instead of a stale one.
            if (Cancelled(cancel))
                Say(err, errLen, "cancelled");
            else
                Say(err, errLen, "could not copy %s: %s", target.c_str(), SDL_GetError());
            return false;
        }
        // Counts files; folders are not included.
        if (progress)
            ++*progress;
    }
    return true;
}

bool SaveFile(const std::string& dir, const std::string& name, const u8* data, u32 size, Landing& landing)
{
    const std::string path = dir + "/" + name;
    // A failed create ends here. Otherwise the write is the argument of Land, so the file is
    // closed whatever its result.
    const int fd = CreateOut(path);
    return fd >= 0 && Land(fd, path, WriteOut(fd, data, size), landing);
}

int Finish(const std::string& part, const std::string& dest, bool ok, char* err, u32 errLen)
{
    if (!ok) {
        Port_RemoveTree(part.c_str());
        return 0;
    }
    // The old folder is moved aside rather than deleted, so it can be put back if the new one
    // can't take its place.
    const std::string old = dest + ".old";
    // A leftover from an earlier run has to go first, because a folder can't be renamed onto one
    // that isn't empty.
    Port_RemoveTree(old.c_str());
    SDL_PathInfo info;
    if (SDL_GetPathInfo(dest.c_str(), &info) && !SDL_RenamePath(dest.c_str(), old.c_str())) {
        Say(err, errLen, "could not replace %s: %s", dest.c_str(), SDL_GetError());
        Port_RemoveTree(part.c_str());
        return 0;
    }
    if (!SDL_RenamePath(part.c_str(), dest.c_str())) {
        Say(err, errLen, "could not finish %s: %s", dest.c_str(), SDL_GetError());
        // Brings the previous folder back, so a failed swap leaves the earlier import in use.
        SDL_RenamePath(old.c_str(), dest.c_str());
        Port_RemoveTree(part.c_str());
        return 0;
    }
    Port_RemoveTree(old.c_str());
    return 1;
}

// The movies the PC import looks for. Others in that folder are not copied, and a missing one is
// no error.
const char* const kMovies[] = {"vrkLogo.bik", "KTlogo.bik", "fkboot.bik", "fk_intro.bik",
                               "fk_end.bik",  "fk_gal.bik", "fk_mark.bik"};

} // namespace

void FreeOut(Out& out)
{
#ifdef __linux__
    // Must match how Room obtained the memory: a mapping of `cap` bytes on Linux, an SDL block
    // elsewhere.
    if (out.data)
        munmap(out.data, out.cap);
#else
    SDL_free(out.data);
#endif
    // Resets the pointer and the sizes, so a second call does nothing.
    out = Out{};
}

int Inflate(const u8* src, size_t n, Out& out)
{
    // Output is appended to `out`, which may already hold earlier blocks. On failure whatever was
    // decoded stays there, and freeing it is up to the caller.
    Bits b{src, src + n};
    for (;;) {
        const u32 last = Need(b, 1);
        const u32 type = Need(b, 2);
        // `over` is tested before the type is used, so padding zeros are not taken for a stored
        // block.
        if (b.over)
            return 0;
        bool ok;
        if (type == 0)
            ok = Stored(b, out);
        else if (type == 1)
            ok = Fixed(b, out);
        else if (type == 2)
            ok = Dynamic(b, out);
        else
            ok = false;
        if (!ok || b.over)
            return 0;
        if (last)
            return 1;
    }
}

int ExtractCab(const u8* cab, size_t size, const char* dest, std::atomic<int>* progress, std::atomic<int>* cancel,
               char* err, u32 errLen)
{
    Landing landing;
    if (size < 36 || memcmp(cab, "MSCF", 4) != 0) {
        Say(err, errLen, "ZOLT.cab is not a cabinet");
        return 0;
    }
    const u32 flags = LE16(cab + 30);
    if (flags & 3) {
        Say(err, errLen, "ZOLT.cab is one part of a set: not the disc's");
        return 0;
    }
    size_t header = 36;
    u32 folderReserve = 0, dataReserve = 0;
    if (flags & 4) {
        if (size < 40) {
            Say(err, errLen, "ZOLT.cab is damaged");
            return 0;
        }
        // With the reserve flag set, four more header bytes give the sizes of the reserved areas,
        // and each of them shifts the offsets used below.
        header = 40 + LE16(cab + 36);
        folderReserve = cab[38];
        dataReserve = cab[39];
    }
    const u32 folders = LE16(cab + 26), files = LE16(cab + 28);
    const size_t folderEntry = 8 + folderReserve;
    // The header is compared first, so that size - header can't wrap. Two folders without reserves
    // need 36 + 2 * 8 = 52 bytes.
    if (header > size || folders * folderEntry > size - header) {
        Say(err, errLen, "ZOLT.cab is damaged");
        return 0;
    }
    const u32 fileOffset = LE32(cab + 16);
    for (u32 i = 0; i < folders; i++) {
        const u8* f = cab + header + i * folderEntry;
        const u32 type = LE16(f + 6) & 15;
        if (type != 1) {
            Say(err, errLen, "ZOLT.cab: compression type %u (only MSZIP is read)", type);
            return 0;
        }
        Out out;
        size_t at = LE32(f);
        const u32 blocks = LE16(f + 4);
        for (u32 k = 0; k < blocks; k++) {
            // The order matters: `at` comes from the file, and the subtraction would wrap if it
            // lay past the end.
            bool ok = at <= size && size - at >= 8 + size_t(dataReserve);
            u32 packed = 0, plain = 0;
            if (ok) {
                packed = LE16(cab + at + 4);
                plain = LE16(cab + at + 6);
                at += 8 + dataReserve;
                // Each MSZIP block starts with "CK", so two packed bytes are the least it can
                // have, and packed - 2 below can't wrap.
                ok = packed >= 2 && plain <= kMaxBlockOut && size - at >= packed && cab[at] == 'C' && cab[at + 1] == 'K';
            }
            if (ok && u64(out.size) + plain > kMaxFolder) {
                FreeOut(out);
                Say(err, errLen, "ZOLT.cab is damaged");
                return 0;
            }
            if (ok) {
                // Allows exactly the size the block announces; Room refuses anything beyond, so a
                // damaged block can't grow without bound. A block that comes out shorter fails the
                // comparison after it.
                out.limit = out.size + plain;
                const u32 before = out.size;
                // Each block is a DEFLATE stream of its own, but all go into one buffer, because
                // matches may refer to the blocks before.
                ok = Inflate(cab + at + 2, packed - 2, out) && out.size - before == plain;
                at += packed;
            }
            if (!ok) {
                FreeOut(out);
                Say(err, errLen, "ZOLT.cab: a damaged block in folder %u", i);
                return 0;
            }
            if (Cancelled(cancel)) {
                FreeOut(out);
                Say(err, errLen, "cancelled");
                return 0;
            }
        }
        // The file table is walked once for each folder, and just that folder's files are saved,
        // so one unpacked folder is in memory at a time.
        size_t pos = fileOffset;
        for (u32 k = 0; k < files; k++) {
            if (pos > size || size - pos < 16) {
                FreeOut(out);
                Say(err, errLen, "ZOLT.cab is damaged");
                return 0;
            }
            const u8* e = cab + pos;
            const u32 fileSize = LE32(e), offset = LE32(e + 4), folder = LE16(e + 8);
            const char* name = reinterpret_cast<const char*>(e + 16);
            // The search stops at the cabinet's end, so a name without its zero can't be read past
            // it.
            const void* zero = memchr(name, 0, size - pos - 16);
            if (!zero) {
                FreeOut(out);
                Say(err, errLen, "ZOLT.cab is damaged");
                return 0;
            }
            const std::string fileName(name, static_cast<const char*>(zero) - name);
            // Advanced before the folder test, so skipped entries are stepped over too. A
            // five-letter name takes 16 + 5 + 1 = 22 bytes.
            pos += 16 + fileName.size() + 1;
            if (folder != i)
                continue;
            // The 64-bit sum keeps a large offset from wrapping back into range.
            if (!SafeName(fileName) || u64(offset) + fileSize > out.size) {
                FreeOut(out);
                Say(err, errLen, "ZOLT.cab: a damaged file entry");
                return 0;
            }
            // A folder without output has no buffer. The check above then leaves zero-length files
            // alone, for which null is enough.
            if (!SaveFile(dest, fileName, out.data ? out.data + offset : nullptr, fileSize, landing)) {
                Say(err, errLen, "could not write %s: %s", fileName.c_str(), SDL_GetError());
                FreeOut(out);
                return 0;
            }
            if (progress)
                ++*progress;
        }
        FreeOut(out);
    }
    return SyncLanded(landing, err, errLen) ? 1 : 0;
}

} // namespace pcdisc

using namespace pcdisc;

int Port_ImportPCDisc(const char* image, const char* dest, std::atomic<int>* progress, std::atomic<int>* cancel,
                      char* err, u32 errLen)
{
    Disc disc;
    if (!OpenDisc(image, disc)) {
        Say(err, errLen, "could not open the disc image");
        return 0;
    }
    const std::string target = dest;
    const std::string part = target + ".part";
    // A part folder left by an interrupted import must not mix with the new files.
    Port_RemoveTree(part.c_str());
    std::vector<u8> root;
    bool ok = false;
    if (!Volume(disc, root)) {
        Say(err, errLen, "not an ISO 9660 disc image");
    } else {
        Entry cab;
        if (!FindEntry(root, "ZOLT.cab", cab) || cab.dir) {
            Say(err, errLen, "no ZOLT.cab: not the Fenn Racer Skarn Dash PC disc");
        } else {
            std::vector<u8> bytes = ReadExtent(disc, cab.lba, cab.size);
            // ReadExtent gives an empty vector for an empty file and for a failure alike. The
            // sizes can't tell them apart when the size is 0, so the position is checked instead.
            if (bytes.size() != cab.size || (cab.size == 0 && !InImage(disc, cab.lba, 0))) {
                Say(err, errLen, "could not read ZOLT.cab");
            } else {
                SDL_CreateDirectory(part.c_str());
                ok = ExtractCab(bytes.data(), bytes.size(), part.c_str(), progress, cancel, err, errLen) != 0;
            }
        }
        Entry fmv;
        // Covers the movies alone; ExtractCab has already synced its own files.
        Landing landing;
        if (ok && FindEntry(root, "FMV_", fmv) && fmv.dir) {
            const std::string movies = part + "/FMV_";
            SDL_CreateDirectory(movies.c_str());
            std::vector<u8> dir;
            // The movies are optional: with an unreadable folder none is found, and the import
            // still succeeds.
            if (!ReadDir(disc, fmv.lba, fmv.size, dir))
                dir.clear();
            for (const char* movie : kMovies) {
                Entry m;
                if (!FindEntry(dir, movie, m) || m.dir)
                    continue;
                if (!CopyOut(disc, m.lba, m.size, movies + "/" + movie, cancel, landing)) {
                    if (Cancelled(cancel))
                        Say(err, errLen, "cancelled");
                    else
                        Say(err, errLen, "could not copy %s", movie);
                    ok = false;
                    break;
                }
                if (progress)
                    ++*progress;
            }
        }
        ok = ok && SyncLanded(landing, err, errLen);
    }
    CloseDisc(disc);
    // Called on failure too, where it removes the part folder and leaves the existing target
    // untouched.
    return Finish(part, target, ok, err, errLen);
}

int Port_ImportPS2Disc(const char* image, const char* prefDir, char* dest, u32 destLen, std::atomic<int>* progress,
                       std::atomic<int>* cancel, char* err, u32 errLen)
{
    Disc disc;
    if (!OpenDisc(image, disc)) {
        Say(err, errLen, "could not open the disc image");
        return 0;
    }
    std::vector<u8> root;
    if (!Volume(disc, root)) {
        CloseDisc(disc);
        Say(err, errLen, "not an ISO 9660 disc image");
        return 0;
    }
    Entry qps, english, share;
    std::vector<u8> qpsDir, englishDir;
    u8 first[kSector];
    // Each step needs the entry found by the one before, so the order is fixed. The size test
    // makes sure that bytes 8 to 11, which hold the version, belong to the file.
    if (!FindEntry(root, "QPS", qps) || !qps.dir || !ReadDir(disc, qps.lba, qps.size, qpsDir) ||
        !FindEntry(qpsDir, "ENGLISH", english) || !english.dir ||
        !ReadDir(disc, english.lba, english.size, englishDir) || !FindEntry(englishDir, "FK_share.qps", share) ||
        share.dir || share.size < 12 || !InImage(disc, share.lba, share.size) ||
        !ReadSectors(disc, share.lba, 1, first)) {
        CloseDisc(disc);
        Say(err, errLen, "no QPS/ENGLISH/FK_share.qps: not a Fenn Racer Skarn Dash PS2 disc");
        return 0;
    }
    const u32 version = LE32(first + 8);
    // 183 goes to "ps2", 177 and 179 go to "ps2beta", and any other number is refused before
    // anything is written.
    const char* folder = version == 183 ? "ps2" : version == 177 || version == 179 ? "ps2beta" : nullptr;
    if (!folder) {
        CloseDisc(disc);
        Say(err, errLen, "a PS2 disc of an unknown version (%u)", version);
        return 0;
    }
    // Joined without a separator, so `prefDir` has to end with one.
    const std::string target = std::string(prefDir) + folder;
    // Filled before the copy starts, so the caller learns the target even if the import then
    // fails.
    if (dest && destLen)
        SDL_strlcpy(dest, target.c_str(), destLen);
    const std::string part = target + ".part";
    Port_RemoveTree(part.c_str());
    SDL_CreateDirectory(part.c_str());
    SDL_CreateDirectory((part + "/QPS").c_str());
    // Lives for one import, so a repeated import enters every folder again.
    Visited seen;
    Landing landing;
    // The sync runs only after the whole tree was copied, and Finish swaps the folder in only when
    // both succeeded.
    const bool ok =
        CopyTree(disc, english.lba, english.size, part + "/QPS/ENGLISH", progress, cancel, seen, landing, err, errLen) &&
        SyncLanded(landing, err, errLen);
    CloseDisc(disc);
    return Finish(part, target, ok, err, errLen);
}
