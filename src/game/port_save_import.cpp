// port_save_import.cpp -- saves of every release brought into the store: the
// container recognised by its content and size, this game's save found in it
// and converted to the card layout, and its slots merged into the store's
// "zolt" save so that progress is only ever added.
//
// Every container is outside input: each count, offset and length is checked
// in 64 bits against the bytes at hand before it is used.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fileio.h"
#include "game_settings.h"
#include "port_saves.h"

namespace {

constexpr u32 kSaveSize = SAVE_FK_SIZE;             // a "zolt" save file
constexpr u32 kCovered = SAVE_FK_SIZE - SAVE_SETTINGS_OFFSET;
constexpr u32 kOutpostCovered = SAVE_GOP_SIZE - 12; // the sibling game's GameCube save
constexpr u32 kCardHead = 2112;                     // the card block's comments, banner and icon
// Upper bound for an opened container file and for one chain read from a PS2 card: 67,108,864
// bytes.
constexpr u64 kMaxFile = 64ull << 20;
// Values of the size field at byte 4, which leaves out the 12-byte header: a PC save takes 2,344 +
// 12 = 2,356 bytes and a PS2 save 2,300.
constexpr u32 kPcSize = 2344, kPs2Size = 2288;
constexpr u32 kPcOutpost = 59496, kPs2Outpost = 59440;
constexpr u32 kGcBlock = 8192;
constexpr u32 kGcEntries = 127;
constexpr const char kPs2Folder[] = "BASLUS-31877";
constexpr const char kMaxHead[] = "Ps2PowerSave";
constexpr const char kPs2CardHead[] = "Sony PS2 Memory Card Format ";
constexpr u16 kModeDir = 0x8020, kModeFile = 0x8010;

const char* const kOtherGame = "a Glacier Outpost save: only Fenn Racer progress is imported";
const char* const kMaxRefused =
    "an Action Replay MAX save (.max): its compression isn't supported; export the save as .psu, or import the card "
    "image";

// Indexed by the container number that Recognise returns. The order must match kReleaseOf and the
// cases of ReadContainer.
const char* const kContainers[] = {
    "the port's memory card file (.sav)", "Dolphin .gci export",          "GameCube memory card image",
    "PC save file (skarnDash)",           "PS2 save file",                "PS2 memory card image (.ps2)",
    "PS2 save export (.psu)",
};
// The release for each container number: 0 GameCube, 1 PC, 2 PS2, as Port_SaveReleaseName names
// them.
const int kReleaseOf[] = {0, 0, 0, 1, 2, 2, 2};

int Fail(char* err, u32 errSize, const char* fmt, ...) PORT_PRINTF(3, 4);
// The result is 0 in every case, so a reader can end with "return Fail(...)". Functions that
// signal failure with -1 subtract 1 from it.
int Fail(char* err, u32 errSize, const char* fmt, ...)
{
    // A caller that wants no message may pass a null or zero-sized buffer; the failure result
    // stays the same.
    if (err && errSize) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(err, errSize, fmt, ap);
        va_end(ap);
    }
    return 0;
}

// These read byte by byte, so the pointer needs no alignment and the host's own byte order doesn't
// matter. The caller must have checked that the bytes are there.
u16 Le16(const u8* p) { return u16(p[0] | p[1] << 8); }
u32 Le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]); }
// A length too big for 32 bits becomes 4,294,967,295 instead of wrapping to a small number that
// would look like a short file.
u32 Clamp32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(v); }

// A name from a container, as far as its first zero byte within `width`
// bytes, with bytes that do not print shown as '?'.
std::string Shown(const u8* p, size_t width)
{
    std::string out;
    for (size_t i = 0; i < width && p[i]; i++)
        out += p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '?';
    return out;
}

// Two fixed-width name fields hold the same name (stopping at a zero byte).
bool SameName(const u8* a, const char* b, size_t width)
{
    // A name that fills its field without a zero byte still compares correctly, because strncmp
    // stops at the width. The second name must end in a zero or be at least as wide.
    return strncmp(reinterpret_cast<const char*>(a), b, width) == 0;
}

const PortSaveKind* Zolt() { return Port_SaveKindByName("zolt"); }

// The save file in card layout from bytes in `order` (1 big-endian, else host).
int Finish(PortImportSource* src, const u8* bytes, u64 len, int order, char* err, u32 errSize)
{
    // On success the buffer belongs to the source, and Port_SaveImportClose releases it with free.
    // On failure it is released here and saveFile keeps the null that Begin gave it.
    u8* file = static_cast<u8*>(malloc(kSaveSize));
    if (!file)
        return Fail(err, errSize, "out of memory");
    if (!Port_SaveFromBinary(bytes, Clamp32(len), order, Zolt(), file, err, errSize)) {
        free(file);
        return 0;
    }
    src->saveFile = file;
    return 1;
}

// ---------------------------------------------------------------------------
// GameCube saves.

int ReadGameCube(const u8* b, u64 len, int order, PortImportSource* src, char* err, u32 errSize)
{
    // The magic, the size field and the checksum take 12 bytes, and the first two are read before
    // the full length is known to be there.
    if (len < 12)
        return Fail(err, errSize, "no save in it");
    const u32 magic = order == 1 ? Be32(b) : Le32(b);
    const u32 size = order == 1 ? Be32(b + 4) : Le32(b + 4);
    // This comes before the length check, so that a sibling save of another length is named for
    // what it is and not reported as cut short.
    if (magic == SAVE_MAGIC && size == kOutpostCovered)
        return Fail(err, errSize, "%s", kOtherGame);
    if (len < kSaveSize)
        return Fail(err, errSize, "cut short: %u bytes of %u", Clamp32(len), kSaveSize);
    src->release = 0;
    return Finish(src, b, len, order, err, errSize);
}

// A GameCube directory entry (also a .gci's head) of this game's save.
bool IsOurs(const u8* e)
{
    // Only three of the four bytes of the game code are compared, since the fourth is the region
    // letter. The maker code follows at byte 4 and the file name at byte 8.
    return memcmp(e, "GKV", 3) == 0 && memcmp(e + 4, "Q9", 2) == 0 && SameName(e + 8, "zolt", 32);
}

int ReadCardFile(const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    // The port writes its card file in host order; a GameCube card's block is big-endian.
    const int order = len >= kCardHead + 4 && Le32(b + kCardHead) == SAVE_MAGIC ? 0 : 1;
    snprintf(src->where, sizeof src->where, "zolt");
    // With fewer than 2,112 bytes the length passed on is 0, not a wrapped subtraction, and
    // ReadGameCube answers "no save in it".
    return ReadGameCube(b + (len < kCardHead ? len : kCardHead), len < kCardHead ? 0 : len - kCardHead, order, src,
                        err, errSize);
}

