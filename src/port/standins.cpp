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
// Stands in until mixed builds exist: no recipe can be set up.
int Port_MixProbe(const char* nameOrPath, Port_DataCheck check, PortMixInfo* info, char* err, u32 errSize)
{
    SDL_zerop(info);
    SDL_snprintf(err, errSize, "this build cannot play mixed builds (%s)", nameOrPath ? nameOrPath : "");
    return 0;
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
