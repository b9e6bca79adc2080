// The prototype's tracker music through the pack loader: a module whose
// samples lie in an ADPCM bank beside it in the pack's sound data plays like
// its twin with 16-bit samples, whether the module or the bank comes first.
// The prototype's folder is decided once a run: the loads run in a fresh
// process.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_folder.h"
#include "data_pack.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "pack_writer.h"
#include "song_writer.h"
#include "sound_fixture.h"
#include "test_env.h"

using namespace PackWriter;
using namespace SongWriter;

namespace {

constexpr const char* kArchive = "protomusic";

// Pack ids: the 16-bit twin, then the ADPCM module before and after its bank.
enum : u32 { kPcm = 1, kAdpcmFirst = 2, kAdpcmAfter = 3 };

ItModule Tune(bool adpcm)
{
    ItModule m;
    m.adpcm = adpcm;
    m.orders = {0, 1};
    // Two notes on a looping sine, then a third on a one-shot in the next pattern.
    m.patterns = {{{{0, 60, 1, 64}}, {}, {}, {{0, 67, 1, 48}}}, {{{1, 72, 2, 64}}, {}, {}, {}}};
    ItSample looped{Sine(32, 28)}; // whole ADPCM blocks of 28 samples
    ItSample once{Sine(28, 60)};
    once.loop = false;
    m.samples = {looped, once};
    return m;
}

void AddModulePack(Archive& a, u32 id, bool adpcm, bool bankFirst)
{
    std::vector<u8> module, bank;
    BuildIt(Tune(adpcm), &module, &bank);
    Pack& p = a.AddPack(DATAPACK_MUSIC, id);
    p.data.U32(0);
    p.sound.Zeros(32); // a song at offset 0 would read as none
    const auto put = [&p](const std::vector<u8>& bytes) {
        const u32 at = p.sound.Align(32);
        p.sound.Bytes(bytes.data(), bytes.size());
        return at;
    };
    if (bankFirst) {
        p.songBankOffset = put(bank);
        p.songOffset = put(module);
    } else {
        p.songOffset = put(module);
        p.songBankOffset = put(bank);
    }
}

class ProtoMusic : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        AudioMIDI_Create();
        AudioIT_Create();
        AudioMIDI_Init();
        AudioIT_Init();
        SongUpdate = nullptr;
        VoiceUpdate = ProcessVoice;
    }
    void TearDown() override
    {
        DestroyMusic();
        SongUpdate = nullptr;
        SoundTest::TearDown();
    }
    // The pack's music loaded as the game loads it, then mixed.
    static std::vector<f32> Play(u32 id)
    {
        DataPack pack{};
        EXPECT_NE(DataPack_LoadFile((std::string("~") + kArchive).c_str(), &pack, DATAPACK_MUSIC, id), 0) << id;
        EXPECT_EQ(pack.songLoaded, 1) << id;
        SetMusicState(MUSIC_PLAY);
        std::vector<f32> out = Mix(600);
        TestEnv::ReleasePack(&pack);
        return out;
    }
};

double Rms(const std::vector<f32>& s)
{
    double e = 0;
    for (f32 x : s)
        e += double(x) * x;
    return std::sqrt(e / double(s.size()));
}

} // namespace

TEST_F(ProtoMusic, AnAdpcmModulePlaysLikeItsPcmTwinInEitherOrder)
{
    const char* parent = TestEnv::IsFreshProcess() ? getenv("ZOLT_PROTO_DIR") : nullptr;
    const std::string root = parent ? parent : TestEnv::MakeTempDir("proto-music");
    if (!parent) {
        Archive a(Layout::Proto177);
        AddModulePack(a, kPcm, false, false);
        AddModulePack(a, kAdpcmFirst, true, false);
        AddModulePack(a, kAdpcmAfter, true, true);
        ASSERT_TRUE(WriteArchive(root, kArchive, a));
    }
    const TestEnv::FreshRun run =
        TestEnv::RunFresh("modules", {"ZOLT_PROTO=cars", "ZOLT_PROTO_DIR=" + root, "ZOLT_PREF_DIR=" + root}, [] {
            TestEnv::DataFolder data;
            data.Open("proto-music-data");
            const std::vector<f32> pcm = Play(kPcm);
            ASSERT_GT(Rms(pcm), 0.02) << "the twin is heard";
            for (u32 id : {kAdpcmFirst, kAdpcmAfter}) {
                SCOPED_TRACE(id);
                const std::vector<f32> adpcm = Play(id);
                ASSERT_EQ(adpcm.size(), pcm.size());
                std::vector<f32> diff(pcm.size());
                for (size_t i = 0; i < pcm.size(); i++)
                    diff[i] = adpcm[i] - pcm[i];
                EXPECT_LT(Rms(diff), 0.05 * Rms(pcm)) << "ADPCM's error stays far below the music";
            }
        });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}
