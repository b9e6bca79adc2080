// Node values and edits through the viewer's connection, on a writer pack
// typed by test-written schemas: "get" by node kind, "set" with its type,
// range, count, pointer and link guards (a refused store leaves the pack's
// bytes as they were), "select" and "focus", and the word users of geometries.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data_folder.h"
#include "file_streaming.h"
#include "pack_writer.h"
#include "port_viewer_local.h"
#include "test_arena.h"
#include "test_env.h"
#include "viewer_link.h"

using namespace PackWriter;

namespace {

// Builds a small car pack whose words, pointers and relocations are known in advance, loads it
// over the connection and checks both the replies and the pack's memory. SetUp must run in order:
// schemas on disk, schemas loaded, archive written, client connected, pack loaded; vp_ then points
// at the shown pack. Tests send JSON through the fixture's Ask, read the reply as text or as a
// parsed tree, and compare words with the offsets WritePack kept in at_. Schema offsets and sizes
// are hex while replies give offsets in decimal, so "tex" at "14" is reported at 20.
constexpr char kCarSchema[] = R"({"title": "CarAInfo", "x-c-struct": "Rec", "x-size": "40", "properties": {
  "n": {"x-c-type": "u32", "x-offset": "0", "x-units": "items", "description": "how many"},
  "items": {"x-c-type": "u32", "x-offset": "4", "x-link": {"target": "Item", "count": "n"}},
  "small": {"x-c-type": "s16", "x-offset": "8"},
  "b8": {"x-c-type": "u8", "x-offset": "a"},
  "f": {"x-c-type": "f32", "x-offset": "c", "x-confidence": "high"},
  "other": {"x-c-type": "u32", "x-offset": "10", "x-link": {"target": "Engine"}},
  "tex": {"x-c-type": "u32", "x-offset": "14", "x-link": {"kind": "texture"}},
  "tex2": {"x-c-type": "u32", "x-offset": "18", "x-link": {"kind": "texture"}},
  "part": {"x-c-type": "Part", "x-offset": "1c", "$ref": "#/$defs/Part"},
  "arr": {"x-c-type": "u8[4]", "x-offset": "28"},
  "big": {"x-c-type": "f64", "x-offset": "30"}},
  "$defs": {"Part": {"x-size": "c", "properties": {
    "a": {"x-c-type": "u32", "x-offset": "0"},
    "b": {"x-c-type": "u32", "x-offset": "4"},
    "c": {"x-c-type": "u32", "x-offset": "8"}}}}})";
// One item is 8 bytes, so the four words WritePack lays down for the array are two items, which
// agrees with the count of 2 in "n".
constexpr char kItemSchema[] = R"({"title": "Item", "x-c-struct": "Item", "x-size": "8", "properties": {
  "id": {"x-c-type": "u32", "x-offset": "0"}, "v": {"x-c-type": "u32", "x-offset": "4"}}})";
// The size is 0x10 bytes but just the first four have a field. WritePack puts a pointer at offset
// 4, which is how the tests get a pointer without a type.
constexpr char kEngineSchema[] = R"({"title": "Engine", "x-c-struct": "Engine", "x-size": "10", "properties": {
  "rpm": {"x-c-type": "f32", "x-offset": "0"}}})";

// Byte offsets from the start of the pack's data, not addresses. They stay valid after the load:
// add them to the pack's base to reach the loaded word.
struct Offsets {
    u32 rec, items, engine, geometry, raw;
};

