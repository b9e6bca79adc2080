// interface_motion.cpp -- moving a screen's object each frame: typed-out and
// debug text, the value its heads-up role pulls from the game (which poses
// gauges and needles in place of the time step), and its key tracks.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio.h"
#include "data_span.h"
#include "game_settings.h"
#include "gfx.h"
#include "interface_manager.h"
#include "math3d.h"
#include "services.h"
#include "thing.h"
#include "time_handler.h"
#include "world.h"

namespace {

// Marks the absence of a value and is compared with exact equality, so a path that has nothing to
// give must return this very constant. MoveObject then steps the tracks by the frame's time
// instead.
constexpr f32 kNoValue = 99999.99f;
constexpr f32 kHeadingScale = 15.915494f; // a full turn spans 0 to 100
constexpr u32 kShownMode = 23;
constexpr u32 kRefs = 17;
constexpr u16 kHeaderCardScreen = 5;
constexpr size_t kDebugText = 512;

// The roles of a family are used as array offsets, such as role - ROLE_VALUES or role -
// ROLE_PLAYER_MESSAGE1, so the numbers inside a range must stay consecutive.
enum : u8 {
    ROLE_QUERY = 2,
    ROLE_PROJECTION = 4,
    ROLE_VALUE5 = 5,
    ROLE_VALUE6 = 6,
    ROLE_HEADING = 8,
    ROLE_HEALTH = 10,
    ROLE_TURBO = 11,
    ROLE_SPEED = 12,
    ROLE_ALTITUDE = 13,
    ROLE_VALUE14 = 14,
    ROLE_VALUE15 = 15,
    ROLE_TEXT = 16,
    ROLE_MESSAGE2 = 17,
    ROLE_MESSAGE3 = 18,
    ROLE_MESSAGE19 = 19,
    ROLE_FLAG20 = 20,
    ROLE_FLAG21 = 21,
    ROLE_REF = 40,
    ROLE_VALUES = 41,
    ROLE_VALUES_LAST = 48,
    ROLE_MESSAGE49 = 49,
    ROLE_TIMER = 50,
    ROLE_VARIABLE = 51,
    ROLE_MESSAGE0 = 60,
    ROLE_MESSAGE1 = 61,
    ROLE_STATE = 62,
    ROLE_PLAYER_MESSAGE1 = 65,
    ROLE_PLAYER_MESSAGE3 = 67,
    ROLE_STATS = 70,
    ROLE_STATS_LAST = 73,
    ROLE_WEAPON0 = 80,
    ROLE_WEAPON_NAME = 81,
    ROLE_AMMO = 82,
    ROLE_WEAPON1 = 83,
    ROLE_AMMO_PIPS = 84,
    ROLE_WEAPON2 = 86,
    ROLE_RANDOM = 91,
    ROLE_DRIFT = 92,
    ROLE_CARD_NAME = 100,
    ROLE_CARD_DETAILS = 101,
    ROLE_SOUND_VOLUME = 102,
    ROLE_MUSIC_VOLUME = 103,
    ROLE_CODE4100 = 105,
    ROLE_CODE4101 = 106,
};

// One buffer serves every random object, and the HUD record keeps a handle to it, so it has to
// outlive the call that prints into it.
char s_rndText[16];
// A text object shows a cell that holds a text's handle; the player messages
// are bare texts, so each gets a cell here, listed as built storage so that a
// screen from a pack may name it.
u32 s_playerMessageCells[3];

const IfaceText* TextOf(const InterfaceObject* obj) { return DataSpan_Whole<IfaceText>(obj->data); }
// A null text is accepted here and in ListOf, so callers can pass on the result of TextOf and test
// only the end of the chain.
const IfaceFont* FontOf(const IfaceText* text) { return text ? DataSpan_Word<IfaceFont>(text, text->font) : nullptr; }
const IfaceStringList* ListOf(const IfaceText* text)
{
    return text && text->list ? DataSpan_Word<IfaceStringList>(text, text->list) : nullptr;
}

// Restarts three tracks only. Rotation and uv run on, unlike the full restart Role does for a
// plain value.
void RestartPose(InterfaceObject* obj)
{
    obj->pos.reset = obj->scale.reset = obj->color.reset = 1;
}

// Shows a number the program printed, unless the object shows it already.
void ShowString(InterfaceObject* obj, const char* s)
{
    // The buffer is compared only while string is zero, the state ShowValue also leaves behind.
    // With a string handle set, the buffer says nothing about what is shown, so the string is set
    // again.
    if (obj->string.v == 0 && strncmp(obj->text, s, sizeof obj->text) == 0)
        return;
    InterfaceManager_SetObjectString(obj, s);
}

void ShowValue(InterfaceObject* obj, f32 v)
{
    // The longest 32-bit number, -2147483648, takes 12 bytes with its terminator.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", int(Port_FloatToInt<s32>(v)));
    const size_t len = strlen(buf);
    memcpy(obj->text, buf, len + 1);
    obj->string = {};
    obj->textLen = u16(len);
    // Shown and full length are equal, so TypeOn finds nothing left to type and the number appears
    // whole.
    obj->textShown = u16(len);
}

// Counts the timer down by the frame's time and pays one delay for each character that appears.
// With a delay of 50, a timer of 10 and a frame of 120 ms, the timer falls to -110 and climbs
// through -60 and -10 to 40, so three characters appear.
void TypeOn(InterfaceObject* obj, f32 dt)
{
    const IfaceText* text = TextOf(obj);
    const IfaceFont* font = FontOf(text);
    // The timer starts at the font's delay, any word a pack holds: it stops at the ends of its range instead of wrapping.
    obj->typeTimer = Port_FloatToInt<s32>(f64(obj->typeTimer) - g_iDeltaTimeMS);
    if (font)
        ExtractScaleKey(&font->size, &obj->textSize, dt);
    // Without a positive delay the timer is never paid back above zero, and the loop then ends at
    // textLen: the rest of the text appears at once.
    const s32 delay = font && font->typeDelay > 0 ? font->typeDelay : 0;
    const IfaceTypeSound* sound = font && font->typeSound ? DataSpan_Word<IfaceTypeSound>(font, font->typeSound) : nullptr;
    while (obj->textShown < obj->textLen && obj->typeTimer < 0) {
        if (sound) {
            const s32 voice = SoundAudioSample_Play(s32(sound->sample));
            if (voice) {
                // Volume and pitch are floats scaled to integers: a volume of 1.0 becomes 32767, a
                // pitch of 1.5 becomes 98304.
                SoundAudioSample_Set(voice, 0, Port_FloatToInt<s32>(32767.0f * sound->volume));
                SoundAudioSample_Set(voice, 1, Port_FloatToInt<s32>(RandomAdd(sound->pitchMin, sound->pitchMax) * 65536.0f));
            }
        }
        obj->typeTimer += delay;
        obj->textShown++;
    }
}

void DebugText(const Interface* iface, InterfaceObject* obj)
{
    char buf[kDebugText];
    size_t used = 0;
    buf[0] = 0;
    for (u32 k = 0; k < iface->numVars && used < sizeof buf - 1; k++) {
        const int n = snprintf(buf + used, sizeof buf - used, "v%u = %d|", k, int(iface->vars[k]));
        if (n < 0)
            break;
        // snprintf returns the length it wanted, not what it wrote, so a cut-off entry must be
        // clamped. With 510 bytes used and 7 wanted, used goes to 511, which ends the loop with
        // the terminator still inside the buffer.
        used += size_t(n) < sizeof buf - used ? size_t(n) : sizeof buf - used - 1;
    }
    InterfaceManager_SetObjectString(obj, buf);
}

// A list's `texts` names one text table per entry, and the entry shows the
// table's first string as a script text does, so `strings` names the table.
void ShowListEntry(InterfaceObject* obj, const IfaceStringList* list, u32 entry)
{
    const u32 count = list ? list->count : 0;
    const u32* tables = count ? DataSpan_Word<u32>(list, list->texts, count) : nullptr;
    if (!tables)
        return;
    // The count is at least 1 here, since an empty list has no tables and has already returned, so
    // count - 1 cannot wrap.
    if (entry >= count)
        entry = count - 1;
    // Setting the text again each frame is avoided by remembering the entry; a caller may
    // therefore ask for the same entry every frame.
    if (entry == obj->listIndex)
        return;
    obj->listIndex = entry;
    InterfaceManager_SetObjectText(obj, tables[entry]);
}

// Role 2: the owner tells the object's state, value and text.
f32 Query(Interface* iface, InterfaceObject* obj, const IfaceObjectDef* def)
{
    if (!iface->callback)
        return kNoValue;
    IfaceMsg msg{};
    msg.index = iface->index;
    msg.type = 1;
    msg.id = def->id;
    msg.selId = InterfaceManager_SelectedId(iface);
    // The callback may change what the slot holds. The header is noted before the message goes
    // out, and if the slot no longer holds it afterwards, the answer is dropped.
    const u32 shown = iface->header.v;
    InterfaceManager_Send(iface, &msg);
    if (!InterfaceManager_Holds(iface, shown))
        return kNoValue;
    switch (msg.result) {
    case 0:
        if (obj->state != IFACE_OBJ_OFF)
            InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_OFF);
        break;
    case 1:
        // An answer of 1 only wakes an object that is off and has a state to wake into; an object
        // in another state keeps it. An answer of 2 sets the normal state regardless.
        if (obj->state == IFACE_OBJ_OFF && def->stateIndex[1] >= 0)
            InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_NORMAL);
        break;
    case 2: InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_NORMAL); break;
    case 10: InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_HIDDEN); break;
    default: break;
    }
    // The number in the answer counts only when the definition names a non-empty query; otherwise
    // the object moves by time.
    const u8* query = def->query ? DataSpan_Word<u8>(def, def->query) : nullptr;
    const f32 v = query && *query ? msg.fvalue : kNoValue;
    if (obj->kind == IFACE_KIND_TEXT) {
        const IfaceText* text = TextOf(obj);
        // Text sources in order of preference: the list entry the answer's id picks (0xFFFF picks
        // none), the text in the answer, then the object's own strings if no string is set yet.
        if (text && text->listMode == 1 && msg.id != 0xFFFF) {
            ShowListEntry(obj, ListOf(text), u32(msg.id));
        } else if (msg.text[0]) {
            // The copy is one byte longer than the field and zeroed, so a text that fills the
            // field without a terminator still ends.
            char copy[sizeof msg.text + 1] = {};
            memcpy(copy, msg.text, sizeof msg.text);
            ShowString(obj, copy);
        } else if (obj->string.v == 0 && text && text->strings) {
            InterfaceManager_SetObjectText(obj, text->strings.v);
        }
    } else if (obj->kind == IFACE_KIND_CHILD && obj->state == IFACE_OBJ_NORMAL) {
        // The state is tested after the answer was applied, so a child object turned on by this
        // answer gets its reference in the same frame.
        InterfaceManager_SetObjectReference(InterfaceManager_Slot(obj->child), u32(msg.id), msg.result ? 1 : 0);
    }
    return v;
}

