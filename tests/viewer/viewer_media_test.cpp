// A pack's textures and sounds through the viewer's media commands, on packs
// the writers make and the game's own loader loads: texture levels and alpha
// classes decoded into the blob, samples as 16-bit values, the song's walk,
// voices started, mixed and stopped, and the blob's serial.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio.h"
#include "data_folder.h"
#include "file_streaming.h"
#include "pack_writer.h"
#include "port_viewer_local.h"
#include "song_writer.h"
#include "test_arena.h"
#include "test_env.h"
#include "tex_writer.h"
#include "textures.h"
#include "viewer_link.h"

using namespace PackWriter;

namespace {

// Owns the parsed reply tree and frees it when it goes out of scope. A copy would free the same
// tree twice, so tests declare one and pass its address to Media. After a refused command json
// stays null and text holds the error.
struct Reply {
    bool ok;
    std::string text; // the members, or the error
    JsonNode* json = nullptr;
    ~Reply() { Json_Free(json); }
    const JsonNode* Get(const char* key) const { return Json_Get(json, key); }
    s64 Int(const char* key) const { return Json_GetInt(json, key, -1); }
};

// Runs one request through the dispatcher without a socket. It returns nothing and fills `r`
// because the ASSERT macros leave the function with a plain return, which needs a void function.
void Media(const std::string& request, Reply* r)
{
    JsonNode* req = Json_Parse(request.data(), request.size(), nullptr, 0);
    ASSERT_NE(req, nullptr) << request;
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 1);
    char err[VIEWER_ERR] = "";
    int ok = 0;
    const JsonNode* cmd = Json_Get(req, "cmd");
    // The return value and `ok` are separate results: 1 is expected for refused commands too,
    // whose refusal shows in `ok` and `err`.
    ASSERT_EQ(ViewerMedia_Dispatch(cmd->string, req, &w, &ok, err), 1);
    Jw_EndObject(&w);
    r->ok = ok != 0;
    r->text = ok ? std::string(w.buf) : std::string(err);
    // The text is copied and parsed before Jw_Free, since both come from the writer's buffer.
    r->json = ok ? Json_Parse(w.buf, w.len, nullptr, 0) : nullptr;
    Jw_Free(&w);
    Json_Free(req);
}

// Checks the shared blob's header against the reply and returns the data behind it. The header
// takes 64 bytes: the mark at 0, the serial at 16, the length at 20. Use the pointer before
// another command fills the blob, as the serial check ties it to this reply.
const u8* BlobData(const Reply& r)
{
    const u8* h = static_cast<const u8*>(g_viewerMedia.shm.base);
    EXPECT_NE(h, nullptr);
    u32 serial = 0, length = 0;
    memcpy(&serial, h + 16, 4);
    memcpy(&length, h + 20, 4);
    const JsonNode* blob = r.Get("blob");
    EXPECT_EQ(memcmp(h, "ZOLM", 4), 0);
    EXPECT_EQ(serial, u32(Json_GetInt(blob, "serial", 0)));
    EXPECT_EQ(length, u32(Json_GetInt(blob, "length", 0)));
    return h + 64;
}

// The colour of level `l` of the mip-mapped test texture, as RGB565 and as
// the RGBA it decodes to.
u16 LevelColour565(u32 l) { return u16((l * 4 + 3) << 11 | (60 - l * 8) << 5 | (l * 3 + 1)); }
// Widens each channel to 8 bits by repeating its top bits, as the decoder is expected to. Level 0
// has red 3, green 60 and blue 1, which become 0x18, 0xF3 and 0x08, so the result is 0x18F308FF.
// Up to level 7 the channels stay in range: red reaches 31 and green falls to 4.
u32 LevelColour(u32 l)
{
    const u16 c = LevelColour565(l);
    const u32 r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return (r << 3 | r >> 2) << 24 | (g << 2 | g >> 4) << 16 | (b << 3 | b >> 2) << 8 | 0xFF;
}

