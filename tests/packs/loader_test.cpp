// The pack loader and the streaming slots over writer-made PC archives: a car
// pack that points into a share pack, registration and release as the
// components' reports record them, table-of-contents reuse, damaged packs refused,
// slot reference counts, deferred release and the loading thread.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data_folder.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "game_heap.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "port_geometry.h"
#include "port_state.h"
#include "ps2_geometry_writer.h"
#include "standin_calls.h"
#include "test_env.h"
#include "textures.h"

using namespace PackWriter;

namespace {

u32 HeapInUse()
{
    u32 used = 0, size = 0;
    Port_HeapUsage(__OSCurrHeap, &used, &size);
    return used;
}

std::vector<std::string> Only(const std::vector<std::string>& calls, std::initializer_list<const char*> names)
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        for (const char* n : names)
            if (c == n)
                out.push_back(c);
    return out;
}

int CountOf(const std::vector<std::string>& calls, const char* name)
{
    return int(std::count(calls.begin(), calls.end(), std::string(name)));
}

// The open archive's file record lives in the game heap too.
u32 InUseAfterClosing()
{
    DataPack_CloseFiles();
    return HeapInUse();
}

class Loader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureGameHeap(); }
    void SetUp() override
    {
        data_.Open("loader");
        StandIn_Reset();
        baseline_ = HeapInUse();
    }
    void TearDown() override { data_.Close(); }
    void Write(const std::string& stem, const Archive& a) { ASSERT_TRUE(WriteArchive(data_, stem, a)); }
    void WriteBytes(const std::string& stem, const std::vector<u8>& bytes)
    {
        ASSERT_TRUE(TestEnv::WriteFile(data_ + "/" + stem + ".qpc", bytes));
    }
    // Every pack released and the deferred releases run.
    void ReleaseEverything()
    {
        for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
            FileStreaming_ReleaseAllDataPacks(t, 1);
    }

    TestEnv::DataFolder data_;
    u32 baseline_ = 0;
};

u32 Word(const void* p)
{
    u32 w;
    memcpy(&w, p, 4);
    return w;
}

// The writer's sample car pack (FK_share, type 0, id 3) points into share pack
// 1 of the same archive: every relocated word resolves to the writer's record.
TEST_F(Loader, CarWithShareLoadsRelocatesAndRegisters)
{
    Write("FK_share", SampleArchive(Layout::PC));
    const s32 slot = FileStreaming_LoadDataPack("FK_share", DATAPACK_CAR, 3, 0);
    ASSERT_GE(slot, 0);
    const s32 shareSlot = FileStreaming_GetPackID("FK_share", DATAPACK_SHARE, 1);
    ASSERT_GE(shareSlot, 0) << "the share pack loads inside the car's load";

    // Load hooks in order, once each per pack; the share pack's nest inside the car's.
    const std::vector<std::string> hooks = Only(
        StandIn_Calls(), {"PortMix_BeginPack", "PortStream_SetPack", "PortStream_SetPack(none)", "PortMix_EndPack",
                          "CreateSFX"});
    const std::vector<std::string> begin = {"PortMix_BeginPack", "PortStream_SetPack"};
    const std::vector<std::string> end = {"PortStream_SetPack(none)", "PortMix_EndPack"};
    std::vector<std::string> want = begin;
    want.push_back("CreateSFX");
    want.insert(want.end(), begin.begin(), begin.end()); // the share pack, while the car resolves references
    want.insert(want.end(), end.begin(), end.end());
    want.insert(want.end(), end.begin(), end.end());
    EXPECT_EQ(hooks, want);

    StandIn_Calls().clear();
    DataPack* car = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(car->base);
    EXPECT_EQ(car->refs[0].pack.get(), FileStreaming_InitializeDataPack(u32(shareSlot), DATAPACK_SHARE, 0));

    // The script's root record points at the target record.
    const u8* root = static_cast<const u8*>(DataPack_GetScript(car, 42));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(DataPack_GetScript(car, 41), nullptr);
    const u8* base = car->base.get();
    const u8* target = static_cast<const u8*>(Port_HandleToPtr(Word(root)));
    EXPECT_EQ(Word(target), 0x11223344u);
    EXPECT_EQ(target, base + 16); // after the script table
    // Words of the blob, as the writer placed them after the root pointer:
    // texture slots, sound slot, local reference, share reference.
    const u8* w = root + 4;
    EXPECT_EQ(Word(w), 1u) << "texture slot 0: this pack's first texture";
    EXPECT_EQ(Word(w + 4), 0u) << "the share pack has no texture 2: left alone";
    ASSERT_NE(car->soundIDs.get()[0], 0);
    EXPECT_EQ(Word(w + 8), car->soundIDs.get()[0]) << "sound slot: this pack's first sound";
    EXPECT_EQ(Port_HandleToPtr(Word(w + 12)), target) << "local reference";
    EXPECT_EQ(Word(w + 16), 0xABCDu) << "word 3 of the share pack";

    // Registration: palettes, the texture, the shader, the display list, then
    // the mod and prototype hooks; once each.
    const std::vector<std::string> reg = Only(
        StandIn_Calls(), {"Gfx_LoadPalettes_RAM", "Gfx_LoadTexture_RAM", "ShaderHolder_AddShader", "ShaderHolder_AddGX",
                          "Trigger_AddTrigger", "Port_ProtoPackLoaded"});
    EXPECT_EQ(reg, (std::vector<std::string>{"Gfx_LoadPalettes_RAM", "Gfx_LoadTexture_RAM", "ShaderHolder_AddShader",
                                             "ShaderHolder_AddGX", "Port_ProtoPackLoaded"}));
    StandIn_Calls().clear();
    EXPECT_EQ(FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1), car);
    EXPECT_TRUE(StandIn_Calls().empty()) << "registered once only";

    // A second request shares the slot; the pack is freed only at the
    // heartbeat after the last release, and the heap comes back.
    EXPECT_EQ(FileStreaming_LoadDataPack("FK_share", DATAPACK_CAR, 3, 0), slot);
    EXPECT_EQ(FileStreaming_Slot(u32(slot), DATAPACK_CAR)->refs, 2);
    FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
    FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
    EXPECT_TRUE(car->base) << "kept until the next heartbeat";
    EXPECT_EQ(CountOf(StandIn_Calls(), "ThingManager_Invalidate"), 1);
    EXPECT_EQ(CountOf(StandIn_Calls(), "DestroyMusic"), 0) << "its song has no bank: never handed to the player";
    StandIn_Calls().clear();
    FileStreaming_HeartBeat();
    EXPECT_FALSE(car->base);
    EXPECT_FALSE(FileStreaming_Slot(u32(slot), DATAPACK_CAR)->used);
    EXPECT_EQ(Only(StandIn_Calls(), {"DestroySFX", "ShaderHolder_RemoveGX",
                                     "ShaderHolder_RemoveShader", "Gfx_UnLoadTexture"}),
              (std::vector<std::string>{"DestroySFX", "ShaderHolder_RemoveGX",
                                        "ShaderHolder_RemoveShader", "Gfx_UnLoadTexture"}));
    ReleaseEverything();
    EXPECT_EQ(InUseAfterClosing(), baseline_);

    // Releasing the cleared pack again does nothing.
    StandIn_Calls().clear();
    DataPack_ReleaseDataPack(car);
    EXPECT_EQ(Only(StandIn_Calls(), {"DestroySFX", "Gfx_UnLoadTexture"}).size(), 0u);
}