const WorldTimer* Timer(u32 type)
{
    const World* w = g_worldData.world.get();
    const u32* slots = w ? World_Table<const u32>(w->timers, w->numTimers) : nullptr;
    // Testing slots first also covers a missing world, as slots is null then and w is not read.
    // Slots that lead to no timer are skipped, and the first active match wins.
    for (u32 i = 0; slots && i < w->numTimers; i++)
        if (const WorldTimer* t = World_Table<const WorldTimer>(slots[i], 1); t && t->active && t->type == type)
            return t;
    return nullptr;
}

const WorldVariable* Variable(u32 id)
{
    const World* w = g_worldData.world.get();
    const u32* slots = w ? World_Table<const u32>(w->variables, w->numVariables) : nullptr;
    // Same walk as in Timer, but matched by the variable's id instead of a type.
    for (u32 i = 0; slots && i < w->numVariables; i++)
        if (const WorldVariable* v = World_Table<const WorldVariable>(slots[i], 1); v && v->active && v->id == id)
            return v;
    return nullptr;
}

u32 ModeOf(u32 h)
{
    const u8* mode = h ? World_Table<const u8>(h, 1) : nullptr;
    // A mode that cannot be read counts as 0, which differs from kShownMode, so RoleWorld prints
    // no number for it.
    return mode ? *mode : 0;
}

