// interface_create.cpp -- opening an interface script into one of the 18
// slots (its objects, variables, first selection, music and dialog sounds),
// the slots' drawing order, and closing a slot again.
#include <cstring>
#include <type_traits>

#include "audio.h"
#include "component_watch.h"
#include "data_span.h"
#include "geometry.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "interface_manager.h"
#include "services.h"
#include "sound_sequence.h"
#include "state.h"
#include "trigger.h"
#include "world.h"

// Turns a script header into a running screen and takes it down again. Create claims a free slot
// and a block of objects, adds an object per definition, picks the selection, reads the variables,
// tells the owner's callback and only then loads music and dialog sounds. A child definition calls
// Create again from within the parent's creation, and releasing a parent releases its children, so
// both paths are recursive. A slot is in use exactly while its object count is non-zero, and much
// of the ordering here protects that rule.
char g_curMusicPackName[64];
// Names the loaded music pack together with g_curMusicPackName; both change together.
u32 g_curMusicPackID;
// While non-zero, the release of any screen, child screens included, stops the music.
s8 g_bUnloadMusicPack = 1;
IfaceDialogPack g_interfaceDialogSoundPacks[IFACE_MAX_DIALOG_PACKS];
u32 g_numInterfaceDialogSoundPacks;
// Index after the last dialog entry whose sound was tried.
u32 g_curInterfaceDialogSoundIndex;
// Swapped for a moment while a player's child screen is created, so a new slot takes the right
// player from it.
u8 g_playerIndex;
// One-shot: cleared once MemoryCardHack has found its screen.
s8 g_bMemoryCardFKHack;

