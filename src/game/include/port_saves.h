// port_saves.h -- the save file's two kinds, the save text a person can read
// and edit, and the JSON save store that keeps those texts on the disk.
//
// A save file is the memory-card layout of game_settings.h: a 12-byte header
// (magic 4, the covered size, the checksum), the general settings with eight
// slot labels, then eight slots of game data. The card may hold two kinds of
// it: this game's ("zolt") and the sibling game's ("glacieroutpost"). The save
// text names cars, tracks and items by their content ids and keeps, per slot,
// what it cannot place (ids nothing knows now, registered entries' unlocks) as
// a "kept" JSON object, so that the next write gives them back.
//
// The store keeps one text per save file in saves/default/ of the preference
// folder, closed by a SHA-256 line that tells a damaged text from one a person
// edited. Every write goes to a synced temporary file first, keeps five
// backups, and never overwrites a damaged text; the emulated card's save is
// copied in once. The game's memory-card file layer plays from the store when
// ZOLT_SAVES is "json"; save import writes into it either way.
//
// Every function runs on the game thread (under the giant lock) or in the
// launcher before the game runs; nothing here has a lock of its own.
#pragma once

#include "port.h"

struct JsonNode;
struct JsonWriter;

/** One kind of save file. */
struct PortSaveKind {
    const char* fileName; ///< the card file name: "zolt" or "glacieroutpost"
    const char* game;     ///< the kind's name inside the save text: "zolt" or "goutpost"
    u32 dataSize;         ///< bytes of game data per slot: 244 or 7,388
};

/** What a save text carries besides the save file's bytes. */
struct PortSaveExtras {
    JsonNode* kept[8];      ///< per slot, the kept object or null; owned by the record
    char importedFrom[256]; ///< where the save was first imported from; "" for none
};

constexpr u32 PORT_SAVE_SLOTS = 8;
/** The longest save name the store keeps, in bytes. */
constexpr u32 PORT_SAVE_MAX_NAME = 63;

// ---------------------------------------------------------------------------
// Kinds, sizes and the checksum.

/**
 * The kind whose card file name is `name`, ignoring case.
 *
 * \returns the kind (a row of a constant table), or null for any other name or null.
 * \threadsafety Any thread.
 * \sa Port_SaveKindByGame
 */
const PortSaveKind* Port_SaveKindByName(const char* name);

/**
 * The kind whose name inside the save text is exactly `game`.
 *
 * \returns the kind, or null for any other text or null.
 * \threadsafety Any thread.
 */
const PortSaveKind* Port_SaveKindByGame(const char* game);

/** The size of a whole save file of the kind: `dataSize` × 8 + 348 (2,300 or 59,452). \threadsafety Any thread. */
u32 Port_SaveFileSize(const PortSaveKind* kind);

/**
 * The checksum of a save file in host order: the wrapping sum of (byte + 1)
 * over the `dataSize` × 8 + 336 bytes from byte 12. The stored checksum is not
 * consulted.
 *
 * \threadsafety Any thread.
 */
u32 Port_SaveChecksum(const void* saveFile, const PortSaveKind* kind);

/** Frees the eight kept trees and empties `importedFrom`; the record stays usable. Null is accepted. */
void Port_SaveExtrasFree(PortSaveExtras* extras);

// ---------------------------------------------------------------------------
// Bytes and the save text.

/**
 * Check and copy a save file of the kind from outside bytes.
 *
 * The first `Port_SaveFileSize(kind)` bytes are copied into `saveFile`; with
 * `order` 1 they are big-endian (GameCube) and are swapped field by field to
 * host order, any other `order` takes them as they are. Then the magic, the
 * covered size and the checksum are checked, in that order.
 *
 * \param bytes the file's bytes; `len` of them.
 * \param saveFile room for `Port_SaveFileSize(kind)` bytes; its content is
 *        unspecified after a failure.
 * \returns 1 for a valid save; 0 with one sentence in `err` ("%u bytes, a save
 *          is %u", "magic %u, not %d", "version 0x%X, not 0x%X", "checksum
 *          0x%08X, the data's is 0x%08X").
 * \threadsafety Any thread.
 */
int Port_SaveFromBinary(const void* bytes, u32 len, int order, const PortSaveKind* kind, void* saveFile, char* err,
                        u32 errSize);

