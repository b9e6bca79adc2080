/*
 * Builds interface definitions in a script block and sets up interface slots from them directly,
 * for tests. Header lays out the records, Open fills a slot of g_interface from that header, and
 * Adopt links two slots that are already open. ListShown then drives the real object update to
 * collect the strings a list displays.
 */
#include "iface_slot_fixture.h"

namespace IfaceFixture {

namespace {

u8 Kind(u8 type)
{
    switch (type) {
    case IFACE_DEF_IMAGE: return IFACE_KIND_IMAGE;
    case IFACE_DEF_TEXT: return IFACE_KIND_TEXT;
    case IFACE_DEF_CHILD:
    case IFACE_DEF_CHILD_SYNC: return IFACE_KIND_CHILD;
    default: return IFACE_KIND_NONE;
    }
}

} // namespace

InterfaceHeader* Header(ScriptBlock& block, const std::vector<IfaceObjectDef>& defs, u32 loadIn, u32 loadOut)
{
    u32 first = 0;
    for (const IfaceObjectDef& d : defs) {
        const u32 h = ScriptBlock::H(block.Record(d));
        // Keeps the handle of the first record only. Open indexes the definitions as an array from
        // there, so the records must lie back to back.
        first = first ? first : h;
    }
    InterfaceHeader header{};
    header.numObjects = u32(defs.size());
    header.objects.v = first;
    header.loadInTime = loadIn;
    header.loadOutTime = loadOut;
    return block.Record(header);
}

s32 Open(s32 slot, const InterfaceHeader* header)
{
    InterfaceObject* objects = InterfaceManager_GetInterfaceObjects(header->numObjects);
    if (!objects)
        return -1;
    const IfaceObjectDef* defs = header->objects.get();
    Interface& im = g_interface[slot];
    im = Interface{};
    im.count = header->numObjects;
    im.index = u8(slot);
    im.header = H32<InterfaceHeader>::From(header);
    im.objects = H32<InterfaceObject>::From(objects);
    im.stateSeq = -1;
    // Modes 1 to 4 become inputs 0 to 3; other modes give -1.
    im.input = header->mode >= 1 && header->mode <= 4 ? header->mode - 1 : -1;
    im.inputDelay = 500;
    u8 best = 0;
    for (u32 i = 0; i < header->numObjects; i++) {
        const IfaceObjectDef& def = defs[i];
        InterfaceObject& o = objects[i];
        // The allocation index came with the object from the manager and has to survive the reset
        // on the next line.
        const u32 alloc = o.allocIndex;
        o = InterfaceObject{};
        o.allocIndex = alloc;
        o.def = H32<IfaceObjectDef>::From(&def);
        o.stateSound = -1;
        o.child = -1;
        o.refresh = o.animDone = 1;
        o.listIndex = u32(-1);
        o.role = def.role == 1 ? 0 : def.role;
        o.kind = Kind(def.type);
        if (o.kind == IFACE_KIND_TEXT)
            o.data = def.sub;
        const IfaceRecord* record = def.record ? def.record.get() : nullptr;
        // Selects the active object with the lowest non-zero record id: ids 7, 3, 5 select the
        // second. A best of 0 means none found yet, and on a tie the earlier object stays.
        if (def.active && record && record->id && (!best || record->id < best)) {
            best = record->id;
            im.selected = H32<InterfaceObject>::From(&o);
        }
    }
    return slot;
}

// Links both directions. Both slots must be open beforehand, since Open resets the slot and its
// objects and would wipe the links.
void Adopt(s32 parent, u32 obj, s32 child, bool sync)
{
    Obj(parent, obj).child = child;
    Interface& c = g_interface[child];
    c.isChild = 1;
    c.syncParent = sync;
    c.parent = u32(parent);
    for (u32 i = 0; i < c.count; i++)
        Obj(child, i).parent = H32<InterfaceObject>::From(&Obj(parent, obj));
}

InterfaceObject& Obj(s32 slot, u32 i) { return g_interface[slot].objects.get()[i]; }

// Sets the list's variable to each entry number in turn, runs the object update and copies the
// resulting string, with an empty one for null. The variable is restored at the end, but the
// object keeps the state of the last update. An object without a variable-driven list gives an
// empty result.
std::vector<std::string> ListShown(s32 slot, u32 i)
{
    Interface& im = g_interface[slot];
    InterfaceObject& obj = Obj(slot, i);
    const IfaceText* text = obj.data ? Port_Resolve<IfaceText>(obj.data) : nullptr;
    const IfaceStringList* list = text && text->listMode == 1 ? text->list.get() : nullptr;
    std::vector<std::string> shown;
    if (!list || !list->fromVar || list->var >= IFACE_MAX_VARS)
        return shown;
    const s32 kept = im.vars[list->var];
    for (u32 e = 0; e < list->count; e++) {
        im.vars[list->var] = s32(e);
        obj.hidden = 0;
        InterfaceManager_MoveObject(&im, &obj, nullptr, 0.0f);
        const char* s = obj.string ? obj.string.get() : nullptr;
        shown.push_back(s ? s : "");
    }
    im.vars[list->var] = kept;
    return shown;
}

} // namespace IfaceFixture
