// Keyed tracks: the stepping rule on one-float tracks, then what each value
// kind makes of it, texture cycles and sound lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio.h"
#include "key_tracks.h"
#include "math3d.h"

namespace {

// Wraps the vector without copying it: the track holds a handle to the vector's own storage, so
// the keys must outlive the track and must not be resized while it is in use. An empty vector
// gives count 0 and handle 0, since it has no storage worth pointing at.
template <class K> KeyTrack Track(const std::vector<K>& keys)
{
    return KeyTrack{u32(keys.size()), keys.empty() ? 0u : Port_PtrToHandle(keys.data())};
}

// The arguments come in a different order from the fields: duration is second here but last in the
// struct, so F(20, 2, 1) is value 20 over 2 seconds with interp 1 and no loop start.
KeyF32 F(f32 value, f32 duration, u8 interp = 0, u8 loop = 0) { return KeyF32{value, loop, interp, {}, duration}; }

// Runs a fresh state through the frames; the state after the last one.
template <class S, class K> S Play(void (*extract)(const KeyTrack*, S*, f32), const std::vector<K>& keys,
                                   const std::vector<f32>& frames, S s = S{})
{
    // Built once before the loop; the keys are a reference to the caller's vector, so the handle
    // stays good for all the frames.
    const KeyTrack track = Track(keys);
    // Set even when the caller passes a prepared state, so a prepared state serves to seed output
    // fields with markers, not to resume a track halfway.
    s.reset = 1;
    for (f32 dt : frames)
        extract(&track, &s, dt);
    return s;
}

// Fed in as a frame time to reach the float-to-byte conversion with a value no byte can hold.
constexpr f32 NaN = std::numeric_limits<f32>::quiet_NaN();

// One row of the stepping table: the frames are played in order from a reset, and the value is
// compared after the last of them, not after each one.
struct FloatCase {
    const char* name;
    std::vector<KeyF32> keys;
    std::vector<f32> frames;
    f32 value;
};

TEST(KeyTracks, FloatSteppingRule)
{
    // Key 0 holds 10 for its 1 second, then the value moves to 20 over key 1's 2 seconds, so the
    // track ends at 3. A frame of 2.0 spends 1 on key 0 and has 1 of 2 left for key 1: 10 + 0.5 x
    // 10 = 15.
    const std::vector<KeyF32> plain = {F(10, 1), F(20, 2)};
    // The loop flag on key 0 marks where the track returns to. On the way back key 0's duration is
    // travel time instead of a hold: at 3.5 the two keys have used 3, and 0.5 of key 0's 1 second
    // leads from 20 halfway to 10, giving 15.
    const std::vector<KeyF32> looped = {F(10, 1, 0, 1), F(20, 2)};
    // At half the way ease out gives 1 - 0.5 x 0.5 = 0.75 and ease in 0.5 x 0.5 = 0.25. In the
    // eased zero-length loop start, the 1 second is used up by key 1, so the track is back at key
    // 0 with no time left and still shows 100, the value it comes from. In the last row key 1 is
    // passed at once, and 1 of 2 seconds from 100 toward 50 gives 75.
    const FloatCase cases[] = {
        {"key 0 held over its own duration", plain, {0.5f}, 10.0f},
        {"halfway to key 1", plain, {2.0f}, 15.0f},
        {"the same in small frames", plain, {0.5f, 0.5f, 0.5f, 0.5f}, 15.0f},
        {"last key at its end", plain, {3.0f}, 20.0f},
        {"and for ever", plain, {3.0f, 100.0f, 0.0f}, 20.0f},
        {"loop start: back toward key 0", looped, {3.5f}, 15.0f},
        {"loop start in steps", looped, {3.0f, 0.25f, 0.25f}, 15.0f},
        {"second pass of the loop", looped, {3.0f, 1.0f, 1.0f}, 15.0f},
        {"ease out: three quarters at half", {F(0, 1), F(100, 2, 1)}, {2.0f}, 75.0f},
        {"ease in: a quarter at half", {F(0, 1), F(100, 2, 2)}, {2.0f}, 25.0f},
        {"other interp holds the previous key", {F(0, 1), F(100, 2, 9)}, {2.5f}, 0.0f},
        {"interp is the approached key's", {F(0, 1, 2), F(100, 2)}, {2.0f}, 50.0f},
        {"eased zero-length loop start shows its start", {F(0, 0, 1, 1), F(100, 1)}, {1.0f}, 100.0f},
        {"linear zero-length key jumps", {F(0, 0), F(100, 0), F(50, 2)}, {1.0f}, 75.0f},
    };
    for (const FloatCase& c : cases) {
        // A fresh state per row, so that no time or position carries over from the row before.
        const KeyF32State s = Play(ExtractF32Key, c.keys, c.frames);
        EXPECT_FLOAT_EQ(s.value, c.value) << c.name;
        // The first call consumes the reset; if it stayed set, the rows made of several small
        // frames would start over at each frame.
        EXPECT_EQ(s.reset, 0) << c.name;
    }
}

TEST(KeyTracks, LongFrameReturnsToTheLoopStartOnce)
{
    const std::vector<KeyF32> keys = {F(10, 1, 0, 1), F(20, 2)};
    // A frame of 10 against a track of 3 seconds: 10 - 1 - 2 leaves 7, which would be enough for
    // two more passes if the call went on looping.
    KeyF32State s = Play(ExtractF32Key, keys, {10.0f});
    // Both keys passed, back at key 0: the 7 left wait for the next call.
    EXPECT_EQ(s.index, 0);
    // Index 0 with current 1 means the state is on its way from the last key back to key 0, unlike
    // a fresh start, where key 0 has nothing before it.
    EXPECT_EQ(s.current, 1);
    EXPECT_FLOAT_EQ(s.time, 7.0f);
    const KeyTrack track = Track(keys);
    // A zero-length frame still works off stored time, again by one pass at most: 7 - 1 - 2 = 4,
    // and the state stands at the same place as before.
    ExtractF32Key(&track, &s, 0.0f);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.current, 1);
    EXPECT_FLOAT_EQ(s.time, 4.0f);
}