/**
 * Write a save file (host order) as a save text: three comment lines, then
 * the top object and a newline. Equal input gives equal bytes.
 *
 * \param profile the text's "profile".
 * \param extras the kept members and the import note to write back; may be null.
 * \returns 1 when the writer has not failed, else 0.
 * \threadsafety Under the giant lock (it asks the content registry for ids).
 * \sa Port_SaveFromJson
 */
int Port_SaveToJson(const void* saveFile, const PortSaveKind* kind, const char* profile, const PortSaveExtras* extras,
                    JsonWriter* w);

/**
 * Read a parsed save text into a save file of the kind, in host order with
 * its header set, and its kept members and import note into `extras`.
 *
 * `extras` is emptied first (its trees freed), so a record may be passed
 * again; it may be null when the kept members are not wanted.
 *
 * \param saveFile room for `Port_SaveFileSize(kind)` bytes; cleared first.
 * \returns 1 on success; 0 with the first failure's message in `err` (a
 *          slot's failure ends in " (slot N)"), `extras` left empty and
 *          `saveFile` not to be used.
 * \threadsafety Under the giant lock (it asks the content registry for numbers).
 * \sa Port_SaveToJson
 */
int Port_SaveFromJson(const JsonNode* root, const PortSaveKind* kind, void* saveFile, PortSaveExtras* extras, char* err,
                      u32 errSize);

// ---------------------------------------------------------------------------
// Content ids of the unlock sections and id references.

/** "cars", "tracks", "items" for content kind 0, 1, 2; null above. \threadsafety Any thread. */
const char* Port_SaveIdSection(s32 table);
/** The retail count of a content kind: 33, 57, 12; 0 for no such kind. \threadsafety Any thread. */
u32 Port_SaveIdCount(s32 table);
/** Entry `index`'s content id into `buf` (Port_ContentIdOf). \returns 1 when written, else 0. */
int Port_SaveIdOf(s32 table, u32 index, char* buf, u32 size);
/** The number of the entry `id` names (Port_ContentIndexOf). \returns 1 with `*index`, else 0. */
int Port_SaveIndexOf(s32 table, const char* id, u32* index);

// ---------------------------------------------------------------------------
// The JSON save store. Every save name is a card file name of a kind (any
// case); any other name is refused, and `size` must be the kind's file size.

/**
 * Whether the game plays from the store: ZOLT_SAVES is "json" in any case.
 * Decided at the first call and kept; when on, logs "saves: JSON store,
 * profile \"default\" (ZOLT_SAVES=json)".
 *
 * \returns 1 when on, else 0.
 */
s32 Port_SavesJson();

/** The store's profile: always "default". */
const char* Port_SavesProfile();

/**
 * The profile folder: the preference folder followed by "saves/default/"
 * ("./saves/default/" without a preference folder, which is logged once).
 *
 * \returns the path, ending in "/", to be freed with SDL_free; null without memory.
 */
char* Port_SavesDir();

/**
 * Whether the save exists: after the one-time copy from the emulated card
 * file, the current text or any backup is there.
 *
 * \returns 1 or 0 (0 also for an unknown name).
 */
BOOL Port_SavesExists(const char* name);

/**
 * Read the save into `buf`: the current text, else the newest good backup.
 * Copies the emulated card's save in first when that is due. Unchanged files
 * are not read again.
 *
 * \returns 1 with the save file in host order; 0 with `buf` zeroed when there
 *          is no good text (an unknown name or a wrong size logs "saves: %s:
 *          no such save (%u bytes)").
 */
BOOL Port_SavesRead(const char* name, void* buf, u32 size);

/**
 * Write the save: the kept members of the text before follow their slots'
 * labels, and when the game saved a slot just before (the content registry's
 * live slot) the registered entries' unlocks are stored into that slot's kept
 * object. The new text goes to "<name>.json.tmp" synced, the current text to
 * backup 1 (the older ones rotated, the fifth dropped) or, when damaged, aside
 * to "<name>.damaged.json", then one replacing rename makes the new text
 * current. Logs "saves: wrote default/<name>.json".
 *
 * \returns 1 when written or when the text on disk already equals the new
 *          one (then nothing is written); 0 when the new text did not become
 *          current (logged with the reason; the files stay as they were).
 * \sa Port_SavesWriteImported
 */
BOOL Port_SavesWrite(const char* name, const void* saveFile, u32 size);

