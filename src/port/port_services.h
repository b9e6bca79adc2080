// port_services.h -- what the platform layer calls in the components built on
// top of it: the converted-pack cache, mods, the launcher and mixed builds, the
// asset viewer, the mixer and the drawing front end. Each declaration moves to
// its component's own header when that component is written.
#pragma once

#include "port.h"

struct QdlFile;

/** The data check: a folder or disc image in, the game-data path out (free with SDL_free) or null. */
typedef char* (*Port_DataCheck)(const char* dir);
/** The default search for game data: the first accepted path (free with SDL_free) or null. */
typedef char* (*Port_DataSearch)();

// Converted-pack cache.
void Qdl_Use(const char* dir, int reading, int writing);
void Qdl_SetModes(int reading, int writing);
QdlFile* Qdl_OpenFile(const char* name, u32 fmt, const char* sourcePath);
QdlFile* Qdl_OpenFileIn(const char* name, u32 fmt, const char* sourcePath, const char* folder);
void Qdl_CloseFile(QdlFile* f);
/** Non-zero while converted packs are read from the cache. */
int Qdl_Reading();
/** Non-zero while converted packs are being recorded. */
int Qdl_Writing();
/** 1 when any of ZOLT_QDL, ZOLT_QDL_WRITE and ZOLT_QDL_DIR is set, even empty. */
int Qdl_EnvSet();
/** The cache's format numbers and its one setting, as converted copies note them. */
void Qdl_Stamp(u32* version, u32* compiler, u32* settings);
/** The source archive's path of a cache file, or null. */
const char* Qdl_SourcePath(QdlFile* f);
// Recording a pack as it loads from its source; each call acts on the calling
// thread's innermost record.
void Qdl_BeginPack(QdlFile* f, u32 srcOffset, u32 type, u32 id);
void Qdl_PackHeader(const void* header, u32 size);
void Qdl_RawRead(u32 seg, const void* bytes, u32 size);
void Qdl_KeepValue(void* slot);
void Qdl_Sound(void* start, u32 size, const u32* pointers, u32 numPointers, void* soundBase, void* songBank);
void Qdl_EndPack(void* soundData, void* main, u32 size, void* base, const u32* pointers, u32 numPointers,
                 const void* refs, u32 numRefs);
void Qdl_AbortPack();
/** Notes a block of converted data (segment `seg`) the record must keep. */
void Qdl_NoteBlock(s32 seg, void* block, u32 size);
/** Notes a handle written into pack or block memory, to relocate when placed. */
void Qdl_NoteSlot(void* slot);
/** A reported block is about to be freed or reused: its bytes are kept as they are now. */
void Qdl_BlockDone(void* block);
// Placing a recorded pack.
struct QdlPack;
/** The recorded pack that starts at `srcOffset` of the source archive, or null. */
QdlPack* Qdl_FindPack(QdlFile* f, u32 srcOffset);
/** Bytes of the recorded pack header. */
u32 Qdl_HeaderSize(QdlPack* p);
void Qdl_Header(QdlPack* p, void* header, u32 size);
u32 Qdl_SegSize(QdlPack* p, s32 seg);
u32 Qdl_BlockRole(QdlPack* p, s32 seg);
/** The segment that holds the song bank (-1 none), its offset there in *off. */
s32 Qdl_BankRef(QdlPack* p, u32* off);
void Qdl_ReadSeg(QdlPack* p, s32 seg, void* dst, u32 from, u32 size);
/** Notes where the segment now lives (null withdraws it) and applies the fix-ups that can be. */
void Qdl_PlaceSeg(QdlPack* p, s32 seg, void* at);
void Qdl_FreePack(QdlPack* p);
/** Lets go of a pack found wrong before anything of it was placed, with the "damaged" line. */
void Qdl_RefusePack(QdlPack* p);

// Mods.
/** Host path of an "@mod" disc path (free with SDL_free) and its release in *format, or null. */
char* Port_ModsResolveFile(const char* name, int* format);
/** One music track a mod sets for a pack. */
struct PortModMusic {
    char* path;               // a file of the mod, owned (SDL_free)
    s64 loopStart, loopEnd;   // frames at the file's rate, -1 not set
    int loop;                 // the track repeats
    float volume;             // the track's gain
    int intro;                // played once before the others
};
/** The music tracks the mods set for a pack: n >= 0, *tracks (null for 0) freed with Port_ModsMusicFree. */
s32 Port_ModsMusic(const char* name, u32 type, u32 id, PortModMusic** tracks);
void Port_ModsMusicFree(PortModMusic* tracks, s32 n);

// Streamed replacement music.
/**
 * Loop points from tags in `buf` (a file's first bytes or its side file):
 * LOOPSTART and LOOPEND fill a value still -1, LOOPLENGTH gives the end from a
 * known start. Keys match without regard to case, followed by "=" or a zero
 * byte, any zero bytes and up to 18 digits.
 */
void PortStream_LoopTags(const u8* buf, size_t n, s64* start, s64* end);
/** Whether a stream is current (its hooks answer the game). */
s32 PortStream_Current();
/** Streams held, current and dying (at most three). */
u32 PortStream_Live();

