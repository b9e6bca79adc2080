// The prototype's archives through the pack loader, each mode in a fresh
// process (the mode is decided once a run): replace mode reads a retail car
// from the prototype's car archive and adjusts it, and the car select's
// picture pack loads once, when wanted and no loading thread runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cara.h"
#include "data_folder.h"
#include "data_pack.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_heap.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_content.h"
#include "port_proto.h"
#include "test_env.h"
#include "testland.h"
#include "textures.h"

using namespace PackWriter;
using TestEnv::LogCapture;

namespace {

void ExpectRan(const TestEnv::FreshRun& run)
{
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

// The prototype's folder: made by the parent, named to the fresh process by its switches.
std::string ProtoDir(const char* prefix)
{
    const char* parent = TestEnv::IsFreshProcess() ? getenv("ZOLT_PROTO_DIR") : nullptr;
    return parent ? parent : TestEnv::MakeTempDir(prefix);
}

std::vector<std::string> Env(const std::string& mode, const std::string& root)
{
    return {"ZOLT_PROTO=" + mode, "ZOLT_PROTO_DIR=" + root, "ZOLT_PREF_DIR=" + root};
}

// A car pack `id` whose one car's damage the prototype's adjustment changes
// (99 to 75) and whose data otherwise says which pack it is.
void AddCarPack(Archive& a, u32 id)
{
    Pack& p = a.AddPack(DATAPACK_CAR, id);
    p.data.U32(1); // one car
    const u32 table = p.data.U32(0);
    const u32 row = p.data.U32(0); // the table's one row: the car and a word
    p.data.U32(0);
    p.data.SetPointer(table, row);
    CarAInfo car{};
    car.damagePercent = 99;
    car.damageLevel = s32(id);
    const u32 at = p.data.Record(car);
    p.data.SetPointer(row, at);
}

const CarAInfo* FirstCar(const DataPack& pack)
{
    const u32* head = reinterpret_cast<const u32*>(pack.base.get());
    return Port_Resolve<CarAInfo>(Port_Resolve<u32>(head[1])[0]);
}

} // namespace

TEST(ProtoLoads, ReplaceModeReadsARetailCarFromThePrototypesArchive)
{
    const std::string root = ProtoDir("proto-replace");
    if (!TestEnv::IsFreshProcess()) {
        Archive proto(Layout::Proto177);
        AddCarPack(proto, 2); // prototype car 2 stands for retail car 5
        ASSERT_TRUE(WriteArchive(root, "FK_Cars", proto));
    }
    ExpectRan(TestEnv::RunFresh("replace", Env("replace", root), [] {
        EnsureGameHeap();
        TestEnv::DataFolder data;
        data.Open("proto-replace-data");
        Archive retail(Layout::PC);
        AddCarPack(retail, 5);
        AddCarPack(retail, 33); // retail car 33 has no counterpart
        ASSERT_TRUE(WriteArchive(data, "FK_Cars", retail));

        LogCapture log;
        struct Case {
            u32 id;
            const char* line;
            s32 damageLevel; // the pack's own number, or 20 once the prototype's adjustment ran
        };
        // Retail car 5 reads prototype car 2 from the prototype's copy of the archive.
        for (const Case c :
             {Case{5, "data pack ~FK_Cars: type 0 id 5", 20}, Case{33, "data pack FK_Cars: type 0 id 33", 33}}) {
            SCOPED_TRACE(c.id);
            const s32 slot = FileStreaming_LoadDataPack("FK_Cars", DATAPACK_CAR, c.id, 0);
            ASSERT_GE(slot, 0);
            const DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
            ASSERT_NE(pack, nullptr);
            EXPECT_EQ(log.Count(c.line), 1);
            EXPECT_EQ(pack->portProto, c.damageLevel == 20 ? 1 : 0);
            EXPECT_EQ(FirstCar(*pack)->damageLevel, c.damageLevel);
            FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
        }
    }));
}

TEST(ProtoPictures, LoadedOnceWhenWantedAndNoLoadingThreadRuns)
{
    const std::string root = ProtoDir("proto-pictures");
    if (!TestEnv::IsFreshProcess()) {
        Testland::Build b{Layout::Proto177, {}};
        Testland::AddProto(b, Testland::Default());
        for (const auto& [stem, archive] : b.archives)
            ASSERT_TRUE(WriteArchive(root, stem, archive));
    }
    ExpectRan(TestEnv::RunFresh("added", Env("added", root), [root] {
        EnsureGameHeap();
        TestEnv::DataFolder data;
        data.Open("proto-pictures-data");
        Gfx_TextureHandler_Create();
        const char* picture = "interface_3/texture/20"; // prototype car 1's
        LogCapture log;
        EXPECT_EQ(Port_ProtoTexture("~FK_IPack", picture), -1) << "not wanted yet";

        // The prototype's cars, once registered, carry their pictures' names.
        const std::string lock = root + "/ids.lock";
        Port_ProtoSyncLock(lock.c_str());
        ASSERT_GE(Port_ContentLoadLock(lock.c_str()), 0);
        Port_ProtoInit();
        g_bLoadingThreadRunning = 1;
        EXPECT_EQ(Port_ProtoTexture("~FK_IPack", picture), -1) << "never while the loading thread runs";
        EXPECT_EQ(log.Count("prototype: its car select's"), 0);
        g_bLoadingThreadRunning = 0;
        const s32 id = Port_ProtoTexture("~fk_ipack", picture);
        EXPECT_GE(id, 0);
        EXPECT_EQ(log.Count("prototype: its car select's pictures loaded (55 textures)"), 1);
        EXPECT_EQ(Port_ProtoTexture("~FK_IPack", picture), id);
        const u8* texels = static_cast<const u8*>(Gfx_PortTextureImage(id));
        ASSERT_NE(texels, nullptr);
        EXPECT_EQ(texels[0], PCReleaseColour(Testland::ProtoPictureColour(20)) >> 24) << "picture 20's colour";
        EXPECT_EQ(Port_ProtoTexture("~FK_IPack", "interface_3/texture/55"), -1) << "past the pack's textures";
        EXPECT_EQ(Port_ProtoTexture("FK_IPack?", picture), -1);
        EXPECT_EQ(log.Count("prototype: its car select's"), 1) << "loaded once";
    }));
}
