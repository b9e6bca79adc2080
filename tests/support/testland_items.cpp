// testland_items.cpp -- the item packs and their share pack 3.
#include "testland.h"

namespace Testland {

void AddItems(Build& b, const Model& m)
{
    PackWriter::Archive& a = b.Archive(kItems);
    PackWriter::Pack& share = a.AddPack(DATAPACK_SHARE, 3);
    share.data.U32(3);
    share.data.U32(0);
    for (u32 id : m.itemPacks) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_ITEM, id);
        p.BeginScripts(1);
        ItemRecord item{};
        item.value = u16(id);
        item.radius = 1.0f;
        item.height = 1.0f;
        p.SetScript(0, p.data.Record(item), id);
    }
}

} // namespace Testland
