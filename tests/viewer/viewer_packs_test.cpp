// The viewer's packs on writer folders, through the game's own loader: the
// listing, "load" with its share packs first and its refusals, the one pack
// a type, the entry and name limits; and the node graph of a loaded pack
// typed by test-written schemas.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data_folder.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_viewer_local.h"
#include "test_arena.h"
#include "test_env.h"
#include "viewer_link.h"

using namespace PackWriter;

namespace {

// Keeps the reply as text, since these tests search it for pieces or compare whole error messages.
// It owns nothing but the string and can be returned by value.
struct Reply {
    bool ok;
    std::string text; // the members written, or the error
};

// Calls a command handler directly, without a connection. A handler returns non-zero on success
// and otherwise leaves its message in `err`. The text is copied out before Jw_Free releases the
// writer's buffer, and a writer without a buffer gives an empty string.
Reply Command(int (*cmd)(const JsonNode*, JsonWriter*, char*), const std::string& request)
{
    JsonNode* req = Json_Parse(request.data(), request.size(), nullptr, 0);
    EXPECT_NE(req, nullptr) << request;
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 1);
    char err[VIEWER_ERR] = "";
    const bool ok = cmd(req, &w, err) != 0;
    Jw_EndObject(&w);
    Reply r{ok, ok ? std::string(w.buf ? w.buf : "") : std::string(err)};
    Jw_Free(&w);
    Json_Free(req);
    return r;
}

// `type` goes into the request as it stands, so the caller writes JSON: "\"car\"" for a name, "8"
// for a number. `archive` isn't escaped either, and the JSON parser reads its backslashes:
// "\\\\vcars" in the source arrives as one backslash and vcars, and "vc\\tars" arrives with a tab
// in it.
Reply Load(const std::string& archive, const std::string& type, long long id)
{
    return Command(Viewer_CmdLoad, "{\"archive\":\"" + archive + "\",\"type\":" + type + ",\"id\":" + std::to_string(id) + "}");
}

// Lists the used entries in table order, not in load order, so a pack that takes over a freed
// entry appears at that entry's place.
std::vector<std::string> Held()
{
    std::vector<std::string> out;
    for (const VPack& vp : g_viewerPacks)
        if (vp.used)
            out.push_back(std::string(vp.archiveName) + "/" + vp.name);
    return out;
}

// `bytes` of zero words.
u32 Words(Blob& b, u32 bytes) { return b.Words(std::vector<u32>(bytes / 4, 0)); }

// A share pack of a few words; `ref` names the share pack it refers to.
void AddShare(Archive& a, u32 id, const RefName& ref = {})
{
    // Two words make 8 bytes, the "size" that the load reply is checked for.
    Pack& p = a.AddPack(DATAPACK_SHARE, id);
    p.refs[0] = ref;
    p.data.U32(id);
    p.data.U32(0);
}

// A car pack whose script 0 is a record of `words` zero words.
Pack& AddCar(Archive& a, u32 id, u32 words = 4, const RefName& ref = {})
{
    Pack& p = a.AddPack(DATAPACK_CAR, id);
    p.refs[0] = ref;
    p.BeginScripts(1);
    const u32 rec = Words(p.data, words * 4);
    p.SetScript(0, rec, 0);
    return p;
}

// Runs the commands on archives written into a fresh folder for each test. Heap and loader are
// started once for the suite, so TearDown must release what a test loaded before its folder goes.
class ViewerPacks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        // Room for the viewer's 16 entries in share packs alone.
        g_MaxStreamingDataPacks[DATAPACK_SHARE] = 24;
        // The share limit has to be raised before this call so that the loader starts with it.
        FileStreaming_Initialize();
    }
    void SetUp() override
    {
        g_viewer.on = 1; // the loader hands each pack's pointers over
        data_.Open("viewer");
        schemas_ = data_ + "/schemas/";
        std::filesystem::create_directories(schemas_);
    }
    void TearDown() override
    {
        TestEnv::ReleaseViewerPacks(data_);
        data_.Close();
    }
    void Write(const std::string& stem, const Archive& a) { ASSERT_TRUE(WriteArchive(data_, stem, a)); }
    void Schema(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(TestEnv::WriteFile(schemas_ + name, text.data(), text.size()));
    }

    TestEnv::DataFolder data_;
    std::string schemas_;
};

