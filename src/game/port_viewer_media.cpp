// port_viewer_media.cpp -- a pack's textures and sounds for the viewer's
// client: listed, decoded into a shared-memory blob the client maps, and
// played through the game's own mixer; the song the last pack brought.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "audio.h"
#include "file_streaming.h"
#include "components.h"
#include "gx.h"
#include "gx/gx_tex.h"
#include "pack_hooks.h"
#include "port_bytes.h"
#include "port_viewer_local.h"
#include "textures.h"

namespace {

// The commands below share one state record, m: the blob mapping with its key and serial, the
// handles of up to 16 started voices, and the id of the last thing played. s is read here just for
// the pack on show. A command resolves its pack or node argument first, then writes JSON; bulk
// pixels and PCM go through BlobBegin and BlobEnd instead of the JSON.
ViewerState& s = g_viewer;
ViewerMedia& m = g_viewerMedia;

// Bytes ahead of the data in the blob: magic at 0, version at 4, key at 8, serial at 16, length at
// 20, data offset at 24, capacity at 28, and zeros up to 64.
constexpr u32 kBlobHeader = 64;
// Samples are read anywhere in the emulated sound memory: its heap hands out
// blocks from the top, past the first 16 MB.
constexpr u32 kSoundWindow = AX_ARAM_SIZE;
// Viewer_BankCount takes a bank claiming more records than this as having none.
constexpr u32 kMaxInstruments = 1024;

// Indexed by the texture object's format code; codes without a name keep a "?" entry so that the
// positions stay right, as 14 must land on CMPR.
const char* const kFormatNames[15] = {"I4", "I8",  "IA4", "IA8", "RGB565", "RGB5A3", "RGBA8", "?7",
                                      "C4", "C8", "C14X2", "?11", "?12", "?13", "CMPR"};
// These start at code 64, so 68 gives index 4, PC_DXT1.
const char* const kPcFormatNames[6] = {"PC_RGB8", "PC_RGBA8", "PC_?2", "PC_?3", "PC_DXT1", "PC_DXT5"};
const char* const kWrapNames[3] = {"clamp", "repeat", "mirror"};

const char* FormatName(int code)
{
    if (code >= 0 && code < 15)
        return kFormatNames[code];
    if (code >= 64 && code < 70)
        return kPcFormatNames[code - 64];
    return "?";
}
// A wrap mode out of range reads as clamp.
const char* WrapName(int v) { return v >= 0 && v < 3 ? kWrapNames[v] : "clamp"; }

// ---------------------------------------------------------------------------
// The blob.

u8* BlobBegin(u32 size, char* err)
{
    // Offset 28 holds the capacity without the header, so the requested size compares with it
    // directly.
    if (!m.shm.base || Port_Load32(static_cast<u8*>(m.shm.base) + 28) < size) {
        ViewerShm_Destroy(&m.shm);
        // A quarter more plus 64 KB saves a new mapping for slightly larger data later: 1,000,000
        // bytes asked give 1,315,536. The sum is 64-bit because it can pass what a u32 holds.
        const u64 room = u64(size) + size / 4 + 65536;
        m.key = Viewer_RandomU64();
        char tag[40];
        // A fresh key and the running gen give each new mapping a tag of its own.
        SDL_snprintf(tag, sizeof tag, "%016llx-m%u", static_cast<unsigned long long>(m.key), m.gen);
        m.gen++;
        // Header and room together have to fit 32 bits, since the capacity is stored as a u32.
        if (room + kBlobHeader > 0xFFFFFFFFull || !ViewerShm_Create(&m.shm, size_t(room) + kBlobHeader, tag)) {
            Viewer_Fail(err, "no shared memory for %u bytes", size);
            return nullptr;
        }
        u8* h = static_cast<u8*>(m.shm.base);
        memset(h, 0, kBlobHeader);
        memcpy(h, "ZOLM", 4);
        const u32 version = 1, offset = kBlobHeader, capacity = u32(room);
        memcpy(h + 4, &version, 4);
        memcpy(h + 8, &m.key, 8);
        memcpy(h + 24, &offset, 4);
        memcpy(h + 28, &capacity, 4);
    }
    u8* h = static_cast<u8*>(m.shm.base);
    // Serial 0 marks the contents as being rewritten. It is set before the caller touches the
    // data, on a new mapping and a reused one alike.
    __atomic_store_n(reinterpret_cast<u32*>(h + 16), 0u, __ATOMIC_RELEASE);
    return h + kBlobHeader;
}

// Publishes length bytes written after BlobBegin and describes them in the reply. The client can
// match the serial in the JSON with the one in the header to tell that it reads this reply's data
// and not a later one's.
void BlobEnd(JsonWriter* w, u32 length)
{
    // Wraps to 1, since 0 means a write is under way.
    m.serial = m.serial == 0xFFFFFFFFu ? 1 : m.serial + 1;
    u8* h = static_cast<u8*>(m.shm.base);
    // Length goes in before the serial, and the serial is a release store: a reader that loads the
    // new serial with acquire order also sees the length and the data.
    __atomic_store_n(reinterpret_cast<u32*>(h + 20), length, __ATOMIC_RELEASE);
    __atomic_store_n(reinterpret_cast<u32*>(h + 16), m.serial, __ATOMIC_RELEASE);
    Jw_BeginObject(w, "blob", 1);
    Jw_String(w, "name", m.shm.name);
    Viewer_WriteShmKey(w, "key", m.key);
    Jw_Int(w, "size", s64(m.shm.size));
    Jw_Int(w, "serial", m.serial);
    Jw_Int(w, "offset", kBlobHeader);
    Jw_Int(w, "length", length);
    Jw_EndObject(w);
}

// ---------------------------------------------------------------------------
// Voices.

bool Live(u32 id)
{
    const Voice* v = id ? Voice_FromId(s32(id)) : nullptr;
    return v && v->state != 0;
}

// Releases the remembered voices that are still live and empties the slots, returning how many it
// released. Voices that the viewer didn't start aren't in the list and play on.
u32 StopVoices()
{
    u32 n = 0;
    // Taken by reference, so that clearing id clears the slot itself.
    for (u32& id : m.voices) {
        if (Live(id)) {
            ReleaseVoice(s32(id));
            n++;
        }
        id = 0;
    }
    return n;
}

// Files a new voice in the first slot whose voice has ended. With all 16 live, the voice in slot 0
// is released, the rest move down one and the new one takes slot 15, so a started voice is not
// lost to StopVoices.
void Remember(u32 id)
{
    for (u32& slot : m.voices)
        if (!Live(slot)) {
            slot = id;
            return;
        }
    ReleaseVoice(s32(m.voices[0]));
    memmove(m.voices, m.voices + 1, sizeof m.voices - sizeof m.voices[0]);
    m.voices[15] = id;
}

// The music state alone isn't enough: a song has to be loaded as well.
bool SongPlaying() { return g_songLoaded && g_musicState == MUSIC_PLAY; }

// ---------------------------------------------------------------------------
// Arguments.

const char* StringArg(const JsonNode* req, const char* key)
{
    const JsonNode* n = Json_Get(req, key);
    return n && n->type == JSON_STRING ? n->string : nullptr;
}

struct PackRef {
    DataPack* pack;
    VPack* vp; // null for a share pack reached through a held one
    char name[160];
};

// Resolves the "pack" argument. Without one, or with an empty one, it takes the pack on show, and
// failing that the first used slot.
bool PackArg(const JsonNode* req, PackRef* out, char* err)
{
    // Cleared first because a share pack has no VPack of its own, and callers test vp for that.
    out->vp = nullptr;
    const char* name = StringArg(req, "pack");
    if (name && name[0]) {
        out->pack = Viewer_FindDataPack(name, &out->vp);
        if (!out->pack) {
            Viewer_Fail(err, "pack %s is not loaded", name);
            return false;
        }
        // A held pack is reported under its own archive and name, however the request spelled it;
        // a share pack keeps the requested spelling.
        if (out->vp)
            SDL_snprintf(out->name, sizeof out->name, "%s/%s", out->vp->archiveName, out->vp->name);
        else
            SDL_strlcpy(out->name, SDL_strncmp(name, "base://", 7) == 0 ? name + 7 : name, sizeof out->name);
        return true;
    }
    VPack* vp = s.shown;
    // The loop doesn't run when a pack is on show, as vp is then already set.
    for (u32 i = 0; !vp && i < VIEWER_MAX_PACKS; i++)
        if (g_viewerPacks[i].used)
            vp = &g_viewerPacks[i];
    if (!vp || !vp->pack) {
        Viewer_Fail(err, "no pack is loaded");
        return false;
    }
    out->vp = vp;
    out->pack = vp->pack;
    SDL_snprintf(out->name, sizeof out->name, "%s/%s", vp->archiveName, vp->name);
    return true;
}

// "kind/N" of the pack argument's pack, or a full id naming its own pack.
bool NodeArg(const JsonNode* req, const char* kind, PackRef* pr, u32* index, char* err)
{
    const char* node = StringArg(req, "node");
    if (!node || !node[0]) {
        Viewer_Fail(err, "which %s? (node: %s/N)", kind, kind);
        return false;
    }
    const char* local = node;
    if (SDL_strncmp(node, "base://", 7) == 0) {
        const char* last = strrchr(node + 7, '/');
        const char* kindAt = nullptr;
        for (const char* p = last ? last - 1 : nullptr; p && p > node + 7; p--)
            if (*p == '/') {
                kindAt = p;
                break;
            }
        if (!kindAt || !memchr(node + 7, '/', size_t(kindAt - (node + 7)))) {
            Viewer_Fail(err, "%s: base://ARCHIVE/PACK/%s/N", node, kind);
            return false;
        }
        char packName[200];
        SDL_snprintf(packName, sizeof packName, "%.*s", int(kindAt - node), node);
        VPack* vp = nullptr;
        DataPack* dp = Viewer_FindDataPack(packName, &vp);
        if (!dp) {
            Viewer_Fail(err, "pack %s is not loaded", packName + 7);
            return false;
        }
        pr->pack = dp;
        pr->vp = vp;
        SDL_strlcpy(pr->name, packName + 7, sizeof pr->name);
        local = kindAt + 1;
    } else if (!PackArg(req, pr, err)) {
        return false;
    }
    // The kind has to be followed by a slash and a digit. For "texture/12" k is 7, local[7] is the
    // slash and local[8] is '1'. Asking for a digit keeps out the signs and blanks that strtoul
    // would accept. The index isn't checked against the pack here; callers do that.
    const size_t k = strlen(kind);
    if (SDL_strncmp(local, kind, k) != 0 || local[k] != '/' || local[k + 1] < '0' || local[k + 1] > '9') {
        Viewer_Fail(err, "%s is not a %s (%s/N)", node, kind, kind);
        return false;
    }
    *index = u32(SDL_strtoul(local + k + 1, nullptr, 10));
    return true;
}

// ---------------------------------------------------------------------------
// Samples.

struct Sample {
    u32 sfx; // the sound's table entry, 0 for an instrument
    // addr, length and loop count samples, not bytes; CmdSound multiplies addr and length by the
    // sample width to get byte positions.
    u32 addr, length, loop, rate;
    u8 bits;
    u16 vol;
    bool instrument;
    const u8* record; // the instrument's record
};

// Tells what the mixer does with the sample as loaded, while StoredFormat tells how the pack's
// release kept it.
const char* Plays(u32 bits) { return bits == 16 ? "pcm16" : bits == 8 ? "pcm8" : "adpcm (silent in the port's mixer)"; }

const char* StoredFormat(const DataPack* dp, u32 bits)
{
    // Asked before the bits, because for a PS2 pack they don't decide the stored format.
    if (dp->portFormat == PACK_RELEASE_PS2)
        return "spu-adpcm";
    if (bits == 8)
        return "pcm8";
    if (bits == 16)
        return dp->portFormat == PACK_RELEASE_PC ? "pcm16le" : "pcm16be";
    return "adpcm";
}

// Writes the fields that table sounds and instruments have in common. 44100 samples at rate 22050
// make 2 seconds; a rate of 0 gives 0 instead of a division by zero.
void WriteSample(JsonWriter* w, const Sample& sm)
{
    Jw_Int(w, "rate", sm.rate);
    Jw_Int(w, "length", sm.length);
    Jw_Float(w, "seconds", sm.rate ? f32(f64(sm.length) / sm.rate) : 0.0f);
    // A loop start at or past the end means that the sample doesn't loop. CmdPlay reports
    // "looping" by the same test.
    if (sm.loop < sm.length)
        Jw_Int(w, "loop", sm.loop);
    else
        Viewer_WriteNull(w, "loop");
    Jw_Int(w, "bits", sm.bits);
    Jw_String(w, "plays", Plays(sm.bits));
}

// The sound's table entry: 1 to 254, or 0.
u32 SoundId(const DataPack* dp, u32 n)
{
    // Covers a pack without an id table as well as an index past its end.
    if (n >= dp->numSounds || !dp->soundIDs)
        return 0;
    // Ids count from 1, so id 5 is g_sound[4]. An entry without data gives 0, which callers report
    // as not loaded.
    const u32 id = dp->soundIDs.get()[n];
    return id >= 1 && id <= SFX_SLOTS && g_sound[id - 1].data ? id : 0;
}

// The id has to come from SoundId and not be 0, since it is used as id - 1 without a check.
Sample FromSfx(u32 id)
{
    const SFX& x = g_sound[id - 1];
    return {id, x.data, x.length, x.loop, x.rate, x.bits, x.vol, false, nullptr};
}

// Reads one 32-byte bank record. sfx and vol stay 0, and record points into the bank, so it is
// good only as long as the bank is.
Sample FromInstrument(const u8* r)
{
    Sample sm{};
    sm.addr = Port_Load32(r);
    sm.length = Port_Load32(r + 4);
    sm.loop = Port_Load32(r + 8);
    sm.rate = Port_Load32(r + 12);
    sm.bits = r[17];
    sm.instrument = true;
    sm.record = r;
    return sm;
}

// The loaded MIDI song held for `dp`, or null.
const u8* HeldSong(const DataPack* dp, u32* size, const u8** bank, u32* bankSize, u32* tick)
{
    // One song is held at a time, so both flags are needed: the pack's says that the song is its
    // own, the global one that a song is still loaded.
    if (!dp || !dp->songLoaded || !g_songLoaded)
        return nullptr;
    return MIDI_Held(size, bank, bankSize, tick);
}

// Resolves "sound/N" or "instrument/N", bare or as a full id, to a sample, and leaves the short id
// in what for messages and reply ids.
bool SampleArg(const JsonNode* req, PackRef* pr, Sample* out, char* what, size_t whatSize, char* err)
{
    const char* node = StringArg(req, "node");
    const char* slash = node ? strrchr(node, '/') : nullptr;
    // Looks at the 10 characters before the last slash, the length of "instrument". This just
    // picks the kind that NodeArg then checks in full; anything else is tried as a sound.
    const bool instrument = slash && slash - node >= 10 && SDL_strncmp(slash - 10, "instrument", 10) == 0;
    u32 n = 0;
    if (!NodeArg(req, instrument ? "instrument" : "sound", pr, &n, err))
        return false;
    SDL_snprintf(what, whatSize, "%s/%u", instrument ? "instrument" : "sound", n);
    if (instrument) {
        u32 size = 0, bankSize = 0, tick = 0;
        const u8* bank = nullptr;
        // Without a song held for this pack the count is 0, so an instrument index fails below
        // before bank is used.
        const u32 count = HeldSong(pr->pack, &size, &bank, &bankSize, &tick) ? Viewer_BankCount(bank, bankSize) : 0;
        if (n >= count) {
            Viewer_Fail(err, "%s has no instrument/%u (no song loaded with it)", pr->name, n);
            return false;
        }
        *out = FromInstrument(bank + 32 + 32 * n);
        return true;
    }
    if (n >= pr->pack->numSounds) {
        Viewer_Fail(err, "%s has no sound/%u", pr->name, n);
        return false;
    }
    const u32 id = SoundId(pr->pack, n);
    if (!id) {
        Viewer_Fail(err, "sound/%u of %s isn't loaded%s", n, pr->name,
                    m.audio ? " (out of sound memory)" : " (ZOLT_VIEWER_AUDIO=0)");
        return false;
    }
    *out = FromSfx(id);
    return true;
}

// ---------------------------------------------------------------------------
// Textures.

// The texture object of texture `i` of the pack, or null.
const GXTexObj* TexObj(const DataPack* dp, u32 i, GXPortTexInfo* info)
{
    if (!dp->textureIDs || i >= dp->numTextures)
        return nullptr;
    // The id has to lie within both the count in use and the object array before it may index the
    // array.
    const u32 id = dp->textureIDs.get()[i];
    if (s32(id) >= m_totalTextures || id >= TEXTURE_OBJECTS)
        return nullptr;
    const GXTexObj* obj = &m_gxTexObjArray[id];
    return GX_PortTexObjInfo(obj, info) ? obj : nullptr;
}

// The stored header of texture `i` when its first `need` bytes lie in the pack's data.
const u8* StoredHeader(const DataPack* dp, u32 i, u32 need)
{
    // Headers are 32 bytes apart in a GC pack and 16 in the others, so texture 3 starts 96 or 48
    // bytes in. The sum is 64-bit so that a large index can't wrap back into the pack's range.
    const u64 at = u64(dp->textureData) + u64(i) * (dp->portFormat == PACK_RELEASE_GC ? 32 : 16);
    const u64 begin = dp->base.v, end = u64(dp->base.v) + dp->dataSize;
    if (!dp->base || at < begin || at + need > end)
        return nullptr;
    return Port_Resolve<u8>(u32(at));
}

// Writes a texture's fields into the object the caller has open. A texture without a texture
// object gets "drawn" false and nothing after it, so readers have to test that first.
void WriteTexInfo(JsonWriter* w, const DataPack* dp, u32 i)
{
    Jw_Int(w, "index", i);
    Jw_Int(w, "textureId", dp->textureIDs && i < dp->numTextures ? dp->textureIDs.get()[i] : 0);
    GXPortTexInfo info{};
    const GXTexObj* obj = TexObj(dp, i, &info);
    Jw_Bool(w, "drawn", obj != nullptr);
    if (!obj)
        return;
    Jw_String(w, "format", FormatName(info.fmt));
    Jw_Int(w, "gxFormat", info.fmt);
    Jw_Int(w, "width", info.w);
    Jw_Int(w, "height", info.h);
    Jw_Int(w, "levels", info.levels);
    Jw_Int(w, "bytes", info.bytes);
    const u8* head = StoredHeader(dp, i, 16);
    // The stored level count is the big-endian 16-bit value at byte 6. A missing header or a 0 is
    // reported as 1.
    const u32 stored = head ? u32(head[6] << 8 | head[7]) : 0;
    Jw_Int(w, "storedLevels", stored ? stored : 1);
    const u64 image = obj->w[0];
    // Tells whether the image the texture object points at lies outside the pack's own data. A PS2
    // texture for which it does is listed as palettized, with the clut word from its stored
    // header; one whose image lies inside is listed as PSMCT32.
    const bool outside = image < dp->base.v || image >= u64(dp->base.v) + dp->dataSize;
    if (dp->portFormat == PACK_RELEASE_PS2 && outside) {
        Jw_String(w, "source", "PSMT8");
        Jw_BeginObject(w, "palette", 1);
        Jw_Int(w, "clut", head ? Port_Load32(head + 12) : 0);
        Jw_Int(w, "colours", 256);
        Jw_EndObject(w);
    } else {
        Jw_String(w, "source", dp->portFormat == PACK_RELEASE_PS2 ? "PSMCT32" : FormatName(info.fmt));
        Viewer_WriteNull(w, "palette");
    }
    Jw_BeginObject(w, "flags", 1);
    Jw_String(w, "wrapS", WrapName(info.wrapS));
    Jw_String(w, "wrapT", WrapName(info.wrapT));
    Jw_Bool(w, "linear", info.magLinear);
    Jw_Bool(w, "mipmaps", info.levels > 1);
    Jw_Bool(w, "squared", info.squared);
    Jw_Bool(w, "mod", info.mod);
    Jw_EndObject(w);
}

// Which texture a relocation target names: the pack's own (-1) or a share reference's (0, 1).
int TargetRef(const DataPack* dp, u32 ref)
{
    // References above the limit carry a share id in the high 16 bits and a texture index in the
    // low 16: 0x00050003 is texture 3 of share 5. An id other than that of refs[0] gives 1 without
    // being compared with refs[1], so a caller that needs certainty checks the id too.
    if (ref <= PACK_LOCAL_LIMIT)
        return -1;
    return (ref >> 16) == dp->refs[0].id ? 0 : 1;
}

// Up to 16 nodes whose words the pack's texture relocations point at texture
// `index` of the pack itself (which -1) or of a share reference.
// `users` is the pack's word-to-node map, geometry records given to their geometry.
void WriteUsers(JsonWriter* w, const VPack* vp, const s32* users, int which, u32 index)
{
    Jw_BeginArray(w, "usedBy", 1);
    const DataPack* dp = vp->pack;
    const DataPackPair* relocs = dp->relocs.get();
    s32 seen[16];
    u32 n = 0;
    for (u32 i = 0; relocs && i < dp->numRelocs && n < 16; i++) {
        const DataPackPair r = PackTable_Pair(relocs, i);
        if (TargetRef(dp, r.ref) != which || (r.ref & 0xFFFF) != index)
            continue;
        // Drops the slot's top bit and turns the byte offset into a word index: 0x80000010 becomes
        // 0x10, word 4.
        const u32 word = (r.slot & 0x7FFFFFFFu) / 4;
        // Checks that the whole word lies inside the pack before it indexes the map. Without a map
        // the list stays empty.
        if (!users || u64(word) * 4 + 4 > vp->size)
            continue;
        const s32 owner = users[word];
        if (owner < 0 || u32(owner) >= vp->numNodes)
            continue;
        // A node may reach the same texture through several words but is listed once; seen holds
        // at most 16 entries, so a plain scan will do.
        bool dup = false;
        for (u32 k = 0; k < n; k++)
            dup = dup || seen[k] == owner;
        if (dup)
            continue;
        seen[n++] = owner;
        Jw_String(w, nullptr, vp->nodes[owner].id);
    }
    Jw_EndArray(w);
}

int CmdTextures(const JsonNode* req, JsonWriter* w, char* err)
{
    PackRef pr;
    if (!PackArg(req, &pr, err))
        return 0;
    const JsonNode* shared = Json_Get(req, "shared");
    // Share textures are listed unless the request says "shared": false.
    Viewer_WriteTextureList(w, pr.pack, pr.name, pr.vp, !(shared && shared->type == JSON_BOOL && !shared->boolean));
    return 1;
}

// Decodes one level, or the whole chain, to RGBA8 in the blob and describes each level by its
// offset there. The checks come before BlobBegin, so a refused request leaves the previous blob
// published.
int CmdTexture(const JsonNode* req, JsonWriter* w, char* err)
{
    PackRef pr;
    u32 index = 0;
    if (!NodeArg(req, "texture", &pr, &index, err))
        return 0;
    const DataPack* dp = pr.pack;
    if (index >= dp->numTextures) {
        Viewer_Fail(err, "%s has no texture/%u", pr.name, index);
        return 0;
    }
    GXPortTexInfo info{};
    const GXTexObj* obj = TexObj(dp, index, &info);
    if (!obj) {
        Viewer_Fail(err, "texture/%u of %s isn't drawn (no texture object)", index, pr.name);
        return 0;
    }
    // A missing or negative level asks for them all; a level equal to the count is already too
    // high, as they run from 0.
    const double asked = Json_GetNumber(req, "level", -1);
    if (asked >= info.levels) {
        Viewer_Fail(err, "texture/%u has %d levels", index, info.levels);
        return 0;
    }
    const int first = asked >= 0 ? int(asked) : 0;
    const int last = asked >= 0 ? int(asked) : info.levels - 1;
    u64 total = 0;
    // Each level halves both sides, down to 1 at least, at 4 bytes a pixel. 64x32 with 3 levels
    // takes 8192 + 2048 + 512 = 10752 bytes, and the levels start at 0, 8192 and 10240.
    for (int l = first; l <= last; l++)
        total += u64(SDL_max(1, info.w >> l)) * u64(SDL_max(1, info.h >> l)) * 4;
    u8* data = BlobBegin(u32(total), err);
    if (!data)
        return 0;
    char id[220];
    SDL_snprintf(id, sizeof id, "base://%s/texture/%u", pr.name, index);
    Jw_String(w, "id", id);
    Jw_String(w, "pack", pr.name);
    WriteTexInfo(w, dp, index);
    Jw_String(w, "pixels", "rgba8");
    Jw_BeginArray(w, "levelData", 0);
    u32 at = 0;
    bool blended = false, cutout = false;
    for (int l = first; l <= last; l++) {
        const int lw = SDL_max(1, info.w >> l), lh = SDL_max(1, info.h >> l);
        const u32 bytes = u32(lw) * u32(lh) * 4;
        // A level that can't be decoded is cleared, or the client would see what an earlier
        // command left in the mapping.
        if (!GX_PortDecodeTexObj(obj, l, data + at))
            memset(data + at, 0, bytes);
        // Alpha is judged on the first level sent, by every fourth byte from 3. Values between 0
        // and 255 mark it blended, which outranks cutout in the reply.
        if (l == first)
            for (u32 p = 3; p < bytes; p += 4) {
                blended = blended || (data[at + p] != 0 && data[at + p] != 255);
                cutout = cutout || data[at + p] == 0;
            }
        Jw_BeginObject(w, nullptr, 1);
        Jw_Int(w, "level", l);
        Jw_Int(w, "width", lw);
        Jw_Int(w, "height", lh);
        Jw_Int(w, "offset", at);
        Jw_Int(w, "bytes", bytes);
        Jw_EndObject(w);
        at += bytes;
    }
    Jw_EndArray(w);
    Jw_String(w, "alpha", blended ? "blended" : cutout ? "cutout" : "opaque");
    BlobEnd(w, at);
    return 1;
}

// ---------------------------------------------------------------------------
// Sounds.

void WriteInstrument(JsonWriter* w, const DataPack* dp, const u8* r, u32 i)
{
    char id[32];
    SDL_snprintf(id, sizeof id, "instrument/%u", i);
    Jw_String(w, "id", id);
    Jw_Int(w, "index", i);
    Jw_Bool(w, "drum", r[20] == 128);
    Jw_Int(w, "program", r[20]);
    Jw_Int(w, "lo", r[22]);
    Jw_Int(w, "hi", r[23]);
    const Sample sm = FromInstrument(r);
    Jw_String(w, "format", StoredFormat(dp, sm.bits));
    WriteSample(w, sm);
    Jw_BeginObject(w, "envelope", 1);
    Jw_Int(w, "attack", Port_Load16(r + 24));
    Jw_Int(w, "decay", Port_Load16(r + 26));
    Jw_Int(w, "sustain", Port_Load16(r + 28));
    Jw_Int(w, "release", Port_Load16(r + 30));
    Jw_EndObject(w);
}

int CmdSounds(const JsonNode* req, JsonWriter* w, char* err)
{
    static const char* const kReleases[] = {"gc", "pc", "ps2"};
    PackRef pr;
    if (!PackArg(req, &pr, err))
        return 0;
    const DataPack* dp = pr.pack;
    Jw_String(w, "pack", pr.name);
    Jw_String(w, "release", dp->portFormat < 3 ? kReleases[dp->portFormat] : "gc");
    Jw_Bool(w, "audio", m.audio);
    Jw_BeginArray(w, "sounds", 0);
    for (u32 i = 0; i < dp->numSounds; i++) {
        Jw_BeginObject(w, nullptr, 1);
        char id[32];
        SDL_snprintf(id, sizeof id, "sound/%u", i);
        Jw_String(w, "id", id);
        Jw_Int(w, "index", i);
        // A sound that isn't loaded still gets its entry, with "loaded" false and no sample
        // fields, so the list keeps the pack's numbering.
        const u32 sid = SoundId(dp, i);
        Jw_Bool(w, "loaded", sid != 0);
        if (sid) {
            const Sample sm = FromSfx(sid);
            Jw_Int(w, "soundId", sid);
            Jw_String(w, "format", StoredFormat(dp, sm.bits));
            WriteSample(w, sm);
            Jw_Int(w, "volume", sm.vol);
        }
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
    u32 size = 0, bankSize = 0, tick = 0;
    const u8* bank = nullptr;
    const u8* song = HeldSong(dp, &size, &bank, &bankSize, &tick);
    // Tests the flags and not the song pointer: a loaded song for which MIDI_Held gives null still
    // goes to Viewer_WriteSong, which lists it as "it".
    if (!dp->songLoaded || !g_songLoaded) {
        Viewer_WriteNull(w, "song");
        Jw_BeginArray(w, "instruments", 1);
        Jw_EndArray(w);
        return 1;
    }
    Viewer_WriteSong(w, dp, song, size, bank, bankSize, SongPlaying(), tick);
    return 1;
}

// Copies a sample out of the emulated sound memory as 16-bit PCM, without playing it.
int CmdSound(const JsonNode* req, JsonWriter* w, char* err)
{
    PackRef pr;
    Sample sm{};
    char what[40];
    if (!SampleArg(req, &pr, &sm, what, sizeof what, err))
        return 0;
    // Width in bytes; 0 stands for formats that can't be copied as PCM and is refused below.
    const u32 width = sm.bits == 16 ? 2 : sm.bits == 8 ? 1 : 0;
    // Sample units become bytes: addr 1000 of a 16-bit sample is byte 2000. In 64 bits the end
    // can't wrap and slip past the window check.
    const u64 start = u64(sm.addr) * width, end = start + u64(sm.length) * width;
    const u8* aram = Port_ARAMBase();
    if (!width || !aram || end > kSoundWindow) {
        Viewer_Fail(err, "%s: %u-bit samples the port's mixer doesn't play", what, sm.bits);
        return 0;
    }
    s16* out = reinterpret_cast<s16*>(BlobBegin(sm.length * 2, err));
    if (!out)
        return 0;
    // 16-bit samples are copied as they lie; 8-bit ones move into the high byte, so 0x7F becomes
    // 32512 and 0x80 becomes -32768.
    for (u32 i = 0; i < sm.length; i++) {
        if (width == 2)
            memcpy(&out[i], aram + start + 2 * u64(i), 2);
        else
            out[i] = s16(u16(aram[start + i]) << 8);
    }
    char id[220];
    SDL_snprintf(id, sizeof id, "base://%s/%s", pr.name, what);
    Jw_String(w, "id", id);
    Jw_String(w, "pack", pr.name);
    Jw_String(w, "format", StoredFormat(pr.pack, sm.bits));
    WriteSample(w, sm);
    Jw_String(w, "pcm", "s16");
    BlobEnd(w, sm.length * 2);
    return 1;
}

// Leaves the music state alone when no song is playing.
void StopSong()
{
    if (SongPlaying())
        SetMusicState(MUSIC_STOP);
}

int PlaySong(const JsonNode* req, const char* node, JsonWriter* w, char* err)
{
    PackRef pr;
    if (strcmp(node, "song") == 0) {
        if (!PackArg(req, &pr, err))
            return 0;
    } else {
        char name[200];
        SDL_snprintf(name, sizeof name, "%.*s", int(strlen(node) - 5), node);
        pr.pack = Viewer_FindDataPack(name, &pr.vp);
        if (!pr.pack) {
            Viewer_Fail(err, "pack %s is not loaded", SDL_strncmp(name, "base://", 7) == 0 ? name + 7 : name);
            return 0;
        }
        SDL_strlcpy(pr.name, SDL_strncmp(name, "base://", 7) == 0 ? name + 7 : name, sizeof pr.name);
    }
    if (!pr.pack->songLoaded || !g_songLoaded) {
        Viewer_Fail(err, "%s has no song loaded (only the last pack loaded with a song keeps one)", pr.name);
        return 0;
    }
    // The remembered voices go silent first, and the song passes through the stopped state even if
    // it is already playing. The "mix" argument has no say here.
    StopVoices();
    SetMusicState(MUSIC_STOP);
    SetMusicState(MUSIC_PLAY);
    SetMusicVol(0x7FFF);
    SDL_snprintf(m.playing, sizeof m.playing, "base://%s/song", pr.name);
    Jw_String(w, "playing", m.playing);
    return 1;
}

// Plays a song, a sound or an instrument, and notes its id in m.playing for the status reply.
int CmdPlay(const JsonNode* req, JsonWriter* w, char* err)
{
    if (!m.audio) {
        Viewer_Fail(err, "the viewer runs without sounds (ZOLT_VIEWER_AUDIO=0)");
        return 0;
    }
    const char* node = StringArg(req, "node");
    const size_t len = node ? strlen(node) : 0;
    int ok;
    if (node && (strcmp(node, "song") == 0 || (len > 5 && strcmp(node + len - 5, "/song") == 0))) {
        ok = PlaySong(req, node, w, err);
    } else {
        PackRef pr;
        Sample sm{};
        char what[40];
        // The sample is resolved before anything is stopped, so a wrong node leaves the current
        // playback running.
        if (!SampleArg(req, &pr, &sm, what, sizeof what, err))
            return 0;
        const JsonNode* mix = Json_Get(req, "mix");
        // Only a JSON true mixes; otherwise the new sample replaces the viewer's voices and the
        // song.
        if (!(mix && mix->type == JSON_BOOL && mix->boolean)) {
            StopVoices();
            StopSong();
        }
        char id[220];
        SDL_snprintf(id, sizeof id, "base://%s/%s", pr.name, what);
        s32 voice = 0;
        // A table sound gets its voice by sound id. An instrument has no table entry, so its voice
        // is filled in by hand from the bank record.
        if (!sm.instrument) {
            voice = GetVoice(s32(sm.sfx), 10);
        } else if (Voice* v = GetVoice_(1, 20)) {
            const double note = Json_GetNumber(req, "note", -1);
            v->addr = sm.addr;
            v->length = sm.length;
            v->loop = sm.loop;
            // A note from 0 to 127 sets the rate through GetNoteRate_; without one the sample
            // plays at its own rate.
            v->rate = note >= 0 && note <= 127 ? GetNoteRate_(sm.rate, u32(note)) : sm.rate;
            v->pitch = 0x10000;
            v->id[2]++;
            v->bits = sm.bits;
            v->id[1] = 252;
            v->vol = v->mixVol = 0x7FFF;
            v->pan = 0;
            v->span = -32767;
            v->auxVol = 0x7FFF;
            // Taken after the id bytes above are written, as changing them later could leave the
            // handle out of step with the voice.
            voice = Voice_Id(v);
        }
        if (!voice) {
            Viewer_Fail(err, "no voice free to play %s", id);
            return 0;
        }
        // Started once its fields are set, then remembered so that a later play or stop can
        // release it.
        SetVoiceState(voice, 1);
        Remember(u32(voice));
        SDL_strlcpy(m.playing, id, sizeof m.playing);
        Jw_String(w, "playing", id);
        Jw_Int(w, "voice", voice);
        Jw_Bool(w, "looping", sm.loop < sm.length);
        ok = 1;
    }
    if (ok)
        Jw_Bool(w, "device", Port_AudioDevice());
    return ok;
}

int CmdStop(const JsonNode*, JsonWriter* w, char*)
{
    // Read before stopping, since the reply has to say whether a song was playing when the command
    // came.
    const bool song = SongPlaying();
    const u32 voices = StopVoices();
    if (song)
        SetMusicState(MUSIC_STOP);
    Jw_Int(w, "voices", voices);
    Jw_Bool(w, "song", song);
    return 1;
}

// Reads a variable-length number at `*pos` below `end`; false when it runs past.
bool ReadVar(const u8* p, u32 end, u32* pos, u32* out)
{
    // Seven bits a byte, high bits first, with the top bit meaning that more follow: 0x81 0x48
    // gives 1 * 128 + 72 = 200. After four bytes the value is taken as it stands, so it never
    // passes 28 bits.
    u32 v = 0;
    for (int i = 0; i < 4; i++) {
        if (*pos >= end)
            return false;
        const u8 b = p[(*pos)++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *out = v;
            return true;
        }
    }
    *out = v;
    return true;
}

} // namespace

ViewerMedia g_viewerMedia;

// Lists the pack's own textures, then, when vp is given and shares are wanted, the share textures
// its relocations name. Without vp there are no "usedBy" lists and no share textures.
void Viewer_WriteTextureList(JsonWriter* w, const DataPack* dp, const char* name, const VPack* vp, bool withShared)
{
    Jw_String(w, "pack", name);
    Jw_BeginArray(w, "textures", 0);
    // Built once for the whole list and owned here; it is freed after the last entry.
    s32* users = vp ? Viewer_WordUsers(vp) : nullptr;
    for (u32 i = 0; i < dp->numTextures; i++) {
        Jw_BeginObject(w, nullptr, 1);
        char id[32];
        SDL_snprintf(id, sizeof id, "texture/%u", i);
        Jw_String(w, "id", id);
        Jw_String(w, "pack", name);
        WriteTexInfo(w, dp, i);
        if (vp)
            WriteUsers(w, vp, users, -1, i);
        Jw_EndObject(w);
    }
    const DataPackPair* relocs = dp->relocs.get();
    for (int which = 0; vp && withShared && which < 2; which++) {
        const DataPackRef& ref = dp->refs[which];
        const DataPack* share = ref.pack.get();
        // Skips a reference that has no loaded pack or no name, and the second one when it points
        // at the same pack as the first, whose textures would otherwise be walked twice.
        if (!share || !share->base || !ref.name[0] || (which == 1 && ref.pack.v == dp->refs[0].pack.v))
            continue;
        char shareName[40];
        // The same spelling that Viewer_FindDataPack compares with, so the ids listed here can be
        // sent back as nodes.
        SDL_snprintf(shareName, sizeof shareName, "%.12s/share_%u", ref.name, ref.id);
        // Each share texture the pack uses, once, in relocation order.
        for (u32 i = 0; relocs && i < dp->numRelocs; i++) {
            const DataPackPair r = PackTable_Pair(relocs, i);
            // The id is compared again because TargetRef answers 1 for any share id that isn't
            // that of refs[0].
            if (TargetRef(dp, r.ref) != which || (r.ref >> 16) != ref.id)
                continue;
            const u32 index = r.ref & 0xFFFF;
            // A texture is written at its first relocation; later ones find that earlier match and
            // are passed over.
            bool earlier = false;
            for (u32 k = 0; k < i && !earlier; k++) {
                const DataPackPair e = PackTable_Pair(relocs, k);
                earlier = TargetRef(dp, e.ref) == which && e.ref == r.ref;
            }
            if (earlier || index >= share->numTextures)
                continue;
            Jw_BeginObject(w, nullptr, 1);
            char id[80];
            SDL_snprintf(id, sizeof id, "base://%s/texture/%u", shareName, index);
            Jw_String(w, "id", id);
            Jw_String(w, "pack", shareName);
            Jw_Bool(w, "shared", 1);
            WriteTexInfo(w, share, index);
            WriteUsers(w, vp, users, which, index);
            Jw_EndObject(w);
        }
    }
    SDL_free(users);
    Jw_EndArray(w);
}


// The number of 32-byte records after the bank's 32-byte header, read at offset 16. Ten records
// need 352 bytes; a count too large for the bank or the limit gives 0, so callers may index up to
// the result without further checks.
u32 Viewer_BankCount(const u8* bank, u32 bankSize)
{
    if (!bank || bankSize < 32)
        return 0;
    const u32 count = Port_Load32(bank + 16);
    if (count > kMaxInstruments || u64(count) * 32 + 32 > bankSize)
        return 0;
    return count;
}

// Walks the single track the way a player would, without sounding it, to collect the tempo,
// length, notes and channels. A broken or cut track ends the walk early, and what was counted up
// to there is still written.
void Viewer_WalkMidi(JsonWriter* w, const u8* song, u32 size)
{
    u32 tempo = 0, tempoChanges = 0, events = 0, notes = 0, markers = 0, used = 0;
    u64 ticks = 0;
    // The offsets fit a standard MIDI file behind a 12-byte prefix: the division at 12 + 12 = 24,
    // the track length at 12 + 18 = 30 and the first event at 34. A song too short for a field
    // gets a value that keeps the walk from starting or reports 0.
    const u16 division = size >= 26 ? Port_Load16(song + 24) : 0;
    const u32 declared = size >= 8 ? Port_Load32(song + 4) : 0;
    const u32 trackSize = size >= 34 ? Port_Load32(song + 30) : 0xFFFFFFFFu;
    if (size >= 34 && trackSize <= declared && u64(trackSize) + 34 <= size) {
        const u32 end = 34 + trackSize;
        u32 pos = 34, len = 0, delta = 0;
        u8 status = 0;
        while (pos < end) {
            if (!ReadVar(song, end, &pos, &delta))
                break;
            ticks += delta;
            if (pos >= end)
                break;
            // Running status: a byte below 0x80 is already data, so the last status stays in force
            // and pos doesn't move.
            if (song[pos] & 0x80)
                status = song[pos++];
            events++;
            if (status == 0xFF) {
                if (pos >= end)
                    break;
                const u8 type = song[pos++];
                if (!ReadVar(song, end, &pos, &len))
                    break;
                // Three bytes give microseconds per quarter note. The first tempo is the one
                // reported; later ones are just counted.
                if (type == 0x51 && len == 3 && u64(pos) + 3 <= end) {
                    if (!tempoChanges)
                        tempo = u32(song[pos]) << 16 | u32(song[pos + 1]) << 8 | song[pos + 2];
                    tempoChanges++;
                }
                // End of track: bytes after it are not read.
                if (type == 0x2F)
                    break;
                // The sum is made in 64 bits and held to end, so a length running past the track
                // finishes the walk.
                pos = u64(pos) + len > end ? end : pos + len;
            } else if (status == 0xF0 || status == 0xF7) {
                if (!ReadVar(song, end, &pos, &len))
                    break;
                pos = u64(pos) + len > end ? end : pos + len;
            } else {
                // System common and real-time messages carry 0 to 2 data bytes
                // as the song player reads them; a tune request has none.
                const u32 hi = status >> 4;
                const u32 take = hi == 0xF   ? (status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0)
                                 : hi == 0xC || hi == 0xD ? 1
                                                          : 2;
                // Controller 110 is counted as a marker.
                if (hi == 0xB && pos < end && song[pos] == 110)
                    markers++;
                // A note-on with velocity 0 is a note-off in MIDI and isn't counted. used collects
                // a bit for each channel that sounds a note.
                if (hi == 0x9 && u64(pos) + 2 <= end && song[pos + 1] != 0) {
                    notes++;
                    used |= 1u << (status & 15);
                }
                pos = u64(pos) + take > end ? end : pos + take;
            }
        }
    }
    Jw_String(w, "kind", "midi");
    Jw_Int(w, "division", division);
    // Without a tempo event MIDI's default holds: 500000 microseconds a beat, and 60000000 /
    // 500000 = 120 bpm.
    Jw_Int(w, "tempo", tempo ? tempo : 500000);
    Jw_Float(w, "bpm", tempo ? f32(60000000.0 / tempo) : 120.0f);
    Jw_Int(w, "tempoChanges", tempoChanges);
    Jw_Int(w, "ticks", s64(ticks));
    Jw_Int(w, "events", events);
    Jw_Int(w, "notes", notes);
    Jw_Int(w, "markers", markers);
    Jw_BeginArray(w, "channels", 1);
    u32 tracks = 0;
    for (u32 c = 0; c < 16; c++)
        if (used & (1u << c)) {
            Jw_Int(w, nullptr, c);
            tracks++;
        }
    Jw_EndArray(w);
    Jw_Int(w, "tracks", tracks);
}

// Writes the "song" object and the "instruments" array after it. A null song stands for one that
// isn't MIDI: its kind is "it", and the bank isn't read, so the array is empty.
void Viewer_WriteSong(JsonWriter* w, const DataPack* dp, const u8* song, u32 size, const u8* bank, u32 bankSize,
                      bool playing, u32 tick)
{
    const u32 count = song ? Viewer_BankCount(bank, bankSize) : 0;
    Jw_BeginObject(w, "song", 0);
    Jw_String(w, "id", "song");
    if (song)
        Viewer_WalkMidi(w, song, size);
    else
        Jw_String(w, "kind", "it");
    Jw_Bool(w, "playing", playing);
    Jw_Int(w, "tick", tick);
    Jw_Int(w, "instruments", count);
    Jw_EndObject(w);
    Jw_BeginArray(w, "instruments", 0);
    for (u32 i = 0; i < count; i++) {
        Jw_BeginObject(w, nullptr, 1);
        WriteInstrument(w, dp, bank + 32 + 32 * i, i);
        Jw_EndObject(w);
    }
    Jw_EndArray(w);
}

DataPack* Viewer_FindDataPack(const char* name, VPack** out)
{
    *out = nullptr;
    if (SDL_strncmp(name, "base://", 7) == 0)
        name += 7;
    if (VPack* vp = Viewer_FindPack(name)) {
        *out = vp;
        return vp->pack;
    }
    for (VPack& vp : g_viewerPacks) {
        if (!vp.used || !vp.pack)
            continue;
        for (const DataPackRef& ref : vp.pack->refs) {
            DataPack* share = ref.pack.get();
            if (!share || !share->base || !ref.name[0])
                continue;
            char full[40];
            SDL_snprintf(full, sizeof full, "%.12s/share_%u", ref.name, ref.id);
            if (SDL_strcasecmp(full, name) == 0)
                return share;
        }
    }
    return nullptr;
}

// Sounds are on unless ZOLT_VIEWER_AUDIO begins with '0'. The sound manager is set up before packs
// are allowed to load sounds; with audio off it isn't started here, and packs load without them.
void ViewerMedia_Start()
{
    const char* audio = SDL_getenv("ZOLT_VIEWER_AUDIO");
    m.audio = !(audio && audio[0] == '0');
    if (m.audio) {
        SoundManager_Init();
        DataPack_EnableLoadingSounds(1);
    } else {
        DataPack_EnableLoadingSounds(0);
    }
}

void ViewerMedia_Shutdown() { ViewerShm_Destroy(&m.shm); }

// Returns 1 when the command is one of this table's, with its outcome in *ok; otherwise 0, with
// *ok untouched, so that the caller can look elsewhere.
int ViewerMedia_Dispatch(const char* cmd, const JsonNode* req, JsonWriter* w, int* ok, char* err)
{
    using Fn = int (*)(const JsonNode*, JsonWriter*, char*);
    static const struct {
        const char* name;
        Fn fn;
    } kCmds[] = {{"textures", CmdTextures}, {"texture", CmdTexture}, {"sounds", CmdSounds},
                 {"sound", CmdSound},       {"play", CmdPlay},       {"stop", CmdStop}};
    for (const auto& c : kCmds)
        if (strcmp(cmd, c.name) == 0) {
            *ok = c.fn(req, w, err);
            return 1;
        }
    return 0;
}

void ViewerMedia_WriteStatus(JsonWriter* w)
{
    u32 live = 0;
    for (u32 id : m.voices) {
        const Voice* v = id ? Voice_FromId(s32(id)) : nullptr;
        // Stricter than Live: just state 1, the one CmdPlay sets, counts as a voice playing.
        live += v && v->state == 1;
    }
    Jw_BeginObject(w, "audio", 1);
    Jw_Bool(w, "on", m.audio);
    Jw_Bool(w, "device", Port_AudioDevice());
    Jw_Int(w, "voices", live);
    Jw_Bool(w, "song", SongPlaying());
    // The tick is left out when no song is loaded.
    if (g_songLoaded) {
        u32 size = 0, bankSize = 0, tick = 0;
        const u8* bank = nullptr;
        MIDI_Held(&size, &bank, &bankSize, &tick);
        Jw_Int(w, "tick", tick);
    }
    if (m.playing[0])
        Jw_String(w, "last", m.playing);
    Jw_EndObject(w);
}

// For a pack that goes away with its song: instrument voices carry addresses taken from the song's
// bank, so the viewer's voices are released. Packs without a song leave them playing.
void ViewerMedia_PackGoing(VPack* vp)
{
    if (vp && vp->pack && vp->pack->songLoaded)
        StopVoices();
}

// Makes way for a pack that brings a song, as one is held at a time. With no new song, no audio or
// no song loaded, nothing changes.
void ViewerMedia_BeforeLoad(int hasSong)
{
    if (!hasSong || !m.audio || !g_songLoaded)
        return;
    // Voices go before the music they may have taken samples from. Clearing the flag on the held
    // packs then keeps HeldSong and PlaySong from giving the next pack's song to an older one.
    StopVoices();
    DestroyMusic();
    for (VPack& vp : g_viewerPacks)
        if (vp.used && vp.pack)
            vp.pack->songLoaded = 0;
}
