// net_seeds.cpp -- fuzz seeds for the transport: the examples its tests use.
#include "net_seeds.h"

#include <cstring>

#include "net_internal.h"

namespace NetSeeds {

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order with nothing between them, which lets a seed put its flag byte in front
// of its frames.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the characters only; no terminating zero ends up in the seed.
Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Heads makes variants by searching this text for "Connection: Upgrade" and "Version: 13", so both
// must stay in it. At 151 bytes it also fits the one-byte count of a raw step.
const char kRequest[] = "GET /zolt HTTP/1.1\r\nHost: 10.0.0.2\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// The steps of a session input.
struct Script {
    Bytes b;
    // The braces make a vector holding the single byte flags; parentheses would make flags zero
    // bytes instead.
    explicit Script(u8 flags) : b{flags} {}
    // Writes step 1 with the length low byte first, followed by the bare payload: the reader of
    // the script adds the framing and masking. The length has 16 bits, so a payload must stay
    // below 65536 bytes.
    Script& Frame(u8 first, const Bytes& payload)
    {
        b.insert(b.end(), {1, first, u8(payload.size()), u8(payload.size() >> 8)});
        b.insert(b.end(), payload.begin(), payload.end());
        return *this;
    }
    // Adds FIN (0x80) to the opcode, making the message complete in one frame. Fragmented messages
    // call Frame directly and leave FIN off.
    Script& Message(const Bytes& m) { return Frame(0x80 | WS_BINARY, m); }
    // The count is one byte, so the texts passed in here stay under 256 bytes.
    Script& Raw(const Bytes& raw)
    {
        b.push_back(0);
        b.push_back(u8(raw.size()));
        b.insert(b.end(), raw.begin(), raw.begin() + (raw.size() < 256 ? raw.size() : 255));
        return *this;
    }
    // Only moves the time; a step 3 must follow for timers to notice. 15000 is written as 2, 0x98,
    // 0x3A.
    Script& Clock(u16 ms)
    {
        b.insert(b.end(), {2, u8(ms), u8(ms >> 8)});
        return *this;
    }
    Script& Step(u8 op)
    {
        b.push_back(op);
        return *this;
    }
    // Stores the size but no message bytes. 0x15 means a latest value (bit 0) with key 2 (bits
    // 1-3) for peer 1 (bits 4-7); 0xF0 means a reliable message to everyone.
    Script& Send(u8 which, u16 n)
    {
        b.insert(b.end(), {5, which, u8(n), u8(n >> 8)});
        return *this;
    }
};

Bytes Built(u8 opcode, const Bytes& payload, bool masked, bool fin = true)
{
    return Frame(opcode, payload, masked, fin);
}

} // namespace

Bytes Frame(uint8_t opcode, const Bytes& payload, bool masked, bool fin)
{
    // Fourteen bytes is the longest WebSocket header: 2 fixed, 8 of extended length and 4 of mask.
    // The resize below cuts the buffer to what was really built.
    Bytes out(payload.size() + 14);
    // A fixed mask gives the same seed bytes on every run; the protocol would use a random one.
    const u8 mask[4] = {0x12, 0x34, 0x56, 0x78};
    out.resize(Ws_BuildFrame(out.data(), opcode, payload.data(), u32(payload.size()), masked ? mask : nullptr));
    // The builder call takes no FIN choice, so the top bit of the first byte is cleared
    // afterwards. Masking covers only the payload, so the header can still be edited here.
    if (!fin)
        out[0] &= 0x7F;
    return out;
}

// Lays out the type, the four letters, the version low byte first, the code's length and then the
// code. "ABC123" with version 3 gives 14 bytes, with 3, 0, 6 just before the code.
Bytes Hello(const std::string& code, uint16_t version)
{
    Bytes m(8 + code.size());
    const u8 lead[8] = {NET_MSG_HELLO, 'Z', 'O', 'L', 'T', u8(version), u8(version >> 8), u8(code.size())};
    memcpy(m.data(), lead, 8);
    if (!code.empty())
        memcpy(m.data() + 8, code.data(), code.size());
    return m;
}