int ReadGci(const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    if (len < 64)
        return Fail(err, errSize, "cut short: %u bytes of %u", Clamp32(len), 64u);
    if (!IsOurs(b))
        return Fail(err, errSize, "a GameCube save of another kind (%s%s \"%s\")", Shown(b, 4).c_str(),
                    Shown(b + 4, 2).c_str(), Shown(b + 8, 32).c_str());
    const u32 blocks = Be16(b + 56);
    // The file must be the 64-byte head plus whole blocks: 3 blocks make 3 * 8,192 + 64 = 24,640
    // bytes. Refusing 0 blocks also keeps the subtraction of the card head below from going under
    // zero, as one block is larger than that head.
    if (blocks == 0 || len != u64(blocks) * kGcBlock + 64)
        return Fail(err, errSize, "a .gci of %u blocks, but %u bytes", blocks, Clamp32(len));
    snprintf(src->where, sizeof src->where, "%s%s zolt", Shown(b, 4).c_str(), Shown(b + 4, 2).c_str());
    return ReadGameCube(b + 64 + kCardHead, len - 64 - kCardHead, 1, src, err, errSize);
}

// The GameCube card's checksums over big-endian words: the sum and the sum of
// the complements, 0xFFFF counting as 0.
bool ChecksumsMatch(const u8* p, u32 bytes, const u8* stored)
{
    // Both sums wrap at 16 bits. For the words 0x0001 and 0x0002 the sum is 0x0003 and the sum of
    // complements is 0xFFFE + 0xFFFD, which wraps to 0xFFFB.
    u16 sum = 0, inv = 0;
    for (u32 i = 0; i + 1 < bytes; i += 2) {
        sum = u16(sum + Be16(p + i));
        inv = u16(inv + u16(~Be16(p + i)));
    }
    if (sum == 0xFFFF)
        sum = 0;
    if (inv == 0xFFFF)
        inv = 0;
    return Be16(stored) == sum && Be16(stored + 2) == inv;
}

// The copy of two that counts: both checksums match; the greater update
// counter (a signed 16-bit difference) wins, the first on a tie. -1 for none.
int Pick(bool ok0, u16 counter0, bool ok1, u16 counter1)
{
    // Taking the difference in 16 bits lets the counter wrap: with 0xFFFF in the first copy and
    // 0x0000 in the second, the difference is 1 and the second copy wins.
    if (ok0 && ok1)
        return s16(u16(counter1 - counter0)) > 0 ? 1 : 0;
    return ok0 ? 0 : ok1 ? 1 : -1;
}

int ReadGcCard(const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    // A partial block at the end isn't counted. Blocks 1 and 2 hold the two directory copies, 3
    // and 4 the two block maps, and file data starts at block 5.
    const u64 cardBlocks = len / kGcBlock;
    if (cardBlocks < 5)
        return Fail(err, errSize, "not a GameCube memory card image (no directory passes its checksum)");
    const u8* dirs[2] = {b + kGcBlock, b + 2 * kGcBlock};
    const u8* maps[2] = {b + 3 * kGcBlock, b + 4 * kGcBlock};
    // A directory keeps its checksums in its last four bytes and its counter just before them, at
    // 8,186, so the counter is itself covered by the checksums.
    const int d = Pick(ChecksumsMatch(dirs[0], 8188, dirs[0] + 8188), Be16(dirs[0] + 8186),
                       ChecksumsMatch(dirs[1], 8188, dirs[1] + 8188), Be16(dirs[1] + 8186));
    if (d < 0)
        return Fail(err, errSize, "not a GameCube memory card image (no directory passes its checksum)");
    // A block map has the opposite layout: checksums in the first four bytes, then the counter.
    // Its copy is picked independently of the directory's, so copy 0 of one may go with copy 1 of
    // the other.
    const int m = Pick(ChecksumsMatch(maps[0] + 4, kGcBlock - 4, maps[0]), Be16(maps[0] + 4),
                       ChecksumsMatch(maps[1] + 4, kGcBlock - 4, maps[1]), Be16(maps[1] + 4));
    if (m < 0)
        return Fail(err, errSize, "the card's block map is damaged (neither copy passes its checksum)");
    const u8* dir = dirs[d];
    const u8* map = maps[m];

    const u8* entry = nullptr;
    bool other = false;
    // The first entry that matches is used. Entries with the same game and maker code but a name
    // that doesn't start with "zolt" only choose the wording of the error.
    for (u32 i = 0; i < kGcEntries && !entry; i++) {
        const u8* e = dir + 64 * i;
        if (IsOurs(e))
            entry = e;
        else if (memcmp(e, "GKV", 3) == 0 && memcmp(e + 4, "Q9", 2) == 0 && memcmp(e + 8, "zolt", 4) != 0)
            other = true;
    }
    if (!entry)
        return Fail(err, errSize,
                    other ? "only a Glacier Outpost save on this card: only Fenn Racer progress is imported"
                          : "no Fenn Racer: Skarn Dash save on this card");
    const u32 count = Be16(entry + 56);
    // The count is bounded by the card's data blocks before memory is taken for it. At least one
    // block also means the file is longer than the card head skipped at the end.
    if (count < 1 || count > cardBlocks - 5)
        return Fail(err, errSize, "the save's directory entry is damaged (%u blocks)", count);

    std::vector<u8> file;
    try {
        file.resize(size_t(count) * kGcBlock);
    } catch (const std::bad_alloc&) {
        return Fail(err, errSize, "out of memory");
    }
    // The entry gives the first block, and the map's word for each block gives the next.
    u32 block = Be16(entry + 54);
    // The walk takes exactly `count` steps, so a chain that loops back on itself still ends. The
    // link read after the last block is never checked.
    for (u32 i = 0; i < count; i++) {
        // The block map has a word for each block from 5 to 4,095.
        if (block < 5 || block >= cardBlocks || block > 4095)
            return Fail(err, errSize, "the save's block chain is damaged (block %u)", block);
        memcpy(&file[size_t(i) * kGcBlock], b + u64(block) * kGcBlock, kGcBlock);
        // The words start at byte 10 of the map with block 5, so block 4,095 has the last word, at
        // 10 + 2 * 4,090 = 8,190. The check above keeps the index inside that range.
        block = Be16(map + 10 + 2 * (block - 5));
    }
    snprintf(src->where, sizeof src->where, "%s%s zolt", Shown(entry, 4).c_str(), Shown(entry + 4, 2).c_str());
    return ReadGameCube(file.data() + kCardHead, file.size() - kCardHead, 1, src, err, errSize);
}

// ---------------------------------------------------------------------------
// PC and PS2 saves: little-endian, with the size field after the magic.