namespace {

constexpr u32 kDefaultLayer = 5;
constexpr f32 kInputDelayMs = 500.0f;
constexpr u16 kHeaderSaveName = 7;
constexpr u16 kHeaderTitle = 8;
constexpr u16 kHeaderItemSelection = 3;
constexpr u16 kHeaderVehicleSelection = 2;
constexpr u8 kRoleAsNone = 1;
constexpr u8 kRolePlayerChild = 3;
constexpr u8 kRoleChildWithoutOwner = 32;
constexpr u8 kRoleObjective = 52;
constexpr u8 kRoleBuildDate = 64;
constexpr u8 kObjectiveShown = 23;

u32 s_childDepth;      // child screens being created inside another's creation
// Closing a slot sends a message and releases children, and either may ask for the same slot
// again. The bit makes the second request do nothing.
u32 s_releasing;       // a bit per slot whose release is running

// Script words are checked before the screen opens, but the game writes into
// the script's records as it runs (a definition's state index), and records a
// script lays over each other may change another's words: a word that names
// nothing reads as none.
template <class T> T* At(u32 h) { return const_cast<T*>(DataSpan_At<std::remove_const_t<T>>(DataSpan{}, h, 1)); }
template <class T> T* At(H32<std::remove_const_t<T>> h) { return At<T>(h.v); }
// A counted list's records; an empty list's handle is never looked at (its word may be anything).
template <class T> T* List(u32 h, u32 count)
{
    return count ? const_cast<T*>(DataSpan_At<std::remove_const_t<T>>(DataSpan{}, h, count)) : nullptr;
}
template <class T> T* List(H32<std::remove_const_t<T>> h, u32 count) { return List<T>(h.v, count); }

InterfaceHeader* HeaderOf(const Interface* im) { return At<InterfaceHeader>(im->header); }
InterfaceObject* ObjectsOf(const Interface* im) { return At<InterfaceObject>(im->objects); }
const IfaceObjectDef* DefOf(const InterfaceObject& o) { return At<const IfaceObjectDef>(o.def); }

// The title screen ignores the given callback. Item and vehicle selection choose by game type:
// with type 1, item selection gets IcefallDropShip, while vehicle selection gets it only away from
// the title screen. Game types other than 0 and 1 keep the given callback.
IfaceCallback BuiltInOwner(u16 id, IfaceCallback given)
{
    if (id == kHeaderTitle)
        return TitleScreen_Interface;
    if (id != kHeaderItemSelection && id != kHeaderVehicleSelection)
        return given;
    IfaceCallback owner = given;
    const s32 type = GameSettings_GetGameType();
    if (type == 0)
        owner = GSI_VehicleItemSelection;
    else if (type == 1)
        owner = id == kHeaderVehicleSelection && StateManager_CurrState() == STATE_TITLE_SCREEN ? GSI_VehicleItemSelection
                                                                                              : IcefallDropShip;
    // Reached for both selection screens, whatever the game type.
    GameSettings_SetDefaultControllerState();
    return owner;
}

// The selectable object whose record has the lowest non-zero id; with `id`
// the last one whose record has that id.
InterfaceObject* FindSelectable(Interface* im, u32 id)
{
    InterfaceObject* objects = ObjectsOf(im);
    InterfaceObject* best = nullptr;
    u32 bestId = 0;
    for (u32 i = 0; i < im->count; i++) {
        const IfaceObjectDef* def = DefOf(objects[i]);
        const IfaceRecord* r = def && def->active ? At<const IfaceRecord>(def->record) : nullptr;
        if (!r)
            continue;
        // With no id asked for, records 4, 2, 0, 2 give the first 2: zero is skipped and a tie
        // keeps the earlier object.
        if (id ? r->id == id : r->id != 0 && (!best || r->id < bestId)) {
            best = &objects[i];
            bestId = r->id;
        }
    }
    return best;
}

u8 SelectedId(const Interface* im) { return InterfaceManager_SelectedId(im); }

// `known` variables are read already: an argument naming a later one reads 0.
s32 CodeValue(const Interface* im, const InterfaceHeader* header, const IfaceVar& v, u32 known, bool online)
{
    const IfaceCodeVar* code = DataSpan_Word<IfaceCodeVar>(&v, v.code);
    if (!code)
        return 0;
    const IfaceVarValue* arg = DataSpan_Word<IfaceVarValue>(code, code->arg);
    s32 value = 0;
    if (arg && arg->isVar) {
        // While variable 3 is being read, `known` is 3: an argument naming variable 1 gets its
        // fresh value, one naming variable 5 gets 0.
        const u32 argument = arg->value < known ? u32(im->vars[arg->value]) : 0;
        value = s32(GameSettings_GetCodeVariable(s32(code->id), argument));
    } else {
        const u32 argument = arg ? arg->value : 0;
        // The online source is asked first, and only for fixed arguments; when it has no answer
        // the local setting is used.
        if (!online || !Port_OnlineInterfaceRead(header, code->id, argument, &value))
            value = s32(GameSettings_GetCodeVariable(s32(code->id), argument));
    }
    // Added in 64 bits, so value plus offset can't overflow before it is wrapped.
    return IfaceVar_Wrap(v, s64(value) + v.offset);
}

// Without a world the current value stays; a world that lacks the variable gives 0. If an id
// occurs twice, the later one wins.
s32 WorldValue(s32 id, s32 current)
{
    const World* w = g_worldData.world.get();
    if (!w)
        return current;
    s32 value = 0;
    // The world's list holds handles of its variables, not the records.
    const u32* slots = World_Table<const u32>(w->variables, w->numVariables);
    for (u32 i = 0; slots && i < w->numVariables; i++)
        if (const WorldVariable* v = World_Table<const WorldVariable>(slots[i], 1); v && v->id == id)
            value = Port_FloatToInt<s32>(v->value);
    return value;
}

// The count is cut to IFACE_MAX_VARS, the size the callers may index. When there is no list the
// count is 0 and the result null.
const IfaceVar* VarList(const InterfaceHeader* header, u32* count)
{
    *count = 0;
    const IfaceVarList* list = header ? DataSpan_Word<IfaceVarList>(header, header->vars) : nullptr;
    const u32 n = list ? (list->count < IFACE_MAX_VARS ? list->count : IFACE_MAX_VARS) : 0;
    const IfaceVar* vars = n ? DataSpan_Word<IfaceVar>(list, list->vars, n) : nullptr;
    if (vars)
        *count = n;
    return vars;
}

void ReadVariables(Interface* im, const InterfaceHeader* header, const Player* owner)
{
    // Until the read is done the screen has no variables, so InterfaceManager_GetVar answers 0
    // rather than a value left from before.
    im->numVars = 0;
    u32 n = 0;
    const IfaceVar* vars = VarList(header, &n);
    u32 k = 0;
    for (; k < n; k++) {
        const IfaceVar& v = vars[k];
        s32& out = im->vars[k];
        switch (v.type) {
        case IFACE_VAR_CONST: out = v.offset; break;
        case IFACE_VAR_CODE: out = CodeValue(im, header, v, k, true); break;
        // A screen without an owner falls back on the current player index.
        case IFACE_VAR_PLAYER: out = owner ? owner->port : g_playerIndex; break;
        case IFACE_VAR_SELECTED: out = SelectedId(im); break;
        case IFACE_VAR_WORLD: out = WorldValue(v.offset, out); break;
        default: out = 0; break;
        }
    }
    im->numVars = k;
}

// A saved-game screen's name field waits for the card: its single record
// event fires after 100 ms instead of its script's delay.
void MemoryCardHack(Interface* im)
{
    // The flag stays set until the right screen comes by: 14 objects, the tenth having record 6
    // with a single event.
    if (!g_bMemoryCardFKHack || im->count != 14)
        return;
    const IfaceObjectDef* def = DefOf(ObjectsOf(im)[9]);
    const IfaceRecord* r = def && def->active ? At<const IfaceRecord>(def->record) : nullptr;
    IfaceEvent* e = r && r->id == 6 && r->events.count == 1 ? At<IfaceEvent>(r->events.events) : nullptr;
    if (!e)
        return;
    // Written into the script itself, so the short delay remains for later openings.
    e->delay = 100;
    g_bMemoryCardFKHack = 0;
}

// The song stops before its data goes. Clearing the name makes the next StartMusic load its pack
// even if it is the same one.
void StopMusic()
{
    SongManager_StopBKSong();
    FileStreaming_ReleaseAllDataPacks(DATAPACK_MUSIC, 0);
    g_curMusicPackName[0] = 0;
    g_curMusicPackID = 0;
}

void StartMusic(const InterfaceHeader* header)
{
    const IfaceMusic* music = At<const IfaceMusic>(header->music);
    const char* name = music ? At<const char>(music->name) : nullptr;
    // At most 63 characters, leaving room for the terminator in the strcpy below.
    if (!name || !*name || strlen(name) >= sizeof g_curMusicPackName)
        return;
    // Same name and id: the song plays on without a break, and its volume is left alone too.
    if (strcmp(name, g_curMusicPackName) == 0 && music->id == g_curMusicPackID)
        return;
    SongManager_StopBKSong();
    // The old pack is given back before the new one is loaded, so the two aren't held together.
    if (g_curMusicPackName[0]) {
        const s32 old = FileStreaming_GetPackID(g_curMusicPackName, DATAPACK_MUSIC, g_curMusicPackID);
        if (old >= 0)
            FileStreaming_ReleaseDataPack(u32(old), DATAPACK_MUSIC);
    }
    const s32 slot = FileStreaming_LoadDataPack(name, DATAPACK_MUSIC, music->id, 0);
    if (slot >= 0)
        FileStreaming_InitializeDataPack(u32(slot), DATAPACK_MUSIC, 1);
    SongManager_PlaySong();
    // A header volume of 1.0 becomes 32767.
    SetMusicVol(Port_FloatToInt<s32>(32767.0f * header->musicVolume));
    strcpy(g_curMusicPackName, name);
    g_curMusicPackID = music->id;
}

void LoadDialogSounds(const Interface* im)
{
    const InterfaceObject* dialog = At<const InterfaceObject>(im->dialog);
    if (!dialog)
        return;
    // Starts the sound packs afresh before this screen's are loaded.
    InterfaceManager_ResetDialogRing();
    const IfaceDialogList* list = At<const IfaceDialogList>(dialog->data);
    const IfaceDialogEntry* entries = list ? List<const IfaceDialogEntry>(list->entries, list->count) : nullptr;
    u64 loaded = 0;
    u32 filled = 0;
    for (u32 i = 0; entries && i < list->count; i++) {
        const IfaceDialogEntry& e = entries[i];
        // Done before the limits are tested, so speakers of entries without a loaded sound still
        // get their font.
        if (IfaceDialogChar* chr = At<IfaceDialogChar>(e.chr); chr && chr->font)
            chr->fontId = InterfaceManager_AddFont(At<const IfaceFont>(chr->font));
        const char* name = At<const char>(e.soundName);
        // The budget is tested before each load, so the last pack may go past it; after that no
        // more are loaded.
        if (!name || filled >= IFACE_MAX_DIALOG_PACKS || loaded >= IFACE_DIALOG_SOUND_BUDGET)
            continue;
        if (const DataPack* pack = InterfaceManager_LoadDialogSoundPack(name, e.soundID))
            loaded += pack->soundDataSize;
        // Counts tries, not successes: a pack that fails to load still uses up a place.
        filled++;
        g_curInterfaceDialogSoundIndex = i + 1;
    }
}

// Matches objective objects to the world's objectives by definition id. The first match ends the
// search even if its mode isn't the shown one, and the object then keeps its text.
void FillObjectives(Interface* im)
{
    if (!g_worldData.world.get())
        return;
    InterfaceObject* objects = ObjectsOf(im);
    for (u32 i = 0; i < im->count; i++) {
        const IfaceObjectDef* def = DefOf(objects[i]);
        if (!def || objects[i].role != kRoleObjective)
            continue;
        for (u32 k = 0; const WorldObjective* o = World_GetObjective(k); k++) {
            const WorldObjectiveInfo* info = World_Table<WorldObjectiveInfo>(o->info, 1);
            if (!info || info->id != def->id)
                continue;
            if (info->mode == kObjectiveShown)
                InterfaceManager_SetMissionObjectiveText(&objects[i], o);
            break;
        }
    }
}

// Opens the child from inside the parent's creation. If that fails the object stays with child -1
// and the parent opens without it.
void AddChild(Interface* iface, InterfaceObject* obj, const IfaceObjectDef* def)
{
    obj->kind = IFACE_KIND_CHILD;
    obj->child = -1;
    const H32<InterfaceHeader>* cell = At<const H32<InterfaceHeader>>(def->child);
    const u8 player = g_playerIndex;
    // Put back right after Create, so only this child and the screens nested in it see the other
    // player.
    if (def->role == kRolePlayerChild)
        g_playerIndex = def->input;
    // Children report to the parent's callback unless their role cuts them off.
    const IfaceCallback callback =
        def->role == kRoleChildWithoutOwner ? nullptr : FnFromHandle<void(IfaceMsg*)>(iface->callback);
    s_childDepth++;
    const s32 child = cell ? InterfaceManager_Create(At<InterfaceHeader>(*cell), At<Player>(iface->owner), callback) : -1;
    s_childDepth--;
    g_playerIndex = player;
    obj->child = child;
    if (child < 0)
        return;
    Interface* c = &g_interface[child];
    // Set only after Create returns, so an owner's callback during creation sees the child not yet
    // marked as one.
    c->isChild = 1;
    c->syncParent = def->type == IFACE_DEF_CHILD_SYNC;
    c->parent = iface->index;
    InterfaceObject* childObjects = ObjectsOf(c);
    // Each child object points back at its holder; ForgetInParent later finds the holder through
    // the first of them.
    for (u32 i = 0; i < c->count; i++)
        childObjects[i].parent = H32<InterfaceObject>::From(obj);
    // The depth is 0 again only for children of a screen that isn't itself being created as a
    // child; deeper ones aren't logged.
    if (s_childDepth == 0)
        Port_HudLog(child, " (child)");
    if (def->role != kRolePlayerChild)
        InterfaceManager_SetInput(child, iface->input);
    else if (def->input >= 1 && def->input <= 4)
        InterfaceManager_SetInput(child, def->input - 1);
}

// Gives back what an object holds, by kind; InterfaceManager_ReleaseInterface calls it for each
// object before the block is returned.
void ReleaseObject(Interface* im, InterfaceObject& o)
{
    if ((o.kind == IFACE_KIND_FX || o.kind == IFACE_KIND_THING) && o.thing) {
        o.thing = 0;
        o.thingCreated = 0;
    } else if (o.kind == IFACE_KIND_CHILD) {
        if (o.child >= 0 && u32(o.child) != im->index)
            InterfaceManager_ReleaseInterface(o.child);
        o.child = -1;
    } else if (o.kind == IFACE_KIND_TEXT) {
        const IfaceText* text = At<const IfaceText>(o.data);
        // A text without a font took none in InterfaceManager_AddFont, which gives 0 for null, so
        // there is nothing to release.
        if (text && text->font)
            Gfx_FontManager_ReleaseFont(o.fontId);
    } else if (o.kind == IFACE_KIND_DIALOG) {
        InterfaceManager_ReleaseDialog(&o);
    }
    // Tested apart from the kinds above, as it depends on the role.
    if (o.role == kRoleObjective)
        InterfaceManager_RestoreMissionObjString(&o);
}

// Writes changed constants back into the script. If a saved constant of 3 was set to 7 while the
// screen ran, the next opening starts with 7, because ReadVariables takes constants from `offset`.
void SaveConstants(const Interface* im, const InterfaceHeader* header)
{
    u32 n = 0;
    IfaceVar* vars = const_cast<IfaceVar*>(VarList(header, &n));
    for (u32 k = 0; vars && k < im->numVars && k < n; k++)
        if (vars[k].type == IFACE_VAR_CONST && vars[k].save)
            vars[k].offset = im->vars[k];
}

// A child screen closed on its own: its parent's child object no longer names it.
void ForgetInParent(const Interface* im)
{
    if (!im->isChild || im->parent >= IFACE_MAX_SLOTS)
        return;
    InterfaceObject* holder = At<InterfaceObject>(ObjectsOf(im)[0].parent);
    // Cleared only if the holder still names this slot, so a holder already pointing elsewhere
    // isn't disturbed.
    if (holder && holder->kind == IFACE_KIND_CHILD && holder->child == s32(im->index))
        holder->child = -1;
}

} // namespace

