// standins.cpp -- the least of the game's other components that the top level
// needs, each under its real name until the real component exists.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio.h"
#include "data_gen.h"
#include "game_main.h"
#include "game_states.h"
#include "pack_hooks.h"
#include "port_content.h"
#include "port_level.h"
#include "port_mix.h"
#include "port_services.h"
#include "port_proto.h"
#include "port_swap.h"
#include "component_watch.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"
#include "sdk_vi.h"
#include "gx.h"
#include "gx_render.h"

// Never set by the game: the stand-ins report to no one.
const ComponentWatch* g_componentWatch;

// What the pack loader and the streaming slots hand to components that come
// later: each stands in until its component exists, reporting its call.
namespace {
void Note(const char* what) { WatchCall(what); }
} // namespace



void PortMix_BeginPack(const char*, u32, u32) { Note("PortMix_BeginPack"); } // stands in until mixed builds exist
void PortMix_EndPack() { Note("PortMix_EndPack"); } // stands in until mixed builds exist
void PortMix_SFXPrepare(u32, void*, u32) { Note("PortMix_SFXPrepare"); } // stands in until mixed builds exist
// Stands in until mixed-build textures exist; only the collecting of interface references is built.
void PortMix_Textures(DataPack* pack, u32, u8* base, u32 dataSize, u32, u32 numTextures, const u32* pointers,
                      u32 numPointers, const DataPackPair* references, u32 numReferences)
{
    Note("PortMix_Textures");
    if (PortMix_Collecting())
        PortMix_NoteUiRefs(pack, base, dataSize, numTextures, pointers, numPointers, references, numReferences);
}
void ToPCSpace(u8*, u32) {} // stands in until mixed-build textures exist: the GameCube colours are kept