int CheckLittleEndian(const u8* b, u64 len, u32 expected, char* err, u32 errSize)
{
    // Twelve bytes are needed for the three header fields. After this check the sibling game is
    // told apart by size, then the size must be exactly the expected one, and only then are the
    // covered bytes read.
    if (len < 12 || Le32(b) != SAVE_MAGIC)
        return Fail(err, errSize, "not a save (magic)");
    const u32 size = Le32(b + 4);
    if (size == kPs2Outpost || size == kPcOutpost)
        return Fail(err, errSize, "%s", kOtherGame);
    if (size != expected)
        return Fail(err, errSize, "size 0x%X, not 0x%X", size, expected);
    if (len < u64(size) + 12)
        return Fail(err, errSize, "cut short: %u bytes of %u", Clamp32(len), size + 12);
    // Each byte counts as its value plus one, so runs of zeros add to the sum too: the bytes 0 and
    // 5 give 1 + 6 = 7. The 12 header bytes are left out.
    u32 sum = 0;
    for (u32 i = 12; i < size + 12; i++)
        sum += u32(b[i]) + 1;
    if (sum != Le32(b + 8))
        return Fail(err, errSize, "fails its checksum (damaged)");
    return 1;
}

// The converted save's header: magic, covered size, checksum.
void SetHeader(u8* file)
{
    // The checksum field is 0 while the sum is taken and is filled in afterwards. Call this last,
    // once the other bytes of the file are final.
    const SaveFileHeader h = {SAVE_MAGIC, kCovered, 0};
    memcpy(file, &h, sizeof h);
    const s32 sum = s32(Port_SaveChecksum(file, Zolt()));
    memcpy(file + offsetof(SaveFileHeader, checksum), &sum, 4);
}

constexpr u32 kGcAudio = SAVE_SETTINGS_OFFSET + offsetof(GeneralGameSettings, audio);
constexpr u32 kGcControllers = SAVE_SETTINGS_OFFSET + offsetof(GeneralGameSettings, controllers);
constexpr u32 kGcLabels = SAVE_SETTINGS_OFFSET + offsetof(GeneralGameSettings, slots);
constexpr u32 kLabelBytes = sizeof(SaveSlotInfo) * 8;
constexpr u32 kDataBytes = sizeof(FennRacerGameData) * 8;
// The eight slot labels must end where the game data begins, and the eight slots of data must end
// with the file. A change to one of these structs then stops the build instead of shifting the
// copies below.
static_assert(kGcLabels + kLabelBytes == SAVE_GAME_DATA_OFFSET && SAVE_GAME_DATA_OFFSET + kDataBytes == kSaveSize);

int ReadPcSave(const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    snprintf(src->where, sizeof src->where, "skarnDash");
    // Once this passes, 2,356 bytes are known to be present; the fixed offsets below rely on that.
    if (!CheckLittleEndian(b, len, kPcSize, err, errSize))
        return 0;
    // Starts from zeros, so bytes of the card layout that the PC save has no counterpart for are
    // 0.
    u8 file[kSaveSize] = {};
    memcpy(file + SAVE_SETTINGS_OFFSET, b + 12, 4); // difficulty
    memcpy(file + kGcAudio, b + 16, 4);
    for (int c = 0; c < 4; c++) {
        // The four controller records are 32 bytes apart, at 20, 52, 84 and 116, and end at 148,
        // where the labels start.
        const u8* rec = b + 20 + 32 * c;
        memcpy(file + kGcControllers + sizeof(ControllerSettings) * c, rec, sizeof(ControllerSettings));
        // The PC's own bindings have no place in the card layout, so they are kept in the source
        // next to the converted save.
        memcpy(&src->pc[c], rec + 18, sizeof(PortPCControls));
    }
    memcpy(file + kGcLabels, b + 148, kLabelBytes);
    memcpy(file + SAVE_GAME_DATA_OFFSET, b + 404, kDataBytes);
    // The PC file's size and checksum describe its own layout, so the converted one needs a new
    // header before Finish takes it.
    SetHeader(file);
    src->release = 1;
    return Finish(src, file, sizeof file, 0, err, errSize);
}

int ReadPs2Save(const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    if (!CheckLittleEndian(b, len, kPs2Size, err, errSize))
        return 0;
    // The settings' first four bytes, where ReadPcSave puts the difficulty, stay 0 here.
    u8 file[kSaveSize] = {};
    // This byte is kept in the source and not written to the converted save.
    src->ps2Settings0 = b[12];
    // The fields lie at odd offsets such as 13 and 17, which is why they are copied as bytes and
    // not read through struct pointers.
    memcpy(file + kGcAudio, b + 13, 4);
    memcpy(file + kGcControllers, b + 17, 4 * sizeof(ControllerSettings));
    memcpy(file + kGcLabels, b + 92, kLabelBytes);
    memcpy(file + SAVE_GAME_DATA_OFFSET, b + 348, kDataBytes);
    SetHeader(file);
    src->release = 2;
    return Finish(src, file, sizeof file, 0, err, errSize);
}

// ---------------------------------------------------------------------------
// PS2 directory entries: the .psu export and the card image share them.

constexpr u32 kEntry = 512;
u16 ModeOf(const u8* e) { return Le16(e); }
// Bytes for a file, but the number of entries for a directory.
u32 LengthOf(const u8* e) { return Le32(e + 4); }
// Counted from the first allocatable cluster, not from the card's start; ReadChain adds the
// difference.
u32 ClusterOf(const u8* e) { return Le32(e + 16); }
const u8* NameOf(const u8* e) { return e + 64; }
// Both bits of the mask must be set, so an entry without 0x8000 is neither a directory nor a file.
// Mode 0x8427 passes here because it has 0x8000 and 0x20; mode 0x8497 passes IsFile instead.
bool IsDir(const u8* e) { return (ModeOf(e) & kModeDir) == kModeDir; }
bool IsFile(const u8* e) { return (ModeOf(e) & kModeFile) == kModeFile; }

int ReadPsu(const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    // The export's first entry is the save's folder. `folder` is its printable form for messages,
    // while `folderName` keeps the raw bytes for comparing, with a 33rd byte to end a name of full
    // width.
    const std::string folder = len >= kEntry ? Shown(NameOf(b), 32) : std::string();
    char folderName[33] = {};
    if (len >= kEntry)
        memcpy(folderName, NameOf(b), 32);
    // Offsets are 64-bit and a length is at most 32 bits, so the sums checked against `len` can't
    // wrap.
    for (u64 off = kEntry;;) {
        if (off + kEntry > len)
            return Fail(err, errSize, "no save named %s in this .psu", folder.c_str());
        const u8* e = b + off;
        // Directory entries such as "." and ".." carry no data, so the next entry follows at once.
        if (IsDir(e)) {
            off += kEntry;
            continue;
        }
        if (!IsFile(e))
            return Fail(err, errSize, "a damaged .psu (an entry of mode 0x%04X)", ModeOf(e));
        const u64 length = LengthOf(e);
        if (off + kEntry + length > len)
            return Fail(err, errSize, "a damaged .psu (\"%s\" is cut short)", Shown(NameOf(e), 32).c_str());
        // The save is the file named like its folder. The first such file decides the result, even
        // when it turns out to be damaged.
        if (SameName(NameOf(e), folderName, 32)) {
            snprintf(src->where, sizeof src->where, "/%s/%s", folder.c_str(), folder.c_str());
            return ReadPs2Save(e + kEntry, length, src, err, errSize);
        }
        // File data is padded to 1,024 bytes: a file of 2,300 bytes takes 3,072, so the next entry
        // is 512 + 3,072 = 3,584 bytes on. A file of length 0 takes only its entry.
        off += kEntry + (length + 1023) / 1024 * 1024;
    }
}

