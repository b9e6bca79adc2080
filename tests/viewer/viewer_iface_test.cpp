// The interface walk on writer packs: screens written by the script builder
// into an interface, a car and a world pack, found with their roots, the
// pointer slots that reach them, their events and a flat view of their objects.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "data_folder.h"
#include "file_streaming.h"
#include "pack_writer.h"
#include "port_viewer_local.h"
#include "script_builder.h"
#include "test_arena.h"
#include "test_env.h"
#include "viewer_link.h"

using namespace PackWriter;

namespace {

// Gives an object a single position key at (x, y), the smallest track the walk can read a place
// from. The anchor counts from the object itself: -1 names the one before it in the screen's list,
// so object 2 with -1 hangs on object 1.
ScriptBuilder::Object At(f32 x, f32 y, s16 anchor = 0)
{
    ScriptBuilder::Object o;
    o.anchor = anchor;
    o.pos = {KeyScale{{x, y, 0, 0}, 1, 0, {}, 0, {}}};
    return o;
}

// Holds the last reply as text and as a parsed tree. Nodes that Walk and Header hand out belong to
// doc_, so a later Walk or the teardown frees them; finish reading one reply before asking for the
// next.
class ViewerIface : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        FileStreaming_Initialize();
    }
    void SetUp() override
    {
        g_viewer.on = 1;
        data_.Open("viewer-iface");
    }
    void TearDown() override
    {
        // Still null in a test that never walked, as it is at the first Walk, so Json_Free has to
        // accept null.
        Json_Free(doc_);
        // Takes the folder as an argument, so it has to run before the folder is closed.
        TestEnv::ReleaseViewerPacks(data_);
        data_.Close();
    }
    // Loads the archive's pack and walks it; the reply's members.
    const JsonNode* Walk(const Archive& a, const char* type, u32 id)
    {
        // A new archive name each time: the loader keeps the files it opened.
        const std::string stem = "viface" + std::to_string(walks_++);
        // EXPECT and not ASSERT throughout, because gtest's fatal macros return void and this
        // method returns a node. A failed step therefore runs on into the next, which is why the
        // shown pack is tested for null further down.
        EXPECT_TRUE(WriteArchive(data_, stem, a));
        const std::string req = "{\"archive\":\"" + stem + "\",\"type\":\"" + type + "\",\"id\":" + std::to_string(id) + "}";
        JsonNode* r = Json_Parse(req.data(), req.size(), nullptr, 0);
        // This first writer only takes the load command's own reply, which is thrown away; the
        // walk gets a fresh one so that text_ holds nothing else.
        JsonWriter w;
        Jw_Init(&w);
        Jw_BeginObject(&w, nullptr, 0);
        char err[VIEWER_ERR] = "";
        EXPECT_TRUE(Viewer_CmdLoad(r, &w, err)) << err;
        Json_Free(r);
        Jw_Free(&w);
        Jw_Init(&w);
        Jw_BeginObject(&w, nullptr, 0);
        if (g_viewer.shown)
            Viewer_WriteInterfaces(&w, g_viewer.shown);
        Jw_EndObject(&w);
        // Copied before Jw_Free lets the buffer go; a writer without a buffer gives an empty text.
        text_ = w.buf ? w.buf : "";
        Jw_Free(&w);
        Json_Free(doc_);
        doc_ = Json_Parse(text_.data(), text_.size(), nullptr, 0);
        EXPECT_NE(doc_, nullptr) << text_;
        return doc_;
    }
    // The header at `off` in the reply, or null.
    const JsonNode* Header(s64 off) const
    {
        const JsonNode* list = Json_Get(doc_, "interfaces");
        // A reply without the list, or without this offset, ends in null. The default of -1 keeps
        // a header lacking "off" from matching a real pack offset, which is not negative.
        for (const JsonNode* h = list ? list->child : nullptr; h; h = h->next)
            if (Json_GetInt(h, "off", -1) == off)
                return h;
        return nullptr;
    }
    // Joins the root names with commas, in the reply's order. A missing list and an empty one both
    // give "", so an empty result says that no root was named, not that the member was there.
    static std::string Roots(const JsonNode* h)
    {
        std::string out;
        for (const JsonNode* r = Json_Get(h, "roots") ? Json_Get(h, "roots")->child : nullptr; r; r = r->next)
            out += std::string(out.empty() ? "" : ",") + r->string;
        return out;
    }

    TestEnv::DataFolder data_;
    int walks_ = 0;
    std::string text_;
    JsonNode* doc_ = nullptr;
};

