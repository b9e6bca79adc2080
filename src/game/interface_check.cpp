// interface_check.cpp -- a screen's records checked against the memory that
// holds its header before the screen opens: scripts come from packs, so every
// handle and count they hold is outside input.
#include <algorithm>
#include <cstring>

#include "data_span.h"
#include "interface_manager.h"

namespace {

// Walks the tree of records below a screen header and resolves the handles and counts it meets
// before the screen is built from them. ScriptFits sets the span, checks the header and hands it
// to Header, which goes down through objects, events, variables and music. The lookups share one
// fault field: the first failure fills it, later lookups then give null, and the walk runs out.
// The text reported is therefore that of the first bad record in walking order.
struct Check {
    // Memory around the header; it must be set before the first lookup.
    DataSpan span;
    // Null while everything fits. It points at string literals, so it outlives the check and can
    // be kept by LogOnce.
    const char* fault = nullptr;

    // `count` T at `h`: none is fine when `h` is 0 and the records are optional.
    template <class T> const T* At(u32 h, u64 count, const char* what, bool optional = true)
    {
        // Keeps the first fault and makes callers stop, since they treat null as nothing to visit.
        if (fault)
            return nullptr;
        // With a count of 0 the handle isn't looked at, so its word may hold anything.
        if (!h || count == 0) {
            if (!optional)
                fault = what;
            return nullptr;
        }
        // A patched screen's records may lie in the menu patcher's built storage.
        const T* p = count <= 0xFFFFFF ? DataSpan_Near<T>(span, h, size_t(count)) : nullptr;
        if (!p)
            fault = what; // logged as lying outside the script's memory
        return p;
    }
    // Same check for a typed handle.
    template <class T> const T* At(H32<T> h, u64 count, const char* what, bool optional = true)
    {
        return At<T>(h.v, count, what, optional);
    }

    // Tracks are limited to 65535 keys. A track with no keys passes whatever its handle holds.
    template <class K> void Track(const KeyTrack& t, const char* what)
    {
        if (!fault && t.count && (t.count > 0xFFFF || !DataSpan_Near<K>(span, t.keys, t.count)))
            fault = what;
    }

    // At proves only the first character. The terminator must also come before the end of the
    // memory the string starts in, because later code runs strlen and strcmp over the name.
    void Name(H32<char> h, const char* what)
    {
        const char* s = At(h, 1, what);
        const DataSpan in = DataSpan_Of(s);
        if (!s || !in.lo)
            return;
        if (!memchr(s, 0, size_t(in.hi - reinterpret_cast<const u8*>(s))))
            fault = what;
    }

    void Font(H32<IfaceFont> h)
    {
        const IfaceFont* f = At(h, 1, "a font");
        if (!f)
            return;
        Track<KeyScale>(f->size, "a font's size keys");
        At<IfaceFontChar>(f->chars, f->numChars, "a font's characters");
        At<IfaceTypeSound>(f->typeSound, 1, "a font's type sound");
    }

    void TexAnim(const IfaceTexAnim* a)
    {
        if (a)
            At<u32>(a->anim.keys.v, a->anim.numKeys, "an animated image's textures");
    }

    // Proves the operand record is there, not that the variable it names exists;
    // InterfaceManager_GetVar bounds that index when it is read.
    void VarValue(u32 h) { At<IfaceVarValue>(h, 1, "an operand"); }
    void VarValue(H32<IfaceVarValue> h) { VarValue(h.v); }

    // Reads each data word by the action's type, matching InterfaceManager_ExecuteActions. Other
    // types are passed over, as running them does nothing.
    void Actions(const IfaceActionList& list)
    {
        const IfaceAction* a = At<IfaceAction>(list.actions, list.count, "an action list");
        for (u32 i = 0; a && i < list.count && !fault; i++) {
            if (a[i].type == 1)
                At<IfaceStateAction>(a[i].data, 1, "a state action");
            else if (a[i].type == 2) {
                if (const IfaceCodeAction* c = At<IfaceCodeAction>(a[i].data, 1, "a code action")) {
                    if (const IfaceCodeVar* v = At<IfaceCodeVar>(c->code, 1, "a code action's variable"))
                        VarValue(v->arg);
                    VarValue(c->value);
                }
            } else if (a[i].type == 3)
                VarValue(a[i].data);
        }
    }