// Registers the font, then its per-character spacing. Only the low 16 bits of the texture word are
// passed: 0x00120034 gives 0x0034.
s32 InterfaceManager_AddFont(const IfaceFont* font)
{
    if (!font)
        return 0;
    const s32 id = Gfx_FontManager_AddFont(u16(font->texture & 0xFFFF), font->caseMode, font->charWidth, font->charHeight,
                                           font->spacing);
    const IfaceFontChar* chars = List<const IfaceFontChar>(font->chars, font->numChars);
    for (u32 i = 0; chars && i < font->numChars; i++)
        Gfx_FontManager_SetCharacterSpacing(id, chars[i].c, chars[i].spacingX, chars[i].spacingY);
    return id;
}

// Appends one object at the slot's current count. The block was sized by the header's object
// count, so more than that is refused.
void InterfaceManager_AddObject(Interface* iface, const IfaceObjectDef* def)
{
    const InterfaceHeader* header = HeaderOf(iface);
    const u32 i = iface->count;
    if (!def || !header || i >= header->numObjects)
        return;
    InterfaceObject* objects = ObjectsOf(iface);
    InterfaceObject* obj = &objects[i];
    // Raised before the object is built: a child created further down looks for a slot with count
    // 0, and would otherwise take its parent's when it is the first object.
    iface->count = i + 1;

    // Carried across the clearing below; it isn't part of what a definition sets.
    const u32 allocIndex = obj->allocIndex;
    *obj = InterfaceObject{};
    obj->allocIndex = allocIndex;
    obj->def = H32<IfaceObjectDef>::From(def);
    obj->kind = IFACE_KIND_NONE;
    obj->stateSound = -1;
    obj->refresh = obj->rndDown = obj->animDone = 1;
    obj->rndTimer = -1;
    obj->rndTarget = 10.0f;
    obj->listIndex = u32(-1);
    obj->child = -1;
    obj->role = def->role == kRoleAsNone ? 0 : def->role;
    obj->color.reset = obj->scale.reset = obj->pos.reset = obj->rot.reset = obj->uv.reset = 1;
    obj->visible.reset = obj->texAnim.reset = obj->textSize.reset = obj->textScale.reset = 1;
    obj->charAnim.reset = 1;

    // Takes the values at time 0, so the object has its starting look before any update.
    if (const IfaceObjAnim* anim = At<const IfaceObjAnim>(def->anim)) {
        ExtractColorKey(&anim->color, &obj->color, 0.0f);
        ExtractScaleKey(&anim->scale, &obj->scale, 0.0f);
        ExtractScaleKey(&anim->pos, &obj->pos, 0.0f);
        ExtractScaleKey(&anim->rot, &obj->rot, 0.0f);
        ExtractUVKey(&anim->uv, &obj->uv, 0.0f);
    }
    // An anchor is another object of the same screen, never the object itself.
    const s64 anchor = s64(i) + def->anchor;
    if (def->anchor != 0 && anchor > 0 && anchor < s64(header->numObjects))
        obj->anchor = H32<InterfaceObject>::From(&objects[anchor]);

    switch (def->type) {
    case IFACE_DEF_IMAGE:
        if (const IfaceImageDef* img = At<const IfaceImageDef>(def->sub)) {
            obj->blendMode = img->blendMode;
            // Image types other than 0, 1 and 3 leave the object with no kind.
            if (img->type == 0) {
                obj->kind = IFACE_KIND_IMAGE;
                obj->texture = u16(img->value);
            } else if (img->type == 1) {
                obj->kind = IFACE_KIND_GEOMETRY;
                // A model handle that names nothing draws nothing rather than stopping the game.
                obj->geom = At<const Geometry>(img->value) ? img->value : 0;
                iface->hasGeometry = 1;
            } else if (img->type == 3) {
                obj->kind = IFACE_KIND_ANIM_IMAGE;
                obj->data = img->anim.v;
                obj->texAnim.reset = 1;
            }
        }
        break;
    case IFACE_DEF_TEXT:
        obj->kind = IFACE_KIND_TEXT;
        obj->data = def->sub;
        if (const IfaceText* text = At<const IfaceText>(def->sub)) {
            obj->fontId = u8(InterfaceManager_AddFont(At<const IfaceFont>(text->font)));
            if (text->strings)
                InterfaceManager_SetObjectText(obj, text->strings.v);
        }
        // Comes after the script's strings, so it replaces whatever they set.
        if (def->role == kRoleBuildDate) {
            obj->string = {};
            strcpy(obj->text, "Oct  1 2002");
            obj->textLen = u16(strlen(obj->text));
        }
        break;
    case IFACE_DEF_DIALOG:
        obj->kind = IFACE_KIND_DIALOG;
        obj->data = def->sub;
        // A screen has one dialog object; with several, the last one added is used.
        iface->dialog = H32<InterfaceObject>::From(obj);
        break;
    case IFACE_DEF_DEBUG_VECTORS: obj->kind = IFACE_KIND_DEBUG_VECTORS; break;
    case IFACE_DEF_POLY:
        obj->kind = IFACE_KIND_POLY;
        obj->data = def->sub;
        break;
    case IFACE_DEF_CHILD:
    case IFACE_DEF_CHILD_SYNC: AddChild(iface, obj, def); break;
    case IFACE_DEF_BOX:
        obj->kind = IFACE_KIND_BOX;
        obj->data = def->sub;
        if (const IfaceBox* box = At<const IfaceBox>(def->sub))
            obj->fontId = u8(InterfaceManager_AddFont(At<const IfaceFont>(box->font)));
        break;
    case IFACE_DEF_LINE:
        obj->kind = IFACE_KIND_LINE;
        obj->data = def->sub;
        break;
    case IFACE_DEF_DEBUG_TEXT:
        obj->kind = IFACE_KIND_DEBUG_TEXT;
        obj->data = def->sub;
        if (const IfaceDebugText* text = At<const IfaceDebugText>(def->sub))
            obj->fontId = u8(InterfaceManager_AddFont(At<const IfaceFont>(text->font)));
        break;
    default: break;
    }
}

