// Objective texts and conversations. The input is one length byte, that many
// bytes of an objective (its type, whether it is done, a variable's value, a
// timer's time, a code variable, then its text and done text split at '|'),
// then a screen in the pointer-table form whose first word is the handle of
// its header, as the interface target takes it. The objective is shown on an
// object from a world put together in game memory; what shows must keep every
// character of the template but its '#' places. The screen then runs 60
// frames, so its dialog lists play with whatever counts, speakers, animations
// and keys they hold, and is released: no slot, ring entry or object run may
// remain.
#include "fuzz_game_heap.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "interface_manager.h"
#include "services.h"
#include "state.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

constexpr u32 kFrames = 60;
constexpr size_t kObjectiveHead = 18;

u32 Next(u32* s)
{
    *s ^= *s << 13;
    *s ^= *s >> 17;
    *s ^= *s << 5;
    return *s;
}

template <class T> T* Make()
{
    T* p = static_cast<T*>(Allocate(sizeof(T), 0, ""));
    memset(static_cast<void*>(p), 0, sizeof(T));
    return p;
}

u32 Cell(const std::string& text)
{
    char* s = static_cast<char*>(Allocate(u32(text.size() + 1), 0, ""));
    memcpy(s, text.c_str(), text.size() + 1);
    u32* cell = Make<u32>();
    *cell = Port_PtrToHandle(s);
    return Port_PtrToHandle(cell);
}

void Free(u32 cell)
{
    if (!cell)
        return;
    u32* c = Port_Resolve<u32>(cell);
    Deallocate(Port_Resolve<void>(*c));
    Deallocate(c);
}

// A template's characters but its '#' places show unchanged, cut as the object keeps it.
void CheckShown(const std::string& source, const char* shown)
{
    const size_t n = source.size() < 51 ? source.size() : 51;
    if (strlen(shown) != n)
        abort();
    for (size_t i = 0; i < n; i++)
        if (source[i] == '#' ? shown[i] == '#' : shown[i] != source[i])
            abort();
}

void Objective(const uint8_t* d, size_t n)
{
    if (n < kObjectiveHead)
        return;
    const u8 type = d[0];
    const u8 done = d[1];
    f32 value, time;
    u32 code, arg;
    memcpy(&value, d + 2, 4);
    memcpy(&time, d + 6, 4);
    memcpy(&code, d + 10, 4);
    memcpy(&arg, d + 14, 4);
    const std::string rest(reinterpret_cast<const char*>(d + kObjectiveHead), n - kObjectiveHead);
    const size_t bar = rest.find('|');
    std::string text = rest.substr(0, bar), doneText = bar == std::string::npos ? "" : rest.substr(bar + 1);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    doneText = doneText.substr(0, strnlen(doneText.c_str(), doneText.size()));

    World* world = Make<World>();
    WorldVariable* variable = Make<WorldVariable>();
    variable->value = value;
    WorldVariable* doneVar = Make<WorldVariable>();
    doneVar->value = (done & 2) ? 1.0f : 0.0f;
    WorldTimer* timer = Make<WorldTimer>();
    timer->time = time;
    u32* codeVar = static_cast<u32*>(Allocate(8, 0, ""));
    codeVar[0] = code % 1000;
    codeVar[1] = arg;
    WorldObjectiveInfo* info = Make<WorldObjectiveInfo>();
    info->type = type % 5;
    info->done.v = (done & 1) ? Port_PtrToHandle(doneVar) : 0;
    info->value = info->type == 2 ? Port_PtrToHandle(timer) : info->type == 3 ? Port_PtrToHandle(codeVar) : Port_PtrToHandle(variable);
    info->text.v = text.empty() ? 0 : Cell(text);
    info->doneText.v = doneText.empty() ? 0 : Cell(doneText);
    WorldObjective* objective = Make<WorldObjective>();
    objective->arg = arg;
    objective->info = H32<WorldObjectiveInfo>::From(info);
    world->numObjectives = 1;
    world->objectives = H32<WorldObjective>::From(objective);
    const WorldData saved = g_worldData;
    g_worldData = WorldData{};
    g_worldData.world = H32<World>::From(world);

    InterfaceObject* obj = Make<InterfaceObject>();
    for (int twice = 0; twice < 2; twice++) {
        InterfaceManager_SetMissionObjectiveText(obj, objective);
        const bool doneNow = info->done && doneVar->value != 0.0f;
        const std::string& source = info->done ? (doneNow ? doneText : text) : (text.empty() ? doneText : text);
        // Type 0 shows the pack's string itself; no template shows nothing new.
        if (info->type != 0 && !source.empty())
            CheckShown(source, obj->text);
        doneVar->value = doneNow ? 0.0f : 1.0f;
    }
    InterfaceManager_RestoreMissionObjString(obj);

    g_worldData = saved;
    Free(info->text.v);
    Free(info->doneText.v);
    for (void* p : {static_cast<void*>(obj), static_cast<void*>(objective), static_cast<void*>(info),
                    static_cast<void*>(codeVar), static_cast<void*>(timer), static_cast<void*>(doneVar),
                    static_cast<void*>(variable), static_cast<void*>(world)})
        Deallocate(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        fuzz::StartGameHeap();
        fuzz::StartDataFolder("rules");
        FileStreaming_Initialize();
        GameSetting_Init();
        StateManager_Create();
        ThingManager_VORDA_Init();
        s_ready = true;
    }
    if (size < 1)
        return 0;
    const size_t objectiveSize = data[0] < size - 1 ? data[0] : size - 1;
    Objective(data + 1, objectiveSize);
    const uint8_t* screen = data + 1 + objectiveSize;
    const size_t screenSize = size - 1 - objectiveSize;

    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(screen, screenSize, &blobSize);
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
    const s32 slot = root >= base && root - base < blobSize ? InterfaceManager_Create(Port_Resolve<void>(root), nullptr, nullptr)
                                                            : -1;
    u32 seed = 2166136261u;
    for (size_t i = 0; i < size; i++)
        seed = (seed ^ data[i]) * 16777619u;
    seed |= 1;
    for (u32 f = 0; slot >= 0 && f < kFrames; f++) {
        g_iDeltaTimeMS = 16 + s32(Next(&seed) % 300);
        g_fDeltaTimeMS = f32(g_iDeltaTimeMS);
        InterfaceManager_Heartbeat();
    }
    (void)StateManager_QueuedState();
    InterfaceManager_ReleaseAllInterfaces();
    for (const Interface& im : g_interface)
        if (im.count)
            abort();
    for (const IfaceDialogPack& p : g_interfaceDialogSoundPacks)
        if (p.loaded)
            abort();
    if (g_numInterfacesToRender || g_numInterfaceObjectsAllocated || g_numInterfaceObjectAllocations)
        abort();
    ThingManager_VORDA_Init();
    FileStreaming_HeartBeat();
    Deallocate(blob);
    return 0;
}
