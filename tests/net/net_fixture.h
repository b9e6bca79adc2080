// net_fixture.h -- what the transport tests share: events copied out of the
// transport, a clock the test moves by hand, clients in the peer program,
// and a raw socket that speaks (or breaks) the protocol byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "net_clock.h"
#include "net_internal.h"
#include "net_pattern.h"
#include "net_seeds.h"
#include "test_env.h"

namespace NetTest {

using Bytes = std::vector<u8>;

inline void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

/** An event with its payload copied. */
struct Ev {
    NetEventType type = NET_EV_NONE;
    int peer = -1;
    int key = 0;
    NetError error = NET_OK;
    Bytes data;
};

/** The next event within `timeoutMs`; type NET_EV_NONE when none came. */
inline Ev NextEvent(int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        NetEvent e;
        if (Net_Poll(&e)) {
            Ev ev{e.type, e.peer, e.key, e.error, Bytes(e.data, e.data + e.size)};
            return ev;
        }
        if (std::chrono::steady_clock::now() > end)
            return {};
        Sleep(1);
    }
}

/** Events until one of `type` comes (it included), within `timeoutMs`. */
inline std::vector<Ev> EventsUntil(NetEventType type, int timeoutMs = 5000)
{
    std::vector<Ev> all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        Ev e = NextEvent(10);
        if (e.type == NET_EV_NONE)
            continue;
        all.push_back(e);
        if (e.type == type)
            break;
    }
    return all;
}

/** A clock the test moves; counts how often the transport read it. */
struct FakeClock {
    static std::atomic<u64>& Time()
    {
        static std::atomic<u64> t{100000};
        return t;
    }
    static u64 Now() { return Time().load(); }
    FakeClock(u64 start = 100000)
    {
        Time() = start;
        NetClock::Set(Now);
    }
    ~FakeClock() { NetClock::Set(nullptr); }
    void Set(u64 t) { Time() = t; }
    void Add(u64 ms) { Time() += ms; }
    u64 Get() const { return Time(); }
};

struct Peer;

/** A host in this process, on a free loopback port. */
struct Host {
    explicit Host(const char* code = "ABC123", int maxPlayers = 8)
    {
        EXPECT_EQ(Net_Host(0, code, 1, maxPlayers), NET_OK);
        port = Net_ListenPort();
    }
    ~Host() { Net_Close(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    /** Starts `p` and waits until both ends see it in; its peer number, or -1. */
    int Join(Peer& p, const std::string& code = "");
    u16 port = 0;
};

inline std::string PeerProgram()
{
    return TestEnv::BinDir() + "/net-peer";
}

/** A client in the peer program. */
struct Peer : TestEnv::ChildProcess {
    /** Starts `net-peer [extra...] connect address [code]`. */
    bool Connect(const std::string& address, const std::string& code, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv = {PeerProgram()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"connect", address});
        if (!code.empty())
            argv.push_back(code);
        return Start(argv);
    }
    /** Its own peer number once it is in, or -1 (with the line it ended on). */
    int Joined(std::string* ended = nullptr, int timeoutMs = 10000)
    {
        std::string line;
        std::vector<std::string> skipped;
        if (!WaitFor("connected ", &line, timeoutMs, &skipped)) {
            if (ended)
                *ended = skipped.empty() ? "" : skipped.back();
            return -1;
        }
        return atoi(line.c_str() + 10);
    }
    /** The next line that starts with `prefix`, or "" on time. */
    std::string Line(const std::string& prefix, int timeoutMs = 10000)
    {
        std::string line;
        return WaitFor(prefix, &line, timeoutMs) ? line : std::string();
    }
};

inline int Host::Join(Peer& p, const std::string& code)
{
    if (!p.Connect(Address(), code))
        return -1;
    const int peer = p.Joined();
    EventsUntil(NET_EV_PEER_JOINED);
    return peer;
}

/** One "reliable"/"latest" report line the peer program prints for these bytes. */
inline std::string ReliableLine(int peer, const Bytes& b)
{
    char s[64];
    snprintf(s, sizeof s, "reliable %d %zu %08x", peer, b.size(), NetPattern::Sum(b));
    return s;
}

inline std::string LatestLine(int peer, int key, const Bytes& b)
{
    char s[64];
    snprintf(s, sizeof s, "latest %d %d %zu %08x", peer, key, b.size(), NetPattern::Sum(b));
    return s;
}

/** A frame as a client sends it (masked) or a host does (not). */
inline Bytes Frame(u8 opcode, const Bytes& payload, bool masked = true, bool fin = true)
{
    return NetSeeds::Frame(opcode, payload, masked, fin);
}

inline Bytes Hello(const std::string& code, u16 version = NET_VERSION)
{
    return NetSeeds::Hello(code, version);
}

inline Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

/** A TCP connection the test drives byte by byte. */
struct RawSocket {
    int fd = -1;
    std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    Bytes in; ///< received, not yet taken

    RawSocket() = default;
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    ~RawSocket() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    bool Connect(u16 port, int receiveBuffer = 0)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool Send(const Bytes& b)
    {
        return send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    }
    bool Send(const std::string& s) { return Send(Text(s)); }
    /** Reads what is there within `timeoutMs`; false once the other side closed. */
    bool Pump(int timeoutMs)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return true;
        u8 b[65536];
        const ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0)
            return false;
        in.insert(in.end(), b, b + n);
        return true;
    }
    /** Whether the other side closes within `timeoutMs` (what comes first is kept). */
    bool Closed(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
            if (!Pump(10))
                return true;
        return false;
    }
    /** Takes the head the other side sent, within `timeoutMs`; "" without one. */
    std::string Head(int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const u32 n = Ws_HeadLength(in.data(), u32(in.size()))) {
                std::string head(in.begin(), in.begin() + n);
                in.erase(in.begin(), in.begin() + n);
                return head;
            }
            if (std::chrono::steady_clock::now() > end || !Pump(10))
                return "";
        }
    }
    /** Takes the next frame (unmasked, as a host sends); false on time or at the end. */
    bool ReadFrame(u8* opcode, Bytes* payload, int timeoutMs = 5000, bool masked = false)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            WsFrame f;
            const int n = Ws_ParseFrame(in.data(), u32(in.size()), masked, 1 << 20, &f);
            if (n > 0) {
                *opcode = f.opcode;
                payload->assign(f.payload, f.payload + f.size);
                in.erase(in.begin(), in.begin() + n);
                return true;
            }
            if (n < 0 || std::chrono::steady_clock::now() > end || !Pump(10))
                return false;
        }
    }
    /** Takes frames until a binary one; its payload, or empty on time. */
    Bytes ReadMessage(int timeoutMs = 5000)
    {
        u8 op;
        Bytes p;
        while (ReadFrame(&op, &p, timeoutMs))
            if (op == WS_BINARY)
                return p;
        return {};
    }
    std::string Request(const std::string& path = "/zolt") const
    {
        return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: " +
               key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    }
    /** Connects and upgrades: true once the 101 came. */
    bool Upgrade(u16 port, int receiveBuffer = 0)
    {
        return Connect(port, receiveBuffer) && Send(Request()) && Head().rfind("HTTP/1.1 101", 0) == 0;
    }
    /** Upgrades and sends a HELLO; the answer (WELCOME or REJECT), or empty. */
    Bytes Join(u16 port, const std::string& code, int receiveBuffer = 0)
    {
        if (!Upgrade(port, receiveBuffer) || !Send(Frame(WS_BINARY, Hello(code))))
            return {};
        return ReadMessage();
    }
};

} // namespace NetTest
