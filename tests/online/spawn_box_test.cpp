// The spawn envelope over writer-made car packs loaded through the real
// streaming slots: boxes joined, hulls and failed packs left out, the retail
// box before and without a measurement, one measurement per choice, and the
// pack a registered car really loads. The envelope is kept for the process,
// so each case runs in a fresh one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_folder.h"
#include "data_pack.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "port_content.h"
#include "port_spawn_box.h"
#include "test_arena.h"
#include "test_env.h"

namespace {

using PackWriter::Layout;

struct CarCase {
    u32 id;
    u8 collider;        // 0 box, 1 hull
    Vector4 lo, hi;
    bool brokenLink = false; // the collider's box handle leads nowhere
};

// Car packs whose first script is a car record with a collider and its box.
PackWriter::Archive Cars(const std::vector<CarCase>& cars)
{
    PackWriter::Archive a(Layout::GameCube);
    for (const CarCase& c : cars) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, c.id);
        p.BeginScripts(1);
        PackWriter::Blob& d = p.data;
        const u32 box = d.Record(c.lo);
        d.Record(c.hi);
        CarACollider collider{};
        collider.type = c.collider;
        const u32 colliderAt = d.Record(collider);
        if (!c.brokenLink)
            d.Link(colliderAt, &CarACollider::box, box);
        const u32 info = d.Record(CarAInfo{});
        d.Link(info, &CarAInfo::collider, colliderAt);
        p.SetScript(0, info, c.id);
    }
    return a;
}

// Base cars 0 and 3 have boxes; 1 is a hull whose box would be far larger;
// 2 and 6 are missing; 4's box is inside out; 5's collider leads nowhere;
// 7 is what the registered car (number 33, an alias of 7) loads.
const std::vector<CarCase> kCars = {
    {0, 0, {-2, -1, -4, 1}, {2, 1, 4, 1}},
    {1, 1, {-50, -50, -50, 1}, {50, 50, 50, 1}},
    {3, 0, {-3, 0, -6, 1}, {1, 3, 5, 1}},
    {4, 0, {1, 1, 1, 1}, {-90, 1, 1, 1}},
    {5, 0, {-70, -70, -70, 1}, {70, 70, 70, 1}, true},
    {7, 0, {-1, -2, -1, 1}, {1, 2, 9, 1}},
};

std::string Folder()
{
    static std::string dir;
    if (dir.empty()) {
        dir = TestEnv::MakeTempDir("spawnbox");
        EXPECT_TRUE(PackWriter::WriteArchive(dir, "FK_Cars", Cars(kCars)));
    }
    return dir;
}

void StartOn(const std::string& dir)
{
    TestEnv::EnsureGameHeap();
    TestEnv::UseDataFolder(dir);
    Port_ContentInit();
}

void ExpectBox(const f32 lo[3], const f32 hi[3], Vector4 wantLo, Vector4 wantHi)
{
    EXPECT_EQ(lo[0], wantLo.x);
    EXPECT_EQ(lo[1], wantLo.y);
    EXPECT_EQ(lo[2], wantLo.z);
    EXPECT_EQ(hi[0], wantHi.x);
    EXPECT_EQ(hi[1], wantHi.y);
    EXPECT_EQ(hi[2], wantHi.z);
}

const Vector4 kRetailLo{-5, -1.4f, -14, 1}, kRetailHi{5, 5.25f, 13, 1};

void ExpectRan(const TestEnv::FreshRun& run)
{
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(SpawnBox, JoinsTheBoxCarsOnceInOneCarSlot)
{
    ExpectRan(TestEnv::RunFresh("measured", {}, [] {
        // One car slot: the measurement can only go on if each pack is gone before the next.
        g_MaxStreamingDataPacks[DATAPACK_CAR] = 1;
        StartOn(Folder());
        ASSERT_EQ(Port_ContentRegister(PORT_CONTENT_CAR, "uid://alias-of-7", 7, 1), 33);
        f32 lo[3], hi[3];
        EXPECT_EQ(Port_SpawnEnvelopeKnown(lo, hi, 0), 0);
        ExpectBox(lo, hi, kRetailLo, kRetailHi);

        TestEnv::LogCapture log;
        u32 cars = 99;
        ASSERT_EQ(Port_SpawnEnvelope(lo, hi, &cars, 0), 1);
        EXPECT_EQ(cars, 3u) << "cars 0, 3 and 7";
        ExpectBox(lo, hi, {-3, -2, -6, 1}, {2, 3, 9, 1});
        EXPECT_EQ(log.Count("spawn box: 3 of 33 base cars: x -3.00..2.00, y -2.00..3.00, z -6.00..9.00 ("), 1);
        const StreamingPack* slot = FileStreaming_Slot(0, DATAPACK_CAR);
        ASSERT_NE(slot, nullptr);
        EXPECT_FALSE(slot->used) << "nothing is kept";

        // All cars: the registered one measures the pack it loads, its alias's.
        ASSERT_EQ(Port_SpawnEnvelope(lo, hi, &cars, 1), 1);
        EXPECT_EQ(cars, 4u);
        EXPECT_EQ(log.Count("spawn box: 4 of 34 cars: "), 1);
        ExpectBox(lo, hi, {-3, -2, -6, 1}, {2, 3, 9, 1});

        // Measured once: the cache answers, even after the archive went away.
        TestEnv::UseDataFolder(TestEnv::MakeTempDir("spawnbox-empty"));
        ASSERT_EQ(Port_SpawnEnvelope(lo, hi, nullptr, 0), 1);
        EXPECT_EQ(Port_SpawnEnvelopeKnown(lo, hi, 1), 1);
        ExpectBox(lo, hi, {-3, -2, -6, 1}, {2, 3, 9, 1});
        EXPECT_EQ(log.Count("spawn box: "), 2);
    }));
}

TEST(SpawnBox, WithoutABoxCarTheRetailBoxAndNoSecondTry)
{
    ExpectRan(TestEnv::RunFresh("none", {}, [] {
        const std::string dir = TestEnv::MakeTempDir("spawnbox-hulls");
        ASSERT_TRUE(PackWriter::WriteArchive(dir, "FK_Cars", Cars({kCars[1], kCars[3], kCars[4]})));
        StartOn(dir);
        TestEnv::LogCapture log;
        f32 lo[3], hi[3];
        u32 cars = 99;
        EXPECT_EQ(Port_SpawnEnvelope(lo, hi, &cars, 0), 0);
        EXPECT_EQ(cars, 0u);
        ExpectBox(lo, hi, kRetailLo, kRetailHi);
        EXPECT_EQ(Port_SpawnEnvelopeKnown(lo, hi, 0), 1) << "tried";
        EXPECT_EQ(Port_SpawnEnvelope(lo, hi, &cars, 0), 0);
        ExpectBox(lo, hi, kRetailLo, kRetailHi);
        EXPECT_EQ(log.Count("spawn box: "), 1) << "tried once";
        EXPECT_EQ(Port_SpawnEnvelopeKnown(lo, hi, 1), 0) << "the other choice is its own";
    }));
}

} // namespace
