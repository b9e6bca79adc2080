// An interface's conversation: entries timed against their speaker's talk
// states, the speaker's picture and texts, and the recorded lines played from
// a ring of writer-made audio packs loaded ahead.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data_folder.h"
#include "emitter_writer.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "interface_manager.h"
#include "pack_writer.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "sound_sequence.h"
#include "standin_calls.h"
#include "test_env.h"
#include "thing_manager.h"
#include "time_handler.h"

using ScriptBuilder::DialogChar;
using ScriptBuilder::DialogEntry;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;

namespace {

// The same name is used to write the archive, as an entry's soundName and to ask file streaming
// for a pack. All three must agree or no recorded line is found.
constexpr const char* kLines = "FK_talk";
// Seventeen entries with one left silent give sixteen recordings: fifteen fill the ring and the
// last one has to wrap round to slot 0.
constexpr u32 kLinePacks = 17;

// Audio packs 1 to 17 of "FK_talk", each holding line `id` as its script `id`.
PackWriter::Archive LineArchive()
{
    PackWriter::Archive a(PackWriter::Layout::PC);
    // Ids start at 1, which leaves 0 free for RingPackId to report an empty ring slot.
    for (u32 id = 1; id <= kLinePacks; id++) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_AUDIO, id);
        p.BeginScripts(1);
        p.AddSound({0, 800, -800, 1600, -1600, 0}, 22050);
        EmitterWriter::SoundSeqSpec seq;
        seq.duration = 1000;
        seq.keys.push_back({0.0f, 1, 0, 0});
        const EmitterWriter::SoundSeqAt made = EmitterWriter::Write(p.data, seq);
        // Every sound the written sequence refers to is pointed at sample 0, the one waveform
        // added to this pack above.
        for (u32 sound : made.sounds)
            p.Sound(sound, &SoundSeqSound::sample, 0);
        // The script takes the id of its pack, so one soundID in an entry finds first the pack and
        // then the script inside it.
        p.SetScript(0, made.info, id);
    }
    return a;
}

// Fills in the single state 1 only when the object brings no states of its own. It works on a
// copy, so the caller's object stays as it was.
Object Shown(Object o = {})
{
    if (o.states.empty())
        o.states = {ScriptBuilder::State{1}};
    return o;
}

// A speaker: idle texture 1, talk textures 20 and 21 (one animation), special animations 30, 31 and 32-33.
DialogChar Speaker()
{
    // No texture number appears in two animations, so a test can tell from the picture's texture
    // alone which animation is running.
    DialogChar c;
    c.idle = {{1}};
    c.talk = {{20, 21}};
    c.special = {{30}, {31}, {32, 33}};
    c.valueA = "Ann";
    c.valueB = "pilot";
    c.hasColor = true;
    c.color = 0x11223344;
    return c;
}

// An object of role 34 takes on the character of the entry being spoken and shows its animations.
// With an id other than 0 it follows the entries of that id.
Object Picture(u16 id = 0)
{
    Object o;
    o.role = 34;
    o.id = id;
    return Shown(o);
}

