// testland_cars.cpp -- the car packs and their share pack 2.
#include "testland.h"

namespace Testland {

void AddCars(Build& b, const Model& m)
{
    PackWriter::Archive& a = b.Archive(kCars);
    PackWriter::Pack& share = a.AddPack(DATAPACK_SHARE, 2);
    share.data.U32(2);
    share.data.U32(0);
    for (u32 id : m.carPacks) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, id);
        p.BeginScripts(1);
        CarAInfo car{};
        car.damagePercent = u8(id + 1);
        p.SetScript(0, p.data.Record(car), id);
    }
}

} // namespace Testland