// Needs the objects in place: the dialog sounds go by the dialog object noted in
// InterfaceManager_AddObject, and the objectives by the objects' roles.
void InterfaceManager_PreprocessInterface(Interface* iface)
{
    StartMusic(HeaderOf(iface));
    LoadDialogSounds(iface);
    FillObjectives(iface);
}

// Keeps the order sorted from the highest layer to the lowest, newcomers after their equals. Into
// layers 9, 5, 5, 2 a screen of layer 5 goes at index 3, just before the 2. A full list is left
// unchanged.
void InterfaceManager_AddInterfaceToRender(u32 index, u32 priority)
{
    u32 n = g_numInterfacesToRender;
    if (n >= IFACE_MAX_SLOTS)
        return;
    u32 at = 0;
    while (at < n) {
        const InterfaceHeader* h = HeaderOf(&g_interface[g_interfaceRenderOrder[at]]);
        if (h && h->layer < priority)
            break;
        at++;
    }
    // Shifts from the end, so no entry is overwritten before it has moved.
    for (; n > at; n--)
        g_interfaceRenderOrder[n] = g_interfaceRenderOrder[n - 1];
    g_interfaceRenderOrder[at] = index;
    g_numInterfacesToRender++;
}

// Closes the gap and keeps the others in order; an index not in the list changes nothing.
void InterfaceManager_RemoveInterfaceFromRender(u32 index)
{
    for (u32 i = 0; i < g_numInterfacesToRender; i++)
        if (g_interfaceRenderOrder[i] == index) {
            for (u32 k = i + 1; k < g_numInterfacesToRender; k++)
                g_interfaceRenderOrder[k - 1] = g_interfaceRenderOrder[k];
            g_numInterfacesToRender--;
            return;
        }
}

