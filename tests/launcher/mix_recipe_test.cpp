// Mixed-build recipes: their keys, defaults and errors, the built-in one, the
// glob matcher, the release order files are opened in and the asset verdicts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "log_capture.h"
#include "mix.h"
#include "port_services.h"
#include "test_env.h"

namespace {

// Feeds recipe texts to the mix parser and checks the state they produce, then questions the glob
// matcher, the candidate order and the asset rules. All recipe tests work on the one state behind
// PortMix_State(), which ReadText and FakeMix fill and the fixture clears. ReadText only parses;
// FakeMix also sets roots, order and the on flag, which the candidate and asset rule tests need.
// Releases are numbers throughout: 0 is gc, 1 is pc, 2 is ps2.
struct Read {
    int ok;
    std::string err;
    int listed[3];
    int numListed;
};

// Parses the text under the name r.jsonc, which the expected error messages repeat. The result
// carries the releases in the recipe's order and the error; names, rules and the other values are
// read from PortMix_State() afterwards.
Read ReadText(const std::string& text, int builtin = 0)
{
    Read r{};
    char err[256] = "";
    r.ok = PortMix_ReadRecipe(text.data(), text.size(), "r.jsonc", builtin, r.listed, &r.numListed, err, sizeof err);
    r.err = err;
    return r;
}

// Sets up a mix over the named releases without a disc: every root is the key itself.
void FakeMix(const std::string& recipe, std::initializer_list<int> roots)
{
    int listed[3], n = 0;
    char err[256];
    ASSERT_TRUE(PortMix_ReadRecipe(recipe.data(), recipe.size(), "t", 0, listed, &n, err, sizeof err)) << err;
    MixState& m = PortMix_State();
    for (int rel : roots)
        m.root[rel] = SDL_strdup("x");
    // The order follows the recipe's list and leaves out releases without a root: gc, ps2, pc with
    // roots {0, 1} gives 0, 1. Entries are appended, so numOrder has to be 0 at this point.
    for (int i = 0; i < n; i++)
        if (m.root[listed[i]])
            m.order[m.numOrder++] = listed[i];
    m.on = 1;
}

// TearDown also runs after a failed ASSERT, so no recipe or root reaches the next test.
struct MixTest : ::testing::Test {
    void TearDown() override { PortMix_Clear(); }
};

TEST_F(MixTest, RecipeKeysDefaultsAndErrors)
{
    // A reference to the shared state, so m shows the result of each later ReadText without being
    // fetched again.
    const MixState& m = PortMix_State();
    Read r = ReadText("{}");
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(m.name, "mix");
    EXPECT_EQ(m.lookGC, 1);
    EXPECT_EQ(m.iface, 0);
    EXPECT_STREQ(m.pressStart, "");
    ASSERT_EQ(r.numListed, 3) << "no \"releases\": gc, pc, ps2";
    EXPECT_EQ(r.listed[0], 0);
    EXPECT_EQ(r.listed[1], 1);
    EXPECT_EQ(r.listed[2], 2);

    r = ReadText(R"({"name": "my mix!", "look": "PC", "interface": "PS2", "press_start": "Go",
                     "releases": ["ps2", "GC", "ps2"], // a repeat counts once
                     "base": [{"match": "a*", "from": []}, {"match": "b", "from": "ps2"}],
                     "assets": [{"match": "*", "from": ["pc", "gc"]}]})");
    ASSERT_TRUE(r.ok) << r.err;
    // The space and the exclamation mark each become an underscore.
    EXPECT_STREQ(m.name, "my_mix_");
    EXPECT_EQ(m.lookGC, 0);
    EXPECT_EQ(m.iface, 2);
    EXPECT_STREQ(m.pressStart, "Go");
    ASSERT_EQ(r.numListed, 2);
    EXPECT_EQ(r.listed[0], 2);
    EXPECT_EQ(r.listed[1], 0);
    ASSERT_EQ(m.base.count, 2);
    EXPECT_EQ(m.base.rule[0].kind, MIX_BASE) << "an empty list is \"base\"";
    // For releases, kind is the number of entries in from[]: a single "ps2" counts as a list of
    // one, and ["pc", "gc"] below gives 2.
    EXPECT_EQ(m.base.rule[1].kind, 1);
    EXPECT_EQ(m.base.rule[1].from[0], 2);
    ASSERT_EQ(m.assets.count, 1);
    EXPECT_EQ(m.assets.rule[0].kind, 2);

