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



void Port_ProtoRefs(DataPackRef*) { Note("Port_ProtoRefs"); } // stands in until the prototype import exists
// The prototype's content stands in as none: it brings no entries and swaps no pack.
void Port_ProtoSyncLock(const char*) {}
void Port_ProtoInit() {}
u32 Port_ProtoReplacement(const char*, u32, u32 id, const char**) { return id; }
u32 Port_ProtoLink(const char*, u32, u32 id, const char**) { return id; }
s32 Port_ProtoTexture(const char*, const char*) { return -1; }
void Port_ProtoPackLoaded(DataPack*, const char*, u32, u32) { Note("Port_ProtoPackLoaded"); } // stands in until the prototype import exists
void PortMix_BeginPack(const char*, u32, u32) { Note("PortMix_BeginPack"); } // stands in until mixed builds exist
void PortMix_EndPack() { Note("PortMix_EndPack"); } // stands in until mixed builds exist
void PortMix_SFXPrepare(u32, void*, u32) { Note("PortMix_SFXPrepare"); } // stands in until mixed builds exist
void PortMix_Textures(DataPack*, u32, u8*, u32, u32, u32, const u32*, u32, const DataPackPair*, u32) { Note("PortMix_Textures"); } // stands in until mixed builds exist

// The PS2 release's sound converter stands in until it exists: PS2 sounds
// are silent (length 0) and PS2 packs give no song bank.
void PortPS2_SFX(void* descriptors, u32 count)
{
    for (u32 i = 0; i < count; i++)
        memset(static_cast<u8*>(descriptors) + 32 * size_t(i) + 4, 0, 4);
}
void PortPS2_SFXDone() {}
void* PortPS2_SongBank(void*) { return nullptr; }
void PortPS2_SongBankDone() {}
void* PortPS2_Textures(u8*, u32, u32, u32, u32, u32, bool) { return nullptr; } // stands in until PS2 textures convert
