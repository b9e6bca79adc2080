// The screens' frame: one heartbeat of a main menu (a picture, a label and
// two rows with events, beside its version screen), of four players' heads-up screens fed by
// an information callback (a speed needle and readout per player, split four
// ways), and of 18 screens holding 990 tracked objects, beside the bare cost
// of sampling those objects' five tracks. The counter "budget" is the
// heartbeat's time as a share of a 60 Hz frame (16.7 ms). The drawing of the
// same menu and heads-up screens follows, and 18 screens of pictures, text
// and a long paragraph (about 1,000 rectangles) beside filling as many
// rectangles of the frame's 2-D list directly. Then the carousel widening
// of a five-slot strip as its screen is first created, against the same frame.
// Then the menu patcher on a main menu's first creation (its searches, the
// Multi-Player copies built from One Player's screens, the quit screen and the
// Options screen with its graphics copy) and on a repeat creation, each as a
// share of the frame. Last, the whole patcher's pass over a strip's header
// that the carousel widening already widened.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "carousel_strip.h"
#include "fonts.h"
#include "gfx.h"
#include "gx_render.h"
#include "interface_manager.h"
#include "sdk_os.h"
#include "script_builder.h"
#include "test_arena.h"
#include "time_handler.h"

namespace {

using ScriptBuilder::Object;
using ScriptBuilder::Screen;

constexpr double kFrameSec = 1.0 / 60.0;
constexpr u32 kSlots = 18;
constexpr u32 kPerSlot = 55; // 990 objects in all: the shared list holds 1,000

Object Row(u8 id, u8 up, u8 down)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = "Row";
    o.active = 1;
    o.record = id;
    o.next[0] = up;
    o.next[1] = down;
    o.events = {ScriptBuilder::Event{}};
    o.states = {ScriptBuilder::State{1}, ScriptBuilder::State{2}};
    return o;
}

Object Needle(u8 role)
{
    Object o;
    o.role = role;
    o.rot = {KeyScale{{0, 0, 0, 1}, 0, 0, {}, 0, {}}, KeyScale{{200, 0, 0, 1}, 0, 0, {}, 200, {}}};
    o.states = {ScriptBuilder::State{1}};
    return o;
}

void Info(InterfaceHudInfo* info) { info->speed = 120; }

struct Screens {
    std::vector<std::unique_ptr<ScriptBuilder::PlacedScreen>> placed;

    Screens()
    {
        TestEnv::EnsureGameHeap();
        InterfaceManager_Init();
        g_fDeltaTimeMS = 16.667f;
        g_iDeltaTimeMS = 16;
    }
    ~Screens() { InterfaceManager_ReleaseAllInterfaces(); }
    s32 Open(const Screen& s, IfaceInfoCallback info = nullptr)
    {
        placed.push_back(std::make_unique<ScriptBuilder::PlacedScreen>(s));
        const s32 slot = InterfaceManager_Create(placed.back()->header(), nullptr, nullptr);
        if (slot >= 0 && info)
            InterfaceManager_SetInfoCallBackRoutine(slot, info);
        return slot;
    }
    // Past the load-in and the input delay: the screens run their whole frame.
    void Settle()
    {
        for (int i = 0; i < 40; i++)
            InterfaceManager_Heartbeat();
    }
};

template <class Fn> void Timed(benchmark::State& state, Fn fn)
{
    double seconds = 0.0;
    u64 frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames++;
    }
    state.counters["budget"] = frames ? seconds / double(frames) / kFrameSec : 0.0;
}

void Run(benchmark::State& state) { Timed(state, [] { InterfaceManager_Heartbeat(); }); }

void BM_MainMenu(benchmark::State& state)
{
    Screens s;
    Screen child;
    child.id = 150;
    child.objects = {Row(0, 0, 0)};
    PackWriter::Blob b;
    Screen menu;
    menu.id = 100;
    menu.loadIn = 100;
    Object picture;
    picture.states = {ScriptBuilder::State{1}};
    Object label = Row(0, 0, 0);
    label.active = 0;
    menu.objects = {picture, label, Row(1, 0, 2), Row(2, 1, 0)};
    if (s.Open(menu) < 0 || s.Open(child) < 0)
        state.SkipWithError("the screens do not open");
    s.Settle();
    Run(state);
}
BENCHMARK(BM_MainMenu)->Unit(benchmark::kMicrosecond);

