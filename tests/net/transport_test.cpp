// The transport over real sockets on loopback: the host in this process,
// clients in the peer program (one transport per process), a raw socket
// where a test needs to speak the protocol by hand; and the slots driven by
// hand, without sockets, where the order of frames is the point.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>

#include "fresh_process.h"
#include "log_capture.h"
#include "loopback.h"
#include "net_fixture.h"

namespace {

using namespace NetTest;

// The limit of 8 counts the host, which leaves peers 1 to 7 for clients. They join one at a time,
// so the numbers are known in advance.
TEST(NetSession, SevenJoinTheEighthIsToldTheGameIsFull)
{
    Host host("ABC123", 20); // clamped to 8
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 1; i <= 7; i++) {
        peers.push_back(std::make_unique<Peer>());
        Peer& p = *peers.back();
        ASSERT_TRUE(p.Connect(host.Address(), "ABC123"));
        ASSERT_EQ(p.Joined(), i);
        // The newcomer hears of the host and of everyone already in.
        for (int j = 0; j < i; j++)
            EXPECT_EQ(p.Line("joined "), "joined " + std::to_string(j));
        const Ev e = NextEvent();
        EXPECT_EQ(e.type, NET_EV_PEER_JOINED);
        EXPECT_EQ(e.peer, i);
    }
    // The prefix skips notices not read yet: client 1 still has "joined 2" to "joined 6" waiting.
    // The loop stops before client 7, which gets no notice about itself.
    for (int i = 1; i < 7; i++)
        EXPECT_EQ(peers[i - 1]->Line("joined 7"), "joined 7");

    Peer eighth;
    ASSERT_TRUE(eighth.Connect(host.Address(), "ABC123"));
    EXPECT_EQ(eighth.Line("disconnected "), "disconnected " + std::to_string(NET_ERR_REJECT_FULL));
    EXPECT_STREQ(Net_ErrorName(NET_ERR_REJECT_FULL), "game is full");

    // A message to everyone reaches all seven; one from a client comes from its peer.
    const Bytes all = NetPattern::Make(1, 300);
    EXPECT_EQ(Net_SendReliable(NET_PEER_ALL, all.data(), u32(all.size())), 1);
    for (auto& p : peers)
        EXPECT_EQ(p->Line("reliable "), ReliableLine(0, all));
    // peers[2] is the third to join, hence peer 3 on the host's side; 40 is the size and 9 the
    // seed.
    peers[2]->Send("reliable 0 40 9");
    const Ev e = NextEvent();
    EXPECT_EQ(e.type, NET_EV_RELIABLE);
    EXPECT_EQ(e.peer, 3);
    EXPECT_EQ(e.data, NetPattern::Make(9, 40));
}

// As the host counts as a player, a limit of one would leave no room for clients. The first is let
// in all the same, and the second finds the game full.
TEST(NetSession, MaxPlayersOfOneStillTakesOneClient)
{
    Host host("", 1);
    Peer a, b;
    ASSERT_TRUE(a.Connect(host.Address(), ""));
    EXPECT_EQ(a.Joined(), 1);
    ASSERT_TRUE(b.Connect(host.Address(), ""));
    EXPECT_EQ(b.Line("disconnected "), "disconnected " + std::to_string(NET_ERR_REJECT_FULL));
}

TEST(NetSession, RoomCodesAndVersions)
{
    TestEnv::LogCapture log;
    Host host("ABC123");
    struct Case {
        const char* code;
        NetError expected;
    };
    // A prefix of the right code, or none, is a wrong code.
    for (const Case& c : {Case{"ABC12", NET_ERR_REJECT_ROOM_CODE}, Case{"", NET_ERR_REJECT_ROOM_CODE},
                          Case{"ABC1234", NET_ERR_REJECT_ROOM_CODE}}) {
        SCOPED_TRACE(c.code);
        Peer p;
        ASSERT_TRUE(p.Connect(host.Address(), c.code));
        EXPECT_EQ(p.Line("disconnected "), "disconnected " + std::to_string(c.expected));
    }
    // The count runs on over separate connections, so the third refusal logs 3. The capture is set
    // up before the host and outlives it.
    EXPECT_EQ(log.Count("net: wrong room code (3 so far)"), 1);

    // The room code is right here, so the version is the one thing left to refuse. A raw socket is
    // used because Hello lets the test choose the version it sends.
    RawSocket old;
    ASSERT_TRUE(old.Upgrade(host.port));
    ASSERT_TRUE(old.Send(Frame(WS_BINARY, Hello("ABC123", 2))));
    EXPECT_EQ(old.ReadMessage(), (Bytes{NET_MSG_REJECT, NET_ERR_REJECT_VERSION}));
    EXPECT_TRUE(old.Closed(3000));
    EXPECT_STREQ(Net_ErrorName(NET_ERR_REJECT_VERSION), "different game version");
    EXPECT_EQ(NextEvent(100).type, NET_EV_NONE); // refusals are no events

    // A process has one transport, so the first session must end before the second Host starts.
    // The first Host is still in scope and calls Net_Close again at the end, after the second has
    // closed.
    Net_Close();
    // A null code opens a room without one. A client that brings a code is still refused: the two
    // must match, and an empty room code does not mean that anything goes.
    Host open(nullptr);
    Peer withCode, without;
    ASSERT_TRUE(withCode.Connect(open.Address(), "X"));
    EXPECT_EQ(withCode.Line("disconnected "), "disconnected " + std::to_string(NET_ERR_REJECT_ROOM_CODE));
    ASSERT_TRUE(without.Connect(open.Address(), ""));
    EXPECT_EQ(without.Joined(), 1);
}