// Two screens in one pack: one named by the script table and full of odd objects, the other
// reached through the first one's pointers. Each object sets up one case, and the checks below go
// by its index in first.objects.
TEST_F(ViewerIface, InterfacePackScreensAndObjects)
{
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_INTERFACE, 3);
    p.BeginScripts(1);
    ScriptBuilder::Screen second;
    second.id = 11;
    second.objects = {At(0, 0)};
    // Written before the other screen, whose events and child object need its offset as their
    // target.
    const u32 b = ScriptBuilder::Write(p.data, second);

    ScriptBuilder::Screen first;
    first.id = 10;
    first.layer = 7;
    first.mode = 2;
    // The screen's own event, reported as coming from -1; the one given to o0 below is reported
    // from 0, its object's index.
    first.events.push_back({});
    first.events.back().target = b;
    ScriptBuilder::Object o0 = At(5, 6);
    o0.active = 1;
    o0.events.push_back({});
    o0.events.back().type = IFACE_EVENT_START;
    o0.events.back().target = b;
    o0.scale = {KeyScale{{32, 16, 0, 0}, 1, 0, {}, 0, {}}};
    ScriptBuilder::Object text = At(7, 8, -1); // anchored to object 0: its own key
    text.type = IFACE_DEF_TEXT;
    // The control character in the middle comes back as a dot: "Hi.there".
    text.text = std::string("Hi") + char(1) + "there";
    ScriptBuilder::Object longText = At(9, 9, -1); // to object 1, which stops the walk
    longText.type = IFACE_DEF_TEXT;
    // Longer than the reply keeps: 60 characters go in and 47 come out.
    longText.text = std::string(60, 'x');
    longText.states.push_back({});
    // The two state keys give the range kxmin -4 to kxmax 12. The object's own key at 9 lies
    // between them, so the range is the same whether or not it is counted.
    longText.states.back().pos = {KeyScale{{-4, 0, 0, 0}, 1, 0, {}, 0, {}}, KeyScale{{12, 0, 0, 0}, 1, 0, {}, 0, {}}};
    ScriptBuilder::Object child = At(0, 0);
    child.type = IFACE_DEF_CHILD;
    child.child = b;
    ScriptBuilder::Object elsewhere = At(0, 0);
    elsewhere.type = IFACE_DEF_CHILD_SYNC;
    // An offset inside the pack, but with no screen header there; the reply says -2 in place of an
    // offset.
    elsewhere.child = 4; // a word of the script table
    // Object 5 plus 10 is 15, past the seven objects of the screen, and shows as flags 2.
    ScriptBuilder::Object past = At(1, 1, 10);
    ScriptBuilder::Object bare = At(0, 0);
    // With neither an animation nor position keys there is no place to read, which shows as flags
    // 1.
    bare.anim = false;
    bare.pos.clear();
    bare.role = 1;
    first.objects = {o0, text, longText, child, elsewhere, past, bare};
    const u32 h = ScriptBuilder::Write(p.data, first);
    // The table names only this screen, so the walk has to find the other one by the pointers to
    // it.
    p.SetScript(0, h, 10);

    ASSERT_NE(Walk(a, "interface", 3), nullptr);
    const JsonNode* hd = Header(h);
    ASSERT_NE(hd, nullptr) << text_;
    ASSERT_NE(Header(b), nullptr) << text_;
    EXPECT_EQ(Roots(hd), "pack");
    EXPECT_EQ(Roots(Header(b)), "") << "reached by events and a child, not by the table";
    EXPECT_EQ(Json_GetInt(hd, "id", 0), 10);
    EXPECT_EQ(Json_GetInt(hd, "layer", 0), 7);
    EXPECT_EQ(Json_GetInt(hd, "mode", 0), 2);

    std::string events;
    // The defaults 9 and 0 match no expected event, so a missing member spoils the string instead
    // of passing unseen.
    for (const JsonNode* e = Json_Get(hd, "events")->child; e; e = e->next)
        events += std::to_string(Json_GetInt(e, "from", 9)) + ">" + std::to_string(Json_GetInt(e, "target", 0)) + " ";
    EXPECT_EQ(events, "-1>" + std::to_string(b) + " 0>" + std::to_string(b) + " ");
    EXPECT_EQ(Json_Get(Header(b), "refs")->count, 3) << "the two events' and the child's pointer slots";

    const JsonNode* objs = Json_Get(hd, "objects");
    ASSERT_EQ(objs ? objs->count : 0, 7) << text_;
    auto obj = [&](int i) { return Json_At(objs, i); };
    EXPECT_EQ(Json_GetNumber(obj(0), "x", 0), 5);
    EXPECT_EQ(Json_GetNumber(obj(0), "w", 0), 32);
    EXPECT_EQ(Json_GetNumber(obj(0), "h", 0), 16);
    EXPECT_EQ(Json_GetNumber(obj(1), "x", 0), 7) << "anchored to object 0: its own first key";
    EXPECT_STREQ(Json_GetString(obj(1), "text", ""), "Hi.there");
    EXPECT_EQ(Json_GetInt(obj(1), "kind", 0), 5);
    EXPECT_EQ(Json_GetNumber(obj(2), "x", 0), 7) << "the anchor walk ends at object 1";
    EXPECT_EQ(std::string(Json_GetString(obj(2), "text", "")), std::string(47, 'x'));
    EXPECT_EQ(Json_GetNumber(obj(2), "kxmin", 0), -4);
    EXPECT_EQ(Json_GetNumber(obj(2), "kxmax", 0), 12);
    EXPECT_EQ(Json_Get(obj(1), "kxmin"), nullptr) << "one key at x";
    EXPECT_EQ(Json_GetInt(obj(3), "child", 0), s64(b));
    EXPECT_EQ(Json_GetInt(obj(3), "kind", 0), 6);
    EXPECT_EQ(Json_GetInt(obj(4), "child", 0), -2);
    EXPECT_EQ(Json_GetInt(obj(5), "flags", 0), 2);
    EXPECT_EQ(Json_GetInt(obj(6), "flags", 0), 1);
    // Role 1 was written and 0 is expected back; the default of 9 proves that the member is
    // present and not merely absent.
    EXPECT_EQ(Json_GetInt(obj(6), "role", 9), 0);
    EXPECT_EQ(Json_Get(obj(0), "flags"), nullptr);
    EXPECT_NE(Json_Get(doc_, "interfaceTextures"), nullptr);
}