// Every archive of the folder, nested ones and PS2 ones named as "load" takes
// them; dot files and other files are left out.
TEST_F(ViewerPacks, ListsEveryPackOfTheFolder)
{
    Archive cars(Layout::PC);
    AddShare(cars, 2);
    AddCar(cars, 0);
    Write("vcars", cars);
    Archive ps2(Layout::PS2);
    AddShare(ps2, 5);
    Write("vps2", ps2);
    Archive nested(Layout::PC);
    AddShare(nested, 7);
    Write("deep/er/vnest", nested);
    // The same archive under a dot name: if it were listed, the count below would be 5 instead of
    // 4.
    Write(".hidden", nested);
    ASSERT_TRUE(TestEnv::WriteFile(data_ + "/notes.txt", "x", 1));

    // One of the two packs in vcars is loaded, so the listing has to show "loaded" both as true
    // and as false.
    ASSERT_TRUE(Load("vcars", "\"car\"", 0).ok);
    const Reply r = Command(Viewer_CmdPacks, "{}");
    ASSERT_TRUE(r.ok) << r.text;
    for (const char* want :
         {"{\"archive\": \"vcars\", \"name\": \"share_2\", \"type\": \"share\", \"typeId\": 8, \"id\": 2, "
          "\"release\": \"pc\", \"pack\": \"vcars/share_2\", \"loaded\": false}",
          "\"pack\": \"vcars/car_0\", \"loaded\": true}", "{\"archive\": \"vps2\", \"name\": \"share_5\"",
          "\"release\": \"ps2\"", "{\"archive\": \"deep/er/vnest\", \"name\": \"share_7\""})
        EXPECT_NE(r.text.find(want), std::string::npos) << want << "\n" << r.text;
    EXPECT_EQ(r.text.find("hidden"), std::string::npos);
    size_t n = 0;
    // Each listed pack has one "archive" key, so counting the keys counts the packs: two in vcars,
    // one in vps2 and one in the nested archive.
    for (size_t at = r.text.find("\"archive\""); at != std::string::npos; at = r.text.find("\"archive\"", at + 1))
        n++;
    EXPECT_EQ(n, 4u);
    EXPECT_TRUE(Load("deep/er/vnest", "8", 7).ok) << "loads under the name listed";
    const Reply ps2Load = Load("vps2", "8", 5);
    EXPECT_TRUE(ps2Load.ok) << ps2Load.text;
}

