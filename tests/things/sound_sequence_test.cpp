// Sound sequences over a real source table, moved by the thing manager's
// frame: their time limits, instance limits, kept sources and the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "audio.h"
#include "components.h"
#include "game_states.h"
#include "math3d.h"
#include "sound_sequence.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

// The sound records refer to each other by 32-bit handles, not pointers, so an object whose handle
// has been taken must stay at its address while a sequence may read it.
u32 H(const void* p) { return Port_PtrToHandle(p); }

class SoundSeqs : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        Restart();
        g_bFreezeWorld = 0;
        RandomNumberGenerator& g = g_randomNumberGenerator;
        // With each random float at 0.5, a drawn length is the duration plus half its range, so
        // the rate test can expect exactly 1,500 ms from 1,000 and 1,000.
        std::fill(std::begin(g.floats), std::end(g.floats), 0.5f);
    }
    // No sequence, no source, nothing heard.
    void Restart()
    {
        ThingManager_VORDA_Release();
        ThingManager_VORDA_Init();
        // The sources are the fixture's own array, which lets the tests read directly what the
        // sequences started, moved or stopped.
        g_sources = sources_;
        for (SoundSource& s : sources_)
            s = SoundSource{};
        // The call log is cleared after the release above, so calls made while old sequences go
        // away do not count towards the next check.
        StandIn_Reset();
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        g_bFreezeWorld = 0;
        // The array dies with the fixture, so the global pointer is dropped, but not before the
        // release, during which sequences may still stop their sources.
        g_sources = nullptr;
    }

    // A positional sound of `sample`; owned ones are kept by their sequence.
    const SoundSeqSound* Sound(u32 sample, u8 owner = 1)
    {
        sounds_.push_back(SoundSeqSound{2, {}, owner, {}, 1.0f, 1.0f, 0.0f, sample, 0});
        lists_.push_back(H(&sounds_.back()));
        return &sounds_.back();
    }
    // A key `ms` after the previous one playing `sound` (none for null).
    SoundSeqKey Key(f32 ms, const SoundSeqSound* sound = nullptr, u8 loop = 0)
    {
        // A key without a sound has a count and a list handle of 0. The tests use it to set where
        // the track ends.
        if (!sound)
            return SoundSeqKey{ms, loop, {}, 0, 0};
        // A key names its sounds through a list of handles, here a list of one. The entry lives in
        // the fixture because the key stores the address of the list.
        lists_.push_back(H(sound));
        return SoundSeqKey{ms, loop, {}, 1, H(&lists_.back())};
    }
    u32 Info(std::vector<SoundSeqKey> keys, u32 duration = 0, u8 maxInstances = 0, u16 range = 0)
    {
        // Moving the keys into the fixture keeps their buffer in place for the handle taken below.
        // The newest record is then infos_.back(), which several tests edit after this call.
        keys_.push_back(std::move(keys));
        infos_.push_back(SoundSeqInfo{duration, 1, maxInstances, range,
                                      KeyTrack{u32(keys_.back().size()), H(keys_.back().data())}});
        return H(&infos_.back());
    }
    // One frame of the thing manager.
    void Frame(s32 ms = 100)
    {
        // The three globals hold the same step in different units and must agree: 100 ms gives
        // 100, 100.0 and 0.1 s.
        g_iDeltaTimeMS = ms;
        g_fDeltaTimeMS = f32(ms);
        g_fDeltaTimeSec = f32(ms) / 1000.0f;
        ThingManager_VORDA_Heartbeat();
    }
    static SoundSequence* Seq(u32 h) { return h == SOUNDSEQ_NONE ? nullptr : Port_Resolve<SoundSequence>(h); }
    // A released sequence is first marked and later returned to its pool, and either state counts
    // as gone. Seq answers null for SOUNDSEQ_NONE, so that handle must not be passed here. The
    // answer holds until the slot is handed out again.
    static bool Gone(u32 h) { return Seq(h)->base.flags & (THING_FLAG_RELEASED | THING_FLAG_FREE); }
    // The samples of the sources that hold their slot and have been started.
    std::vector<u32> Sounding() const
    {
        std::vector<u32> samples;
        for (const SoundSource& s : sources_)
            if (s.playing && s.looping)
                samples.push_back(u32(s.sample));
        // Sorted, so that expected lists do not depend on which slot each source was given.
        std::sort(samples.begin(), samples.end());
        return samples;
    }
    const SoundSource* SourceOf(u32 sample) const
    {
        for (const SoundSource& s : sources_)
            if (s.playing && s.looping && u32(s.sample) == sample)
                return &s;
        return nullptr;
    }
    size_t QueueEmptied() const
    {
        const auto& c = StandIn_Calls();
        return size_t(std::count(c.begin(), c.end(), std::string("Trigger_SoundSequenceQueueEmptied")));
    }

    SoundSource sources_[SOUND_SOURCES];
    // Deques, because push_back on them leaves existing elements where they are. A vector could
    // move its elements as it grows, and the handles already given out would then point at freed
    // memory.
    std::deque<SoundSeqSound> sounds_;
    std::deque<u32> lists_;
    std::deque<std::vector<SoundSeqKey>> keys_;
    std::deque<SoundSeqInfo> infos_;
};