// Each test opens a placed screen, runs whole frames by calling the heartbeat directly, and reads
// the results from the live objects and the global ring of sound packs.
class InterfaceDialog : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // Streaming is torn down before the slot count changes, here and again in TearDown, so the
        // count never changes under packs that are in use.
        FileStreaming_Destroy();
        savedAudioSlots_ = g_MaxStreamingDataPacks[DATAPACK_AUDIO];
        // 19 slots for 17 packs, so a pack missing from the ring cannot be blamed on a shortage of
        // slots.
        g_MaxStreamingDataPacks[DATAPACK_AUDIO] = kLinePacks + 2;
        data_.Open("ifdialog");
        ASSERT_TRUE(PackWriter::WriteArchive(data_, kLines, LineArchive()));
        InterfaceManager_Init();
        GameSetting_Init();
        ThingManager_VORDA_Init();
        StandIn_Reset();
        // With 100 ms a frame, an entry's time divided by 100 gives its length in frames. The
        // float and the integer clock must be set alike.
        g_fDeltaTimeMS = 100.0f;
        g_iDeltaTimeMS = 100;
    }
    void TearDown() override
    {
        // Screens go first, while the packs they hold and the records they read still exist. The
        // saved slot count returns last, once streaming is down.
        InterfaceManager_ReleaseAllInterfaces();
        ThingManager_VORDA_Release();
        FileStreaming_Destroy();
        data_.Close();
        g_MaxStreamingDataPacks[DATAPACK_AUDIO] = savedAudioSlots_;
    }
    Interface* Open(const Screen& s)
    {
        // The screen's block belongs to the fixture and must outlive the interface. A second Open
        // frees the first block, so tests that open in a loop release all interfaces before going
        // round. The result is null when no slot was given.
        screen_ = std::make_unique<ScriptBuilder::PlacedScreen>(s);
        const s32 slot = InterfaceManager_Create(screen_->header(), nullptr, nullptr);
        return slot >= 0 ? &g_interface[slot] : nullptr;
    }
    static InterfaceObject& Obj(Interface* im, u32 i)
    {
        u32 n = 0;
        return InterfaceManager_Objects(im, &n)[i];
    }
    // Handle 0 means no character and gives null instead of being resolved.
    static IfaceDialogChar* CharOf(u32 h) { return h ? Port_Resolve<IfaceDialogChar>(h) : nullptr; }
    // The dialog object comes last: the objects before it are set up when it starts its first entry.
    static InterfaceObject& Talk(Interface* im)
    {
        u32 n = 0;
        return InterfaceManager_Objects(im, &n)[n - 1];
    }
    // These are the entries in the placed block itself, so handles read from them lead to the very
    // characters the running dialog uses.
    static const IfaceDialogEntry* Entries(Interface* im)
    {
        const IfaceDialogList* list = Port_Resolve<IfaceDialogList>(Talk(im).data);
        return list->entries.get();
    }
    // A string set through the handle wins; without one the object's inline text counts.
    static std::string TextOf(const InterfaceObject& o) { return o.string ? o.string.get() : o.text; }
    static u32 RingPackId(u32 ring)
    {
        // The ring entry names a streaming slot and the slot names the pack, so this reports what
        // is really resident and not merely what was asked for.
        const IfaceDialogPack& p = g_interfaceDialogSoundPacks[ring];
        return p.loaded ? FileStreaming_Slot(u32(p.slot), DATAPACK_AUDIO)->id : 0;
    }
    TestEnv::DataFolder data_;
    std::unique_ptr<ScriptBuilder::PlacedScreen> screen_;
    u32 savedAudioSlots_ = 0;
};

TEST_F(InterfaceDialog, AnEntryEndsAfterItsSpeakerFinishesAFrameLater)
{
    // Frames of 100 ms until the screen starts its load-out, with and without a picture of the speaker.
    std::vector<u32> frames;
    // The run without a picture comes first, so frames[0] is the plain length and frames[1] the
    // length with a picture.
    for (bool picture : {false, true}) {
        SCOPED_TRACE(picture);
        Object dialog;
        dialog.type = IFACE_DEF_DIALOG;
        dialog.chars = {Speaker()};
        dialog.dialog = {DialogEntry{}};
        dialog.dialog[0].time = 2000;
        dialog.dialog[0].chr = 0;
        Screen s;
        if (picture)
            s.objects.push_back(Picture());
        s.objects.push_back(Shown(dialog));
        Interface* im = Open(s);
        ASSERT_NE(im, nullptr);
        IfaceDialogChar* chr = nullptr;
        std::vector<u8> states;
        u32 n = 0;
        // The count is raised after each heartbeat and before the state is tested, so it includes
        // the frame that began the load-out. The limit of 40 stops a dialog that never ends from
        // hanging the test.
        for (; n < 40 && im->state != IFACE_ENDING; n++) {
            InterfaceManager_Heartbeat();
            // Once found, the character is remembered, so its state can still be read in the last
            // frame whatever the dialog object then points to. 99 marks a frame before any
            // character was set.
            chr = chr ? chr : Talk(im).dialogChar.get();
            states.push_back(chr ? chr->state : 99);
        }
        ASSERT_NE(chr, nullptr);
        frames.push_back(n);
        if (picture) {
            // Talking from the first frame, asked to stop, finished a frame later, then idle.
            EXPECT_EQ(states.front(), 2);
            // The last frame but one shows state 3, the request to stop. The picture answers it in
            // the next frame, which is the one frame by which this run is longer.
            EXPECT_EQ(states[states.size() - 2], 3);
            EXPECT_EQ(Obj(im, 0).dialogChar.v, Talk(im).dialogChar.v);
            EXPECT_TRUE(Obj(im, 0).texture == 20 || Obj(im, 0).texture == 21);
        } else {
            // State 1 is a start that waits for a picture to take it up. With no picture on the
            // screen it stays there until the entry's time is over.
            EXPECT_EQ(states.front(), 1) << "nobody moves it on";
        }
        EXPECT_EQ(states.back(), 0);
        InterfaceManager_ReleaseAllInterfaces();
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], 20u) << "started as the screen opened, it ends in the first frame after its 2,000 ms";
    EXPECT_EQ(frames[1], frames[0] + 1) << "the picture finishes a frame later";
}