// Returns the slot's index, or -1 if the screen did not open or its owner closed it at once.
// Nothing is written to a slot until both a free one and an object block are at hand.
s32 InterfaceManager_Create(void* script, Player* owner, IfaceCallback callback)
{
    WatchCall("InterfaceManager_Create");
    InterfaceHeader* header = static_cast<InterfaceHeader*>(script);
    // Patching comes before the check, so the records checked are the patched ones.
    Port_MenuPatch(header);
    Port_MenuDumpLists(header);
    if (!header || !InterfaceManager_ScriptFits(header))
        return -1;
    Port_Log("interface create: header id %u, %u objects%s\n", header->id, header->numObjects,
             owner ? " (player)" : "");
    const u32 headerHandle = Port_PtrToHandle(header);
    // An end was requested for this very script: the request is used up and the end reported,
    // without opening the screen.
    if (headerHandle == g_pInterfaceToEnd) {
        g_pInterfaceToEnd = 0;
        Trigger_InterfaceEnd(headerHandle);
        return -1;
    }
    u32 index = 0;
    while (index < IFACE_MAX_SLOTS && g_interface[index].count)
        index++;
    if (index == IFACE_MAX_SLOTS)
        return -1;
    InterfaceObject* objects = InterfaceManager_GetInterfaceObjects(header->numObjects);
    if (!objects)
        return -1;

    Interface* im = &g_interface[index];
    // Slots are reused, so what the last screen left behind is cleared here.
    im->paused = im->hidden = im->hasInput = im->syncParent = im->hasOffset = 0;
    im->hasGeometry = im->isChild = im->historyCount = im->goBack = im->flags = 0;
    im->inputDisabled = 0;
    im->reenableInput = im->locked = 0;
    im->selected = im->dialog = {};
    im->next = {};
    im->timeoutEvent = {};
    im->infoCallback = 0;
    im->timeout = 0.0f;
    im->count = 0;
    im->owner = H32<Player>::From(owner);
    im->header.v = headerHandle;
    im->objects = H32<InterfaceObject>::From(objects);
    im->stateSeq = -1;
    im->player = g_playerIndex;
    im->index = u8(index);
    im->inputDelay = kInputDelayMs;
    // Modes 1 to 4 give inputs 0 to 3; for other modes -1 means none.
    im->input = header->mode >= 1 && header->mode <= 4 ? s32(header->mode) - 1 : -1;
    memset(im->dir, 0, sizeof im->dir);
    im->numVars = 0;

    // Stored in the header, not just passed on, because later insertions compare against the layer
    // they read from there.
    if (header->layer == 0)
        header->layer = kDefaultLayer;
    // Before the objects, so a parent enters the drawing order ahead of children on the same
    // layer.
    InterfaceManager_AddInterfaceToRender(index, header->layer);
    // Must be set before objects are added, since AddChild hands it to the children.
    im->callback = FnHandle(BuiltInOwner(header->id, callback));

    const IfaceObjectDef* defs = List<const IfaceObjectDef>(header->objects, header->numObjects);
    for (u32 i = 0; i < header->numObjects; i++)
        InterfaceManager_AddObject(im, &defs[i]);
    InterfaceManager_SetLoadState(im, IFACE_LOADING);

    const IfaceEvent* events = List<const IfaceEvent>(header->events.events, header->events.count);
    for (u32 i = 0; events && i < header->events.count; i++)
        if (events[i].type == IFACE_EVENT_TIMEOUT) {
            im->timeoutEvent = H32<IfaceEvent>::From(&events[i]);
            im->timeout = f32(events[i].delay);
            break;
        }
    // Chosen before the variables are read, because one of their types reads the selected id.
    InterfaceObject* first = FindSelectable(im, 0);
    im->selected = H32<InterfaceObject>::From(first);
    ReadVariables(im, header, owner);
    // After ReadVariables, which would otherwise overwrite the name.
    if (header->id == kHeaderSaveName)
        GameSettings_GetSaveGameName(im->vars);

    if (im->callback) {
        IfaceMsg msg{};
        msg.index = s32(index);
        msg.type = 3;
        msg.id = header->id;
        // The owner gets the live variables and can change them in place.
        msg.values = H32<s32>::From(im->vars);
        InterfaceManager_Send(im, &msg);
        // An owner that closed the screen on hearing of it leaves nothing to prepare.
        if (!im->count || im->header.v != headerHandle)
            return -1;
        if (msg.selId)
            if (InterfaceObject* chosen = FindSelectable(im, msg.selId))
                im->selected = H32<InterfaceObject>::From(chosen);
    }
    InterfaceManager_PreprocessInterface(im);
    MemoryCardHack(im);
    if (s_childDepth == 0)
        Port_HudLog(s32(index), "");
    return s32(index);
}

