// testland_pods.cpp -- car 0's drop pod, a one-bone model that plays its
// intro and loop on the car, and the drone's record and key-frame file at the
// folder's root, which tests make a drone on testland's floor from.
#include "pod_drone_writer.h"
#include "testland.h"

namespace Testland {

void AddCarPod(PackWriter::Pack& p, u32 carAt)
{
    PackWriter::Blob& d = p.data;
    const u32 model = PodDroneWriter::WritePodModel(d);
    const u32 slave = PodDroneWriter::WritePodInfo(d, model);
    d.Set(carAt, &CarAInfo::numStartSlaves, 1u);
    d.Link(carAt, &CarAInfo::startSlaves, slave);
}

void AddDrone(Build& b)
{
    PackWriter::Blob record;
    const u32 slot = record.U32(0);
    record.SetPointer(slot, DestructibleWriter::Write(record, PodDroneWriter::DroneBody()));
    b.files["npp.ani"] = PodDroneWriter::AniFile(kDroneAnimStart);
    b.files[kDroneRecord] = PackWriter::ChunkFile(record);
}

} // namespace Testland