// A pack of another type in the archive already open is read from the cached
// table of contents without opening the file again.
// A pack large enough for the wide read and relocation in parts loads as its
// bytes relocated, with its pointer table in blob order or out of it.
TEST_F(Loader, LargePacksLoadAsTheirBytesRelocated)
{
    for (const bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "table out of blob order" : "table in blob order");
        Archive a(Layout::PC);
        Pack& p = a.AddPack(DATAPACK_CAR, 1);
        p.BeginScripts(1);
        const u32 first = p.data.U32(0x5EED);
        p.SetScript(0, first, 1);
        // Words that are their own offsets, a pointer every 64 bytes and a local reference every 4 KB.
        while (p.data.Size() < 2u * PORT_WIDE_READ) {
            const u32 at = p.data.Size();
            if (at % 4096 == 0)
                p.LocalRef(first);
            else if (at % 64 == 0)
                p.data.Pointer(at % 128 ? first : at - 60);
            else
                p.data.U32(at);
        }
        if (scrambled) {
            std::vector<u32>& t = p.data.Pointers();
            std::reverse(t.begin() + 1000, t.begin() + 9000);
            for (size_t i = 0; i + 5000 < t.size(); i += 3001)
                std::swap(t[i], t[i + 5000]);
        }
        const std::vector<u8> host = p.data.Host();
        Write("FK_big", a);
        DataPack pack{};
        ASSERT_TRUE(DataPack_LoadFile("FK_big", &pack, DATAPACK_CAR, 1));
        ASSERT_EQ(pack.dataSize, host.size());
        const u8* base = pack.base.get();
        const u32 handle = pack.base.v;
        u32 wrong = 0;
        for (u32 at = 16; at + 4 <= host.size(); at += 4) {
            const u32 stored = Word(host.data() + at);
            const u32 want = at % 64 == 0 ? stored + handle : stored;
            wrong += Word(base + at) != want;
        }
        EXPECT_EQ(wrong, 0u);
        DataPack_ReleaseDataPack(&pack);
        DataPack_CloseFiles();
    }
    EXPECT_EQ(HeapInUse(), baseline_);
}