TEST(KeyTracks, EndedAndEmptyTracks)
{
    const std::vector<KeyF32> keys = {F(10, 1), F(20, 2)};
    const KeyTrack track = Track(keys);
    KeyF32State s = Play(ExtractF32Key, keys, {5.0f});
    // An index equal to the key count is how a finished track is recorded: both keys fit into the
    // 5 seconds and there is no loop start to return to.
    EXPECT_EQ(s.index, 2);
    const KeyF32State ended = s;
    ExtractF32Key(&track, &s, 1.0f);
    // Compares the whole state, so the stored time may not keep growing on an ended track either.
    EXPECT_EQ(memcmp(&s, &ended, sizeof s), 0) << "an ended track stays as it ended";
    s.reset = 1;
    // Half a second lies within key 0's own second, so a real restart must show 10, not the 20 it
    // ended on.
    ExtractF32Key(&track, &s, 0.5f);
    EXPECT_FLOAT_EQ(s.value, 10.0f) << "a reset starts it again";

    // No keys, no readable keys, or more keys than the state can count: the output is left alone.
    const KeyTrack empty[] = {{0, track.keys}, {2, 0}, {0x10000, track.keys}};
    // The handle beside the count 0x10000 leads to just two keys, so that count has to be refused
    // before keys are read by it.
    for (const KeyTrack& t : empty) {
        KeyF32State e{};
        e.value = 42.0f;
        e.reset = 1;
        // Repeated because the first call clears the reset; the later ones check that a state
        // without a reset leaves the value alone too.
        for (int i = 0; i < 3; i++)
            ExtractF32Key(&t, &e, 1.0f);
        EXPECT_FLOAT_EQ(e.value, 42.0f) << t.count;
        // The reset is used up even though there was nothing to play, the opposite of what the
        // texture cycle does with it.
        EXPECT_EQ(e.reset, 0);
    }
}