// Launcher, releases, conversion and mixed builds.
void Port_ConvertBegin();
int Port_Converting();
int Port_ConvertRun(const char* dataDir, const char* source, const char* outDir);
char* Port_Launcher(int open, int window, Port_DataCheck check, Port_DataSearch search);
const char* Port_LauncherMix();
/**
 * Why the launcher answered null without a window: a damaged sources.cfg, or
 * a chosen copy that is gone; the empty text when there is nothing to add.
 */
const char* Port_LauncherWhy();
s32 Port_MixActive();
int Port_MixBuilding();
/** The active mixed build's cache folder name. */
const char* Port_MixCacheName();
/** The active mixed build's stamp (never 0). */
u32 Port_MixStamp();
/** 1 when the prototype replaces content outside a mixed build. */
int Port_MixProtoReplace();
int Port_MixBuildFinish(u32 packs, u32 failed);
s32 Port_MixCandidate(const char* name, s32 k);
BOOL Port_MixLookGC();
const char* Port_MixName();
const char* Port_MixRoot(s32 release);
int Port_MixSetup(const char* nameOrPath, int building, Port_DataCheck check, char* err, u32 errSize);
/**
 * Reads uirefs.txt of the playing mix, or makes it with a `--mix-scan` child
 * run of `program` and drops the packs cached without it. \returns 1 when
 * the list is in memory.
 */
int Port_MixUiRefsLoad(const char* program, const char* recipe);
/** The launcher's "interface=" choice: 2 for the PS2's silver set, 0 for the GameCube's yellow one. */
int Port_MixInterfaceSetting(const char* value, int log);
/** What the launcher is told of a mixed-build recipe. */
struct PortMixInfo {
    char name[64];
    char dir[1024]; // the cache folder's full path, "" when it can't be formed
    u32 stamp;
    int releases;   // the recipe's releases that are imported
};
/** Fills `info` as a setup would and undoes it again: 1, or 0 with the reason in `err`. */
int Port_MixProbe(const char* nameOrPath, Port_DataCheck check, PortMixInfo* info, char* err, u32 errSize);
u32 PortMix_BuildAll(u32* failed);
int PortMix_ScanUi();
/** The running mix's interface art set: 0 yellow (GameCube), 2 silver (PS2). */
int Port_MixInterface();
/** The title screens' press-start line of the running mix, or null for the release's own. */
const char* Port_MixPressStart();
/**
 * The "assets" rule's verdict for an asset id: 0 keep the base release's
 * copy, -1 best, -2 interface; or the count of releases written into
 * `order` (at least 3 ints). Outside a mix, the prototype's replace mode
 * answers [3] and 1.
 */
s32 Port_MixAssetRule(const char* id, s32* order);
/** Calls `fn` for every pack archive name of the mix's releases ("\"-separated, no extension), sorted. */
void Port_MixArchives(void (*fn)(const char* name, void* user), void* user);
/**
 * Reads up to `size` bytes at `offset` of release `rel`'s file standing for
 * the GameCube file `name` (0-2 of the mix; 3 the prototype in its replace
 * mode). 
eturns the count read; 0 when it can't be opened or sought.
 */
u32 Port_MixRead(s32 rel, const char* name, u64 offset, void* dst, u32 size);
/** One line of the asset manifest; `ui` "art", "font" or null. */
void Port_MixManifestUI(const char* id, s32 rel, u32 index, u64 hash, const char* ui);
void Port_MixManifest(const char* id, s32 rel, u32 index, u64 hash);
void Port_MixManifestClose();
/** A share-pack texture some interface shows. */
struct PortMixUiRef {
    char archive[16]; // the share pack's archive, no folders
    u32 id;           // the share pack's id
    u16 index;        // the texture's index, or for a model its slot's word position / 4
    u8 what;          // 1 art, 2 font page, 3 geometry slot
};
enum : u8 { PORTMIX_UI_ART = 1, PORTMIX_UI_FONT = 2, PORTMIX_UI_GEOMETRY = 3 };
/** Adds a reference unless an equal one is listed; art upgrades a listed font page. */
void PortMix_AddUiRef(const char* archive, u32 id, u32 index, u8 what);
/** The list's entry for a texture (or, with `geom`, a model's slot), or null. */
const PortMixUiRef* PortMix_FindUiRef(const char* archive, u32 id, u32 index, int geom);
/** The references collected or read in this run. */
const PortMixUiRef* PortMix_UiRefs(u32* count);
/** 1 while a build or scan run collects references instead of mixing packs. */
int PortMix_Collecting();
void PortMix_SetCollecting(int on);
/** Writes uirefs.txt in the cache folder through "uirefs.txt.part": 1, or 0 logged. */
int Port_MixUiRefsSave(const PortMixUiRef* refs, u32 count);

// Asset viewer.
s32 Port_ViewerHeadless();

// Sound.
void Audio_PortShutdown();

// Drawing front end.
s32 Gfx_CreateView(s32 view, s32 width, s32 height);