// Shows player message `n` (0 to 2) once: the message is taken when shown.
void ShowPlayerMessage(InterfaceObject* obj, u32 n)
{
    // The table holds the addresses of the globals, so clearing `message` below clears the global
    // itself. If two objects share a role, the first one moved takes the message.
    const char** const messages[] = {&g_playerMessage1, &g_playerMessage2, &g_playerMessage3};
    const char*& message = *messages[n];
    if (!message)
        return;
    DataSpan_AddBuilt(s_playerMessageCells, sizeof s_playerMessageCells);
    s_playerMessageCells[n] = Port_PtrToHandle(message);
    InterfaceManager_SetObjectText(obj, Port_PtrToHandle(&s_playerMessageCells[n]));
    message = nullptr;
}

void ShowRandom(InterfaceObject* obj, InterfaceHudInfo* info)
{
    // Prints a whole number, rounded: 7.6 shows as 8. Because the buffer is shared, the record's
    // handle leads to the number printed last.
    snprintf(s_rndText, sizeof s_rndText, "%1.0f", double(obj->rndValue));
    info->rndText = Port_PtrToHandle(s_rndText);
    ShowString(obj, s_rndText);
}

// What a role hands back to MoveObject: the value that replaces the time step, and the word that
// replaces the colour once the tracks have run.
struct Move {
    f32 value = kNoValue;
    bool selective = false; // roles 41 to 48 restart only what they name
    bool unhid = false;
    bool ref = false;
    u32 refWord = 0;
};

