// The song players: MIDI songs and tracker modules written by the song
// writer, played through the mixer as the thread plays them (timing and
// pitch read from the output) or advanced block by block (voices read
// directly), and malformed songs that must end or stay silent.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "song_writer.h"
#include "sound_fixture.h"

namespace {

using namespace SongWriter;

class Songs : public SoundTest {
public:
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
        Music_SetSongRoom(nullptr, nullptr);
        SongUpdate = nullptr;
        SoundTest::TearDown();
    }

    // Song and bank in one block of "sound data" as a pack holds them; the
    // data ends `cut` bytes before the bank does.
    void Load(const std::vector<u8>& song, const std::vector<u8>& bank, size_t cut = 0)
    {
        const size_t bankAt = (song.size() + 31) & ~size_t(31);
        const size_t total = bankAt + bank.size();
        u8* p = static_cast<u8*>(Allocate(u32(total + 32), 0, "test song"));
        blocks_.push_back(p);
        memcpy(p, song.data(), song.size());
        memcpy(p + bankAt, bank.data(), bank.size());
        Music_SetSongRoom(p + total - cut, p + total - cut);
        CreateMusic(p, p + bankAt);
    }
    void LoadMidi(const MidiTrack& t, const std::vector<MidiInstrument>& ins = {OneKHz()}, u16 division = 96)
    {
        Load(MidiSong(t.bytes, division), MidiBank(ins));
    }
    void LoadIt(const ItModule& m)
    {
        std::vector<u8> mod, bank;
        BuildIt(m, &mod, &bank);
        Load(mod, bank);
    }

    // 1 kHz at note 60: one period of 32 samples at 32 kHz, looping.
    static MidiInstrument OneKHz()
    {
        MidiInstrument i;
        i.samples = Sine(32, 4);
        return i;
    }
    static ItSample ItSine() { return ItSample{Sine(32, 64)}; }

    static u32 FirstSound(const std::vector<f32>& out, u32 from = 0)
    {
        for (u32 f = from; f < out.size() / 2; f++)
            if (std::fabs(out[2 * f]) > 1e-4f)
                return f;
        return ~0u;
    }
    static u32 LastSound(const std::vector<f32>& out)
    {
        for (u32 f = u32(out.size() / 2); f-- > 0;)
            if (std::fabs(out[2 * f]) > 1e-4f)
                return f;
        return ~0u;
    }
    static f64 Ms(u32 frame) { return f64(frame) / 48.0; }
    // From rising zero crossings over n frames.
    static f64 Hz(const std::vector<f32>& out, u32 from, u32 n)
    {
        u32 rising = 0;
        for (u32 f = from + 1; f < from + n; f++)
            rising += out[2 * (f - 1)] < 0.0f && out[2 * f] >= 0.0f;
        return f64(rising) * 48000.0 / f64(n);
    }
    static const Voice* SongVoice()
    {
        for (const Voice& v : g_voice)
            if (v.id[0] == 0 && v.state == 1 && v.axv)
                return &v;
        return nullptr;
    }
    // The titles the song showed, one entry per change.
    static std::string Titles(u32 blocks)
    {
        std::string seen, last;
        for (u32 b = 0; b < blocks; b++) {
            Mix(1);
            if (last != g_musicTitle) {
                last = g_musicTitle;
                seen += last;
            }
        }
        return seen;
    }
};

constexpr f64 kBlockMs = 3.334;

// 500,000 us per quarter until a tempo event; a tempo of 0 holds the song.
TEST_F(Songs, MidiNotesStartOnTheirTick)
{
    struct Case {
        u32 tempo; // 0: no tempo event
        u32 hold;  // SetMusicTempo argument, 0 none
        f64 startMs;
    };
    static const Case kCases[] = {{0, 0, 500.0}, {250000, 0, 250.0}, {0, 0x20000, 250.0}, {0, 1, -1.0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.tempo + c.hold);
        MidiTrack t;
        if (c.tempo)
            t.Tempo(0, c.tempo);
        t.Note(96, 0, 60, 127).Note(96, 0, 60, 0).End();
        LoadMidi(t);
        ASSERT_EQ(SetMusicState(MUSIC_PLAY), 0);
        if (c.hold == 1)
            SetMIDITempo(0);
        else if (c.hold)
            SetMusicTempo(c.hold);
        const std::vector<f32> out = Mix(600);
        const u32 on = FirstSound(out);
        if (c.startMs < 0) {
            EXPECT_EQ(on, ~0u) << "a tempo of 0 holds the song";
        } else {
            EXPECT_NEAR(Ms(on), c.startMs, kBlockMs);
            EXPECT_NEAR(Ms(LastSound(out)), 2 * c.startMs, 2 * kBlockMs) << "the note-off a quarter later";
        }
        DestroyMusic();
    }
}