// A PS2 memory card image: pages, clusters of pages, a FAT reached through
// the superblock's indirect clusters, and directories of 512-byte entries.
class Ps2Card {
public:
    // Keeps the pointer without copying, so the bytes must outlive the card. Open must succeed
    // before one of the Read methods is called, since they use the page sizes and the FAT it sets
    // up.
    Ps2Card(const u8* b, u64 len) : b_(b), len_(len) {}

    // 1, or 0 with the superblock's or the FAT's message.
    int Open(char* err, u32 errSize)
    {
        // Reads up to byte 208 of the superblock without a check of its own; ReadPs2Card has made
        // sure of 512. The limits below keep a cluster between 512 bytes and 16 KiB.
        pageLen_ = Le16(b_ + 40);
        perCluster_ = Le16(b_ + 42);
        clusters_ = Le32(b_ + 48);
        firstAlloc_ = Le32(b_ + 52);
        if ((pageLen_ != 512 && pageLen_ != 1024) || perCluster_ < 1 || perCluster_ > 16 || clusters_ < 1 ||
            clusters_ > 1048576)
            return Fail(err, errSize, "the PS2 card's superblock is damaged");
        // Pages may carry 16 spare bytes each: then the file holds exactly the card's pages at that size.
        const u64 spared = pageLen_ + 16;
        // A card of 8,192 clusters of two 512-byte pages has 16,384 pages. With spare bytes that
        // is 16,384 * 528 = 8,650,752 bytes and the step is 528; a plain image of 8,388,608 bytes
        // doesn't divide by 528, so the step is 512.
        rawPage_ = len_ % spared == 0 && len_ / spared == perCluster_ * clusters_ ? spared : pageLen_;
        clusterBytes_ = pageLen_ * perCluster_;
        try {
            std::vector<u8> indirect, table;
            // The superblock lists up to 32 indirect clusters. Each word in one names a FAT
            // cluster, and each word in that is a FAT entry.
            for (int i = 0; i < 32; i++) {
                const u32 ifc = Le32(b_ + 80 + 4 * i);
                if (ifc == 0)
                    continue;
                // An unreadable cluster ends the loading but doesn't fail it. The entries read so
                // far still serve, and ReadChain refuses a chain that leaves them.
                if (!ReadCluster(ifc, &indirect))
                    break;
                bool stop = false;
                for (u64 k = 0; k + 4 <= indirect.size() && !stop; k += 4) {
                    const u32 fc = Le32(&indirect[k]);
                    if (fc == 0 || fc == 0xFFFFFFFFu)
                        continue;
                    // Stops once the FAT has more entries than the card has clusters, so a table
                    // that names the same cluster again and again can't grow it without end.
                    stop = fat_.size() > clusters_ || !ReadCluster(fc, &table);
                    for (u64 t = 0; !stop && t + 4 <= table.size(); t += 4)
                        fat_.push_back(Le32(&table[t]));
                }
                if (stop)
                    break;
            }
        } catch (const std::bad_alloc&) {
            return Fail(err, errSize, "out of memory");
        }
        if (fat_.empty())
            return Fail(err, errSize, "the PS2 card's FAT is damaged");
        return 1;
    }

    // The `n` bytes of the file or directory starting at cluster `c` (counted
    // from the first allocatable cluster). A file is no larger than the card.
    bool ReadChain(u32 c, u64 n, std::vector<u8>* out) const
    {
        // These limits come before the memory is reserved, so a false length in a directory entry
        // can't ask for more than the image holds.
        if (n < 1 || n > kMaxFile || n > len_)
            return false;
        // Rounds up to whole clusters: 2,300 bytes in clusters of 1,024 need 3. The surplus is cut
        // off at the end.
        const u64 need = (n + clusterBytes_ - 1) / clusterBytes_;
        if (need > fat_.size())
            return false;
        out->clear();
        out->reserve(need * clusterBytes_);
        std::vector<u8> cluster;
        // The number of steps is fixed by `need`, so a chain that runs in a circle still ends.
        for (u64 k = 0; k < need; k++) {
            // The sum is made in 64 bits; two large 32-bit values would otherwise wrap to a
            // cluster inside the card.
            if (!ReadCluster(u64(c) + firstAlloc_, &cluster))
                return false;
            out->insert(out->end(), cluster.begin(), cluster.end());
            // The last cluster's own FAT entry isn't looked at, so a file is accepted whatever its
            // chain does after the bytes it needs.
            if (k + 1 == need)
                break;
            if (c >= fat_.size())
                return false;
            const u32 next = fat_[c];
            // An end mark or an entry without the top bit, which marks a cluster in use, means the
            // chain is shorter than the length claims.
            if (next == 0xFFFFFFFFu || !(next & 0x80000000u))
                return false;
            // The low 31 bits are the next cluster: 0x80000005 leads to cluster 5.
            c = next & 0x7FFFFFFFu;
        }
        out->resize(n);
        return true;
    }

    // A directory of `count` entries (2 to 4,096).
    bool ReadDir(u32 c, u64 count, std::vector<u8>* out) const
    {
        // A directory has at least "." and "..", and 4,096 entries limit the read to 2 MiB.
        return count >= 2 && count <= 4096 && ReadChain(c, count * kEntry, out);
    }

    bool ReadRoot(std::vector<u8>* out) const
    {
        const u32 root = Le32(b_ + 60);
        // The root has no parent entry to give its size, so its first entry is read alone for the
        // count and then the whole directory into the same buffer. The count is taken before the
        // second read replaces the bytes.
        return ReadChain(root, kEntry, out) && ReadDir(root, LengthOf(out->data()), out);
    }

private:
    // Cluster `c` counted from the card's start, page by page; a page past the end fails.
    bool ReadCluster(u64 c, std::vector<u8>* out) const
    {
        out->resize(clusterBytes_);
        for (u64 p = 0; p < perCluster_; p++) {
            // The step from page to page is the raw size with spare bytes, while only the page
            // itself is copied. With two 512-byte pages to a cluster and a step of 528, page 1 of
            // cluster 3 is at (3 * 2 + 1) * 528 = 3,696.
            const u64 off = (c * perCluster_ + p) * rawPage_;
            // Comparing the remaining bytes by subtraction avoids adding to an offset that may
            // already be past the end.
            if (off > len_ || len_ - off < pageLen_)
                return false;
            memcpy(out->data() + p * pageLen_, b_ + off, pageLen_);
        }
        return true;
    }

