// The transport on loopback, this process hosting and clients in the peer
// program (tests/tools/net_peer.cpp):
//  - LatestRoundTrip: a 76-byte latest value sent by a client, sent back at
//    once by the host and received by the client, beside the same bytes
//    through a plain TCP echo between the same two processes. Counters: the
//    round trips' p50 and p99 in microseconds, and net/tcp at p50.
//  - Relay7Clients30Hz: seven clients each offer a 76-byte latest value 30
//    times a second; the host, polling at 60 Hz as a game frame would, sends
//    each on to the six others. Counter: the host process's CPU time per
//    second of wall time (1.0 is one core), and the share of relayed values
//    that arrived.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "loopback.h"
#include "net_internal.h"
#include "test_env.h"

namespace {

constexpr int kRoundTrips = 2000;
constexpr int kRelaySeconds = 10;

std::string Peer()
{
    return TestEnv::BinDir() + "/net-peer";
}

double CpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Echoes one connection's bytes back until it ends.
struct Echo {
    int listener = -1;
    int port = 0;
    std::thread thread;
    Echo()
    {
        listener = TestEnv::ListenOnLoopback(&port);
        thread = std::thread([this] {
            const int fd = accept(listener, nullptr, nullptr);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char b[256];
            for (ssize_t n; (n = recv(fd, b, sizeof b, 0)) > 0;)
                send(fd, b, size_t(n), MSG_NOSIGNAL);
            close(fd);
        });
    }
    ~Echo()
    {
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
};

void BM_LatestRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        if (Net_Host(0, nullptr, 1, 8) != NET_OK) {
            state.SkipWithError("no host");
            return;
        }
        Echo echo;
        TestEnv::ChildProcess client;
        client.Start({Peer(), "rtt", "127.0.0.1:" + std::to_string(Net_ListenPort()), std::to_string(kRoundTrips),
                      std::to_string(echo.port)});
        std::string line;
        for (bool done = false; !done;) {
            NetEvent e;
            while (Net_Poll(&e))
                if (e.type == NET_EV_LATEST)
                    Net_SendLatest(e.peer, e.key, e.data, e.size);
            done = client.ReadLine(&line, 0);
            sched_yield();
        }
        Net_Close();
        unsigned long long np50, np99, tp50, tp99;
        if (sscanf(line.c_str(), "rtt %llu %llu tcp %llu %llu", &np50, &np99, &tp50, &tp99) != 4) {
            state.SkipWithError(("peer said: " + line).c_str());
            return;
        }
        state.counters["net_p50_us"] = double(np50);
        state.counters["net_p99_us"] = double(np99);
        state.counters["tcp_p50_us"] = double(tp50);
        state.counters["tcp_p99_us"] = double(tp99);
        state.counters["ratio_p50"] = double(np50) / double(tp50 ? tp50 : 1);
        state.counters["ratio_p99"] = double(np99) / double(tp99 ? tp99 : 1);
    }
}
BENCHMARK(BM_LatestRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Relay7Clients30Hz(benchmark::State& state)
{
    for (auto _ : state) {
        if (Net_Host(0, nullptr, 1, 8) != NET_OK) {
            state.SkipWithError("no host");
            return;
        }
        const std::string address = "127.0.0.1:" + std::to_string(Net_ListenPort());
        std::vector<std::unique_ptr<TestEnv::ChildProcess>> clients;
        for (int i = 0; i < 7; i++) {
            clients.push_back(std::make_unique<TestEnv::ChildProcess>());
            clients.back()->Start({Peer(), "relay", address, "30", std::to_string(kRelaySeconds)});
        }
        bool in[8] = {};
        int joined = 0;
        double cpu0 = 0;
        auto t0 = std::chrono::steady_clock::now();
        auto next = t0;
        int reported = 0;
        unsigned long long sent = 0, got = 0;
        while (reported < 7) {
            NetEvent e;
            while (Net_Poll(&e)) {
                if (e.type == NET_EV_PEER_JOINED && ++joined == 7) {
                    cpu0 = CpuSeconds();
                    t0 = std::chrono::steady_clock::now();
                }
                if (e.type == NET_EV_PEER_JOINED || e.type == NET_EV_PEER_LEFT)
                    in[e.peer] = e.type == NET_EV_PEER_JOINED;
                if (e.type == NET_EV_LATEST)
                    for (u8 q = 1; q < 8; q++)
                        if (in[q] && q != e.peer)
                            Net_SendLatest(q, e.peer, e.data, e.size);
            }
            for (auto& c : clients) {
                std::string line;
                unsigned long long s, g;
                if (c->ReadLine(&line, 0) && sscanf(line.c_str(), "relay %llu %llu", &s, &g) == 2) {
                    sent += s;
                    got += g;
                    reported++;
                }
            }
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["host_cpu"] = (CpuSeconds() - cpu0) / wall;
        state.counters["delivered"] = sent ? double(got) / double(sent * 6) : 0;
        Net_Close();
    }
}
BENCHMARK(BM_Relay7Clients30Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