// Four players' heads-up screens: eight needles and a readout each, settled.
void OpenFourHeadsUp(Screens& s, benchmark::State& state)
{
    Screen hud;
    Object readout = Needle(12);
    readout.type = IFACE_DEF_TEXT;
    for (int k = 0; k < 8; k++)
        hud.objects.push_back(Needle(12));
    hud.objects.push_back(readout);
    for (int p = 0; p < 4; p++) {
        hud.id = u16(200 + p);
        if (s.Open(hud, Info) < 0)
            state.SkipWithError("the screens do not open");
    }
    s.Settle();
}

void BM_FourHeadsUpScreens(benchmark::State& state)
{
    Screens s;
    OpenFourHeadsUp(s, state);
    Run(state);
}
BENCHMARK(BM_FourHeadsUpScreens)->Unit(benchmark::kMicrosecond);

// Every slot opened with as many tracked objects as the shared list allows.
void OpenEighteen(Screens& s, benchmark::State& state)
{
    Screen full;
    for (u32 k = 0; k < kPerSlot; k++)
        full.objects.push_back(Needle(0));
    for (u32 i = 0; i < kSlots; i++) {
        full.id = u16(300 + i);
        if (s.Open(full) < 0)
            state.SkipWithError("the screens do not open");
    }
    s.Settle();
}

void BM_EighteenFullScreens(benchmark::State& state)
{
    Screens s;
    OpenEighteen(s, state);
    Run(state);
}
BENCHMARK(BM_EighteenFullScreens)->Unit(benchmark::kMicrosecond);

