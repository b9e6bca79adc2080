// The transport against what it meets outside: TLS servers with
// certificates of a test authority (each client a fresh process, since the
// trusted roots are set up once a run), and another WebSocket implementation
// on either side (python3-websockets, run by the system's python3).
#include <gtest/gtest.h>

#include "net_fixture.h"
#include "test_ca.h"
#include "tls_front.h"

namespace {

using namespace NetTest;

const char kPython[] = "/usr/bin/python3";

std::string Script()
{
    return TestEnv::SourceDir() + "/tests/tools/ws_peer.py";
}

// Python's exit status is the answer: a failed import ends it with a nonzero status. The tests
// below skip on that instead of failing, and the traceback goes to /dev/null.
bool HaveWebsockets()
{
    return TestEnv::Run(std::string(kPython) + " -c 'import websockets' 2>/dev/null") == 0;
}

// The static is set on the first call, so the certificate is written once and later calls in this
// process get the same path.
const std::string& CaFile()
{
    static const std::string path = TestCa::WriteTemp(TestCa::Made().ca.cert, "ca.pem");
    return path;
}

// Bytes go both ways through the TLS front, and the client's own counters are then read back.
TEST(NetTls, AClientJoinsThroughTlsWithTheTestAuthority)
{
    Host host("TLS123");
    TlsFront front(TestCa::Made().good, host.port);
    Peer p;
    // No code is passed as an argument, and the path has it in small letters while the host was
    // given TLS123. The join therefore also proves that the code is taken from the URL and that
    // its case does not matter.
    ASSERT_TRUE(p.Connect("wss://localhost:" + std::to_string(front.Port()) + "/tls123", "", {"--ca", CaFile()}));
    EXPECT_EQ(p.Joined(), 1) << p.Errors();
    EXPECT_EQ(EventsUntil(NET_EV_PEER_JOINED).back().peer, 1);
    const Bytes b = NetPattern::Make(3, 20000);
    Net_SendReliable(1, b.data(), u32(b.size()));
    EXPECT_EQ(p.Line("reliable "), ReliableLine(0, b));
    // The command names the peer, the size and the pattern's seed, which is why the payload must
    // equal Make(4, 30000).
    p.Send("reliable 0 30000 4");
    const Ev e = EventsUntil(NET_EV_RELIABLE).back();
    EXPECT_EQ(e.data, NetPattern::Make(4, 30000));
    p.Send("stats 0");
    unsigned peer, rtt, stale, queued;
    unsigned long long in = 0, out = 0;
    // sscanf returns how many fields it filled. A line without numbers after the peer gives fewer
    // than six, so the counters are not read from it.
    ASSERT_EQ(sscanf(p.Line("stats ").c_str(), "stats %u %u %u %u %llu %llu", &peer, &rtt, &stale, &queued, &in, &out),
              6);
    EXPECT_GT(in, 20000u); // counted at the socket, TLS included
    EXPECT_GT(out, 30000u);
    EXPECT_EQ(front.Handshakes(), 1);
}

// Each case gets its own front and client process, and the client must end with the TLS error for
// the reason in the table.
TEST(NetTls, CertificatesThatDoNotHoldAreRefused)
{
    Host host("");
    struct Case {
        const char* what;
        const TestCa::Pem* server;
        bool withCa;
        unsigned flag; // what the certificate check says
    };
    const TestCa::Set& ca = TestCa::Made();
    const Case cases[] = {
        {"expired", &ca.expired, true, 0x01},
        {"another name", &ca.otherName, true, 0x04},
        {"signed by itself", &ca.selfSigned, true, 0x08},
        {"good, but the authority not trusted", &ca.good, false, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TlsFront front(*c.server, host.port);
        Peer p;
        // The client's 30 s of tries pass in 10; a quicker clock would leave
        // one try's handshake under 2 s, which a busy machine can outlast, and
        // the last try's reason would be a timeout instead of the refusal.
        std::vector<std::string> extra = {"--clock-x", "3"};
        if (c.withCa)
            extra.insert(extra.end(), {"--ca", CaFile()});
        ASSERT_TRUE(p.Connect("wss://localhost:" + std::to_string(front.Port()), "", extra));
        // The client reports only after its tries are used up, about 10 s at this clock, so the
        // wait has to be well above that.
        EXPECT_EQ(p.Line("disconnected ", 30000), "disconnected " + std::to_string(NET_ERR_TLS));
        const std::string errors = p.Errors();
        const size_t at = errors.find("net: TLS handshake failed: -0x");
        ASSERT_NE(at, std::string::npos) << errors;
        // Searching from `at` ties the flags to the handshake failure just found. The text is 18
        // characters long, so the hex number starts at check + 18.
        const size_t check = errors.find("certificate check ", at);
        ASSERT_NE(check, std::string::npos) << errors;
        // One bit is tested, not the whole value, since a certificate can fail on several counts
        // at once.
        EXPECT_TRUE(strtoul(errors.c_str() + check + 18, nullptr, 16) & c.flag) << errors.substr(at, 80);
        EXPECT_EQ(front.Handshakes(), 0);
    }
    // The refused clients left no trace in the host: not one of them got as far as joining.
    EXPECT_EQ(NextEvent(100).type, NET_EV_NONE);
}

// WaitFor passes over lines that do not match, so the waits must stand in the order the script
// prints: welcome, pong, the size it received, closed.
TEST(NetWebsockets, TheirClientJoinsOurHost)
{
    if (!HaveWebsockets())
        GTEST_SKIP() << "python3-websockets is not installed";
    Host host("PY7");
    TestEnv::ChildProcess py;
    ASSERT_TRUE(py.Start({kPython, Script(), "client", "ws://127.0.0.1:" + std::to_string(host.port) + "/zolt", "PY7"}));
    std::string line;
    ASSERT_TRUE(py.WaitFor("welcome", &line, 10000)) << py.Errors();
    EXPECT_EQ(line, "welcome 1 0");
    EXPECT_EQ(EventsUntil(NET_EV_PEER_JOINED).back().peer, 1);
    EXPECT_TRUE(py.WaitFor("pong", nullptr, 10000)) << py.Errors();
    Ev e = EventsUntil(NET_EV_RELIABLE).back();
    EXPECT_EQ(std::string(e.data.begin(), e.data.end()), "hello host");
    const Bytes b = NetPattern::Make(8, 3000);
    Net_SendReliable(1, b.data(), u32(b.size()));
    EXPECT_TRUE(py.WaitFor("reliable 3000", nullptr, 10000)) << py.Errors();
    EXPECT_TRUE(py.WaitFor("closed", nullptr, 10000)) << py.Errors();
    e = EventsUntil(NET_EV_PEER_LEFT).back();
    // The script says goodbye properly, which is told apart from a connection that just drops
    // (NET_ERR_LOST).
    EXPECT_EQ(e.error, NET_ERR_PEER_CLOSED);

    // A path other than /zolt is turned down at the HTTP stage, before any room code is sent, so
    // no HELLO is involved.
    TestEnv::ChildProcess other;
    ASSERT_TRUE(other.Start({kPython, Script(), "status", "ws://127.0.0.1:" + std::to_string(host.port) + "/other"}));
    EXPECT_TRUE(other.WaitFor("status 404", nullptr, 10000)) << other.Errors();
}

TEST(NetWebsockets, OurClientJoinsTheirServer)
{
    if (!HaveWebsockets())
        GTEST_SKIP() << "python3-websockets is not installed";
    const TestCa::Set& ca = TestCa::Made();
    const std::string cert = TestCa::WriteTemp(ca.good.cert, "server.pem");
    const std::string key = TestCa::WriteTemp(ca.good.key, "server.key");
    // The same exchange runs twice. Given a certificate and key the script serves TLS, and the
    // client then connects by the name localhost and not by number.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        TestEnv::ChildProcess py;
        std::vector<std::string> argv = {kPython, Script(), "server"};
        if (tls)
            argv.insert(argv.end(), {cert, key});
        ASSERT_TRUE(py.Start(argv));
        std::string line;
        ASSERT_TRUE(py.WaitFor("port ", &line, 10000)) << py.Errors();
        const std::string port = line.substr(5);
        Peer p;
        if (tls)
            ASSERT_TRUE(p.Connect("wss://localhost:" + port, "", {"--ca", CaFile()}));
        else
            ASSERT_TRUE(p.Connect("ws://127.0.0.1:" + port, ""));
        EXPECT_EQ(p.Joined(), 1) << p.Errors();
        // Expects the script's first message to be the bytes 0 to 199; the client reports size and
        // checksum, so a changed byte shows.
        Bytes first(200);
        for (int i = 0; i < 200; i++)
            first[i] = u8(i);
        EXPECT_EQ(p.Line("reliable "), ReliableLine(0, first));
        p.Send("reliable 0 700 2");
        EXPECT_TRUE(py.WaitFor("got 700", nullptr, 10000)) << py.Errors();
        EXPECT_EQ(p.Line("disconnected "), "disconnected " + std::to_string(NET_ERR_HOST_CLOSED));
    }
}

} // namespace
