// interface_dialog.cpp -- an interface's conversation: the dialog object walks
// its entries and plays their recorded lines from a ring of audio packs
// loaded ahead, text objects show what is said and who says it, and picture
// objects animate the speaking character.
#include <cstring>

#include "audio.h"
#include "data_pack.h"
#include "data_span.h"
#include "file_streaming.h"
#include "interface_manager.h"
#include "math3d.h"
#include "services.h"
#include "sound_sequence.h"

// Plays a conversation one entry at a time, driven by InterfaceManager_MoveDialogSystem, which
// sends dialog objects to MoveDialog and speaker pictures to MovePicture. The two never call each
// other: they meet in the state of the shared character record. StartEntry sets CHAR_START, the
// picture answers with CHAR_TALKING, and only then does Speak play the line; when time runs out
// the dialog sets CHAR_STOP and waits for the picture's CHAR_FINISHING. Sound packs sit in a ring
// with a write position, a read position (this variable) and the index of the next entry to load
// from, all three reset together.
u32 g_curInterfaceDialogSoundPack;

namespace {

// A list that claims more entries than this is treated as empty, not cut short.
constexpr u32 kMaxEntries = 1024;
constexpr u32 kMaxAnims = 1024;
// The dialog text shows each entry's words whatever its id; the three speaker roles below react
// only when the entry is active and names their object's id.
constexpr u8 kRoleDialogText = 33;
constexpr u8 kRoleSpeaker = 34;
constexpr u8 kRoleSpeakerTextA = 35;
constexpr u8 kRoleSpeakerTextB = 36;

// Character states.
enum : u8 { CHAR_IDLE = 0, CHAR_START = 1, CHAR_TALKING = 2, CHAR_STOP = 3, CHAR_FINISHING = 4, CHAR_SPECIAL = 5 };

u32 Next(u32 ring) { return (ring + 1) % IFACE_MAX_DIALOG_PACKS; }

template <class T> T* Mutable(const T* p) { return const_cast<T*>(p); }

// Count and pointer agree on return: the count is nonzero only when the entries could be reached,
// so callers need test only the count.
const IfaceDialogEntry* Entries(const InterfaceObject* obj, u32* count)
{
    const IfaceDialogList* list = DataSpan_Whole<IfaceDialogList>(obj->data);
    const u32 n = list && list->count <= kMaxEntries ? list->count : 0;
    const IfaceDialogEntry* entries = n ? DataSpan_Word<IfaceDialogEntry>(list, list->entries, n) : nullptr;
    *count = entries ? n : 0;
    return entries;
}

// The const is cast away because the character record is working state too: the dialog and the
// picture both write its state and key.
IfaceDialogChar* CharOf(const void* owner, H32<IfaceDialogChar> h) { return h ? Mutable(DataSpan_Word(owner, h)) : nullptr; }

const char* SoundName(const IfaceDialogEntry& e) { return e.soundName ? DataSpan_Word<char>(&e, e.soundName) : nullptr; }

void FreeRingEntry(u32 ring)
{
    IfaceDialogPack& p = g_interfaceDialogSoundPacks[ring];
    if (p.loaded && p.slot >= 0)
        FileStreaming_ReleaseDataPack(u32(p.slot), DATAPACK_AUDIO);
    // Slot -1 with loaded 0 marks the entry empty, so freeing it a second time releases nothing.
    p = IfaceDialogPack{-1, {0}, 0, 0};
}

// The anims of one set of the character: idle, talk or special.
const IfaceTexAnim* Anim(const IfaceDialogChar* chr, u8 state, s32 key)
{
    if (key < 0 || u32(key) >= kMaxAnims)
        return nullptr;
    H32<IfaceTexAnim> list = chr->idle;
    u32 count = chr->numIdle;
    if (state == CHAR_SPECIAL) {
        list = chr->special;
        // Key 3 asks for 4 records, so the key always lies below this count and the span lookup is
        // what bounds it.
        count = u32(key) + 1; // the script holds as many as its entries ask for
    } else if (state >= CHAR_TALKING && state <= CHAR_FINISHING) {
        list = chr->talk;
        count = chr->numTalk;
    }
    if (u32(key) >= count || count > kMaxAnims)
        return nullptr;
    const IfaceTexAnim* anims = DataSpan_Word(chr, list, count);
    return anims ? &anims[key] : nullptr;
}

// An empty set gives key 0, which Anim then refuses because 0 is not below a count of 0.
s32 RandomKey(u32 count) { return count ? RandomNumberGenerator_GetRandomInteger(0, s32(count < kMaxAnims ? count : kMaxAnims)) : 0; }

// A single-key base track takes `bytes` at the head of its first key, when it has a key to hold them.
// The value is any word a pack names, so it may share bytes with the key
// (a record laid over another): the key takes the value as it stood before.
void OneKey(KeyTrack* track, u32 keySize, const void* value, u32 bytes, const void* owner)
{
    if (!track || track->count == 0)
        return;
    u8* key = Mutable(DataSpan_Word<u8>(owner, track->keys, keySize));
    if (!key)
        return;
    memmove(key, value, bytes);
    track->count = 1;
}

void ShowSpeech(InterfaceObject* o, const IfaceDialogEntry& e, const IfaceDialogChar* chr)
{
    IfaceText* text = Mutable(DataSpan_Whole<IfaceText>(o->data));
    if (!text)
        return;
    // An entry without text blanks the object and leaves its font, colour and scale as the last
    // speaker set them.
    if (!e.text) {
        text->strings = {};
        return;
    }
    if (chr) {
        o->fontId = u8(chr->fontId);
        text->font = chr->font;
        const IfaceObjectDef* def = InterfaceManager_ObjectDef(o);
        auto* base = def ? Mutable(DataSpan_Word<IfaceObjAnim>(def, def->anim)) : nullptr;
        auto* state = Mutable(DataSpan_Whole<IfaceStateAnim>(o->stateAnim));
        // The speaker's colour becomes the one key of the base track, and the state's own colour
        // track is emptied so that it has no keys left to compete with it. The quad below goes
        // into the scale tracks the same way.
        if (const u32* color = chr->color ? DataSpan_Word<u32>(chr, chr->color) : nullptr) {
            if (state)
                state->color.count = 0;
            if (base)
                OneKey(&base->color, sizeof(KeyColor), color, sizeof *color, base);
        }
        if (const Vector4* quad = chr->quad ? DataSpan_Word<Vector4>(chr, chr->quad) : nullptr) {
            if (state)
                state->scale.count = 0;
            if (base)
                OneKey(&base->scale, sizeof(KeyScale), quad, sizeof *quad, base);
        }
    }
    text->strings = e.text;
    InterfaceManager_SetObjectText(o, e.text.v);
}

void ShowName(InterfaceObject* o, u32 strings)
{
    if (IfaceText* text = Mutable(DataSpan_Whole<IfaceText>(o->data))) {
        text->strings.v = strings;
        InterfaceManager_SetObjectText(o, strings);
    }
}

void StartEntry(Interface* iface, InterfaceObject* obj, const IfaceDialogEntry& e)
{
    // Clearing this first keeps MoveDialog from starting the same entry again on its next call.
    obj->dialogNext = 0;
    obj->dialogTime = e.time;
    obj->dialogChar = e.chr;
    IfaceDialogChar* chr = CharOf(&e, e.chr);
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(iface, &n);
    for (u32 i = 0; i < n; i++) {
        InterfaceObject* o = &objects[i];
        const IfaceObjectDef* def = InterfaceManager_ObjectDef(o);
        // Objects lacking a state animation or a definition are passed over, so the definition can
        // be read freely below.
        if (!o->stateAnim || !def)
            continue;
        const bool addressed = e.active && def->id == e.id;
        if (o->role == kRoleDialogText && o->kind == IFACE_KIND_TEXT)
            ShowSpeech(o, e, chr);
        else if (o->role == kRoleSpeaker && o->kind == IFACE_KIND_IMAGE && addressed)
            o->dialogChar = e.chr;
        else if (o->role == kRoleSpeakerTextA && o->kind == IFACE_KIND_TEXT && addressed && chr)
            ShowName(o, u32(chr->valueA));
        else if (o->role == kRoleSpeakerTextB && o->kind == IFACE_KIND_TEXT && addressed && chr)
            ShowName(o, u32(chr->valueB));
    }
    // The line is still owed: Speak runs later, once a picture has moved the character to
    // CHAR_TALKING.
    obj->dialogSpoken = 0;
    if (chr) {
        // A special entry plays its own animation first, with the key the entry names; MovePicture
        // turns it into talking when that pass ends, so the line waits for it.
        chr->state = e.special ? CHAR_SPECIAL : CHAR_START;
        if (e.special)
            chr->key = e.specialKey;
    }
    // Actions run last, when the texts and the character already belong to the new entry.
    InterfaceManager_ExecuteActions(iface, &e.actions);
}

// The line starts as its character starts talking; the ring moves on a pack.
void Speak(InterfaceObject* obj, const IfaceDialogEntry* entries, u32 count, const IfaceDialogEntry& e)
{
    // Set before the sound name is tested, so a silent entry is dealt with once and not on each
    // later call.
    obj->dialogSpoken = 1;
    if (!e.soundName)
        return;
    if (obj->dialogSound) {
        SoundSequence_Stop(u32(obj->dialogSeq));
        obj->dialogSound = 0;
    }
    // Adding the ring size before subtracting 1 keeps the unsigned value from going below zero:
    // position 0 gives the last ring entry.
    const u32 before = (g_curInterfaceDialogSoundPack + IFACE_MAX_DIALOG_PACKS - 1) % IFACE_MAX_DIALOG_PACKS;
    // Only a pack whose line has played is let go: the one before may be a line still to come.
    const bool released = g_interfaceDialogSoundPacks[before].played;
    if (released)
        FreeRingEntry(before);
    const u32 cur = g_curInterfaceDialogSoundPack % IFACE_MAX_DIALOG_PACKS;
    const DataPack* pack = DataSpan_Whole<DataPack>(g_interfaceDialogSoundPacks[cur].pack);
    if (void* line = pack ? DataPack_GetScript(pack, e.soundID) : nullptr) {
        obj->dialogSound = Port_PtrToHandle(line);
        obj->dialogSeq = s32(SoundSequence_Play(obj->dialogSound, nullptr));
    }
    // Marked even when no pack or line was found, so the next Speak can free this entry and the
    // ring keeps moving.
    g_interfaceDialogSoundPacks[cur].played = 1;
    g_curInterfaceDialogSoundPack = Next(cur);
    // Loading frees whatever the write position holds, so without a freed entry a load here could
    // throw out a line not yet played.
    if (!released)
        return;
    // One pack is loaded for the one released. With the index at 5, entry 5 silent and entry 6
    // named, entry 6 is loaded and the index becomes 7.
    for (u32 i = g_curInterfaceDialogSoundIndex; i < count; i++)
        if (const char* name = SoundName(entries[i])) {
            InterfaceManager_LoadDialogSoundPack(name, entries[i].soundID);
            g_curInterfaceDialogSoundIndex = i + 1;
            break;
        }
}

void MoveDialog(Interface* iface, InterfaceObject* obj, f32 dt)
{
    u32 count = 0;
    const IfaceDialogEntry* entries = Entries(obj, &count);
    // A visibility reset restarts the conversation from its first entry, wherever it had got to.
    if (obj->visible.reset && count) {
        obj->dialogEntry = 0;
        StartEntry(iface, obj, entries[0]);
        return;
    }
    // Holds for an empty list as well as for a finished one, since the index is left equal to the
    // count after the last entry.
    if (obj->dialogEntry >= count)
        return;
    const IfaceDialogEntry& e = entries[obj->dialogEntry];
    // The next entry starts one call after the last one ended, and its time is not reduced on that
    // call.
    if (obj->dialogNext) {
        StartEntry(iface, obj, e);
        return;
    }
    // An entry's time is any word a pack holds: the count stops at the ends of its range instead of wrapping.
    obj->dialogTime = Port_FloatToInt<s32>(f64(obj->dialogTime) - Port_FloatToInt<s32>(dt));
    IfaceDialogChar* chr = CharOf(&e, e.chr);
    if (!obj->dialogSpoken && chr && chr->state == CHAR_TALKING)
        Speak(obj, entries, count, e);
    if (obj->dialogTime >= 1)
        return;
    // An entry without a speaker has nobody to wait for.
    if (chr && chr->state != CHAR_START && chr->state != CHAR_FINISHING && chr->state != CHAR_SPECIAL) {
        chr->state = CHAR_STOP;
        return;
    }
    if (chr)
        chr->state = CHAR_IDLE;
    obj->dialogEntry++;
    if (obj->dialogEntry < count)
        obj->dialogNext = 1;
    else
        InterfaceManager_SetLoadState(iface, IFACE_ENDING);
}

void MovePicture(InterfaceObject* obj, f32 dt)
{
    IfaceDialogChar* chr = CharOf(nullptr, obj->dialogChar);
    if (!chr)
        return;
    obj->charTimer = Port_FloatToInt<s32>(f64(obj->charTimer) - Port_FloatToInt<s32>(dt));
    // A new animation is considered on a visibility reset, when the dialog has changed the
    // character's state since charState was copied, or when the current pass has run out.
    if (obj->visible.reset || chr->state != obj->charState || obj->charTimer < 1) {
        bool chosen = true;
        // This write is the answer MoveDialog waits for before it plays the line. A finished
        // special animation comes through here too, by way of charState.
        if (chr->state == CHAR_START || obj->charState == CHAR_SPECIAL) {
            chr->state = obj->charState = CHAR_TALKING;
            chr->key = RandomKey(chr->numTalk);
        } else if (obj->charState == CHAR_STOP || chr->state == CHAR_STOP) {
            // Answers the dialog's stop request. The key is kept, so the picture goes on with the
            // talk animation it was showing.
            chr->state = obj->charState = CHAR_FINISHING;
            chosen = false;
        } else {
            obj->charState = chr->state;
            switch (chr->state) {
            case CHAR_FINISHING: chosen = false; break;
            case CHAR_SPECIAL: break;
            case CHAR_TALKING: chr->key = RandomKey(chr->numTalk); break;
            case CHAR_IDLE: chr->key = RandomKey(chr->numIdle); break;
            default:
                chosen = false;
                obj->charAnim.reset = 1;
                break;
            }
        }
        if (chosen) {
            const IfaceTexAnim* a = Anim(chr, obj->charState, chr->key);
            // One full pass: 8 keys of 50 each give a timer of 400. The product is taken in 64
            // bits and capped at the largest s32; a missing animation gives 0, so the next call
            // chooses again.
            const u64 pass = a ? u64(a->anim.frameTime) * a->anim.numKeys : 0;
            obj->charTimer = s32(pass < 0x7FFFFFFF ? pass : 0x7FFFFFFF);
            obj->charAnim.reset = 1;
        }
    }
    // A missing animation keeps the picture it has.
    if (const IfaceTexAnim* a = Anim(chr, obj->charState, chr->key)) {
        ExtractTextureKey(&a->anim, &obj->charAnim, dt);
        obj->texture = obj->charAnim.texture;
    }
}

} // namespace

