// Interface scripts of any records opened into the slots: the input is a
// pointer count, the pointer-slot offsets and a blob whose first word is the
// handle of the screen's header. The blob lies in an exact-size block, so a
// record read past it shows as a fault. The screen (and its child screens)
// is opened, its load states stepped, its keys asked on every pad, then every
// slot is released; afterwards no slot, drawing entry or object run may remain.
// Each frame the pads press keys and the code variables the screens read take
// values, both drawn from the input, so the frame's events, steps, moves and
// screen changes run; then the open screens are drawn into the frame.
#include "fuzz_drawing.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "input.h"
#include "interface_manager.h"
#include "services.h"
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
    InterfaceManager_Init();
    u32 root;
    memcpy(&root, blob, 4);
    const u32 base = Port_PtrToHandle(blob);
    // The header may lie anywhere in the blob; the check refuses what does not fit.
    const s32 slot = root >= base && root - base < blobSize ? InterfaceManager_Create(Port_Resolve<void>(root), nullptr, nullptr)
                                                            : -1;
    u32 seed = 2166136261u;
    for (size_t i = 0; i < size; i++)
        seed = (seed ^ data[i]) * 16777619u;
    seed |= 1;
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
    Deallocate(blob);
    return 0;
}