/**
 * Write the save as Port_SavesWrite does, without the live slot, with the
 * import note set to `importedFrom` when the text had none, and with the text
 * as it was before kept as "<name>.before-import.json". Save import writes
 * through it.
 *
 * \returns 1 or 0 as Port_SavesWrite; an unknown name or wrong size gives 0
 *          without a log line.
 */
BOOL Port_SavesWriteImported(const char* name, const void* saveFile, u32 size, const char* importedFrom);

/**
 * The kept object of slot `slot` (0 to 7) of the save's current text (or the
 * backup read in its place).
 *
 * \returns the object, or null when the slot keeps nothing, the save has no
 *          good text, or the name or slot is unknown. The tree belongs to the
 *          store and lives until its cache is next rebuilt or emptied (a
 *          write, a delete, Port_SavesForget, or a read after the files changed).
 */
const JsonNode* Port_SavesKept(const char* name, s32 slot);

/**
 * Delete the save: move its current text and backups into the profile
 * folder's "deleted/", replacing files of the same name there. The ".imported"
 * marker stays, so the card's save is not copied in again.
 *
 * \returns 1 when at least one file was moved, else 0.
 */
BOOL Port_SavesDelete(const char* name);

/**
 * Look at the save without writing any file.
 *
 * \param what a description: the card path and " (imported first)" when the
 *        card's save would be copied in first, "saves/default/<name>.json",
 *        "no save yet", "saves/default/<name>.json is damaged and has no good
 *        backup" or "no such save".
 * \returns 1 with the save file in `buf`; 0 with `buf` zeroed when there is no
 *          save yet; -1 when the save is damaged with no good backup, or the
 *          name or size is unknown.
 */
int Port_SavesPeek(const char* name, void* buf, u32 size, char* what, u32 whatSize);

/**
 * The save file `name` as the emulated memory card A holds it
 * ("memcardA/NAME.sav" in the preference folder), read without the card
 * layer: for a save import while the game plays from the card.
 *
 * \returns 1 with the save file in `buf` and its card path in `what`; 0 with
 *          `buf` zeroed and "no save yet" when there is no card file; -1 and
 *          why in `what` when the card file is no save, or the name or size
 *          is unknown.
 */
int Port_SavesCardPeek(const char* name, void* buf, u32 size, char* what, u32 whatSize);
/**
 * Writes the save file `name` to the emulated memory card A as the game's
 * card layer stores it (comments, icon, the save), through a synced
 * temporary file, so that the next start on the card plays it.
 *
 * \returns 1 when written; 0, logged, when not (the old card file stays).
 */
int Port_SavesCardWrite(const char* name, const void* saveFile, u32 size);

/** Empties the store's cache and its memory of the card copies tried this run. */
void Port_SavesForget();

/**
 * Whether every write stops once the new text is in "<name>.json.tmp",
 * leaving the current text and backups as they are, and answers 0 (logged as
 * "saves: test: the write stops after %s"): never in the game. Weak: a test
 * program links its own switch (Port_SavesTestFailAfterTemp).
 */
int Port_SavesStopAfterTemp();

// ---------------------------------------------------------------------------
// Save import: a save or memory card of any release, recognised by its
// content and size; this game's save is found in it and converted to the
// card layout, and its slots are merged into the store's "zolt" save, only
// ever adding progress.

/** The PC release's key bindings of one player; kept with the source, not used further. */
struct PortPCControls {
    u8 buttons[13];
    u8 pad;
};
static_assert(sizeof(PortPCControls) == 14);

/** One file read for import. */
struct PortImportSource {
    char path[1024];   ///< the file's path as given; "" for none
    int container;     ///< 0-6, see Port_SaveContainerName
    int release;       ///< 0 GameCube, 1 PC, 2 PS2
    char where[96];    ///< where in the container the save was found
    u8* saveFile;      ///< 2,300 bytes in the card layout, host order; owned, null when none
    int ps2Settings0;  ///< a PS2 save's first settings byte; nothing else reads it
    PortPCControls pc[4];
};

struct PortImportOptions {
    int onlySource;  ///< -1 every source, else the one source index
    int onlySlot;    ///< -1 every slot, else the one slot number 0-7
    int defaultCars; ///< non-zero: cars 0-2 of PC and PS2 saves are merged too
};