// Closes a slot and its children. An index out of range, an empty slot or one already being
// released is ignored.
void InterfaceManager_ReleaseInterface(s32 index)
{
    WatchCall("InterfaceManager_ReleaseInterface");
    if (index < 0 || index >= s32(IFACE_MAX_SLOTS) || !g_interface[index].count || (s_releasing >> index & 1))
        return;
    s_releasing |= 1u << index;
    Interface* im = &g_interface[index];
    InterfaceHeader* header = HeaderOf(im);
    InterfaceManager_RemoveInterfaceFromRender(u32(index));
    // The owner hears of the closing while objects and variables are still there to be read.
    if (im->callback) {
        IfaceMsg msg{};
        msg.index = index;
        msg.type = 5;
        InterfaceManager_Send(im, &msg);
    }
    InterfaceObject* objects = ObjectsOf(im);
    for (u32 i = 0; i < im->count; i++)
        ReleaseObject(im, objects[i]);
    // After the owner's message, so values it changes on closing are saved too.
    SaveConstants(im, header);
    if (g_bUnloadMusicPack && g_curMusicPackName[0])
        StopMusic();
    Port_MenuReleased(header);
    Trigger_InterfaceEnd(im->header.v);
    InterfaceHasEnded(u32(index));
    // Needs the first object's parent link, so it must come before the block is returned.
    ForgetInParent(im);
    InterfaceManager_ReturnInterfaceObjects(objects);
    // Last of the teardown: until here the slot counts as taken, and a screen opened by the
    // messages or triggers above gets a different one.
    im->count = 0;
    s_releasing &= ~(1u << index);
}

