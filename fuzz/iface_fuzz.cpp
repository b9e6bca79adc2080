// Interface scripts of any records opened into the slots: the input is a
// pointer count, the pointer-slot offsets and a blob whose first word is the
// handle of the screen's header. The blob lies in an exact-size block, so a
// record read past it shows as a fault. The screen (and its child screens)
// is opened, its load states stepped, its keys asked on every pad, then every
// slot is released; afterwards no slot, drawing entry or object run may remain.
// Each frame the pads press keys and the code variables the screens read take
// values, both drawn from the input, so the frame's events, steps, moves and
// screen changes run; then the open screens are drawn into the frame. Half
// the runs open the screen as the title script of the start shortcut
// instead, with a ZOLT_START value drawn from the input, so the shortcut
// searches the fuzzed menu graph; the selection screens' entry shift runs on
// the header too. Before it opens, the header passes the content widening
// (two registered cars, an item and a track are there to widen for, and a
// world select is moved to a level), the carousel widening and both menu
// dumps at their fullest level. The widening writes nothing outside the
// blob but its own lists: a block of game memory beside it stays as it was.
#include <string>

#include "fuzz_drawing.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "input.h"
#include "interface_manager.h"
#include "port_content.h"
#include "services.h"
#include "start_shortcut.h"
#include "state.h"
#include "time_handler.h"

