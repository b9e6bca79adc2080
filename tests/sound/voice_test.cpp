// The voice layer: gains from pan and volume, rates, the envelope under many
// voices, stale ids, the sample table, the reverb records and the
// sound-memory heap.
#include <cmath>
#include <cstring>

#include "port_state.h"
#include "sound_fixture.h"

namespace {

class Voices : public SoundTest {
protected:
    u16 Sample(u32 rate = 48000) { return Make16(std::vector<s16>(64, 1000), rate, 0); }
};

TEST_F(Voices, PanAndVolumeGiveTheGains)
{
    struct Case {
        s32 pan;
        s32 speakers, pcPan;
        s32 left, right; // pan-law gains before the volumes
    };
    static const Case kCases[] = {
        {-32768, 1, 0, 32767, 0},
        {0, 1, 0, 23078, 23260},
        {32767, 1, 0, 0, 32767},
        {20000, 0, 0, 23078, 23260}, // mono: the centre whatever the pan
        {3, 1, 1, 23170, 23170},
        {-3, 1, 1, 23170, 23170},
        {4000, 1, 1, s32(23170.0 * std::pow(10.0, -1000.0 / 2000.0)), 23170},
        {-4000, 1, 1, 23170, s32(23170.0 * std::pow(10.0, -1000.0 / 2000.0))},
    };
    const u16 h = Sample();
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "pan " << c.pan << " speakers " << c.speakers << " pc " << c.pcPan);
        SetSpeakerMode(c.speakers);
        g_port.pcPan = c.pcPan;
        const s32 id = Play(h);
        ASSERT_NE(id, 0);
        ASSERT_EQ(SetVoicePos(id, c.pan, -32767), 1);
        const Voice* v = Voice_FromId(id);
        EXPECT_EQ(v->volL, s16(c.left * 32766 / 131072));
        EXPECT_EQ(v->volR, s16(c.right * 32766 / 131072));
        ReleaseVoice(id);
    }
    g_port.pcPan = 0;
    EXPECT_EQ(g_panTab[0], 0);
    EXPECT_EQ(g_panTab[127], 32767);
    EXPECT_EQ(g_panTab[39], 18158);
}

// Volumes past their range (a pack volume above 1.0) are held at full scale
// instead of wrapping a 16-bit gain.
TEST_F(Voices, VolumesAreClampedBeforeUse)
{
    SFX d = Describe(std::vector<s16>(64, 1000).data(), 128, 48000, 16);
    d.vol = 0xFFFF;
    const u16 h = CreateSFX(&d);
    const s32 id = Play(h);
    ASSERT_EQ(SetVoiceVol(id, 70000), 1);
    const Voice* v = Voice_FromId(id);
    EXPECT_EQ(v->volL, s16(23078 * (0x7FFF * 0x7FFF / 32768) / 131072));
    Mix(1);
    EXPECT_EQ(v->curEnvVol, 0x7FFF * 0x7FFF / 32768);
}

// A gain change of 160 or more ramps over the next block and is in force at
// the one after; the envelope moves toward a new volume the same way.
TEST_F(Voices, RampsCloseAtTheNextBlock)
{
    const s32 id = Play(Sample());
    Mix(1);
    const Voice* v = Voice_FromId(id);
    AXVPB* axv = v->axv;
    const s16 before = v->curVolL;
    ASSERT_EQ(SetVoicePos(id, -32768, -32767), 1);
    ASSERT_EQ(SetVoiceVol(id, 0x3FFF), 1);
    EXPECT_TRUE(axv->mixerCtrl & AX_RAMP_MAIN);
    EXPECT_EQ(axv->vL, before);
    EXPECT_EQ(axv->vDeltaL, s16((8191 - before) / 160));
    Mix(1);
    EXPECT_EQ(v->curVolL, 8191);
    EXPECT_EQ(v->curVolR, 0);
    EXPECT_EQ(axv->veDelta, s16((16383 - 32766) / 160)) << "the envelope starts toward the new volume";
    Mix(1);
    EXPECT_FALSE(axv->mixerCtrl & AX_RAMP_MAIN);
    EXPECT_EQ(axv->vL, 8191);
}

TEST_F(Voices, RatesOutsideTheRangeAreRefused)
{
    struct Case {
        u32 pitch; // at 48 kHz the ratio is the pitch
        s32 result;
    };
    static const Case kCases[] = {{95, 0}, {96, 1}, {0x10000, 1}, {192000, 1}, {192001, 0}, {0, 0}};
    const u16 h = Sample();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pitch);
        const s32 id = Play(h);
        EXPECT_EQ(SetVoicePitch(id, c.pitch), c.result);
        EXPECT_EQ(Voice_FromId(id) != nullptr, c.result == 1) << "a refused rate frees the voice";
        ReleaseVoice(id);
    }
}