void InterfaceManager_ReleaseAllInterfaces()
{
    WatchCall("InterfaceManager_ReleaseAllInterfaces");
    for (u32 i = 0; i < IFACE_MAX_SLOTS; i++)
        if (g_interface[i].count)
            InterfaceManager_ReleaseInterface(s32(i));
    g_pInterfaceToEnd = 0;
    InterfaceManager_ClearTargetArrow();
}

// A paused child still goes if its unpaused parent is released.
void InterfaceManager_ReleaseAllUnpausedInterfaces()
{
    WatchCall("InterfaceManager_ReleaseAllUnpausedInterfaces");
    for (u32 i = 0; i < IFACE_MAX_SLOTS; i++)
        if (g_interface[i].count && !g_interface[i].paused)
            InterfaceManager_ReleaseInterface(s32(i));
}

// Gives the definition inside the script, not a copy, or null if the index is past the list or the
// variables read so far.
const IfaceVar* InterfaceManager_VarDef(const Interface* iface, u32 k)
{
    u32 n = 0;
    const IfaceVar* vars = VarList(HeaderOf(iface), &n);
    return vars && k < n && k < iface->numVars ? &vars[k] : nullptr;
}

s32 InterfaceManager_GetVar(const Interface* iface, u32 k) { return k < iface->numVars ? iface->vars[k] : 0; }

