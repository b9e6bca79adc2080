// testland_damage.cpp -- what a crash does in testland: car 0's health, its
// breakable front part and its end effect, and the blast the level's start
// plays beside start tile 0.
#include "testland.h"

#include <cstring>

#include "event_seq.h"
#include "force_feedback.h"
#include "key_tracks.h"
#include "motion.h"
#include "script_writer.h"
#include "trigger.h"

// Only this writer lays blasts and their tracks in a pack.
RECORD_FIELDS(KeyF32, &R::value, &R::active, &R::interp, &R::pad, &R::duration);
RECORD_FIELDS(KeyPoint, &R::x, &R::y, &R::duration, &R::active, &R::interp, &R::pad);
RECORD_FIELDS(BlastRecord, &R::blast, &R::flash, &R::rumble, &R::team, &R::flashBytes, &R::flashDuration,
              &R::rumbleTimes, &R::damage, &R::flashColour, &R::rumbleTracks, &R::numRadiusKeys, &R::radius);

using namespace PackWriter;

namespace Testland {

namespace {

constexpr u32 kWaitMs = 300;

// An event sequence that only waits: a short-lived effect thing.
u32 WaitScript(Blob& d)
{
    const u32 entries = d.Align(4);
    d.U32(EVSEQ_OP_WAIT);
    d.U32(kWaitMs);
    d.U32(0);
    const u32 script = d.Align(4);
    d.U32(1);
    d.Pointer(entries);
    return script;
}

// A track of `keys` keys of 100 ms falling from `value`; the last is held.
u32 Track(Blob& d, f32 value, u32 keys)
{
    const u32 first = d.Align(4);
    for (u32 i = 0; i < keys; i++)
        d.Record(KeyF32{value * f32(keys - i) / f32(keys), 1, 0, {}, i + 1 < keys ? 100.0f : 0.0f});
    const u32 track = d.U32(keys);
    d.Pointer(first);
    return track;
}

} // namespace

u32 Linked(const Blob& b, u32 slot)
{
    u32 v = 0;
    std::memcpy(&v, b.Host().data() + slot, 4);
    return v;
}

void AddCarDamage(Pack& p, u32 carAt, const Model& m)
{
    Blob& d = p.data;
    d.Set(carAt, &CarAInfo::damagePercent, 100);
    const u32 collider = Linked(d, d.Slot(carAt, &CarAInfo::collider));
    d.Set(collider, &CarACollider::maxHealth, kCarHealth);
    if (m.crashCar) {
        d.Set(collider, &CarACollider::damageThreshold, -31);
        d.Set(Linked(d, d.Slot(carAt, &CarAInfo::engine)), &CarAEngine::maxImpactVel, kCrashSpeed);
    }
    const u32 endScript = WaitScript(d);
    const u32 endFx = d.Pointer(endScript);
    d.Set(collider, &CarACollider::numEndFx, 1);
    d.Link(collider, &CarACollider::endFx, endFx);

    // The front part: on the body's bone, half a unit inside the nose.
    const u32 offset = d.Record(Vector4{0.0f, 0.0f, 3.5f, 1.0f});
    CarPart part{};
    part.xform = 1;
    const u32 partAt = d.Record(part);
    d.Link(partAt, &CarPart::offset, offset);
    d.Link(partAt, &CarPart::debris, WaitScript(d));
    const u32 list = d.Record(CarPartList{1, 0});
    d.Link(list, &CarPartList::parts, partAt);
    const u32 modelRef = Linked(d, d.Slot(carAt, &CarAInfo::modelRef));
    const u32 anim = Linked(d, d.Slot(modelRef, &CarAModelRef::data));
    d.SetPointer(anim + u32(offsetof(MotionAnim, parts)), list);
}

u32 StartBlast(Blob& d, const BlastShake& shake)
{
    BlastRecord blast{};
    blast.rumble[0] = blast.rumble[1] = blast.rumble[2] = 1;
    blast.rumbleTimes[0] = kBlastForceMs;
    blast.rumbleTimes[1] = kBlastActiveMs;
    blast.rumbleTimes[2] = kBlastRumbleMs;
    blast.numRadiusKeys = 1;
    const u32 force = Track(d, 1.0f, shake.forceKeys), rumble = Track(d, 1.0f, shake.rumbleKeys);
    const u32 radius = d.Record(KeyPoint{shake.inner, shake.outer, 0.0f, 1, 0, {}});
    const u32 at = d.Record(blast);
    d.SetPointer(d.Slot(at, &BlastRecord::rumbleTracks, 0), force);
    d.SetPointer(d.Slot(at, &BlastRecord::rumbleTracks, 1), rumble);
    d.Link(at, &BlastRecord::radius, radius);
    return at;
}

u32 StartBlastScript(Blob& d)
{
    const u32 blast = StartBlast(d);
    // Played where the effect starts.
    const u32 place = d.Align(4);
    d.Zeros(48);
    return OneEntryScript(d, EVSEQ_OP_BLAST, blast, place);
}

u32 OneEntryScript(Blob& d, u32 op, u32 operand, u32 place)
{
    const u32 entries = d.Align(4);
    d.U32(op);
    d.Pointer(operand);
    d.Pointer(place);
    const u32 script = d.Align(4);
    d.U32(1);
    d.Pointer(entries);
    return script;
}

void AddStartBlasts(Pack& p, const std::vector<u32>& points)
{
    if (points.empty())
        return;
    ScriptWriter::Block words{{1, u32(points.size())}, 0};
    for (size_t i = 0; i < points.size(); i++) {
        words.words.push_back(points[i]);
        words.offsets |= u64(1) << (2 + i);
    }
    ScriptWriter::Add(p, {TRIGGER_LEVEL_START, {}, {}, {{ACTION_FX_POINT_CHANGE_MODE, words, 0, 1}}});
}

} // namespace Testland