TEST_F(InterfaceDialog, AnEntryOfTheLowestTimeEndsInItsFirstFrame)
{
    Object dialog;
    dialog.type = IFACE_DEF_DIALOG;
    dialog.chars = {Speaker()};
    dialog.dialog = {DialogEntry{}, DialogEntry{}};
    // Taking 100 ms from -2147483648 would wrap to 2147483548, and the entry would then last for
    // weeks. The second entry is there so that the move to index 1 can be seen.
    dialog.dialog[0].time = std::numeric_limits<s32>::min();
    dialog.dialog[0].chr = 0;
    Screen s;
    s.objects = {Shown(dialog)};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    InterfaceManager_Heartbeat(); // starts the first entry
    InterfaceManager_Heartbeat();
    EXPECT_EQ(Talk(im).dialogEntry, 1u) << "its time stays below 1 instead of wrapping";
}

TEST_F(InterfaceDialog, SpecialAnimationThenTalkAndTheLineStartsWithTheTalk)
{
    Object dialog;
    dialog.type = IFACE_DEF_DIALOG;
    dialog.chars = {Speaker()};
    DialogEntry e;
    e.time = 5000;
    e.chr = 0;
    e.special = 1;
    // Index 2 picks the third special animation, textures 32 and 33. At 100 ms a texture it covers
    // the first two frames, and talk begins in the third.
    e.specialKey = 2;
    e.soundName = kLines;
    e.soundID = 1;
    dialog.dialog = {e};
    Screen s;
    s.objects = {Picture(), Shown(dialog)};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(RingPackId(0), 1u) << "loaded with the screen";
    std::vector<u16> textures;
    std::vector<bool> spoken;
    // Six frames are 600 ms, far short of the entry's 5,000 ms, so nothing seen here comes from
    // the entry ending.
    for (int i = 0; i < 6; i++) {
        InterfaceManager_Heartbeat();
        textures.push_back(Obj(im, 0).texture);
        spoken.push_back(Talk(im).dialogSound != 0);
    }
    // One pass of special animation 2 (two frames of 100 ms), then talk.
    for (int i : {0, 1})
        EXPECT_TRUE(textures[size_t(i)] == 32 || textures[size_t(i)] == 33) << textures[size_t(i)];
    EXPECT_TRUE(textures[2] == 20 || textures[2] == 21) << textures[2];
    EXPECT_EQ(spoken, (std::vector<bool>{false, false, true, true, true, true})) << "as talking starts";
    const IfaceDialogEntry& entry = Entries(im)[0];
    const DataPack* pack = g_interfaceDialogSoundPacks[0].pack.get();
    // The sound must be the script looked up by soundID in the pack of ring slot 0, not just some
    // handle other than 0.
    EXPECT_EQ(Talk(im).dialogSound, Port_PtrToHandle(DataPack_GetScript(pack, entry.soundID)));
    EXPECT_NE(u32(Talk(im).dialogSeq), SOUNDSEQ_NONE);
    // One line has started, so the position in the ring has moved from slot 0 to slot 1.
    EXPECT_EQ(g_curInterfaceDialogSoundPack, 1u);
}

