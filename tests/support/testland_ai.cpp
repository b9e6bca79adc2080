// testland_ai.cpp -- the computer drivers' scripts: car 1's, which drives the
// race line and, on the way, goes for a human car that comes near, the one a
// car keeps still with, and the fight scripts every car carries per
// difficulty, which go for the nearest car in a battle.
#include "testland.h"

#include "ai_car.h"
#include "ai_script_builder.h"
#include "record_fields.h"

using namespace PackWriter;

namespace Testland {

namespace {

AICarScript Head(f32 speed)
{
    AICarScript head{};
    head.healthScale = head.gripScale = head.damageScale = 1.0f;
    head.speed = speed;
    head.reloadScale[0] = 1.0f;
    return head;
}

// A state of `type` with every timing and window left 0.
TestEnv::AINodeSpec Bare(u8 type, std::vector<TestEnv::AINodeSpec> children = {})
{
    TestEnv::AINodeSpec s;
    s.info.type = type;
    s.children = std::move(children);
    return s;
}

} // namespace

u32 RaceScript(Blob& d)
{
    // The race line without a window, held for good; every half second the
    // asynchronous heartbeat looks at the route again.
    TestEnv::AINodeSpec line = Bare(AI_STATE_RACE_LINE);
    line.info.heartbeat[0] = 500;
    // A human car ahead (within 60 degrees of the nose) and nearer than
    // kComputerChaseDist: the car turns at it for a moment, firing, then
    // leaves it alone for a while, back on the line.
    TestEnv::AINodeSpec chase = Bare(AI_STATE_HUMAN_CAR);
    chase.info.maxDist = kComputerChaseDist;
    chase.info.range = 60.0f;
    chase.info.duration[0] = kComputerChaseMs;
    chase.info.heartbeat[0] = 500;
    chase.info.cooldown[0] = 5000;
    line.children = {chase};
    return TestEnv::WriteAIScript(d, line, Head(kComputerSpeed));
}

u32 ParkScript(Blob& d)
{
    // A state that is never entered: a car without one brakes where it stands.
    return TestEnv::WriteAIScript(d, Bare(AI_STATE_NO_CAR), Head(kComputerSpeed));
}

u32 FightScript(Blob& d, u32 difficulty)
{
    const s32 k = s32(difficulty > 3 ? 3 : difficulty);
    // Seek: the nearest other car, wherever it is, reconsidered every 2 s so
    // that a nearer one takes over; the car drives at full throttle until it
    // is close, and the weapon heartbeat fires at it. After a while it breaks
    // off, cools down and roams, and seeks again.
    TestEnv::AINodeSpec seek = Bare(AI_STATE_ANY_CAR);
    seek.info.holdTarget = 1;
    seek.info.retargetTime = 2000;
    seek.info.approachFar = 10.0f;
    seek.info.duration[0] = 8000 + 2000 * k;
    seek.info.duration[1] = 4000;
    seek.info.heartbeat[0] = 500;
    seek.info.heartbeat[1] = 250;
    seek.info.cooldown[0] = 2000 - 400 * k;
    seek.info.cooldown[1] = 1000;
    // Aim: the same car lined up ahead of the nose and within kFightAimDist;
    // the car rams it at full throttle while it stays in the window.
    TestEnv::AINodeSpec aim = Bare(AI_STATE_ANY_CAR);
    aim.info.maxDist = kFightAimDist;
    aim.info.range = 20.0f + 5.0f * f32(k);
    aim.info.duration[0] = 1500;
    aim.info.duration[1] = 500;
    aim.info.heartbeat[0] = 250;
    aim.info.cooldown[0] = 500;
    aim.info.cooldown[1] = 500;
    seek.children = {aim};
    // Roam: a nav point drawn at random, left once it is reached.
    TestEnv::AINodeSpec roam = Bare(AI_STATE_NAV);
    roam.info.sortMode = 2;
    roam.info.approachFar = 20.0f;
    roam.info.duration[0] = 4000;
    roam.info.duration[1] = 2000;
    roam.info.heartbeat[0] = 500;
    roam.info.cooldown[0] = 1000;
    // Harder drivers go faster and decide on their weapons more often.
    AICarScript head = Head(kComputerSpeed - 4.0f + 4.0f * f32(k));
    head.reloadScale[0] = 1.6f - 0.2f * f32(k);
    head.reloadScale[1] = 0.4f;
    head.preferredWeapon = kRocketPriority;
    return TestEnv::WriteAIScript(d, TestEnv::AIGroup({seek, roam}), head);
}

void AddFightScripts(Pack& p, u32 carAt)
{
    Blob& d = p.data;
    for (u32 k = 0; k < 4; k++)
        d.LinkSlot(d.Slot(carAt, &CarAInfo::aiScripts, k), FightScript(d, k));
}

} // namespace Testland
