// Hostile peers against the host, over raw sockets: each is dropped with its
// reason (told to the game and to the other clients when it had joined)
// while a good client in the peer program stays in.
#include <gtest/gtest.h>

#include "net_fixture.h"

namespace {

using namespace NetTest;

// Fixture with a host and one well-behaved client, which joins first and so is peer 1. The hostile
// connection is then peer 2 whenever it gets as far as joining.
struct Hostile : ::testing::Test {
    FakeClock clock; // stands still unless a test moves it
    std::unique_ptr<Host> host;
    Peer good;

    void SetUp() override
    {
        host = std::make_unique<Host>("");
        ASSERT_TRUE(good.Connect(host->Address(), ""));
        ASSERT_EQ(good.Joined(), 1);
        // Takes the good client's own join off the event queue, so the tests start with only their
        // own events to come.
        ASSERT_EQ(EventsUntil(NET_EV_PEER_JOINED).back().peer, 1);
    }
    // Takes the host down while the good client and the clock still exist. Members are destroyed
    // in reverse order, so otherwise the client would go first.
    void TearDown() override { host.reset(); }

    // The good client is still in and hears of `peer` leaving with `reason`.
    void GoodStays(int peer, NetError reason)
    {
        EXPECT_EQ(good.Line("left "), "left " + std::to_string(peer) + " " + std::to_string(reason));
        NetStats s;
        EXPECT_EQ(Net_GetStats(1, &s), 1);
    }
};

// Only the head of a masked frame: flags and opcode, the extended length in big-endian order and a
// mask key, with no payload behind it. The host must therefore judge the announced length alone.
// For 60003 in 8 bytes the length ends in EA 63.
Bytes Long(u8 opcode, u64 length, int lengthBytes, bool fin = true)
{
    Bytes b = {u8((fin ? 0x80 : 0) | opcode), u8(0x80 | (lengthBytes == 8 ? 127 : 126))};
    for (int i = lengthBytes - 1; i >= 0; i--)
        b.push_back(u8(length >> (8 * i)));
    b.insert(b.end(), {1, 2, 3, 4});
    return b;
}

TEST_F(Hostile, JoinedPeersThatBreakTheRules)
{
    Bytes big = NetPattern::Make(7, 60000);
    // The type byte makes this 60,001 bytes. The unfinished frame and its 2-byte continuation add
    // up to 60,003, the same size the oversized frame announces in one piece.
    big.insert(big.begin(), NET_MSG_RELIABLE);
    struct Case {
        const char* what;
        // Sent in order after joining. An empty list means that the test drops the connection
        // itself.
        std::vector<Bytes> sends;
        NetError reason;
    };
    // A ping of 126 bytes is one over the WebSocket limit for control frames, and opcode 3 is
    // reserved. The last two cases separate a peer that says goodbye with a close frame from one
    // whose connection just ends.
    const Case cases[] = {
        {"oversized frame", {Long(WS_BINARY, 60003, 8)}, NET_ERR_PROTOCOL},
        {"64-bit length with the top bit", {Long(WS_BINARY, 0x8000000000000005ull, 8)}, NET_ERR_PROTOCOL},
        {"unmasked frame", {Frame(WS_BINARY, {NET_MSG_RELIABLE, 1}, false)}, NET_ERR_PROTOCOL},
        {"text frame", {Frame(WS_TEXT, Text("hello"))}, NET_ERR_PROTOCOL},
        {"stray continuation", {Frame(WS_CONTINUATION, {1, 2})}, NET_ERR_PROTOCOL},
        {"message past the limit", {Frame(WS_BINARY, big, true, false), Frame(WS_CONTINUATION, {1, 2})},
         NET_ERR_PROTOCOL},
        {"ping of 126 bytes", {Frame(WS_PING, Bytes(126, 1))}, NET_ERR_PROTOCOL},
        {"opcode 3", {Frame(3, {1})}, NET_ERR_PROTOCOL},
        {"empty message", {Frame(WS_BINARY, {})}, NET_ERR_PROTOCOL},
        {"a notice to the host", {Frame(WS_BINARY, {NET_MSG_PEER_JOINED, 3})}, NET_ERR_PROTOCOL},
        {"latest key 8", {Frame(WS_BINARY, {NET_MSG_LATEST, 8, 1, 2})}, NET_ERR_PROTOCOL},
        {"latest without a key", {Frame(WS_BINARY, {NET_MSG_LATEST})}, NET_ERR_PROTOCOL},
        {"a second hello", {Frame(WS_BINARY, Hello(""))}, NET_ERR_PROTOCOL},
        {"unknown type", {Frame(WS_BINARY, {99, 1})}, NET_ERR_PROTOCOL},
        {"close frame", {Frame(WS_CLOSE, {})}, NET_ERR_PEER_CLOSED},
        {"line dropped", {}, NET_ERR_LOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket bad;
        // The welcome must give number 2 in every round, so the previous round's peer has to be
        // fully gone and its number free again.
        ASSERT_EQ(bad.Join(host->port, ""), (Bytes{NET_MSG_WELCOME, 2, 1, 1}));
        EXPECT_EQ(NextEvent().type, NET_EV_PEER_JOINED);
        EXPECT_EQ(good.Line("joined 2"), "joined 2");
        for (const Bytes& b : c.sends)
            bad.Send(b);
        if (c.sends.empty())
            bad.Close();
        else
            EXPECT_TRUE(bad.Closed(5000));
        const Ev e = EventsUntil(NET_EV_PEER_LEFT).back();
        EXPECT_EQ(e.type, NET_EV_PEER_LEFT);
        EXPECT_EQ(e.peer, 2);
        EXPECT_EQ(e.error, c.reason);
        GoodStays(2, c.reason);
    }
}

TEST_F(Hostile, AReaderThatNeverReads)
{
    RawSocket slow;
    ASSERT_EQ(slow.Join(host->port, "", 4096), (Bytes{NET_MSG_WELCOME, 2, 1, 1}));
    EXPECT_EQ(EventsUntil(NET_EV_PEER_JOINED).back().peer, 2);
    const Bytes big = NetPattern::Make(1, 60000);
    Ev e;
    // At most 400 messages of 60,000 bytes, 24 MB, are offered. The loop ends as soon as the host
    // gives the peer up, and the pause in NextEvent lets the connection work between sends.
    for (int i = 0; i < 400 && e.type != NET_EV_PEER_LEFT; i++) {
        Net_SendReliable(2, big.data(), u32(big.size()));
        e = NextEvent(5);
    }
    if (e.type != NET_EV_PEER_LEFT)
        e = EventsUntil(NET_EV_PEER_LEFT).back();
    EXPECT_EQ(e.peer, 2);
    EXPECT_EQ(e.error, NET_ERR_OVERFLOW);
    GoodStays(2, NET_ERR_OVERFLOW);
}

TEST_F(Hostile, APingFloodThatNeverReadsItsPongs)
{
    RawSocket flood;
    ASSERT_EQ(flood.Join(host->port, "", 4096), (Bytes{NET_MSG_WELCOME, 2, 1, 1}));
    EXPECT_EQ(EventsUntil(NET_EV_PEER_JOINED).back().peer, 2);
    Bytes pings;
    // 125 bytes is the largest payload a ping may carry, so these are all valid frames and only
    // the unread answers can pile up. Each is 131 bytes with its head and mask, 65,500 in all.
    for (int i = 0; i < 500; i++) {
        const Bytes one = Frame(WS_PING, Bytes(125, u8(i)));
        pings.insert(pings.end(), one.begin(), one.end());
    }
    // Once the host stops taking data a blocking send would hang the test.
    fcntl(flood.fd, F_SETFL, O_NONBLOCK);
    Ev e;
    for (int i = 0; i < 20000 && e.type != NET_EV_PEER_LEFT; i++) {
        // EAGAIN only means the send buffer is full, so the loop goes on. Any other error means
        // the connection is gone, and the event is then fetched below.
        if (send(flood.fd, pings.data(), pings.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN)
            break;
        e = NextEvent(0);
        if (e.type == NET_EV_NONE)
            Sleep(1);
    }
    if (e.type != NET_EV_PEER_LEFT)
        e = EventsUntil(NET_EV_PEER_LEFT).back();
    EXPECT_EQ(e.peer, 2);
    EXPECT_EQ(e.error, NET_ERR_OVERFLOW);
    GoodStays(2, NET_ERR_OVERFLOW);
}

TEST_F(Hostile, PeersThatNeverJoin)
{
    struct Case {
        const char* what;
        std::string sends;
        bool notFound; // answered with the 404, else dropped without a word after the upgrade
    };
    const std::string request = RawSocket().Request();
    // The last three cases put the upgrade request and the first frame into one write, so the host
    // may have the frame before it has answered the request.
    const Case cases[] = {
        {"other path", RawSocket().Request("/other"), true},
        {"not http", "HELLO THERE\r\n\r\n", true},
        {"head without an end", "GET /zolt HTTP/1.1\r\nX: " + std::string(17000, 'x'), true},
        {"bad magic", request + [] {
             Bytes h = Hello("");
             h[1] = 'Y';
             const Bytes f = Frame(WS_BINARY, h);
             return std::string(f.begin(), f.end());
         }(),
         false},
        {"hello of the wrong size", request + [] {
             Bytes h = Hello("AB");
             h.push_back('C');
             const Bytes f = Frame(WS_BINARY, h);
             return std::string(f.begin(), f.end());
         }(),
         false},
        {"reliable before hello", request + [] {
             const Bytes f = Frame(WS_BINARY, {NET_MSG_RELIABLE, 1});
             return std::string(f.begin(), f.end());
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket bad;
        ASSERT_TRUE(bad.Connect(host->port));
        bad.Send(c.sends);
        EXPECT_TRUE(bad.Closed(5000));
        if (c.notFound) {
            EXPECT_EQ(std::string(bad.in.begin(), bad.in.end()), NET_WS_NOT_FOUND);
        } else {
            bad.Head(0); // the upgrade may or may not have gone out first
            EXPECT_TRUE(bad.in.empty());
        }
    }
    // None of these peers had joined, so the game must hear nothing of them, neither a join nor a
    // leave.
    EXPECT_EQ(NextEvent(200).type, NET_EV_NONE);
    NetStats s;
    EXPECT_EQ(Net_GetStats(1, &s), 1);
}

TEST_F(Hostile, AHeadDribbledAByteASecondTimesOut)
{
    RawSocket slow;
    ASSERT_TRUE(slow.Connect(host->port));
    // A real pause, because the host notes the time of acceptance from the fake clock and the
    // clock must not move before that.
    Sleep(300); // accepted at this time
    const std::string request = slow.Request();
    // Bytes go out at fake times 0, 1000, 2000, 3000 and 4000. The real 50 ms lets the host read
    // each one before the clock moves on.
    for (int i = 0; i < 5; i++) {
        slow.Send(request.substr(i, 1));
        Sleep(50);
        if (i < 4)
            clock.Add(1000);
    }
    // At 4999 the connection must still stand, and at 5000 it must go, though the last byte came
    // only a second earlier. The limit runs from acceptance and is not renewed by data.
    clock.Add(999);
    EXPECT_FALSE(slow.Closed(400));
    clock.Add(1);
    EXPECT_TRUE(slow.Closed(3000));
    EXPECT_TRUE(slow.in.empty());
}

TEST_F(Hostile, IdleConnectionsHoldEverySlotForFiveSeconds)
{
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < NET_SLOTS - 1; i++) { // the good client has one
        idle.push_back(std::make_unique<RawSocket>());
        ASSERT_TRUE(idle.back()->Connect(host->port));
    }
    Sleep(300);
    // This one is turned away without the clock moving, so a full host refuses at once instead of
    // letting a newcomer wait for a slot.
    RawSocket extra; // finds no slot
    ASSERT_TRUE(extra.Connect(host->port));
    EXPECT_TRUE(extra.Closed(3000));
    clock.Add(4999);
    EXPECT_FALSE(idle.front()->Closed(300));
    clock.Add(1);
    for (auto& s : idle)
        EXPECT_TRUE(s->Closed(3000));
    // The timed-out connections must have given their slots back, so a real client can join and
    // gets the first free number.
    Peer late;
    ASSERT_TRUE(late.Connect(host->Address(), ""));
    EXPECT_EQ(late.Joined(), 2);
}

} // namespace