    const u8* b_;
    u64 len_;
    // 64 bits wide so that products such as pages per cluster times clusters are worked out
    // without wrapping.
    u64 pageLen_ = 0, perCluster_ = 0, clusters_ = 0, firstAlloc_ = 0, rawPage_ = 0, clusterBytes_ = 0;
    // The index is a cluster counted from the first allocatable one, the same count that directory
    // entries use.
    std::vector<u32> fat_;
};

int ReadPs2Card(const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    if (len < 512)
        return Fail(err, errSize, "the PS2 card is cut short (%u bytes)", Clamp32(len));
    Ps2Card card(b, len);
    if (!card.Open(err, errSize))
        return 0;
    std::vector<u8> root, dir, file;
    try {
        if (!card.ReadRoot(&root))
            return Fail(err, errSize, "the PS2 card's root directory is damaged");
        std::string failure;
        // The first pass takes only the folder named kPs2Folder, the second only the others. The
        // expected save is therefore preferred wherever it stands in the directory, and a save
        // under another folder name is still found.
        for (int pass = 0; pass < 2; pass++) {
            for (size_t i = 0; i + kEntry <= root.size(); i += kEntry) {
                const u8* folder = &root[i];
                // Leaves out the root's own "." and ".." entries, which would lead back into the
                // root.
                if (!IsDir(folder) || NameOf(folder)[0] == '.')
                    continue;
                if (SameName(NameOf(folder), kPs2Folder, 32) != (pass == 0))
                    continue;
                char name[33] = {};
                memcpy(name, NameOf(folder), 32);
                const std::string shown = Shown(NameOf(folder), 32);
                const std::string path = "/" + shown + "/" + shown;
                // An unreadable folder is noted and skipped, so it doesn't hide a good save
                // elsewhere on the card. Only the first failure is kept for the message.
                if (!card.ReadDir(ClusterOf(folder), LengthOf(folder), &dir)) {
                    if (failure.empty())
                        failure = path + " can't be read: the card is damaged";
                    continue;
                }
                for (size_t k = 0; k + kEntry <= dir.size(); k += kEntry) {
                    const u8* e = &dir[k];
                    // As in the .psu, the save is the file that has its folder's name; other files
                    // in the folder are passed over.
                    if (!IsFile(e) || !SameName(NameOf(e), name, 32))
                        continue;
                    char why[256] = {};
                    if (!card.ReadChain(ClusterOf(e), LengthOf(e), &file)) {
                        if (failure.empty())
                            failure = path + " can't be read: the card is damaged";
                    } else if (ReadPs2Save(file.data(), file.size(), src, why, sizeof why)) {
                        snprintf(src->where, sizeof src->where, "%s", path.c_str());
                        return 1;
                    } else if (failure.empty()) {
                        failure = path + ": " + why;
                    }
                    // Reached when the matching file couldn't be used: the rest of this folder is
                    // skipped and the search goes on with the next one.
                    break;
                }
            }
        }
        // Reported only after both passes found nothing usable. Without a noted failure the card
        // simply holds no candidate.
        if (!failure.empty())
            return Fail(err, errSize, "%s", failure.c_str());
    } catch (const std::bad_alloc&) {
        return Fail(err, errSize, "out of memory");
    }
    return Fail(err, errSize, "no Fenn Racer: Skarn Dash save on this card (%s)", kPs2Folder);
}

// ---------------------------------------------------------------------------
// Recognition.

int Begin(PortImportSource* src, const char* path, char* err, u32 errSize)
{
    // Overwrites saveFile without releasing it, so a source that is still open must be closed
    // first. `path` must not point into src->path, which is cleared before it is copied.
    memset(src, 0, sizeof *src);
    snprintf(src->path, sizeof src->path, "%s", path ? path : "");
    if (err && errSize)
        err[0] = 0;
    return 1;
}

int ReadContainer(int container, const u8* b, u64 len, PortImportSource* src, char* err, u32 errSize)
{
    // Set before the reader runs, so the caller can still see what was recognised when the reading
    // fails.
    src->container = container;
    src->release = kReleaseOf[container];
    switch (container) {
    case 0: return ReadCardFile(b, len, src, err, errSize);
    case 1: return ReadGci(b, len, src, err, errSize);
    case 2: return ReadGcCard(b, len, src, err, errSize);
    case 3: return ReadPcSave(b, len, src, err, errSize);
    // A bare PS2 file has no folder around it, so the usual folder name is shown. The card and
    // .psu readers show the names they find.
    case 4: snprintf(src->where, sizeof src->where, "%s", kPs2Folder); return ReadPs2Save(b, len, src, err, errSize);
    case 5: return ReadPs2Card(b, len, src, err, errSize);
    default: return ReadPsu(b, len, src, err, errSize);
    }
}

// The container of the bytes by the first test that matches, or -1 with the message.
int Recognise(const u8* b, u64 len, char* err, u32 errSize)
{
    // The tests run from the most telling to the weakest, and the order decides when more than one
    // would match.
    const bool max = len >= 12 && memcmp(b, kMaxHead, 12) == 0;
    const bool leMagic = len >= 4 && Le32(b) == SAVE_MAGIC;
    // A short file that begins with the little-endian magic skips this block and goes to the size
    // tests. In here, past the length check, at least 64 bytes are present for the comparisons.
    if (len >= 64 || !leMagic) {
        if (max)
            return Fail(err, errSize, "%s", kMaxRefused) - 1;
        if (len < 64)
            return Fail(err, errSize,
                        "not a save or memory card this knows (GameCube .gci or card image, the PC's skarnDash, a PS2 "
                        "card image or .psu)") -
                   1;
        if (memcmp(b, kPs2CardHead, 28) == 0)
            return 5;
        // An export starts with the folder's own entry followed by the one named ".", and with
        // ".." it has at least three entries.
        if (len >= 3 * kEntry && IsDir(b) && NameOf(b)[0] && NameOf(b)[0] != '.' &&
            SameName(NameOf(b + kEntry), ".", 32))
            return 6;
        // The file name isn't checked here, so another save with the same codes still reaches
        // ReadGci, whose message names it.
        if (memcmp(b, "GKV", 3) == 0 && memcmp(b + 4, "Q9", 2) == 0)
            return 1;
    }
    if (leMagic && len >= 8) {
        const u32 size = Le32(b + 4);
        // The sibling game's sizes go to the same reader, because CheckLittleEndian then refuses
        // them with a message that names that game.
        if (size == kPcSize || size == kPcOutpost)
            return 3;
        if (size == kPs2Size || size == kPs2Outpost)
            return 4;
    }
    // The magic after the card head is accepted in either byte order; ReadCardFile settles which.
    // The upper limit of 32,768 lies below the 40,960 bytes the card image test asks for, so the
    // two can't both match.
    if (len >= kCardHead + 12 && len <= 32768 &&
        (Le32(b + kCardHead) == SAVE_MAGIC || Be32(b + kCardHead) == SAVE_MAGIC))
        return 0;
    // Only the size speaks for a card image here, so this test comes last; ReadGcCard then relies
    // on the directory checksums.
    if (len % kGcBlock == 0 && len >= 5 * kGcBlock)
        return 2;
    return Fail(err, errSize,
                "not a save or memory card this knows (GameCube .gci or card image, the PC's skarnDash, a PS2 card "
                "image or .psu)") -
           1;
}