    void Events(const IfaceEventList& list)
    {
        const IfaceEvent* e = At<IfaceEvent>(list.events, list.count, "an event list");
        for (u32 i = 0; e && i < list.count && !fault; i++) {
            const IfaceEventDef* d = At<IfaceEventDef>(e[i].def, 1, "an event's action");
            if (!d)
                continue;
            At<IfaceEventMod>(d->mods, d->numMods, "an event's variable changes");
            At<u8>(d->bytes, 3, "an event's bytes");
            // These types hold a table of operand handles, one for type 17 and two for 6 and 15,
            // so the table is checked first and then each operand it names.
            if (d->type == 6 || d->type == 15 || d->type == 17) {
                const u32* args = At<u32>(d->args, d->type == 17 ? 1 : 2, "an event's operands");
                for (u32 k = 0; args && k < (d->type == 17 ? 1u : 2u); k++)
                    VarValue(args[k]);
            }
        }
    }

    // Position and rotation use the same key record as scale; InterfaceManager_AddObject reads all
    // three with ExtractScaleKey.
    void Anim(u32 h)
    {
        const IfaceObjAnim* a = At<IfaceObjAnim>(h, 1, "an object's key tracks");
        if (!a)
            return;
        Track<KeyScale>(a->pos, "position keys");
        Track<KeyScale>(a->rot, "rotation keys");
        Track<KeyScale>(a->scale, "scale keys");
        Track<KeyColor>(a->color, "colour keys");
        Track<KeyUV>(a->uv, "texture rectangle keys");
    }

    void States(const IfaceObjectDef& d)
    {
        const IfaceStateDef* s = At<IfaceStateDef>(d.states, d.numStates, "an object's states");
        for (u32 i = 0; s && i < d.numStates && !fault; i++) {
            const IfaceStateAnim* a = At<IfaceStateAnim>(s[i].anim, 1, "a state's animation");
            // A state without an animation is allowed, so the walk goes on to the next one.
            if (!a)
                continue;
            Track<KeyActive>(a->active, "a state's on/off keys");
            Track<KeyScale>(a->pos, "a state's position keys");
            Track<KeyColor>(a->color, "a state's colour keys");
            Track<KeyScale>(a->scale, "a state's scale keys");
            Track<KeyUV>(a->uv, "a state's texture rectangle keys");
            Track<KeyScale>(a->rot, "a state's rotation keys");
            Actions(a->actions);
        }
    }

    void Dialog(u32 h)
    {
        const IfaceDialogList* list = At<IfaceDialogList>(h, 1, "a dialog list");
        const IfaceDialogEntry* e = list ? At<IfaceDialogEntry>(list->entries, list->count, "dialog entries") : nullptr;
        for (u32 i = 0; e && i < list->count && !fault; i++) {
            Name(e[i].soundName, "a dialog sound name");
            At<u32>(e[i].text, 1, "a dialog text");
            Actions(e[i].actions);
            const IfaceDialogChar* c = At<IfaceDialogChar>(e[i].chr, 1, "a dialog speaker");
            if (!c)
                continue;
            Font(c->font);
            const IfaceTexAnim* idle = At<IfaceTexAnim>(c->idle, c->numIdle, "a speaker's idle animations");
            // Needs no fault test of its own: once a fault is set, the remaining lookups return at
            // once.
            for (u32 k = 0; idle && k < c->numIdle; k++)
                TexAnim(&idle[k]);
            const IfaceTexAnim* talk = At<IfaceTexAnim>(c->talk, c->numTalk, "a speaker's talk animations");
            for (u32 k = 0; talk && k < c->numTalk; k++)
                TexAnim(&talk[k]);
            At<IfaceTexAnim>(c->special, 1, "a speaker's special animations");
            At<u32>(c->color, 1, "a speaker's colour");
        }
    }

