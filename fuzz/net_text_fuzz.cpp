// Fuzzes the texts the transport reads from outside: the bytes as a network
// simulation setting (refused, or every field within its limits), as the
// robot host's settings (every one within its range), and as the
// tunnel program's output cut into lines from pieces of sizes the input
// picks (no line holds a line end or passes the buffer, and every name found
// in one is one the name rule allows).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_internal.h"
#include "port_online_test.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "net_text_fuzz: %s\n", what);
        abort();
    }
}

void OnLine(void* user, const char* line)
{
    const size_t n = strlen(line);
    Check(n < sizeof(TunnelLines::buf) - 1, "line too long");
    Check(!strchr(line, '\n'), "line end in a line");
    ++*static_cast<size_t*>(user);
    char name[128];
    memset(name, 0x55, sizeof name);
    if (!Tunnel_FindName(line, name))
        return;
    const size_t len = strnlen(name, sizeof name);
    Check(len >= 8 && len <= 127, "name length");
    Check(memchr(name, '-', len) != nullptr, "name without a hyphen");
    for (size_t i = 0; i < len; i++) {
        const char c = name[i];
        Check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-', "name character");
    }
    const std::string whole = std::string("https://") + name + "." + NET_QUICK_TUNNEL_DOMAIN;
    Check(strstr(line, whole.c_str()) != nullptr, "name not in the line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    NetSim sim;
    memset(&sim, 0x55, sizeof sim);
    if (NetSim_Parse(&sim, text.c_str())) {
        if (sim.enabled) {
            Check(sim.latencyMs <= 1000000 && sim.jitterMs <= 1000000 && sim.stallMs <= 1000000, "delay past limit");
            Check(sim.lossPer10k <= 10000, "loss past 100 %");
            Check(sim.bandwidth <= 1000000u * 1024, "bandwidth past limit");
            Check(sim.rng & 1, "generator even");
            u64 prev = 0;
            for (u64 now = 1000; now < 1010; now++) {
                const u64 due = NetSim_Due(&sim, now, prev);
                Check(due >= prev && due >= now + sim.latencyMs &&
                          due <= (now + sim.latencyMs + sim.jitterMs + sim.stallMs > prev
                                      ? now + sim.latencyMs + sim.jitterMs + sim.stallMs
                                      : prev),
                      "due time");
                prev = due;
            }
        } else {
            Check(sim.latencyMs == 0 && sim.bandwidth == 0, "off but set");
        }
    } else {
        Check(!sim.enabled, "refused but on");
    }

    const OnlineTestSettings test = OnlineTest_Parse(text.c_str());
    Check(test.players >= 1 && test.players <= 8, "players out of 1..8");
    Check(test.progression == 4 || test.progression == 5 || test.progression == 7, "progression");
    Check(test.roundMs % 1000 == 0 && test.summaryMs % 1000 == 0 && test.lobbyMs % 1000 == 0, "seconds in ms");
    Check(test.level <= 0x7FFFFFFF && test.car <= 0x7FFFFFFF && test.rounds <= 0x7FFFFFFF, "a number past s32");

    // Piece sizes from a generator the input seeds.
    u32 x = 2166136261u;
    for (size_t i = 0; i < size; i++)
        x = (x ^ data[i]) * 16777619u;
    x |= 1;
    TunnelLines lines = {};
    size_t count = 0;
    for (size_t at = 0; at < size;) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const size_t piece = 1 + x % (x & 1 ? 16 : 4096);
        const size_t n = piece < size - at ? piece : size - at;
        TunnelLines_Feed(&lines, text.data() + at, u32(n), OnLine, &count);
        Check(lines.len < sizeof lines.buf, "buffer overrun");
        at += n;
    }
    return 0;
}
