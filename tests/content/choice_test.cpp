// Online choices: the bytes a car or item choice travels as, what a machine
// makes of them with or without the entry, and cut or hostile messages; the
// message reader and writer under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "net.h"
#include "port_content.h"

namespace {

using Bytes = std::vector<u8>;

// The buffer holds the longest possible choice: 4 number bytes, 1 length byte and at most 255 of
// id make 260. A failed writer here is therefore never a matter of room.
Bytes Written(s32 kind, s32 n)
{
    u8 buf[300];
    NetWriter w;
    NetWriter_Init(&w, buf, sizeof buf);
    Port_ContentWriteChoice(&w, kind, n);
    EXPECT_TRUE(w.ok);
    return Bytes(buf, buf + w.size);
}

// Builds the expected bytes by hand, apart from the writer under test: the number with its lowest
// byte first, one length byte, then the id without a terminator. Choice(7, kTwenty) is 7, 0, 0, 0,
// 20 and the 20 id bytes.
Bytes Choice(u32 number, const std::string& id)
{
    Bytes b(5 + id.size());
    for (int i = 0; i < 4; i++)
        b[i] = u8(number >> (8 * i));
    b[4] = u8(id.size());
    std::copy(id.begin(), id.end(), b.begin() + 5);
    return b;
}

const char kTwenty[] = "uid://abcdefghijklmn"; // 20 bytes

// The registry is global, so it is reset both before and after each test. Numbers are given out in
// order of registration, so the order in SetUp decides the ones the tests expect.
class Choices : public ::testing::Test {
protected:
    void SetUp() override
    {
        Port_ContentReset();
        car_ = Port_ContentRegister(0, kTwenty, 7, 0); // 33
        PortContentEntry own = {"uid://own-item", -1, -1, 0, 0, nullptr, nullptr, nullptr, nullptr, "pack://x"};
        item_ = Port_ContentRegisterEntry(2, &own); // 12
        PortContentEntry hole = {"uid://hole", 40, 1, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr};
        Port_ContentRegisterEntry(0, &hole); // 34 to 39 placeholders, then 40
    }
    void TearDown() override { Port_ContentReset(); }

    s32 car_ = -1, item_ = -1;
};

TEST_F(Choices, AChoiceIsItsBaseNumberAndARegisteredEntrysId)
{
    EXPECT_EQ(Written(0, 5), (Bytes{5, 0, 0, 0, 0}));
    EXPECT_EQ(Written(2, -1), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0}));
    // The base number 7 travels, not the local 33, because another machine may have given 33 to
    // something else.
    EXPECT_EQ(Written(0, car_), Choice(7, kTwenty));
    EXPECT_EQ(Written(0, car_)[4], 0x14);
    EXPECT_EQ(Written(2, item_), Choice(0, "uid://own-item")) << "data of its own: base number 0";
    EXPECT_EQ(Written(0, 36), Choice(0, "")) << "a placeholder";
    EXPECT_EQ(Written(0, 40), Choice(0, "")) << "a reserved entry";
    EXPECT_EQ(Written(0, 200), Choice(200, "")) << "past the count";
    EXPECT_EQ(Written(3, 4), Choice(4, "")) << "no such kind";
}