    // The definition's type decides what its sub word points at, so each case checks a different
    // record.
    void Sub(const IfaceObjectDef& d)
    {
        switch (d.type) {
        case IFACE_DEF_IMAGE:
            // Only type 3 carries an animation record; InterfaceManager_AddObject reads the other
            // image types through their value.
            if (const IfaceImageDef* img = At<IfaceImageDef>(d.sub, 1, "an image"); img && img->type == 3)
                TexAnim(At<IfaceTexAnim>(img->anim, 1, "an animated image"));
            break;
        case IFACE_DEF_TEXT:
            if (const IfaceText* t = At<IfaceText>(d.sub, 1, "a text")) {
                Font(t->font);
                At<u32>(t->strings, 1, "a text's strings");
                if (const IfaceStringList* l = At<IfaceStringList>(t->list, 1, "a text's string list"))
                    if (const u32* tables = At<u32>(l->texts, l->count, "a string list's texts"))
                        for (u32 k = 0; k < l->count && !fault; k++)
                            At<u32>(tables[k], 1, "a string list's text table");
            }
            break;
        case IFACE_DEF_DIALOG: Dialog(d.sub); break;
        case IFACE_DEF_POLY:
            if (const IfacePoly* p = At<IfacePoly>(d.sub, 1, "a polygon"))
                At<IfacePolyPoint>(p->points, p->count, "a polygon's points");
            break;
        case IFACE_DEF_CHILD:
        case IFACE_DEF_CHILD_SYNC:
            // The child screen's own records are checked when it opens.
            if (const H32<InterfaceHeader>* cell = At<H32<InterfaceHeader>>(d.child, 1, "a child screen's cell"))
                At<InterfaceHeader>(*cell, 1, "a child screen");
            break;
        case IFACE_DEF_BOX:
            if (const IfaceBox* b = At<IfaceBox>(d.sub, 1, "a box"))
                Font(b->font);
            break;
        case IFACE_DEF_LINE: At<IfaceLine>(d.sub, 1, "a line"); break;
        case IFACE_DEF_DEBUG_TEXT:
            if (const IfaceDebugText* t = At<IfaceDebugText>(d.sub, 1, "a debug text"))
                Font(t->font);
            break;
        default: break;
        }
    }

    void Object(const IfaceObjectDef& d)
    {
        Anim(d.anim.v);
        At<u8>(d.query, 1, "an object's query byte");
        if (const IfaceRecord* r = At<IfaceRecord>(d.record, 1, "an object's record")) {
            At<IfaceStep>(r->steps, r->numSteps, "a record's steps");
            Events(r->events);
        }
        // The conditions' own operand words aren't followed here; Holds resolves them and fails a
        // condition whose operand is missing.
        if (const IfaceConditionList* c = At<IfaceConditionList>(d.conditions, 1, "an object's conditions"))
            At<IfaceCondition>(c->conds, c->count, "a condition list");
        States(d);
        Sub(d);
    }

    void Header(const InterfaceHeader& h)
    {
        // A slot counts as free while its object count is 0, so a screen without objects could not
        // occupy one.
        if (h.numObjects == 0) {
            fault = "no objects";
            return;
        }
        // The one list that must exist: a zero handle here is a fault.
        const IfaceObjectDef* objects = At<IfaceObjectDef>(h.objects, h.numObjects, "its objects", false);
        for (u32 i = 0; objects && i < h.numObjects && !fault; i++)
            Object(objects[i]);
        Events(h.events);
        if (const IfaceVarList* vars = At<IfaceVarList>(h.vars, 1, "a variable list")) {
            // The same limit as VarList in interface_create.cpp, so the variables checked are the
            // ones later read.
            const u32 n = vars->count < IFACE_MAX_VARS ? vars->count : IFACE_MAX_VARS;
            const IfaceVar* v = At<IfaceVar>(vars->vars, n, "the variables");
            for (u32 i = 0; v && i < n && !fault; i++)
                if (v[i].type == IFACE_VAR_CODE)
                    if (const IfaceCodeVar* c = At<IfaceCodeVar>(v[i].code, 1, "a code variable"))
                        VarValue(c->arg);
        }
        if (const IfaceMusic* m = At<IfaceMusic>(h.music, 1, "the music"))
            Name(m->name, "the music's name");
    }
};

struct Logged {
    u32 header;
    const char* fault;
};
constexpr u32 kLogged = 16;
// A ring of the latest faults; unused entries have a null fault and match nothing.
Logged s_logged[kLogged];
u32 s_loggedNext;

// Faults are compared by address, which works because they are literals. The seventeenth new entry
// lands on index 0 again, and the fault it replaces may then be logged once more.
void LogOnce(u32 header, const char* fault, bool outside)
{
    for (const Logged& l : s_logged)
        if (l.header == header && l.fault == fault)
            return;
    s_logged[s_loggedNext++ % kLogged] = Logged{header, fault};
    Port_Log("interface create: header 0x%08X not opened: %s%s\n", header, fault, outside ? " outside its memory" : "");
}

} // namespace

// Returns true when the walk ends without a fault. The header must be whole inside its span before
// any of its fields are read.
bool InterfaceManager_ScriptFits(const InterfaceHeader* header)
{
    Check c;
    c.span = DataSpan_Of(header);
    const u32 h = Port_PtrToHandle(header);
    if (const InterfaceHeader* hd = c.At<InterfaceHeader>(h, 1, "the header", false))
        c.Header(*hd);
    if (!c.fault)
        return true;
    // "no objects" is the only fault that isn't about memory, so it goes without the suffix.
    LogOnce(h, c.fault, strcmp(c.fault, "no objects") != 0);
    return false;
}