// ---------------------------------------------------------------------------
// Merging.

SaveSlotInfo LabelOf(const u8* file, int slot)
{
    // The label is copied out because the byte buffer promises no alignment for the struct. `slot`
    // must be 0 to 7, and the file must be in the card layout.
    SaveSlotInfo l;
    memcpy(&l, file + kGcLabels + sizeof l * slot, sizeof l);
    return l;
}
FennRacerGameData DataOf(const u8* file, int slot)
{
    FennRacerGameData d;
    memcpy(&d, file + SAVE_GAME_DATA_OFFSET + sizeof d * slot, sizeof d);
    return d;
}

s64 DateOf(const SaveSlotInfo& l)
{
    // A number for comparing dates, not a count of minutes. Each factor is above the greatest
    // value of its field: year 4, month 12, day 31, 23:59 gives 2,995,199, and year 5, month 1,
    // day 1, 0:00 gives 3,042,720.
    return ((((s64(l.year) * 13 + l.month) * 32 + l.day) * 24 + s64(l.hour)) * 60) + l.minute;
}

template <size_t N> int NonZero(const s8 (&a)[N])
{
    int n = 0;
    for (s8 v : a)
        n += v != 0;
    return n;
}
int Progress(const FennRacerGameData& d)
{
    // Cheats are left out of the measure. MergeSlot uses it to decide which side's script values
    // to keep.
    return NonZero(d.cars) + NonZero(d.tracks) + NonZero(d.items) + NonZero(d.extras);
}

// Raises each entry from `first` on where the source's is greater (signed);
// an entry that was 0 sets its bit, any other counts as raised.
template <size_t N, class Bits> void Raise(s8 (&into)[N], const s8 (&from)[N], size_t first, Bits* added, int* raised)
{
    // With {0, 1, 2} in the target and {1, 3, -1} in the source, the result is {1, 3, 2}: bit 0 is
    // set in `added` and `raised` goes up by one. Bits must have at least N bits for the shift.
    for (size_t i = first; i < N; i++) {
        if (from[i] <= into[i])
            continue;
        if (into[i] == 0)
            *added |= Bits(1) << i;
        else
            ++*raised;
        into[i] = from[i];
    }
}

bool Taken(const PortImportSource* srcs, int n, const PortImportOptions& opt, int i)
{
    // The merge, the note and the log share this test, so they agree on which sources took part.
    // Sources past the eighth and those without a converted save are left out.
    return i < n && i <= 7 && srcs[i].saveFile && (opt.onlySource == -1 || opt.onlySource == i);
}

// Used when the caller passes no options: no limit to one source or slot, and the default cars
// left out.
const PortImportOptions kEverything = {-1, -1, 0};

// Changes two places: game data goes straight into `t`, while the labels are changed in `gs`,
// which Port_SaveImportMerge copies back when it is done.
void MergeSlot(u8* t, GeneralGameSettings& gs, const PortImportSource& src, int from, PortImportSlot* ps,
               const PortImportOptions& opt)
{
    const SaveSlotInfo sl = LabelOf(src.saveFile, from);
    int into = -1;
    // All eight slots are searched for the name before a free one is considered. Two sources with
    // a save of the same name therefore end up in one slot, the second one merged into what the
    // first one made.
    for (int j = 0; j < 8 && into < 0; j++)
        if (gs.slots[j].valid && memcmp(gs.slots[j].name, sl.name, sizeof sl.name) == 0)
            into = j;
    for (int j = 0; j < 8 && into < 0; j++)
        if (!gs.slots[j].valid) {
            into = j;
            ps->isNew = 1;
        }
    ps->into = into;
    // No slot has the name and none is free: nothing is changed, and the -1 in the plan makes
    // Port_SaveImportDescribe say there is no room.
    if (into < 0)
        return;
    const FennRacerGameData sd = DataOf(src.saveFile, from);
    FennRacerGameData td = DataOf(t, into);
    SaveSlotInfo& tl = gs.slots[into];
    if (ps->isNew) {
        // A free slot may hold leftover data. Cleared to zero, it lets Raise report each positive
        // entry of the source as added.
        td = FennRacerGameData{};
        tl = sl;
        tl.valid = 1;
        td.vehicle = sd.vehicle;
        td.item = sd.item;
        memcpy(td.miscValues, sd.miscValues, sizeof td.miscValues);
    } else {
        // The five parts move together, so the label never mixes two dates. An existing save keeps
        // its chosen vehicle and item.
        if (DateOf(sl) > DateOf(tl)) {
            tl.year = sl.year;
            tl.month = sl.month;
            tl.day = sl.day;
            tl.hour = sl.hour;
            tl.minute = sl.minute;
        }
        // The script values are replaced as a whole or kept as a whole, and a tie keeps the
        // target's. This must come before the Raise calls, which would lift the target's progress
        // and spoil the comparison.
        if (Progress(sd) > Progress(td) && memcmp(sd.miscValues, td.miscValues, sizeof td.miscValues) != 0) {
            memcpy(td.miscValues, sd.miscValues, sizeof td.miscValues);
            ps->scriptValues = 1;
        }
    }
    memcpy(ps->intoName, tl.name, sizeof tl.name);
    size_t firstCar = 0;
    if (src.release == 1 || src.release == 2) {
        // Notes which of cars 0 to 2 the source has and the target lacks, whatever the options
        // say, so that a preview can offer them. It must run before Raise fills them in.
        for (int c = 0; c < 3; c++)
            if (sd.cars[c] && !td.cars[c])
                ps->defaultCars |= u64(1) << c;
        // For a source with cars 0, 1 and 5 and a target with car 1, defaultCars gets bit 0. Raise
        // then starts at 3 and adds only car 5; with the option set it adds 0 and 5.
        if (!opt.defaultCars)
            firstCar = 3;
    }
    Raise(td.cars, sd.cars, firstCar, &ps->added[0], &ps->raised);
    Raise(td.tracks, sd.tracks, 0, &ps->added[1], &ps->raised);
    Raise(td.items, sd.items, 0, &ps->added[2], &ps->raised);
    Raise(td.cheats, sd.cheats, 0, &ps->cheats, &ps->raised);
    Raise(td.extras, sd.extras, 0, &ps->extras, &ps->raised);
    // The vehicle copied from the source may be a car that was just left out. The lowest car the
    // new save has takes its place, or -1 if it has none: vehicle 1 with cars 1 and 7 becomes 7
    // when the default cars are left out.
    if (ps->isNew && td.vehicle >= 0 && td.vehicle < 33 && !td.cars[td.vehicle]) {
        td.vehicle = -1;
        for (int c = 0; c < 33 && td.vehicle < 0; c++)
            if (td.cars[c])
                td.vehicle = c;
    }
    memcpy(t + SAVE_GAME_DATA_OFFSET + sizeof td * into, &td, sizeof td);
    // A new save counts as a change even if it is empty, so it gets written. A later date alone
    // counts as nothing, and Import then writes nothing.
    ps->changes = __builtin_popcountll(ps->added[0]) + __builtin_popcountll(ps->added[1]) +
                  __builtin_popcountll(ps->added[2]) + __builtin_popcount(ps->cheats) +
                  __builtin_popcount(ps->extras) + ps->raised + ps->scriptValues + ps->isNew;
}