// With 64 voices playing each envelope aims at a quarter of its volume.
TEST_F(Voices, SixtyFourVoicesShareTheRange)
{
    const u16 h = Sample();
    std::vector<s32> ids;
    for (u32 i = 0; i < VOICE_COUNT; i++) {
        ids.push_back(Play(h));
        ASSERT_NE(ids.back(), 0) << i;
        SetVoiceVol(ids.back(), s32(1000 + 100 * i));
    }
    EXPECT_EQ(GetVoice(h, 14), 0) << "no game voice left";
    Mix(1);
    EXPECT_EQ(g_active, 63);
    for (u32 i = 0; i < VOICE_COUNT; i++)
        EXPECT_EQ(Voice_FromId(ids[i])->curEnvVol, s16(8192 * s32(1000 + 100 * i) / 32768)) << i;
}

// An id kept after ReleaseVoice is refused everywhere, even while its voice
// plays another sound.
TEST_F(Voices, StaleIdsAreRefused)
{
    const u16 h = Sample();
    const s32 old = Play(h);
    ReleaseVoice(old);
    const s32 now = Play(h);
    ASSERT_NE(now, 0);
    EXPECT_EQ(now & 0xFF, old & 0xFF) << "the same voice, taken again";
    EXPECT_NE(now, old);
    EXPECT_EQ(SetVoiceVol(old, 0), 0);
    EXPECT_EQ(SetVoicePos(old, 0, 0), 0);
    EXPECT_EQ(SetVoicePitch(old, 0x10000), 0);
    EXPECT_EQ(SetVoiceState(old, 2), 0);
    ReleaseVoice(old);
    EXPECT_EQ(Voice_FromId(now)->state, 1) << "untouched by the stale calls";
}

// The table holds 254 samples; a destroyed one stops its voices and gives
// its slot and memory back; what cannot be played is refused.
TEST_F(Voices, SampleTable)
{
    std::vector<u16> held;
    for (u32 i = 0; i < SFX_SLOTS; i++) {
        held.push_back(Make16(std::vector<s16>(16, s16(i)), 22050));
        ASSERT_NE(held.back(), 0) << i;
    }
    EXPECT_EQ(Make16(std::vector<s16>(16, 1), 22050), 0) << "the 255th";
    for (u32 i = 0; i < SFX_SLOTS; i++) {
        s16 first;
        memcpy(&first, Port_ARAMBase() + 2 * u64(g_sound[held[i] - 1].data), 2);
        ASSERT_EQ(first, s16(i)) << "sample " << i << " intact";
    }
    const s32 id = Play(held[5]);
    ASSERT_NE(id, 0);
    EXPECT_EQ(DestroySFX(held[5]), 32);
    EXPECT_EQ(Voice_FromId(id), nullptr) << "its voice stopped";
    EXPECT_EQ(DestroySFX(held[5]), 0) << "twice";
    const u16 again = Make16(std::vector<s16>(16, 7), 22050);
    EXPECT_EQ(again, held[5]) << "the slot comes back";
    for (u16 bad : {0, 255, 1000})
        EXPECT_EQ(DestroySFX(bad), 0) << bad;
    EXPECT_EQ(GetVoice(0, 5), 0);
    EXPECT_EQ(GetVoice(255, 5), 0);

    AudioVoice_Init();
    Audio_Init_();
    EXPECT_EQ(CreateSFX(nullptr), 0);
    SFX empty = Describe("ab", 2, 22050, 8);
    empty.length = 0;
    EXPECT_EQ(CreateSFX(&empty), 0) << "no samples";
    SFX odd = Describe("a", 1, 22050, 16);
    EXPECT_EQ(CreateSFX(&odd), 0) << "one byte is no 16-bit sample";
    SFX foreign = Describe("abcd", 4, 22050, 8);
    foreign.data = 0x01000000;
    EXPECT_EQ(CreateSFX(&foreign), 0) << "samples outside game memory";
}

