// testland_menus.cpp -- the interface packs: each holds one script of its own id.
#include "testland.h"

namespace Testland {

void AddMenus(Build& b, const Model& m)
{
    PackWriter::Archive& a = b.Archive(kMenus);
    for (u32 id : m.interfaces) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_INTERFACE, id);
        p.BeginScripts(1);
        InterfaceHeader header{};
        header.id = u16(id);
        header.loadInTime = 100 + id;
        header.layer = 5;
        header.musicVolume = 0.5f;
        header.mode = 1;
        header.pad3D[2] = 0x38;
        p.SetScript(0, p.data.Record(header), id);
        // The title menu's sound is the share pack's first, so the share
        // pack is loaded from the title on.
        if (id == kMenuTitle && !m.shareSounds.empty()) {
            p.refs[0] = {kShare, 1};
            p.SoundSlot(kShareSound | 0);
        }
    }
}

} // namespace Testland