TEST(NetSession, AWrongCodeIsAnsweredAfterASecondWithTheSlotKept)
{
    // Declared before the host, so the transport starts on the test's time and the real clock
    // returns only after Host's destructor has closed the session.
    FakeClock clock;
    Host host("ABC123");
    RawSocket guess;
    ASSERT_TRUE(guess.Upgrade(host.port));
    ASSERT_TRUE(guess.Send(Frame(WS_BINARY, Hello("ZZZZZZ"))));
    u8 op;
    Bytes p;
    // Real time passes here while the test's clock stands still, so an answer sent at once would
    // be caught. The next read checks 999 ms, and one more millisecond releases the REJECT.
    EXPECT_FALSE(guess.ReadFrame(&op, &p, 400));
    clock.Add(999);
    EXPECT_FALSE(guess.ReadFrame(&op, &p, 400));
    clock.Add(1);
    EXPECT_EQ(guess.ReadMessage(), (Bytes{NET_MSG_REJECT, NET_ERR_REJECT_ROOM_CODE}));
    EXPECT_TRUE(guess.Closed(3000));
}

// Room-code guesses from an address other than loopback wait longer each
// time; this needs an address of this machine's that is not loopback.
TEST(NetSession, GuessesFromOneAddressWaitLongerEachTime)
{
    char local[32];
    if (!Net_LocalAddress(local, sizeof local))
        GTEST_SKIP() << "no address but loopback";
    FakeClock clock;
    // Host will not do here: it passes 1 as the third argument and its address is loopback, while
    // this test has to come in through the machine's other address. Closing is therefore done by
    // hand at the end.
    ASSERT_EQ(Net_Host(0, "ABC123", 0, 8), NET_OK);
    const u16 port = Net_ListenPort();
    // Each round is a new connection, so the growing wait is remembered for the address and not
    // for the socket. It doubles from 1 s to 2 s to 4 s.
    for (u64 wait : {1000u, 2000u, 4000u}) {
        SCOPED_TRACE(wait);
        RawSocket guess;
        // RawSocket::Connect goes to loopback, so the socket is opened here and handed to the
        // RawSocket, which closes it at the end of the round.
        guess.fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, local, &a.sin_addr);
        a.sin_port = htons(port);
        ASSERT_EQ(connect(guess.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_TRUE(guess.Send(guess.Request()));
        ASSERT_EQ(guess.Head().rfind("HTTP/1.1 101", 0), 0u);
        ASSERT_TRUE(guess.Send(Frame(WS_BINARY, Hello("WRONG1"))));
        u8 op;
        Bytes p;
        // The host must take in the HELLO before the clock moves. If it read the HELLO after the
        // first step, the wait would start wait - 1 ms late and the last millisecond would not
        // complete it.
        Sleep(300);
        clock.Add(wait - 1);
        EXPECT_FALSE(guess.ReadFrame(&op, &p, 300));
        clock.Add(1);
        EXPECT_EQ(guess.ReadMessage(), (Bytes{NET_MSG_REJECT, NET_ERR_REJECT_ROOM_CODE}));
    }
    Net_Close();
}

TEST(NetSession, TheNextClientTakesTheLowestFreePeer)
{
    Host host("");
    Peer p[3];
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(p[i].Connect(host.Address(), ""));
        ASSERT_EQ(p[i].Joined(), i + 1);
    }
    // NET_EV_NONE is never stored or matched in EventsUntil, so this collects for the full 300 ms.
    // It clears the three join events out of the way.
    EventsUntil(NET_EV_NONE, 300);
    p[1].Send("close");
    Ev left = EventsUntil(NET_EV_PEER_LEFT).back();
    EXPECT_EQ(left.peer, 2);
    EXPECT_EQ(left.error, NET_ERR_PEER_CLOSED);
    EXPECT_EQ(p[0].Line("left "), "left 2 " + std::to_string(NET_ERR_PEER_CLOSED));
    EXPECT_EQ(p[2].Line("left "), "left 2 " + std::to_string(NET_ERR_PEER_CLOSED));

    Peer next;
    ASSERT_TRUE(next.Connect(host.Address(), ""));
    std::vector<std::string> lines;
    ASSERT_EQ(next.Joined(), 2);
    std::string line;
    // The newcomer is told of those present in rising order: the host 0, then 1 and 3. Its own
    // number 2, just freed, is not in the list.
    for (int i = 0; i < 3 && next.ReadLine(&line, 5000); i++)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"joined 0", "joined 1", "joined 3"}));

    // A client whose line drops without a close frame is lost.
    kill(p[0].Pid(), SIGKILL);
    // SIGKILL gives the program no chance to say goodbye; the kernel closes the socket and the
    // host sees the connection end without a close frame. Hence LOST here and PEER_CLOSED above.
    left = EventsUntil(NET_EV_PEER_LEFT).back();
    EXPECT_EQ(left.peer, 1);
    EXPECT_EQ(left.error, NET_ERR_LOST);
}

