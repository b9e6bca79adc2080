// The packs a conversion run (`game --convert-qdl`, a child with a display)
// records for testland's PC and PS2 copies are placed to the same memory as
// a plain load of the archives, though the archives' bodies are spoilt
// before the placing: only the run's cache can have given them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio.h"
#include "data_folder.h"
#include "pack_writer.h"
#include "port_services.h"
#include "qdl_fixtures.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_env.h"

using namespace PackWriter;
using namespace QdlFixtures;

namespace {

TEST(ConvertQdl, TheRunsPacksPlaceAsAPlainLoad)
{
    TestEnv::EnsureGameHeap();
    for (Layout l : {Layout::PC, Layout::PS2}) {
        SCOPED_TRACE(l == Layout::PC ? "PC" : "PS2");
        DestroyMusic();
        StandIn_Reset();
        const std::vector<Source> archives = Land(l);
        TestEnv::DataFolder data;
        data.Open("convert-qdl");
        for (const Source& a : archives) {
            const std::string path = data.Path() + "/" + ArchivePath(l, a.stem);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            ASSERT_TRUE(TestEnv::WriteFile(path, a.built.bytes));
        }
        const std::string cache = TestEnv::MakeTempDir("convert-qdl-cache") + "/out.part";
        std::string out;
        ASSERT_EQ(TestEnv::Run("SDL_AUDIO_DRIVER=dummy timeout 120 " + TestEnv::BinDir() + "/game --convert-qdl " +
                                   cache + " --data " + data.Path() + " 2>/dev/null",
                               &out),
                  0)
            << out;
        ASSERT_NE(out.find(" done\n"), std::string::npos) << out;

        auto pass = [&](int reading) {
            Qdl_Use(cache.c_str(), reading, 0);
            TestEnv::UseDataFolder(data.Path());
            StandIn_Reset();
            TestEnv::SettleGameHeap();
            return LoadAll(archives);
        };
        const std::vector<std::vector<u8>> plain = pass(0);
        for (const Source& a : archives)
            SpoilPackBodies(data.Path() + "/" + ArchivePath(l, a.stem), a.built);
        const std::vector<std::vector<u8>> placed = pass(1);
        Qdl_SetModes(0, 0);
        ASSERT_EQ(placed.size(), plain.size());
        for (size_t i = 0; i < plain.size(); i++)
            EXPECT_TRUE(placed[i] == plain[i]) << "block " << i << " placed differs";
        data.Close();
    }
}

} // namespace