// Wraps the value as the definition says. An index without a definition is ignored.
void InterfaceManager_SetVar(Interface* iface, u32 k, s64 value)
{
    if (const IfaceVar* v = InterfaceManager_VarDef(iface, k))
        iface->vars[k] = IfaceVar_Wrap(*v, value);
}

s32 InterfaceManager_VarValue(const Interface* iface, const IfaceVarValue* v)
{
    if (!v)
        return 0;
    return v->isVar ? InterfaceManager_GetVar(iface, v->value) : s32(v->value);
}

void InterfaceManager_ReadVariables(Interface* iface)
{
    ReadVariables(iface, HeaderOf(iface), At<const Player>(iface->owner));
}

// Updates variables while the screen is open: those marked for update, or every one with `all`.
// Constants and the player's number keep their values.
void InterfaceManager_RefreshVariables(Interface* iface, bool all, u32 code)
{
    const InterfaceHeader* header = HeaderOf(iface);
    for (u32 k = 0; k < iface->numVars; k++) {
        const IfaceVar* v = InterfaceManager_VarDef(iface, k);
        if (!v || (!all && !v->update))
            continue;
        // A code limits the refresh to variables of that code and skips the online source; other
        // variables aren't touched.
        if (code) {
            const IfaceCodeVar* c = v->type == IFACE_VAR_CODE ? DataSpan_Word<IfaceCodeVar>(v, v->code) : nullptr;
            if (c && c->id == code)
                iface->vars[k] = CodeValue(iface, header, *v, iface->numVars, false);
            continue;
        }
        switch (v->type) {
        // All variables count as known now, so arguments may name later ones; those still hold
        // their value from before this pass.
        case IFACE_VAR_CODE: iface->vars[k] = CodeValue(iface, header, *v, iface->numVars, true); break;
        case IFACE_VAR_SELECTED: iface->vars[k] = SelectedId(iface); break;
        case IFACE_VAR_WORLD: iface->vars[k] = WorldValue(v->offset, iface->vars[k]); break;
        default: break;
        }
    }
}

// 0 stands for no selection or a selected object without a record.
u8 InterfaceManager_SelectedId(const Interface* iface)
{
    const IfaceRecord* r = InterfaceManager_ObjectRecord(At<const InterfaceObject>(iface->selected));
    return r ? r->id : 0;
}

// Runs the callback at once, so callers can read its answers from the message afterwards, as
// Create does with selId.
void InterfaceManager_Send(const Interface* iface, IfaceMsg* msg)
{
    if (iface->callback)
        FnFromHandle<void(IfaceMsg*)>(iface->callback)(msg);
}