TEST_F(SoundSeqs, UntimedLivesUntilItsTrackEndsTimedUntilItsTimer)
{
    // Key 0 sounds at once, the track ends 1,000 ms later.
    const u32 untimed = Info({Key(0, Sound(7)), Key(1000)});
    const u32 timed = Info({Key(0, Sound(8)), Key(1000)}, 300);
    const u32 a = SoundSequence_Play(untimed, nullptr), b = SoundSequence_Play(timed, nullptr);
    ASSERT_NE(a, SOUNDSEQ_NONE);
    // A duration of 0 means no time limit and is shown by the flag. The other sequence has a range
    // of 0, so its timer is the plain 300 ms.
    EXPECT_TRUE(Seq(a)->base.flags & THING_FLAG_NO_DEATH_TIMER);
    EXPECT_EQ(Seq(b)->timer, 300);
    Frame();
    EXPECT_EQ(Sounding(), (std::vector<u32>{7, 8}));
    for (int i = 0; i < 4; i++)
        Frame();
    EXPECT_TRUE(Gone(b)) << "out of time after 300 ms, with its source";
    EXPECT_EQ(Sounding(), (std::vector<u32>{7}));
    // Nine frames make 900 ms, short of the track's 1,000. The two frames further down reach 1,100
    // ms and so pass its end.
    for (int i = 0; i < 4; i++)
        Frame();
    EXPECT_FALSE(Gone(a));
    Frame();
    Frame();
    EXPECT_TRUE(Gone(a)) << "at its track's end";
    EXPECT_TRUE(Sounding().empty()) << "the end of the track stops the owned source too";
}

// A track whose keys word names nothing is no track: such a sequence does
// not start, and one whose word turns bad while it plays ends.
TEST_F(SoundSeqs, KeysThatNameNothingEndTheSequence)
{
    const u32 bad = Info({Key(0, Sound(7)), Key(1000)});
    infos_.back().track.keys = 0x7FFFF000u; // never issued
    EXPECT_EQ(SoundSequence_Play(bad, nullptr), SOUNDSEQ_NONE);

    const u32 info = Info({Key(0, Sound(8)), Key(1000)});
    const u32 h = SoundSequence_Play(info, nullptr);
    ASSERT_NE(h, SOUNDSEQ_NONE);
    Frame();
    EXPECT_EQ(Sounding(), (std::vector<u32>{8}));
    // Overwriting the word in the info reaches the playing sequence, so the keys handle is looked
    // up again during play and not just at the start.
    infos_.back().track.keys = 0x7FFFF000u;
    Frame();
    Frame();
    EXPECT_TRUE(Gone(h));
    EXPECT_TRUE(Sounding().empty());
}

TEST_F(SoundSeqs, MaxInstancesLimitsOnlyTimedSequences)
{
    for (u32 duration : {500u, 0u}) {
        SCOPED_TRACE(duration);
        // Sequences left from the 500 ms pass would count as instances in the untimed pass, so
        // each pass starts empty.
        Restart();
        const u32 info = Info({Key(0, Sound(7)), Key(5000)}, duration, 1);
        const u32 first = SoundSequence_Play(info, nullptr), second = SoundSequence_Play(info, nullptr);
        // The limit does not refuse the call: the second play still gets a valid handle, and the
        // limit is applied when the sequence first moves.
        ASSERT_NE(second, SOUNDSEQ_NONE);
        Frame();
        EXPECT_EQ(Sounding().size(), duration ? 1u : 2u);
        EXPECT_EQ(Gone(second), duration != 0) << "over the limit a timed one ends at its first move";
        EXPECT_FALSE(Gone(first));
    }
}