// One pack a type besides shares; a held pack reloads; "share" and 8 name the
// same type; every refused request with its message.
TEST_F(ViewerPacks, LoadKeepsOnePackATypeAndRefusesBadRequests)
{
    Archive a(Layout::PC);
    AddShare(a, 2);
    AddShare(a, 3);
    AddCar(a, 0);
    AddCar(a, 1);
    // Written into the archive so that the geometry case below is refused for its type, not
    // because the pack is missing.
    a.AddPack(DATAPACK_GEOMETRY, 4).data.U32(0);
    Write("vcars", a);

    TestEnv::LogCapture log;
    Reply r = Load("vcars", "\"share\"", 2);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.text.find("\"pack\": \"vcars/share_2\", \"archive\": \"vcars\", \"type\": \"share\", \"id\": 2, "
                          "\"release\": \"pc\", \"size\": 8,"),
              std::string::npos)
        << r.text;
    EXPECT_EQ(log.Count("viewer: loaded vcars/share_2 ("), 1);
    ASSERT_TRUE(Load("vcars", "8", 3).ok);
    EXPECT_TRUE(Load("vcars", "\"8\"", 3).ok) << "a type as a number in text";
    // Three loads leave two entries, because loading share 3 again takes the entry it already has.
    EXPECT_EQ(Held(), (std::vector<std::string>{"vcars/share_2", "vcars/share_3"})) << "shares stay; the held one reloads";
    ASSERT_TRUE(Load("vcars", "\"car\"", 0).ok);
    ASSERT_TRUE(Load("vcars", "0", 1).ok);
    EXPECT_EQ(Held(), (std::vector<std::string>{"vcars/share_2", "vcars/share_3", "vcars/car_1"}))
        << "the second car unloads the first";
    // The pack loaded last is the one shown. Viewer_FindPack takes the full address as well as the
    // short name.
    EXPECT_EQ(g_viewer.shown, Viewer_FindPack("base://VCARS/car_1")) << "names compare without case";

    const Reply loaded = Command(Viewer_CmdLoaded, "{}");
    EXPECT_NE(loaded.text.find("\"pack\": \"vcars/car_1\""), std::string::npos);
    EXPECT_NE(loaded.text.find("\"shown\": true"), std::string::npos);
    // share_2 is held but not shown, so this unloads by name; the second try finds it gone.
    EXPECT_TRUE(Command(Viewer_CmdUnload, "{\"pack\":\"vcars/share_2\"}").ok);
    EXPECT_EQ(Command(Viewer_CmdUnload, "{\"pack\":\"vcars/share_2\"}").text, "pack vcars/share_2 is not loaded");
    EXPECT_TRUE(Command(Viewer_CmdUnload, "{}").ok) << "the shown pack";
    EXPECT_EQ(g_viewer.shown, nullptr);
    // share_3 is still held here, but without a name the command looks at the shown pack alone,
    // and unloading that pack left none.
    EXPECT_EQ(Command(Viewer_CmdUnload, "{}").text, "no pack is loaded");

    const std::string usage = "load takes archive, type (a name or number) and id, as packs lists them";
    struct Case {
        std::string archive, type;
        long long id;
        std::string error;
    };
    // The usage cases fail on the form of the request: a type name in the wrong case, a type
    // number out of range, a negative id, and archive names that are empty or could lead out of
    // the data folder through a parent step, a root, a drive or a backslash. The others are well
    // formed but name a pack that isn't there or can't load alone. 0x100000000 cut to 32 bits
    // would be 0 and wrongly find car 0. The 96-letter name has to come back whole in its message.
    const Case cases[] = {
        {"vcars", "\"Car\"", 0, usage},
        {"vcars", "11", 0, usage},
        {"vcars", "\"car\"", -1, usage},
        {"../vcars", "\"car\"", 0, usage},
        {"x/../../vcars", "\"car\"", 0, usage},
        {"/tmp/vcars", "\"car\"", 0, usage},
        {"\\\\vcars", "\"car\"", 0, usage},
        {"C:vcars", "\"car\"", 0, usage},
        {"vc\\tars", "\"car\"", 0, usage},
        {"", "\"car\"", 0, usage},
        {"vcars", "\"geometry\"", 4, "a geometry pack is a world's quadrant: it loads with its world, not on its own"},
        {"vcars", "\"car\"", 9, "vcars has no car pack 9"},
        {"vcars", "\"car\"", 0x100000000ll, "vcars has no car pack 4294967296"},
        {"nowhere", "\"item\"", 0, "nowhere has no item pack 0"},
        {std::string(96, 'v'), "\"car\"", 0, std::string(96, 'v') + " has no car pack 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive + " " + c.type);
        r = Load(c.archive, c.type, c.id);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, c.error);
    }
    EXPECT_EQ(Command(Viewer_CmdLoad, "{\"type\":\"car\",\"id\":0}").text, usage) << "no archive";
}

