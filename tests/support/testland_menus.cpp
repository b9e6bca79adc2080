// testland_menus.cpp -- the interface packs: each holds one screen under its
// own id (the title menu with the screens it leads to: One Player's Drag
// Race, Battle and Joyride through their options, world selects and the car
// and item selects into the race; the card screens, Game Settings, the
// Extras screen and the quit confirmation), the closing screen of a won
// level, which unlocks a car, and the world's pause menu, whose Resume, Save
// and Quit rows work. The selected row of every menu shows in yellow.
#include <iterator>

#include "script_builder.h"
#include "testland.h"

namespace Testland {

namespace {

// Header ids stay clear of the ids that carry built-in owners (2, 3, 7, 8),
// but for the car and item selects and the naming screen, which take them.
constexpr u16 kHeaderIdBase = 100;
constexpr u32 kScreenMs = 20;
constexpr u32 kCarAgainMs = 100; // how often the car select asks for its car again
constexpr u32 kNoTexture = 0xFFFF; // a picture of this texture draws nothing
// The title menu's rows lie on the console layout's grid; settings rows too,
// with their values and arrows to the right.
constexpr f32 kMainFirstRowY = 198, kMainRowStep = 26;
constexpr f32 kSettingsFirstY = 198, kSettingsStep = 26, kSettingsLabelX = 200, kSettingsValueX = 440,
              kFooterY = 420;

ScriptBuilder::Event On(u8 key, u8 action)
{
    ScriptBuilder::Event e;
    e.type = key;
    e.action = action;
    return e;
}

constexpr u8 kKeyB = 1, kKeyLeft = 13, kKeyRight = 14, kEventAllReady = 31;
constexpr u8 kGoTo = 1, kBack = 2, kConfirm = 3, kQuit = 9, kActions = 11, kNothing = 12, kOwnerBytes = 13,
             kOwnerByte = 14, kProgression = 15, kChoose = 17, kSaveGame = 19, kSetSaveName = 21, kMusicVolume = 22,
             kSoundVolume = 23, kSystemReset = 25, kGoToParent = 32;
// The card device and file a save goes to, the letters of a save's name
// (A to Z, 0 to 9, a blank) and the name the pause menu saves under.
constexpr u32 kCodeDevice = 503, kCodeFileIndex = 504;
constexpr s32 kSaveLetters = 37;
constexpr size_t kSaveNameLetters = 10;
constexpr u16 kHeaderSaveName = 7; // the naming screen's built-in id
constexpr const char* kPauseSaveName = "PAUSE SAVE";
constexpr u8 kRoleSoundVolume = 102, kRoleMusicVolume = 103, kRoleCarStat = 70;
// The selection screens' titles above their panes; the car select's rows,
// and its car's bars below the menu car.
constexpr f32 kSelectTitleY = 30, kPaneRowStep = 25, kStatsY = 340, kStatStep = 70;
constexpr u8 kStateLoadingIn = 4; // the object state of a screen loading in
// The code variable the sound mode's list shows, the difficulty's, and the
// one marking the settings changed.
constexpr u32 kCodeSoundMode = 214, kCodeDifficulty = 200, kCodeSettingsChanged = 202;
// A car's unlock (argument: the car), and the car a won level unlocks: the
// first the game starts with locked.
constexpr u32 kCodeCarUnlocked = 100;
constexpr u16 kWonCar = 6;
// The code variable of a track's unlock, which the world selects' rows test.
constexpr u32 kCodeTrackUnlock = 101;
// Code variables the modes' options set.
constexpr u32 kCodeRoundCheck = 300, kCodeVersusMode = 301, kCodePointTarget = 304, kCodeRounds = 305,
              kCodeOpponents = 307;
// The game's own numbers of cars and items: the selects' choices range over them.
constexpr u32 kRetailCars = 33, kRetailItems = 12;

// A row shown in its normal state and, while it is selected, in yellow,
// moving up and down to its neighbours.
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
        ScriptBuilder::State selected{2};
        selected.color = {KeyColor{{255, 208, 0, 255}, 0, 0, {}, 0.0f}};
        o.states.push_back(selected);
    }
    return o;
}