TEST_F(Loader, OpenArchiveAndTableReusedAcrossTypes)
{
    Write("FK_share", SampleArchive(Layout::PC));
    DataPack share{};
    ASSERT_EQ(DataPack_LoadFile("FK_share", &share, DATAPACK_SHARE, 1), 1);
    const std::string file = data_ + "/FK_share.qpc";
    ASSERT_EQ(rename(file.c_str(), (file + ".gone").c_str()), 0);
    DataPack car{};
    EXPECT_EQ(DataPack_LoadFile("FK_share", &car, DATAPACK_CAR, 3), 1) << "neither reopened nor reread";
    EXPECT_TRUE(car.base);
    // The share reference was filled by a slot load, which reopened nothing either.
    DataPack_ReleaseDataPack(&car);
    DataPack_ReleaseDataPack(&share);
    ReleaseEverything();
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

TEST_F(Loader, MissingArchivesAndEntries)
{
    TestEnv::LogCapture log;
    DataPack p{};
    EXPECT_EQ(DataPack_LoadFile("mcp", &p, DATAPACK_LINK, 0), 0);
    EXPECT_EQ(log.Count("data pack"), 0) << "a missing mcp pack is silent";
    Write("FK_share", SampleArchive(Layout::PC));
    EXPECT_EQ(DataPack_LoadFile("FK_share", &p, DATAPACK_CAR, 99), 0);
    EXPECT_FALSE(p.base);
    // A failed load leaves a used, loaded slot with no blob; asking again loads again.
    const s32 slot = FileStreaming_LoadDataPack("FK_share", DATAPACK_ITEM, 5, 0);
    ASSERT_GE(slot, 0);
    DataPack* item = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_ITEM, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->base);
    EXPECT_EQ(DataPack_GetScript(item, 0), nullptr);
    EXPECT_EQ(FileStreaming_LoadDataPack("FK_share", DATAPACK_ITEM, 5, 0), slot);
    EXPECT_EQ(FileStreaming_Slot(u32(slot), DATAPACK_ITEM)->refs, 1);
}

// Ten sound descriptors with room for eight: of those, one has samples
// running past the sound data and one has none. Six sounds, the rest 0, one
// line for each kind of refusal.
TEST_F(Loader, SoundsOutsideTheSoundDataAreNotMade)
{
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_AUDIO, 1);
    p.BeginScripts(0);
    p.numSounds = 10;
    p.sfxOffset = 0;
    std::vector<u32> slots;
    for (u32 i = 0; i < 8; i++) {
        slots.push_back(p.sound.U32(0));
        p.sound.U32(i == 6 ? 0 : i == 7 ? 32 : 16); // bytes: none, past the end, the 16 there are
        p.sound.U32(0xFFFFFFFFu);
        p.sound.U32(22050);
        p.sound.U8(0);
        p.sound.U8(16);
        p.sound.U16(0x7FFF);
        p.sound.Zeros(12);
    }
    const u32 samples = p.sound.Zeros(16);
    for (u32 slot : slots)
        p.sound.LinkSlot(slot, samples);
    Write("FK_audio", a);
    TestEnv::LogCapture log;
    DataPack pack{};
    ASSERT_EQ(DataPack_LoadFile("FK_audio", &pack, DATAPACK_AUDIO, 1), 1);
    EXPECT_EQ(log.Count("pack (type 9, id 1): 2 of its 10 sound descriptors lie outside its 272 bytes of sound data, "
                        "not loaded"),
              1);
    EXPECT_EQ(log.Count("pack (type 9, id 1): 1 of its 8 sounds have samples outside its 272 bytes of sound data, "
                        "not loaded"),
              1);
    EXPECT_EQ(CountOf(StandIn_Calls(), "CreateSFX"), 7);
    const u16* ids = pack.soundIDs.get();
    for (u32 i = 0; i < 10; i++)
        EXPECT_EQ(ids[i] != 0, i < 6) << i;
    DataPack_ReleaseDataPack(&pack);

    // With sound loading off: no sounds, no song, no line about sound space.
    StandIn_Reset();
    DataPack_EnableLoadingSounds(0);
    ASSERT_EQ(DataPack_LoadFile("FK_audio", &pack, DATAPACK_AUDIO, 1), 1);
    DataPack_EnableLoadingSounds(1);
    EXPECT_EQ(CountOf(StandIn_Calls(), "CreateSFX"), 0);
    EXPECT_EQ(pack.soundIDs.get()[0], 0);
    DataPack_ReleaseDataPack(&pack);
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// Damaged archives and packs answer 0, log what was wrong where the loader
// logs, never write out of bounds (AddressSanitizer watches) and leak nothing.
TEST_F(Loader, DamagedPacksAreRefused)
{
    struct Case {
        Damage damage;
        const char* line; // "" when the loader stays silent (the game's debug print only)
    };
    static const Case kCases[] = {
        {Damage::BadMagic, ""},
        {Damage::OldVersion, ""},
        {Damage::CountPastFile, "its TOC of 178956971 packs can't be read"},
        {Damage::TruncatedTable, "can't be read"},
        {Damage::EntryOldVersion, ""},
        {Damage::PackPastFile, "is damaged"},
        {Damage::HugeCounts, "is damaged"},
        {Damage::PointerOutsideBlob, "pointer"},
        {Damage::SlotOutsideBlob, "texture slot"},
        {Damage::TextureIndexPastCount, "names texture"},
        {Damage::DisplayListOutside, "display list"},
        {Damage::TruncatedPack, "is damaged"},
    };
    const Archive a = SampleArchive(Layout::PC);
    for (const Case& c : kCases) {
        SCOPED_TRACE(DamageName(c.damage));
        DataPack_CloseFiles();
        DataPack_Initialize();
        WriteBytes("FK_bad", Damaged(a, c.damage));
        TestEnv::LogCapture log;
        StandIn_Reset();
        DataPack p{};
        EXPECT_EQ(DataPack_LoadFile("FK_bad", &p, DATAPACK_CAR, 3), 0);
        EXPECT_FALSE(p.base);
        EXPECT_FALSE(p.soundIDs);
        if (*c.line) {
            EXPECT_EQ(log.Count(c.line), 1);
            if (!strcmp(c.line, "is damaged") || !strcmp(c.line, "pointer")) {
                EXPECT_EQ(log.Count("FK_bad#3"), 1) << "the line names the pack";
            }
        }
        EXPECT_EQ(CountOf(StandIn_Calls(), "CreateSFX"), CountOf(StandIn_Calls(), "DestroySFX"));
        ReleaseEverything();
        EXPECT_EQ(InUseAfterClosing(), baseline_);
    }
}