// The share packs a pack names are loaded first, theirs before them, four
// levels deep at most; a share pack naming itself is loaded once.
TEST_F(ViewerPacks, SharePacksLoadFirst)
{
    // The car needs share 1, which needs 2, and so on up to 5. Share 9 names itself, which would
    // go round without end if the loader didn't notice.
    Archive a(Layout::PC);
    AddShare(a, 1, {"vchain", 2});
    AddShare(a, 2, {"vchain", 3});
    AddShare(a, 3, {"vchain", 4});
    AddShare(a, 4, {"vchain", 5});
    AddShare(a, 5);
    AddShare(a, 9, {"vchain", 9});
    AddCar(a, 0, 4, {"vchain", 1});
    Write("vchain", a);

    TestEnv::LogCapture log;
    ASSERT_TRUE(Load("vchain", "\"car\"", 0).ok);
    // The log order is the load order. The deepest pack within the limit comes first, so 4, 3, 2,
    // 1, and each share pack finds the one it refers to already loaded.
    std::vector<std::string> first;
    for (const auto& l : log.Lines())
        if (l.text.find("loaded first") != std::string::npos)
            first.push_back(l.text);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "viewer: share pack vchain 4 loaded first", "viewer: share pack vchain 3 loaded first",
                         "viewer: share pack vchain 2 loaded first", "viewer: share pack vchain 1 loaded first"}))
        << "the fifth link of the chain is past the depth";
    // A negative id means the loader doesn't have the pack.
    EXPECT_LT(FileStreaming_GetPackID("vchain", DATAPACK_SHARE, 5), 0);
    log.Clear();
    // The second load replaces the car, but the four share packs are still there and aren't loaded
    // again.
    ASSERT_TRUE(Load("vchain", "\"car\"", 0).ok);
    EXPECT_EQ(log.Count("loaded first"), 0) << "already loaded ahead";
    ASSERT_TRUE(Load("vchain", "\"share\"", 9).ok);
    EXPECT_EQ(log.Count("loaded first"), 0) << "a share pack naming itself";
}

// 16 entries at most; 256 interned archive names for the run, so this runs
// in a process of its own.
TEST_F(ViewerPacks, EntryAndNameLimits)
{
    const TestEnv::FreshRun run = TestEnv::RunFresh("", {}, [this] {
        // 17 archives for 16 entries, all written first so that the last load fails for want of an
        // entry and not of a file.
        for (int i = 0; i < 17; i++) {
            Archive a(Layout::PC);
            AddShare(a, 1);
            Write("vn" + std::to_string(i), a);
        }
        for (int i = 0; i < 16; i++)
            ASSERT_TRUE(Load("vn" + std::to_string(i), "8", 1).ok) << i;
        EXPECT_EQ(Load("vn16", "8", 1).text, "16 packs are loaded: unload one first");
        // The table is full at this point, so this works because the pack reuses its own entry.
        EXPECT_TRUE(Load("vn3", "8", 1).ok) << "a held pack reloads in place";

        // Every distinct archive a load has named so far counts; find how many
        // more fit by naming new ones until the limit answers.
        Viewer_UnloadAll();
        Archive one(Layout::PC);
        AddShare(one, 1);
        int more = 0;
        std::string last;
        // 239 names are left after the first 17, so 300 rounds are enough to reach the limit and
        // still end if it never answers.
        for (int i = 0; i < 300; i++) {
            const std::string stem = "vm" + std::to_string(i);
            Write(stem, one);
            const Reply r = Load(stem, "8", 1);
            if (r.ok) {
                // Unloading the shown pack after each load keeps one entry in use at most.
                // Otherwise the limit of 16 entries would answer before the limit on names.
                Command(Viewer_CmdUnload, "{}");
                more++;
                continue;
            }
            last = r.text;
            break;
        }
        EXPECT_EQ(last, "out of memory, or 256 archive names were loaded (restart the viewer)");
        EXPECT_EQ(more + 17, 256) << "vn0 to vn16 took 17 names";
        // The name table is full, yet vn5 has its place in it, so a full table stops new names and
        // not old ones.
        EXPECT_TRUE(Load("vn5", "8", 1).ok) << "a name already held is reused";
    });
    EXPECT_TRUE(run.ran) << run.err;
    // Checks that fail in the other process reach this one through its exit status, with its
    // output as the message.
    EXPECT_EQ(run.status, 0) << run.err;
}

