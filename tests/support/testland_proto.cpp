// testland_proto.cpp -- what only the PS2 prototype's copy holds: its own car
// archive (its own cars 1, 12 and 17 and car 0, the counterpart of retail car
// 0), its first joyride world in the older records and the car select's
// picture pack.
#include "gc_geometry_writer.h"
#include "testland.h"

namespace Testland {

void AddProto(Build& b, const Model& m)
{
    if (!PackWriter::IsProto(b.layout))
        return;
    PackWriter::Archive& cars = b.Archive(kProtoCars);
    for (u32 id : kProtoCarPacks) {
        PackWriter::Pack& p = cars.AddPack(DATAPACK_CAR, id);
        p.refs[0] = {kCars, 2}; // the share pack beside the retail cars, in the prototype's copy
        p.BeginScripts(1);
        const u32 geometry = GCGeometry::Write(p.data, GCGeometry::CarModel(false));
        const u32 car = WriteBoxCar(p, geometry, true, m.carSounds, true);
        p.SetScript(0, car, id);
    }
    Level world = m.world;
    world.name = kProtoWorld;
    AddWorld(b, m, world);
    // Picture k of the car select's pack is prototype car k - 19's.
    PackWriter::Pack& pictures = b.Archive(kProtoPictures).AddPack(DATAPACK_INTERFACE, 3);
    pictures.data.U32(0);
    for (u32 k = 0; k < kProtoPictureCount; k++)
        pictures.AddRgba8Texture(4, 4, [k](u32, u32) { return ProtoPictureColour(k); });
}

} // namespace Testland
