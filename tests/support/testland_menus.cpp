// testland_menus.cpp -- the interface packs: each holds one screen under its
// own id (the title menu with the screens it leads to), and the world's pause
// menu, whose Resume and Quit rows work.
#include "script_builder.h"
#include "testland.h"

namespace Testland {

namespace {

// Header ids stay clear of the ids that carry built-in owners (2, 3, 7, 8).
constexpr u16 kHeaderIdBase = 100;
constexpr u32 kScreenMs = 20;

ScriptBuilder::Event On(u8 key, u8 action)
{
    ScriptBuilder::Event e;
    e.type = key;
    e.action = action;
    return e;
}

constexpr u8 kKeyB = 1, kKeyLeft = 13, kKeyRight = 14;
constexpr u8 kGoTo = 1, kBack = 2, kConfirm = 3, kStartProgression = 6, kQuit = 9, kMusicVolume = 22;

// A row shown in its normal and selected states, moving up and down to its neighbours.
ScriptBuilder::Object Text(const char* text, u8 record = 0, u8 up = 0, u8 down = 0,
                           std::vector<ScriptBuilder::Event> events = {ScriptBuilder::Event{}})
{
    ScriptBuilder::Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = text;
    o.active = record != 0;
    o.record = record;
    o.states = {ScriptBuilder::State{1}};
    if (record) {
        o.next[0] = up;
        o.next[1] = down;
        o.events = std::move(events);
        o.states.push_back(ScriptBuilder::State{2});
    }
    return o;
}

// "One Player": "Joyride" starts progression 0 from its first level; B goes back.
u32 OnePlayerMenu(PackWriter::Blob& b, u16 id, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    ScriptBuilder::Event joyride = On(IFACE_EVENT_A, kStartProgression);
    joyride.args = {IfaceVarValue{0, 0, 0}, IfaceVarValue{0, 0, 0}};
    s.objects = {Text("One Player"), Text("Joyride", 1, 0, 0, {joyride})};
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// "Options": left and right step the music volume by 10, a text shows it; B goes back.
u32 OptionsMenu(PackWriter::Blob& b, u16 id, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    ScriptBuilder::Event down = On(kKeyLeft, kMusicVolume);
    down.delta = -10;
    ScriptBuilder::Event up = On(kKeyRight, kMusicVolume);
    up.delta = 10;
    ScriptBuilder::Object volume = Text("");
    volume.role = 103;
    s.objects = {Text("Options"), Text("Music", 1, 0, 0, {down, up}), volume};
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

ScriptBuilder::Object Picture(u32 texture)
{
    ScriptBuilder::Object o;
    o.value = texture;
    return o;
}

// The title menu: a picture, its label, two rows leading to their screens, a
// screen following its load state, and the row last chosen kept in a saved constant.
u32 TitleMenu(PackWriter::Blob& b, u16 id, ScriptBuilder::Written* out)
{
    const u32 onePlayer = OnePlayerMenu(b, u16(id + 60), out);
    const u32 options = OptionsMenu(b, u16(id + 61), out);
    ScriptBuilder::Event toOnePlayer = On(IFACE_EVENT_A, kGoTo);
    toOnePlayer.target = onePlayer;
    ScriptBuilder::Event toOptions = On(IFACE_EVENT_A, kGoTo);
    toOptions.target = options;
    ScriptBuilder::Screen child;
    child.id = u16(id + 50);
    child.objects = {Text("Version")};
    LayOutMenu(child);
    child.objects[0].pos[0].v.y = 440; // below the rows
    const u32 childAt = ScriptBuilder::Write(b, child, out);

    ScriptBuilder::Screen s;
    s.id = id;
    s.loadIn = 100;
    s.mode = 1;
    s.objects = {Picture(1), Text("Main Menu"), Text("One Player", 1, 0, 2, {toOnePlayer}),
                 Text("Options", 2, 1, 0, {toOptions})};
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
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

} // namespace

u32 PauseMenu(PackWriter::Blob& b, std::vector<u32>* fonts)
{
    ScriptBuilder::Screen s;
    s.id = 9;
    s.loadIn = s.loadOut = 200;
    s.layer = 3;
    s.mode = 2;
    s.objects = {Text("Paused"), Text("Resume", 1, 0, 2, {On(IFACE_EVENT_A, kConfirm)}),
                 Text("Quit", 2, 1, 0, {On(IFACE_EVENT_A, kQuit)})};
    if (!fonts)
        return ScriptBuilder::Write(b, s);
    // In the world's font, its rows where the title's lie.
    LayOutMenu(s);
    ScriptBuilder::Written written;
    const u32 at = ScriptBuilder::Write(b, s, &written);
    *fonts = written.fonts;
    return at;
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
            // Its texts print in the pack's font; its picture is the pack's background.
            ScriptBuilder::Written written;
            at = TitleMenu(p.data, headerId, &written);
            const u32 font = AddMenuFontTexture(p, b.layout);
            for (u32 f : written.fonts)
                p.Texture(f, &IfaceFont::texture, font);
            if (!written.images.empty())
                p.Texture(written.images[0], &IfaceImageDef::value, font);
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