namespace {

constexpr u32 kFrames = 12;
// Code variables screens read and events test: volumes, choices, the demo flag and a variable screens read back.
constexpr s32 kCodes[] = {207, 208, 201, 408, 502};

// A small generator seeded by the input, so a run repeats.
u32 Next(u32* s)
{
    *s ^= *s << 13;
    *s ^= *s >> 17;
    *s ^= *s << 5;
    return *s;
}
constexpr u8 kKeys[] = {INPUT_KEY_UP, INPUT_KEY_DOWN, INPUT_KEY_LEFT, INPUT_KEY_RIGHT, INPUT_KEY_START, 9};

const char* const kTargets[] = {"menu", "worldselect", "carselect", "itemselect", "race", "racer", ""};
const char* const kModes[] = {"adventure", "challenge", "drag", "battle", "joyride", "mpbattle", "x"};
const char* const kWorlds[] = {"0", "1", "-1", "99999999999", "uid://a", "testland", "a/b\\c"};

// A ZOLT_START value: mostly words of its grammar, sometimes any printable text.
std::string StartValue(u32* seed)
{
    std::string v;
    if (Next(seed) % 4 == 0) {
        const u32 n = Next(seed) % 90;
        for (u32 i = 0; i < n; i++)
            v += char(' ' + Next(seed) % 95);
        return v;
    }
    v = kTargets[Next(seed) % 7];
    if (Next(seed) % 3 == 0)
        return v;
    v += ":mode=" + std::string(kModes[Next(seed) % 7]);
    v += ",world=" + std::string(kWorlds[Next(seed) % 7]);
    v += ",car=" + std::to_string(s32(Next(seed) % 40) - 5);
    v += ",item=" + std::to_string(s32(Next(seed) % 40) - 5);
    return v;
}

void RegisterContent()
{
    const struct {
        s32 kind;
        const char *id, *name, *thumbnail, *world;
        s32 alias;
    } entries[] = {
        {PORT_CONTENT_CAR, "uid://fuzz-car", nullptr, "base://FK_Cars/car_1/texture/0", nullptr, 3},
        {PORT_CONTENT_CAR, "uid://fuzz-named", "Named*", "proto://FK_IPack/interface_3/texture/30", nullptr, 5},
        {PORT_CONTENT_ITEM, "uid://fuzz-item", nullptr, nullptr, nullptr, 2},
        {PORT_CONTENT_TRACK, "uid://fuzz-track", nullptr, nullptr, "fuzzworld", 0},
    };
    for (const auto& e : entries) {
        PortContentEntry c{};
        c.id = e.id;
        c.number = -1;
        c.alias = e.alias;
        c.suffix = " (fuzz)";
        c.name = e.name;
        c.thumbnail = e.thumbnail;
        c.world = e.world;
        Port_ContentRegisterEntry(e.kind, &c);
    }
}

constexpr u32 kBesideBytes = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        fuzz::StartDrawing();
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        fuzz::StartDataFolder("iface");
        FileStreaming_Initialize();
        GameSetting_Init();
        // Events queue game states (the title screen, a race).
        StateManager_Create();
        setenv("ZOLT_MENUDUMP", "2", 1);
        RegisterContent();
        s_ready = true;
    }
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return 0;
    if (blobSize < 4) {
        Deallocate(blob);
        return 0;
    }
    u8* beside = static_cast<u8*>(Allocate(kBesideBytes, 0, ""));
    if (beside)
        memset(beside, 0xA5, kBesideBytes);
    InterfaceManager_Init();
    u32 root;
    memcpy(&root, blob, 4);
    const u32 base = Port_PtrToHandle(blob);
    u32 seed = 2166136261u;
    for (size_t i = 0; i < size; i++)
        seed = (seed ^ data[i]) * 16777619u;
    seed |= 1;
    // The header may lie anywhere in the blob; the check refuses what does not fit.
    const bool inBlob = root >= base && root - base < blobSize;
    s32 slot = -1;
    if (inBlob) {
        InterfaceHeader* h = Port_Resolve<InterfaceHeader>(root);
        Port_MenuDumpForget();
        Port_MenuDump(h);
        Port_ContentPatchInterface(h);
        Port_ContentTrackSelectAt(h, s32(Next(&seed) % 12) - 1);
        for (u32 i = 0; beside && i < kBesideBytes; i++)
            if (beside[i] != 0xA5)
                abort();
        Port_CarouselPatch(h);
        Port_MenuDumpLists(h);
    }
    if (inBlob && Next(&seed) % 2) {
        const std::string value = StartValue(&seed);
        setenv("ZOLT_START", value.c_str(), 1);
        Port_StartReset();
        void* title = Port_Resolve<void>(root);
        if (Port_StartTitle(title))
            Port_StartTitleLate();
        StartAt(Port_Resolve<InterfaceHeader>(root), u16(Next(&seed) % 4), s32(Next(&seed) % 20) - 2,
                1 + Next(&seed) % 16, Next(&seed) % 16);
        for (const Interface& im : g_interface)
            if (im.count)
                slot = s32(im.index);
        Port_StartReset();
        unsetenv("ZOLT_START");
    } else if (inBlob) {
        slot = InterfaceManager_Create(Port_Resolve<void>(root), nullptr, nullptr);
    }
    for (u32 f = 0; slot >= 0 && f < kFrames; f++) {
        // Frames of 100 ms pass the screens' input delay within the run.
        g_iDeltaTimeMS = 100 + s32(Next(&seed) % 200);
        g_fDeltaTimeMS = f32(g_iDeltaTimeMS);
        for (VirtualPad& pad : g_VirtualPad) {
            pad.keyPress = Next(&seed) & 0xFFFFF;
            pad.keyDown = pad.keyPress | (Next(&seed) & 0xFFFFF);
        }
        for (s32 code : kCodes)
            GameSettings_SetCodeVariable(code, Next(&seed) % 5, Next(&seed) % 120);
        for (Interface& im : g_interface) {
            if (!im.count)
                continue;
            for (s32 pad = -3; pad <= 4; pad++)
                for (u8 key : kKeys)
                    InterfaceManager_KeyPress(&im, pad, key);
            if (f < 4)
                InterfaceManager_SetLoadState(&im, s32(f % 4));
        }
        InterfaceManager_Heartbeat();
        Gfx_BeginScene();
        InterfaceManager_Render();
        Gfx_EndScene();
    }
    for (VirtualPad& pad : g_VirtualPad)
        pad = VirtualPad{};
    (void)StateManager_QueuedState();
    InterfaceManager_ReleaseAllInterfaces();
    for (const Interface& im : g_interface)
        if (im.count)
            abort();
    if (g_numInterfacesToRender || g_numInterfaceObjectsAllocated || g_numInterfaceObjectAllocations)
        abort();
    FileStreaming_HeartBeat();
    if (beside)
        Deallocate(beside);
    Deallocate(blob);
    return 0;
}