// The HUD of a car, and the world's pause screen and trigger actions of types 4 and 31.
TEST_F(ViewerIface, CarAndWorldRoots)
{
    // One plain screen serves all the roots here; every Write makes a copy with its own offset, so
    // the headers can be told apart.
    ScriptBuilder::Screen s;
    s.objects = {At(1, 2)};
    {
        Archive a(Layout::PC);
        Pack& p = a.AddPack(DATAPACK_CAR, 0);
        p.BeginScripts(1);
        const u32 info = p.data.Words(std::vector<u32>(40, 0));
        const u32 hud = p.data.Words(std::vector<u32>(8, 0));
        const u32 h = ScriptBuilder::Write(p.data, s);
        // The chain is car record, HUD record, screen. Byte 132 is 0x84, the "p84" in the node
        // name expected below, and the slot reported is the word that points at the screen, hud +
        // 24.
        p.data.SetPointer(info + 132, hud);
        p.data.SetPointer(hud + 24, h);
        p.SetScript(0, info, 0);
        ASSERT_NE(Walk(a, "car", 0), nullptr);
        ASSERT_NE(Header(h), nullptr) << text_;
        EXPECT_EQ(Roots(Header(h)), "hud");
        const JsonNode* ref = Json_At(Json_Get(Header(h), "refs"), 0);
        EXPECT_EQ(Json_GetInt(ref, "slot", 0), hud + 24);
        EXPECT_STREQ(Json_GetString(ref, "node", ""), "CarAInfo/0/p84");
    }
    Viewer_UnloadAll();
    {
        Archive a(Layout::PC);
        Pack& p = a.AddPack(DATAPACK_WORLD, 0);
        const u32 world = p.data.Words(std::vector<u32>(40, 0));
        const u32 game = p.data.Words(std::vector<u32>(52, 0));
        const u32 pause = ScriptBuilder::Write(p.data, s);
        const u32 shown = ScriptBuilder::Write(p.data, s);
        const u32 ended = ScriptBuilder::Write(p.data, s);
        // Both pointers sit in the last word of their blocks: 156 is word 39 of 40, and 204 is
        // word 51 of 52.
        p.data.SetPointer(world + 156, game);
        p.data.SetPointer(game + 204, pause);
        const u32 data4 = p.data.Words({0});
        const u32 data31 = p.data.Words({0, 0});
        // The two action types keep the screen pointer in different places: type 4 in the first
        // word of its data, type 31 in the second.
        p.data.SetPointer(data4, shown);
        p.data.SetPointer(data31 + 4, ended);
        // Two actions of six words, or 24 bytes, each: the type first, then the data pointer. The
        // second begins at byte 24, which puts its data pointer at 28.
        const u32 actions = p.data.Words({4, 0, 0, 0, 0, 0, 31, 0, 0, 0, 0, 0});
        p.data.SetPointer(actions + 4, data4);
        p.data.SetPointer(actions + 28, data31);
        // A trigger whose only condition carries the actions.
        const u32 cond = p.data.Words({0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
        // Byte 20 is word 5, the pointer to the actions; the 2 in word 7 is their count.
        p.data.SetPointer(cond + 20, actions);
        // Word 3 holds the condition's offset as a plain number, and bit 3 of the mask goes with
        // that word. The 1 after it is the number of conditions.
        p.AddTrigger({0, 0, 0, cond, 1, 0, 0, 0, 0, 0, 0}, 1u << 3);
        ASSERT_NE(Walk(a, "world", 0), nullptr);
        ASSERT_NE(Header(pause), nullptr) << text_;
        EXPECT_EQ(Roots(Header(pause)), "pause");
        EXPECT_EQ(Roots(Header(shown)), "tac");
        EXPECT_EQ(Roots(Header(ended)), "end");
    }
}

// No pointer slots: nothing to walk. An object whose position keys begin in
// the pack's last word has no key to read.
TEST_F(ViewerIface, EmptyAndDamaged)
{
    {
        Archive a(Layout::PC);
        a.AddPack(DATAPACK_SHARE, 1).data.Words({1, 2, 3});
        Walk(a, "share", 1);
        // The whole text is compared, so the empty list must still be written and no other member
        // may stand beside it.
        EXPECT_EQ(text_, "{\n  \"interfaces\": []\n}");
    }
    Viewer_UnloadAll();
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_INTERFACE, 3);
    p.BeginScripts(1);
    ScriptBuilder::Screen s;
    s.objects = {At(1, 2)};
    const u32 h = ScriptBuilder::Write(p.data, s);
    p.SetScript(0, h, 0);
    ASSERT_NE(Walk(a, "interface", 3), nullptr);
    ASSERT_NE(g_viewer.shown, nullptr);
    // The same object before the damage: a real place and no flags, so what changes afterwards
    // comes from the spoiled pointer alone.
    const JsonNode* before = Json_At(Json_Get(Header(h), "objects"), 0);
    EXPECT_EQ(Json_GetNumber(before, "x", 0), 1);
    EXPECT_EQ(Json_Get(before, "flags"), nullptr);
    // Spoil the loaded pack: the keys of the object's position track in the last word.
    const VPack* vp = g_viewer.shown;
    // get() is where the bytes can be read, while base.v is the same start as pointer words count
    // it. Taking base.v from a pointer word gives a pack offset, which is then added to base.
    u8* base = vp->pack->base.get();
    u32 objects, anim;
    memcpy(&objects, base + h + 16, 4);
    memcpy(&anim, base + (objects - vp->pack->base.v) + 96, 4);
    // The last four bytes still lie inside the pack, but a key is longer than one word and would
    // run over its end.
    const u32 last = vp->pack->base.v + vp->size - 4;
    memcpy(base + (anim - vp->pack->base.v) + 4, &last, 4);
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 0);
    // Called directly, since Walk would write and load a new pack and lose the damage.
    Viewer_WriteInterfaces(&w, g_viewer.shown);
    Jw_EndObject(&w);
    EXPECT_NE(std::string(w.buf).find("\"x\": 0, \"y\": 0, \"flags\": 1}"), std::string::npos) << w.buf;
    Jw_Free(&w);
}

