// net-peer -- a client of the transport in a process of its own, for the
// transport tests and benchmark (the transport is one per process):
//
//   net-peer [--ca FILE] [--clock-x N] connect ADDRESS [CODE]
//     joins and reports each event on a line of its own: "connected P",
//     "joined P", "left P ERROR", "reliable P SIZE SUM", "latest P KEY SIZE
//     SUM", "disconnected ERROR" (SUM: NetPattern::Sum of the payload). Lines
//     on standard input are commands: "reliable PEER SIZE SEED" and "latest
//     PEER KEY SIZE SEED" send NetPattern::Make(SEED, SIZE) and answer "sent
//     N"; "stats PEER" answers "stats PEER RTT STALE QUEUED IN OUT" or "stats
//     PEER none"; "close" closes and answers "closed"; "exit" or the end of
//     the input ends the program.
//   net-peer rtt ADDRESS COUNT ECHO_PORT
//     times COUNT round trips of a 76-byte latest value through the host,
//     then COUNT of the same bytes through a plain TCP echo on ECHO_PORT, and
//     prints "rtt P50 P99 tcp P50 P99" in microseconds.
//   net-peer load SECONDS
//     the load test: a host and seven clients in processes of their own
//     (net_load.cpp says what it does).
//   net-peer relay ADDRESS HZ SECONDS
//     offers a 76-byte latest value HZ times a second for SECONDS and prints
//     "relay SENT GOT" (latest values received meanwhile).
//
// --ca trusts one more root certificate; --clock-x runs the transport's
// clock N times as fast, so that 30 s of tries pass in a few seconds.
#include <SDL3/SDL.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/x509_crt.h>

#include "net_internal.h"
#include "net_pattern.h"

/** A line of output, written at once. */
void Say(const char* fmt, ...) PORT_PRINTF(1, 2);

void Say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    fflush(stdout);
}

namespace {

u64 s_clockTimes = 1;
std::string s_extraRoot;

// Whether `pem` holds a certificate the transport can trust.
bool IsCertificate(const std::string& pem)
{
    mbedtls_x509_crt check;
    mbedtls_x509_crt_init(&check);
    const bool ok =
        mbedtls_x509_crt_parse(&check, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1) == 0;
    mbedtls_x509_crt_free(&check);
    return ok;
}


std::string ReadFile(const char* path)
{
    std::string s;
    if (FILE* f = fopen(path, "rb")) {
        char b[4096];
        for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;)
            s.append(b, n);
        fclose(f);
    }
    return s;
}

void Report(const NetEvent& e)
{
    switch (e.type) {
    case NET_EV_CONNECTED:
        Say("connected %u", e.peer);
        break;
    case NET_EV_PEER_JOINED:
        Say("joined %u", e.peer);
        break;
    case NET_EV_PEER_LEFT:
        Say("left %u %d", e.peer, int(e.error));
        break;
    case NET_EV_RELIABLE:
        Say("reliable %u %u %08x", e.peer, e.size, NetPattern::Sum(e.data, e.size));
        break;
    case NET_EV_LATEST:
        Say("latest %u %u %u %08x", e.peer, e.key, e.size, NetPattern::Sum(e.data, e.size));
        break;
    case NET_EV_DISCONNECTED:
        Say("disconnected %d", int(e.error));
        break;
    default:
        break;
    }
}

// Answers false when the program should end.
bool Command(const char* line)
{
    unsigned peer, key, size, seed;
    if (sscanf(line, "reliable %u %u %u", &peer, &size, &seed) == 3) {
        const std::vector<u8> b = NetPattern::Make(seed, size);
        Say("sent %d", Net_SendReliable(u8(peer), b.data(), size));
    } else if (sscanf(line, "latest %u %u %u %u", &peer, &key, &size, &seed) == 4) {
        const std::vector<u8> b = NetPattern::Make(seed, size);
        Say("sent %d", Net_SendLatest(u8(peer), u8(key), b.data(), size));
    } else if (sscanf(line, "stats %u", &peer) == 1) {
        NetStats s;
        if (Net_GetStats(u8(peer), &s))
            Say("stats %u %u %u %u %llu %llu", peer, s.rttMs, s.staleDropped, s.queuedBytes,
                static_cast<unsigned long long>(s.bytesIn), static_cast<unsigned long long>(s.bytesOut));
        else
            Say("stats %u none", peer);
    } else if (strcmp(line, "close") == 0) {
        Net_Close();
        Say("closed");
    } else if (strcmp(line, "exit") == 0) {
        return false;
    }
    return true;
}

int RunClient()
{
    std::string input;
    for (;;) {
        NetEvent e;
        while (Net_Poll(&e))
            Report(e);
        pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, 1) > 0) {
            char b[4096];
            const ssize_t n = read(0, b, sizeof b);
            if (n <= 0)
                return 0;
            input.append(b, size_t(n));
            for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
                const std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                if (!Command(line.c_str()))
                    return 0;
            }
        }
    }
}