// Each test gets a freshly written and loaded pack, so stores made by one test don't reach the
// next. Within a test they add up. vp_ is borrowed from g_viewer; reply_ is owned here and
// replaced at each Ask.
class ViewerValues : public TestEnv::ViewerLink {
protected:
    // Runs once before the suite's first test, since the heap and the streaming are shared by all
    // its tests.
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        FileStreaming_Initialize();
    }
    void SetUp() override
    {
        ViewerLink::SetUp();
        // g_viewer is global and outlives a test, so the shown pack and the selection are reset
        // here by hand.
        g_viewer.on = 1;
        // Cleared so that a non-null pointer after the load below can only come from that load.
        g_viewer.shown = nullptr;
        g_viewer.selected[0] = 0;
        g_viewer.selectedIndex = -1;
        data_.Open("viewer-values");
        const std::string schemas = data_ + "/schemas/";
        std::filesystem::create_directories(schemas);
        // The first entry spells out std::pair so that the list has a type; the braces of the
        // other two are then converted to it.
        for (const auto& [name, text] : {std::pair{"car", kCarSchema}, {"item", kItemSchema}, {"engine", kEngineSchema}})
            ASSERT_TRUE(TestEnv::WriteFile(schemas + name + ".schema.json", text, strlen(text)));
        // Three files were written, so three must load. A schema that fails to parse stops the
        // test here instead of showing up later as an untyped node.
        ASSERT_EQ(Viewer_LoadSchemas(schemas.c_str()), 3);
        WritePack();
        fd_ = Authed();
        // The archive name must be the one WritePack gives, and type and id those of its single
        // pack.
        const JsonNode* r = Ask(R"({"cmd": "load", "archive": "vvalues", "type": "car", "id": 0})");
        ASSERT_TRUE(Json_GetBool(r, "ok", 0)) << last_;
        vp_ = g_viewer.shown;
        ASSERT_NE(vp_, nullptr);
    }
    void TearDown() override
    {
        Close(fd_);
        Json_Free(reply_);
        // The packs are released while the data folder is still open, because the call takes that
        // folder; closing it comes after.
        TestEnv::ReleaseViewerPacks(data_);
        data_.Close();
        ViewerLink::TearDown();
    }

    void WritePack()
    {
        // The record's fields are appended one by one and must follow kCarSchema byte for byte.
        // Pointers are first written as 0 and patched with SetPointer once their targets have an
        // offset.
        Archive a(Layout::PC);
        Pack& p = a.AddPack(DATAPACK_CAR, 0);
        p.BeginScripts(1);
        Blob& d = p.data;
        at_.rec = d.Align(16);
        d.U32(2);           // n
        d.U32(0);           // items
        d.U16(5);           // small
        d.U8(9);            // b8
        // Padding: "b8" is at offset 0xa and "f" at 0xc, so one byte has to fill 0xb.
        d.U8(0);
        d.F32(1.5f);        // f
        d.U32(0);           // other
        d.U32(0);           // tex
        d.U32(0);           // tex2
        d.Words({10, 20, 30}); // part
        d.U8(1), d.U8(2), d.U8(3), d.U8(4); // arr
        // Twenty bytes from 0x2c to the record's end at 0x40: a gap of four, the eight of "big" at
        // 0x30, and eight that no field describes.
        d.Words({0, 0, 0, 0, 0});
        at_.items = d.Words({7, 8, 9, 10});
        at_.engine = d.Words({0, 0, 0, 0});
        d.SetPointer(at_.rec + 4, at_.items);
        d.SetPointer(at_.rec + 0x10, at_.engine);
        // Script 0 points at the record, which the tests then address as CarAInfo/0.
        p.SetScript(0, at_.rec, 0);
        // A geometry of one level of two groups of 7 and 5 triangles.
        const u32 groups = d.Words(std::vector<u32>(16, 0));
        // The 16 words are two groups of 32 bytes with the triangle count at offset 16 of each, so
        // the second count is at 32 + 16 = 48.
        d.SetU32(groups + 16, 7);
        d.SetU32(groups + 48, 5);
        const u32 level = d.Align(4);
        // A level of 24 bytes: the second half-word is its number of groups, and the word at
        // offset 8 is patched to point at them.
        d.U16(0x5043), d.U16(2), d.U32(0), d.U32(0), d.Words({0, 0, 0});
        d.SetPointer(level + 8, groups);
        const u32 lod = d.Words({0});
        at_.geometry = d.Align(4);
        // A 16-byte header whose second half-word is the number of levels; the words at 8 and 12
        // become the pointers to the level and to the lod word.
        d.U16(0x0002), d.U16(1), d.U16(0), d.U16(0), d.U32(0), d.U32(0);
        // Three rows of four: the box's minimum with the radius 4 in the fourth place, its
        // maximum, and the centre. GetByKind expects these same numbers back.
        for (f32 v : {-1.0f, -2.0f, -3.0f, 4.0f, 1.0f, 2.0f, 3.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f})
            d.F32(v);
        d.SetPointer(at_.geometry + 8, level);
        d.SetPointer(at_.geometry + 12, lod);
        // An untyped record behind an untyped pointer.
        at_.raw = d.Words({0, 0xAABBCCDD, 0, 0});
        // Points into the middle of the first item, so the target has no node of its own and is
        // reported as the array's id plus "/o4".
        d.SetPointer(at_.raw, at_.items + 4);
        d.SetPointer(at_.engine + 4, at_.raw);
        const u32 texel = 0xFF0000FFu;
        // Two textures, so that a texture link has something to change to: the slots start on 0
        // and 1, and LinksAndStructures moves "tex" to 1.
        p.AddRgba8Texture(4, 4, [texel](u32, u32) { return texel; });
        p.AddRgba8Texture(4, 4, [](u32, u32) { return 0x00FF00FFu; });
        // One slot that two relocations name.
        p.relocs.push_back({at_.rec + 0x14, 0});
        // The same slot again on purpose: setting the link has to change both entries, or they
        // would disagree. "tex2" gets no relocation, so it reads as null and refuses a texture.
        p.relocs.push_back({at_.rec + 0x14, 0});
        // The second group's texture: a word no node owns until the geometry claims it.
        p.relocs.push_back({groups + 36, 1});
        ASSERT_TRUE(WriteArchive(data_, "vvalues", a));
    }

    // Sends one request and keeps the reply twice: parsed in reply_ and as text in last_. The
    // returned node belongs to the fixture and is gone at the next Ask, so take what you need from
    // it first.
    const JsonNode* Ask(const std::string& request)
    {
        last_ = ViewerLink::Ask(fd_, request);
        Json_Free(reply_);
        // Parsed before the text is compacted. The loop below also removes blanks after commas
        // inside strings, so exact error messages are compared through reply_ and not through
        // last_.
        reply_ = Json_Parse(last_.data(), last_.size(), nullptr, 0);
        // Inline containers separate with ", ": compact them for the searches.
        for (size_t at = last_.find(", "); at != std::string::npos; at = last_.find(", ", at))
            last_.erase(at + 1, 1);
        return reply_;
    }
    // A copy of the whole pack in memory, for comparing before and after a request.
    std::vector<u8> Bytes() const
    {
        const u8* b = vp_->pack->base.get();
        return std::vector<u8>(b, b + vp_->size);
    }
    // Reads the relocations through PackTable_Pair into plain pairs, in table order, which lets
    // tests index them in the order WritePack pushed them.
    std::vector<DataPackPair> Relocs() const
    {
        std::vector<DataPackPair> out;
        for (u32 i = 0; i < vp_->pack->numRelocs; i++)
            out.push_back(PackTable_Pair(vp_->pack->relocs.get(), i));
        return out;
    }
    u32 Word(u32 off) const
    {
        // Copied with memcpy, so the offset needs no alignment; it must leave four bytes inside
        // the pack, as nothing is checked here.
        u32 v;
        memcpy(&v, vp_->pack->base.get() + off, 4);
        return v;
    }

    TestEnv::DataFolder data_;
    Offsets at_{};
    int fd_ = -1;
    VPack* vp_ = nullptr;
    std::string last_;
    JsonNode* reply_ = nullptr;
};