    // An empty list is taken at its word and names no release; only a missing or unusable value
    // brings the default three.
    EXPECT_EQ(ReadText(R"({"releases": []})").numListed, 0);
    EXPECT_EQ(ReadText(R"({"releases": 5})").numListed, 3) << "not a list: the default order";

    const std::string fromErr = "\"base\" rule 1: \"from\" is a release (gc, pc, ps2), a list of them, \"base\", "
                                "\"best\" or \"interface\"";
    struct Case {
        const char* text;
        std::string err;
    };
    const Case cases[] = {
        {"[1]", "the recipe r.jsonc: not an object"},
        {"{\"name\": ", "the recipe r.jsonc: line 1: "},
        {R"({"interface": "blue"})", "the recipe r.jsonc: \"interface\" is \"gc\" (yellow) or \"ps2\" (silver)"},
        {R"({"releases": ["gc", "xbox"]})", "the recipe r.jsonc: \"releases\" lists gc, pc and ps2"},
        {R"({"files": {}})", "\"files\" is not a list"},
        {R"({"assets": [{"match": "*", "from": "best"}, {"match": "*"}]})", "\"assets\" rule 2 needs \"match\" and \"from\""},
        {R"({"base": [{"match": 3, "from": "gc"}]})", "\"base\" rule 1 needs \"match\" and \"from\""},
        {R"({"base": [{"match": "*", "from": "wii"}]})", fromErr},
        {R"({"base": [{"match": "*", "from": 1}]})", fromErr},
        {R"({"base": [{"match": "*", "from": ["gc", 2]}]})", fromErr},
        {R"({"base": [{"match": "*", "from": ["gc", "pc", "ps2", "gc"]}]})", fromErr},
    };
    for (const Case& c : cases) {
        r = ReadText(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.text;
        // The "assets" case has a good rule before the bad one; its count must be 0 too, not 1.
        EXPECT_EQ(m.base.count + m.assets.count + m.files.count, 0) << "no partial mix: " << c.text;
    }
}

TEST_F(MixTest, BuiltInRecipeHoldsItsValuesAndCommentsEveryKey)
{
    const std::string text = g_mixRecipeUltimate;
    // Read with builtin 0, so an interface= line in sources.cfg cannot replace the recipe's own
    // value.
    const Read r = ReadText(text);
    ASSERT_TRUE(r.ok) << r.err;
    const MixState& m = PortMix_State();
    EXPECT_STREQ(m.name, "ultimate");
    EXPECT_EQ(m.lookGC, 1);
    EXPECT_EQ(m.iface, 0);
    EXPECT_STREQ(m.pressStart, "Press START/ENTER");
    ASSERT_EQ(r.numListed, 3);
    EXPECT_EQ(r.listed[0], 0);
    EXPECT_EQ(r.listed[1], 2);
    EXPECT_EQ(r.listed[2], 1);
    ASSERT_EQ(m.base.count, 1);
    EXPECT_EQ(m.base.rule[0].kind, 3);
    ASSERT_EQ(m.assets.count, 5);
    const s32 kinds[] = {MIX_INTERFACE, MIX_INTERFACE, MIX_INTERFACE, MIX_BEST, 2};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(m.assets.rule[i].kind, kinds[i]) << i;
    EXPECT_STREQ(m.assets.rule[4].match, "base://*/sound/*");
    ASSERT_EQ(m.files.count, 1);
    EXPECT_EQ(m.files.rule[0].kind, 3);
    // Every key of the top level has a comment line right before it.
    for (const char* key : {"\"name\"", "\"look\"", "\"interface\"", "\"press_start\"", "\"releases\"", "\"base\"",
                            "\"assets\"", "\"files\""}) {
        // The line break and two spaces tie the match to a key at the top level, since words such
        // as "interface" also occur as values inside rules.
        const size_t at = text.find(std::string("\n  ") + key);
        ASSERT_NE(at, std::string::npos) << key;
        // at is the line break that ends the preceding line, so searching back from at - 1 finds
        // the break before that line, and prev + 1 is where it starts.
        const size_t prev = text.rfind('\n', at - 1);
        EXPECT_EQ(text.compare(prev + 1, 4, "  //"), 0) << key;
    }
}

TEST_F(MixTest, InterfaceChoiceOfTheLauncher)
{
    TestEnv::LogCapture log;
    // Blanks and line ends around the value are ignored, and so is its case, as the next call
    // shows.
    EXPECT_EQ(Port_MixInterfaceSetting(" \tps2\r\n", 1), 2);
    EXPECT_EQ(Port_MixInterfaceSetting("GC", 1), 0);
    EXPECT_EQ(log.Count("mix: sources.cfg interface="), 0);
    EXPECT_EQ(Port_MixInterfaceSetting(" silver ", 1), 0);
    EXPECT_EQ(log.Count("mix: sources.cfg interface=silver is neither gc nor ps2: the yellow (GameCube) set"), 1);
    // A null value gives gc without a message: the count stays at the one line that "silver"
    // caused.
    EXPECT_EQ(Port_MixInterfaceSetting(nullptr, 0), 0);
    EXPECT_EQ(log.Count("mix: sources.cfg"), 1);

    // Only the built-in recipe takes the launcher's choice.
    const std::string cfg = std::string(getenv("ZOLT_PREF_DIR")) + "/sources.cfg";
    // The empty interface= line does not settle the choice; the ps2 line after it does.
    ASSERT_TRUE(TestEnv::WriteFile(cfg, "interface=\ninterface=ps2\n", 26));
    EXPECT_TRUE(ReadText(g_mixRecipeUltimate, 1).ok);
    EXPECT_EQ(PortMix_State().iface, 2);
    EXPECT_TRUE(ReadText("{\"interface\": \"gc\"}").ok);
    EXPECT_EQ(PortMix_State().iface, 0);
    remove(cfg.c_str());
}

// The plain recursive matcher the iterative one must agree with.
bool SlowGlob(const char* p, const char* s)
{
    if (!*p)
        return !*s;
    // A star either matches nothing and is dropped, or takes one character and stays. For "*b" on
    // "ab" it first tries b against a, fails, takes the a, and then b meets b.
    if (*p == '*')
        return SlowGlob(p + 1, s) || (*s && SlowGlob(p, s + 1));
    // Stars are dealt with above, so whatever pattern is left here needs a character that the text
    // no longer has.
    if (!*s)
        return false;
    return (*p == '?' || SDL_tolower(*p) == SDL_tolower(*s)) && SlowGlob(p + 1, s + 1);
}

TEST(MixGlob, MatchesLikeBacktracking)
{
    struct Case {
        const char* pat;
        const char* s;
        bool want;
    };
    // A star also crosses both kinds of slash. The last case is costly for a matcher that retries
    // every position of every star, so it goes to PortMix_Glob alone and not to SlowGlob.
    const Case cases[] = {
        {"base://*/texture/*", "base://FK_Cars/car_3/texture/pc:12", true},
        {"a?c", "ac", false},
        {"A?C", "abc", true},
        {"*", "", true},
        {"**x", "x", true},
        {"x*", "x/y\\z", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortMix_Glob(c.pat, c.s), c.want) << c.pat << " " << c.s;
    // The fixed seed gives the same 20000 pairs on each run, so a failure can be repeated.
    std::mt19937 rng(88);
    const char alpha[] = "abAB*?/";
    for (int i = 0; i < 20000; i++) {
        std::string p, s;
        for (int n = int(rng() % 7); n > 0; n--)
            p += alpha[rng() % 7];
        // Texts have 0 to 8 characters, about a third of them alpha[4], a star, which must count
        // as an ordinary character in a text. The rest are a, b, A and B, so matches that differ
        // in case come up often. Short strings also keep the recursion of SlowGlob small.
        for (int n = int(rng() % 9); n > 0; n--)
            s += alpha[rng() % 3 == 0 ? 4 : rng() % 4];
        ASSERT_EQ(PortMix_Glob(p.c_str(), s.c_str()), SlowGlob(p.c_str(), s.c_str())) << p << " " << s;
    }
}

TEST_F(MixTest, CandidatesFollowTheRuleThenTheRecipe)
{
    const std::string recipe = R"({"releases": ["gc", "ps2", "pc"],
        "base": [{"match": "FK_share", "from": ["ps2"]}, {"match": "*", "from": "base"}],
        "files": [{"match": "FMV_/*", "from": "pc"}]})";
    // Asks for candidates 0, 1, 2 and on until the answer is negative, and writes each release as
    // a digit: "201" means ps2, then gc, then pc.
    auto list = [](const char* name) {
        std::string out;
        for (s32 k = 0, r; (r = Port_MixCandidate(name, k)) >= 0; k++)
            out += char('0' + r);
        return out;
    };
    EXPECT_EQ(list("FK_share.qgc"), "") << "no mix: no candidates";
    FakeMix(recipe, {0, 1, 2});
    // The rule puts ps2 first, and the releases it does not name follow in the recipe's order, gc
    // and pc.
    EXPECT_EQ(list("//sub\\FK_SHARE.QGC"), "201") << "an archive by its stem";
    EXPECT_EQ(list("FK_other.qgc"), "021");
    EXPECT_EQ(list("//FMV_/intro.thp"), "102") << "other files whole, less leading slashes";
    // A pattern has to match from the start of the name, so the leading x/ keeps the "files" rule
    // out and the recipe's order 0, 2, 1 remains.
    EXPECT_EQ(list("x/FMV_/intro.thp"), "021");
    EXPECT_EQ(Port_MixCandidate("FK_share.qgc", -1), -1);
    PortMix_Clear();
    FakeMix(recipe, {0, 1});
    // The rule names only ps2, which has no root here, so just the recipe's order without it is
    // left.
    EXPECT_EQ(list("FK_share.qgc"), "01") << "the PS2 not imported";
}

