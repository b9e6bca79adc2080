// testland_cars.cpp -- the car packs and their share pack 2.
#include "testland.h"

#include "gc_geometry_writer.h"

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
        // The car model, named by a listed word (as models are) so the
        // byte-order conversion finds it; the GameCube release converts it
        // when the pack loads.
        p.data.Pointer(GCGeometry::Write(p.data, GCGeometry::CarModel(id % 2 == 1)));
    }
}

} // namespace Testland