// A mode's row of One Player and what it leads to: its options (code
// variables set by an action list), its world select of progression
// `progression` and, shared by the modes, the car and item selects.
struct Mode {
    const char* row;
    u32 progression;
    std::vector<ScriptBuilder::Action> options;
    u16 track; // the track its one level stands for (unlocked in a new game)
};

ScriptBuilder::Action SetCode(u32 code, u16 value)
{
    ScriptBuilder::Action a;
    a.type = 2;
    a.code = code;
    a.value = IfaceVarValue{0, 0, value};
    return a;
}

ScriptBuilder::Event Goto(u32 target, u8 key = IFACE_EVENT_A)
{
    ScriptBuilder::Event e = On(key, kGoTo);
    e.target = target;
    return e;
}

// A selection screen (header id 8) holding one player's pane, a child
// screen of the built-in selection id `pane` shows; `ready` runs once the
// player has chosen in it.
u32 Selection(PackWriter::Blob& b, const char* title, u32 pane, ScriptBuilder::Event ready,
              ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = 8;
    s.mode = 1;
    ScriptBuilder::Object holder;
    holder.type = IFACE_DEF_CHILD;
    holder.role = 3;  // a player's pane
    holder.input = 1; // the first pad's player
    holder.child = pane;
    holder.states = {ScriptBuilder::State{1}}; // shown, and with it the pane
    s.objects = {Text(title), holder};
    ready.type = kEventAllReady;
    s.events = {ready, On(kKeyB, kBack)};
    LayOutMenu(s);
    // The title above the pane's rows; the menu car stands where the pane
    // lies, ahead of the menu camera.
    s.objects[0].pos[0].v.y = kSelectTitleY;
    s.objects[1].pos = {KeyScale{kMenuCarAt, 0, 0, {}, 0, {}}};
    return ScriptBuilder::Write(b, s, out);
}

// The object the menu car is linked to: its position is in the menu
// camera's space (the text rows' are in screen units), so the car stands at
// kMenuCarAt ahead of the camera. A picture of no texture, which draws
// nothing itself: a text here would bring a font of its own sizes on the
// menu font's texture, and a texture has one font, so every text of the
// pane would print in those sizes.
ScriptBuilder::Object MenuCar()
{
    ScriptBuilder::Object car;
    car.value = kNoTexture;
    car.states = {ScriptBuilder::State{1}};
    car.linkId = kMenuCarLink;
    car.pos = {KeyScale{kMenuCarAt, 0, 0, {}, 0, {}}};
    car.scale = {KeyScale{{1, 1, 1, 1}, 0, 0, {}, 0, {}}};
    return car;
}

// The item select: a pane of the built-in id 3 with the menu car again and an
// item list, whose A loads the item onto the car's rack and chooses it (the
// item shown loads as the pane opens); once chosen, the choices are confirmed,
// which starts the race.
u32 ItemSelect(PackWriter::Blob& b, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen pane;
    pane.id = 3;
    pane.mode = 1;
    ScriptBuilder::Event load = On(IFACE_EVENT_A, kOwnerByte);
    load.bytes = {0};
    ScriptBuilder::Event choose = On(IFACE_EVENT_A, kChoose);
    choose.args = {IfaceVarValue{1, 0, 0}};
    ScriptBuilder::Object items = Text("", 1, 0, 0, {load, choose});
    items.list = {"Item 0", "Item 1", "Item 2"};
    items.listVar = 0;
    pane.objects = {Text("Item"), items};
    pane.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, s32(kRetailItems) - 1, 0}};
    ScriptBuilder::Event loadFirst = load;
    loadFirst.type = IFACE_EVENT_TIMEOUT;
    loadFirst.delay = kScreenMs;
    pane.events = {loadFirst};
    LayOutMenu(pane);
    pane.objects.push_back(MenuCar());
    return Selection(b, "Item Select", ScriptBuilder::Write(b, pane, out), On(0, kConfirm), out);
}

