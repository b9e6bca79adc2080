// testland_cameras.cpp -- what the cameras meet in a level: a camera volume
// over the ramp, in which the chase camera rolls with the ground, and the
// world's camera effect emitter that rides ahead of each camera.
#include "emitter_writer.h"
#include "testland.h"

using namespace PackWriter;

namespace Testland {

void AddCameraShow(Level& w)
{
    // The ramp rises over x 100..150 and z -50..50.
    Volume ramp;
    ramp.type = VOLUME_CAMERA;
    ramp.center = {125.0f, 12.5f, 0.0f, 1.0f};
    ramp.radius = 40.0f;
    w.volumes.push_back(ramp);
    w.cameras = CameraShow{};
}

void AddCameraFx(Blob& b, u32 dataAt, const CameraShow& show)
{
    EmitterWriter::EmitterSpec e;
    e.delayBase = 1000;
    b.Link(dataAt, &WorldGameData::cameraFx, EmitterWriter::Write(b, e));
    b.Set(dataAt, &WorldGameData::cameraFxLead, show.fxLead);
}

} // namespace Testland