// Gives a rising line from -8192 in steps of 512; 40 samples end at 11776. Every value is a
// multiple of 256, so its low byte is 0 and cutting it to 8 bits loses nothing. The unsigned sum
// wraps below zero and the cast to s16 brings the negative value back.
std::vector<s16> Ramp(u32 n)
{
    std::vector<s16> v(n);
    for (u32 i = 0; i < n; i++)
        v[i] = s16(i * 512 - 8192);
    return v;
}

// Heap, loader and texture handler are set up once for the suite, while sound, music and the
// viewer's media state start afresh for each test. That keeps voices and blob serials of one test
// out of the next one's counts.
class ViewerMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        FileStreaming_Initialize();
        Gfx_TextureHandler_Create();
    }
    void SetUp() override
    {
        AudioVoice_Init();
        Audio_Init_();
        AudioMusic_Create();
        AudioMusic_Init();
        SetSFXVol(0x7FFF);
        g_sfxState = 1;
        g_viewer.on = 1;
        g_viewerMedia.audio = 1;
        DataPack_EnableLoadingSounds(1);
        data_.Open("viewer-media");
    }
    void TearDown() override
    {
        // The packs go first, while the sound and media state that may still refer to them is up.
        TestEnv::ReleaseViewerPacks(data_);
        DestroyMusic();
        g_songLoaded = 0;
        ViewerMedia_Shutdown();
        // Resetting the struct before ViewerMedia_Shutdown would lose the shared memory mapping it
        // holds.
        g_viewerMedia = ViewerMedia{};
        data_.Close();
    }
    // Runs the load command directly and throws its reply away, so the object is left open in the
    // writer. EXPECT rather than ASSERT lets both frees run after a failed load.
    void Load(const std::string& archive, u32 type, u32 id)
    {
        const std::string req = "{\"archive\":\"" + archive + "\",\"type\":" + std::to_string(type) +
                                ",\"id\":" + std::to_string(id) + "}";
        JsonNode* r = Json_Parse(req.data(), req.size(), nullptr, 0);
        JsonWriter w;
        Jw_Init(&w);
        Jw_BeginObject(&w, nullptr, 1);
        char err[VIEWER_ERR] = "";
        EXPECT_EQ(Viewer_CmdLoad(r, &w, err), 1) << err;
        Jw_Free(&w);
        Json_Free(r);
    }

    TestEnv::DataFolder data_;
};