// Node ids: root records, raw records sized to the next cut, chains folded,
// typed links, owned words not taken twice, and World/0 or header/0.
TEST_F(ViewerPacks, GraphIds)
{
    // Sizes and offsets in the schemas are hexadecimal: "10" is the 16 bytes expected for
    // CarAInfo/0 below. The two parts of 4 bytes start at 8, so their "next" fields lie at 8 and
    // 12.
    Schema("car.schema.json", R"({"title": "CarAInfo", "x-c-struct": "CarAInfo", "x-size": "10",
        "properties": {
          "n": {"x-c-type": "u32", "x-offset": "0"},
          "engine": {"x-c-type": "u32", "x-offset": "4", "x-link": {"target": "Engine"}},
          "parts": {"x-c-type": "Part[2]", "x-offset": "8",
                    "items": {"$ref": "#/$defs/Part"}}},
        "$defs": {"Part": {"x-size": "4", "properties": {
          "next": {"x-c-type": "u32", "x-offset": "0", "x-link": {"target": "void"}}}}}})");
    Schema("engine.schema.json", R"({"title": "Engine", "x-c-struct": "E", "x-size": "8",
        "properties": {"a": {"x-c-type": "f32", "x-offset": "0"}}})");
    Schema("broken.schema.json", "{\"title\": ");
    Schema("nostruct.schema.json", R"({"title": "X"})");
    // Four files were written. The one that doesn't parse and the one without "x-c-struct" are
    // left out of the count.
    ASSERT_EQ(Viewer_LoadSchemas(schemas_.c_str()), 2);

    Archive a(Layout::PC);
    Pack& car = a.AddPack(DATAPACK_CAR, 0);
    car.BeginScripts(2);
    // The record holds three pointers, at 4, 8 and 12, which match the schema's fields. Its
    // targets follow one another, so a raw target ends where the next begins and comes out as 8
    // bytes.
    const u32 rec = Words(car.data, 16);
    const u32 engine = Words(car.data, 8);
    const u32 part0 = Words(car.data, 8);
    const u32 part1 = Words(car.data, 8);
    car.data.SetPointer(rec + 4, engine);
    car.data.SetPointer(rec + 8, part0);
    car.data.SetPointer(rec + 12, part1);
    car.data.SetPointer(part1 + 4, engine); // owned already: no second node
    car.SetScript(0, rec, 0);
    car.SetScript(1, rec, 1); // the same record: one node
    // A link pack (no root kind): a chain through offset 4, and a p40 step.
    Pack& link = a.AddPack(DATAPACK_LINK, 0);
    // The first 0x44 bytes become header/0. It is cut at n1, the first offset a pointer leads to,
    // which is why its expected size is n1.
    Words(link.data, 0x44);
    const u32 n1 = Words(link.data, 8), n2 = Words(link.data, 8), n3 = Words(link.data, 8);
    const u32 far = Words(link.data, 8), farChild = Words(link.data, 8);
    // Three steps through offset 4 in a row count as one chain: p4, p4_r2, p4_r3. The branch at
    // 0x40 goes on through offset 4, a different step, so its child is nested as p40/p4 instead of
    // folded.
    link.data.SetPointer(4, n1);
    link.data.SetPointer(n1 + 4, n2);
    link.data.SetPointer(n2 + 4, n3);
    link.data.SetPointer(0x40, far);
    link.data.SetPointer(far + 4, farChild);
    Write("vgraph", a);

    ASSERT_TRUE(Load("vgraph", "\"car\"", 0).ok);
    VPack* vp = Viewer_FindPack("vgraph/car_0");
    ASSERT_NE(vp, nullptr);
    struct Want {
        const char* id;
        u8 kind;
        const char* type;
        u32 size;
    };
    // Takes `vp` by reference, so assigning another pack to `vp` further down points the same
    // checks at it. A missing node prints the ids that do exist and the loop goes on.
    auto check = [&](const std::vector<Want>& wants) -> std::vector<std::string> {
        std::vector<std::string> ids;
        for (u32 i = 0; i < vp->numNodes; i++)
            ids.push_back(vp->nodes[i].id);
        for (const Want& w : wants) {
            SCOPED_TRACE(w.id);
            const VNode* n = Viewer_FindNode(vp, w.id);
            if (!n) {
                ADD_FAILURE() << "missing; the ids: " << testing::PrintToString(ids);
                continue;
            }
            EXPECT_EQ(n->kind, w.kind);
            EXPECT_STREQ(n->type ? n->type : "", w.type);
            EXPECT_EQ(n->size, w.size);
        }
        return ids;
    };
    const std::vector<std::string> carIds =
        check({{"CarAInfo/0", VNODE_TYPED, "CarAInfo", 16},
               {"CarAInfo/0/engine", VNODE_TYPED, "Engine", 8},
               {"CarAInfo/0/parts/0/next", VNODE_RAW, "", 8},
               {"CarAInfo/0/parts/1/next", VNODE_RAW, "", 8}});
    EXPECT_EQ(Viewer_FindNode(vp, "CarAInfo/1"), nullptr) << "the same record once";
    // The count would catch a second node for the engine under an id the list above doesn't name.
    EXPECT_EQ(carIds.size(), 6u) << testing::PrintToString(carIds) << ": parts/1 points at the engine, owned already";

    char text[320];
    Viewer_OffsetLink(vp, vp, engine, text, sizeof text);
    EXPECT_STREQ(text, "CarAInfo/0/engine");
    // Four bytes into the engine's node: the link is the node's id with the distance added as o4.
    Viewer_OffsetLink(vp, vp, engine + 4, text, sizeof text);
    EXPECT_STREQ(text, "CarAInfo/0/engine/o4");
    ASSERT_TRUE(Load("vgraph", "\"link\"", 0).ok);
    VPack* other = Viewer_FindPack("vgraph/link_0");
    // Seen from another pack, the link needs the full address. The offset is past the end of the
    // car pack, where no node lies, so the "@" form is expected. The car is still held, because
    // the link pack is of another type.
    Viewer_OffsetLink(other, vp, vp->size + 8, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("base://vgraph/car_0/@", 0), 0u);

    vp = other;
    check({{"header/0", VNODE_RAW, "", n1},
           {"header/0/p4", VNODE_RAW, "", 8},
           {"header/0/p4_r2", VNODE_RAW, "", 8},
           {"header/0/p4_r3", VNODE_RAW, "", 8},
           {"header/0/p40", VNODE_RAW, "", 8},
           {"header/0/p40/p4", VNODE_RAW, "", 8}});

    // A world pack with nothing at its start.
    Archive w(Layout::PC);
    w.AddPack(DATAPACK_WORLD, 0).data.Zeros(16);
    Write("vworld", w);
    ASSERT_TRUE(Load("vworld", "\"world\"", 0).ok);
    vp = Viewer_FindPack("vworld/world_0");
    ASSERT_NE(vp, nullptr);
    // With no pointers to cut it, the raw record runs to the end of the 16 bytes.
    check({{"World/0", VNODE_RAW, "", 16}});
}