// Roles that read a number off the HUD record, the settings or the car's
// statistics: the value the object moves to.
void RoleReadout(InterfaceObject* obj, const InterfaceHudInfo* info, Move* m)
{
    const u8 role = obj->role;
    switch (role) {
    case ROLE_VALUE5: m->value = info->roleValue5; break;
    case ROLE_VALUE6: m->value = info->roleValue6; break;
    case ROLE_HEADING:
        if (const Thing* t = info->headingThing.get()) {
            const Vector4& fwd = t->mtxRows.v[2];
            // atan2f gives -pi to pi, so adding pi makes the angle run from 0 to a full turn. With
            // x = 1 and z = 0 the angle is pi and the value 50; with x = 0 and z = 1 the value is
            // 75.
            m->value = (atan2f(fwd.z, fwd.x) + 3.14159265f) * kHeadingScale;
        }
        break;
    case ROLE_HEALTH: m->value = f32(info->health); break;
    case ROLE_TURBO: m->value = info->turbo; break;
    case ROLE_SPEED: m->value = f32(info->speed); break;
    case ROLE_ALTITUDE: m->value = info->altitude; break;
    case ROLE_VALUE14: m->value = f32(info->roleValue14); break;
    case ROLE_VALUE15: m->value = f32(info->roleValue15); break;
    case ROLE_FLAG20:
        // While the flag is set, the value 0 makes Role restart the tracks each frame with a step
        // of 0. Once it clears there is no value, and the tracks run on with time.
        if (info->state[2])
            m->value = 0.0f;
        break;
    case ROLE_FLAG21:
        if (info->state[1])
            m->value = 0.0f;
        break;
    case ROLE_AMMO: m->value = f32(info->ammo); break;
    case ROLE_AMMO_PIPS: m->value = f32(info->ammoPips); break;
    case ROLE_SOUND_VOLUME: m->value = f32(s32(GameSettings_GetCodeVariable(208, 0))); break;
    case ROLE_MUSIC_VOLUME: m->value = f32(s32(GameSettings_GetCodeVariable(207, 0))); break;
    case ROLE_CODE4100: m->value = f32(s32(GameSettings_GetCodeVariable(4100, 0))); break;
    case ROLE_CODE4101: m->value = f32(s32(GameSettings_GetCodeVariable(4101, 0))); break;
    default:
        if (role >= ROLE_VALUES && role <= ROLE_VALUES_LAST) {
            // Eight values for roles 41 to 48, so role 41 reads the first and role 48 the last.
            const u16* values = info->values ? DataSpan_At<u16>(DataSpan{}, info->values, 8) : nullptr;
            if (values) {
                m->value = values[role - ROLE_VALUES];
                m->selective = true;
                // Being selective keeps Role from restarting all tracks each frame; position,
                // scale and colour restart only on a frame that reports a change.
                if (info->valuesChanged == 1)
                    RestartPose(obj);
            }
        } else if (role >= ROLE_STATS && role <= ROLE_STATS_LAST) {
            m->value = info->carStats[role - ROLE_STATS];
        }
        break;
    }
}