TEST(KeyTracks, StateBeyondItsTrackIsLeftAlone)
{
    // An owner that swaps in a shorter track without a reset.
    const std::vector<KeyF32> keys = {F(10, 1), F(20, 2)};
    const KeyTrack track = Track(keys);
    KeyF32State s{};
    // Index 1 is valid for two keys while current 5 is not, so a bounds check on the index alone
    // would let the call read past the keys.
    s.index = 1;
    s.current = 5;
    s.value = 3.0f;
    ExtractF32Key(&track, &s, 0.5f);
    EXPECT_FLOAT_EQ(s.value, 3.0f);
}

// The fourth byte runs against the other three, so one track covers a rising and a falling channel
// at the same time.
KeyColor C(u8 v, f32 duration, u8 loop = 0) { return KeyColor{{v, v, v, u8(255 - v)}, loop, 0, {}, duration}; }

TEST(KeyTracks, ColourBytesTruncate)
{
    const std::vector<KeyColor> keys = {C(0, 1), C(255, 2)};
    // One second is spent on key 0 and one of key 1's two remains, so the channels stand halfway
    // between 0 and 255.
    KeyColorState s = Play(ExtractColorKey, keys, {2.0f});
    EXPECT_FLOAT_EQ(s.value[0], 127.5f);
    // Rising and falling channels both sit at 127.5 and must both drop to 127; rounding to nearest
    // would not give that pair.
    EXPECT_EQ(s.color[0], 127);
    EXPECT_EQ(s.color[3], 127); // 255 − 127.5

    // Ended without a loop start: only the bytes take the last key.
    const KeyTrack track = Track(keys);
    ExtractColorKey(&track, &s, 1.0f);
    EXPECT_EQ(s.color[0], 255);
    EXPECT_EQ(s.color[3], 0);
    // The floats keep the halfway value from the call before, so after the end the bytes are the
    // ones to read.
    EXPECT_FLOAT_EQ(s.value[0], 127.5f);
    ExtractColorKey(&track, &s, 1.0f);
    EXPECT_EQ(s.color[0], 255) << "and keep it on later calls";

    // A time that is not a number gives bytes of 0, not an undefined conversion.
    const KeyColorState n = Play(ExtractColorKey, keys, {1.0f, NaN});
    // The first frame uses up exactly key 0, so the NaN arrives while the state is moving toward
    // key 1 and reaches the interpolated value.
    EXPECT_EQ(n.color[0], 0);
    EXPECT_EQ(n.color[3], 0);
}

TEST(KeyTracks, VectorWrittenWholeOnlyAtTheEnd)
{
    const std::vector<KeyScale> keys = {
        KeyScale{{0, 0, 0, 5}, 0, 0, {}, 1, {}},
        KeyScale{{2, 4, 8, 9}, 0, 0, {}, 2, {}},
    };
    KeyScaleState start{};
    // A marker no key contains: if a halfway call wrote w, it would change from -1.
    start.v.w = -1.0f;
    KeyScaleState s = Play(ExtractScaleKey, keys, {2.0f}, start);
    // Half of key 1's 2, 4 and 8, since 1 of its 2 seconds has passed.
    EXPECT_FLOAT_EQ(s.v.x, 1.0f);
    EXPECT_FLOAT_EQ(s.v.y, 2.0f);
    EXPECT_FLOAT_EQ(s.v.z, 4.0f);
    EXPECT_FLOAT_EQ(s.v.w, -1.0f);
    const KeyTrack track = Track(keys);
    ExtractScaleKey(&track, &s, 1.0f);
    EXPECT_FLOAT_EQ(s.v.z, 8.0f);
    // The last call brings the time to 3, the end of the track, where the whole last key is
    // copied, w included.
    EXPECT_FLOAT_EQ(s.v.w, 9.0f);
}

