// process_manager.cpp -- the current state's list of named processes and its
// update and render passes.
#include <cstring>

#include "components.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"

// Keeps a fixed table of named callbacks in the order they were added, which is also the order
// both passes walk them. Add fills the slot past the end and then raises the count, and Release
// closes the gap it makes. RunFrame drives one frame: optional view preparation, the updates, then
// the renders inside the scene bracket.
ProcessManager g_processManager;

void ProcessManager_Create() {}

void ProcessManager_Init()
{
    g_processManager.count = 0;
}

void ProcessManager_Add(const char* name, ProcessFn init, ProcessFn update, ProcessFn render, u32 flags)
{
    ProcessManager& pm = g_processManager;
    // A full table refuses the entry before its init is called, so a refused process has had no
    // side effects.
    if (pm.count >= PROCESS_MAX) {
        Port_Log("process: list full (%u entries); \"%s\" not added", PROCESS_MAX, name ? name : "...");
        return;
    }
    Process& p = pm.processes[pm.count];
    std::memset(&p, 0, sizeof p);
    if (name) {
        // The slot was just zeroed, so copying one byte less than the field leaves the name
        // terminated.
        std::strncpy(p.name, name, PROCESS_NAME_SIZE - 1);
    } else {
        std::strcpy(p.name, "...");
    }
    // The init runs before the entry counts, so it cannot see itself in the list.
    if (init)
        init();
    p.init = FnHandle(init);
    p.update = FnHandle(update);
    // The render callback lives in arg, which is where the render pass looks for it.
    p.arg = static_cast<s32>(FnHandle(render));
    p.flags = flags;
    pm.count++;
}

void ProcessManager_Release(const char* name)
{
    ProcessManager& pm = g_processManager;
    for (u32 i = 0; i < pm.count; i++) {
        if (std::strcmp(pm.processes[i].name, name) == 0) {
            // With five entries and a match at index 1, three entries move down one place.
            std::memmove(&pm.processes[i], &pm.processes[i + 1], (pm.count - i - 1) * sizeof(Process));
            pm.count--;
            return;
        }
    }
}

void ProcessManager_Heartbeat(s32 activeOnly)
{
    // This skips file streaming as well as the updates.
    if (g_StopInput && StateManager_CurrState() != STATE_GAME_PLAY)
        return;
    FileStreaming_HeartBeat();
    ProcessManager& pm = g_processManager;
    // The count is read anew each time: an entry added during the pass runs too.
    for (u32 i = 0; i < pm.count; i++) {
        const Process& p = pm.processes[i];
        if ((!activeOnly || (p.flags & PROCESS_ACTIVE)) && p.update)
            FnFromHandle<void()>(p.update)();
    }
}

void ProcessManager_Render(s32 all)
{
    ProcessManager& pm = g_processManager;
    for (u32 i = 0; i < pm.count; i++) {
        const Process& p = pm.processes[i];
        if (p.arg && (all || (p.flags & PROCESS_ACTIVE)))
            FnFromHandle<void()>(static_cast<u32>(p.arg))();
    }
}

void ProcessManager_RunFrame(bool views)
{
    ShowStats_StartFrame();
    if (views)
        ViewManager_PrepForRender();
    ProcessManager_Heartbeat(0);
    ShowStats_BeginScene();
    ProcessManager_Render(1);
    ShowStats_EndScene();
}
