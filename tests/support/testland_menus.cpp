// testland_menus.cpp -- the interface packs: each holds one script of its own id.
#include "testland.h"

namespace Testland {

void AddMenus(Build& b, const Model& m)
{
    PackWriter::Archive& a = b.Archive(kMenus);
    for (u32 id : m.interfaces) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_INTERFACE, id);
        p.BeginScripts(1);
        const u32 root = p.data.U32(id);
        p.data.Zeros(12);
        p.SetScript(0, root, id);
    }
}

} // namespace Testland
