// The WebSocket layer on its own: upgrade heads both ways, the accept key,
// frames as each side accepts them, putting fragments together, and the
// addresses players type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_internal.h"

namespace {

using Bytes = std::vector<u8>;

// Joins a request line, a fixed Host field and the given fields into one head. Each field in
// `fields` must bring its own line end, because the "\r\n" added last is the blank line that
// closes the head.
std::string Request(const std::string& line, const std::string& fields)
{
    return line + "\r\nHost: 10.0.0.2\r\n" + fields + "\r\n";
}

// The smallest set of fields the host accepts; most request cases change one of them through
// Replace. Its key is the sample key of RFC 6455, so the accept value it must lead to is known in
// advance.
const char kFields[] = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n";

// Swaps the first occurrence only. `from` has to be present: if find returns npos,
// std::string::replace throws std::out_of_range, so a mistyped case fails loudly instead of
// testing an unchanged head.
std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    s.replace(s.find(from), from.size(), to);
    return s;
}

// Each head differs from an accepted one in a single respect, so a wrong answer points at one
// rule. The path must be /zolt, optionally followed by "/" or a query, while field names and the
// upgrade value match in either case.
TEST(WsHandshake, RequestsTheHostTakes)
{
    struct Case {
        const char* what;
        std::string head;
        bool ok;
    };
    const std::string fields = kFields;
    // Two refusals are easy to lose. An over-long Connection value fails although "Upgrade" stands
    // at its end, and the last row skips Request so that its version field has no line end and
    // therefore must not count.
    const Case cases[] = {
        {"plain", Request("GET /zolt HTTP/1.1", fields), true},
        {"slash", Request("GET /zolt/ HTTP/1.1", fields), true},
        {"query", Request("GET /zolt?x HTTP/1.1", fields), true},
        {"longer path", Request("GET /zolter HTTP/1.1", fields), false},
        {"root", Request("GET / HTTP/1.1", fields), false},
        {"post", Request("POST /zolt HTTP/1.1", fields), false},
        {"connection list", Request("GET /zolt HTTP/1.1", Replace(fields, "Connection: Upgrade", "connection: keep-alive, Upgrade")), true},
        {"upgrade case", Request("GET /zolt HTTP/1.1", Replace(fields, "websocket", "WebSocket")), true},
        {"blanks around a value", Request("GET /zolt HTTP/1.1", Replace(fields, "Version: 13", "Version: \t13 ")), true},
        {"version 8", Request("GET /zolt HTTP/1.1", Replace(fields, "Version: 13", "Version: 8")), false},
        {"no upgrade", Request("GET /zolt HTTP/1.1", Replace(fields, "Upgrade: websocket\r\n", "")), false},
        {"other upgrade", Request("GET /zolt HTTP/1.1", Replace(fields, "websocket", "h2c")), false},
        {"name with a prefix", Request("GET /zolt HTTP/1.1", Replace(fields, "Upgrade: websocket", "X-Upgrade: websocket")), false},
        {"connection without upgrade", Request("GET /zolt HTTP/1.1", Replace(fields, "Connection: Upgrade", "Connection: close")), false},
        {"no key", Request("GET /zolt HTTP/1.1", Replace(fields, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "")), false},
        {"empty key", Request("GET /zolt HTTP/1.1", Replace(fields, "dGhlIHNhbXBsZSBub25jZQ==", "")), false},
        {"key of 63", Request("GET /zolt HTTP/1.1", Replace(fields, "dGhlIHNhbXBsZSBub25jZQ==", std::string(63, 'k'))), true},
        {"key of 64", Request("GET /zolt HTTP/1.1", Replace(fields, "dGhlIHNhbXBsZSBub25jZQ==", std::string(64, 'k'))), false},
        {"over-long value", Request("GET /zolt HTTP/1.1", Replace(fields, "Connection: Upgrade", "Connection: " + std::string(300, 'x') + ", Upgrade")), false},
        {"field on an unended line", "GET /zolt HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Room for 63 characters and the terminator, which is why a key of 63 passes in the table
        // and one of 64 is refused.
        char key[64];
        EXPECT_EQ(Ws_ParseRequest(c.head.c_str(), key), c.ok ? 1 : 0);
        // `what` is a plain char pointer, so it is wrapped in a std::string to compare the text
        // and not the pointers.
        if (c.ok && std::string(c.what) == "plain") {
            EXPECT_STREQ(key, "dGhlIHNhbXBsZSBub25jZQ==");
        }
    }
}

TEST(WsHandshake, AnswersAndKeys)
{
    // A SHA-1 sum is 20 bytes; base64 writes that as seven groups of four characters, 28 in all,
    // plus the terminator.
    char accept[29];
    Ws_AcceptKey("dGhlIHNhbXBsZSBub25jZQ==", accept);
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    u8 sum[20];
    Ws_Sha1("abc", 3, sum);
    EXPECT_EQ(0, memcmp(sum, "\xa9\x99\x3e\x36\x47\x06\x81\x6a\xba\x3e\x25\x71\x78\x50\xc2\x6c\x9c\xd0\xd8\x9d", 20));
    const std::string million(1000000, 'a'); // crosses every block-boundary case
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding and the length need a further
    // block with no message bytes in it.
    Ws_Sha1(million.data(), u32(million.size()), sum);
    EXPECT_EQ(0, memcmp(sum, "\x34\xaa\x97\x3c\xd4\xc4\xda\xa4\xf6\x1e\xeb\x2b\xdb\xad\x27\x31\x65\x34\x01\x6f", 20));
    const std::string fiftySix = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 56 bytes, the 0x80 marker and the 8-byte length come to 65, one more than a block holds, so
    // the padding has to spill into a second block.
    Ws_Sha1(fiftySix.data(), u32(fiftySix.size()), sum);
    EXPECT_EQ(0, memcmp(sum, "\x84\x98\x3e\x44\x1c\x3b\xd2\x6e\xba\xae\x4a\xa1\xf9\x51\x29\xe5\xe5\x46\x70\xf1", 20));

    char b64[16];
    // Input lengths 0 to 4 cover every remainder of a division by three: one byte left over ends
    // in "==", two in "=", none without padding. Only the first entry names std::pair, which gives
    // the list its element type.
    for (auto [in, out] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
        Ws_Base64(in, u32(strlen(in)), b64);
        EXPECT_STREQ(b64, out);
    }

    const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    EXPECT_EQ(Ws_CheckResponse(good.c_str(), "dGhlIHNhbXBsZSBub25jZQ=="), 1);
    // A 1.0 status line is taken as well; what decides is the 101 status and an accept value that
    // fits the key sent.
    EXPECT_EQ(Ws_CheckResponse(Replace(good, "1.1", "1.0").c_str(), "dGhlIHNhbXBsZSBub25jZQ=="), 1);
    EXPECT_EQ(Ws_CheckResponse(good.c_str(), "another key"), 0);
    EXPECT_EQ(Ws_CheckResponse(Replace(good, "101 Switching Protocols", "200 OK").c_str(), "dGhlIHNhbXBsZSBub25jZQ=="), 0);
    EXPECT_EQ(Ws_CheckResponse(NET_WS_NOT_FOUND, "dGhlIHNhbXBsZSBub25jZQ=="), 0);
    // The accept value must match as a whole: the right 28 characters followed by blanks and more
    // text are refused, so comparing a prefix or cutting the value short would fail here.
    EXPECT_EQ(Ws_CheckResponse(Replace(good, "xOo=", "xOo=" + std::string(8, ' ') + "padding").c_str(),
                               "dGhlIHNhbXBsZSBub25jZQ=="),
              0);

    const std::string head = "GET /zolt HTTP/1.1\r\nHost: x\r\n\r\nafter";
    // The length includes the blank line but not what follows it. Here the head is 31 of 36 bytes,
    // and the 5 bytes of "after" are left for the next reader.
    EXPECT_EQ(Ws_HeadLength(reinterpret_cast<const u8*>(head.data()), u32(head.size())), head.size() - 5);
    // Dropping 6 bytes removes "after" and the final "\n", so the blank line is incomplete and the
    // answer is 0.
    EXPECT_EQ(Ws_HeadLength(reinterpret_cast<const u8*>(head.data()), u32(head.size() - 6)), 0u);
    EXPECT_EQ(std::string(NET_WS_NOT_FOUND).size(), 64u);
}

// Takes ints so that hex bytes, characters and expressions such as 'h' ^ 1 can stand in one list;
// each is cut to its low 8 bits.
Bytes Raw(std::initializer_list<int> b)
{
    Bytes out;
    for (int v : b)
        out.push_back(u8(v));
    return out;
}

// Appends n filler bytes and leaves the header alone, so the length written in `head` must already
// say n, unless a case wants the two to disagree.
Bytes WithPayload(Bytes head, u32 n)
{
    head.resize(head.size() + n, 0x5A);
    return head;
}

// An accepted frame is answered with its whole length, header and mask included: the masked "hi"
// at the host gives 2 + 4 + 2 = 8.
TEST(WsFrames, EachSideTakesWhatItShould)
{
    struct Case {
        const char* what;
        Bytes bytes;
        int masked;   // the side: 1 host, 0 client
        int expected; // the length, 0 for more bytes, -1 refused
    };
    // A length written in a longer form than needed is still accepted: 5 in the 16-bit form gives
    // 2 + 2 + 5 = 9. The limit is 0xEA62, or 60002 bytes, and one more is refused from the header
    // alone, before any payload arrives. The wrapping case announces 2^32 + 5, which would pass
    // for 5 if cut to 32 bits.
    const Case cases[] = {
        {"binary at a client", Raw({0x82, 2, 'h', 'i'}), 0, 4},
        {"unmasked at the host", Raw({0x82, 2, 'h', 'i'}), 1, -1},
        {"masked at a client", Raw({0x82, 0x82, 1, 2, 3, 4, 'h', 'i'}), 0, -1},
        {"masked at the host", Raw({0x82, 0x82, 1, 2, 3, 4, 'h', 'i'}), 1, 8},
        {"reserved bit", Raw({0xC2, 0}), 0, -1},
        {"reserved bit 4", Raw({0x92, 0}), 0, -1},
        {"opcode 3", Raw({0x83, 0}), 0, -1},
        {"opcode 7", Raw({0x87, 0}), 0, -1},
        {"opcode 11", Raw({0x8B, 0}), 0, -1},
        {"opcode 15", Raw({0x8F, 0}), 0, -1},
        {"ping of 125", WithPayload(Raw({0x89, 125}), 125), 0, 127},
        {"ping of 126", WithPayload(Raw({0x89, 126, 0, 126}), 126), 0, -1},
        {"ping without FIN", Raw({0x09, 0}), 0, -1},
        {"close without FIN", Raw({0x08, 0}), 0, -1},
        {"binary without FIN", Raw({0x02, 0}), 0, 2},
        {"16-bit length of 5", WithPayload(Raw({0x82, 126, 0, 5}), 5), 0, 9},
        {"64-bit length of 5", WithPayload(Raw({0x82, 127, 0, 0, 0, 0, 0, 0, 0, 5}), 5), 0, 15},
        {"64-bit length, top bit", Raw({0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 5}), 0, -1},
        {"64-bit length that wraps 32 bits", Raw({0x82, 127, 0, 0, 0, 1, 0, 0, 0, 5}), 0, -1},
        {"exactly the limit", WithPayload(Raw({0x82, 127, 0, 0, 0, 0, 0, 0, 0xEA, 0x62}), 60002), 0, 60012},
        {"past the limit", Raw({0x82, 127, 0, 0, 0, 0, 0, 0, 0xEA, 0x63}), 0, -1},
        {"one byte", Raw({0x82}), 0, 0},
        {"16-bit length cut", Raw({0x82, 126, 0}), 0, 0},
        {"64-bit length cut", Raw({0x82, 127, 0, 0, 0}), 0, 0},
        {"mask cut", Raw({0x82, 0x82, 1, 2}), 1, 0},
        {"payload cut", Raw({0x82, 3, 'a', 'b'}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parser gets a copy, so the const table stays as written whatever happens to the
        // bytes.
        Bytes b = c.bytes;
        WsFrame f = {};
        EXPECT_EQ(Ws_ParseFrame(b.data(), u32(b.size()), c.masked, NET_MAX_WIRE_MESSAGE, &f), c.expected);
    }
    // The table checks lengths only; this checks the content. The payload is stored already XORed
    // with the mask bytes 1 and 2, so it reads "hi" only if the mask is applied from its first
    // byte.
    Bytes masked = Raw({0x82, 0x82, 1, 2, 3, 4, 'h' ^ 1, 'i' ^ 2});
    WsFrame f = {};
    ASSERT_EQ(Ws_ParseFrame(masked.data(), u32(masked.size()), 1, 100, &f), 8);
    EXPECT_EQ(f.opcode, WS_BINARY);
    EXPECT_EQ(f.fin, 1);
    EXPECT_EQ(std::string(f.payload, f.payload + f.size), "hi");
}

TEST(WsFrames, BuiltFramesParseBack)
{
    const u8 mask[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    // 125 and 126, then 65535 and 65536, lie on either side of the points where the length field
    // grows from 7 to 16 and from 16 to 64 bits.
    for (u32 size : {0u, 1u, 125u, 126u, 65535u, 65536u}) {
        for (const u8* m : {static_cast<const u8*>(nullptr), mask}) {
            SCOPED_TRACE(std::to_string(size) + (m ? " masked" : " plain"));
            Bytes payload(size);
            // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and a
            // payload shifted by a few bytes would not compare equal.
            for (u32 i = 0; i < size; i++)
                payload[i] = u8(i * 7);
            // 14 is the largest header: 2 fixed bytes, 8 of length and 4 of mask.
            Bytes out(size + 14);
            const u32 n = Ws_BuildFrame(out.data(), WS_BINARY, payload.data(), size, m);
            const u32 header = size <= 125 ? 2 : size < 65536 ? 4 : 10;
            EXPECT_EQ(n, header + (m ? 4 : 0) + size);
            WsFrame f = {};
            // The limit is raised to 1048576 because the two largest payloads exceed
            // NET_MAX_WIRE_MESSAGE and would be refused under it.
            ASSERT_EQ(Ws_ParseFrame(out.data(), n, m != nullptr, 1 << 20, &f), int(n));
            EXPECT_EQ(Bytes(f.payload, f.payload + f.size), payload);
        }
    }
}

// Ws_Assemble answers 0 while a message is still open, 1 when the frame completes it and -1 for a
// frame that may not come at that point. Its state between frames lives in msgLen and open, which
// the caller keeps.
TEST(WsFrames, FragmentsMakeOneMessage)
{
    struct Step {
        u8 opcode;
        u8 fin;
        u32 size;
        int expected; // Ws_Assemble's answer
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Stays 0 in the refused cases, where it is not read.
        u32 whole; // the size of the message the last step gives
    };
    const u32 max = NET_MAX_WIRE_MESSAGE;
    const Case cases[] = {
        {"one frame", {{WS_BINARY, 1, 10, 1}}, 10},
        {"three frames", {{WS_BINARY, 0, 3, 0}, {WS_CONTINUATION, 0, 4, 0}, {WS_CONTINUATION, 1, 5, 1}}, 12},
        {"up to the limit", {{WS_BINARY, 0, 60000, 0}, {WS_CONTINUATION, 1, 2, 1}}, max},
        {"past the limit", {{WS_BINARY, 0, 60000, 0}, {WS_CONTINUATION, 1, 3, -1}}, 0},
        {"stray continuation", {{WS_CONTINUATION, 1, 3, -1}}, 0},
        {"binary inside a message", {{WS_BINARY, 0, 3, 0}, {WS_BINARY, 1, 3, -1}}, 0},
        {"text", {{WS_TEXT, 1, 3, -1}}, 0},
    };
    // As large as the biggest message allowed and shared by all cases without clearing; msgLen and
    // open, reset for each case, decide what part of it counts.
    std::vector<u8> msg(max);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        u32 msgLen = 0;
        u8 open = 0, next = 0;
        std::vector<u8> expected;
        for (const Step& s : c.steps) {
            std::vector<u8> payload(s.size);
            // The byte values run on from one fragment to the next, wrapping after 255, so a piece
            // stored at the wrong place shows. After 60000 bytes, for example, the next fragment
            // starts at 96.
            for (u8& b : payload)
                b = next++;
            expected.insert(expected.end(), payload.begin(), payload.end());
            WsFrame f = {s.opcode, s.fin, payload.data(), s.size};
            const u8* out = nullptr;
            u32 outSize = 0;
            ASSERT_EQ(Ws_Assemble(msg.data(), &msgLen, &open, &f, &out, &outSize), s.expected);
            if (s.expected == 1) {
                EXPECT_EQ(outSize, c.whole);
                // Compared while `payload` still exists, so the check holds whether the result
                // points into msg or into the frame itself.
                EXPECT_EQ(std::vector<u8>(out, out + outSize), expected);
            }
        }
    }
}

TEST(WsAddress, WhatPlayersType)
{
    struct Case {
        std::string text;
        bool ok;
        std::string host;
        int port;
        int tls;
        std::string code;
    };
    const std::string tunnel = std::string(".") + NET_QUICK_TUNNEL_DOMAIN;
    const Case cases[] = {
        {"10.0.0.2", true, "10.0.0.2", NET_DEFAULT_PORT, 0, ""},
        {"10.0.0.2:5000", true, "10.0.0.2", 5000, 0, ""},
        {"ws://10.0.0.2", true, "10.0.0.2", 80, 0, ""},
        {"wss://10.0.0.2", true, "10.0.0.2", 443, 1, ""},
        {"HTTP://10.0.0.2", true, "10.0.0.2", 80, 0, ""},
        {"https://10.0.0.2:8443/ab", true, "10.0.0.2", 8443, 1, "AB"},
        {"[::1]:6000", true, "::1", 6000, 0, ""},
        {"::1", true, "::1", NET_DEFAULT_PORT, 0, ""},
        {"[::1]", true, "::1", NET_DEFAULT_PORT, 0, ""},
        {"  10.0.0.2/abc123\t", true, "10.0.0.2", NET_DEFAULT_PORT, 0, "ABC123"},
        {"host/", true, "host", NET_DEFAULT_PORT, 0, ""},
        {"able-brave-cat-dog/xy7k2p", true, "able-brave-cat-dog" + tunnel, 443, 1, "XY7K2P"},
        {"able" + tunnel + ":8443", true, "able" + tunnel, 8443, 1, ""},
        {"ws://able-brave-cat", true, "able-brave-cat", 80, 0, ""},
        {"one-hyphen", true, "one-hyphen", NET_DEFAULT_PORT, 0, ""},
        {tunnel, true, tunnel, NET_DEFAULT_PORT, 0, ""},
        {std::string(236, 'h'), true, std::string(236, 'h'), NET_DEFAULT_PORT, 0, ""},
        {"h/" + std::string(32, 'c'), true, "h", NET_DEFAULT_PORT, 0, std::string(32, 'C')},
        {"10.0.0.2:0000080", true, "10.0.0.2", 80, 0, ""},
        // Refused.
        {"10.0.0.2:0", false, "", 0, 0, ""},
        {"10.0.0.2:65536", false, "", 0, 0, ""},
        {"10.0.0.2:12a", false, "", 0, 0, ""},
        {"10.0.0.2:", false, "", 0, 0, ""},
        {"10.0.0.2:00000080", false, "", 0, 0, ""},
        {"ftp://10.0.0.2", false, "", 0, 0, ""},
        {"h/" + std::string(33, 'c'), false, "", 0, 0, ""},
        {std::string(237, 'h'), false, "", 0, 0, ""},
        {"[::1", false, "", 0, 0, ""},
        {"[::1]x", false, "", 0, 0, ""},
        {"[::1]:", false, "", 0, 0, ""},
        {"", false, "", 0, 0, ""},
        {"   ", false, "", 0, 0, ""},
        {"/code", false, "", 0, 0, ""},
        // Nothing typed may add a line or a field to the upgrade request.
        {"evil\r\nX-Injected: 1", false, "", 0, 0, ""},
        {"a b", false, "", 0, 0, ""},
        {"user@host", false, "", 0, 0, ""},
        {"host\\share", false, "", 0, 0, ""},
        {"host?x=1", false, "", 0, 0, ""},
        {"host#frag", false, "", 0, 0, ""},
        {"ho\x7fst", false, "", 0, 0, ""},
        {"[evil\r\nX: 1]:80", false, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Not initialised, so its fields may be read only after the parse has succeeded; refused
        // rows leave the loop body before that.
        NetAddress a;
        ASSERT_EQ(Ws_ParseAddress(c.text.c_str(), &a), c.ok ? 1 : 0);
        if (!c.ok)
            continue;
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.tls, c.tls);
        EXPECT_EQ(a.code, c.code);
    }
    // A null text is answered with 0, like an empty one.
    NetAddress a;
    EXPECT_EQ(Ws_ParseAddress(nullptr, &a), 0);
}

} // namespace