// Roles that show a text the HUD record names: its own text, a message, the
// weapon's name or a player message.
void RoleText(InterfaceObject* obj, const InterfaceHudInfo* info)
{
    const u8 role = obj->role;
    u32 ref = 0;
    switch (role) {
    case ROLE_TEXT:
        if (info->text[0]) {
            char copy[sizeof info->text + 1] = {};
            memcpy(copy, info->text, sizeof info->text);
            if (obj->kind == IFACE_KIND_TEXT)
                ShowString(obj, copy);
            // An object of another kind shows no text but still restarts its pose, so it can
            // accompany the message.
            RestartPose(obj);
        }
        return;
    case ROLE_PLAYER_MESSAGE1:
    case ROLE_PLAYER_MESSAGE1 + 1:
    case ROLE_PLAYER_MESSAGE3: ShowPlayerMessage(obj, u32(role - ROLE_PLAYER_MESSAGE1)); return;
    case ROLE_MESSAGE2: ref = info->messages[2]; break;
    case ROLE_MESSAGE3: ref = info->messages[3]; break;
    case ROLE_MESSAGE0: ref = info->messages[0]; break;
    case ROLE_MESSAGE1: ref = info->messages[1]; break;
    case ROLE_MESSAGE19: ref = info->message19; break;
    case ROLE_MESSAGE49: ref = info->message49; break;
    // Only ROLE_WEAPON_NAME gets here, as Role sends no other unlisted role to this function.
    default: ref = info->weaponName; break;
    }
    // An empty reference leaves the last text standing, and an unchanged one is not set again.
    if (ref && ref != obj->strings.v)
        InterfaceManager_SetObjectText(obj, ref);
}

// The reference role: the word the HUD record holds for the object's slot.
void RoleRef(InterfaceObject* obj, const IfaceObjectDef* def, const InterfaceHudInfo* info, Move* m)
{
    // The definition's id is the index into the record's references, so it is checked against
    // their count before use. An empty slot leaves the object's colour to its tracks.
    if (def->id >= kRefs || !info->refs[def->id])
        return;
    const u32 word = info->refs[def->id];
    // The pose restarts only when the word changes, while the word itself is handed on every frame
    // because the colour track would otherwise overwrite it.
    if (word != obj->refValue) {
        RestartPose(obj);
        obj->refValue = word;
    }
    m->ref = true;
    m->refWord = word;
}

// The timer and variable roles: the world's active timer of the object's type
// or its variable of the object's id, shown as a clock or a number when its
// mode shows it.
void RoleWorld(InterfaceObject* obj, const IfaceObjectDef* def, Move* m)
{
    const bool timer = obj->role == ROLE_TIMER;
    const WorldTimer* t = timer ? Timer(def->id) : nullptr;
    const WorldVariable* v = timer ? nullptr : Variable(def->id);
    if (!t && !v)
        return;
    // One of the two is set by now, and a missing timer means the variable is, so v can be read.
    m->value = t ? t->time : v->value;
    // The texture track is restarted here because Role's own restart for a value leaves it out.
    obj->texAnim.reset = 1;
    RestartPose(obj);
    if (obj->kind != IFACE_KIND_TEXT)
        return;
    // A timer or variable whose mode is not the shown one leaves the single space, which blanks
    // the text.
    char buf[16] = " ";
    if (t && ModeOf(t->mode.v) == kShownMode) {
        const s32 ms = Port_FloatToInt<s32>(t->time);
        // Minutes and seconds from milliseconds: 125000 gives 02:05.
        snprintf(buf, sizeof buf, "%.2d:%.2d", int(ms / 60000), int(ms / 1000 % 60));
    } else if (v && ModeOf(v->mode.v) == kShownMode) {
        snprintf(buf, sizeof buf, "%d", int(Port_FloatToInt<s32>(v->value)));
    }
    ShowString(obj, buf);
}

