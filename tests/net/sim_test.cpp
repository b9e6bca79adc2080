// The simulated bad network: the setting's text, due times, and real loopback
// sessions whose received frames come late (never out of order, never lost)
// and whose output is held to a bandwidth.
#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.h"
#include "net_fixture.h"

namespace {

using namespace NetTest;
using Clock = std::chrono::steady_clock;

// ZOLT_NET_SIM for as long as it lives (sessions read it when they start).
struct SimEnv {
    explicit SimEnv(const char* text) { setenv("ZOLT_NET_SIM", text, 1); }
    ~SimEnv() { unsetenv("ZOLT_NET_SIM"); }
};

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

TEST(NetSim, TheSettingsText)
{
    struct Case {
        const char* text;
        int ok, enabled;
        u32 lat, jitter, loss, stall, bw, rng;
    };
    const Case cases[] = {
        {nullptr, 1, 0, 0, 0, 0, 0, 0, 0},
        {"", 1, 0, 0, 0, 0, 0, 0, 0},
        {"lat=60,jitter=30,loss=3,stall=250,bw=256,seed=7", 1, 1, 60, 30, 300, 250, 256 * 1024, (7 * 0x9E3779B1u) | 1},
        {"lat=100", 1, 1, 100, 0, 0, 200, 0, 0},
        {"loss=0.125,bw=0.5", 1, 1, 0, 0, 13, 200, 512, 0},
        {"loss=100,stall=0", 1, 1, 0, 0, 10000, 0, 0, 0},
        {"lat=1000000,seed=0", 1, 1, 1000000, 0, 0, 200, 0, 1},
        {"lat=5,lat=7", 1, 1, 7, 0, 0, 200, 0, 0},
        {"lat=abc", 0, 0, 0, 0, 0, 0, 0, 0},
        {"loss=101", 0, 0, 0, 0, 0, 0, 0, 0},
        {"foo=1", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat=5;jitter=1", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat=1000000.5", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat=-1", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat=5,", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat=", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat =5", 0, 0, 0, 0, 0, 0, 0, 0},
        {"lat=1e3", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        NetSim sim;
        memset(&sim, 0xAB, sizeof sim);
        ASSERT_EQ(NetSim_Parse(&sim, c.text), c.ok);
        EXPECT_EQ(sim.enabled, c.enabled);
        EXPECT_EQ(sim.latencyMs, c.lat);
        EXPECT_EQ(sim.jitterMs, c.jitter);
        EXPECT_EQ(sim.lossPer10k, c.loss);
        EXPECT_EQ(sim.stallMs, c.stall);
        EXPECT_EQ(sim.bandwidth, c.bw);
        if (c.rng) {
            EXPECT_EQ(sim.rng, c.rng);
        } else if (c.enabled) {
            EXPECT_EQ(sim.rng & 1, 1u);
        }
    }
}

TEST(NetSim, DueTimesRepeatWithASeedAndDifferWithout)
{
    // Due times of frames received `gap` ms apart.
    const auto dues = [](const char* text, u64 gap) {
        NetSim sim;
        EXPECT_EQ(NetSim_Parse(&sim, text), 1);
        std::vector<u64> v;
        u64 prev = 0;
        for (u64 i = 0; i < 64; i++)
            v.push_back(prev = NetSim_Due(&sim, 1000 + gap * i, prev));
        return v;
    };
    const char* seeded = "lat=100,jitter=20,loss=50,stall=500,seed=7";
    const std::vector<u64> a = dues(seeded, 600);
    EXPECT_EQ(a, dues(seeded, 600));
    EXPECT_NE(a, dues("lat=100,jitter=20,loss=50,stall=500,seed=8", 600));
    EXPECT_NE(dues("lat=100,jitter=20,loss=50", 600), dues("lat=100,jitter=20,loss=50", 600));
    int stalled = 0, plain = 0;
    for (size_t i = 0; i < a.size(); i++) {
        const u64 now = 1000 + 600 * i;
        stalled += a[i] >= now + 600 && a[i] <= now + 620;
        plain += a[i] >= now + 100 && a[i] <= now + 120;
    }
    EXPECT_EQ(stalled + plain, 64);
    EXPECT_GT(stalled, 10);
    EXPECT_GT(plain, 10);
    // Close together, every frame lost: in order, and each late by its own
    // stall, never by the stalls of those ahead of it piled up.
    const std::vector<u64> b = dues("lat=100,jitter=20,loss=100,stall=500", 5);
    for (size_t i = 0; i < b.size(); i++) {
        const u64 now = 1000 + 5 * i;
        EXPECT_GE(b[i], now + 600);
        EXPECT_LE(b[i], now + 620);
        if (i) {
            EXPECT_GE(b[i], b[i - 1]);
        }
    }
}

TEST(NetSim, SessionsSayWhatTheySimulateAndRefuseWhatTheyCannotRead)
{
    struct Case {
        const char* text;
        const char* line; // null: nothing said
        int enabled;
    };
    const Case cases[] = {
        {"lat=60,jitter=30,loss=3,stall=250,bw=256,seed=7",
         "net: simulating lat=60 jitter=30 loss=3.00% stall=250 bw=262144 B/s", 1},
        {"lat=abc", "net: ZOLT_NET_SIM not understood, ignored", 0},
        {"loss=101", "net: ZOLT_NET_SIM not understood, ignored", 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SimEnv env(c.text);
        TestEnv::LogCapture log;
        Net_BeginSession(1, "", 8);
        EXPECT_EQ(g_net.sim.enabled, c.enabled);
        EXPECT_EQ(log.Count("ZOLT_NET_SIM") + log.Count("net: simulating"), c.line ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(log.Count(c.line), 1);
        }
        Net_Close();
    }
}

// A client on a raw socket sends numbered reliable messages, `gapMs` apart,
// to a host in this process; each message's delay from its send to its event.
std::vector<double> Delays(const char* sim, int count, int gapMs)
{
    std::vector<double> delays;
    u16 port;
    {
        SimEnv env(sim);
        EXPECT_EQ(Net_Host(0, "", 1, 8), NET_OK);
        port = Net_ListenPort();
    }
    RawSocket raw;
    const Bytes welcome = raw.Join(port, "");
    EXPECT_EQ(welcome.size(), 3u);
    EXPECT_EQ(EventsUntil(NET_EV_PEER_JOINED).size(), 1u);
    std::vector<Clock::time_point> sent(static_cast<size_t>(count));
    std::thread sender([&] {
        for (int i = 0; i < count; i++) {
            sent[size_t(i)] = Clock::now();
            raw.Send(Frame(WS_BINARY, {NET_MSG_RELIABLE, u8(i)}));
            Sleep(gapMs);
        }
    });
    for (int i = 0; i < count; i++) {
        const Ev e = NextEvent(5000);
        EXPECT_EQ(e.type, NET_EV_RELIABLE);
        if (e.type != NET_EV_RELIABLE)
            break;
        EXPECT_EQ(e.data, Bytes{u8(i)}) << "in order, none lost";
        delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent[e.data[0]]).count());
    }
    sender.join();
    Net_Close();
    return delays;
}

// A loaded machine wakes the thread and the test late: slack above (still
// short of a second stall piled on the first), none below.
constexpr double kSlackMs = 300;

TEST(NetSim, ReceivedFramesComeLateInOrderAndNoneIsLost)
{
    struct Case {
        const char* sim;
        int count, gapMs;
        double least, most; // ms from send to event
    };
    const Case cases[] = {
        {"lat=100,jitter=20", 30, 7, 100, 120}, // closer than the jitter: order holds them back
        {"loss=100,stall=500", 10, 20, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sim);
        const std::vector<double> d = Delays(c.sim, c.count, c.gapMs);
        ASSERT_EQ(d.size(), size_t(c.count));
        for (double ms : d) {
            EXPECT_GE(ms, c.least - 1); // the transport's clock counts whole ms
            EXPECT_LE(ms, c.most + kSlackMs);
        }
    }
}

TEST(NetSim, TheBandwidthCapHoldsTheBytesSent)
{
    u16 port;
    {
        SimEnv env("bw=1");
        ASSERT_EQ(Net_Host(0, "", 1, 8), NET_OK);
        port = Net_ListenPort();
    }
    RawSocket raw;
    ASSERT_TRUE(raw.Connect(port));
    ASSERT_TRUE(raw.Send(raw.Request()));
    ASSERT_TRUE(raw.Send(Frame(WS_BINARY, Hello(""))));
    ASSERT_EQ(EventsUntil(NET_EV_PEER_JOINED).size(), 1u);
    // The handshake's answer and the welcome came before the big message and
    // are not what the cap is measured on: read them first.
    for (pollfd p = {raw.fd, POLLIN, 0}; poll(&p, 1, 100) > 0;) {
        u8 b[65536];
        ASSERT_GT(recv(raw.fd, b, sizeof b, 0), 0);
    }
    const Clock::time_point start = Clock::now();
    const Bytes big = NetPattern::Make(3, 20000);
    ASSERT_EQ(Net_SendReliable(1, big.data(), u32(big.size())), 1);
    size_t total = 0;
    bool within = true;
    while (MsSince(start) < 10000) {
        pollfd p = {raw.fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        u8 b[65536];
        const ssize_t n = recv(raw.fd, b, sizeof b, 0);
        ASSERT_GT(n, 0);
        total += size_t(n);
        const double t = MsSince(start) / 1000;
        if (double(total) > 1024 * t + 2048) {
            within = false;
            ADD_FAILURE() << total << " bytes after " << t << " s";
            break;
        }
    }
    EXPECT_TRUE(within);
    // It did send all the while: the cap, not a stall, is what held it.
    EXPECT_GE(total, 1024u * 8);
    NetStats s;
    ASSERT_EQ(Net_GetStats(1, &s), 1);
    EXPECT_GT(s.queuedBytes, 0u);
    Net_Close();
}

// A peer that floods a slowed connection: what is held back counts toward
// the 16 MiB of received payloads, and past it the connection drops.
TEST(NetSim, HeldFramesCountTowardTheReceiveLimit)
{
    SimEnv env("lat=100000");
    Net_BeginSession(1, "", 8);
    Net_Lock();
    Conn* c = Net_OpenSlot(-1, CONN_AWAIT_HELLO, 0);
    ASSERT_NE(c, nullptr);
    const Bytes frame = Frame(WS_BINARY, Bytes(60000, 7));
    int sent = 0;
    while (!c->dropReason && sent < 400) {
        memcpy(c->rx, frame.data(), frame.size());
        c->rxLen = u32(frame.size());
        NetConn_Received(c, 1000);
        sent++;
    }
    EXPECT_EQ(c->dropReason, NET_ERR_OVERFLOW);
    EXPECT_EQ(sent, int(NET_EVENT_LIMIT / 60000) + 1);
    Net_Unlock();
    Net_Close();
}

} // namespace