// The mip-mapped texture's levels one after another at rising offsets, each
// as written; one level alone; the three alpha classes.
TEST_F(ViewerMediaTest, TextureLevelsAndAlphaClasses)
{
    Archive a(Layout::GameCube);
    Pack& p = a.AddPack(DATAPACK_CAR, 0);
    p.BeginScripts(1);
    p.SetScript(0, p.data.U32(0), 0);
    // Compressed blocks of one colour a level decode exactly, whatever their
    // order. Of eight stored levels the game's level-of-detail limit keeps
    // seven: 64 x 32 down to 1 x 1.
    std::vector<u8> texels;
    for (u32 l = 0; l < 8; l++) {
        // These blocks are 4 x 4 texels, stored in groups of four that cover 8 x 8, so both sides
        // round up to whole groups. Level 0 takes 4 * 8 * 4 = 128 blocks, and the 1 x 1 level
        // still takes 4.
        const u32 blocks = 4 * ((std::max(1u, 64u >> l) + 7) / 8) * ((std::max(1u, 32u >> l) + 7) / 8);
        // Index 0 in every texel picks the first end colour, and both end colours are equal
        // anyway.
        static const u8 kIdx[16] = {};
        for (u32 b = 0; b < blocks; b++)
            TexWriter::Append(texels, TexWriter::CmprBlock(LevelColour565(l), LevelColour565(l), kIdx));
    }
    p.AddTexture(4, 64, 32, 8, texels);
    // Two colours for each 4 x 4 texture: the first column gets one and the other three columns
    // the second. What matters is the last byte: 00 with FF is a cutout, FF twice is opaque, and
    // 80 with FF is blended.
    const u32 kAlpha[3][2] = {{0xFFFFFF00, 0xFFFFFFFF}, {0x102030FF, 0x405060FF}, {0x10203080, 0x102030FF}};
    for (const auto& c : kAlpha) {
        const u32 a0 = c[0], a1 = c[1];
        p.AddTexture(1, 4, 4, 1, Rgba8Texels(Layout::GameCube, 4, 4, [a0, a1](u32 x, u32) { return x ? a1 : a0; }));
    }
    ASSERT_TRUE(WriteArchive(data_, "media", a));
    Load("media", DATAPACK_CAR, 0);

    Reply all;
    Media("{\"cmd\":\"texture\",\"node\":\"texture/0\"}", &all);
    ASSERT_TRUE(all.ok) << all.text;
    EXPECT_EQ(all.Int("levels"), 7);
    EXPECT_EQ(all.Int("storedLevels"), 8);
    const u8* data = BlobData(all);
    const JsonNode* levels = all.Get("levelData");
    ASSERT_EQ(levels->count, 7);
    // Starting below zero lets the first level sit at offset 0 while later ones must lie further
    // on.
    s64 last = -1;
    for (u32 l = 0; l < 7; l++) {
        SCOPED_TRACE(l);
        const JsonNode* lv = Json_At(levels, int(l));
        const u32 w = std::max(1u, 64u >> l), h = std::max(1u, 32u >> l);
        EXPECT_EQ(Json_GetInt(lv, "width", 0), w);
        EXPECT_EQ(Json_GetInt(lv, "height", 0), h);
        EXPECT_EQ(Json_GetInt(lv, "bytes", 0), w * h * 4);
        const s64 at = Json_GetInt(lv, "offset", -1);
        EXPECT_GT(at, last);
        last = at;
        // The 1 x 1 level of compressed blocks decodes as drawn, not exactly.
        for (u32 y = 0; y < h && l < 6; y++)
            for (u32 x = 0; x < w; x++) {
                const u8* px = data + at + 4 * (y * w + x);
                const u32 want = LevelColour(l);
                // The four bytes are joined by hand in red, green, blue, alpha order, so the
                // comparison doesn't depend on the machine's byte order.
                ASSERT_EQ(u32(px[0]) << 24 | u32(px[1]) << 16 | u32(px[2]) << 8 | px[3], want) << x << "," << y;
            }
    }
    EXPECT_STREQ(Json_Get(all.json, "alpha")->string, "opaque");

    Reply one;
    Media("{\"cmd\":\"texture\",\"node\":\"texture/0\",\"level\":0}", &one);
    ASSERT_TRUE(one.ok) << one.text;
    // Level 0 alone is 64 * 32 texels of 4 bytes, 8192 in all, without the smaller levels behind
    // it.
    EXPECT_EQ(Json_GetInt(one.Get("blob"), "length", 0), 8192);

    const char* const kClasses[3] = {"cutout", "opaque", "blended"};
    for (u32 i = 0; i < 3; i++) {
        Reply r;
        // texture/0 is the mip-mapped one, so the three alpha textures start at 1.
        Media("{\"cmd\":\"texture\",\"node\":\"texture/" + std::to_string(i + 1) + "\"}", &r);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_STREQ(Json_Get(r.json, "alpha")->string, kClasses[i]);
    }

    // The first two requests are one past the end: level 7 is stored but not among the seven kept,
    // and texture/4 follows the four textures 0 to 3. Requests without a pack are answered from
    // media/car_0, the one loaded here.
    const struct {
        const char* request;
        const char* error;
    } kRefused[] = {
        {"{\"cmd\":\"texture\",\"node\":\"texture/0\",\"level\":7}", "texture/0 has 7 levels"},
        {"{\"cmd\":\"texture\",\"node\":\"texture/4\"}", "media/car_0 has no texture/4"},
        {"{\"cmd\":\"texture\"}", "which texture? (node: texture/N)"},
        {"{\"cmd\":\"texture\",\"node\":\"sound/1\"}", "sound/1 is not a texture (texture/N)"},
        {"{\"cmd\":\"texture\",\"node\":\"base://media/car_0/texture\"}",
         "base://media/car_0/texture: base://ARCHIVE/PACK/texture/N"},
        {"{\"cmd\":\"textures\",\"pack\":\"media/car_9\"}", "pack media/car_9 is not loaded"},
    };
    for (const auto& c : kRefused) {
        Reply r;
        Media(c.request, &r);
        EXPECT_FALSE(r.ok) << c.request;
        EXPECT_EQ(r.text, c.error);
    }
}