// Seeds for the host are masked and those for a client are not, since WebSocket requires masking
// from client to server only.
std::vector<Seed> Frames()
{
    // The first byte says which side reads: bit 0 set for the host.
    const Bytes host = {1}, client = {0};
    // Sent without FIN and continued by two more bytes, this makes one message of 60002 bytes.
    Bytes big(60000, 0x42);
    // The sizes sit on protocol edges. A payload of 126 is the first to need the 16-bit length and
    // 65536 the first to need the 64-bit one; 125 is the most a control frame may carry, so the
    // ping of 126 breaks the rule. Two seeds are written by hand: one uses the 16-bit form for a
    // length of 5, the other sets the top bit of a 64-bit length.
    return {
        {"binary-client", Cat({client, Built(WS_BINARY, Text("hello"), false)})},
        {"binary-host", Cat({host, Built(WS_BINARY, Text("hello"), true)})},
        {"fragments-host", Cat({host, Built(WS_BINARY, Text("ab"), true, false), Built(WS_PING, Text("p"), true),
                                Built(WS_CONTINUATION, Text("cd"), true, false),
                                Built(WS_CONTINUATION, Text("ef"), true)})},
        {"to-the-limit", Cat({client, Built(WS_BINARY, big, false, false), Built(WS_CONTINUATION, Text("xy"), false)})},
        {"lengths", Cat({client, Built(WS_BINARY, Bytes(126, 1), false), Built(WS_BINARY, Bytes(65536, 2), false)})},
        {"short-16-bit-length", Cat({client, Bytes{0x82, 126, 0, 5, 1, 2, 3, 4, 5}})},
        {"control", Cat({client, Built(WS_PING, Bytes(125, 3), false), Built(WS_PONG, Bytes(8, 4), false),
                         Built(WS_CLOSE, {}, false)})},
        {"ping-126", Cat({client, Built(WS_PING, Bytes(126, 5), false)})},
        {"top-bit-length", Cat({host, Bytes{0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4}})},
    };
}

// These inputs are the bare text, with no flag byte in front.
std::vector<Seed> Heads()
{
    std::string keepAlive = kRequest;
    // 19 is the length of the text searched for, and must change with it; the same goes for the 11
    // below. If the text were not found, replace would throw.
    keepAlive.replace(keepAlive.find("Connection: Upgrade"), 19, "Connection: keep-alive, Upgrade");
    std::string version8 = kRequest;
    version8.replace(version8.find("Version: 13"), 11, "Version: 8");
    return {
        {"request", Text(kRequest)},
        {"request-keep-alive", Text(keepAlive)},
        {"request-version-8", Text(version8)},
        {"answer-101", Text("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")},
        {"answer-404", Text(NET_WS_NOT_FOUND)},
    };
}

// Names come from the position in the list, address-0 to address-11, so adding one in the middle
// renames those after it. The list mixes plain hosts, ports, schemes and codes with odd cases such
// as 65536, one above the highest port, and a line break inside the text.
std::vector<Seed> Addresses()
{
    std::vector<Seed> out;
    int i = 0;
    for (const char* a : {"10.0.0.2", "10.0.0.2:5000", "ws://10.0.0.2", "wss://10.0.0.2", "[::1]:6000", "::1",
                          "able-brave-cat-dog/xy7k2p", "https://host.example:8443/code", "ftp://x", "10.0.0.2:65536",
                          "able.trycloudflare.com", "evil\r\nX: 1"})
        out.push_back({"address-" + std::to_string(i++), Text(a)});
    return out;
}