// The car select: a pane of the built-in id 2 that reads "Vehicle" and
// "Select" over the car list and shows the menu car, made as the pane opens
// and shown from the first step; left and right step the car, A chooses it;
// once chosen, the item select follows.
u32 CarSelect(PackWriter::Blob& b, u32 itemSelect, bool carousel, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen pane;
    pane.id = 2;
    pane.mode = 1;
    ScriptBuilder::Event make = On(IFACE_EVENT_TIMEOUT, kOwnerBytes);
    make.delay = kScreenMs;
    make.bytes = {0, u8(kMenuCarLink), 0xFF};
    std::vector<ScriptBuilder::Event> step[2];
    for (int i = 0; i < 2; i++) {
        ScriptBuilder::Event show = make;
        show.type = i ? kKeyRight : kKeyLeft;
        show.delay = 0;
        // The first message makes the car, the next links it to the pane's object.
        step[i] = {show, show};
    }
    // A car is made by one choice message and shown from the next, so the
    // list asks again every so often: the car the screen opened with shows
    // without a key.
    ScriptBuilder::Event again = make;
    again.delay = kCarAgainMs;
    ScriptBuilder::Object cars = Text("", 1, 0, 0, {again});
    for (const auto& s : step)
        cars.events.insert(cars.events.end(), s.begin(), s.end());
    // A name for each of the game's cars, as the choice ranges over them all.
    for (u32 c = 0; c < kRetailCars; c++)
        cars.list.push_back("Car " + std::to_string(c));
    cars.listVar = 0;
    IfaceStep next{}; // its values by direction: up, down, left, right
    next.var = 0;
    next.val[2] = -1;
    next.val[3] = 1;
    cars.steps = {next};
    pane.objects = {Text("Vehicle"), Text("Select"), cars};
    // The car's four bars, as numbers in a row below the menu car.
    for (u8 k = 0; k < 4; k++) {
        ScriptBuilder::Object bar = Text("");
        bar.role = u8(kRoleCarStat + k);
        pane.objects.push_back(bar);
    }
    pane.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, s32(kRetailCars) - 1, 0}};
    ScriptBuilder::Event choose = On(IFACE_EVENT_A, kChoose);
    choose.args = {IfaceVarValue{1, 0, 0}};
    pane.events = {make, choose};
    LayOutMenu(pane);
    // The labels and the car's name close together over the strip, all of
    // them within the part of the pane a two-player pane keeps.
    for (size_t i = 0; i < 3; i++)
        pane.objects[i].pos[0].v.y = kMenuFirstRowY + kPaneRowStep * f32(i);
    for (size_t k = 0; k < 4; k++)
        pane.objects[3 + k].pos[0].v = {kMenuTextX + kStatStep * (f32(k) - 1.5f), kStatsY, 0, 1};
    pane.objects.push_back(MenuCar());
    if (carousel)
        AddCarousel(pane, 2);
    return Selection(b, "Car Select", ScriptBuilder::Write(b, pane, out), Goto(itemSelect), out);
}