TEST(KeyTracks, PointMovesBothCoordinates)
{
    // Key 1 eases in, and x rises while y falls. Halfway in time is a quarter of the way: x = 0 +
    // 0.25 x 4 = 1 and y = 10 - 0.25 x 8 = 8.
    const std::vector<KeyPoint> keys = {KeyPoint{0, 10, 1, 0, 0, {}}, KeyPoint{4, 2, 2, 0, 2, {}}};
    const KeyPointState s = Play(ExtractPointKey, keys, {2.0f});
    EXPECT_FLOAT_EQ(s.x, 1.0f); // ease in: a quarter
    EXPECT_FLOAT_EQ(s.y, 8.0f);
    // A frame beyond the 3 seconds of the track must land on the last key exactly, not overshoot
    // it.
    const KeyPointState e = Play(ExtractPointKey, keys, {4.0f});
    EXPECT_FLOAT_EQ(e.x, 4.0f);
    EXPECT_FLOAT_EQ(e.y, 2.0f);
}

TEST(KeyTracks, OnOffShowsTheKeyLastReached)
{
    // There is no blending between on and off. Key 1 counts as reached when its full second has
    // passed: after 1.0 + 0.9 the value is still key 0's 1, after 1.0 + 1.0 it is 0.
    const std::vector<KeyActive> keys = {KeyActive{1, 0, {}, 1}, KeyActive{0, 0, {}, 1}};
    const struct {
        std::vector<f32> frames;
        u8 value;
    } cases[] = {{{0.0f}, 1}, {{1.0f}, 1}, {{1.0f, 0.9f}, 1}, {{1.0f, 1.0f}, 0}, {{2.0f, 9.0f}, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Play(ExtractActiveKey, keys, c.frames).value, c.value) << c.frames.size() << " " << c.frames[0];
}

TEST(KeyTracks, RectangleMovesTwoCorners)
{
    // Between keys, pairs 0-1 and 6-7 of the eight numbers move. The four in the middle differ
    // from key to key, so a call that blended them as well would be noticed.
    KeyUV a{{0, 0, 1, 1, 2, 2, 4, 4}, 0, 0, {}, 1};
    KeyUV b{{2, 4, 9, 9, 9, 9, 8, 12}, 0, 0, {}, 2};
    const std::vector<KeyUV> keys = {a, b};
    KeyUVState start{};
    for (f32& f : start.key.uv)
        f = -7.0f;
    KeyUVState s = Play(ExtractUVKey, keys, {2.0f}, start);
    // The ends are midpoints, 0 to 2, 0 to 4, 4 to 8 and 4 to 12; the -7 entries are the markers
    // that must survive.
    const f32 half[8] = {1, 2, -7, -7, -7, -7, 6, 8};
    for (int i = 0; i < 8; i++)
        EXPECT_FLOAT_EQ(s.key.uv[i], half[i]) << i;
    const KeyTrack track = Track(keys);
    ExtractUVKey(&track, &s, 1.0f);
    EXPECT_EQ(memcmp(&s.key, &b, sizeof b), 0) << "the whole last key at the end";
}

TEST(KeyTracks, TextureCycleStepsOncePerCall)
{
    const std::vector<u32> ids = {11, 12, 13};
    // Three textures at 100 per key, in the same unit as the frame times below.
    const TextureKeyAnim anim{3, Port_PtrToHandle(ids.data()), 100};
    TextureKeyState s{};
    s.reset = 1;
    const struct {
        f32 dt;
        u16 texture;
        f32 time;
    } steps[] = {{250, 12, 150}, {0, 13, 50}, {50, 11, 0}, {99, 11, 99}};
    // One call takes at most one step and keeps the rest: 250 moves to 12 and leaves 150, the next
    // call with 0 moves to 13 and leaves 50. Reaching 100 exactly counts as a step, as 50 + 50
    // goes round to 11 with 0 left, while 99 does not.
    for (const auto& st : steps) {
        ExtractTextureKey(&anim, &s, st.dt);
        EXPECT_EQ(s.texture, st.texture) << st.dt;
        EXPECT_FLOAT_EQ(s.time, st.time) << st.dt;
    }

    // No keys: texture 0 and the reset kept for when keys come.
    const TextureKeyAnim none[] = {{0, anim.keys, 100}, {3, 0, 100}, {0x10001, anim.keys, 100}};
    // The third entry's count has 1 as its low 16 bits, so a count cut to 16 bits before the check
    // would pass as a one-key cycle.
    for (const TextureKeyAnim& n : none) {
        TextureKeyState e{};
        e.texture = 5;
        e.reset = 1;
        ExtractTextureKey(&n, &e, 500);
        EXPECT_EQ(e.texture, 0);
        EXPECT_EQ(e.reset, 1);
    }
}

// Sound lists over a real source table.
class SoundKeys : public ::testing::Test {
protected:
    // Also called by hand within tests, to empty the table between cases.
    void SetUp() override
    {
        g_sources = sources_;
        for (SoundSource& s : sources_)
            s = SoundSource{};
    }
    // The table is a member of the fixture, so the global must not keep pointing at it after the
    // test.
    void TearDown() override { g_sources = nullptr; }

    // A key playing the one sound given.
    SoundSeqKey Key(f32 duration, const SoundSeqSound* sound, u8 loop = 0)
    {
        // A key refers to a list of sound handles, not to a sound, so the one-entry list needs an
        // address of its own. Each is allocated separately so that it stays put when handles_
        // grows for the next key.
        handles_.push_back(std::make_unique<u32>(sound ? Port_PtrToHandle(sound) : 0u));
        return SoundSeqKey{duration, loop, {}, sound ? 1u : 0u, Port_PtrToHandle(handles_.back().get())};
    }
    static SoundSeqSound Sound(u8 type, u32 sample, u8 owner = 0, u32 range = 0)
    {
        // The range is a handle to two floats, near then far, and 0 stands for none. The 0.5 is
        // the volume the tests read back from the source.
        return SoundSeqSound{type, {}, owner, {}, 0.5f, 1.0f, 0.0f, sample, range};
    }
    // The source playing `sample`, or null.
    const SoundSource* Source(u32 sample) const
    {
        for (const SoundSource& s : sources_)
            if (s.playing && u32(s.sample) == sample)
                return &s;
        return nullptr;
    }
    s32 IndexOf(u32 sample) const
    {
        const SoundSource* s = Source(sample);
        // The fallback is negative so that it cannot match a real place in the table.
        return s ? s32(s - sources_) : -100;
    }
    std::vector<u32> Playing() const
    {
        // Collected in table order, which need not be the order in which the sounds were started.
        std::vector<u32> samples;
        for (const SoundSource& s : sources_)
            if (s.playing)
                samples.push_back(u32(s.sample));
        return samples;
    }

    SoundSource sources_[SOUND_SOURCES];
    std::vector<std::unique_ptr<u32>> handles_;
    const Vector4 pos_{1, 2, 3, 1};
};

TEST_F(SoundKeys, ZeroDurationKeysAllPlayInTheFirstCall)
{
    // The type 1 sound takes no source, so it must not show up among the playing samples.
    const SoundSeqSound a = Sound(2, 7), b = Sound(2, 8), flat = Sound(1, 0);
    const std::vector<SoundSeqKey> keys = {Key(0, &a), Key(0, nullptr), Key(0, &flat), Key(0, &b)};
    const KeyTrack track = Track(keys);
    SoundSeqKeyState s{};
    s.reset = 1;
    // With no time passing, the four keys of duration 0 are still all reached, the silent one in
    // the middle included, and the list ends in the same call.
    EXPECT_EQ(ExtractSoundKey(&track, &s, &pos_, 0.0f), SOUNDKEY_ENDED);
    EXPECT_EQ(Playing(), (std::vector<u32>{7, 8}));
    ASSERT_NE(Source(7), nullptr);
    EXPECT_FLOAT_EQ(Source(7)->pos.z, 3.0f);
    EXPECT_FLOAT_EQ(Source(7)->volume, 0.5f);
    EXPECT_EQ(ExtractSoundKey(&track, &s, &pos_, 5.0f), SOUNDKEY_ENDED);
    EXPECT_EQ(Playing().size(), 2u) << "an ended list plays nothing more";
}

TEST_F(SoundKeys, ResultByOwnerAndLoopStart)
{
    // They differ in the owner field: with 0 the source's index is not reported, with a nonzero
    // owner it is.
    const SoundSeqSound loose = Sound(2, 7, 0), owned = Sound(2, 8, 3);
    // The real index is known only after the sound has been played, so the table carries this
    // marker and expect() replaces it.
    constexpr s32 OWNED = 100; // the index of the owned sound's source
    const struct {
        const SoundSeqSound* sound;
        u8 loop;
        s32 first, second;
    } cases[] = {
        {&loose, 0, SOUNDKEY_ENDED, SOUNDKEY_ENDED},
        {&loose, 1, SOUNDKEY_NONE, SOUNDKEY_NONE},
        {&owned, 0, OWNED, SOUNDKEY_ENDED},
        {&owned, 1, OWNED, SOUNDKEY_NONE},
    };
    auto expect = [&](s32 e) { return e == OWNED ? IndexOf(8) : e; };
    for (const auto& c : cases) {
        // Empties the source table, so that IndexOf(8) cannot find a source left over from an
        // earlier case.
        SetUp();
        const std::vector<SoundSeqKey> keys = {Key(1, c.sound, c.loop), Key(1, nullptr)};
        const KeyTrack track = Track(keys);
        SoundSeqKeyState s{};
        s.reset = 1;
        EXPECT_EQ(ExtractSoundKey(&track, &s, &pos_, 0.5f), SOUNDKEY_NONE) << "no key reached yet";
        // 0.5 + 1.5 uses up both one-second keys exactly. An owned sound's index takes precedence
        // over the end of the list, so SOUNDKEY_ENDED shows up only on the call after.
        const s32 first = ExtractSoundKey(&track, &s, &pos_, 1.5f);
        EXPECT_EQ(first, expect(c.first)) << int(c.loop);
        // Looped: back at key 0 with no time left over, so nothing is reached.
        EXPECT_EQ(ExtractSoundKey(&track, &s, &pos_, 0.0f), expect(c.second)) << int(c.loop);
    }
}

TEST_F(SoundKeys, DistanceRangeAndFullTable)
{
    const f32 range[2] = {5.0f, 50.0f};
    // Both sounds have an owner and are reached in one call, which has room for a single answer:
    // the index of the last one played.
    const SoundSeqSound ranged = Sound(0, 7, 1, Port_PtrToHandle(range)), bare = Sound(0, 8, 1);
    const std::vector<SoundSeqKey> keys = {Key(0, &ranged), Key(0, &bare)};
    const KeyTrack track = Track(keys);
    SoundSeqKeyState s{};
    s.reset = 1;
    const s32 last = ExtractSoundKey(&track, &s, &pos_, 0.0f);
    EXPECT_EQ(last, IndexOf(8));
    ASSERT_NE(Source(7), nullptr);
    EXPECT_FLOAT_EQ(Source(7)->nearDist, 5.0f);
    EXPECT_FLOAT_EQ(Source(7)->farDist, 50.0f);
    EXPECT_FLOAT_EQ(Source(8)->nearDist, 100.0f) << "no range: the source's own";

    // Every source kept by its owner: nothing is set or played, and nothing is answered.
    SetUp();
    // A looping source is not up for reuse, so marking them all leaves no place for a new sound.
    for (SoundSource& src : sources_)
        src.looping = 1;
    s.reset = 1;
    // The sounds have an owner, but without a source there is no index to hand out, so the plain
    // end of the list is reported.
    EXPECT_EQ(ExtractSoundKey(&track, &s, &pos_, 0.0f), SOUNDKEY_ENDED);
    EXPECT_TRUE(Playing().empty());
}

} // namespace