// Note 60 plays the sample's rate; 12 notes up is an octave.
TEST_F(Songs, MidiNotePitch)
{
    for (u8 note : {60, 72}) {
        SCOPED_TRACE(int(note));
        LoadMidi(MidiTrack{}.Note(0, 0, note, 127).End(960));
        SetMusicState(MUSIC_PLAY);
        const std::vector<f32> out = Mix(100);
        EXPECT_NEAR(Hz(out, 4800, 9600), note == 60 ? 1000.0 : 2000.0, 10.0);
        DestroyMusic();
    }
}

// A note-off under the pedal waits for the pedal to rise; after the end of
// the track nothing more plays; a restart begins at tick 0.
TEST_F(Songs, MidiPedalEndAndRestart)
{
    struct Case {
        bool pedal;
        f64 endMs;
    };
    for (const Case& c : {Case{false, 250.0}, Case{true, 500.0}}) {
        SCOPED_TRACE(c.pedal);
        MidiTrack t;
        t.Note(0, 0, 60, 127).Control(0, 0, 64, c.pedal ? 127 : 0).Note(48, 0, 60, 0).Control(48, 0, 64, 0).End(0);
        t.Note(0, 0, 60, 127); // past the end of the track
        LoadMidi(t);
        SetMusicState(MUSIC_PLAY);
        std::vector<f32> out = Mix(450);
        EXPECT_LT(FirstSound(out), 48u);
        EXPECT_NEAR(Ms(LastSound(out)), c.endMs, 2 * kBlockMs);
        SetMusicState(MUSIC_STOP);
        SetMusicState(MUSIC_PLAY);
        out = Mix(30);
        EXPECT_LT(FirstSound(out), 48u) << "a restart begins at tick 0";
        DestroyMusic();
    }
}

