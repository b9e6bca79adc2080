// testland_menus.cpp -- the interface packs: each holds one screen under its
// own id, and the world's pause menu.
#include "script_builder.h"
#include "testland.h"

namespace Testland {

namespace {

// Header ids stay clear of the ids that carry built-in owners (2, 3, 7, 8).
constexpr u16 kHeaderIdBase = 100;
constexpr u32 kScreenMs = 20;

ScriptBuilder::Object Text(const char* text, u8 record = 0)
{
    ScriptBuilder::Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = text;
    o.active = record != 0;
    o.record = record;
    if (record)
        o.events = {ScriptBuilder::Event{}};
    return o;
}

ScriptBuilder::Object Picture(u32 texture)
{
    ScriptBuilder::Object o;
    o.value = texture;
    return o;
}

// The title menu: a picture, its label, two rows, a screen following its load
// state, and the row last chosen kept in a saved constant.
u32 TitleMenu(PackWriter::Blob& b, u16 id)
{
    ScriptBuilder::Screen child;
    child.id = u16(id + 50);
    child.objects = {Text("Version")};
    const u32 childAt = ScriptBuilder::Write(b, child);

    ScriptBuilder::Screen s;
    s.id = id;
    s.loadIn = 100;
    s.mode = 1;
    s.objects = {Picture(1), Text("Main Menu"), Text("One Player", 1), Text("Options", 2)};
    ScriptBuilder::Object sync;
    sync.type = IFACE_DEF_CHILD_SYNC;
    sync.child = childAt;
    s.objects.push_back(sync);
    ScriptBuilder::Var row;
    row.save = 1;
    row.min = 1;
    row.max = 2;
    row.offset = 1;
    s.vars = {row};
    return ScriptBuilder::Write(b, s);
}

} // namespace

u32 PauseMenu(PackWriter::Blob& b)
{
    ScriptBuilder::Screen s;
    s.id = 9;
    s.loadIn = s.loadOut = 200;
    s.layer = 3;
    s.mode = 2;
    s.objects = {Text("Paused"), Text("Resume", 1), Text("Quit", 2)};
    return ScriptBuilder::Write(b, s);
}

void AddMenus(Build& b, const Model& m)
{
    PackWriter::Archive& a = b.Archive(kMenus);
    for (u32 id : m.interfaces) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_INTERFACE, id);
        p.BeginScripts(1);
        const u16 headerId = u16(kHeaderIdBase + id);
        u32 at;
        if (id == kMenuTitle) {
            at = TitleMenu(p.data, headerId);
        } else {
            // Start-up, loading and closing screens: a picture and a line of
            // text, ended by their timeout in their second frame.
            ScriptBuilder::Screen s;
            s.id = headerId;
            s.loadIn = 100 + id;
            s.objects = {Picture(2 + id), Text(id == kMenuLoading ? "Loading" : "Please wait")};
            s.events = {ScriptBuilder::EndAfter(kScreenMs)};
            at = ScriptBuilder::Write(p.data, s);
        }
        p.SetScript(0, at, id);
        // The title menu's sound is the share pack's first, so the share
        // pack is loaded from the title on.
        if (id == kMenuTitle && !m.shareSounds.empty()) {
            p.refs[0] = {kShare, 1};
            p.SoundSlot(kShareSound | 0);
        }
    }
}

} // namespace Testland
