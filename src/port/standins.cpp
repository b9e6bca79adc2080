// standins.cpp -- functions other components will provide, each standing in
// with the least behaviour until the real one exists.
#include "port.h"
#include "vi_services.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx/gx_neighbours.h"
#include "gx_render.h"
#include "component_watch.h"
#include "port_services.h"
#include "port_state.h"
#include "sdk_dvd.h"

// Stands in until the asset viewer exists: no frame-grab size.
int Port_ViewerEfbSize(int*, int*) { return 0; }
// Stands in until the asset viewer exists: the window is shown.
s32 Port_ViewerHeadless() { return 0; }


// Stands in until pack conversion exists.
static int s_converting = 0;
void Port_ConvertBegin() { s_converting = 1; }
// Stands in until pack conversion exists.
int Port_Converting() { return s_converting; }
// Stands in until pack conversion exists: nothing is converted.
int Port_ConvertRun(const char* dataDir, const char* source, const char* outDir)
{
    printf("@error this build cannot convert packs\n");
    return 1;
}
// Stands in until the launcher exists: no window, the default search decides.
char* Port_Launcher(int open, int window, Port_DataCheck check, Port_DataSearch search)
{
    return search ? search() : nullptr;
}
// Stands in until the launcher exists: it never chooses a mixed build.
const char* Port_LauncherMix() { return nullptr; }
// Stands in until mixed builds exist.
s32 Port_MixActive() { return 0; }
// Stands in until mixed builds exist.
int Port_MixBuilding() { return 0; }
// Stands in until mixed builds exist.
const char* Port_MixCacheName() { return ""; }
// Stands in until mixed builds exist.
u32 Port_MixStamp() { return 1; }
// Stands in until mixed builds exist.
int Port_MixProtoReplace() { return 0; }
// Stands in until mixed builds exist.
int Port_MixBuildFinish(u32 packs, u32 failed) { return 0; }
// Stands in until mixed builds exist: no release serves any file.
s32 Port_MixCandidate(const char* name, s32 k) { return -1; }
// Stands in until mixed builds exist.
BOOL Port_MixLookGC() { return TRUE; }
// Stands in until mixed builds exist.
const char* Port_MixName() { return ""; }
// Stands in until mixed builds exist.
const char* Port_MixRoot(s32 release) { return nullptr; }
// Stands in until mixed builds exist: every recipe is refused.
int Port_MixSetup(const char* nameOrPath, int building, Port_DataCheck check, char* err, u32 errSize)
{
    SDL_snprintf(err, errSize, "this build cannot play mixed builds (%s)", nameOrPath ? nameOrPath : "");
    return 0;
}
// Stands in until mixed builds exist: "ps2" in any case, blanks round it, is the PS2's set.
int Port_MixInterfaceSetting(const char* value, int log)
{
    if (!value)
        return 0;
    while (SDL_isspace(static_cast<unsigned char>(*value)))
        value++;
    size_t n = strlen(value);
    while (n > 0 && SDL_isspace(static_cast<unsigned char>(value[n - 1])))
        n--;
    return n == 3 && SDL_strncasecmp(value, "ps2", 3) == 0 ? 2 : 0;
}
// Stands in until mixed builds exist.
void Port_MixUiRefsLoad(const char* program, const char* recipe) {}
// Stands in until mixed builds exist.
u32 PortMix_BuildAll(u32* failed)
{
    if (failed)
        *failed = 0;
    return 0;
}
// Stands in until mixed builds exist.
int PortMix_ScanUi() { return 0; }