// References into share packs must name one of the pack's two share packs and a word inside it.
TEST_F(Loader, ShareReferencesAreChecked)
{
    struct Case {
        const char* what;
        u32 shareId, word;
        const char* line;
    };
    static const Case kCases[] = {
        {"not a share pack of its own", 7, 0, "names pack id 7, which is not one of its share packs"},
        {"past the share pack's data", 1, 4, "names word 4 of share pack FK_two#1, which has 16 bytes"},
        {"a share pack that is missing", 2, 0, "names share pack FK_none#2, which can't be loaded"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Archive a(Layout::PC);
        Pack& car = a.AddPack(DATAPACK_CAR, 1);
        car.refs[0] = {"FK_two", 1};
        car.refs[1] = {"FK_none", 2};
        car.BeginScripts(0);
        car.ShareRef(c.shareId, c.word);
        Pack& share = a.AddPack(DATAPACK_SHARE, 1);
        share.data.Zeros(16);
        Write("FK_two", a);
        TestEnv::LogCapture log;
        DataPack p{};
        EXPECT_EQ(DataPack_LoadFile("FK_two", &p, DATAPACK_CAR, 1), 0);
        EXPECT_FALSE(p.base);
        EXPECT_EQ(log.Count(c.line), 1);
        ReleaseEverything();
        EXPECT_EQ(InUseAfterClosing(), baseline_);
    }
}

// Share packs that name themselves, or each other, in a loop: a reference back
// to a pack whose load is still running is refused, and registration does not
// run round the loop for ever.
TEST_F(Loader, ShareReferenceLoopsAreRefused)
{
    Archive a(Layout::PC);
    Pack& self = a.AddPack(DATAPACK_SHARE, 1);
    self.refs[0] = {"FK_loop", 1};
    self.ShareRef(1, 0);
    Pack& first = a.AddPack(DATAPACK_SHARE, 2);
    first.refs[0] = {"FK_loop", 3};
    first.data.Zeros(4);
    first.TextureSlot((3u << 16) | 0);
    Pack& second = a.AddPack(DATAPACK_SHARE, 3);
    second.refs[0] = {"FK_loop", 2};
    second.data.Zeros(4);
    second.TextureSlot((2u << 16) | 0);
    Write("FK_loop", a);

    TestEnv::LogCapture log;
    const s32 selfSlot = FileStreaming_LoadDataPack("FK_loop", DATAPACK_SHARE, 1, 0);
    ASSERT_GE(selfSlot, 0);
    EXPECT_FALSE(FileStreaming_InitializeDataPack(u32(selfSlot), DATAPACK_SHARE, 1)->base);
    EXPECT_EQ(log.Count("names share pack FK_loop#1, which can't be loaded"), 1);

    const s32 firstSlot = FileStreaming_LoadDataPack("FK_loop", DATAPACK_SHARE, 2, 0);
    ASSERT_GE(firstSlot, 0);
    DataPack* p = FileStreaming_InitializeDataPack(u32(firstSlot), DATAPACK_SHARE, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->base);
    ReleaseEverything();
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// Ten car packs of one archive for the slot tests, each with one texture.
void WriteItems(const std::string& dir)
{
    Archive a(Layout::PC);
    for (u32 id = 1; id <= 10; id++) {
        Pack& p = a.AddPack(DATAPACK_CAR, id);
        p.BeginScripts(1);
        p.SetScript(0, p.data.U32(id), id);
        p.numTextures = 1;
        p.textureDataOffset = p.data.Align(32);
        p.data.Zeros(32);
    }
    ASSERT_TRUE(WriteArchive(dir, "FK_cars", a));
}

TEST_F(Loader, SlotsCountReferencesAndRunOutOfRoom)
{
    WriteItems(data_);
    std::vector<s32> slots;
    for (u32 id = 1; id <= 8; id++)
        slots.push_back(FileStreaming_LoadDataPack("FK_cars", DATAPACK_CAR, id, 0));
    for (u32 i = 0; i < 8; i++)
        EXPECT_EQ(slots[i], s32(i));
    EXPECT_EQ(FileStreaming_LoadDataPack("FK_cars", DATAPACK_CAR, 9, 0), -1) << "all 8 car slots used";
    EXPECT_EQ(FileStreaming_LoadDataPack("FK_cars", 11, 1, 0), -1);
    EXPECT_EQ(FileStreaming_ReleaseDataPack(0, 11), 0);
    EXPECT_EQ(FileStreaming_ReleaseDataPack(8, DATAPACK_CAR), 0);

    // A pack released without ever being handed out unloads no textures.
    StandIn_Calls().clear();
    FileStreaming_ReleaseDataPack(0, DATAPACK_CAR);
    FileStreaming_HeartBeat();
    EXPECT_EQ(CountOf(StandIn_Calls(), "Gfx_UnLoadTexture"), 0);
    // A handed-out one unloads its texture.
    ASSERT_NE(FileStreaming_InitializeDataPack(1, DATAPACK_CAR, 1), nullptr);
    FileStreaming_ReleaseDataPack(1, DATAPACK_CAR);
    FileStreaming_HeartBeat();
    EXPECT_EQ(CountOf(StandIn_Calls(), "Gfx_UnLoadTexture"), 1);

    // Releasing every pack of the type frees them all before it returns, and
    // the slot name is the slot's own copy.
    char name[16] = "FK_cars";
    const s32 again = FileStreaming_LoadDataPack(name, DATAPACK_CAR, 9, 0);
    ASSERT_GE(again, 0);
    memset(name, 'x', sizeof name - 1);
    EXPECT_EQ(FileStreaming_GetPackID("FK_cars", DATAPACK_CAR, 9), again);
    FileStreaming_ReleaseAllDataPacks(DATAPACK_CAR, 1);
    for (u32 i = 0; i < 8; i++)
        EXPECT_FALSE(FileStreaming_Slot(i, DATAPACK_CAR)->used) << i;
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// Forty item packs released at once all fit the deferred-release queue.
TEST_F(Loader, EveryItemSlotReleasedBetweenHeartbeats)
{
    Archive a(Layout::PC);
    for (u32 id = 1; id <= 40; id++)
        a.AddPack(DATAPACK_ITEM, id).data.U32(id);
    Write("FK_items", a);
    for (u32 id = 1; id <= 40; id++)
        ASSERT_EQ(FileStreaming_LoadDataPack("FK_items", DATAPACK_ITEM, id, 0), s32(id - 1));
    for (u32 i = 0; i < 40; i++)
        FileStreaming_ReleaseDataPack(i, DATAPACK_ITEM);
    FileStreaming_ReleaseAllDataPacks(DATAPACK_ITEM, 0); // already queued: not queued twice
    FileStreaming_HeartBeat();
    for (u32 i = 0; i < 40; i++)
        EXPECT_FALSE(FileStreaming_Slot(i, DATAPACK_ITEM)->used) << i;
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// A threaded request loads only while the main thread gives up the giant lock
// to wait for its next frame.
TEST_F(Loader, ThreadedLoadRunsOnlyInsideTheMainThreadsWait)
{
    WriteItems(data_);
    const s32 slot = FileStreaming_LoadDataPack("FK_cars", DATAPACK_CAR, 2, 1);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(IsLoadingThreadRunning(), 1);
    EXPECT_EQ(FileStreaming_LoadDataPack("FK_cars", DATAPACK_CAR, 3, 1), -1) << "one load at a time";
    SDL_Delay(50);
    EXPECT_EQ(FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1), nullptr) << "not run while the lock is held";
    EXPECT_FALSE(FileStreaming_Slot(u32(slot), DATAPACK_CAR)->loaded);

    // The main thread's wait: the lock is given up and taken back only once the load is done.
    Port_GiantUnlock();
    Port_GiantLock();
    EXPECT_EQ(IsLoadingThreadRunning(), 0);
    DataPack* p = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<u32*>(DataPack_GetScript(p, 2)), 2u);

    // A threaded request released before its load starts frees the slot and is dropped.
    const s32 dropped = FileStreaming_LoadDataPack("FK_cars", DATAPACK_CAR, 4, 1);
    ASSERT_GE(dropped, 0);
    FileStreaming_ReleaseDataPack(u32(dropped), DATAPACK_CAR);
    EXPECT_FALSE(FileStreaming_Slot(u32(dropped), DATAPACK_CAR)->used);
    Port_GiantUnlock();
    Port_GiantLock();
    EXPECT_FALSE(FileStreaming_Slot(u32(dropped), DATAPACK_CAR)->used) << "no pack in a free slot";
    EXPECT_FALSE(FileStreaming_Slot(u32(dropped), DATAPACK_CAR)->pack.base);
}

// The writer's quadrant (world 5, pack id 9, two display lists) loads at its
// archive position, relocates against its data, registers against the world
// texture pack and is freed by its release.
TEST_F(Loader, QuadrantPackLoadsRegistersAndReleases)
{
    const Archive a = SampleArchive(Layout::PC);
    const Built b = a.Build();
    Write("FK_world", a);
    size_t at = 0;
    while (b.entries[at].type != DATAPACK_GEOMETRY)
        at++;
    const s32 file = File_Open(0, "fk_world.qgc", 0, nullptr);
    ASSERT_NE(file, -1);

    QuadPack* quad = TestEnv::LoadQuadrant(file, b, at);
    ASSERT_TRUE(quad->gxObject);
    ASSERT_NE(quad->gxBase, 0);
    u8* base = static_cast<u8*>(Port_HandleToPtr(u32(quad->gxBase)));
    EXPECT_EQ(quad->data.get(), base + 8) << "the geometry list";
    EXPECT_EQ(quad->vertices.get(), base + 12) << "the vertex-colour vertices";

    // A world texture pack with one texture (number 7) and one shader (number 3).
    u16 numbers[2] = {7, 3};
    DataPack worldTex{};
    worldTex.numTextures = 1;
    worldTex.textureIDs.v = Port_PtrToHandle(&numbers[0]);
    worldTex.numShaders = 1;
    worldTex.shaderIDs.v = Port_PtrToHandle(&numbers[1]);
    StandIn_Calls().clear();
    DataPack_RefreshQuadPackPtrs(&worldTex, quad);
    EXPECT_EQ(Word(base + 8), 7u);
    EXPECT_EQ(Only(StandIn_Calls(), {"ShaderHolder_AddGX", "VertexColorSeqManager_AddVertices"}),
              (std::vector<std::string>{"ShaderHolder_AddGX", "VertexColorSeqManager_AddVertices"}));

    StandIn_Calls().clear();
    DataPack_ReleaseQuadPack(quad);
    EXPECT_FALSE(quad->gxObject);
    EXPECT_FALSE(quad->alloc);
    EXPECT_EQ(Only(StandIn_Calls(), {"ShaderHolder_RemoveGX", "VertexColorSeqManager_RemoveVertices"}),
              (std::vector<std::string>{"ShaderHolder_RemoveGX", "VertexColorSeqManager_RemoveVertices"}));
    DataPack_ReleaseQuadPack(quad); // nothing the second time

    // A quadrant with no position is switched off without a read; a damaged one too, with a line.
    quad->enabled = 2;
    quad->fileOffset = 0;
    DataPack_LoadQuadPack(file, quad);
    EXPECT_EQ(quad->enabled, 0u);
    EXPECT_FALSE(quad->alloc);
    TestEnv::LogCapture log;
    quad->enabled = 2;
    quad->fileOffset = s32(b.starts[at]);
    quad->size = 90; // its tables do not fit
    DataPack_LoadQuadPack(file, quad);
    EXPECT_EQ(log.Count("is damaged"), 1);
    EXPECT_EQ(quad->enabled, 0u);
    EXPECT_FALSE(quad->alloc);
    Deallocate(quad);
    File_Close(file);
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// A share pack that does not load gives its slot back: packs naming three
// different missing share packs (as many as there are share slots) leave room
// for a fourth pack's share pack after the next heartbeat.
TEST_F(Loader, MissingSharePacksGiveTheirSlotsBack)
{
    Archive a(Layout::PC);
    for (u32 id = 1; id <= 3; id++) {
        Pack& car = a.AddPack(DATAPACK_CAR, id);
        car.refs[0] = {"FK_none", id};
        car.BeginScripts(0);
        car.ShareRef(id, 0);
    }
    Pack& car = a.AddPack(DATAPACK_CAR, 4);
    car.refs[0] = {"FK_slots", 1};
    car.BeginScripts(0);
    const u32 slot = car.ShareRef(1, 0);
    Pack& share = a.AddPack(DATAPACK_SHARE, 1);
    share.data.U32(0x5A5A5A5A);
    Write("FK_slots", a);
    for (u32 id = 1; id <= 3; id++) {
        DataPack p{};
        EXPECT_EQ(DataPack_LoadFile("FK_slots", &p, DATAPACK_CAR, id), 0);
    }
    FileStreaming_HeartBeat();
    DataPack p{};
    ASSERT_EQ(DataPack_LoadFile("FK_slots", &p, DATAPACK_CAR, 4), 1);
    EXPECT_EQ(Word(p.base.get() + slot), 0x5A5A5A5Au);
    DataPack_ReleaseDataPack(&p);
    ReleaseEverything();
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// The writer's sample car loads the same from the PC layout and from the PS2
// retail one, whose parts start on 2,048-byte steps of the file.
TEST_F(Loader, SampleCarLoadsFromEveryLittleEndianLayout)
{
    for (Layout layout : {Layout::PC, Layout::PS2}) {
        SCOPED_TRACE(LayoutName(layout));
        // A folder each: the disc layer would find the other release's archive too.
        const std::string dir = TestEnv::MakeTempDir("zolt-loader-layout");
        ASSERT_TRUE(WriteArchive(dir, "FK_share", SampleArchive(layout)));
        FileManager_Destroy();
        TestEnv::UseDataFolder(dir);
        StandIn_Reset();
        const s32 slot = FileStreaming_LoadDataPack("FK_share", DATAPACK_CAR, 3, 0);
        ASSERT_GE(slot, 0);
        DataPack* car = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
        ASSERT_NE(car, nullptr);
        ASSERT_TRUE(car->base);
        EXPECT_EQ(car->portFormat, ReleaseOf(layout));
        const u8* root = static_cast<const u8*>(DataPack_GetScript(car, 42));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Word(Port_HandleToPtr(Word(root))), 0x11223344u);
        // PS2 sounds stay silent until their converter exists: the sound layer refuses them.
        EXPECT_EQ(car->soundIDs.get()[0] != 0, layout == Layout::PC);
        EXPECT_EQ(Word(root + 12), car->soundIDs.get()[0]) << "sound slot: its first sound, made from the sound part";
        EXPECT_EQ(Word(root + 20), 0xABCDu) << "word 3 of the share pack";
        EXPECT_EQ(CountOf(StandIn_Calls(), "CreateSFX"), 1);
        ReleaseEverything();
        EXPECT_EQ(InUseAfterClosing(), baseline_);
    }
}

// A PS2 pack's models convert when it loads, and their block goes with the pack.
TEST_F(Loader, PS2GeometryConvertsAndIsFreedWithItsPack)
{
    PS2Geometry::Model model;
    PS2Geometry::Packet packet;
    packet.batches = {PS2Geometry::Strip(4)};
    model.levels.push_back(PS2Geometry::Level{1, {PS2Geometry::Group{0, {packet}, 0}}});
    Archive a(Layout::PS2);
    Pack& car = a.AddPack(DATAPACK_CAR, 1);
    const u32 header = PS2Geometry::Write(car.data, model);
    const std::string dir = TestEnv::MakeTempDir("zolt-loader-ps2geom");
    ASSERT_TRUE(WriteArchive(dir, "FK_ps2geom", a));
    FileManager_Destroy();
    TestEnv::UseDataFolder(dir);
    DataPack_Initialize();
    DataPack p{};
    ASSERT_EQ(DataPack_LoadFile("FK_ps2geom", &p, DATAPACK_CAR, 1), 1);
    ASSERT_TRUE(p.base);
    EXPECT_TRUE(p.soundData) << "the converted block";
    u16 tag;
    memcpy(&tag, p.base.get() + header + 64, 2);
    EXPECT_EQ(tag, PORT_LAYOUT_INDEXED_NOCULL);
    DataPack_ReleaseDataPack(&p);
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// A PS2 texture of few colours is converted into a block of its own: its
// header stays in the pack and its image lies in that block, and it is
// registered all the same, with the texels the PC copy of it registers.
TEST_F(Loader, ConvertedTexturesRegisterWithTheirImageInTheirBlock)
{
    std::vector<u32> pcTexels;
    for (Layout layout : {Layout::PC, Layout::PS2}) {
        SCOPED_TRACE(layout == Layout::PC ? "PC" : "PS2");
        Archive a(layout);
        Pack& share = a.AddPack(DATAPACK_SHARE, 1);
        share.data.U32(0);
        share.AddRgba8Texture(8, 4, [](u32 x, u32) { return x < 4 ? 0x102080FFu : 0xE0E040FFu; });
        const std::string dir = TestEnv::MakeTempDir("zolt-loader-ps2tex");
        ASSERT_TRUE(WriteArchive(dir, "FK_ps2tex", a));
        FileManager_Destroy();
        TestEnv::UseDataFolder(dir);
        StandIn_Reset();
        const s32 slot = FileStreaming_LoadDataPack("FK_ps2tex", DATAPACK_SHARE, 1, 0);
        ASSERT_GE(slot, 0);
        DataPack* p = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_SHARE, 1);
        ASSERT_TRUE(p && p->base);
        const u16 id = p->textureIDs.get()[0];
        ASSERT_NE(id, 0xFFFF) << "the texture is registered";
        const u8* image = static_cast<const u8*>(Gfx_PortTextureImage(id));
        ASSERT_NE(image, nullptr);
        if (layout == Layout::PS2) {
            const u8* header = Port_Resolve<const u8>(p->textureData);
            EXPECT_EQ(header[0] << 8 | header[1], 0x101) << "converted to 32-bit rows";
            EXPECT_FALSE(DataPack_HoldsRange(p, Port_PtrToHandle(image), 4)) << "the image is the converted block's";
            ASSERT_EQ(pcTexels.size(), 8u);
            for (u32 x = 0; x < 8; x++)
                EXPECT_EQ(Word(image + 4 * x), pcTexels[x]) << x;
        } else {
            for (u32 x = 0; x < 8; x++)
                pcTexels.push_back(Word(image + 4 * x));
            EXPECT_NE(pcTexels[0], pcTexels[4]);
        }
        ReleaseEverything();
        EXPECT_EQ(InUseAfterClosing(), baseline_);
    }
}

// A PS2 quadrant's models convert when it loads: its group's texture slot
// takes the 16-bit form, so the world texture's number lands in the group's
// texture half, and the block goes with the quadrant.
TEST_F(Loader, PS2QuadrantGeometryConvertsAndIsFreedWithItsQuadrant)
{
    PS2Geometry::Packet packet;
    packet.batches = {PS2Geometry::Strip(5)};
    PS2Geometry::Model model;
    model.levels.push_back(PS2Geometry::Level{1, {PS2Geometry::Group{0, {packet}, 0}}});
    Archive a(Layout::PS2);
    Quad& q = a.AddQuad(0, 1, 1);
    q.data.U32(0); // no geometry list
    q.data.U32(0); // no vertex-colour vertices
    const u32 header = PS2Geometry::Write(q.data, model);
    const u32 group = PS2Geometry::GroupAt(q.data, header, 0, 0);
    q.relocs.push_back({group + 24, 0});
    const Built built = a.Build();
    const std::string dir = TestEnv::MakeTempDir("zolt-loader-ps2quad");
    ASSERT_TRUE(WriteArchive(dir, "FK_ps2quad", a));
    FileManager_Destroy();
    TestEnv::UseDataFolder(dir);
    const s32 file = File_Open(0, "fk_ps2quad.qgc", 0, nullptr);
    ASSERT_NE(file, -1);
    ASSERT_EQ(Port_FileFormat(file), u32(PACK_RELEASE_PS2));

    const u32 before = HeapInUse();
    QuadPack* quad = TestEnv::LoadQuadrant(file, built, 0);
    ASSERT_TRUE(quad->gxObject);
    ASSERT_NE(quad->gxBase, 0);
    u8* base = static_cast<u8*>(Port_HandleToPtr(u32(quad->gxBase)));
    u16 tag;
    memcpy(&tag, base + header + 64, 2);
    EXPECT_EQ(tag, PORT_LAYOUT_INDEXED_NOCULL);
    EXPECT_EQ(Word(base + group + 16), 3u) << "a strip of five: three triangles";
    const DataPackPair* relocs = quad->gxObject.get()->relocs.get();
    ASSERT_NE(relocs, nullptr);
    EXPECT_EQ(relocs[0].slot, (group + 24) | PACK_SLOT_PAIR16);

    u16 number = 7;
    DataPack worldTex{};
    worldTex.numTextures = 1;
    worldTex.textureIDs.v = Port_PtrToHandle(&number);
    DataPack_RefreshQuadPackPtrs(&worldTex, quad);
    u16 halves[2];
    memcpy(halves, base + group + 24, 4);
    EXPECT_EQ(halves[0], 0);
    EXPECT_EQ(halves[1], 7);

    DataPack_ReleaseQuadPack(quad);
    EXPECT_FALSE(quad->alloc);
    Deallocate(quad);
    EXPECT_EQ(HeapInUse(), before) << "the converted block is freed with its quadrant";
    File_Close(file);
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// A blob of any length puts the reference and pointer tables after it on any
// byte: they are read wherever they fall (the sanitizer build checks alignment).
TEST_F(Loader, TablesAfterABlobOfOddLength)
{
    for (u32 tail : {1u, 2u, 3u}) {
        SCOPED_TRACE(tail);
        Archive a(Layout::PC);
        Pack& car = a.AddPack(DATAPACK_CAR, 1);
        car.BeginScripts(1);
        const u32 target = car.data.U32(0x11223344);
        const u32 root = car.data.Pointer(target);
        car.SetScript(0, root, 5);
        const u32 local = car.LocalRef(target);
        for (u32 i = 0; i < tail; i++)
            car.data.U8(0xEE);
        Write("FK_odd", a);
        DataPack_Initialize();
        DataPack p{};
        ASSERT_EQ(DataPack_LoadFile("FK_odd", &p, DATAPACK_CAR, 1), 1);
        ASSERT_TRUE(p.base);
        const u8* rootRec = static_cast<const u8*>(DataPack_GetScript(&p, 5));
        ASSERT_NE(rootRec, nullptr);
        EXPECT_EQ(Word(Port_HandleToPtr(Word(rootRec))), 0x11223344u) << "pointer";
        EXPECT_EQ(Word(Port_HandleToPtr(Word(p.base.get() + local))), 0x11223344u) << "local reference";
        DataPack_ReleaseDataPack(&p);
        EXPECT_EQ(InUseAfterClosing(), baseline_);
    }
}

// The words of a quadrant header that the loader fills (its table handles and
// its share packs' handles) hold garbage in a crafted file: they are never
// taken from it, and the share reference resolves by name.
TEST_F(Loader, QuadrantRuntimeWordsAreNotTakenFromTheFile)
{
    Archive a(Layout::PC);
    Pack& share = a.AddPack(DATAPACK_SHARE, 1);
    share.data.U32(7);
    share.data.U32(0xABCD);
    Quad& q = a.AddQuad(5, 9, 1);
    q.refs[0] = {"FK_world", 1};
    q.data.U32(0);
    q.data.U32(0);
    const u32 slot = q.data.U32(0);
    q.texRelocs.push_back({slot, (1u << 16) | 1});
    q.relocs.push_back({slot, 0});
    Built b = a.Build();
    const u64 at = b.starts[1];
    for (u32 off : {12u, 32u, 44u + 16u, 64u + 16u}) // relocs, shaderList, both refs' pack
        memcpy(&b.bytes[at + off], "\xEF\xBE\xAD\xDE", 4);
    WriteBytes("FK_world", b.bytes);
    const s32 file = File_Open(0, "fk_world.qgc", 0, nullptr);
    ASSERT_NE(file, -1);
    QuadPack* quad = TestEnv::LoadQuadrant(file, b, 1);
    ASSERT_TRUE(quad->gxObject);
    const QuadPackHeader* h = quad->gxObject.get();
    const u8* base = static_cast<const u8*>(Port_HandleToPtr(u32(quad->gxBase)));
    EXPECT_EQ(Word(base + slot), 0xABCDu) << "word 1 of the share pack, found by name";
    EXPECT_EQ(h->refs[0].pack.get(), FileStreaming_InitializeDataPack(
                                         u32(FileStreaming_GetPackID("FK_world", DATAPACK_SHARE, 1)), DATAPACK_SHARE, 0));
    EXPECT_FALSE(h->refs[1].pack);
    EXPECT_EQ(h->relocs.get(), reinterpret_cast<const DataPackPair*>(reinterpret_cast<const u8*>(h) + 84));
    EXPECT_FALSE(h->shaderList) << "no display lists: no table";
    DataPack_ReleaseQuadPack(quad);
    Deallocate(quad);
    File_Close(file);
    ReleaseEverything();
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

} // namespace
