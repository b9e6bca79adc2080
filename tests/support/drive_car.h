// drive_car.h -- a car record that drives: four sprung wheels at the corners,
// three gears, brakes, steering, a stunt record and a skid colour; and the
// fixture that makes such cars with players under a fixed frame step.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "anim_writer.h"
#include "car_info_builder.h"
#include "pack_writer.h"
#include "player.h"

namespace TestEnv {

struct DriveCar {
    /** `parts`: breakable parts on bones 0, 1, ... (the model's skeleton). */
    explicit DriveCar(u8 driveMode = 1, u32 slaveSets = 0, u32 parts = 0);
    CarInfoBuilder b;
    CarAStuntInfo* stunt = nullptr;
    GXColor* skid = nullptr;
};

/** testland's own car record, as its car pack holds it, laid in game memory (the game heap must exist). */
struct TestlandCar {
    TestlandCar();
    u32 Handle() const { return placed->Handle(at); }
    PackWriter::Pack pack;
    u32 at = 0;
    std::unique_ptr<AnimWriter::Placed> placed;
};

/** Destroys `car` by a hit from `killer` (null: nobody's), as the game's damage does it: all its health gone, and the impact. */
void DestroyCar(Thing* car, Thing* killer = nullptr);

class DriveFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    /** Every frame from now takes `ms` milliseconds. */
    static void Step(s32 ms);
    /** A car of the record at `pos` driven by `p` (none when null). */
    CarA* Make(const DriveCar& d, Player* p, Vector4 pos = {10, 5, 10, 1});
    /** n frames of the thing manager. */
    static void Frames(u32 n);
};

} // namespace TestEnv
