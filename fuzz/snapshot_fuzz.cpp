// Car snapshots as they arrive from other players: the first four bytes give
// the frame time, the round trip and the copy's own ammunition, then 76-byte
// snapshots follow back to back (the last may be cut short). Every snapshot
// taken must read back the same through the writer, and no value that is not
// finite may reach the copy's place, velocity or orientation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port_online_play.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "snapshot_fuzz: %s\n", what);
        abort();
    }
}

bool Finite(const Vector4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const f32 dt = f32(data[0]) / 255.0f;
    const u32 rtt = u32(data[1]) * 8;
    s32 ammo = s16(u16(data[2] | data[3] << 8));
    data += 4;
    size -= 4;
    RemoteCar r{};
    Vector4 pos{0, 0, 0, 1}, vel{};
    Quaternion quat{0, 0, 0, 1};
    u64 now = 1000;
    for (size_t at = 0; at < size; at += SNAPSHOT_SIZE, now += 33) {
        const u32 len = u32(size - at < SNAPSHOT_SIZE ? size - at : SNAPSHOT_SIZE);
        const u32 before = r.seq;
        const bool had = r.have != 0;
        if (!RemoteCar_Accept(&r, data + at, len, now))
            continue;
        Check(!had || r.seq > before, "an old snapshot was taken");
        u8 again[SNAPSHOT_SIZE];
        Snapshot_Write(r.snap, again);
        CarSnapshot back;
        Check(Snapshot_Read(again, SNAPSHOT_SIZE, &back), "a taken snapshot does not read back");
        Check(memcmp(again + 56, data + at + 56, SNAPSHOT_SIZE - 56) == 0, "the controls changed on the way");
        const f32 lead = Snapshot_Lead(now + data[0], r.receivedAt, rtt, data[1] & 1);
        Check(lead >= 0.0f && lead <= 0.3f, "the lead is out of its range");
        const CarFollow f = Snapshot_Follow(pos, vel, r.snap, lead, dt);
        Check(Finite(f.pos) && Finite(f.vel), "the copy's place went non-finite");
        pos = f.pos;
        vel = f.vel;
        quat = Snapshot_TurnToward(quat, r.snap.quat, dt);
        Check(std::isfinite(quat.x) && std::isfinite(quat.y) && std::isfinite(quat.z) && std::isfinite(quat.w),
              "the copy's orientation went non-finite");
        ammo = Snapshot_CopyAmmo(ammo, r.snap.ammo, r.snap.slot);
        if (Snapshot_ReplayFire(ammo, r.snap.ammo, r.snap.slot))
            ammo -= r.snap.slot;
        Check(ammo >= -32768 - 3 * 255 && ammo <= 32767, "the copy's ammunition ran away");
    }
    return 0;
}
