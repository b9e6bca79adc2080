// The song players and the streams at work: one mixer block's song update
// (ProcessMIDI or ProcessIT of a dense song, voices mixed) against the block's
// 3.333 ms, and one refill of 8,192 frames from a 44.1 kHz stereo file per
// format against the 170 ms it covers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio.h"
#include "audio_fixtures.h"
#include "game_main.h"
#include "mods_writer.h"
#include "pack_hooks.h"
#include "port_services.h"
#include "song_writer.h"
#include "test_arena.h"
#include "test_env.h"

namespace {

using namespace SongWriter;

// Passes 3,333 us, one mixer block; StartSound hooks it to AX so that the song update falls inside
// the block RunBlocks times.
void Update() { Audio_Update(3333); }

// Called at the top of each benchmark here, and the library may enter one several times to settle
// its iteration count, so this sequence gets repeated.
void StartSound()
{
    TestEnv::EnsureGameHeap();
    AudioVoice_Init();
    Audio_Init_();
    AudioMusic_Create();
    AudioMusic_Init();
    AudioMIDI_Create();
    AudioIT_Create();
    AudioMIDI_Init();
    AudioIT_Init();
    AXRegisterCallback(Update);
}

void LoadSong(const std::vector<u8>& song, const std::vector<u8>& bank)
{
    // Rounds the bank's offset up to 32 bytes: a 100-byte song puts it at (100 + 31) & ~31 = 128.
    const size_t bankAt = (song.size() + 31) & ~size_t(31);
    static u8* block;
    block = static_cast<u8*>(Allocate(u32(bankAt + bank.size()), 0, "bench song"));
    memcpy(block, song.data(), song.size());
    memcpy(block + bankAt, bank.data(), bank.size());
    Music_SetSongRoom(block + bankAt + bank.size(), block + bankAt + bank.size());
    CreateMusic(block, block + bankAt);
    SetMusicState(MUSIC_PLAY);
}

void RunBlocks(benchmark::State& state)
{
    std::vector<f32> out(AX_BLOCK_FRAMES * 2);
    for (auto _ : state)
        AX_PortMixBatch(out.data(), 1);
    // Rate and invert together give time / (blocks * 3.333 ms): 1,000 blocks mixed in 0.033 s read
    // as 0.01, and above 1 the mixer falls behind.
    state.counters["block_fraction"] = benchmark::Counter(f64(state.iterations()) * 3.333e-3,
                                                          benchmark::Counter::kIsRate |
                                                              benchmark::Counter::kInvert);
    DestroyMusic();
}

// 16 channels, a note on and off every tick at 104 us a tick (about 64
// events a block), volume and pan changes, looping back by controller 112.
void BM_MidiDenseBlock(benchmark::State& state)
{
    StartSound();
    MidiTrack t;
    // 10,000 us a quarter note over MidiSong's 96 ticks is 104.17 us a tick, so a block spans 32
    // ticks of two note events each.
    t.Tempo(0, 10000);
    for (u32 i = 0; i < 4000; i++) {
        const u8 c = u8(i % 16), note = u8(36 + i * 7 % 48);
        // Keys and channels repeat together every 48 steps, so the off at step i ends the note
        // struck at i - 40: step 40 releases channel 0, key 36, from step 0. About 40 notes are
        // thus held at once, and the first 40 offs meet keys not yet struck.
        t.Note(1, c, note, 100).Note(0, u8((i + 8) % 16), u8(36 + (i + 8) * 7 % 48), 0);
        if (i % 8 == 0)
            t.Control(0, c, 7, u8(60 + i % 60)).Control(0, c, 10, u8(i % 128));
    }
    // The 4,000 ticks last 0.417 s, about 125 blocks; without the jump back, later iterations
    // would time a finished song.
    t.Control(1, 0, 112, 0).End();
    std::vector<MidiInstrument> ins(2);
    ins[0].samples = Sine(32, 64);
    ins[0].attack = 5;
    ins[0].decay = 50;
    ins[0].sustain = 20000;
    ins[0].release = 40;
    ins[1] = ins[0];
    ins[1].program = 128;
    LoadSong(MidiSong(t.bytes, 96), MidiBank(ins));
    RunBlocks(state);
}
BENCHMARK(BM_MidiDenseBlock)->Unit(benchmark::kMicrosecond);

// 32 tracks with a note, a volume slide and a portamento every row, one row a tick.
void BM_ItDenseBlock(benchmark::State& state)
{
    StartSound();
    ItModule m;
    m.speed = 2;
    m.tempo = 255;
    m.samples = {ItSample{Sine(32, 64)}};
    m.orders = {0, 255};
    std::vector<ItRow> rows(64);
    // Each track moves up a semitone a row within 36 to 83. Even rows carry command 6 and odd rows
    // command 4, so the two effects alternate.
    for (u32 r = 0; r < 64; r++)
        for (u8 c = 0; c < 32; c++)
            rows[r].push_back(ItCell{c, int(36 + (r + c) % 48), 1, 64, r % 2 ? 4 : 6, r % 2 ? 0x04 : 0x08});
    m.patterns = {rows};
    std::vector<u8> mod, bank;
    BuildIt(m, &mod, &bank);
    LoadSong(mod, bank);
    RunBlocks(state);
}
BENCHMARK(BM_ItDenseBlock)->Unit(benchmark::kMicrosecond);

// One refill of 8,192 frames from a 44.1 kHz stereo file.
void BM_StreamRefill(benchmark::State& state, const char* file, const char* command)
{
    StartSound();
    static const std::string dir = TestEnv::MakeTempDir("stream-bench");
    const std::string src = dir + "/src.wav", out = dir + "/" + file;
    TestEnv::WriteFile(src, AudioFixtures::Wav16(44100, 2, AudioFixtures::Signal(44100 * 20, 2, 44100)));
    std::string cmd = command;
    // The search restarts at the front after each replacement, so a path containing the marker
    // itself would loop forever.
    for (size_t at; (at = cmd.find("$SRC")) != std::string::npos;)
        cmd.replace(at, 4, src);
    for (size_t at; (at = cmd.find("$OUT")) != std::string::npos;)
        cmd.replace(at, 4, out);
    if (TestEnv::Run(cmd) != 0) {
        state.SkipWithError("the encoder failed");
        return;
    }
    ModsWriter::MusicMod("bench.qpc", 1, {1}, {PortModMusic{const_cast<char*>(out.c_str()), -1, -1, 1, 1.0f, 0}});
    PortStream_SetPack("bench.qpc", 1, 1);
    // A bare RIFF header whose length, 4, covers just the form type: it holds no notes, and the
    // mod's file supplies the sound.
    static u8 song[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'M', 'I', 'D', 'I'};
    CreateMusic(song, song);
    SetMusicState(MUSIC_PLAY);
    std::vector<f32> drain(8193 * 2);
    for (auto _ : state) {
        state.PauseTiming();
        PortStream_Mix(drain.data(), 8193); // below the 8,192 that start a refill
        state.ResumeTiming();
        PortStream_Refill();
    }
    // 8,192 frames at 48 kHz last 0.1706667 s, so a 2 ms refill reads as about 0.012.
    state.counters["refill_fraction"] = benchmark::Counter(f64(state.iterations()) * 0.1706667,
                                                           benchmark::Counter::kIsRate |
                                                               benchmark::Counter::kInvert);
    DestroyMusic();
    // Lets the stream run out before the mods go off, giving up after 200 * 160 = 32,000 frames.
    for (u32 i = 0; i < 200 && PortStream_Live(); i++) {
        PortStream_Mix(drain.data(), 160);
        PortStream_Refill();
    }
    ModsWriter::TurnOffMods();
}
// The WAV is a plain copy, a baseline without a compressed format's decoding.
BENCHMARK_CAPTURE(BM_StreamRefill, wav, "a.wav", "cp $SRC $OUT")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StreamRefill, flac, "a.flac", "flac -s -f $SRC -o $OUT")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StreamRefill, ogg, "a.ogg", "oggenc -Q $SRC -o $OUT")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StreamRefill, mp3, "a.mp3", "lame --silent $SRC $OUT")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
