// JSON reader and writer: accepted dialect, error texts with their lines,
// numbers and strings, tree helpers and the writer's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jsonc.h"

namespace {

// Feeds small texts to the JSON reader and checks the tree or the error text, then edits trees
// through the Json_ helpers and compares the writer's output byte for byte. Tree holds one parse:
// on failure root is null and err has the message, on success the destructor frees the nodes, so a
// Tree must not be copied. Writer keeps Jw_Init and Jw_Free paired around one output buffer, also
// when an assertion leaves the test early. The last test joins both halves by parsing, writing and
// parsing again.
struct Tree {
    JsonNode* root = nullptr;
    std::string err;
    explicit Tree(const std::string& text)
    {
        char buf[128];
        root = Json_Parse(text.data(), text.size(), buf, sizeof buf);
        // Read after a good parse too, so Json_Parse must leave a terminated string in buf whether
        // it fails or not.
        err = buf;
    }
    ~Tree() { Json_Free(root); }
};

// The depth counts the outermost array: Nested(2) gives "[[]]".
std::string Nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

struct Writer {
    JsonWriter w;
    Writer() { Jw_Init(&w); }
    ~Writer() { Jw_Free(&w); }
    // A writer that has put out nothing may still have a null buf, which std::string must not be
    // built from.
    std::string Text() const { return w.buf ? w.buf : ""; }
};

} // namespace