DataPack* InterfaceManager_LoadDialogSoundPack(const char* name, u32 id)
{
    // Despite its name this is the write position, not a total; it wraps at the ring size.
    const u32 ring = g_numInterfaceDialogSoundPacks % IFACE_MAX_DIALOG_PACKS;
    FreeRingEntry(ring);
    const s32 slot = FileStreaming_LoadDataPack(name, DATAPACK_AUDIO, id, 0);
    DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_AUDIO, 1) : nullptr;
    // A pack that fails still takes its ring entry, so each line keeps its own.
    g_interfaceDialogSoundPacks[ring] = IfaceDialogPack{slot, {pack ? Port_PtrToHandle(pack) : 0}, s8(slot >= 0), 0};
    g_numInterfaceDialogSoundPacks = Next(ring);
    return pack;
}

void InterfaceManager_ResetDialogRing()
{
    for (u32 k = 0; k < IFACE_MAX_DIALOG_PACKS; k++)
        FreeRingEntry(k);
    // Writer and reader must restart at the same position, or lines would be looked up in the
    // wrong packs.
    g_numInterfaceDialogSoundPacks = 0;
    g_curInterfaceDialogSoundPack = 0;
    g_curInterfaceDialogSoundIndex = 0;
}

void InterfaceManager_ReleaseDialog(InterfaceObject* obj)
{
    // The sound stops before the ring is reset, because the playing line lies inside one of the
    // packs about to be released.
    if (obj->dialogSound)
        SoundSequence_Stop(u32(obj->dialogSeq));
    obj->dialogSound = 0;
    InterfaceManager_ResetDialogRing();
    u32 count = 0;
    const IfaceDialogEntry* entries = Entries(obj, &count);
    // Fonts are released per entry, not per character: one who speaks in three entries has the
    // font released three times.
    for (u32 i = 0; i < count; i++)
        if (const IfaceDialogChar* chr = CharOf(&entries[i], entries[i].chr); chr && chr->font)
            Gfx_FontManager_ReleaseFont(chr->fontId);
}

void InterfaceManager_MoveDialogSystem(Interface* iface, InterfaceObject* obj, f32 dt)
{
    // A hidden or loading object is frozen: its timers do not run down and its entry does not
    // advance.
    if (!iface || !obj || obj->hidden || obj->state == IFACE_OBJ_LOADING_IN || obj->state == IFACE_OBJ_LOADING_OUT)
        return;
    if (obj->kind == IFACE_KIND_DIALOG)
        MoveDialog(iface, obj, dt);
    else if (obj->kind == IFACE_KIND_IMAGE && obj->dialogChar)
        MovePicture(obj, dt);
}