TEST_F(InterfaceDialog, TextsAndPicturesFollowTheEntriesTheyMatch)
{
    Object dialog;
    dialog.type = IFACE_DEF_DIALOG;
    DialogChar b = Speaker();
    b.valueA = "Bo";
    // The second speaker differs from the first in name, colour and textures, so a picture or text
    // that wrongly followed it would show at once.
    b.hasColor = false;
    b.talk = {{40}};
    b.idle = {}; // no idle animation: the picture keeps what it shows
    dialog.chars = {Speaker(), b};
    DialogEntry first, second, third;
    first.id = 1;
    first.chr = 0;
    first.text = "Hello";
    second.id = 2;
    second.chr = 1;
    second.text = "";
    third.id = 1;
    third.chr = 1;
    third.active = 0;
    dialog.dialog = {first, second, third};
    Object speech;
    speech.type = IFACE_DEF_TEXT;
    speech.role = 33;
    // Two keys, so that the cut to a single one can be checked: with a speaker's colour the text
    // holds one steady colour and no longer fades between keys.
    speech.color = {KeyColor{{1, 2, 3, 4}, 0, 0, {}, 0.0f}, KeyColor{{5, 6, 7, 8}, 0, 0, {}, 100.0f}};
    Object name;
    name.type = IFACE_DEF_TEXT;
    name.role = 35;
    name.id = 1;
    Screen s;
    s.objects = {Picture(1), Shown(speech), Shown(name), Shown(dialog)};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    InterfaceManager_Heartbeat();
    const u32 ann = Talk(im).dialogChar.v;
    EXPECT_EQ(Obj(im, 0).dialogChar.v, ann);
    EXPECT_EQ(TextOf(Obj(im, 1)), "Hello");
    EXPECT_EQ(TextOf(Obj(im, 2)), "Ann");
    const IfaceObjectDef* def = InterfaceManager_ObjectDef(&Obj(im, 1));
    const IfaceObjAnim* base = def->anim.get();
    EXPECT_EQ(base->color.count, 1u);
    const KeyColor* key = Port_Resolve<KeyColor>(base->color.keys);
    // The word 0x11223344 lies in memory as 44 33 22 11, so the first byte of the key turns from 1
    // into 0x44.
    EXPECT_EQ(key->c[0], 0x44) << "the colour word over the first key";

    // The second entry addresses id 2: the picture and the name keep the first speaker; no text clears the strings.
    for (int i = 0; i < 14 && Talk(im).dialogChar.v == ann; i++)
        InterfaceManager_Heartbeat();
    ASSERT_NE(Talk(im).dialogChar.v, ann);
    EXPECT_EQ(Obj(im, 0).dialogChar.v, ann);
    EXPECT_EQ(TextOf(Obj(im, 2)), "Ann");
    // The speech object was given no id and so follows entry 2 as well, whose empty text leaves it
    // with no strings at all.
    EXPECT_EQ(Port_Resolve<IfaceText>(Obj(im, 1).data)->strings.v, 0u);
    // The third matches the id but is not active.
    for (int i = 0; i < 14 && Talk(im).dialogEntry < 2; i++)
        InterfaceManager_Heartbeat();
    EXPECT_EQ(Talk(im).dialogEntry, 2u);
    EXPECT_EQ(Obj(im, 0).dialogChar.v, ann);
}

TEST_F(InterfaceDialog, ASpeakersScaleValueMayShareBytesWithTheKeyItBecomes)
{
    // The speaker's quad named 8 bytes before the speech's first scale key
    // (over the end of the record before it), or 4 bytes into that key.
    for (s32 shift : {-8, 4}) {
        SCOPED_TRACE(shift);
        Object dialog;
        dialog.type = IFACE_DEF_DIALOG;
        DialogChar c = Speaker();
        c.hasQuad = true;
        dialog.chars = {c};
        dialog.dialog = {DialogEntry{}};
        dialog.dialog[0].chr = 0;
        dialog.dialog[0].text = "Hi";
        Object speech;
        speech.type = IFACE_DEF_TEXT;
        speech.role = 33;
        speech.scale = {KeyScale{{1, 2, 3, 4}, 1, 0, {}, 0.0f, {}}, KeyScale{{5, 6, 7, 8}, 1, 0, {}, 100.0f, {}}};
        Screen s;
        s.objects = {Shown(speech), Shown(dialog)};
        Interface* im = Open(s);
        ASSERT_NE(im, nullptr);
        const IfaceObjAnim* base = Port_Resolve<IfaceObjAnim>(InterfaceManager_ObjectDef(&Obj(im, 0))->anim.v);
        IfaceDialogChar* chr = CharOf(Entries(im)[0].chr.v);
        ASSERT_NE(chr, nullptr);
        // The key's address is known only once the screen is placed, so the quad is redirected
        // here, before the first heartbeat makes the copy.
        chr->quad.v = u32(s64(base->scale.keys) + shift);
        u8 before[16];
        memcpy(before, chr->quad.get(), sizeof before);
        InterfaceManager_Heartbeat();
        EXPECT_EQ(base->scale.count, 1u);
        EXPECT_EQ(memcmp(Port_Resolve<u8>(base->scale.keys), before, sizeof before), 0)
            << "the key holds the 16 bytes as they stood before the copy";
        InterfaceManager_ReleaseAllInterfaces();
    }
}