// The state role: the HUD record shows (1) or hides (0) the object; false
// when hidden, which ends the move.
bool RoleState(InterfaceObject* obj, const InterfaceHudInfo* info, Move* m)
{
    if (info->state[0] == 1) {
        obj->hidden = 0;
        m->unhid = true;
    } else if (info->state[0] == 0) {
        // A state other than 0 or 1 changes nothing here, and MoveObject's hidden test then
        // decides with the flag as it was.
        obj->hidden = 1;
        return false;
    }
    return true;
}

// The weapon roles: the icon of the weapon in the slot, none when it is empty.
void RoleWeapon(InterfaceObject* obj, const InterfaceHudInfo* info)
{
    const u8 role = obj->role;
    const u32 k = role == ROLE_WEAPON0 ? 0 : role == ROLE_WEAPON1 ? 1 : 2;
    // 0xFFFF stands for no texture.
    obj->texture = info->weapon[k] ? info->weaponIcon[k] : 0xFFFF;
}

// The random roles: a number drawn anew every half second, or one drifting
// towards a target drawn anew each time it gets there.
void RoleRandom(InterfaceObject* obj, const IfaceObjectDef* def, InterfaceHudInfo* info)
{
    if (obj->role == ROLE_RANDOM) {
        // The draw waits for the timer to fall below zero, and the text stays untouched in
        // between. The definition's id is the upper bound handed to the draw.
        if (obj->rndTimer < 0) {
            obj->rndTimer = 500;
            RestartPose(obj);
            obj->rndValue = RandomAdd(0.0f, f32(def->id));
            ShowRandom(obj, info);
        } else {
            obj->rndTimer -= g_iDeltaTimeMS;
        }
        return;
    }
    if (obj->rndTimer >= 0) {
        obj->rndTimer -= g_iDeltaTimeMS;
        ShowRandom(obj, info);
        return;
    }
    obj->rndTimer = 50;
    obj->rndValue += obj->rndStep;
    // The direction decides which side counts as past the target. From 20 to a target of 80 the
    // step is 6; the tenth step lands on 80, which is not yet past, and the eleventh reaches 86
    // and draws a new target.
    if (obj->rndDown ? obj->rndValue < obj->rndTarget : obj->rndValue > obj->rndTarget) {
        RestartPose(obj);
        obj->rndTarget = RandomAdd(0.0f, f32(def->id));
        obj->rndStep = (obj->rndTarget - obj->rndValue) * 0.1f;
        obj->rndDown = obj->rndTarget <= obj->rndValue;
    }
}

// The memory card roles: a save's file name, and the details of the one
// selected; false when the object hides, which ends the move.
bool RoleCard(Interface* iface, InterfaceObject* obj, const IfaceObjectDef* def)
{
    if (obj->role == ROLE_CARD_DETAILS) {
        const InterfaceObject* sel = iface->selected.get();
        // Details make sense only while a file name object is selected; otherwise the object
        // hides.
        if (!sel || sel->role != ROLE_CARD_NAME || !obj->stateAnim) {
            obj->hidden = 1;
            return false;
        }
        if (const char* details = GameSettings_GetActiveMemoryCardLevelDetails())
            ShowString(obj, details);
        // Cleared even when no details came back, in which case the earlier text stays. It must
        // happen before MoveObject tests hidden.
        obj->hidden = 0;
        return true;
    }
    if (iface->state != IFACE_ACTIVE)
        return true;
    const IfaceText* t = obj->kind == IFACE_KIND_TEXT ? TextOf(obj) : nullptr;
    // The text's strings lead to a cell, and the cell to the characters. A miss at either step
    // gives a null fallback.
    const u32* cell = t && t->strings ? DataSpan_Word<u32>(t, t->strings) : nullptr;
    const char* fallback = cell ? DataSpan_Word<char>(cell, *cell) : nullptr;
    const InterfaceHeader* header = DataSpan_Whole<InterfaceHeader>(iface->header);
    const char* name =
        GameSettings_GetActiveMemoryCardFileName(header && header->id == kHeaderCardScreen, def->id, fallback);
    if (!name || !obj->stateAnim) {
        obj->hidden = 1;
        return false;
    }
    ShowString(obj, name);
    // Unlike the details above, this path does not clear hidden itself; it has the object's
    // conditions checked instead.
    InterfaceManager_CheckConditions(iface, obj);
    return true;
}