// The floor under the last: the five tracks of as many objects sampled by hand.
void BM_EighteenScreensTracksOnly(benchmark::State& state)
{
    Screens s;
    OpenEighteen(s, state);
    Timed(state, [] {
        for (u32 i = 0; i < kSlots; i++) {
            u32 n = 0;
            InterfaceObject* objects = InterfaceManager_Objects(&g_interface[i], &n);
            for (u32 k = 0; k < n; k++) {
                InterfaceObject& o = objects[k];
                const IfaceObjAnim* a = Port_Resolve<IfaceObjAnim>(InterfaceManager_ObjectDef(&o)->anim.v);
                ExtractColorKey(&a->color, &o.color, 16.667f);
                ExtractScaleKey(&a->scale, &o.scale, 16.667f);
                ExtractScaleKey(&a->pos, &o.pos, 16.667f);
                ExtractScaleKey(&a->rot, &o.rot, 16.667f);
                ExtractUVKey(&a->uv, &o.uv, 16.667f);
            }
        }
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_EighteenScreensTracksOnly)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Drawing.

void StartFrame()
{
    static bool s_made = false;
    if (!s_made) {
        g_gxr = const_cast<GXRenderer*>(&g_gxNull);
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        s_made = true;
    }
    Gfx_BeginScene();
}

// Every object of the open screens shown: pictures 40 x 20, texts as `text`.
void ShowAll(const char* text, bool paragraph)
{
    for (Interface& im : g_interface) {
        u32 n = 0;
        InterfaceObject* objects = im.count ? InterfaceManager_Objects(&im, &n) : nullptr;
        for (u32 k = 0; k < n; k++) {
            InterfaceObject& o = objects[k];
            o.hidden = 0;
            o.visible.value = 1;
            o.visible.reset = 0;
            o.pos.v = {f32(20 + 13 * k), f32(40 + 20 * (k % 20)), 0, 1};
            o.scale.v = {40, 20, 1, 1};
            o.texture = 1;
            if (o.kind == IFACE_KIND_TEXT) {
                o.string.v = 0; // the program's own text
                std::snprintf(o.text, sizeof o.text, "%s", text);
                o.textLen = o.textShown = u16(std::strlen(o.text));
                o.paragraph = paragraph ? 1 : 0;
            }
        }
    }
}

template <class Fill> void Drawn(benchmark::State& state, Fill fill)
{
    u32 rects = 0;
    Timed(state, [&] {
        g_pGDL->numRects2D = 0;
        fill();
        rects = g_pGDL->numRects2D;
    });
    state.counters["rects"] = rects;
}

void BM_DrawMainMenu(benchmark::State& state)
{
    Screens s;
    StartFrame();
    Screen menu;
    Object label = Row(0, 0, 0);
    label.active = 0;
    menu.objects = {Object{}, label, Row(1, 0, 2), Row(2, 1, 0)};
    if (s.Open(menu) < 0)
        state.SkipWithError("the screen does not open");
    s.Settle();
    ShowAll("ONE PLAYER", false);
    Drawn(state, [] { InterfaceManager_Render(); });
}
BENCHMARK(BM_DrawMainMenu)->Unit(benchmark::kMicrosecond);

void BM_DrawFourHeadsUpScreens(benchmark::State& state)
{
    Screens s;
    StartFrame();
    OpenFourHeadsUp(s, state);
    ShowAll("120 MPH", false);
    Drawn(state, [] { InterfaceManager_Render(); });
}
BENCHMARK(BM_DrawFourHeadsUpScreens)->Unit(benchmark::kMicrosecond);

constexpr u32 kPictures = 40;
// Eight letters a text; the last screen's text a paragraph of 14 such words (the text holds 127 characters).
const char kWord[] = "HUDTEXTS";

void OpenDrawnEighteen(Screens& s, benchmark::State& state)
{
    StartFrame();
    Screen full;
    for (u32 k = 0; k < kPictures; k++)
        full.objects.push_back(Object{});
    Object text;
    text.type = IFACE_DEF_TEXT;
    text.text = "X";
    full.objects.push_back(text);
    for (u32 i = 0; i < kSlots; i++) {
        full.id = u16(300 + i);
        if (s.Open(full) < 0)
            state.SkipWithError("the screens do not open");
    }
    s.Settle();
    ShowAll(kWord, false);
    // The paragraph: 14 words in a box 200 wide and tall enough for all.
    u32 n = 0;
    InterfaceObject* last = InterfaceManager_Objects(&g_interface[kSlots - 1], &n);
    InterfaceObject& para = last[n - 1];
    std::string words;
    for (int w = 0; w < 14; w++)
        words += std::string(kWord) + " ";
    std::snprintf(para.text, sizeof para.text, "%s", words.c_str());
    para.textLen = para.textShown = u16(std::strlen(para.text));
    para.paragraph = 1;
    if (IfaceText* t = Port_Resolve<IfaceText>(para.data)) {
        t->width = 200;
        t->height = 400;
    }
}

void BM_DrawEighteenScreens(benchmark::State& state)
{
    Screens s;
    OpenDrawnEighteen(s, state);
    Drawn(state, [] { InterfaceManager_Render(); });
}
BENCHMARK(BM_DrawEighteenScreens)->Unit(benchmark::kMicrosecond);

// The floor under the last: as many rectangles filled directly.
void BM_EighteenScreensRectanglesOnly(benchmark::State& state)
{
    Screens s;
    OpenDrawnEighteen(s, state);
    g_pGDL->numRects2D = 0;
    InterfaceManager_Render();
    const u32 count = g_pGDL->numRects2D;
    Drawn(state, [count] {
        for (u32 i = 0; i < count; i++) {
            GDLRect* r = Gfx_Add2DRectangle();
            const f32 x = f32(i % 600), y = f32(i % 400);
            const f32 xy[4][2] = {{x, y}, {x + 10, y}, {x + 10, y + 16}, {x, y + 16}};
            for (u32 k = 0; k < 4; k++)
                r->v[k] = GDL2DVtx{xy[k][0], xy[k][1], 0, 1, 0, 0, GXColor{255, 255, 255, 255}};
            r->tex = 1;
            r->blendMode = 2;
        }
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_EighteenScreensRectanglesOnly)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The menu patcher.

Object PatchText(const char* text, f32 y, u8 record = 0, s64 target = -1)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = text;
    o.pos = {KeyScale{{320, y, 0, 1}, 0, 0, {}, 0, {}}};
    if (record) {
        o.active = 1;
        o.record = record;
        ScriptBuilder::Event e;
        e.action = target >= 0 ? 1 : 12;
        e.target = target;
        o.events = {e};
    }
    return o;
}

// A main menu with its quit screen, a One Player chain down to a car select,
// and an Options screen the patcher extends.
struct PatchMenus {
    PackWriter::Blob b;
    u32 main = 0, options = 0;
    PatchMenus()
    {
        Screen pane;
        pane.objects = {PatchText("Vehicle", 100), PatchText("Select", 120), PatchText("Car", 150, 1)};
        const u32 paneAt = ScriptBuilder::Write(b, pane);
        Screen car;
        car.id = 8;
        Object p;
        p.type = IFACE_DEF_CHILD;
        p.role = 3;
        p.child = paneAt;
        p.pos = {KeyScale{{320, 200, 0, 1}, 0, 0, {}, 0, {}}};
        car.objects = {PatchText("Choose", 80), p};
        const u32 carAt = ScriptBuilder::Write(b, car);
        Screen world;
        world.objects = {PatchText("Worlds", 150)};
        for (u8 i = 0; i < 3; i++) {
            Object row = PatchText("World", 200.0f + 26 * i, u8(i + 1), carAt);
            ScriptBuilder::Event pick;
            pick.action = 15;
            pick.args = {IfaceVarValue{0, 0, 3}, IfaceVarValue{0, 0, i}};
            row.events.insert(row.events.begin(), pick);
            world.objects.push_back(row);
        }
        const u32 worldAt = ScriptBuilder::Write(b, world);
        Screen battle;
        battle.objects = {PatchText("Battle", 150), PatchText("Rounds", 200, 1)};
        ScriptBuilder::Event on;
        on.type = 0;
        on.action = 1;
        on.target = worldAt;
        battle.events = {on};
        const u32 battleAt = ScriptBuilder::Write(b, battle);
        Screen one;
        one.objects = {PatchText("One Player", 150), PatchText("Battle", 200, 1, battleAt)};
        const u32 oneAt = ScriptBuilder::Write(b, one);
        Screen quit;
        quit.objects = {PatchText("Confirm Quit", 150), PatchText("Sure?", 175), PatchText("Yes, Quit", 220, 1),
                        PatchText("No", 250, 2)};
        const u32 quitAt = ScriptBuilder::Write(b, quit);

        Screen opt;
        opt.objects = {PatchText("Game Settings", 120)};
        const char* names[] = {"Controller", "Cheats", "Difficulty", "Music", "SFX"};
        for (u8 i = 0; i < 5; i++) {
            const f32 y = 198.0f + 26 * i;
            Object label = PatchText(names[i], y, u8(i + 1));
            if (i == 2)
                label.steps = {IfaceStep{1, {0, 0, -1, 1}, {}, {}}};
            opt.objects.push_back(label);
            opt.objects.push_back(PatchText("value", y));
            for (int k = 0; k < 2; k++) {
                Object arrow = PatchText("<", y);
                arrow.condType = 1;
                arrow.conditions = {ScriptBuilder::Condition{1, i + 1}};
                opt.objects.push_back(arrow);
            }
        }
        Object footer;
        footer.type = IFACE_DEF_CHILD;
        footer.condType = 1;
        footer.conditions = {ScriptBuilder::Condition{1, 3}};
        opt.objects.push_back(footer);
        ScriptBuilder::Var selected, difficulty, sound;
        selected.type = IFACE_VAR_SELECTED;
        sound.type = IFACE_VAR_CODE;
        sound.code = 214;
        opt.vars = {selected, difficulty, sound};
        options = ScriptBuilder::Write(b, opt);

        Screen menu;
        menu.objects = {PatchText("Main Menu", 150), PatchText("One Player", 198, 1, oneAt),
                        PatchText("Multi-Player", 224, 6), PatchText("Load Game", 250, 2),
                        PatchText("Save Game", 276, 3), PatchText("Options", 302, 4, options),
                        PatchText("Extras", 328, 5)};
        ScriptBuilder::Event back;
        back.type = 1;
        back.action = 1;
        back.target = quitAt;
        menu.events = {back};
        main = ScriptBuilder::Write(b, menu);
    }
};

// A fresh copy of the menus per pass, as a newly loaded pack brings; only the patch is timed.
void BM_MenuPatchFirstCreation(benchmark::State& state)
{
    TestEnv::EnsureGameHeap();
    const PatchMenus menus;
    double seconds = 0.0;
    u64 frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto placed = std::make_unique<ScriptBuilder::Placed>(menus.b);
        InterfaceHeader* main = placed->At<InterfaceHeader>(menus.main);
        InterfaceHeader* options = placed->At<InterfaceHeader>(menus.options);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        Port_MenuPatch(main);
        Port_MenuPatch(options);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames++;
        state.PauseTiming();
        if (main->numObjects != 8)
            state.SkipWithError("the main menu was not patched");
        placed.reset();
        state.ResumeTiming();
    }
    state.counters["budget"] = frames ? seconds / double(frames) / kFrameSec : 0.0;
}
BENCHMARK(BM_MenuPatchFirstCreation)->Unit(benchmark::kMicrosecond);

void BM_MenuPatchRepeatCreation(benchmark::State& state)
{
    TestEnv::EnsureGameHeap();
    const PatchMenus menus;
    ScriptBuilder::Placed placed(menus.b);
    InterfaceHeader* main = placed.At<InterfaceHeader>(menus.main);
    Port_MenuPatch(main);
    if (main->numObjects != 8)
        state.SkipWithError("the main menu was not patched");
    Timed(state, [main] { Port_MenuPatch(main); });
}
BENCHMARK(BM_MenuPatchRepeatCreation)->Unit(benchmark::kMicrosecond);

} // namespace

// Each pass gives the header its pack's records back, so the strip is widened anew.
void BM_CarouselFirstCreation(benchmark::State& state)
{
    Screens s;
    ScriptBuilder::PlacedScreen strip(CarouselStrip::Strip());
    InterfaceHeader* h = strip.header();
    const InterfaceHeader pack = *h;
    Port_CarouselPatch(h);
    if (h->numObjects == pack.numObjects)
        state.SkipWithError("the strip is not widened");
    // The patch's log line is part of its cost, but not its printing.
    SDL_LogOutputFunction prevFn;
    void* prevData;
    SDL_GetLogOutputFunction(&prevFn, &prevData);
    SDL_SetLogOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    Timed(state, [&] {
        h->objects = pack.objects;
        h->numObjects = pack.numObjects;
        h->vars = pack.vars;
        Port_CarouselPatch(h);
    });
    SDL_SetLogOutputFunction(prevFn, prevData);
}
BENCHMARK(BM_CarouselFirstCreation)->Unit(benchmark::kMicrosecond);

// Every later creation of a widened strip passes the whole patcher again over the widened header.
void BM_MenuPatchWidenedHeader(benchmark::State& state)
{
    Screens s;
    ScriptBuilder::PlacedScreen strip(CarouselStrip::Strip());
    InterfaceHeader* h = strip.header();
    const u32 packCount = h->numObjects;
    SDL_LogOutputFunction prevFn;
    void* prevData;
    SDL_GetLogOutputFunction(&prevFn, &prevData);
    SDL_SetLogOutputFunction([](void*, int, SDL_LogPriority, const char*) {}, nullptr);
    Port_MenuPatch(h);
    if (h->numObjects == packCount)
        state.SkipWithError("the strip is not widened");
    const u32 widened = h->objects.v;
    Timed(state, [h] { Port_MenuPatch(h); });
    if (h->objects.v != widened)
        state.SkipWithError("the widened header changed again");
    SDL_SetLogOutputFunction(prevFn, prevData);
}
BENCHMARK(BM_MenuPatchWidenedHeader)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