TEST_F(SoundSeqs, RateStretchesKeysWithTheDrawnLength)
{
    // 1,000 + 0.5 x 1,000: 1,500 ms drawn, so the keys run at 2/3.
    const u32 info = Info({Key(950, Sound(7)), Key(5000)}, 1000, 0, 1000);
    const u32 h = SoundSequence_Play(info, nullptr);
    EXPECT_EQ(Seq(h)->timer, 1500);
    EXPECT_FLOAT_EQ(Seq(h)->rate, 1000.0f / 1500.0f);
    // Nine frames of 150 ms are 1,350 ms of real time and 900 ms on the track at 2/3. The tenth
    // makes 1,000 and passes the key at 950.
    for (int i = 0; i < 9; i++)
        Frame(150);
    EXPECT_TRUE(Sounding().empty()) << "900 of the key's 950 ms";
    Frame(150);
    EXPECT_EQ(Sounding(), (std::vector<u32>{7}));
}

TEST_F(SoundSeqs, NotForAllPlayersWithTwoHumans)
{
    const u32 info = Info({Key(0, Sound(7))});
    PlayerManager_Init();
    PlayerManager_NewHumanPlayer();
    PlayerManager_NewHumanPlayer();
    // The flag is edited in the record the handle already names, so the same info is refused,
    // allowed and refused again without being rebuilt.
    infos_.back().allPlayers = 0;
    EXPECT_EQ(SoundSequence_Play(info, nullptr), SOUNDSEQ_NONE);
    EXPECT_EQ(SoundSequence_PlayQueued(info, nullptr), SOUNDSEQ_NONE);
    infos_.back().allPlayers = 1;
    EXPECT_NE(SoundSequence_Play(info, nullptr), SOUNDSEQ_NONE);
    // Without the two human players the same info, still not meant for all players, may play
    // again.
    PlayerManager_Release();
    infos_.back().allPlayers = 0;
    EXPECT_NE(SoundSequence_Play(info, nullptr), SOUNDSEQ_NONE) << "one player";
    EXPECT_EQ(SoundSequence_Play(0, nullptr), SOUNDSEQ_NONE);
}

TEST_F(SoundSeqs, QueuePlaysInOrderAndTellsWhenEmpty)
{
    // Each announcement sounds at once and lasts 200 ms.
    const u32 infos[3] = {Info({Key(0, Sound(1)), Key(5000)}, 200), Info({Key(0, Sound(2)), Key(5000)}, 200),
                          Info({Key(0, Sound(3)), Key(5000)}, 200)};
    const Vector4 at{5, 6, 7, 0};
    u32 h[3];
    for (u32 i = 0; i < 3; i++)
        h[i] = SoundSequence_PlayQueued(infos[i], &at);
    EXPECT_EQ(SoundSequence_GetTotalElementsInQueue(), 3u);
    // The queue is a chain through the sequences themselves: each one's queued handle names the
    // next in line.
    EXPECT_EQ(Seq(h[0])->queued.v, h[1]);
    std::vector<std::vector<u32>> heard;
    for (int i = 0; i < 12; i++) {
        Frame();
        heard.push_back(Sounding());
        if (i == 0) {
            // The source must exist before its position is read. Its z of 7 shows that the
            // position given to the queue call reached the source.
            ASSERT_NE(SourceOf(1), nullptr);
            EXPECT_EQ(SourceOf(1)->pos.z, 7.0f);
        }
    }
    // Each one's release wakes the next, which sounds on the frame after.
    const std::vector<std::vector<u32>> expected = {{1}, {1}, {1}, {}, {2}, {2}, {2}, {}, {3}, {3}, {3}, {}};
    // Twelve frames are three rounds of four: a 200 ms announcement is heard on three frames, and
    // on the fourth it is gone while the next has not yet sounded.
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(SoundSequence_GetTotalElementsInQueue(), 0u);
    EXPECT_EQ(QueueEmptied(), 1u) << "only the last one's release";
}