/** What one source slot brings. */
struct PortImportSlot {
    int source;       ///< the source's index
    int from;         ///< the slot in the source, 0-7
    int into;         ///< the slot in the target, 0-7; -1 when there is no room
    int isNew;        ///< the slot takes an empty target slot
    char name[12];    ///< the source slot's name
    char intoName[12];///< the target slot's name after the merge
    u64 added[3];     ///< car, track and item numbers unlocked by the import that were locked before
    u64 defaultCars;  ///< cars 0-2 that a PC or PS2 slot has and the target slot lacks
    u32 extras;       ///< extras added
    u32 cheats;       ///< cheats added
    int raised;       ///< unlock entries whose non-zero value went up
    int scriptValues; ///< 1 when the 30 script values were taken
    int changes;
};

struct PortImportPlan {
    char target[160];          ///< the store's description of the save imported into
    int numSlots;
    PortImportSlot slots[64];  ///< one a source slot taken: at most 8 sources of 8 slots
    int changes;               ///< the sum of the slots' changes
    u64 defaultCarsOffered;    ///< the union of the slots' defaultCars
};

/**
 * Read a file for import: a regular file of at most 64 MiB, read whole, then
 * Port_SaveImportRead.
 *
 * \returns 1 with `src` filled; 0 with one sentence in `err` ("not a file",
 *          "too big for a save or memory card (%llu bytes)", "can't read it:
 *          %s", or the reader's) and `src` holding no save file.
 * \threadsafety Any thread.
 */
int Port_SaveImportOpen(const char* path, PortImportSource* src, char* err, u32 errSize);

/**
 * Recognise a container by its content and size and read this game's save
 * from it. `src` is cleared first (a source holding a save file is to be
 * closed before), then `path` copied and `err` emptied.
 *
 * \returns 1 with `src->saveFile` set; 0 with one sentence in `err` and no save file.
 * \threadsafety Any thread.
 */
int Port_SaveImportRead(const void* bytes, size_t len, const char* path, PortImportSource* src, char* err,
                        u32 errSize);

/**
 * Read the bytes as the container `container` (0-6), skipping recognition:
 * the readers one at a time, for fuzzing. `src` is cleared as by
 * Port_SaveImportRead.
 *
 * \returns as Port_SaveImportRead; 0 for a container number outside 0-6.
 */
int Port_SaveImportReadAs(int container, const void* bytes, size_t len, PortImportSource* src, char* err, u32 errSize);

/** Frees the source's save file. Null is accepted. */
void Port_SaveImportClose(PortImportSource* src);

/** \returns 1 and slot `slot`'s name when the source has a save file and that slot is valid; else 0 and "". */
int Port_SaveImportSlotName(const PortImportSource* src, int slot, char* name, u32 size);

/** "GameCube", "PC", "PS2"; "?" for any other number. \threadsafety Any thread. */
const char* Port_SaveReleaseName(int release);
/** The container's name, as "PS2 save export (.psu)"; "?" for any other number. \threadsafety Any thread. */
const char* Port_SaveContainerName(int container);

/**
 * Merge the sources' slots into `target`, a "zolt" save file in the card
 * layout (host order; a magic other than 4 means no save yet), and fill
 * `plan`. Values only go up; slots go by name, new ones into empty labels.
 * Only the first 8 sources are looked at; `opt` may be null (everything,
 * without the default cars).
 */
void Port_SaveImportMerge(void* target, const PortImportSource* srcs, int n, const PortImportOptions* opt,
                          PortImportPlan* plan);

/**
 * The plan of importing the sources into the store's "zolt" save; nothing is written.
 *
 * \returns 1 with `plan`; 0 with one sentence in `err`.
 * \threadsafety Under the giant lock or in the launcher before the game runs (the store).
 */
int Port_SaveImportPreview(const PortImportSource* srcs, int n, const PortImportOptions* opt, PortImportPlan* plan,
                           char* err, u32 errSize);

/**
 * Import the sources into the store's "zolt" save: the save is read again,
 * merged, and written through Port_SavesWriteImported when something
 * changes (the text before is kept); each source is logged.
 *
 * \returns 1 (also when nothing changed and nothing was written); 0 with one sentence in `err`.
 * \threadsafety As Port_SaveImportPreview.
 */
int Port_SaveImportApply(const PortImportSource* srcs, int n, const PortImportOptions* opt, PortImportPlan* plan,
                         char* err, u32 errSize);

/**
 * One line of text on slot `i` of the plan, as "\"BOB\" -> new save: 2 cars
 * (4 7), 1 track (12)"; "" for no such slot.
 */
void Port_SaveImportDescribe(const PortImportPlan* plan, int i, const PortImportOptions* opt, char* buf, u32 size);