std::vector<Seed> Texts()
{
    std::vector<Seed> out;
    int i = 0;
    for (const char* t : {"lat=100,jitter=20", "loss=100,stall=500", "bw=1", "seed=7",
                          "lat=60,jitter=30,loss=3,stall=250,bw=256,seed=7", "loss=0.125,bw=0.5", "lat=abc", "loss=101",
                          "foo=1", "lat=5;jitter=1"})
        out.push_back({"sim-" + std::to_string(i++), Text(t)});
    // Starts again at 0 because the second group has its own name prefix.
    i = 0;
    for (const char* t : {"host,players=3,rounds=1,time=20,lobby=1", "host:players=12:mode=drag:world=2:car=5",
                          "players=0,mode=joyride,time=99999999999,summary=-4", "host,players,=,,time=x,unknown=1"})
        out.push_back({"online-test-" + std::to_string(i++), Text(t)});
    // Built from the transport's constant so that the sample output follows it if the domain
    // changes.
    const std::string domain = std::string(".") + NET_QUICK_TUNNEL_DOMAIN;
    // One input of many lines: a hyphenated https address, an http one, a name without hyphens, an
    // address behind 3000 filler characters, and two registration lines.
    out.push_back({"tunnel-output", Text("INF Requesting new quick tunnel\n|  https://able-brave-cat-dog" + domain +
                                         "  |\nsee http://plain-name-abc-def" + domain + "\nhttps://nohyphensinthisname" +
                                         domain + "\n" + std::string(3000, 'x') + " https://too-long-line-name" + domain +
                                         "\nINF Registered tunnel connection connIndex=0\nINF Registered tunnel connection "
                                         "connIndex=1\n")});
    return out;
}

// Each script is a chain on a temporary Script, and the closing .b copies its bytes out before the
// temporary goes away.
std::vector<Seed> Sessions()
{
    // Bits of the flag byte, combined with |. Without handshake a script must bring its own, as
    // "host-joins" does with the raw request and a HELLO.
    const u8 host = 1, client = 0, handshake = 2;
    Bytes reliable = Cat({Bytes{NET_MSG_RELIABLE}, Text("game message")});
    Bytes latest = Cat({Bytes{NET_MSG_LATEST, 3}, Bytes(76, 9)});
    u8 pong[8] = {};
    // Several scripts differ from the good join in one point: "host-rejects" gives a code one
    // character short of "ABC123", and "host-version" says version 2 instead of 3.
    // "host-fragments" spreads one message over three frames with FIN only on the last.
    return {
        {"host-joins", Script(host)
                           .Raw(Text(kRequest))
                           .Message(Hello("ABC123"))
                           .Message(reliable)
                           .Message(latest)
                           .Frame(0x80 | WS_PING, Text("12345678"))
                           .Step(4)
                           .Send(0xF0, 100)
                           .Send(0x15, 76)
                           .Step(4)
                           .Step(6)
                           .Clock(1000)
                           .Step(3)
                           .Step(4)
                           .Frame(0x80 | WS_CLOSE, {})
                           .b},
        {"host-fragments", Script(host | handshake)
                               .Frame(WS_BINARY, Bytes{NET_MSG_RELIABLE, 1, 2})
                               .Frame(WS_CONTINUATION, Bytes{3, 4})
                               .Frame(0x80 | WS_CONTINUATION, Bytes{5})
                               .Step(6)
                               .Step(7)
                               .b},
        {"host-rejects", Script(host).Raw(Text(kRequest)).Message(Hello("ABC12")).Clock(1000).Step(3).Step(4).b},
        {"host-version", Script(host).Raw(Text(kRequest)).Message(Hello("ABC123", 2)).Step(4).Clock(1000).Step(3).b},
        {"host-silence", Script(host | handshake).Clock(15000).Step(3).Step(6).b},
        {"client-joins", Script(client | handshake)
                             .Message(Bytes{NET_MSG_WELCOME, 3, 2, 1, 2})
                             .Message(Bytes{NET_MSG_PEER_JOINED, 4})
                             .Message(Bytes{NET_MSG_PEER_LEFT, 1, 200})
                             .Message(reliable)
                             .Message(latest)
                             .Frame(0x80 | WS_PONG, Bytes(pong, pong + 8))
                             .Send(0x01, 76)
                             .Step(4)
                             .Step(6)
                             .Clock(1000)
                             .Step(3)
                             .Step(4)
                             .b},
        {"client-rejected", Script(client | handshake).Message(Bytes{NET_MSG_REJECT, 5}).Step(6).b},
        {"client-answer", Script(client)
                              .Raw(Text("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                        "Sec-WebSocket-Accept: x\r\n\r\n"))
                              .Step(6)
                              .b},
    };
}

} // namespace NetSeeds
