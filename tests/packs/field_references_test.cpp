// References set on record fields and content added through the pack helpers,
// loaded by the real pack loader from a PC archive: each field receives its
// texture or sound number (the 16-bit form included), its local pointer or
// its share pack's word, and the header counts match what was added.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "data_folder.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "game_main.h"
#include "gx_dl_writer.h"
#include "pack_writer.h"
#include "port_state.h"
#include "standin_calls.h"
#include "test_env.h"
#include "tex_writer.h"

using namespace PackWriter;

namespace {

// kShareWord is an index into the share pack's words: 2 picks the third, 0x5A000002.
constexpr u32 kCarId = 4, kShareId = 1, kShareWord = 2;

// Offsets into the car pack's data as built. They still hold after loading, so the test finds each
// record at the pack's base plus its offset.
struct Placed {
    u32 level, item, target;
};

// Puts both packs into one archive and hands back through `at` where the records landed. Records
// are added before the references, since each reference needs the offset of the record it is
// written into.
Archive Build(Placed* at)
{
    Archive a(Layout::PC);
    Pack& share = a.AddPack(DATAPACK_SHARE, kShareId);
    for (u32 w : {0x5A000000u, 0x5A000001u, 0x5A000002u})
        share.data.U32(w);

    Pack& car = a.AddPack(DATAPACK_CAR, kCarId);
    // Names the archive and id of the pack that the Share reference below draws on. It is the same
    // archive, as the test writes it under this name.
    car.refs[0] = {"FK_share", kShareId};
    car.BeginScripts(1);
    at->target = car.data.U32(0x7A7A7A7A);
    at->level = car.data.Record(ProgLevel{});
    at->item = car.data.Record(QuadItem{});
    car.SetScript(0, at->level, kCarId);
    car.Texture(at->level, &ProgLevel::count, 1);            // 32-bit form, this pack's second texture
    car.Texture(at->item, &QuadItem::id, 0);                 // two 16-bit halves: the 16-bit form
    car.Sound(at->level, &ProgLevel::steps, 0);
    car.Local(at->level, &ProgLevel::pack, at->target);
    car.Share(at->level, &ProgLevel::world, kShareId, kShareWord);

    // The pixel values of the two textures differ by 1, so they are not the same image twice.
    for (u32 t = 0; t < 2; t++)
        car.AddTexture(1, 4, 4, 1, TexWriter::Tiled(4, 4, 32, 4, 4, [&](u32, u32) { return 0xFF0000FFu + t; }));
    car.AddShader({1, 2, 3, 4});
    DLWriter dl;
    dl.Draw(0x90, 0, 3).U8(0).U8(1).U8(2).Pad32();
    car.AddDisplayList(dl.bytes, 0);
    car.AddSound({100, -100, 200, -200}, 22050);
    return a;
}

// Copies the bytes instead of casting the pointer, which avoids any demand on alignment or on the
// type stored there.
u16 Half(const u8* p)
{
    u16 v;
    memcpy(&v, p, 2);
    return v;
}

u32 Word(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

TEST(FieldReferences, LoadedPackFillsEveryField)
{
    EnsureGameHeap();
    const std::string data = TestEnv::MakeTempDir("zolt-fieldrefs");
    Placed at{};
    ASSERT_TRUE(WriteArchive(data, "FK_share", Build(&at)));
    TestEnv::UseDataFolder(data);
    StandIn_Reset();

    // A negative slot means the load failed. Only the car pack is asked for; the share pack has to
    // come in through its reference.
    const s32 slot = FileStreaming_LoadDataPack("FK_share", DATAPACK_CAR, kCarId, 0);
    ASSERT_GE(slot, 0);
    DataPack* car = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(car->base);
    EXPECT_EQ(car->numTextures, 2u);
    EXPECT_EQ(car->numShaders, 1u);
    EXPECT_EQ(car->numGX, 1u);
    EXPECT_EQ(car->numSounds, 1u);

    const u8* base = car->base.get();
    const u16* textures = car->textureIDs.get();
    const u16* sounds = car->soundIDs.get();
    ASSERT_TRUE(textures && sounds);
    EXPECT_NE(textures[0], textures[1]);
    // The field was given index 1 within the pack and must now hold the number the loader assigned
    // to that texture.
    EXPECT_EQ(Word(base + at.level + offsetof(ProgLevel, count)), textures[1]);
    EXPECT_EQ(Half(base + at.item + offsetof(QuadItem, id)), 0u) << "the 16-bit form: 0, then the number";
    EXPECT_EQ(Half(base + at.item + offsetof(QuadItem, reserved32)), textures[0]);
    EXPECT_EQ(Word(base + at.level + offsetof(ProgLevel, steps)), sounds[0]);
    // A local reference is stored as a 32-bit handle, so it is turned back into a pointer before
    // the comparison.
    EXPECT_EQ(Port_HandleToPtr(Word(base + at.level + offsetof(ProgLevel, pack))), base + at.target);
    EXPECT_EQ(Word(base + at.level + offsetof(ProgLevel, world)), 0x5A000000u + kShareWord);
    // The script is found by the id given to SetScript, not by its position 0.
    EXPECT_EQ(DataPack_GetScript(car, kCarId), base + at.level);

    // Packs are released while the streaming layer still exists, and the file manager goes after
    // the layers that read through it.
    FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
    for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
        FileStreaming_ReleaseAllDataPacks(t, 1);
    FileStreaming_HeartBeat();
    FileStreaming_Destroy();
    DataPack_CloseFiles();
    FileManager_Destroy();
    SDL_free(g_port.dataDir);
    // Cleared because the pointer is global and would otherwise dangle for whatever runs next in
    // this process.
    g_port.dataDir = nullptr;
    std::error_code ec;
    // The error_code form doesn't throw, so a folder that can't be removed won't fail the test.
    std::filesystem::remove_all(data, ec);
}