// The role's part of the move, one step a role family; false when the move
// ends here. A value the role gave restarts the object's tracks (all but the
// selective roles') and shows on a text object.
bool Role(Interface* iface, InterfaceObject* obj, const IfaceObjectDef* def, InterfaceHudInfo* info, Move* m)
{
    const u8 role = obj->role;
    const bool text = obj->kind == IFACE_KIND_TEXT;
    switch (role) {
    case ROLE_QUERY: m->value = Query(iface, obj, def); break;
    // The definition's id means something different per role: here the number for the projection,
    // elsewhere a timer type, a variable id, a slot or the bound of a random draw.
    case ROLE_PROJECTION: Gfx_SetProjectionMatrix(f32(def->id)); break;
    case ROLE_TEXT:
    case ROLE_MESSAGE2:
    case ROLE_MESSAGE3:
    case ROLE_MESSAGE0:
    case ROLE_MESSAGE1:
    case ROLE_MESSAGE19:
    case ROLE_MESSAGE49:
    case ROLE_WEAPON_NAME:
    case ROLE_PLAYER_MESSAGE1:
    case ROLE_PLAYER_MESSAGE1 + 1:
    case ROLE_PLAYER_MESSAGE3: RoleText(obj, info); break;
    case ROLE_REF: RoleRef(obj, def, info, m); break;
    case ROLE_TIMER:
    case ROLE_VARIABLE: RoleWorld(obj, def, m); break;
    case ROLE_STATE:
        if (!RoleState(obj, info, m))
            return false;
        break;
    case ROLE_WEAPON0:
    case ROLE_WEAPON1:
    case ROLE_WEAPON2: RoleWeapon(obj, info); break;
    case ROLE_RANDOM:
    case ROLE_DRIFT: RoleRandom(obj, def, info); break;
    case ROLE_CARD_NAME:
    case ROLE_CARD_DETAILS:
        if (!RoleCard(iface, obj, def))
            return false;
        break;
    default: RoleReadout(obj, info, m); break;
    }
    // The value is used as a position along the tracks, not as a time to add, so they have to
    // start over each frame before it is applied.
    if (m->value != kNoValue && !m->selective) {
        obj->rot.reset = obj->pos.reset = obj->uv.reset = obj->scale.reset = obj->color.reset = 1;
    }
    // These three roles set their own text. Without the exception a timer's 02:05 would be
    // replaced by 125000.
    if (m->value != kNoValue && text && role != ROLE_QUERY && role != ROLE_TIMER && role != ROLE_VARIABLE)
        ShowValue(obj, m->value);
    return true;
}

} // namespace