TEST_F(SoundSeqs, StoppingAWaitingSequenceKeepsTheOrder)
{
    const u32 info = Info({Key(0, Sound(1)), Key(5000)}, 200);
    const u32 head = SoundSequence_PlayQueued(info, nullptr);
    const u32 middle = SoundSequence_PlayQueued(info, nullptr);
    const u32 tail = SoundSequence_PlayQueued(info, nullptr);
    SoundSequence_Stop(middle);
    EXPECT_TRUE(Gone(middle));
    EXPECT_TRUE(Seq(tail)->base.flags & SOUNDSEQ_FLAG_WAITING) << "the head still plays";
    // Taking out the middle one joins its neighbours, so the head now leads straight to the tail.
    EXPECT_EQ(Seq(head)->queued.v, tail);
    SoundSequence_Stop(head);
    // The tail is woken within the stop call itself, with no frame in between. The queue still
    // holds it, so nothing is reported as emptied yet.
    EXPECT_FALSE(Seq(tail)->base.flags & SOUNDSEQ_FLAG_WAITING);
    EXPECT_EQ(QueueEmptied(), 0u);
    SoundSequence_Stop(tail);
    // Stopping again, or stopping SOUNDSEQ_NONE or 0, must do nothing. A second pass through the
    // release would report the empty queue twice.
    SoundSequence_Stop(tail);
    SoundSequence_Stop(SOUNDSEQ_NONE);
    SoundSequence_Stop(0);
    EXPECT_EQ(QueueEmptied(), 1u) << "a stopped sequence is stopped once";
}

TEST_F(SoundSeqs, ClearQueueReleasesQuietly)
{
    // At 1,000 ms none of the four can run out during the one frame played here, so any silence
    // comes from the clear.
    const u32 info = Info({Key(0, Sound(1)), Key(5000)}, 1000);
    const u32 loose = SoundSequence_Play(info, nullptr);
    for (int i = 0; i < 3; i++)
        SoundSequence_PlayQueued(info, nullptr);
    Frame();
    EXPECT_EQ(Sounding().size(), 2u) << "the loose one and the head";
    SoundSequence_ClearQueue();
    EXPECT_EQ(SoundSequence_GetTotalElementsInQueue(), 0u);
    EXPECT_EQ(QueueEmptied(), 0u);
    // The head's source stops within the clear call, before another frame. The loose sequence was
    // not queued and keeps sounding.
    EXPECT_EQ(Sounding().size(), 1u);
    EXPECT_FALSE(Gone(loose));
}

TEST_F(SoundSeqs, MovesWhileTheWorldIsFrozen)
{
    g_bFreezeWorld = 1;
    const u32 h = SoundSequence_Play(Info({Key(150, Sound(7))}), nullptr);
    // A sequence started while the world is frozen carries this flag, which the manager's frozen
    // frame looks for before moving it. Two frames then make 200 ms and pass the key at 150.
    EXPECT_TRUE(Seq(h)->base.flags & THING_FLAG_PUSHABLE);
    Frame();
    Frame();
    EXPECT_EQ(Sounding(), (std::vector<u32>{7}));
}

TEST_F(SoundSeqs, KeptSourcesFollowAndAFifthIsStoppedAtOnce)
{
    // An owned sound on each of five frames, then one not owned: played and forgotten.
    std::vector<SoundSeqKey> keys;
    // The keys fall at 50, 150, 250, 350 and 450 ms, in the middle of the 100 ms frames, so each
    // frame passes exactly one of them.
    for (u32 i = 1; i <= 5; i++)
        keys.push_back(Key(i == 1 ? 50 : 100, Sound(i)));
    keys.push_back(Key(100, Sound(9, 0)));
    SoundSeqParams p{};
    p.pos = Vector4{1, 2, 3, 0};
    p.seq = Info(keys);
    p.flag = 1;
    Thing* t = ThingManager_VORDA_CreateThing(THING_SOUNDSEQ, &p);
    SoundSequence* seq = reinterpret_cast<SoundSequence*>(t);
    for (int i = 0; i < 5; i++)
        Frame();
    EXPECT_EQ(Sounding(), (std::vector<u32>{1, 2, 3, 4})) << "the fifth owned source is stopped at once";
    EXPECT_TRUE(t->flags & SOUNDSEQ_FLAG_OWNS_SOURCE);
    // The thing is moved by hand between frames. The fourth kept source must show x = 40 after the
    // next frame, which proves that kept sources are given the position again as they play.
    t->pos() = Vector4{40, 0, 0, 1};
    Frame();
    EXPECT_TRUE(t->flags & SOUNDSEQ_FLAG_FINISHED);
    EXPECT_FALSE(Gone(H(t))) << "its kept sources still hold it";
    // The sequence stores indices into the source table, not pointers, and has four places for
    // them.
    EXPECT_EQ(sources_[seq->sources[3]].pos.x, 40.0f);
    // Once its sources are let go, the sequence ends.
    for (s32 source : seq->sources)
        SoundSource_Stop(u32(source));
    Frame();
    EXPECT_TRUE(Gone(H(t)));
}

} // namespace