// Schema fields with impossible shapes are ignored: a pointer they would
// cover is followed as an untyped one. A schema without "x-size" types its
// records with size 0 and none of their pointers is followed.
TEST_F(ViewerPacks, HostileSchemas)
{
    // The array fields have a length of 0, a negative one, one of 2^31, and 65536 * 65536 = 2^32,
    // which is 0 in 32 bits. "past" has the hexadecimal offset 2^32, which would wrap to 0 as
    // well. "big" would reach far beyond the 8-byte record, and "nothing" has a possible shape but
    // no link. That leaves "last" as the field whose pointer can be followed with a type.
    Schema("car.schema.json", R"({"title": "CarAInfo", "x-c-struct": "CarAInfo", "x-size": "8",
        "properties": {
          "zero": {"x-c-type": "u32[0]", "x-offset": "0", "items": {"x-link": {}}},
          "neg": {"x-c-type": "u32[-1]", "x-offset": "0", "items": {"x-link": {}}},
          "huge": {"x-c-type": "u32[2147483648]", "x-offset": "0", "items": {"x-link": {}}},
          "wide": {"x-c-type": "u32[65536][65536]", "x-offset": "0", "items": {"items": {"x-link": {}}}},
          "past": {"x-c-type": "u32", "x-offset": "100000000", "x-link": {}},
          "big": {"x-c-type": "Big", "x-offset": "0", "$ref": "#/$defs/Big"},
          "nothing": {"x-c-type": "u32[2]", "x-offset": "0", "items": {}},
          "last": {"x-c-type": "u32", "x-offset": "4", "x-link": {"target": "CarAInfo"}}},
        "$defs": {"Big": {"x-size": "ffffffff", "properties": {}}}})");
    ASSERT_EQ(Viewer_LoadSchemas(schemas_.c_str()), 1);
    const JsonNode* car = Viewer_Schema("CarAInfo");
    // The size must come back whole, not cut or turned negative. A name that is neither in the
    // schema nor a known type counts as 4 bytes, and known types need no schema.
    EXPECT_EQ(Viewer_BaseSize(car, "Big"), 0xFFFFFFFFull);
    EXPECT_EQ(Viewer_BaseSize(car, "Nothing"), 4u);
    EXPECT_EQ(Viewer_BaseSize(nullptr, "u16"), 2u);

    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_CAR, 0);
    p.BeginScripts(1);
    const u32 rec = Words(p.data, 8);
    const u32 first = Words(p.data, 8);
    const u32 next = Words(p.data, 8);
    // One pointer lies where the unusable fields claim to be and one under "last", so both
    // outcomes show in the same record.
    p.data.SetPointer(rec, first);
    p.data.SetPointer(rec + 4, next);
    p.SetScript(0, rec, 0);
    Write("vhostile", a);
    ASSERT_TRUE(Load("vhostile", "\"car\"", 0).ok);
    VPack* vp = Viewer_FindPack("vhostile/car_0");
    ASSERT_NE(vp, nullptr);
    // p0 is the name of an untyped step at offset 0. A node named after one of the fields here
    // would mean that field had been used.
    const VNode* p0 = Viewer_FindNode(vp, "CarAInfo/0/p0");
    ASSERT_NE(p0, nullptr) << "no field of a possible shape covers offset 0";
    EXPECT_EQ(p0->kind, VNODE_RAW);
    const VNode* last = Viewer_FindNode(vp, "CarAInfo/0/last");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->kind, VNODE_TYPED);

    // Writes over the same file, now without "x-size". The count of 1 below shows the old schema
    // isn't kept beside it.
    Schema("car.schema.json", R"({"title": "CarAInfo", "x-c-struct": "CarAInfo",
        "properties": {"last": {"x-c-type": "u32", "x-offset": "4", "x-link": {"target": "CarAInfo"}}}})");
    ASSERT_EQ(Viewer_LoadSchemas(schemas_.c_str()), 1);
    // The pack is loaded again so that its graph is built with the new schema.
    ASSERT_TRUE(Load("vhostile", "\"car\"", 0).ok);
    vp = Viewer_FindPack("vhostile/car_0");
    const VNode* root = Viewer_FindNode(vp, "CarAInfo/0");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, VNODE_TYPED);
    EXPECT_EQ(root->size, 0u);
    // With size 0 the record covers neither pointer, so there is no node through the field and no
    // untyped one in its place.
    EXPECT_EQ(Viewer_FindNode(vp, "CarAInfo/0/last"), nullptr);
    EXPECT_EQ(Viewer_FindNode(vp, "CarAInfo/0/p4"), nullptr);
}