TEST(Json, ReaderErrorsNameTheirLine)
{
    // The text is a std::string because two rows are built at run time: a number of 64 characters
    // and 65 nested arrays. "nulls" and "truex" show that a literal ends at its last letter, so
    // the error is about what follows it.
    static const struct {
        std::string text;
        const char* err;
    } kCases[] = {
        {"", "line 1: expected a value"},
        {"[,1]", "line 1: unexpected character"},
        {"[1,,]", "line 1: unexpected character"},
        {"{,}", "line 1: expected a member name"},
        {"{\"a\" 1}", "line 1: expected ':'"},
        {"{\"a\": 1 \"b\": 2}", "line 1: expected ',' or '}'"},
        {"{\"a\": truex}", "line 1: expected ',' or '}'"},
        {"[\n1,\n2 3]", "line 3: expected ',' or ']'"},
        {"[1, 2", "line 1: unterminated array"},
        {"{\"a\": 1,\n", "line 2: unterminated object"},
        {"{\"a\":", "line 1: unterminated object"},
        {"/* never closed\n", "line 1: unterminated comment"},
        {"1 / 2", "line 1: unexpected character"},
        {"nulls", "line 1: text after the value"},
        {"[1] [2]", "line 1: text after the value"},
        {"tru", "line 1: unexpected character"},
        {"+1", "line 1: unexpected character"},
        {"-", "line 1: bad number"},
        {"1.2.3", "line 1: bad number"},
        {"1e", "line 1: bad number"},
        {"2-1", "line 1: bad number"},
        {"1" + std::string(63, '0'), "line 1: number too long"},
        {"\"abc", "line 1: unterminated string"},
        {"\"ab\\\"", "line 1: unterminated string"},
        {"\"a\tb\"", "line 1: control character in a string"},
        {"\"\\x\"", "line 1: bad escape"},
        {"\"\\u12G4\"", "line 1: bad \\u escape"},
        {"\"\\u12\"", "line 1: bad \\u escape"},
        {"[\"a\",\n\"b\\u0000c\"]", "line 2: \\u0000 in a string"},
        {Nested(65), "line 1: nested too deep"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        Tree t(c.text);
        EXPECT_EQ(t.root, nullptr);
        EXPECT_EQ(t.err, c.err);
    }
}

TEST(Json, ReaderAcceptsCommentsTrailingCommasAndDepth64)
{
    // The count is the number of direct children: a trailing comma adds none, and a string has 0.
    // The bytes EF BB BF are a UTF-8 byte order mark, which is skipped at the start.
    static const struct {
        const char* text;
        JsonType type;
        int count;
    } kCases[] = {
        {"[1,]", JSON_ARRAY, 1},
        {"{\"a\": 1,}", JSON_OBJECT, 1},
        {"// lead\n[1, 2]", JSON_ARRAY, 2},
        {"{/* before */ \"a\": /* mid */ 1 // end\n}", JSON_OBJECT, 1},
        {"\xEF\xBB\xBF {} ", JSON_OBJECT, 0},
        {" [ ] ", JSON_ARRAY, 0},
        {"\"x\"", JSON_STRING, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        Tree t(c.text);
        ASSERT_NE(t.root, nullptr) << t.err;
        EXPECT_EQ(t.root->type, c.type);
        EXPECT_EQ(t.root->count, c.count);
    }
    // The deepest nesting that is accepted; the error table holds the other side of the limit, 65.
    Tree deep(Nested(64));
    EXPECT_NE(deep.root, nullptr) << deep.err;
}

TEST(Json, NumbersKeepIntegerAndFloatingForms)
{
    // isInteger follows the spelling, not the value: "1.0" gives 0, while a run of 24 digits gives
    // 1 though it fits no s64. The integer field is cut toward zero (-2.7 gives -2) and clamped to
    // the s64 range (1e30 gives INT64_MAX). 9007199254740993 is 2^53 + 1, which the integer keeps
    // exactly and the double rounds to 2^53.
    static const struct {
        const char* text;
        int isInteger;
        s64 integer;
        double number;
    } kCases[] = {
        {"12", 1, 12, 12.0},
        {"007", 1, 7, 7.0},
        {"-0", 1, 0, -0.0},
        {"1.0", 0, 1, 1.0},
        {"-2.7", 0, -2, -2.7},
        {"1e+5", 0, 100000, 1e5},
        {"1E-2", 0, 0, 0.01},
        {"1e30", 0, INT64_MAX, 1e30},
        {"-1e30", 0, INT64_MIN, -1e30},
        {"9223372036854775807", 1, INT64_MAX, 9223372036854775807.0},
        {"-9223372036854775808", 1, INT64_MIN, -9223372036854775808.0},
        {"9007199254740993", 1, 9007199254740993LL, 9007199254740992.0},
        {"123456789012345678901234", 1, INT64_MAX, 123456789012345678901234.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        Tree t(c.text);
        ASSERT_NE(t.root, nullptr) << t.err;
        EXPECT_EQ(t.root->type, JSON_NUMBER);
        EXPECT_EQ(t.root->isInteger, c.isInteger);
        EXPECT_EQ(t.root->integer, c.integer);
        EXPECT_EQ(t.root->number, c.number);
        // -0.0 == 0.0 holds, so only the sign bit shows that "-0" kept its sign.
        EXPECT_EQ(std::signbit(t.root->number), std::signbit(c.number));
    }
}

TEST(Json, StringEscapesAndSurrogates)
{
    // A surrogate pair becomes one character: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600, four bytes. A lone half is kept as three bytes, and raw bytes pass without a UTF-8
    // check. The literal before "A" is split because \xBDA would be read as one hex escape.
    static const struct {
        const char* text;
        std::string bytes;
    } kCases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D")", "\xED\xA0\xBD"},
        {R"("\uD83D\u0041")", "\xED\xA0\xBD" "A"},
        {R"("\uDE00x")", "\xED\xB8\x80x"},
        {"\"raw \xFF\xC3\xA9 bytes\"", "raw \xFF\xC3\xA9 bytes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        Tree t(c.text);
        ASSERT_NE(t.root, nullptr) << t.err;
        EXPECT_EQ(std::string(t.root->string), c.bytes);
    }
}

// Strings are scanned eight bytes at a time; every special byte at every
// place in the word, and in the bytewise tail, reads as the plain rules say.
TEST(Json, StringScanFindsEachSpecialByteAtEveryPlace)
{
    // The rows sit on the borders of the rules: 0x1F is the last refused control byte and the
    // space the first accepted one. The last two differ from the quote and the backslash only in
    // the top bit, so a word test that ignores that bit would stop at them wrongly.
    static const struct {
        std::string raw;  // as written between the quotes
        std::string text; // as read, or empty for an error
        const char* err;
    } kSpecials[] = {
        {"\\n", "\n", nullptr},
        {"\\\"", "\"", nullptr},
        {"\\u00e9", "\xC3\xA9", nullptr},
        {"\x01", "", "control character in a string"},
        {"\x1F", "", "control character in a string"},
        {" ", " ", nullptr},
        {"\x7F", "\x7F", nullptr},
        {"\x80", "\x80", nullptr},
        {"\xFF", "\xFF", nullptr},
        {"\xA2", "\xA2", nullptr}, // '"' | 0x80
        {"\xDC", "\xDC", nullptr}, // '\\' | 0x80
    };
    for (const auto& k : kSpecials) {
        // 0 to 19 bytes in front move the special byte through every offset of two eight-byte
        // words and into a third.
        for (size_t before = 0; before < 20; before++) {
            // The padding behind decides whether a full word still follows the special byte or
            // only a short tail.
            for (size_t after : {0, 1, 7, 8, 9}) {
                const std::string pad1(before, 'a'), pad2(after, 'z');
                const std::string doc = "\"" + pad1 + k.raw + pad2 + "\"";
                SCOPED_TRACE(doc);
                Tree t(doc);
                if (k.err) {
                    EXPECT_EQ(t.root, nullptr);
                    EXPECT_EQ(t.err, std::string("line 1: ") + k.err);
                } else {
                    ASSERT_NE(t.root, nullptr) << t.err;
                    EXPECT_EQ(std::string(t.root->string), pad1 + k.text + pad2);
                }
            }
        }
    }
}

// Numbers with a fraction or exponent go through a fast conversion that must
// give the bits strtod gives, out-of-range values included.
TEST(Json, FloatingNumbersMatchStrtod)
{
    // The two long texts starting with 1.000 test rounding: the first is exactly 1 + 2^-53,
    // halfway between two doubles, and goes to the even one, 1.0; the second is a hair larger and
    // must go up. The others reach the subnormals, overflow to infinity (1e309) and underflow to
    // zero (1e-400).
    static const char* const kTexts[] = {
        "0.1", "-0.0", "0.30000000000000004", "1e+5", "00.5", "5.", "-.5", "1.5E-3",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9e-324", "1e-320", "1.7976931348623157e308",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203126", "9007199254740993.0",
        "123456789012345678901234567890.5", "1e309", "-1e309", "1e-400", "6.02214076e23", "-9.2e18",
    };
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        Tree t(text);
        ASSERT_NE(t.root, nullptr) << t.err;
        const double want = strtod(text, nullptr);
        // Compares bits, since == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&t.root->number, &want, sizeof want), 0) << t.root->number << " " << want;
        EXPECT_EQ(t.root->isInteger, 0);
        // A plain cast of infinity or 1e23 to s64 is undefined, so the expected value takes the
        // port's own conversion.
        EXPECT_EQ(t.root->integer, Port_FloatToInt<s64>(want));
    }
}

// A parsed tree's memory goes with its last node: parts moved out outlive the
// root, members renamed or added inside go with it, and a tree spread over
// many chunks (a long string, thousands of nodes) reads whole. The sanitizer
// build turns a stray free or a leak here into a failure.
TEST(Json, ParsedTreesShareOneBlock)
{
    std::string doc = "{\"keep\": {\"x\": [1, \"two\", 3.5]}, \"long\": \"";
    doc += std::string(3u << 20, 'L');
    doc += "\", \"list\": [";
    // Each turn adds a number and a string, so with the closing 0 the list has 2 * 20000 + 1 =
    // 40001 items, and item 39999 = 2 * 19999 + 1 is "s19999".
    for (int i = 0; i < 20000; i++)
        doc += std::to_string(i) + ", \"s" + std::to_string(i) + "\", ";
    doc += "0]}";
    char err[128];
    JsonNode* root = Json_Parse(doc.data(), doc.size(), err, sizeof err);
    ASSERT_NE(root, nullptr) << err;
    EXPECT_EQ(strlen(Json_GetString(root, "long", "")), 3u << 20);
    const JsonNode* list = Json_Get(root, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 40001);
    EXPECT_STREQ(Json_At(list, 39999)->string, "s19999");

    // Unlink "keep" by hand and hang it in a built tree; rename it on the way.
    JsonNode* keep = root->child;
    // Enough only because "keep" is the first member; a later one would need its predecessor's
    // next changed. The count has to be lowered by hand as well.
    root->child = keep->next;
    root->count--;
    JsonNode* built = Json_NewObject();
    Json_Append(built, keep, "kept");
    // A built node inside the parsed tree, and a renamed parsed member.
    Json_Append(root, Json_NewInt(7), "added");
    // The source now belongs to the built tree, but the copy belongs to root and goes with it.
    Json_Append(root, Json_Clone(Json_Get(keep, "x")), "copy");
    EXPECT_TRUE(Json_RemoveMember(root, "list"));
    // "keep" still hangs in the built tree, so the reads below touch nodes that must outlive their
    // former root.
    Json_Free(root);

    const JsonNode* x = Json_Get(Json_Get(built, "kept"), "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->count, 3);
    EXPECT_STREQ(Json_At(x, 1)->string, "two");
    Json_Free(built);

    // A failure deep inside a large text lets go of everything read so far.
    doc.back() = ',';
    EXPECT_EQ(Json_Parse(doc.data(), doc.size(), err, sizeof err), nullptr);
    EXPECT_STREQ(err, "line 1: unterminated object");
}

TEST(Json, LookupsTakeTheFirstMemberAndCheckTypes)
{
    Tree t(R"({"n": "text", "n": 5, "i": -3, "f": 2.5, "b": true, "s": "hi", "h": "0aFf",
              "a": [10, 20, 30]})");
    ASSERT_NE(t.root, nullptr) << t.err;
    const JsonNode* o = t.root;
    EXPECT_EQ(Json_Get(o, "n")->type, JSON_STRING);
    EXPECT_EQ(Json_GetInt(o, "n", 99), 99); // a later numeric "n" does not count
    EXPECT_EQ(Json_GetInt(o, "i", 0), -3);
    EXPECT_EQ(Json_GetNumber(o, "f", 0), 2.5);
    EXPECT_EQ(Json_GetBool(o, "b", 0), 1);
    // On a wrong type the fallback comes back unchanged, not reduced to 0 or 1.
    EXPECT_EQ(Json_GetBool(o, "s", 7), 7);
    EXPECT_STREQ(Json_GetString(o, "s", nullptr), "hi");
    EXPECT_STREQ(Json_GetString(o, "missing", "fb"), "fb");
    EXPECT_EQ(Json_Get(o, "N"), nullptr);

    const JsonNode* a = Json_Get(o, "a");
    EXPECT_EQ(Json_At(a, 2)->integer, 30);
    EXPECT_EQ(Json_At(a, 3), nullptr);
    EXPECT_EQ(Json_At(a, -1), nullptr);
    // Access by index is for arrays and access by name for objects; the wrong kind of node gives
    // null.
    EXPECT_EQ(Json_At(o, 0), nullptr);
    EXPECT_EQ(Json_Get(a, "n"), nullptr);

    // The length passed to Json_HexDecode counts output bytes, so 2 asks for exactly four digits:
    // three, six or a non-hex digit fail.
    u8 bytes[2] = {};
    EXPECT_TRUE(Json_HexDecode(Json_GetString(o, "h", ""), bytes, 2));
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_FALSE(Json_HexDecode("0aF", bytes, 2));
    EXPECT_FALSE(Json_HexDecode("0aFf00", bytes, 2));
    EXPECT_FALSE(Json_HexDecode("0g11", bytes, 2));
}

TEST(Json, BuildingAndEditingTrees)
{
    JsonNode* root = Json_NewObject();
    Json_Append(root, Json_NewInt(-7), "n");
    Json_Append(root, Json_NewBool(42), "b");
    // Creates the object on the first call and finds it on the second; the count of 3 below shows
    // that no second "sub" was added.
    JsonNode* sub = Json_ObjectMember(root, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Json_ObjectMember(root, "sub"), sub);
    Json_Append(sub, Json_NewInt(1), "x");
    EXPECT_EQ(root->count, 3);
    EXPECT_EQ(Json_GetBool(root, "b", 0), 1);
    EXPECT_EQ(Json_GetNumber(root, "n", 0), -7.0);

    // A copy is deep and leaves the original's siblings behind.
    JsonNode* copy = Json_Clone(Json_Get(root, "n"));
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_STREQ(copy->key, "n");
    JsonNode* whole = Json_Clone(root);
    EXPECT_EQ(Json_GetInt(Json_Get(whole, "sub"), "x", 0), 1);
    EXPECT_NE(Json_Get(whole, "sub"), sub);

    EXPECT_TRUE(Json_RemoveMember(root, "n"));
    EXPECT_FALSE(Json_RemoveMember(root, "n"));
    EXPECT_EQ(root->count, 2);
    // Removing the first child must move root->child on to the next one.
    EXPECT_EQ(root->child, Json_Get(root, "b"));

    // The new name replaces the "n" the clone brought along, and root now owns the node, so copy
    // is not freed separately.
    Json_Append(root, copy, "renamed");
    EXPECT_EQ(Json_GetInt(root, "renamed", 0), -7);
    EXPECT_EQ(Json_Get(root, "n"), nullptr);

    Json_Append(nullptr, Json_NewInt(1), nullptr); // freed, nothing leaks
    Json_Free(whole);
    Json_Free(root);
}

TEST(Json, WriterLayout)
{
    {
        Writer w;
        // The last argument picks the layout: 0 puts each item on its own line, indented by two
        // spaces per level, and 1 keeps the container on one line.
        Jw_BeginObject(&w.w, nullptr, 0);
        Jw_Int(&w.w, "a", 1);
        Jw_BeginArray(&w.w, "b", 1);
        Jw_Int(&w.w, nullptr, 2);
        Jw_Int(&w.w, nullptr, 3);
        Jw_EndArray(&w.w);
        Jw_EndObject(&w.w);
        EXPECT_EQ(w.Text(), "{\n  \"a\": 1,\n  \"b\": [2, 3]\n}");
        EXPECT_FALSE(w.w.failed);
    }
    {
        Writer w;
        Jw_BeginArray(&w.w, nullptr, 0);
        Jw_BeginObject(&w.w, nullptr, 0);
        Jw_EndObject(&w.w);
        Jw_BeginArray(&w.w, nullptr, 1);
        Jw_BeginArray(&w.w, nullptr, 0); // inside an inlined parent: one line too
        Jw_Bool(&w.w, nullptr, 1);
        Jw_Bool(&w.w, nullptr, 0);
        Jw_EndArray(&w.w);
        Jw_EndArray(&w.w);
        Jw_EndArray(&w.w);
        EXPECT_EQ(w.Text(), "[\n  {},\n  [[true, false]]\n]");
    }
    {
        Writer w;
        Jw_Comment(&w.w, "head");
        Jw_BeginObject(&w.w, nullptr, 0);
        Jw_Comment(&w.w, "first");
        Jw_Int(&w.w, "a", 1);
        Jw_Comment(&w.w, "after a");
        Jw_Int(&w.w, "b", 2);
        Jw_EndObject(&w.w);
        Jw_Comment(&w.w, "tail");
        // The comma after 1 has to come before the comment, because behind the // it would be part
        // of it.
        EXPECT_EQ(w.Text(), "\n// head\n{\n  // first\n  \"a\": 1,\n  // after a\n  \"b\": 2\n}\n// tail\n");
    }
    {
        // A container holding only a comment must close after the comment's line.
        Writer w;
        Jw_BeginObject(&w.w, nullptr, 0);
        Jw_Comment(&w.w, "nothing yet");
        Jw_EndObject(&w.w);
        EXPECT_EQ(w.Text(), "{\n  // nothing yet\n}");
    }
}

TEST(Json, WriterValues)
{
    Writer w;
    Jw_BeginArray(&w.w, nullptr, 1);
    Jw_String(&w.w, nullptr, "tab\there \"q\" back\\ \x01 \xC3\xA9");
    // Nine significant digits are enough to get the same float back. Infinity has no JSON number,
    // so the next value is written as a string with its bit pattern.
    Jw_Float(&w.w, nullptr, 0.1f);
    Jw_Float(&w.w, nullptr, INFINITY);
    Jw_Float(&w.w, nullptr, -2.5f);
    Jw_Int(&w.w, nullptr, INT64_MIN);
    // The explicit length is needed because the first byte is zero.
    Jw_Hex(&w.w, nullptr, "\x00\xAB\x7F", 3);
    // Raw text gets no separator, so no comma appears before it in the expected output.
    Jw_Raw(&w.w, "/*raw*/");
    Jw_EndArray(&w.w);
    EXPECT_EQ(w.Text(),
              "[\"tab\\u0009here \\\"q\\\" back\\\\ \\u0001 \xC3\xA9\", 0.100000001, \"0x7F800000\", -2.5, "
              "-9223372036854775808, \"00ab7f\"/*raw*/]");
}

TEST(Json, WriterFailuresAreSticky)
{
    {
        Writer w;
        // Closing with nothing open sets the failed flag, and the Jw_Int after it then writes
        // nothing.
        Jw_EndObject(&w.w);
        EXPECT_TRUE(w.w.failed);
        Jw_Int(&w.w, nullptr, 1);
        EXPECT_EQ(w.Text(), "");
    }
    {
        Writer w;
        // 79 open containers are accepted; the 80th fails.
        for (int i = 0; i < 79; i++)
            Jw_BeginArray(&w.w, nullptr, 1);
        EXPECT_FALSE(w.w.failed);
        Jw_BeginArray(&w.w, nullptr, 1);
        EXPECT_TRUE(w.w.failed);
    }
}

TEST(Json, WriterBufferGrowth)
{
    Writer small;
    Jw_Int(&small.w, nullptr, 1);
    EXPECT_EQ(small.w.cap, 4096u);

    Writer big;
    const std::string text(5000, 'x');
    Jw_String(&big.w, nullptr, text.c_str());
    // 5000 characters and two quotes make 5002 bytes, too many for 4096, so the capacity is
    // doubled once. Two raw copies bring the length to 15002, which needs 16384.
    EXPECT_EQ(big.w.cap, 8192u);
    EXPECT_EQ(big.w.len, 5002u);
    for (int i = 0; i < 2; i++)
        Jw_Raw(&big.w, text.c_str());
    EXPECT_EQ(big.w.cap, 16384u);
    // The terminator lies outside len, so the buffer must always have room for one byte more;
    // Text() depends on it.
    EXPECT_EQ(big.w.buf[big.w.len], '\0');
}

TEST(Json, NodeWriterRoundTrips)
{
    // 1e999 overflows to infinity when read. The node writer puts it out as 1e999 again, so that
    // the second parse gives infinity and not a string.
    Tree t(R"({"name": "a\"b", "n": -12, "x": 1.5, "big": 1e999, "ok": false, "nil": null,
              "list": [1, {"k": [true]}, []], "obj": {}})");
    ASSERT_NE(t.root, nullptr) << t.err;
    Writer w;
    Jw_Node(&w.w, nullptr, t.root);
    // Arrays come out on one line together with the objects inside them, while the root object
    // gives each member its own line.
    EXPECT_EQ(w.Text(), "{\n"
                        "  \"name\": \"a\\\"b\",\n"
                        "  \"n\": -12,\n"
                        "  \"x\": 1.5,\n"
                        "  \"big\": 1e999,\n"
                        "  \"ok\": false,\n"
                        "  \"nil\": null,\n"
                        "  \"list\": [1, {\"k\": [true]}, []],\n"
                        "  \"obj\": {}\n"
                        "}");
    Tree back(w.Text());
    ASSERT_NE(back.root, nullptr) << back.err;
    EXPECT_TRUE(std::isinf(Json_GetNumber(back.root, "big", 0)));
    EXPECT_STREQ(Json_GetString(back.root, "name", ""), "a\"b");
    EXPECT_EQ(Json_Get(back.root, "list")->count, 3);
}