// Samples as signed 16-bit values whatever their width; 4-bit ones refused;
// the song walked and its instruments listed only with the pack holding it.
TEST_F(ViewerMediaTest, SoundsAndTheSong)
{
    Archive a(Layout::PC);
    // Both packs get the same three sounds at 16, 8 and 4 bits, and the song goes into the car
    // pack alone. Differences between the two listings then come from the song.
    for (u32 id : {0u, 1u}) {
        Pack& p = a.AddPack(id ? DATAPACK_CAR : DATAPACK_ITEM, id);
        p.BeginScripts(1);
        p.SetScript(0, p.data.U32(0), id);
        p.AddSound(Ramp(40), 22050);
        p.AddSound(Ramp(40), 11025, 10, 8);
        p.AddSound(Ramp(40), 11025, 0xFFFFFFFFu, 4);
        if (id == 1) {
            using namespace SongWriter;
            // The first argument of each event is the ticks since the one before. The two notes
            // take 24 ticks each and the drum hit starts 12 later and lasts 12, so the track ends
            // at tick 72. A note with velocity 0 ends the one sounding, which leaves 3 notes to
            // count.
            MidiTrack t;
            t.Tempo(0, 400000);
            for (u8 note : {60, 64})
                t.Note(0, 3, note, 100).Note(24, 3, note, 0);
            t.Control(0, 5, 110, 1).Note(12, 9, 40, 90).Note(12, 9, 40, 0).End(0);
            MidiInstrument sine;
            sine.samples = Sine(32, 2);
            // 128 lies past the MIDI programs 0 to 127; the check on "drum" below expects this
            // instrument to be listed as a drum.
            sine.program = 128;
            Blob& s = p.sound;
            s.Zeros(32);
            const std::vector<u8> song = MidiSong(t.bytes, 120);
            // Align gives the offset where the next bytes will go, so it has to be taken before
            // they are added.
            p.songOffset = s.Align(32);
            s.Bytes(song.data(), song.size());
            const std::vector<u8> bank = MidiBank({sine}, BankForm::PC);
            p.songBankOffset = s.Align(32);
            s.Bytes(bank.data(), bank.size());
        }
    }
    ASSERT_TRUE(WriteArchive(data_, "media", a));
    Load("media", DATAPACK_ITEM, 0);
    Load("media", DATAPACK_CAR, 1);

    for (const char* node : {"sound/0", "sound/1"}) {
        SCOPED_TRACE(node);
        Reply r;
        Media(std::string("{\"cmd\":\"sound\",\"pack\":\"media/car_1\",\"node\":\"") + node + "\"}", &r);
        ASSERT_TRUE(r.ok) << r.text;
        // Character 6 of "sound/1" is the digit, and sound 1 is the 8-bit one.
        const bool narrow = node[6] == '1';
        EXPECT_EQ(r.Int("bits"), narrow ? 8 : 16);
        const u8* data = BlobData(r);
        const std::vector<s16> want = Ramp(40);
        // 40 samples of 2 bytes make 80 for the 8-bit sound too, because it is widened before it
        // goes into the blob.
        ASSERT_EQ(Json_GetInt(r.Get("blob"), "length", 0), 80);
        for (u32 i = 0; i < 40; i++) {
            s16 v;
            memcpy(&v, data + 2 * i, 2);
            EXPECT_EQ(v, narrow ? s16(want[i] & 0xFF00) : want[i]) << i;
        }
    }
    Reply adpcm;
    Media("{\"cmd\":\"sound\",\"node\":\"base://media/car_1/sound/2\"}", &adpcm);
    EXPECT_EQ(adpcm.text, "sound/2: 4-bit samples the port's mixer doesn't play");

    Reply without, with;
    Media("{\"cmd\":\"sounds\",\"pack\":\"media/item_0\"}", &without);
    ASSERT_TRUE(without.ok) << without.text;
    EXPECT_EQ(without.Get("song")->type, JSON_NULL);
    EXPECT_EQ(without.Get("instruments")->count, 0);
    // The 4-bit sound is still listed, although asking for its samples is refused.
    EXPECT_EQ(without.Get("sounds")->count, 3);

    Media("{\"cmd\":\"sounds\",\"pack\":\"media/car_1\"}", &with);
    ASSERT_TRUE(with.ok) << with.text;
    const JsonNode* song = with.Get("song");
    ASSERT_EQ(song->type, JSON_OBJECT);
    // What the walk over the events written above must give. The marker is the one controller 110
    // event.
    const struct {
        const char* key;
        s64 want;
    } kWalk[] = {{"division", 120}, {"tempo", 400000}, {"tempoChanges", 1}, {"ticks", 72}, {"notes", 3},
                 {"markers", 1},    {"tracks", 2},     {"instruments", 1}};
    for (const auto& k : kWalk)
        EXPECT_EQ(Json_GetInt(song, k.key, -1), k.want) << k.key;
    // 400000 microseconds a beat is 60000000 / 400000 = 150 beats a minute.
    EXPECT_EQ(Json_GetNumber(song, "bpm", 0), 150);
    const JsonNode* inst = Json_At(with.Get("instruments"), 0);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(Json_Get(inst, "drum")->boolean, 1);
    // The sine was written as 2 periods of 32 samples, hence 64.
    EXPECT_EQ(Json_GetInt(inst, "length", 0), 64);

    Reply shared;
    // The instrument exists in media/car_1, which is loaded as well; naming media/item_0 must not
    // reach it.
    Media("{\"cmd\":\"sound\",\"pack\":\"media/item_0\",\"node\":\"instrument/0\"}", &shared);
    EXPECT_EQ(shared.text, "media/item_0 has no instrument/0 (no song loaded with it)");
}