// The value is pasted in as JSON text, so a number goes in bare and a string must bring its own
// quotes: 3 sends a number, "3" in quotes a string. Node and field are not escaped.
std::string Set(const char* node, const char* field, const std::string& value, bool force = false)
{
    return std::string(R"({"cmd": "set", "node": ")") + node + R"(", "field": ")" + field + R"(", "value": )" + value +
           (force ? R"(, "force": true})" : "}");
}

TEST_F(ViewerValues, GetByKind)
{
    const JsonNode* r = Ask(R"({"cmd": "get", "node": "CarAInfo/0", "seq": 4})");
    ASSERT_TRUE(Json_GetBool(r, "ok", 0)) << last_;
    // Fragments are searched for one at a time, so the order of fields and members not named here
    // may change without failing the test.
    for (const char* want :
         {R"("id":"CarAInfo/0","kind":"typed","type":"CarAInfo","offset":)",
          R"({"name":"n","ctype":"u32","offset":0,"units":"items","description":"how many","value":2})",
          R"({"name":"items","ctype":"u32","offset":4,"link":"object","target":"Item","value":"CarAInfo/0/items"})",
          R"("name":"small","ctype":"s16","offset":8,"value":5})", R"("confidence":"high","value":1.5})",
          R"("name":"tex","ctype":"u32","offset":20,"link":"texture","value":"texture/0"})",
          R"("name":"tex2","ctype":"u32","offset":24,"link":"texture","value":null})",
          R"("name":"part","ctype":"Part","offset":28,"value":{"a":10,"b":20,"c":30}})",
          R"("value":[1,2,3,4]})", R"("name":"big","ctype":"f64","offset":48,"value":0})"})
        EXPECT_NE(last_.find(want), std::string::npos) << want << "\n" << last_;
    EXPECT_EQ(last_.find("\"bytes\""), std::string::npos) << "typed nodes show fields only";

    Ask(R"({"cmd": "get", "node": "geometry/0"})");
    // One level of two groups gives 7 + 5 = 12 triangles; the radius comes from the fourth float
    // of the first row.
    EXPECT_NE(last_.find(R"("levels":1,"skinned":false,"bboxMin":[-1,-2,-3],"bboxMax":[1,2,3],"center":[0.5,0.5,0.5],)"
                         R"("radius":4,"lods":[{"groups":2,"triangles":12}])"),
              std::string::npos)
        << last_;
    EXPECT_NE(last_.find(R"("slots":[{"offset":8,"kind":"object","target":")"), std::string::npos) << last_;

    Ask(R"({"cmd": "get", "node": "texture/1"})");
    EXPECT_NE(last_.find(R"("id":"texture/1","kind":"texture","index":1,"textureId":)"), std::string::npos) << last_;

    // The untyped record the engine points to: bytes and its pointer slot.
    Ask(R"({"cmd": "get", "node": "base://vvalues/car_0/CarAInfo/0/other/p4"})");
    EXPECT_NE(last_.find(R"("kind":"raw")"), std::string::npos) << last_;
    // The word 0xAABBCCDD as it lies in memory, lowest byte first.
    EXPECT_NE(last_.find("ddccbbaa"), std::string::npos) << last_;
    EXPECT_NE(last_.find(R"("slots":[{"offset":0,"kind":"object","target":"CarAInfo/0/items/o4"})"), std::string::npos)
        << last_;

    for (const auto& [request, error] :
         {std::pair{R"({"cmd": "get"})", "which node?"},
          {R"({"cmd": "get", "node": "nope"})", "no node nope in vvalues/car_0"},
          {R"({"cmd": "get", "node": "x", "pack": "p/q"})", "pack p/q is not loaded"}}) {
        Ask(request);
        EXPECT_STREQ(Json_GetString(reply_, "error", ""), error) << request;
    }
}

// Every refused store leaves the pack's bytes and relocations as they were.
TEST_F(ViewerValues, SetGuards)
{
    struct Case {
        std::string request;
        const char* error; // null: stored, and the reply's "value" is `value`
        // The value's text exactly as the reply writes it: 2.0 stored in an integer comes back as
        // 2, and a NaN given by its bits comes back as the quoted bits.
        const char* value;
    };
    const std::string car = "CarAInfo/0";
    // The cases share one pack and run in order, so earlier stores count. "@e:u32" covers bytes
    // 0xe to 0x11 and is refused for touching the pointer at 0x10. "@1:u8" writes the second byte
    // of "n": with "n" back at 2 the result would be 2 + 256 = 258, and had the case before left
    // it at 1, the message would say 257.
    const Case cases[] = {
        {Set("CarAInfo/0/other", "@10", "1"), "offset 10 is outside CarAInfo/0/other (0x10 bytes)"},
        {Set("CarAInfo/0/other", "@c", "1"), nullptr, "1"},
        {Set("CarAInfo/0", "@c:f32", R"("0x7FC00000")"), nullptr, R"("0x7FC00000")"},
        {Set("CarAInfo/0", "@c:f48", "1"), "f48 is not a scalar type"},
        {Set("CarAInfo/0", "@:u8", "1"), "offset :u8 is outside CarAInfo/0 (0x40 bytes)"},
        {Set("CarAInfo/0", "@1g", "1"), "offset 1g is outside CarAInfo/0 (0x40 bytes)"},
        {Set("CarAInfo/0", "@5:u8", "1"), "this is a pointer slot: set it through a link field"},
        {Set("CarAInfo/0", "@e:u32", "1"), "this is a pointer slot: set it through a link field"},
        {Set("CarAInfo/0", "small", "2.0"), nullptr, "2"},
        {Set("CarAInfo/0", "small", "2.5"), "a s16 takes a whole number"},
        {Set("CarAInfo/0", "small", "40000"), "40000 is outside a s16 (-32768 .. 32767)"},
        {Set("CarAInfo/0", "small", "-32768"), nullptr, "-32768"},
        {Set("CarAInfo/0", "b8", R"("3")"), "a u8 takes a number"},
        {Set("CarAInfo/0", "big", "0.25"), nullptr, "0.25"},
        {Set("CarAInfo/0", "arr", "[1, 2]"), "an array of 4 is needed"},
        {Set("CarAInfo/0", "arr/3", "200"), nullptr, "200"},
        {Set("CarAInfo/0", "arr/4", "1"), "arr/4: index 0 .. 3"},
        {Set("CarAInfo/0", "arr/x", "1"), "arr/x: index 0 .. 3"},
        {Set("CarAInfo/0", "small/x", "1"), "small/x: nothing below that field"},
        {Set("CarAInfo/0", "part/b/", "21"), nullptr, "21"},
        {Set("CarAInfo/0", "part/d", "1"), "no field part/d in CarAInfo"},
        {Set("CarAInfo/0", "", "1"), "which field?"},
        {Set("CarAInfo/0", "part", "3"), "an object is needed"},
        // Counts: not past the first value; lowered and raised back is fine.
        {Set("CarAInfo/0", "n", "3"), "n is a count: 0 .. 2 (its array holds no more; a level's appends grow it)"},
        {Set("CarAInfo/0", "n", "1"), nullptr, "1"},
        {Set("CarAInfo/0", "n", "2"), nullptr, "2"},
        {Set("CarAInfo/0", "@0", "5"),
         "n is a count: 0 .. 2 (its array holds no more; a level's appends grow it): this store would make it 5"},
        {Set("CarAInfo/0", "@1:u8", "1"),
         "n is a count: 0 .. 2 (its array holds no more; a level's appends grow it): this store would make it 258"},
        // Links.
        {Set("CarAInfo/0", "items", "7"), "a link takes an id or null"},
        {Set("CarAInfo/0", "other", R"("CarAInfo/0/items")"),
         "CarAInfo/0/items is a Item, not a Engine (force: true to link it anyway)"},
        {Set("CarAInfo/0", "other", R"("geometry/0")"),
         "geometry/0 is a Geometry, not a Engine (force: true to link it anyway)"},
        {Set("CarAInfo/0", "other", R"("@8")"), "a link to a raw offset (@8) needs force: true"},
        {Set("CarAInfo/0", "other", R"("@2")", true), "@2 is not word-aligned"},
        {Set("CarAInfo/0", "other", R"("@fffffff")", true), "@fffffff is outside the pack"},
        {Set("CarAInfo/0", "other", R"("texture/0")", true), "texture/0 can't be linked to from an object field"},
        {Set("CarAInfo/0", "other", R"("nope")"), "no node nope in vvalues/car_0"},
        {Set("CarAInfo/0", "other", R"("base://other/car_1/x")"), "links to other packs can't be set in a loaded pack yet"},
        {Set("CarAInfo/0", "tex", "null"), "a texture slot with a relocation can't be null here"},
        {Set("CarAInfo/0", "tex", R"("CarAInfo/0")"), "CarAInfo/0 is not a texture"},
        {Set("CarAInfo/0", "tex2", R"("texture/1")"),
         "this slot has no texture relocation in the pack: it can't take a texture here"},
        {Set("CarAInfo/0/other", "rpm", "1"), nullptr, "1"},
        {Set("texture/0", "x", "1"), "texture/0 has no fields to set"},
        {Set("geometry/0", "levels", "1"), "geometry/0 has no schema: use @<hex offset>:<type>"},
        {R"({"cmd": "set", "node": "CarAInfo/0", "field": "n"})", "set takes node, field and value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Taken anew for each case, because accepted stores change the pack along the way.
        const std::vector<u8> before = Bytes();
        const std::vector<DataPackPair> relocs = Relocs();
        const JsonNode* r = Ask(c.request);
        ASSERT_NE(r, nullptr) << last_;
        if (c.error) {
            EXPECT_STREQ(Json_GetString(r, "error", ""), c.error);
            // Compared as a bool, so a failure prints this message and not the whole pack.
            EXPECT_TRUE(Bytes() == before) << "a refused store changed the pack";
            EXPECT_EQ(Relocs().size(), relocs.size());
        } else {
            EXPECT_TRUE(Json_GetBool(r, "ok", 0)) << last_;
            const size_t at = last_.find("\"value\":");
            // Cuts out what follows "value": (8 characters) up to the closing brace, which works
            // because "value" is the reply's last member. For {"value":2} at is 1 and the size 11,
            // so one character from 9 is taken: 2. A missing value compares as empty text.
            EXPECT_EQ(at == std::string::npos ? "" : last_.substr(at + 8, last_.size() - at - 9), c.value);
        }
    }
    // The store to "part/b/" with its trailing slash landed in the structure's second word, and no
    // later case disturbed it.
    EXPECT_EQ(Word(at_.rec + 0x1C + 4), 21u);
}

TEST_F(ViewerValues, LinksAndStructures)
{
    // Force takes a node of another type, and a raw place.
    Ask(Set("CarAInfo/0", "other", R"("CarAInfo/0/items")", true));
    EXPECT_NE(last_.find(R"("node":"CarAInfo/0","field":"other","value":"CarAInfo/0/items")"), std::string::npos)
        << last_;
    // A pointer in a loaded pack is a 32-bit word: the pack's base value plus the target's offset.
    EXPECT_EQ(Word(at_.rec + 0x10), vp_->pack->base.v + at_.items);
    char raw[32];
    // Eight bytes into the record is the field "small", not the start of a node, so the link is
    // named by the record's id and "/o8".
    SDL_snprintf(raw, sizeof raw, "\"base://vvalues/car_0/@%x\"", at_.rec + 8);
    Ask(Set("CarAInfo/0", "other", raw, true));
    EXPECT_NE(last_.find(R"("value":"CarAInfo/0/o8")"), std::string::npos) << "this pack's own prefix is bare: " << last_;
    Ask(Set("CarAInfo/0", "other", "null"));
    EXPECT_NE(last_.find(R"("value":null)"), std::string::npos) << last_;
    EXPECT_EQ(Word(at_.rec + 0x10), 0u);

    // A texture link updates every relocation of its slot and stores the id as the loader does.
    Ask(Set("CarAInfo/0", "tex", R"("texture/1")"));
    EXPECT_NE(last_.find(R"("value":"texture/1")"), std::string::npos) << last_;
    const std::vector<DataPackPair> relocs = Relocs();
    // The count stays at three: the link rewrites the two entries of this slot and adds none. The
    // third is the geometry's.
    ASSERT_EQ(relocs.size(), 3u);
    EXPECT_EQ(relocs[0].ref, 1u);
    EXPECT_EQ(relocs[1].ref, 1u);
    // The slot holds the texture's id from the pack's table, while the relocation's ref is its
    // index there.
    EXPECT_EQ(Word(at_.rec + 0x14), vp_->pack->textureIDs.get()[1]);

    // A structure whose third member names no field keeps the first two.
    Ask(Set("CarAInfo/0", "part", R"({"a": 1, "b": 2, "d": 3})"));
    EXPECT_STREQ(Json_GetString(reply_, "error", ""), "no field d");
    EXPECT_EQ(Word(at_.rec + 0x1C), 1u);
    EXPECT_EQ(Word(at_.rec + 0x20), 2u);
    // The third word still has the 30 from WritePack, as the request never named "c".
    EXPECT_EQ(Word(at_.rec + 0x24), 30u);

    // 32 count fields are kept per pack; the raw form finds them by the id's first segment too.
    for (u32 i = 0; i < 32; i++)
        vp_->countOff[i] = 0x100000 + i;
    // The table is filled with offsets that are not that of "n", so "n" would need a thirty-third
    // entry. The value 1 is within its range, which leaves the full table as the reason for the
    // refusal.
    vp_->numCounts = 32;
    Ask(Set("CarAInfo/0", "n", "1"));
    EXPECT_STREQ(Json_GetString(reply_, "error", ""), "too many count fields changed in this pack (load it again)");
}

TEST_F(ViewerValues, StructAndWordUsers)
{
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 1);
    // The second item, 8 bytes into the array, holds the words 9 and 10.
    EXPECT_EQ(Viewer_WriteStruct(&w, "rec", vp_, "Item", at_.items + 8), 1);
    EXPECT_EQ(Viewer_WriteStruct(&w, "no", vp_, "Nothing", 0), 0);
    // Just 8 bytes are left before the pack's end and the type needs 0x40.
    EXPECT_EQ(Viewer_WriteStruct(&w, "no", vp_, "CarAInfo", vp_->size - 8), 0) << "x-size past the end";
    Jw_EndObject(&w);
    // The two refused calls must leave no trace in the output, not even their key.
    EXPECT_STREQ(w.buf, R"({"rec": {"id": 9, "v": 10}})");
    Jw_Free(&w);

    // One entry per 32-bit word, indexed by offset / 4 and holding a node's index. The caller
    // frees the array with SDL_free.
    s32* users = Viewer_WordUsers(vp_);
    ASSERT_NE(users, nullptr);
    const VNode* geo = Viewer_FindNode(vp_, "geometry/0");
    ASSERT_NE(geo, nullptr);
    const s32 gi = s32(geo - vp_->nodes);
    // Follows the loaded pointers and takes the base off again to get offsets, since WritePack
    // keeps neither the level's nor the groups'.
    const u32 level = Word(geo->off + 8) - vp_->pack->base.v;
    const u32 groups = Word(level + 8) - vp_->pack->base.v;
    // The first and last words of both blocks: the level is 24 bytes, so its last word is at 20;
    // the two groups are 64, so theirs is at 60.
    for (u32 at : {level, level + 20, groups, groups + 60})
        EXPECT_EQ(users[at / 4], gi) << at;
    // A word that already has an owner keeps it.
    EXPECT_EQ(users[at_.rec / 4], vp_->owner[at_.rec / 4]);
    SDL_free(users);

    Ask(R"({"cmd": "textures"})");
    const JsonNode* list = Json_Get(reply_, "textures");
    ASSERT_TRUE(list && list->count == 2) << last_;
    const JsonNode* used = Json_Get(Json_At(list, 1), "usedBy");
    ASSERT_TRUE(used && used->count == 1) << last_;
    // Texture 1 is named by a single relocation, in the second group, so it can be traced to the
    // geometry only through the word users checked above.
    EXPECT_STREQ(Json_At(used, 0)->string, "geometry/0");
}

TEST_F(ViewerValues, SelectAndFocus)
{
    // Reset first, so that the 1 expected below comes from the focus request.
    g_viewerFrameNext = 0;
    // The archive's name in capitals still finds the pack, and the reply gives the id without the
    // prefix.
    Ask(R"({"cmd": "select", "node": "base://VVALUES/car_0/CarAInfo/0/items"})");
    EXPECT_NE(last_.find(R"("selected":"CarAInfo/0/items")"), std::string::npos) << last_;
    EXPECT_STREQ(g_viewer.selected, "CarAInfo/0/items");
    // The selection is kept both as an id and as an index into the nodes, and the two must agree.
    EXPECT_STREQ(vp_->nodes[g_viewer.selectedIndex].id, "CarAInfo/0/items");
    Ask(R"({"cmd": "focus", "node": null})");
    EXPECT_NE(last_.find(R"("selected":null)"), std::string::npos) << last_;
    // -1 stands for no selection, the same value SetUp starts from.
    EXPECT_EQ(g_viewer.selectedIndex, -1);
    EXPECT_EQ(g_viewerFrameNext, 1) << "without a world, focus frames the scene";
    Ask(R"({"cmd": "focus", "node": "nope"})");
    EXPECT_STREQ(Json_GetString(reply_, "error", ""), "no node nope in vvalues/car_0");
    Ask(R"({"cmd": "goto"})");
    EXPECT_STREQ(Json_GetString(reply_, "error", ""), "no world loaded, or it has no start");
    Ask(R"({"cmd": "status"})");
    // Status reports a camera even though no world is loaded.
    EXPECT_NE(last_.find(R"("camera":{"yaw":)"), std::string::npos) << last_;
}

} // namespace