// A list text as a disc's packs lay it out, in either release's byte order:
// the walk shows the text's own string, and the loaded pack, whose pointer
// slots the viewer follows, reaches each entry's string through its table.
class RealData : public ViewerIface {
protected:
    // The word at pack offset `off` of the shown pack, and that word as a pack offset.
    static u32 Word(u32 off)
    {
        u32 v = 0;
        memcpy(&v, g_viewer.shown->pack->base.get() + off, 4);
        return v;
    }
    // Turns a pointer word into a pack offset that Word or Follow can take again. The word must
    // hold a pointer into the shown pack; there is no range check.
    static u32 Follow(u32 off) { return Word(off) - g_viewer.shown->pack->base.v; }
};

TEST_F(RealData, TheWalkShowsAListTextAndItsEntries)
{
    for (Layout layout : {Layout::PC, Layout::GameCube}) {
        SCOPED_TRACE(layout == Layout::PC ? "PC" : "GameCube");
        Archive a(layout);
        Pack& p = a.AddPack(DATAPACK_INTERFACE, 3);
        p.BeginScripts(1);
        ScriptBuilder::Screen s;
        ScriptBuilder::Object pick = At(4, 5);
        pick.type = IFACE_DEF_TEXT;
        pick.text = "Pick one";
        pick.list = {"Alpha one", "Beta|two", "Gamma 3!"};
        pick.listVar = 0;
        // The list's variable is number 0, so the screen needs one variable for it to name.
        s.vars = {ScriptBuilder::Var{}};
        s.objects = {pick};
        const u32 h = ScriptBuilder::Write(p.data, s);
        p.SetScript(0, h, 3);
        ASSERT_NE(Walk(a, "interface", 3), nullptr);
        ASSERT_NE(Header(h), nullptr) << text_;
        EXPECT_STREQ(Json_GetString(Json_At(Json_Get(Header(h), "objects"), 0), "text", ""), "Pick one");

        const VPack* vp = g_viewer.shown;
        // From the header to the object array at + 16, then to the first object's text at + 20;
        // being first, it needs no stride. The list hangs at + 8 of the text and begins with its
        // count, followed by the pointer to the tables.
        const u32 text = Follow(Follow(h + 16) + 20);
        const u32 list = Follow(text + 8);
        ASSERT_EQ(Word(list), 3u);
        const u32 tables = Follow(list + 4);
        const char* const entries[] = {"Alpha one", "Beta|two", "Gamma 3!"};
        for (u32 k = 0; k < 3; k++) {
            SCOPED_TRACE(k);
            // slotKind has one entry for each word, so a byte offset is divided by 4: for k = 2
            // the entry is tables / 4 + 2.
            EXPECT_EQ(vp->slotKind[(tables + 4 * k) / 4], VSLOT_POINTER) << "the entry names its table";
            const u32 table = Follow(tables + 4 * k);
            EXPECT_EQ(vp->slotKind[table / 4], VSLOT_POINTER) << "the table names the string";
            EXPECT_EQ(Word(table + 4), 0u) << "the table ends";
            EXPECT_STREQ(reinterpret_cast<const char*>(vp->pack->base.get() + Follow(table)), entries[k]);
        }
    }
}

} // namespace