// Without "mix" a sound stops the viewer's others; with it they add up to 16
// live voices, and the 17th lets the oldest go. The blob's serial skips 0.
TEST_F(ViewerMediaTest, VoicesAndSerials)
{
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_CAR, 0);
    p.BeginScripts(1);
    p.SetScript(0, p.data.U32(0), 0);
    // With 0 as the third argument the sound loops, as `play` checks, so a voice doesn't run out
    // by itself while the test counts them.
    p.AddSound(Ramp(40), 22050, 0);
    ASSERT_TRUE(WriteArchive(data_, "media", a));
    Load("media", DATAPACK_CAR, 0);

    const auto play = [](bool mix) {
        Reply r;
        Media(std::string("{\"cmd\":\"play\",\"node\":\"sound/0\",\"mix\":") + (mix ? "true" : "false") + "}", &r);
        EXPECT_TRUE(r.ok) << r.text;
        EXPECT_EQ(Json_Get(r.json, "looping")->boolean, 1);
        return s32(r.Int("voice"));
    };
    // An id whose voice was let go may find no voice or one in another state; both count as not
    // playing.
    const auto playing = [](s32 id) {
        const Voice* v = Voice_FromId(id);
        return v && v->state == 1;
    };
    const s32 first = play(false);
    const s32 second = play(false);
    EXPECT_FALSE(playing(first)) << "the first was let go";
    // `second` is the oldest of the mixed voices. With the 15 added below it makes 16, so the next
    // one has to push out mixed[0].
    std::vector<s32> mixed = {second};
    for (int i = 0; i < 15; i++)
        mixed.push_back(play(true));
    for (s32 id : mixed)
        EXPECT_TRUE(playing(id));
    const s32 seventeenth = play(true);
    EXPECT_FALSE(playing(mixed[0])) << "the oldest was let go";
    EXPECT_TRUE(playing(mixed[1]));
    EXPECT_TRUE(playing(seventeenth));
    Reply stop;
    Media("{\"cmd\":\"stop\"}", &stop);
    // 18 voices were started and two let go, the first one and the oldest mixed one, so 16 are
    // left to stop.
    EXPECT_EQ(stop.Int("voices"), 16);

    g_viewerMedia.audio = 0;
    Reply off;
    Media("{\"cmd\":\"play\",\"node\":\"sound/0\"}", &off);
    EXPECT_EQ(off.text, "the viewer runs without sounds (ZOLT_VIEWER_AUDIO=0)");

    // Two steps before the wrap: the next serials are 0xFFFFFFFF, then 1 in place of 0, then 2.
    g_viewerMedia.serial = 0xFFFFFFFEu;
    for (s64 want : {0xFFFFFFFFll, 1ll, 2ll}) {
        Reply r;
        Media("{\"cmd\":\"sound\",\"node\":\"sound/0\"}", &r);
        EXPECT_EQ(Json_GetInt(r.Get("blob"), "serial", 0), want);
        // Called for its checks alone: the header must carry the same serial as the reply.
        BlobData(r);
    }
}