TEST_F(Choices, TheReceiverAnswersItsOwnNumberTheBaseNumberOrTheFallback)
{
    // The answer is the local number of a known id, else the base number if this machine has it,
    // else a fallback: 0 for cars and items, -1 for an unknown kind. The number -1 means "none"
    // for an item but becomes 0 for a car. A message cut after its number still yields that
    // number, with ok cleared.
    struct Case {
        const char* what;
        s32 kind;
        Bytes bytes;
        s32 answer;
        bool ok;
        std::string line; // empty: nothing logged
    };
    const std::string stranger = std::string("uid://") + '\x1b' + "[2J" + '\n' + 'a' + '\0' + 'b' + '\x7f' + "\xc3\xa9";
    const Case cases[] = {
        {"car 5", 0, Choice(5, ""), 5, true, ""},
        {"no item", 2, Choice(u32(-1), ""), -1, true, ""},
        {"no item, read as a car", 0, Choice(u32(-1), ""), 0, true, ""},
        {"a known id", 0, Choice(7, kTwenty), 33, true, ""},
        {"car 50 without an id", 0, Choice(50, ""), 0, true, ""},
        {"car 50 with an unknown id", 0, Choice(50, "uid://nope"), 0, true,
         "content: another player's car uid://nope isn't here; 0 stands in"},
        {"car 7 with an unknown id", 0, Choice(7, "uid://nope"), 7, true,
         "content: another player's car uid://nope isn't here; 7 stands in"},
        {"an item of its own that isn't here", 2, Choice(0, "uid://other-item"), 0, true,
         "content: another player's item uid://other-item isn't here; 0 stands in"},
        {"an id whose first part is known", 0, Choice(1, std::string(kTwenty) + std::string("\0x", 2)), 1, true,
         "content: another player's car uid://abcdefghijklmn?x isn't here; 1 stands in"},
        {"control bytes", 2, Choice(3, stranger), 3, true,
         "content: another player's item uid://?[2J?a?b??? isn't here; 3 stands in"},
        {"no such kind", 3, Choice(2, "uid://x"), -1, true,
         "content: another player's item uid://x isn't here; -1 stands in"},
        {"three bytes", 0, Bytes{5, 0, 0}, 0, false, ""},
        {"three bytes of an item", 2, Bytes{5, 0, 0}, 0, false, ""},
        {"three bytes of no kind", 3, Bytes{5, 0, 0}, -1, false, ""},
        {"cut after the number", 0, Bytes{7, 0, 0, 0}, 7, false, ""},
        {"cut after the number, past the base", 0, Bytes{33, 0, 0, 0}, 0, false, ""},
        {"cut in the id", 0, Bytes{7, 0, 0, 0, 5, 'u', 'i'}, 7, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv::LogCapture log;
        NetReader r;
        NetReader_Init(&r, c.bytes.data(), u32(c.bytes.size()));
        EXPECT_EQ(Port_ContentReadChoice(&r, c.kind), c.answer);
        EXPECT_EQ(r.ok != 0, c.ok);
        const auto lines = log.Lines();
        // An ASSERT, since the text check below reads the first line.
        ASSERT_EQ(lines.size(), c.line.empty() ? 0u : 1u);
        if (!c.line.empty()) {
            EXPECT_EQ(lines[0].text, c.line);
        }
    }

    // Another machine numbers the same car otherwise.
    const Bytes sent = Written(0, car_);
    // The message was written before this reset, while car_ was still valid. Now another car takes
    // 33, so the same id must be found at 34.
    Port_ContentReset();
    Port_ContentRegister(0, "uid://first-here", 0, 0);
    Port_ContentRegister(0, kTwenty, 7, 0);
    NetReader r;
    NetReader_Init(&r, sent.data(), u32(sent.size()));
    EXPECT_EQ(Port_ContentReadChoice(&r, 0), 34);

    // A reader that already failed reads nothing more.
    EXPECT_EQ(NetReader_U8(&r), 0);
    const Bytes five = Choice(5, "");
    NetReader_Init(&r, five.data(), u32(five.size()));
    // Cleared after the init, so the bytes are good and only the failed state can stop the read.
    // Position 0 afterwards shows that nothing was consumed.
    r.ok = 0;
    EXPECT_EQ(Port_ContentReadChoice(&r, 2), 0);
    EXPECT_EQ(r.pos, 0u);
}

TEST_F(Choices, ReadersAndWritersStayInsideTheirBytes)
{
    u8 buf[8];
    // The filler shows whether a refused write touched the buffer: buf[6] must still be 0xEE.
    memset(buf, 0xEE, sizeof buf);
    NetWriter w;
    // A limit of 7 leaves one byte after the 2 + 4 written first. The next U16 must fail whole,
    // and size stays at 6.
    NetWriter_Init(&w, buf, 7);
    NetWriter_U16(&w, 0x1234);
    NetWriter_F32(&w, -2.5f);
    EXPECT_TRUE(w.ok);
    NetWriter_U16(&w, 0x5678); // one byte short
    NetWriter_U8(&w, 0x9A);    // would fit, but the writer failed
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.size, 6u);
    EXPECT_EQ(buf[6], 0xEE);
    EXPECT_EQ(buf[0], 0x34);
    EXPECT_EQ(buf[1], 0x12);
    // Even a request for no bytes gets null once the writer has failed.
    EXPECT_EQ(NetWriter_Reserve(&w, 0), nullptr);

    NetWriter_Init(&w, buf, 6);
    Port_ContentWriteChoice(&w, 0, car_); // 5 bytes fit, the id does not
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.size, 5u);

    NetReader r;
    // The number and the length went in before the id failed, so they can be read back: base
    // number 7 and length 20.
    NetReader_Init(&r, buf, 6);
    EXPECT_EQ(NetReader_U32(&r), 7u);
    EXPECT_EQ(NetReader_U8(&r), 20u);
    // 0x1234 and -2.5 (0xC0200000), each lowest byte first, and one spare byte. That byte is too
    // few for the Take of 2, which fails the reader.
    const u8 message[] = {0x34, 0x12, 0x00, 0x00, 0x20, 0xC0, 0x01};
    NetReader_Init(&r, message, sizeof message);
    EXPECT_EQ(NetReader_U16(&r), 0x1234u);
    EXPECT_EQ(NetReader_F32(&r), -2.5f);
    EXPECT_EQ(NetReader_Take(&r, 2), nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(NetReader_U8(&r), 0) << "a byte is left, but the reader failed";
}

} // namespace