// "N word(s) (a b c)" of the bits set in `bits`, after `sep` when `list` is not empty.
void AppendSet(std::string* list, u64 bits, const char* word)
{
    if (!bits)
        return;
    const int count = __builtin_popcountll(bits);
    char head[64];
    // Bits 1 and 5 with the word "car" give "2 cars (1 5)", with ", " in front when the list
    // already has text.
    snprintf(head, sizeof head, "%s%d %s%s (", list->empty() ? "" : ", ", count, word, count == 1 ? "" : "s");
    *list += head;
    bool first = true;
    for (int i = 0; i < 64; i++)
        if (bits >> i & 1) {
            *list += (first ? "" : " ") + std::to_string(i);
            first = false;
        }
    *list += ")";
}

// The target of a preview or an apply: the store's "zolt" save as it is.
// The save the import adds to: the one the game plays, the JSON store's when
// it is on, else the memory card's.
int Look(u8* target, PortImportPlan* plan, char* err, u32 errSize)
{
    // Both calls fill plan->target, which becomes the message when the save can't be used, so the
    // plan must have been cleared before this and not after.
    const int peek = Port_SavesJson() ? Port_SavesPeek("zolt", target, kSaveSize, plan->target, sizeof plan->target)
                                      : Port_SavesCardPeek("zolt", target, kSaveSize, plan->target, sizeof plan->target);
    if (peek < 0)
        return Fail(err, errSize, "%s: nothing is imported into it", plan->target) - 1;
    return peek;
}

int Import(const PortImportSource* srcs, int n, const PortImportOptions* opt, PortImportPlan* plan, char* err,
           u32 errSize, bool apply)
{
    memset(plan, 0, sizeof *plan);
    if (err && errSize)
        err[0] = 0;
    std::vector<u8> target;
    try {
        // Zeros hold no magic, so when there is no save yet the merge treats the target as a fresh
        // one.
        target.assign(kSaveSize, 0);
    } catch (const std::bad_alloc&) {
        return Fail(err, errSize, "out of memory");
    }
    const int peek = Look(target.data(), plan, err, errSize);
    if (peek < 0)
        return 0;
    // An apply reads an existing JSON save again through the regular read before merging into it,
    // and stops if that fails. A preview is content with the peek.
    if (apply && peek == 1 && Port_SavesJson() && !Port_SavesRead("zolt", target.data(), kSaveSize))
        return Fail(err, errSize, "the save can't be read: nothing is imported into it");
    Port_SaveImportMerge(target.data(), srcs, n, opt, plan);
    // A preview ends here with its changes only in the local buffer. An apply that would change
    // nothing ends here too, as a success without a write.
    if (!apply || plan->changes == 0)
        return 1;
    const PortImportOptions& o = opt ? *opt : kEverything;
    // The note names only the first source taken, by its file name and release: "saves/skarnDash"
    // from the PC gives "skarnDash (PC)".
    int first = -1;
    for (int i = 0; i < 8 && first < 0; i++)
        if (Taken(srcs, n, o, i))
            first = i;
    std::string note;
    if (first >= 0) {
        const char* path = srcs[first].path;
        const char* slash = strrchr(path, '/');
        const char* back = strrchr(path, '\\');
        note = std::string(slash ? slash + 1 : back ? back + 1 : path) + " (" +
               Port_SaveReleaseName(srcs[first].release) + ")";
    }
    // The store always takes the import; the card too while the game plays
    // from it, so that the next start plays what was imported.
    if (!Port_SavesWriteImported("zolt", target.data(), kSaveSize, note.c_str()))
        return Fail(err, errSize, "the save couldn't be written (the log says why)");
    // The store has already been written by now, so a failure here reports an error although the
    // import is in the store.
    if (!Port_SavesJson() && !Port_SavesCardWrite("zolt", target.data(), kSaveSize))
        return Fail(err, errSize, "the memory card's save couldn't be written (the log says why)");
    for (int i = 0; i < 8; i++)
        if (Taken(srcs, n, o, i))
            Port_Log("saves: imported %s, %s%s%s", srcs[i].path, Port_SaveContainerName(srcs[i].container),
                     srcs[i].where[0] ? ": " : "", srcs[i].where);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------

const char* Port_SaveReleaseName(int release)
{
    static const char* const kNames[] = {"GameCube", "PC", "PS2"};
    return release >= 0 && release < 3 ? kNames[release] : "?";
}

const char* Port_SaveContainerName(int container)
{
    return container >= 0 && container <= 6 ? kContainers[container] : "?";
}

// On success the source owns a converted save that Port_SaveImportClose must release. The input
// bytes aren't needed afterwards.
int Port_SaveImportRead(const void* bytes, size_t len, const char* path, PortImportSource* src, char* err,
                        u32 errSize)
{
    Begin(src, path, err, errSize);
    const u8* b = static_cast<const u8*>(bytes);
    const int container = Recognise(b, len, err, errSize);
    return container < 0 ? 0 : ReadContainer(container, b, len, src, err, errSize);
}

int Port_SaveImportReadAs(int container, const void* bytes, size_t len, PortImportSource* src, char* err, u32 errSize)
{
    Begin(src, "", err, errSize);
    // The number indexes kReleaseOf, so it is checked first. Recognition is skipped, which is why
    // the readers check lengths that Recognise would otherwise have ruled out.
    if (container < 0 || container > 6)
        return Fail(err, errSize, "no container %d", container);
    return ReadContainer(container, static_cast<const u8*>(bytes), len, src, err, errSize);
}

int Port_SaveImportOpen(const char* path, PortImportSource* src, char* err, u32 errSize)
{
    Begin(src, path, err, errSize);
    if (!path || !Port_IsRegularFile(path))
        return Fail(err, errSize, "not a file");
    FILE* f = fopen(path, "rb");
    if (!f)
        return Fail(err, errSize, "can't read it: %s", strerror(errno));
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        // Kept before fclose, which may change errno.
        const int e = errno;
        fclose(f);
        return Fail(err, errSize, "can't read it: %s", strerror(e));
    }
    // The limit is applied before the buffer is sized by the file's length.
    if (u64(st.st_size) > kMaxFile) {
        fclose(f);
        return Fail(err, errSize, "too big for a save or memory card (%llu bytes)", (unsigned long long)st.st_size);
    }
    // One byte more than the reported size, so an empty file still gives a buffer, and a file that
    // has grown to just over the limit is caught by the check after the read.
    std::vector<u8> bytes(size_t(st.st_size) + 1);
    const size_t got = fread(bytes.data(), 1, bytes.size(), f);
    const int failed = ferror(f) ? errno : 0;
    fclose(f);
    if (failed)
        return Fail(err, errSize, "can't read it: %s", strerror(failed));
    if (got > kMaxFile)
        return Fail(err, errSize, "too big for a save or memory card (%llu bytes)", (unsigned long long)got);
    return Port_SaveImportRead(bytes.data(), got, path, src, err, errSize);
}