// A pack's own textures first, then each share texture its relocations use,
// once, each with the nodes that use it.
TEST_F(ViewerMediaTest, SharedTexturesListedOnceWithTheirUsers)
{
    Archive a(Layout::PC);
    Pack& share = a.AddPack(DATAPACK_SHARE, 1);
    share.data.U32(1);
    share.AddRgba8Texture(4, 4, [](u32, u32) { return 0x00FF00FFu; });
    share.AddRgba8Texture(4, 4, [](u32, u32) { return 0x0000FFFFu; });
    Pack& car = a.AddPack(DATAPACK_CAR, 0);
    car.refs[0] = {"media", 1};
    car.BeginScripts(1);
    const u32 rec = car.data.Words({0, 0, 0, 0});
    car.SetScript(0, rec, 0);
    // A plain 0 is the pack's own texture 0. With 1 in the upper half the reference goes to the
    // share pack, and the low half picks its texture 1. That texture is used twice by one record,
    // so it must be listed once with one user. The share pack's texture 0 is used by nothing here
    // and must not appear.
    car.TextureAt(rec, 0);
    car.TextureAt(rec + 4, (1u << 16) | 1);
    car.TextureAt(rec + 8, (1u << 16) | 1);
    car.AddRgba8Texture(4, 4, [](u32, u32) { return 0xFF0000FFu; });
    ASSERT_TRUE(WriteArchive(data_, "media", a));
    Load("media", DATAPACK_CAR, 0);

    Reply r;
    Media(R"({"cmd":"textures","pack":"media/car_0"})", &r);
    ASSERT_TRUE(r.ok) << r.text;
    const JsonNode* list = r.Get("textures");
    ASSERT_EQ(list->count, 2) << r.text;
    const JsonNode* own = Json_At(list, 0);
    const JsonNode* shared = Json_At(list, 1);
    EXPECT_STREQ(Json_Get(own, "id")->string, "texture/0");
    EXPECT_STREQ(Json_Get(shared, "id")->string, "base://media/share_1/texture/1");
    EXPECT_STREQ(Json_Get(shared, "pack")->string, "media/share_1");
    EXPECT_EQ(Json_Get(shared, "shared")->boolean, 1);
    for (const JsonNode* t : {own, shared}) {
        const JsonNode* users = Json_Get(t, "usedBy");
        ASSERT_EQ(users->count, 1) << r.text;
        EXPECT_STREQ(Json_At(users, 0)->string, "CarAInfo/0");
    }
    Reply alone;
    Media(R"({"cmd":"textures","pack":"media/car_0","shared":false})", &alone);
    // With "shared" false the list keeps the pack's own texture and drops the other.
    EXPECT_EQ(alone.Get("textures")->count, 1);
    Reply decoded;
    Media(R"({"cmd":"texture","node":"base://media/share_1/texture/1"})", &decoded);
    ASSERT_TRUE(decoded.ok) << decoded.text;
    EXPECT_EQ(decoded.Int("width"), 4);
}

} // namespace