// The type notation: base, up to four dimensions, and a parenthesised
// declarator keeping its brackets out of the dimensions.
TEST(ViewerTypes, ParseCType)
{
    struct Case {
        const char* text;
        const char* base;
        std::vector<s32> dims;
    };
    static const std::string longBase(70, 'a');
    // Brackets count as dimensions when they follow the base or the closing parenthesis, so the
    // [3] inside the parameter list stays in the base. A fifth dimension is dropped, and a length
    // that isn't a number reads as 0.
    const Case cases[] = {
        {"u8", "u8", {}},
        {"u8[4][2]", "u8", {4, 2}},
        {"f32[3]", "f32", {3}},
        {"void (*)(u8[3])[2]", "void (*)(u8[3])", {2}},
        {"void (*)(u8[3])", "void (*)(u8[3])", {}},
        {"s16[1][2][3][4][5]", "s16", {1, 2, 3, 4}},
        {"T[x]", "T", {0}},
        {longBase.c_str(), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CType t;
        Viewer_ParseCType(c.text, &t);
        // An empty base marks the case of the 70-letter name, which is expected cut to 63
        // characters.
        if (c.base[0])
            EXPECT_STREQ(t.base, c.base);
        else
            EXPECT_EQ(std::string(t.base), std::string(63, 'a'));
        EXPECT_EQ(std::vector<s32>(t.dims, t.dims + t.numDims), c.dims);
    }
    EXPECT_EQ(Viewer_Prim("f64")->size, 8u);
    EXPECT_EQ(Viewer_Prim("char")->isSigned, 1);
    // A name that isn't in the table gives null, so callers have to check before they read the
    // size.
    EXPECT_EQ(Viewer_Prim("int"), nullptr);
}

// 64 schemas at most, in folder order; the 65th noted pack pushes out the oldest.
TEST_F(ViewerPacks, SchemaAndNoteLimits)
{
    // One file more than the limit: the result stays at 64 and the extra one causes no error.
    for (int i = 0; i < 65; i++)
        Schema("s" + std::to_string(i) + ".schema.json",
               "{\"title\": \"S" + std::to_string(i) + "\", \"x-c-struct\": \"S\"}");
    EXPECT_EQ(Viewer_LoadSchemas(schemas_.c_str()), 64);

    // Notes are kept for 64 packs: a pack noted 65 packs ago has lost its
    // pointers when its graph is built.
    Archive a(Layout::PC);
    Pack& link = a.AddPack(DATAPACK_LINK, 0);
    link.data.U32(0);
    // The target is there so that the pointer in the first word leads to a node of its own. That
    // node's presence tells whether the pack's note was found.
    const u32 target = Words(link.data, 8);
    link.data.SetPointer(0, target);
    Write("vnote", a);
    const Reply r = Load("vnote", "\"link\"", 0);
    ASSERT_TRUE(r.ok) << r.text;
    VPack* vp = Viewer_FindPack("vnote/link_0");
    ASSERT_NE(vp, nullptr);
    EXPECT_NE(Viewer_FindNode(vp, "header/0/p0"), nullptr) << "noted: the pointer is followed";
    DataPack fake[65] = {};
    const u32 pointers[1] = {0};
    // Noting the real pack again makes it older than the 65 that follow, so it is among those
    // pushed out when 64 are kept.
    Port_ViewerNotePack(vp->pack, pointers, 1, nullptr, 0);
    for (DataPack& f : fake)
        Port_ViewerNotePack(&f, pointers, 1, nullptr, 0);
    // The graph built at load still has the node. Building it again makes the viewer look for the
    // note, which is gone.
    Viewer_BuildGraph(vp);
    EXPECT_EQ(Viewer_FindNode(vp, "header/0/p0"), nullptr) << "pushed out: no pointer slots";
    // The noted packs live on this function's stack, so their notes have to go before it returns,
    // or the viewer would keep addresses of dead objects.
    for (DataPack& f : fake)
        Viewer_ForgetPack(&f);
}

} // namespace