// Marker jumps seen through title events placed after each marker.
TEST_F(Songs, MidiMarkers)
{
    auto fiveMarkers = [](u8 value) {
        MidiTrack t;
        t.Title(0, "s");
        const char* names[] = {"A", "B", "C", "D", "E"};
        for (const char* n : names)
            t.Control(10, 0, 110, 0).Title(0, n);
        return t.Title(10, "x").Control(10, 0, 112, value).Title(10, "Z").End(10);
    };
    auto quirk = [](bool inStep) {
        MidiTrack t;
        t.bytes.clear();
        if (inStep)
            t.bytes = {0x00, 0xF6};
        t.Control(0, 0, 110, 0).Title(0, "A").Title(10, "x").Control(10, 0, 112, 1).Title(10, "Z").End(10);
        return t;
    };
    auto deferred = [] {
        MidiTrack t;
        t.Title(0, "s").Control(10, 0, 110, 0).Title(0, "A").Title(10, "B").Control(10, 0, 111, 0);
        return t.Title(0, "C").End(10);
    };
    struct Case {
        const char* name;
        MidiTrack track;
        std::function<void()> after; // after play
        const char* titles;          // the first changes
    };
    const Case kCases[] = {
        {"112 to marker 5", fiveMarkers(5), [] {}, "sABCDExExEx"},
        {"112 to the start", fiveMarkers(0), [] {}, "sABCDExsABCDEx"},
        {"112 with 64", fiveMarkers(64), [] {}, "sABCDExZ"},
        {"112 to an unrecorded marker", fiveMarkers(7), [] {}, "sABCDExZ"},
        {"a track opening 0x00 0xB0 110 0", quirk(false), [] {}, "AxZ"},
        {"the same in step", quirk(true), [] {}, "AxAxAx"},
        // Asked once marker 1 has passed: the jump waits for the 111.
        {"deferred marker", deferred(), [] { Mix(20); SetMusicOrder(1, 1); }, "ABABC"},
        {"deferred marker 0 is none", deferred(), [] { Mix(20); SetMusicOrder(0, 1); }, "ABC"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoadMidi(c.track);
        SetMusicState(MUSIC_PLAY);
        c.after();
        const std::string seen = Titles(400);
        EXPECT_EQ(seen.substr(0, strlen(c.titles)), c.titles);
        DestroyMusic();
    }
    // Marker 0 at once: back to the start at the next block.
    LoadMidi(deferred());
    SetMusicState(MUSIC_PLAY);
    std::string seen = Titles(40);
    EXPECT_EQ(seen, "sAB");
    SetMusicOrder(0, 0);
    seen += Titles(1);
    EXPECT_EQ(seen, "sABs");
}

// The deferred off mask silences exactly its channels at the next marker jump.
TEST_F(Songs, MidiDeferredTrackOff)
{
    MidiTrack t;
    t.Control(0, 0, 110, 0).Note(0, 0, 60, 127).Note(0, 1, 72, 127).Note(48, 0, 60, 0).Note(0, 1, 72, 0);
    t.Control(0, 0, 111, 0).End(96);
    LoadMidi(t);
    SetMusicState(MUSIC_PLAY);
    Mix(10);
    SetMusicTrackOff(1u << 1, 1);
    SetMusicOrder(1, 1);
    Mix(70); // to the 111 at block 75 and its jump
    const std::vector<f32> out = Mix(40);
    EXPECT_NEAR(Hz(out, 0, 4800), 1000.0, 10.0) << "channel 0 plays on, channel 1 (2 kHz) is off";
}

// 125 beats per minute at speed 6: rows of 120 ms.
TEST_F(Songs, ItRowsLast120ms)
{
    ItModule m;
    m.samples = {ItSine()};
    m.orders = {0};
    m.patterns = {{{{0, 60, 1}}, {{0, 254}}, {}, {}}};
    LoadIt(m);
    ASSERT_EQ(SetMusicState(MUSIC_PLAY), 0);
    const std::vector<f32> out = Mix(100);
    EXPECT_NEAR(Ms(FirstSound(out)), 120.0, kBlockMs);
    EXPECT_NEAR(Ms(LastSound(out)), 240.0, kBlockMs);
}

class ItBlocks : public Songs {
protected:
    // Blocks until the next row (speed 6 at 125: 36 blocks a row).
    static void Rows(u32 n)
    {
        for (u32 b = 0; b < 36 * n + 1; b++)
            Audio_Update(3333);
    }
};

// 255 goes back to the first order, 200 to 254 are skipped.
TEST_F(ItBlocks, OrderList)
{
    ItModule m;
    m.samples = {ItSine()};
    m.orders = {0, 200, 254, 1, 255, 1};
    m.patterns = {{{{0, 60, 1}}}, {{{0, 72, 1}}}};
    LoadIt(m);
    SetMusicState(MUSIC_PLAY);
    std::vector<u32> rates;
    for (u32 r = 0; r < 5; r++) {
        for (u32 b = 0; b < (r ? 36 : 54); b++)
            Audio_Update(3333);
        const Voice* v = SongVoice();
        rates.push_back(v ? v->rate : 0);
    }
    EXPECT_EQ(rates, (std::vector<u32>{8000, 16000, 8000, 16000, 8000}));
}

// D04 at speed 6 lowers the volume by 20 x 512 across one row in steps.
TEST_F(ItBlocks, VolumeSlideSpreadsOverTheRow)
{
    ItModule m;
    m.samples = {ItSine()};
    m.orders = {0};
    m.patterns = {{{{0, 60, 1, 64, 4, 0x04}}, {}, {}}};
    LoadIt(m);
    SetMusicState(MUSIC_PLAY);
    Rows(1);
    const Voice* v = SongVoice();
    ASSERT_NE(v, nullptr);
    s32 last = v->vol, steps = 0, biggest = 0;
    EXPECT_GE(last, 32000);
    for (u32 b = 0; b < 36; b++) {
        Audio_Update(3333);
        EXPECT_LE(v->vol, last);
        steps += v->vol != last;
        biggest = std::max(biggest, last - v->vol);
        last = v->vol;
    }
    EXPECT_EQ(last, 32767 - 20 * 512);
    EXPECT_GE(steps, 20);
    EXPECT_LE(biggest, 700);
}

// G slides the playing voice to the new note; O00 reuses the last offset.
TEST_F(ItBlocks, PortamentoAndOffset)
{
    ItModule m;
    m.samples = {ItSine()};
    m.orders = {0};
    m.patterns = {{{{0, 60, 1}}, {{0, 72, -1, -1, 7, 0x40}}, {}, {{0, 60, 1, -1, 15, 2}}, {{0, 60, 1, -1, 15, 0}}}};
    LoadIt(m);
    SetMusicState(MUSIC_PLAY);
    Rows(1);
    const Voice* first = SongVoice();
    ASSERT_NE(first, nullptr);
    const s32 id = Voice_Id(first);
    Rows(2);
    ASSERT_EQ(SongVoice(), first);
    EXPECT_EQ(Voice_Id(first), id) << "G keeps its voice";
    EXPECT_EQ(first->rate, 8000u * 1712 / 856) << "slid to note 72's period";
    for (u32 row = 0; row < 2; row++) {
        Rows(1);
        const Voice* v = SongVoice();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->axv->currentAddress - v->addr, 512u) << "row " << row;
    }
}