// SetReverb writes each effect's output level into the other record: it is
// heard from that record's next application.
TEST_F(Voices, ReverbCrossWrites)
{
    SetReverb(1, 16384);
    SetReverb(0, 8192);
    EXPECT_EQ(g_reverb[0].currentSize[0], 40u * 48);
    EXPECT_EQ(g_reverb[0].currentFeedback[0], 1638u * 100 / 32768);
    EXPECT_EQ(g_reverb[0].currentOutput[0], 50u) << "written by SetReverb(1, ...)";
    EXPECT_EQ(g_reverb[1].output[0], 100u);
    EXPECT_EQ(g_reverb[1].currentOutput[0], 0u) << "not yet applied";
    SetReverb_(1, 0, 0, 5);
    EXPECT_EQ(g_reverb[1].currentSize[1], 10u * 48) << "at least 10 ms";
    EXPECT_EQ(g_reverb[1].currentOutput[1], 100u);
    EXPECT_EQ(g_reverb[0].output[0], 0u);
}

// Pausing effects pauses their voices; resuming starts the ones that were
// taken but not started.
TEST_F(Voices, EffectStatePausesAndResumes)
{
    const u16 h = Sample();
    const s32 playing = Play(h);
    const s32 waiting = GetVoice(h, 5);
    EXPECT_EQ(SetSFXState(2), 1);
    EXPECT_EQ(Voice_FromId(playing)->state, 2);
    EXPECT_EQ(VoiceUpdate, nullptr);
    EXPECT_EQ(SetSFXState(2), 2);
    EXPECT_EQ(SetSFXState(1), 2);
    EXPECT_EQ(Voice_FromId(playing)->state, 1);
    EXPECT_EQ(Voice_FromId(waiting)->state, 1);
    EXPECT_NE(VoiceUpdate, nullptr);
}

// ---------------------------------------------------------------------------
// The heap.

class Heap : public SoundTest {
protected:
    // One free block over the whole heap again.
    static bool Whole()
    {
        const MemBlk* n = Audio_HeapNodes();
        return n[0].size == s32(Audio_HeapSize()) && n[0].addr == Audio_HeapBase() && n[0].next == -1 &&
               Audio_HeapLast() == 0;
    }
};

TEST_F(Heap, NeighboursMergeInEitherOrder)
{
    for (bool upperFirst : {true, false}) {
        SCOPED_TRACE(upperFirst);
        const u32 a = MAllocA_(100), b = MAllocA_(64), c = MAllocA_(32);
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(a, Audio_HeapBase() + Audio_HeapSize() - 128) << "from the top, rounded to 32";
        EXPECT_EQ(b, a - 64);
        EXPECT_EQ(FreeA_(upperFirst ? a : b), upperFirst ? 128 : 64);
        EXPECT_EQ(FreeA_(upperFirst ? b : a), upperFirst ? 64 : 128);
        EXPECT_EQ(MAllocA_(192), a - 64) << "the merged pair is one block";
        EXPECT_EQ(FreeA_(a - 64), 192);
        EXPECT_EQ(FreeA_(c), 32);
        EXPECT_TRUE(Whole());
    }
}

TEST_F(Heap, RunningOutOfNodesOrRoom)
{
    u32 made = 0;
    while (MAllocA_(32))
        made++;
    EXPECT_EQ(made, MEMBLK_NODES - 1) << "each split takes a spare node";
    const u32 rest = Audio_HeapSize() - made * 32;
    const u32 exact = MAllocA_(rest);
    EXPECT_NE(exact, 0u) << "an exact fit needs no spare node";
    EXPECT_EQ(exact, Audio_HeapBase());
    EXPECT_EQ(MAllocA_(32), 0u);
    Audio_Init_();
    EXPECT_EQ(MAllocA_(Audio_HeapSize() + 1), 0u);
    EXPECT_EQ(MAllocA_(0), 0u);
}

TEST_F(Heap, SongBankBlockAndForeignFrees)
{
    const u32 used = MAllocA_(64);
    EXPECT_EQ(HAllocA_(1000), Audio_HeapBase());
    EXPECT_EQ(HAllocA_(32), 0u) << "one at a time";
    EXPECT_EQ(FreeA_(12345), 0) << "invalid pointer";
    EXPECT_EQ(FreeA_(Audio_HeapBase()), 1024) << "the bank's block given back";
    EXPECT_EQ(FreeA_(used), 64);
    EXPECT_TRUE(Whole());
    EXPECT_EQ(FreeA_(Audio_HeapBase()), 0) << "nothing left to give back";
}

TEST(HeapMaths, Mul16)
{
    EXPECT_EQ(Mul16_(0x10000, 0x10000), 0x10000u);
    EXPECT_EQ(Mul16_(0x18000, 0x20000), 0x30000u);
    EXPECT_EQ(Mul16_(0xFFFFFFFF, 0x10000), 0xFFFFFFFFu);
}

} // namespace