// A host of our own making, to show the client what a real one never sends.
struct RawHost {
    int port = 0;
    // Must stay below `port`: members are initialized in the order they are declared, and this
    // call writes the chosen port through the pointer. The other way round, port's own initializer
    // would set it back to 0.
    int listener = TestEnv::ListenOnLoopback(&port);
    ~RawHost() { Stop(); }
    void Stop()
    {
        if (listener >= 0)
            close(listener);
        // Marks it closed, so that the destructor after an explicit Stop does not close the same
        // number again, which may belong to another socket by then.
        listener = -1;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    /** Accepts one connection within `timeoutMs` into `s`. */
    bool Accept(RawSocket* s, int timeoutMs)
    {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        s->fd = accept(listener, nullptr, nullptr);
        return s->fd >= 0;
    }
    /** Accepts, answers the upgrade and takes the HELLO. */
    bool Welcome(RawSocket* s, const Bytes& welcome)
    {
        if (!Accept(s, 5000))
            return false;
        const std::string head = s->Head();
        const size_t at = head.find("Sec-WebSocket-Key: ");
        if (at == std::string::npos)
            return false;
        char accept[29];
        // The key begins 19 characters after `at`, past the header's name, colon and space, and
        // runs to the end of that line. The answer is a base64 SHA-1, 28 characters, plus the
        // ending zero.
        Ws_AcceptKey(head.substr(at + 19, head.find("\r\n", at) - at - 19).c_str(), accept);
        s->Send(std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: ") +
                accept + "\r\n\r\n");
        u8 op;
        Bytes hello;
        // Read with masked set, since frames from a client are masked; ReadFrame's default expects
        // a host's unmasked ones.
        if (!s->ReadFrame(&op, &hello, 5000, true) || hello.size() < 8 || hello[0] != NET_MSG_HELLO)
            return false;
        return s->Send(Frame(WS_BINARY, welcome, false));
    }
};

TEST(NetClient, WhatTheHostSaysOfOthers)
{
    RawHost raw;
    ASSERT_EQ(Net_Connect(raw.Address().c_str(), "ABC123"), NET_OK);
    RawSocket s;
    // After the type byte come the client's own number (4), the count (3) and that many peers: 1,
    // 4 and 9. Only 1 is usable: 4 is the client itself and 9 is out of range.
    ASSERT_TRUE(raw.Welcome(&s, Bytes{NET_MSG_WELCOME, 4, 3, 1, 4, 9}));
    ASSERT_TRUE(s.Send(Frame(WS_BINARY, Bytes{NET_MSG_PEER_JOINED, 2}, false)));
    ASSERT_TRUE(s.Send(Frame(WS_BINARY, Bytes{NET_MSG_PEER_LEFT, 2, 200}, false)));
    ASSERT_TRUE(s.Send(Frame(WS_BINARY, Bytes{NET_MSG_PEER_LEFT, 1, NET_ERR_TIMEOUT}, false)));
    const std::vector<Ev> events = EventsUntil(NET_EV_NONE, 1500);
    std::vector<std::string> seen;
    // Each event becomes type:peer:error, so one comparison covers content and order. "3:2:9" is
    // peer 2 leaving with the unknown reason 200 turned into 9.
    for (const Ev& e : events)
        seen.push_back(std::to_string(e.type) + ":" + std::to_string(e.peer) + ":" + std::to_string(e.error));
    // The client's own number and anything past 7 in the list are skipped;
    // a reason past the table reads as a lost connection.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:4:0", "2:0:0", "2:1:0", "2:2:0", "3:2:9", "3:1:10"}));

    // A notice the host would never send ends the session.
    ASSERT_TRUE(s.Send(Frame(WS_BINARY, Bytes{NET_MSG_PEER_JOINED, 0}, false)));
    // Number 0 is the host, which is there from the start, so it cannot join.
    const Ev e = EventsUntil(NET_EV_DISCONNECTED).back();
    EXPECT_EQ(e.type, NET_EV_DISCONNECTED);
    EXPECT_EQ(e.error, NET_ERR_PROTOCOL);
    Net_Close();
}

// Nothing until the 30 s of tries are over, then one event with `reason`.
void GivesUpAfterThirtySeconds(FakeClock& clock, NetError reason)
{
    // Callers must have connected with the clock at 0, since the 30 s count from there. This is
    // one millisecond short, and the failures so far must stay silent.
    clock.Set(29999);
    EXPECT_EQ(NextEvent(500).type, NET_EV_NONE);
    clock.Set(60000);
    const Ev e = NextEvent();
    EXPECT_EQ(e.type, NET_EV_DISCONNECTED);
    EXPECT_EQ(e.error, reason);
    // The session's end is told once; further polling brings nothing.
    EXPECT_EQ(NextEvent(300).type, NET_EV_NONE);
}

// What a client makes of answers no host of ours gives: each ends the
// attempt; one that fails after the 30 s is what the game is told.
TEST(NetClient, AnswersFromWhatIsNoHost)
{
    const std::string upgraded = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: ";
    struct Case {
        const char* what;
        NetError expected;
        // Takes the right accept value for the key the client sent, so a case can pass the
        // handshake and go wrong only in what follows it.
        std::function<std::string(const std::string& accept)> answer;
    };
    const auto frame = [](const Bytes& m) {
        const Bytes f = Frame(WS_BINARY, m, false);
        return std::string(f.begin(), f.end());
    };
    // The lambdas hold `upgraded` and `frame` by reference, so both must outlive this table. In
    // the wrong count, {WELCOME, 1, 2, 3} promises two peers and lists one. The text frame gives
    // PROTOCOL and not NOT_HOST.
    const Case cases[] = {
        {"not found", NET_ERR_NOT_HOST, [](const std::string&) { return std::string(NET_WS_NOT_FOUND); }},
        {"wrong accept", NET_ERR_NOT_HOST,
         [&](const std::string&) { return upgraded + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"; }},
        {"no end within 16 KiB", NET_ERR_NOT_HOST,
         [](const std::string&) { return "HTTP/1.1 101 OK\r\nX: " + std::string(17000, 'x'); }},
        {"welcome with a wrong count", NET_ERR_NOT_HOST,
         [&](const std::string& a) { return upgraded + a + "\r\n\r\n" + frame({NET_MSG_WELCOME, 1, 2, 3}); }},
        {"welcome for peer 0", NET_ERR_NOT_HOST,
         [&](const std::string& a) { return upgraded + a + "\r\n\r\n" + frame({NET_MSG_WELCOME, 0, 0}); }},
        {"masked frame", NET_ERR_NOT_HOST, [&](const std::string& a) {
             const Bytes f = Frame(WS_BINARY, {NET_MSG_WELCOME, 1, 0}, true);
             return upgraded + a + "\r\n\r\n" + std::string(f.begin(), f.end());
         }},
        {"text frame", NET_ERR_PROTOCOL, [&](const std::string& a) {
             const Bytes f = Frame(WS_TEXT, Text("hi"), false);
             return upgraded + a + "\r\n\r\n" + std::string(f.begin(), f.end());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 0 before Net_Connect, so the times set below are measured from the first try.
        FakeClock clock(0);
        RawHost raw;
        ASSERT_EQ(Net_Connect(raw.Address().c_str(), nullptr), NET_OK);
        RawSocket first;
        ASSERT_TRUE(raw.Accept(&first, 3000));
        // The first try is spent on purpose. Its failure has to be noticed while the clock still
        // shows 0; the pause gives the transport time for that, and the jump to 28000 then makes
        // the second try due.
        first.Close();
        Sleep(200);
        clock.Set(28000); // the next try's request goes out before the 30 s are over
        RawSocket s;
        ASSERT_TRUE(raw.Accept(&s, 3000));
        const std::string head = s.Head();
        const size_t at = head.find("Sec-WebSocket-Key: ");
        ASSERT_NE(at, std::string::npos);
        char accept[29];
        Ws_AcceptKey(head.substr(at + 19, head.find("\r\n", at) - at - 19).c_str(), accept);
        // The request is already out, so this try is 2.5 s old and still waiting for its answer.
        // Once it fails past the 30 s no further try follows, and its reason is the one reported.
        clock.Set(30500);
        Sleep(200);
        s.Send(c.answer(accept));
        EXPECT_TRUE(s.Closed(3000));
        const Ev e = NextEvent();
        EXPECT_EQ(e.type, NET_EV_DISCONNECTED);
        EXPECT_EQ(e.error, c.expected);
        Net_Close();
    }
}

TEST(NetClient, RetriesAfterAQuarterSecondDoublingToFourUntilThirtySeconds)
{
    FakeClock clock(0);
    RawHost raw;
    ASSERT_EQ(Net_Connect(raw.Address().c_str(), nullptr), NET_OK);
    // Each attempt reaches the socket and finds it closed at once.
    u64 at = 0;
    // These are the gaps between tries, which fall at 0, 250, 750, 1750, 3750, 7750 and 11750 ms.
    // The second 4000 shows that the doubling has stopped.
    for (u64 wait : {0u, 250u, 500u, 1000u, 2000u, 4000u, 4000u}) {
        SCOPED_TRACE(at + wait);
        if (wait) {
            // One millisecond before the try is due, nothing may reach the listener during 300 ms
            // of real time.
            clock.Set(at + wait - 1);
            RawSocket early;
            EXPECT_FALSE(raw.Accept(&early, 300));
        }
        at += wait;
        clock.Set(at);
        RawSocket s;
        ASSERT_TRUE(raw.Accept(&s, 3000));
        s.Close();
        Sleep(200); // the attempt fails at this time, not a later one
    }
    // With nothing listening the attempts fail until 30 s are over; then one
    // event tells the last reason.
    raw.Stop();
    // The closed port refuses connections, so this reason replaces those of the earlier tries,
    // which did connect.
    GivesUpAfterThirtySeconds(clock, NET_ERR_UNREACHABLE);
    Net_Close();
}

TEST(NetClient, ANameThatDoesNotResolveEndsAfterThirtySeconds)
{
    FakeClock clock(0);
    // The form is valid, so the call succeeds and the failure shows up later, during the tries.
    // The .invalid domain is reserved and does not resolve anywhere.
    ASSERT_EQ(Net_Connect("nowhere.invalid:5000", nullptr), NET_OK);
    Sleep(300);
    GivesUpAfterThirtySeconds(clock, NET_ERR_ADDRESS);
    Net_Close();
    // Text that is not an address, or none at all, is refused in the call itself and leaves no
    // session behind.
    EXPECT_EQ(Net_Connect("not an address", nullptr), NET_ERR_ADDRESS);
    EXPECT_EQ(Net_Connect(nullptr, nullptr), NET_ERR_ADDRESS);
    EXPECT_FALSE(Net_IsActive());
}

TEST(NetSession, ReliableMessagesArriveWholeAndInOrder)
{
    Host host("");
    Peer p;
    ASSERT_EQ(host.Join(p), 1);
    // Sizes lie around the points where a frame's length field changes form. With the type byte in
    // front, 124 makes a 125-byte payload, the last to fit the short form, and 125 makes 126, the
    // first that needs two more bytes. 60000 is the largest taken, and 0 is valid too.
    const u32 sizes[] = {1, 2, 124, 125, 126, 127, 255, 4096, 16383, 16384, 16385, 32768, 59999, 60000, 0, 3};
    for (u32 i = 0; i < std::size(sizes); i++) {
        const Bytes b = NetPattern::Make(i, sizes[i]);
        ASSERT_EQ(Net_SendReliable(1, b.data(), sizes[i]), 1);
        // The index is the seed, so two messages of equal size would still differ, and both
        // directions are busy at the same time.
        ASSERT_TRUE(p.Send("reliable 0 " + std::to_string(sizes[i]) + " " + std::to_string(i)));
    }
    const Bytes tooBig(60001);
    // Refused messages must leave nothing in the queue, or the comparison of lines below would be
    // out of step.
    EXPECT_EQ(Net_SendReliable(1, tooBig.data(), 60001), 0);
    EXPECT_EQ(Net_SendReliable(1, nullptr, 1), 0);
    for (u32 i = 0; i < std::size(sizes); i++)
        EXPECT_EQ(p.Line("reliable "), ReliableLine(0, NetPattern::Make(i, sizes[i])));
    for (u32 i = 0; i < std::size(sizes);) {
        const Ev e = NextEvent();
        // Other events are passed over without moving `i`, so they do not upset the numbering.
        if (e.type != NET_EV_RELIABLE)
            continue;
        EXPECT_EQ(e.peer, 1);
        EXPECT_EQ(e.data, NetPattern::Make(i, sizes[i])) << "message " << i;
        i++;
    }
    // The limit holds on the client's side as well: the program prints what the send returned, 0.
    p.Send("reliable 0 60001 1");
    EXPECT_EQ(p.Line("sent 0"), "sent 0");
}

TEST(NetSession, ALatestValueNotYetSentIsReplaced)
{
    Host host("");
    Peer p;
    ASSERT_EQ(host.Join(p), 1);
    const Bytes first = NetPattern::Make(1, 76), second = NetPattern::Make(2, 76);
    // Holding the lock keeps both values unsent until the second is in place. Without it the first
    // could go out in between, and nothing would be replaced.
    Net_Lock(); // the thread writes nothing meanwhile
    EXPECT_EQ(Net_SendLatest(1, 3, first.data(), 76), 1);
    EXPECT_EQ(Net_SendLatest(1, 3, second.data(), 76), 1);
    Net_Unlock();
    // Key 7 is used further down and works; 8 is past the end and refused.
    EXPECT_EQ(Net_SendLatest(1, 8, first.data(), 76), 0);
    const Bytes marker = NetPattern::Make(3, 5);
    // Reliable and latest messages wait in separate queues, so the marker may overtake the value.
    // That is why lines are gathered for another 500 ms after it.
    Net_SendReliable(1, marker.data(), 5);
    std::vector<std::string> lines;
    ASSERT_TRUE(p.WaitFor("reliable ", nullptr, 5000, &lines));
    p.WaitFor("none", nullptr, 500, &lines); // what may follow the marker
    EXPECT_EQ(std::count(lines.begin(), lines.end(), LatestLine(0, 3, second)), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), LatestLine(0, 3, first)), 0);
    NetStats s;
    ASSERT_EQ(Net_GetStats(1, &s), 1);
    // Counts the value that was overwritten; the send refused for its key is not in it.
    EXPECT_EQ(s.staleDropped, 1u);
    EXPECT_GT(s.bytesOut, 76u);

    p.Send("latest 0 7 76 4");
    const Ev e = EventsUntil(NET_EV_LATEST).back();
    EXPECT_EQ(e.key, 7);
    EXPECT_EQ(e.data, NetPattern::Make(4, 76));
}

TEST(NetSession, CloseSendsWhatIsQueuedThenACloseFrame)
{
    Host host("");
    Peer p;
    ASSERT_EQ(host.Join(p), 1);
    const Bytes big = NetPattern::Make(5, 60000);
    for (int i = 0; i < 4; i++)
        Net_SendReliable(1, big.data(), u32(big.size()));
    // Some of the 240000 bytes may still be queued here. The client must get all four messages
    // before the close frame, and its HOST_CLOSED shows that the frame came.
    Net_Close();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(p.Line("reliable "), ReliableLine(0, big));
    EXPECT_EQ(p.Line("disconnected "), "disconnected " + std::to_string(NET_ERR_HOST_CLOSED));
    NetEvent e;
    EXPECT_EQ(Net_Poll(&e), 0);
    EXPECT_FALSE(Net_IsActive());
}

TEST(NetSession, SilenceEndsAJoinedPeerButPingsKeepAQuietOneAlive)
{
    FakeClock clock;
    Host host("");
    Peer quiet;
    ASSERT_TRUE(quiet.Connect(host.Address(), ""));
    ASSERT_EQ(quiet.Joined(), 1);
    RawSocket mute; // never answers a ping
    // The answer reads: you are peer 2, one other client is in, number 1.
    ASSERT_EQ(mute.Join(host.port, ""), (Bytes{NET_MSG_WELCOME, 2, 1, 1}));
    EventsUntil(NET_EV_NONE, 300);
    NetStats s;
    EXPECT_EQ(Net_GetStats(2, &s), 1);
    // Small steps with real pauses let pings and pongs cross between the processes. A single jump
    // of 15 s would make the quiet client look as silent as the mute one. The loop ends at 14500.
    for (int t = 500; t < 15000; t += 500) {
        clock.Add(500);
        Sleep(60);
    }
    // The mute socket was last heard at 100000, so it is still in at 14999 ms of silence and out
    // at 15000.
    clock.Set(100000 + 14999);
    Sleep(300);
    EXPECT_EQ(Net_GetStats(2, &s), 1);
    EXPECT_EQ(NextEvent(0).type, NET_EV_NONE);
    clock.Set(100000 + 15000);
    const Ev e = EventsUntil(NET_EV_PEER_LEFT).back();
    EXPECT_EQ(e.peer, 2);
    EXPECT_EQ(e.error, NET_ERR_TIMEOUT);
    // Stats are given for joined peers only, which makes this a check that the quiet client is
    // still in.
    EXPECT_EQ(Net_GetStats(1, &s), 1);
    EXPECT_EQ(quiet.Line("left "), "left 2 " + std::to_string(NET_ERR_TIMEOUT));
}

TEST(NetSession, StatsOnlyForJoinedPeersAndRoundTripsAreMeasured)
{
    Host host("");
    RawSocket early;
    ASSERT_TRUE(early.Upgrade(host.port));
    NetStats s;
    // The socket is upgraded but has sent no HELLO, so it has no peer number. The client that
    // comes after it still becomes peer 1: numbers are given out at joining.
    EXPECT_EQ(Net_GetStats(1, &s), 0);
    Peer p;
    ASSERT_TRUE(p.Connect(host.Address(), ""));
    ASSERT_EQ(p.Joined(), 1);
    Sleep(1500); // a ping each way
    ASSERT_EQ(Net_GetStats(1, &s), 1);
    EXPECT_LT(s.rttMs, 1000u);
    EXPECT_GT(s.bytesIn, 0u);
    // Peer 0 is the host itself, and nobody is peer 2.
    EXPECT_EQ(Net_GetStats(0, &s), 0);
    EXPECT_EQ(Net_GetStats(2, &s), 0);
    p.Send("stats 0");
    EXPECT_NE(p.Line("stats 0 "), "stats 0 none");
}

TEST(NetSession, EventsPastSixteenMegabytesDropTheirSender)
{
    Host host("");
    RawSocket flood;
    ASSERT_EQ(flood.Join(host.port, ""), (Bytes{NET_MSG_WELCOME, 1, 0}));
    Bytes message = NetPattern::Make(1, 60000);
    // The type byte goes in front of the pattern, so a frame carries 60001 bytes while the event
    // holds 60000.
    message.insert(message.begin(), NET_MSG_RELIABLE);
    const Bytes frame = Frame(WS_BINARY, message);
    // Nothing is polled meanwhile.
    for (int i = 0; i < 290 && flood.Send(frame); i++) {
    }
    // Waits for the drop before polling, as taking events out would make room and the limit might
    // not be reached.
    EXPECT_TRUE(flood.Closed(10000));
    int reliable = 0;
    Ev e;
    while ((e = NextEvent()).type != NET_EV_NONE && e.type != NET_EV_PEER_LEFT)
        reliable += e.type == NET_EV_RELIABLE;
    EXPECT_EQ(e.type, NET_EV_PEER_LEFT);
    EXPECT_EQ(e.error, NET_ERR_OVERFLOW);
    // 16 MiB is 16777216 bytes. After 279 messages the sum is 16740000, still below it, so the
    // 280th is taken as well and brings it over. What was received before the drop is still
    // delivered, ahead of the event that the peer left.
    EXPECT_EQ(reliable, int((16u << 20) / 60000) + 1);
}

TEST(NetSession, SocketsNumberedPastTheLimitAreRefused)
{
    // Runs in a process of its own, because it changes the descriptor limit and fills the
    // descriptor table.
    const TestEnv::FreshRun run = TestEnv::RunFresh("high", {}, [] {
        rlimit r;
        getrlimit(RLIMIT_NOFILE, &r);
        // The soft limit must lie above 1024, or opening a socket would fail for lack of numbers
        // and not because of the number it got.
        if (r.rlim_max > 1100) {
            r.rlim_cur = 1100;
            setrlimit(RLIMIT_NOFILE, &r);
        }
        const int keep = open("/dev/null", O_RDONLY);
        std::vector<int> filled;
        // Fills the gaps up to 1023, so the next descriptor opened gets 1024 or more. F_GETFD
        // fails for a free number; those already open are left alone and stay out of `filled`, so
        // they are not closed below.
        for (int fd = 3; fd <= 1023; fd++)
            if (fcntl(fd, F_GETFD) < 0 && dup2(keep, fd) == fd)
                filled.push_back(fd);
        const NetError e = Net_Host(0, "", 1, 8);
        for (int fd : filled)
            close(fd);
        EXPECT_EQ(e, NET_ERR_BIND);
        EXPECT_FALSE(Net_IsActive());
    });
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// The slots by hand, without sockets or the thread.
struct Slots : ::testing::Test {
    void SetUp() override { Net_BeginSession(1, "", 8); }
    void TearDown() override { Net_Close(); }
    // Stands in for a finished handshake: the slot has no socket (-1), starts out as joined, and
    // gets its number by hand because no HELLO assigns one.
    Conn* Joined(u8 peer)
    {
        Conn* c = Net_OpenSlot(-1, CONN_JOINED, 0);
        c->peer = peer;
        return c;
    }
    // The next frame's payload as the peer reads it; empty with none.
    static Bytes Next(Conn* c)
    {
        if (!NetConn_NextFrame(c))
            return {};
        WsFrame f;
        EXPECT_GT(Ws_ParseFrame(c->tx, c->txLen, 0, 1 << 20, &f), 0);
        // Marks the frame as fully written, as the socket code would after sending it, so the next
        // call can build another. The opcode is then put in front of the payload, and one
        // comparison checks both.
        c->txOff = c->txLen;
        Bytes b(f.payload, f.payload + f.size);
        b.insert(b.begin(), f.opcode);
        return b;
    }
};

// The ping is queued last and goes out first. After it the two kinds take turns, starting with
// reliable, and the latest values go by key: 2 before 5, although 5 was set first.
TEST_F(Slots, ControlFirstThenLatestAndReliableOneForOne)
{
    Conn* c = Joined(1);
    for (u8 i = 0; i < 3; i++)
        Net_SendReliable(1, &i, 1);
    const u8 two = 22, five = 55;
    Net_SendLatest(1, 5, &five, 1);
    Net_SendLatest(1, 2, &two, 1);
    const u8 clock[8] = {};
    NetConn_Queue(c, &c->control, WS_PING, clock, 8);
    const std::vector<Bytes> expected = {
        {WS_PING, 0, 0, 0, 0, 0, 0, 0, 0},
        {WS_BINARY, NET_MSG_RELIABLE, 0},
        {WS_BINARY, NET_MSG_LATEST, 2, 22},
        {WS_BINARY, NET_MSG_RELIABLE, 1},
        {WS_BINARY, NET_MSG_LATEST, 5, 55},
        {WS_BINARY, NET_MSG_RELIABLE, 2},
        {},
    };
    for (const Bytes& e : expected)
        EXPECT_EQ(Next(c), e);
    // Nothing may be left in the count once the last frame has been built.
    NetStats s;
    ASSERT_EQ(Net_GetStats(1, &s), 1);
    EXPECT_EQ(s.queuedBytes, 0u);
}

TEST_F(Slots, QueuesStopAtFourMegabytes)
{
    Conn* c = Joined(1);
    const Bytes big(60000);
    int taken = 0;
    while (Net_SendReliable(1, big.data(), 60000))
        taken++;
    // Each message takes 60001 bytes with its type byte. 69 of them make 4140069, and a 70th would
    // pass 4194304, so it is refused whole.
    EXPECT_EQ(taken, int((4u << 20) / 60001));
    // The refusal also leaves a mark on the connection, while the messages already queued stay
    // counted.
    EXPECT_EQ(c->overflowed, 1);
    NetStats s;
    ASSERT_EQ(Net_GetStats(1, &s), 1);
    EXPECT_EQ(s.queuedBytes, u32(taken) * 60001u);
}

TEST_F(Slots, PongsOutsideAnHourOrFromTheFutureAreIgnored)
{
    Conn* c = Joined(1);
    const u64 now = 10000000;
    struct Case {
        u64 echoed;
        u32 size;
        u32 rtt;
    };
    // All cases use one connection, so an ignored pong shows as the previous value and the order
    // matters. 20 stays through the future one and the one exactly an hour old, 3599999 is taken
    // and stays through the 7-byte one, and the last sets 0.
    const Case cases[] = {{now - 20, 8, 20}, {now + 5, 8, 20}, {now - 3600000, 8, 20}, {now - 3599999, 8, 3599999},
                          {now - 7, 7, 3599999}, {now, 8, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.echoed);
        u8 clock[8];
        // The echoed time travels as eight bytes, lowest first.
        for (int i = 0; i < 8; i++)
            clock[i] = u8(k.echoed >> (8 * i));
        const Bytes f = Frame(WS_PONG, Bytes(clock, clock + k.size));
        memcpy(c->rx, f.data(), f.size());
        c->rxLen = u32(f.size());
        NetConn_Received(c, now);
        // A pong that is ignored is no protocol error: the connection stays up.
        EXPECT_EQ(c->dropReason, NET_OK);
        EXPECT_EQ(c->stats.rttMs, k.rtt);
    }
}

TEST(NetMisc, RoomCodesNamesAndAddress)
{
    char code[40];
    // 32 characters is the longest code given, although this buffer could hold 33 and the ending
    // zero.
    EXPECT_EQ(Net_RandomCode(code, 33), 0);
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(Net_RandomCode(code, 6), 1);
        ASSERT_EQ(strlen(code), 6u);
        // The alphabet has 31 characters and leaves out 0, 1, I, L and O.
        EXPECT_EQ(strspn(code, "23456789ABCDEFGHJKMNPQRSTUVWXYZ"), 6u) << code;
        seen.insert(code);
    }
    // With 31 to the 6th power, some 887 million codes, even one repeat in 50 is very unlikely;
    // the margin keeps chance from failing the test.
    EXPECT_GT(seen.size(), 45u);
    ASSERT_EQ(Net_RandomCode(code, 32), 1);
    EXPECT_EQ(strlen(code), 32u);

    EXPECT_STREQ(Net_ErrorName(NET_OK), "ok");
    EXPECT_STREQ(Net_ErrorName(NET_ERR_TLS), "secure connection failed");
    // Values outside the table at either end get a text as well, so callers can print whatever
    // number they hold.
    EXPECT_STREQ(Net_ErrorName(NetError(15)), "unknown error");
    EXPECT_STREQ(Net_ErrorName(NetError(-1)), "unknown error");

    char local[32];
    // A machine may have no address but loopback, so its absence is accepted.
    if (Net_LocalAddress(local, sizeof local)) {
        unsigned a, b, c, d;
        EXPECT_EQ(sscanf(local, "%u.%u.%u.%u", &a, &b, &c, &d), 4) << local;
        EXPECT_STRNE(local, "0.0.0.0");
    }
    EXPECT_EQ(Net_LocalAddress(local, 4), 0);

    NetEvent e;
    // Closing without a session must do no harm, and polling or sending afterwards gives 0.
    Net_Close();
    EXPECT_EQ(Net_Poll(&e), 0);
    EXPECT_EQ(Net_SendReliable(NET_PEER_ALL, "x", 1), 0);
}

} // namespace