// Malformed songs end or stay silent, without reading outside their data.
TEST_F(Songs, MalformedSongsEndOrStaySilent)
{
    struct Case {
        const char* name;
        std::function<void(Songs*)> load;
        bool plays;     // SetMusicState(1) finds a song
        bool sounds;    // any sound in the first 2,000 blocks
    };
    auto midi = [](MidiTrack t, size_t cut = 0, u16 division = 96) {
        return [t, cut, division](Songs* s) {
            s->Load(MidiSong(t.bytes, division), MidiBank({OneKHz()}), cut);
        };
    };
    auto it = [](std::function<void(ItModule&)> change, size_t cut = 0) {
        return [change, cut](Songs* s) {
            ItModule m;
            m.samples = {ItSine()};
            m.orders = {0};
            m.patterns = {{{{0, 60, 1}}, {}}};
            change(m);
            std::vector<u8> mod, bank;
            BuildIt(m, &mod, &bank);
            s->Load(mod, bank, cut);
        };
    };
    MidiTrack noEnd;
    noEnd.Note(0, 0, 60, 127).Note(10, 0, 60, 0).Note(10, 0, 60, 127);
    MidiTrack longLength;
    longLength.Raw({0x00, 0xFF, 0x7F, 0x81, 0x81, 0x81, 0x81, 0x01}).Note(0, 0, 60, 127).End(10);
    MidiTrack runOff;
    runOff.Note(0, 0, 60, 127).Raw({0x00, 0xFF, 0x03, 0x7F, 'a'});
    const Case kCases[] = {
        {"no end of track", midi(noEnd), true, true},
        {"a 5-byte length", midi(longLength), true, false}, // read as 4 bytes: past the track
        {"a name past the track", midi(runOff), true, true},
        {"bank past the data", midi(MidiTrack{}.Note(0, 0, 60, 127).End(10), 8), true, false},
        {"division 0", midi(MidiTrack{}.Note(0, 0, 60, 127).End(10), 0, 0), false, false},
        {"module channel 40", it([](ItModule& m) { m.patterns = {{{{39, 60, 1}, {0, 72, 1}}, {}}}; }), true, true},
        {"instrument 150",
         it([](ItModule& m) {
             m.keyboards = {std::vector<u8>(240, 0)};
             m.patterns = {{{{0, 60, 151}}, {}}};
         }),
         true, false},
        {"all orders skipped", it([](ItModule& m) { m.orders = {200, 201}; }), true, false},
        {"order naming no pattern", it([](ItModule& m) { m.orders = {7, 0}; }), true, true},
        {"tempo and speed 0", it([](ItModule& m) { m.tempo = m.speed = 0; }), true, true},
        {"samples past the data", it([](ItModule&) {}, 2), true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.load(this);
        EXPECT_EQ(SetMusicState(MUSIC_PLAY) >= 0, c.plays);
        const std::vector<f32> out = Mix(2000);
        EXPECT_EQ(FirstSound(out) != ~0u, c.sounds);
        DestroyMusic();
    }
}

} // namespace