// Waits for the host's welcome; false when the session ended instead.
bool Joined()
{
    for (;;) {
        NetEvent e;
        while (Net_Poll(&e)) {
            if (e.type == NET_EV_CONNECTED)
                return true;
            if (e.type == NET_EV_DISCONNECTED) {
                Say("disconnected %d", int(e.error));
                return false;
            }
        }
        SDL_Delay(1);
    }
}

u64 Percentile(std::vector<u64> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

u64 NowNs()
{
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

int RunRtt(int count, int echoPort)
{
    if (!Joined())
        return 1;
    std::vector<u64> net, tcp;
    u8 value[76] = {};
    for (int i = 0; i < count; i++) {
        memcpy(value, &i, 4);
        const u64 t0 = NowNs();
        Net_SendLatest(0, 0, value, sizeof value);
        for (bool back = false; !back;) {
            NetEvent e;
            while (Net_Poll(&e))
                if (e.type == NET_EV_LATEST && e.size == sizeof value && memcmp(e.data, &i, 4) == 0)
                    back = true;
                else if (e.type == NET_EV_DISCONNECTED)
                    return 1;
            if (!back)
                sched_yield();
        }
        net.push_back(NowNs() - t0);
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u16(echoPort));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return 1;
    for (int i = 0; i < count; i++) {
        memcpy(value, &i, 4);
        const u64 t0 = NowNs();
        if (send(fd, value, sizeof value, MSG_NOSIGNAL) != ssize_t(sizeof value))
            return 1;
        u8 back[76];
        for (size_t got = 0; got < sizeof back;) {
            const ssize_t n = recv(fd, back + got, sizeof back - got, 0);
            if (n <= 0)
                return 1;
            got += size_t(n);
        }
        tcp.push_back(NowNs() - t0);
    }
    close(fd);
    Say("rtt %llu %llu tcp %llu %llu", static_cast<unsigned long long>(Percentile(net, 0.5) / 1000),
        static_cast<unsigned long long>(Percentile(net, 0.99) / 1000),
        static_cast<unsigned long long>(Percentile(tcp, 0.5) / 1000),
        static_cast<unsigned long long>(Percentile(tcp, 0.99) / 1000));
    Net_Close();
    return 0;
}

int RunRelay(int hz, int seconds)
{
    if (!Joined())
        return 1;
    const u64 period = 1000000000ull / u64(hz);
    const u64 start = NowNs();
    u64 next = start;
    unsigned sent = 0, got = 0;
    u8 value[76] = {};
    while (NowNs() - start < u64(seconds) * 1000000000ull) {
        if (NowNs() >= next) {
            memcpy(value, &sent, 4);
            sent += Net_SendLatest(0, 0, value, sizeof value) ? 1 : 0;
            next += period;
        }
        NetEvent e;
        while (Net_Poll(&e))
            got += e.type == NET_EV_LATEST;
        SDL_Delay(1);
    }
    Say("relay %u %u", sent, got);
    Net_Close();
    return 0;
}

} // namespace

// The transport's clock and extra root, as the options set them, in place of the library's.
u64 Net_Now()
{
    return SDL_GetTicks() * s_clockTimes;
}
const char* Net_ExtraRoot()
{
    return s_extraRoot.empty() ? nullptr : s_extraRoot.c_str();
}

int NetLoad_Main(int argc, char** argv);

int main(int argc, char** argv)
{
    if (argc > 1 && strncmp(argv[1], "load", 4) == 0)
        return NetLoad_Main(argc, argv);
    int i = 1;
    for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (strcmp(argv[i], "--ca") == 0) {
            s_extraRoot = ReadFile(argv[i + 1]);
            if (!IsCertificate(s_extraRoot)) {
                fprintf(stderr, "net-peer: %s is no certificate\n", argv[i + 1]);
                return 2;
            }
        } else if (strcmp(argv[i], "--clock-x") == 0) {
            s_clockTimes = u64(atoi(argv[i + 1]));
        }
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "usage: net-peer [--ca FILE] [--clock-x N] connect|rtt|relay ADDRESS ...\n");
        return 2;
    }
    const std::string mode = argv[i];
    const char* address = argv[i + 1];
    const char* code = mode == "connect" && i + 2 < argc ? argv[i + 2] : nullptr;
    const NetError e = Net_Connect(address, code);
    if (e != NET_OK) {
        Say("disconnected %d", int(e));
        return 1;
    }
    int status = 2;
    if (mode == "connect")
        status = RunClient();
    else if (mode == "rtt" && i + 3 < argc)
        status = RunRtt(atoi(argv[i + 2]), atoi(argv[i + 3]));
    else if (mode == "relay" && i + 3 < argc)
        status = RunRelay(atoi(argv[i + 2]), atoi(argv[i + 3]));
    Net_Close();
    return status;
}