void Port_SaveImportClose(PortImportSource* src)
{
    if (!src)
        return;
    free(src->saveFile);
    // With the pointer cleared, a second close does nothing and Taken passes the source over.
    src->saveFile = nullptr;
}

int Port_SaveImportSlotName(const PortImportSource* src, int slot, char* name, u32 size)
{
    // The name is emptied first, so the caller has a valid string even when the slot is unused.
    // `name` may be null when only the answer is wanted.
    if (name && size)
        name[0] = 0;
    if (!src || !src->saveFile || slot < 0 || slot > 7)
        return 0;
    const SaveSlotInfo l = LabelOf(src->saveFile, slot);
    if (!l.valid)
        return 0;
    // At most 11 characters are read, so a label name doesn't need a zero byte to end it.
    if (name && size)
        snprintf(name, size, "%.11s", l.name);
    return 1;
}

void Port_SaveImportMerge(void* target, const PortImportSource* srcs, int n, const PortImportOptions* opt,
                          PortImportPlan* plan)
{
    const PortImportOptions& o = opt ? *opt : kEverything;
    u8* t = static_cast<u8*>(target);
    // Only the counters are reset; plan->target was filled by Look and must survive.
    plan->numSlots = 0;
    plan->changes = 0;
    plan->defaultCarsOffered = 0;
    // One working copy of the settings and labels serves the whole merge, so each slot sees the
    // names and free slots left by those before it.
    GeneralGameSettings gs;
    memcpy(&gs, t + SAVE_SETTINGS_OFFSET, sizeof gs);
    u32 magic;
    memcpy(&magic, t, 4);
    bool fresh = magic != SAVE_MAGIC;
    for (int i = 0; i < 8; i++) {
        if (!Taken(srcs, n, o, i))
            continue;
        const PortImportSource& src = srcs[i];
        // Only a target without a save takes difficulty, audio and controllers, and only from the
        // first source taken. An existing save keeps its own settings.
        if (fresh) {
            GeneralGameSettings from;
            memcpy(&from, src.saveFile + SAVE_SETTINGS_OFFSET, sizeof from);
            gs.difficulty = from.difficulty;
            gs.audio = from.audio;
            memcpy(gs.controllers, from.controllers, sizeof gs.controllers);
            memset(gs.slots, 0, sizeof gs.slots);
            fresh = false;
        }
        // Eight sources with eight slots each fill the plan's 64 entries at most.
        for (int s = 0; s < 8 && plan->numSlots < 64; s++) {
            const SaveSlotInfo l = LabelOf(src.saveFile, s);
            if (!l.valid || (o.onlySlot != -1 && o.onlySlot != s))
                continue;
            PortImportSlot* ps = &plan->slots[plan->numSlots++];
            *ps = PortImportSlot{};
            ps->source = i;
            ps->from = s;
            memcpy(ps->name, l.name, sizeof l.name);
            // Sources are merged in order, so a car that two of them have for the same save is
            // listed as added by the first one only.
            MergeSlot(t, gs, src, s, ps, o);
            plan->changes += ps->changes;
            plan->defaultCarsOffered |= ps->defaultCars;
        }
    }
    // The labels and settings go back before the header is made, because its checksum has to be
    // taken from the finished bytes.
    memcpy(t + SAVE_SETTINGS_OFFSET, &gs, sizeof gs);
    SetHeader(t);
}

int Port_SaveImportPreview(const PortImportSource* srcs, int n, const PortImportOptions* opt, PortImportPlan* plan,
                           char* err, u32 errSize)
{
    return Import(srcs, n, opt, plan, err, errSize, false);
}

int Port_SaveImportApply(const PortImportSource* srcs, int n, const PortImportOptions* opt, PortImportPlan* plan,
                         char* err, u32 errSize)
{
    return Import(srcs, n, opt, plan, err, errSize, true);
}

void Port_SaveImportDescribe(const PortImportPlan* plan, int i, const PortImportOptions* opt, char* buf, u32 size)
{
    if (!buf || !size)
        return;
    buf[0] = 0;
    // A bad index leaves the empty string set just above.
    if (!plan || i < 0 || i >= plan->numSlots)
        return;
    const PortImportSlot& s = plan->slots[i];
    if (s.into < 0) {
        snprintf(buf, size, "\"%s\": no room (8 saves already)", s.name);
        return;
    }
    std::string list;
    AppendSet(&list, s.added[0], "car");
    AppendSet(&list, s.added[1], "track");
    AppendSet(&list, s.added[2], "item");
    AppendSet(&list, s.extras, "extra");
    AppendSet(&list, s.cheats, "cheat");
    if (s.raised)
        list += (list.empty() ? "" : ", ") + std::to_string(s.raised) + " raised";
    if (s.scriptValues == 1)
        list += list.empty() ? "script values" : ", script values";
    // Mentions left-out cars only when the options leave them out, so `opt` should be the one the
    // plan was made with.
    if (s.defaultCars && !(opt && opt->defaultCars)) {
        std::string cars;
        AppendSet(&cars, s.defaultCars, "default car");
        list += (list.empty() ? "" : "; ") + cars + " left out";
    }
    // A new save "AAA" with cars 5 and 7 added and car 0 left out reads: "AAA" -> new save: 2 cars
    // (5 7); 1 default car (0) left out.
    snprintf(buf, size, "\"%s\" -> %s%s%s: %s", s.name, s.isNew ? "" : "\"", s.isNew ? "new save" : s.intoName,
             s.isNew ? "" : "\"", list.empty() ? "nothing new" : list.c_str());
}