TEST_F(InterfaceDialog, TheRingLoadsFifteenLinesAheadAndTheSixteenthTakesSlotZero)
{
    Object dialog;
    dialog.type = IFACE_DEF_DIALOG;
    dialog.chars = {Speaker()};
    for (u32 i = 0; i < kLinePacks; i++) {
        DialogEntry e;
        // Each entry lasts a single frame's time, so the run goes through the whole ring well
        // within its 80 frames.
        e.time = 100;
        e.chr = 0;
        e.soundName = kLines;
        e.soundID = i + 1;
        dialog.dialog.push_back(e);
    }
    dialog.dialog[3].soundName.clear(); // a line without a recording takes no ring entry
    Screen s;
    s.objects = {Picture(), Shown(dialog)};
    Interface* im = Open(s);
    ASSERT_NE(im, nullptr);
    // Pack 4 belongs to the silent entry and is passed over: ring slot 2 holds pack 3, slot 3
    // holds pack 5 and slot 14 holds pack 16.
    for (u32 k = 0; k < IFACE_MAX_DIALOG_PACKS; k++)
        EXPECT_EQ(RingPackId(k), k < 3 ? k + 1 : k + 2) << "ring " << k;
    // With all fifteen slots filled this reads 0 and not 15, and the next pack to load does go
    // into slot 0, as checked below.
    EXPECT_EQ(g_numInterfaceDialogSoundPacks, 0u);
    // Entries 0 to 15 have been looked at, fifteen recorded and one silent. Entry 16, with pack
    // 17, is the next to load.
    EXPECT_EQ(g_curInterfaceDialogSoundIndex, 16u);

    // Each line lets the pack of the one before go and loads the next ahead.
    std::set<u32> heard;
    for (int i = 0; i < 80 && im->state != IFACE_ENDING; i++) {
        InterfaceManager_Heartbeat();
        // A line that sounds over several frames is counted once, since the set keeps each handle
        // a single time.
        if (Talk(im).dialogSound)
            heard.insert(Talk(im).dialogSound);
    }
    EXPECT_EQ(im->state, IFACE_ENDING);
    EXPECT_EQ(RingPackId(0), 17u) << "the line after the fifteen loaded, in ring slot 0";
    EXPECT_EQ(g_curInterfaceDialogSoundIndex, 17u);
    EXPECT_EQ(heard.size(), 16u) << "every recorded line, from its own pack";
    // The last line's pack is still held while its screen loads out; only the release below lets
    // it go.
    EXPECT_GT(FileStreaming_Slot(u32(g_interfaceDialogSoundPacks[0].slot), DATAPACK_AUDIO)->refs, 0);
    // A pack nobody holds may stay resident or give up its slot to another. Both count as let go,
    // here and in the loop at the end.
    const s32 first = FileStreaming_GetPackID(kLines, DATAPACK_AUDIO, 1);
    EXPECT_TRUE(first < 0 || FileStreaming_Slot(u32(first), DATAPACK_AUDIO)->refs == 0) << "let go once played";
    InterfaceManager_ReleaseAllInterfaces();
    for (u32 k = 0; k < IFACE_MAX_DIALOG_PACKS; k++)
        EXPECT_EQ(g_interfaceDialogSoundPacks[k].loaded, 0) << "ring " << k;
    for (u32 id = 1; id <= kLinePacks; id++) {
        const s32 slot = FileStreaming_GetPackID(kLines, DATAPACK_AUDIO, id);
        EXPECT_TRUE(slot < 0 || FileStreaming_Slot(u32(slot), DATAPACK_AUDIO)->refs == 0) << "pack " << id;
    }
}

} // namespace