// A mode's world select: one row showing the level the screen's variable 0
// holds (the progression's one) by the name of its track, which variable 1
// holds, from a list of track names; left and right step both together; A
// sets the progression at that level and goes to the car select; the row
// shows while that track is unlocked.
u32 WorldSelect(PackWriter::Blob& b, u16 id, const Mode& mode, const std::string& world, u32 carSelect,
                ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    ScriptBuilder::Event pick = On(IFACE_EVENT_A, kProgression);
    pick.args = {IfaceVarValue{0, 0, u16(mode.progression)}, IfaceVarValue{1, 0, 0}};
    ScriptBuilder::Object row = Text(world.c_str(), 1, 0, 0, {pick, Goto(carSelect)});
    // The names of the tracks up to the mode's, every one the world's: the
    // list is read at the track's number.
    row.list.assign(size_t(mode.track) + 1, world);
    row.listVar = 1;
    row.steps = {IfaceStep{0, {0, 0, -1, 1}, {}, {}}, IfaceStep{1, {0, 0, -1, 1}, {}, {}}};
    ScriptBuilder::Condition unlocked;
    unlocked.type = 2;
    unlocked.value = 1;
    unlocked.code = kCodeTrackUnlock;
    unlocked.arg = IfaceVarValue{1, 0, 1};
    row.condType = 1;
    row.conditions = {unlocked};
    s.objects = {Text(mode.row), row};
    s.vars = {ScriptBuilder::Var{IFACE_VAR_CONST, 0, 0, 0, 0},
              ScriptBuilder::Var{IFACE_VAR_CONST, 0, s32(mode.track), s32(mode.track), s32(mode.track)}};
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// A mode's options: A sets its code variables and goes to its world select.
// Drag Race's also shows its opponent count as a row between "Start" and
// "Back" (inert rows: A anywhere goes on).
u32 ModeOptions(PackWriter::Blob& b, u16 id, const Mode& mode, u32 worldSelect, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    ScriptBuilder::Event set = On(IFACE_EVENT_A, kActions);
    set.actions = mode.options;
    s.objects = {Text(mode.row), Text("Options")};
    if (mode.progression == kProgressionDrag)
        for (ScriptBuilder::Object row : {Text("Start", 1, 3, 2), Text("Opponents", 2, 1, 3), Text("Back", 3, 2, 1)})
            s.objects.push_back(row);
    s.events = {set, Goto(worldSelect), On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// "One Player": the rows "Drag Race", "Battle" and "Joyride", each leading
// through its options and world select to the car and item selects and the
// race; B goes back.
u32 OnePlayerMenu(PackWriter::Blob& b, u16 id, const Model& m, ScriptBuilder::Written* out)
{
    const Mode modes[] = {
        {"Drag Race", kProgressionDrag, {SetCode(kCodeRoundCheck, 0), SetCode(kCodeOpponents, 1)}, 5},
        {"Battle", kProgressionBattle,
         {SetCode(kCodeRoundCheck, 1), SetCode(kCodeVersusMode, 1), SetCode(kCodePointTarget, 99),
          SetCode(kCodeRounds, 2)},
         39},
        {"Joyride", kProgressionJoyride, {SetCode(kCodeRoundCheck, 0)}, 0},
    };
    const u32 carSelect = CarSelect(b, ItemSelect(b, out), m.carousel, out);
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    s.objects = {Text("One Player")};
    const u8 rows = u8(std::size(modes));
    for (u8 i = 0; i < rows; i++) {
        const Mode& mode = modes[i];
        const std::string& world = mode.progression == kProgressionBattle && !m.extraWorlds.empty()
                                       ? m.extraWorlds[0].name
                                       : m.world.name;
        const u32 worldSelect = WorldSelect(b, u16(id + 5 + i), mode, world, carSelect, out);
        const u32 options = ModeOptions(b, u16(id + 2 + i), mode, worldSelect, out);
        const u8 record = u8(i + 1);
        s.objects.push_back(
            Text(mode.row, record, u8(i ? record - 1 : rows), u8(i + 1 < rows ? record + 1 : 1), {Goto(options)}));
    }
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// A settings row of four objects at `y`: its label holding the record, the
// value, and two arrows ("-" and "+", which the menu font has) shown while the row is selected.
void SettingsRow(ScriptBuilder::Screen& s, const char* name, u8 record, u8 up, u8 down,
                 std::vector<ScriptBuilder::Event> events, ScriptBuilder::Object value, f32 y)
{
    ScriptBuilder::Object label = Text(name, record, up, down, std::move(events));
    label.pos = {KeyScale{{kSettingsLabelX, y, 0, 1}, 0, 0, {}, 0, {}}};
    value.pos = {KeyScale{{kSettingsValueX, y, 0, 1}, 0, 0, {}, 0, {}}};
    s.objects.push_back(label);
    s.objects.push_back(value);
    for (f32 x : {kSettingsValueX - 90, kSettingsValueX + 90}) {
        ScriptBuilder::Object arrow = Text(x < kSettingsValueX ? "-" : "+");
        arrow.pos = {KeyScale{{x, y, 0, 1}, 0, 0, {}, 0, {}}};
        arrow.condType = 1;
        arrow.conditions = {ScriptBuilder::Condition{1, record}};
        s.objects.push_back(arrow);
    }
}

// A footer: a child screen of one hint line, shown while a row it names is selected.
ScriptBuilder::Object Footer(PackWriter::Blob& b, u16 id, const char* hint, std::vector<u8> rows,
                             ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen line;
    line.id = id;
    line.objects = {Text(hint)};
    LayOutMenu(line);
    line.objects[0].pos[0].v.y = kFooterY;
    ScriptBuilder::Object f;
    f.type = IFACE_DEF_CHILD;
    f.states = {ScriptBuilder::State{1}}; // shown: its conditions load the line in and out
    f.child = ScriptBuilder::Write(b, line, out);
    f.condType = 1;
    for (u8 r : rows)
        f.conditions.push_back(ScriptBuilder::Condition{1, r});
    return f;
}

// "Game Settings": the rows Controller (to the controls screen), Cheats,
// Difficulty, Music and SFX, four objects each on a 26-unit grid, a
// left-right footer and a volume footer; left and right on Music step its
// volume by 10. B leaves through the save reminder.
u32 OptionsMenu(PackWriter::Blob& b, u16 id, u32 reminder, ScriptBuilder::Written* out)
{
    enum : u8 { kController = 1, kCheats, kDifficulty, kMusic, kSfx };
    ScriptBuilder::Screen controls;
    controls.id = u16(id + 20);
    controls.mode = 1;
    controls.objects = {Text("Controls"), Text("Layout 0")};
    controls.events = {On(kKeyB, kBack)};
    LayOutMenu(controls);
    const u32 controlsAt = ScriptBuilder::Write(b, controls, out);

    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    s.objects = {Text("Game Settings")};
    const auto volume = [](u8 key, u8 action, s32 delta) {
        ScriptBuilder::Event e = On(key, action);
        e.delta = delta;
        return e;
    };
    const auto value = [](const char* text, u8 role = 0) {
        ScriptBuilder::Object v = Text(text);
        v.role = role;
        return v;
    };
    ScriptBuilder::Object difficulty = Text("");
    difficulty.list = {"Easy", "Normal", "Hard"};
    difficulty.listVar = 1;
    // A change of a setting marks the settings changed, so that leaving
    // through the save reminder saves them; stepping the difficulty also
    // stores it.
    ScriptBuilder::Action store = SetCode(kCodeDifficulty, 0);
    store.value = IfaceVarValue{1, 0, 1};
    const auto changing = [](u8 key, std::vector<ScriptBuilder::Action> also) {
        ScriptBuilder::Event e = On(key, kActions);
        e.actions = std::move(also);
        e.actions.push_back(SetCode(kCodeSettingsChanged, 1));
        return e;
    };
    const std::vector<ScriptBuilder::Event> changed = {changing(kKeyLeft, {store}), changing(kKeyRight, {store})};
    ScriptBuilder::Object cheats = value("Off");
    f32 y = kSettingsFirstY;
    SettingsRow(s, "Controller", kController, kSfx, kCheats, {Goto(controlsAt)}, value("Pad"), y);
    SettingsRow(s, "Cheats", kCheats, kController, kDifficulty, {ScriptBuilder::Event{}}, cheats, y += kSettingsStep);
    SettingsRow(s, "Difficulty", kDifficulty, kCheats, kMusic, changed, difficulty, y += kSettingsStep);
    s.objects[s.objects.size() - 4].steps = {IfaceStep{1, {0, 0, -1, 1}, {}, {}}};
    SettingsRow(s, "Music", kMusic, kDifficulty, kSfx,
                {volume(kKeyLeft, kMusicVolume, -10), volume(kKeyRight, kMusicVolume, 10), changing(kKeyLeft, {}),
                 changing(kKeyRight, {})},
                value("", kRoleMusicVolume), y += kSettingsStep);
    SettingsRow(s, "SFX", kSfx, kMusic, kController,
                {volume(kKeyLeft, kSoundVolume, -10), volume(kKeyRight, kSoundVolume, 10), changing(kKeyLeft, {}),
                 changing(kKeyRight, {})},
                value("", kRoleSoundVolume), y += kSettingsStep);
    s.objects.push_back(Footer(b, u16(id + 21), "Left Right to change", {kDifficulty}, out));
    s.objects.push_back(Footer(b, u16(id + 22), "Volume", {kMusic}, out));
    // The menu's look, with the rows kept where they are.
    std::vector<std::vector<KeyScale>> at;
    for (const ScriptBuilder::Object& o : s.objects)
        at.push_back(o.pos);
    LayOutMenu(s);
    for (size_t i = 1; i < s.objects.size(); i++)
        if (!at[i].empty())
            s.objects[i].pos = at[i];
    ScriptBuilder::Var selected, level, sound;
    selected.type = IFACE_VAR_SELECTED;
    selected.update = 1; // the arrows and footers follow the selection
    selected.min = 1;
    selected.max = kSfx;
    level.type = IFACE_VAR_CODE;
    level.code = kCodeDifficulty;
    level.max = 2;
    sound.type = IFACE_VAR_CODE;
    sound.code = kCodeSoundMode;
    sound.max = 1;
    s.vars = {selected, level, sound};
    s.events = {Goto(reminder, kKeyB)};
    return ScriptBuilder::Write(b, s, out);
}

// The save reminder Game Settings leave through; its row goes back to the
// title (the menu patcher takes the player there at once).
u32 Reminder(PackWriter::Blob& b, u16 id, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    s.objects = {Text("Be sure to save your settings"), Text("OK", 1, 1, 1, {On(IFACE_EVENT_A, kBack)})};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

ScriptBuilder::Object Picture(u32 texture)
{
    ScriptBuilder::Object o;
    o.value = texture;
    return o;
}

// A card screen (load or save): the slot row steps the phase variable on and
// goes to `next`, a hint follows the phase, and Back steps the phase back. A
// card screen shown as a child screen (`child`) goes on in its parent's place.
u32 CardScreen(PackWriter::Blob& b, u16 id, const char* title, u32 next, bool child, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    ScriptBuilder::Event pick = Goto(next);
    if (child)
        pick.action = kGoToParent;
    pick.mods = {IfaceEventMod{0, {}, 1}};
    ScriptBuilder::Event back = On(IFACE_EVENT_A, kNothing);
    back.mods = {IfaceEventMod{0, {}, -1}};
    ScriptBuilder::Object hint = Text("");
    hint.list = {"Choose a slot", "Choose a file"};
    hint.listVar = 0;
    s.objects = {Text(title), Text(" Memory Card Slot A", 1, 2, 2, {pick}), hint, Text("Back", 2, 1, 1, {back})};
    ScriptBuilder::Var phase;
    phase.max = 1;
    s.vars = {phase};
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// A screen of a title and rows, the rows' A going to `targets` (-1: back).
u32 Simple(PackWriter::Blob& b, u16 id, const char* title, const std::vector<std::pair<const char*, s64>>& rows,
           ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    s.objects = {Text(title)};
    const u8 n = u8(rows.size());
    for (u8 i = 0; i < n; i++) {
        const u8 record = u8(i + 1);
        const ScriptBuilder::Event go = rows[i].second < 0 ? On(IFACE_EVENT_A, kBack) : Goto(u32(rows[i].second));
        s.objects.push_back(Text(rows[i].first, record, i ? u8(record - 1) : n, record < n ? u8(record + 1) : 1, {go}));
    }
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// The naming screen (the built-in id that reads the save's name into the
// first ten variables as letters): Done names the save so and goes on to
// `saving`.
u32 Naming(PackWriter::Blob& b, u32 saving, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = kHeaderSaveName;
    s.mode = 1;
    ScriptBuilder::Event name = On(IFACE_EVENT_A, kSetSaveName);
    name.id = 0; // its letters from variable 0 on
    s.objects = {Text("NAME SAVED GAME"), Text("Done", 1, 1, 1, {name, Goto(saving)})};
    ScriptBuilder::Var letter;
    letter.max = kSaveLetters - 1;
    s.vars.assign(kSaveNameLetters, letter);
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// The quit confirmation: its title, a warning line, "Yes, Quit" (which ends
// the program) and "No" (back).
u32 ConfirmQuit(PackWriter::Blob& b, u16 id, ScriptBuilder::Written* out)
{
    ScriptBuilder::Screen s;
    s.id = id;
    s.mode = 1;
    s.objects = {Text("Confirm Quit"), Text("Are you sure"), Text("Yes, Quit", 1, 2, 2, {On(IFACE_EVENT_A, kSystemReset)}),
                 Text("No", 2, 1, 1, {On(IFACE_EVENT_A, kBack)})};
    s.events = {On(kKeyB, kBack)};
    LayOutMenu(s);
    return ScriptBuilder::Write(b, s, out);
}

// The title menu: a picture, its label, the rows One Player, Multi-Player
// (which leads nowhere), Load Game, Save Game, Options and Extras on a
// 26-unit grid from y 198, a screen following its load state, and the row
// last chosen kept in a saved variable; B asks to quit.
u32 TitleMenu(PackWriter::Blob& b, u16 id, const Model& m, ScriptBuilder::Written* out)
{
    const u32 onePlayer = OnePlayerMenu(b, u16(id + 60), m, out);
    const u32 options = OptionsMenu(b, u16(id + 61), Reminder(b, u16(id + 62), out), out);
    // The card screens: loading goes through the load progress, saving through naming.
    const u32 loadProgress = Simple(b, u16(id + 63), "LOAD GAME", {{"Continue without loading", -1}}, out);
    const u32 saving = Simple(b, u16(id + 64), "SAVING", {}, out);
    const u32 naming = Naming(b, saving, out);
    const u32 load = CardScreen(b, u16(id + 66), "Load", loadProgress, false, out);
    ScriptBuilder::Screen saveWrap;
    saveWrap.id = u16(id + 67);
    ScriptBuilder::Object sync;
    sync.type = IFACE_DEF_CHILD_SYNC;
    sync.states = {ScriptBuilder::State{1}}; // shown, and with it the child screen
    sync.child = CardScreen(b, u16(id + 68), "Save", naming, true, out);
    saveWrap.objects = {sync};
    const u32 save = ScriptBuilder::Write(b, saveWrap, out);
    const u32 extras = Simple(b, u16(id + 69), "Extras", {{"Back", -1}}, out);
    const u32 quit = ConfirmQuit(b, u16(id + 70), out);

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
    s.objects = {Picture(1), Text("Main Menu")};
    const std::pair<const char*, s64> rows[] = {{"One Player", onePlayer}, {"Multi-Player", -1}, {"Load Game", load},
                                                {"Save Game", save},        {"Options", options},  {"Extras", extras}};
    const u8 n = u8(std::size(rows));
    for (u8 i = 0; i < n; i++) {
        const u8 record = u8(i + 1);
        ScriptBuilder::Event go = On(IFACE_EVENT_A, kGoTo);
        go.target = rows[i].second;
        s.objects.push_back(Text(rows[i].first, record, i ? u8(record - 1) : n, record < n ? u8(record + 1) : 1, {go}));
    }
    s.objects.push_back(sync);
    s.objects.back().child = childAt;
    ScriptBuilder::Var row;
    row.type = IFACE_VAR_SELECTED;
    row.save = 1;
    row.min = 1;
    row.max = n;
    row.offset = 1;
    s.vars = {row};
    s.events = {Goto(quit, kKeyB)};
    LayOutMenu(s);
    for (u8 i = 0; i < n; i++)
        s.objects[2 + i].pos[0].v.y = kMainFirstRowY + kMainRowStep * f32(i);
    return ScriptBuilder::Write(b, s, out);
}

} // namespace

u32 TitleMenuScript(PackWriter::Blob& b, const Model& m) { return TitleMenu(b, u16(kHeaderIdBase + kMenuTitle), m, nullptr); }

u32 PauseMenu(PackWriter::Blob& b, std::vector<u32>* fonts)
{
    ScriptBuilder::Screen s;
    s.id = 9;
    s.loadIn = s.loadOut = 200;
    s.layer = 3;
    s.mode = 2;
    // Save saves the game on the first card into its first file, under the
    // name the screen's variables spell (naming it also makes the save
    // replace the file as it is now); the menu patcher takes the row out in
    // multi-player.
    ScriptBuilder::Event device = On(IFACE_EVENT_A, kActions);
    device.actions = {SetCode(kCodeDevice, 1), SetCode(kCodeFileIndex, 1)};
    ScriptBuilder::Event name = On(IFACE_EVENT_A, kSetSaveName);
    name.id = 0; // its letters from variable 0 on
    for (const char* c = kPauseSaveName; *c; c++) {
        ScriptBuilder::Var letter;
        letter.max = kSaveLetters - 1;
        letter.offset = *c >= 'A' && *c <= 'Z'   ? *c - 'A'
                        : *c >= '0' && *c <= '9' ? 26 + (*c - '0')
                                                 : kSaveLetters - 1;
        s.vars.push_back(letter);
    }
    s.objects = {Text("Paused"), Text("Resume", 1, 3, 2, {On(IFACE_EVENT_A, kConfirm)}),
                 Text("Save", 2, 1, 3, {device, name, On(IFACE_EVENT_A, kSaveGame)}),
                 Text("Quit", 3, 2, 1, {On(IFACE_EVENT_A, kQuit)})};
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
            // Its texts print in the pack's font; its picture is the share pack's.
            ScriptBuilder::Written written;
            at = TitleMenu(p.data, headerId, m, &written);
            const u32 font = AddMenuFontTexture(p, b.layout);
            for (u32 f : written.fonts)
                p.Texture(f, &IfaceFont::texture, font);
            // The title's picture is the last image written: the screens it leads to come first.
            if (!written.images.empty())
                p.Texture(written.images.back(), &IfaceImageDef::value, kShareTitlePicture);
            if (m.carousel)
                AddCarouselTextures(p, written);
        } else {
            // Start-up, loading and closing screens: a picture and a line of
            // text, ended by their timeout in their second frame.
            ScriptBuilder::Screen s;
            s.id = headerId;
            s.loadIn = 100 + id;
            s.objects = {Picture(2 + id), Text(id == kMenuLoading ? "Loading" : "Please wait")};
            s.events = {ScriptBuilder::EndAfter(kScreenMs)};
            if (id == kMenuWin) {
                // A won level unlocks the first locked car as its closing screen
                // loads in, which the game then saves.
                ScriptBuilder::State unlock{kStateLoadingIn};
                ScriptBuilder::Action car = SetCode(kCodeCarUnlocked, 1);
                car.arg = IfaceVarValue{0, 0, kWonCar};
                unlock.actions = {car};
                s.objects[1].states.push_back(unlock);
            }
            at = ScriptBuilder::Write(p.data, s);
        }
        p.SetScript(0, at, id);
        // The title's picture, and its sound when the share pack has any,
        // are the share pack's, so that pack is loaded from the title on.
        if (id == kMenuTitle)
            p.refs[0] = {kShare, 1};
        if (id == kMenuTitle && !m.shareSounds.empty())
            p.SoundSlot(kShareSound | 0);
    }
}

} // namespace Testland