TEST_F(MixTest, AssetRuleVerdicts)
{
    s32 order[3] = {-1, -1, -1};
    EXPECT_EQ(Port_MixAssetRule("base://a/car_1/texture/3", order), 0) << "no mix";
    FakeMix(R"({"assets": [{"match": "base://FK_IPack/*", "from": "interface"},
                          {"match": "base://*/texture/*", "from": "best"},
                          {"match": "base://*/sound/ps2:*", "from": "ps2"},
                          {"match": "base://*/sound/*", "from": ["pc", "gc"]},
                          {"match": "base://k/*", "from": "base"}]})",
            {0, 1});
    // This id fits the first two rules, and the earlier one decides.
    EXPECT_EQ(Port_MixAssetRule("base://FK_IPack/interface_0/texture/1", order), MIX_INTERFACE);
    EXPECT_EQ(Port_MixAssetRule("base://a/car_1/texture/pc:4", order), MIX_BEST) << "the PC-only id form";
    // The ps2 rule ends the search although its release is absent; going on to the next sound rule
    // would have given 2.
    EXPECT_EQ(Port_MixAssetRule("base://a/car_1/sound/ps2:4", order), 0) << "only releases not imported";
    // The answer is the number of releases written to order, pc before gc as the rule lists them.
    ASSERT_EQ(Port_MixAssetRule("base://a/car_1/sound/4", order), 2);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    // A rule that says "base" and an id that no rule matches give the same answer, 0.
    EXPECT_EQ(Port_MixAssetRule("base://k/x", order), 0);
    EXPECT_EQ(Port_MixAssetRule("other", order), 0) << "no rule";
}

} // namespace