// Works in a fixed order: text typing, dialog, role, hidden test, pictures and lists, then the key
// tracks. The role comes before the tracks because it decides their step and which of them
// restart.
void InterfaceManager_MoveObject(Interface* iface, InterfaceObject* obj, InterfaceHudInfo* data, f32 dt)
{
    if (!iface || !obj)
        return;
    const IfaceObjectDef* def = InterfaceManager_ObjectDef(obj);
    // Visibility is worked out by the last track below, so this tests the result of the previous
    // move.
    if (obj->visible.value) {
        if (obj->kind == IFACE_KIND_TEXT && obj->refresh)
            TypeOn(obj, dt);
        else if (obj->kind == IFACE_KIND_DEBUG_TEXT)
            DebugText(iface, obj);
    }
    if (iface->dialog)
        InterfaceManager_MoveDialogSystem(iface, obj, dt);
    Move m;
    if (data && def && !Role(iface, obj, def, data, &m))
        return;
    // Tested after the role, so that the state and card roles are still asked while the object is
    // hidden and can bring it back.
    if (obj->hidden && !m.unhid)
        return;

    // A gauge whose value is 40 has its restarted tracks stepped by 40, which poses it at that
    // point whatever the frame rate.
    const f32 step = m.value != kNoValue ? m.value : dt;
    if (obj->kind == IFACE_KIND_ANIM_IMAGE) {
        if (const IfaceTexAnim* ta = DataSpan_Whole<IfaceTexAnim>(obj->data)) {
            // An implausibly large key count is treated as no keys, and a picture chosen by a
            // variable then keeps its texture.
            const u32 n = ta->anim.numKeys <= 0x10000 ? ta->anim.numKeys : 0;
            const u32* keys = ta->fromVar && n ? DataSpan_Word<u32>(ta, ta->anim.keys, n) : nullptr;
            if (keys) {
                const s32 v = InterfaceManager_GetVar(iface, ta->var);
                // The variable is clamped to the keys: with 4 keys, -1 picks the first and 9 the
                // last.
                const u32 pick = v < 0 ? 0 : u32(v) >= n ? n - 1 : u32(v);
                obj->texture = u16(keys[pick]);
                // listIndex remembers the last pick, so the object's tracks restart only when the
                // picture changes and not on every frame.
                if (pick != obj->listIndex) {
                    obj->listIndex = pick;
                    InterfaceManager_RestartObject(obj);
                }
            } else if (!ta->fromVar) {
                ExtractTextureKey(&ta->anim, &obj->texAnim, step);
                obj->texture = obj->texAnim.texture;
            }
        }
    }
    if (obj->kind == IFACE_KIND_TEXT) {
        const IfaceText* text = TextOf(obj);
        const IfaceStringList* list = text && text->listMode == 1 ? ListOf(text) : nullptr;
        if (list && list->fromVar) {
            const s32 v = InterfaceManager_GetVar(iface, list->var);
            // Only negative numbers are caught here; ShowListEntry clamps those past the end.
            ShowListEntry(obj, list, v < 0 ? 0 : u32(v));
        }
    }

    const IfaceStateAnim* sa = obj->stateAnim ? DataSpan_Whole<IfaceStateAnim>(obj->stateAnim) : nullptr;
    const IfaceObjAnim* base = def && def->anim ? DataSpan_Word<IfaceObjAnim>(def, def->anim) : nullptr;
    static const KeyTrack kEmpty{};
    // A state's track wins when it has keys, then the definition's, then an empty one, so the
    // extractors always get a track to read. The choice is made per track: a state may replace the
    // colour and keep the base position.
    auto pick = [&](const KeyTrack* s, const KeyTrack* b) -> const KeyTrack* {
        if (s && s->count)
            return s;
        return b ? b : &kEmpty;
    };
    ExtractColorKey(pick(sa ? &sa->color : nullptr, base ? &base->color : nullptr), &obj->color, step);
    ExtractScaleKey(pick(sa ? &sa->scale : nullptr, base ? &base->scale : nullptr), &obj->scale, step);
    ExtractScaleKey(pick(sa ? &sa->pos : nullptr, base ? &base->pos : nullptr), &obj->pos, step);
    ExtractScaleKey(pick(sa ? &sa->rot : nullptr, base ? &base->rot : nullptr), &obj->rot, step);
    ExtractUVKey(pick(sa ? &sa->uv : nullptr, base ? &base->uv : nullptr), &obj->uv, step);
    // Takes dt and not step, so visibility follows real time even on a gauge. There is no base
    // track for it, and without a state animation the flag stays as it is.
    if (sa)
        ExtractActiveKey(&sa->active, &obj->visible, dt);
    // Has to follow the colour track, which would otherwise overwrite the word.
    if (m.ref)
        memcpy(obj->color.color, &m.refWord, sizeof m.refWord);
}
