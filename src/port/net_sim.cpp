// net_sim.cpp -- a bad network on a good one: the setting's text, and when a
// held-back frame is due.
#include <SDL3/SDL.h>

#include <cstring>

#include "net_internal.h"

namespace {

constexpr double kMaxValue = 1000000;

u32 Next(u32* rng)
{
    u32 x = *rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *rng = x;
    return x;
}

// A decimal number with an optional fraction; `end` is left just after it.
bool Number(const char* s, const char** end, double* out)
{
    double v = 0;
    bool digits = false;
    for (; *s >= '0' && *s <= '9'; s++) {
        digits = true;
        if (v <= kMaxValue)
            v = v * 10 + (*s - '0');
    }
    if (*s == '.') {
        double scale = 0.1;
        for (s++; *s >= '0' && *s <= '9'; s++, scale /= 10) {
            digits = true;
            v += (*s - '0') * scale;
        }
    }
    *end = s;
    *out = v;
    return digits;
}

bool Apply(NetSim* sim, const char* key, size_t keyLen, double v)
{
    const auto is = [key, keyLen](const char* name) { return strlen(name) == keyLen && memcmp(key, name, keyLen) == 0; };
    if (is("lat")) {
        sim->latencyMs = u32(v);
    } else if (is("jitter")) {
        sim->jitterMs = u32(v);
    } else if (is("loss")) {
        if (v > 100)
            return false;
        sim->lossPer10k = u32(v * 100 + 0.5);
    } else if (is("stall")) {
        sim->stallMs = u32(v);
    } else if (is("bw")) {
        sim->bandwidth = u32(v * 1024);
    } else if (is("seed")) {
        sim->rng = (u32(v) * 0x9E3779B1u) | 1;
    } else {
        return false;
    }
    return true;
}

} // namespace

int NetSim_Parse(NetSim* sim, const char* text)
{
    *sim = {};
    if (!text || !*text)
        return 1;
    NetSim s = {};
    s.enabled = 1;
    s.stallMs = 200;
    s.rng = u32(SDL_GetPerformanceCounter()) | 1;
    for (const char* p = text;;) {
        const char* eq = strchr(p, '=');
        const char* comma = strchr(p, ',');
        if (!eq || (comma && comma < eq))
            return 0;
        const char* end;
        double v;
        if (!Number(eq + 1, &end, &v) || (*end != ',' && *end) || v > kMaxValue || !Apply(&s, p, size_t(eq - p), v))
            return 0;
        if (!*end)
            break;
        p = end + 1;
    }
    *sim = s;
    return 1;
}

// A lost frame is late by the stall and holds back the frames behind it, as
// a resent segment would; the stall is not added on top of the frames ahead,
// or stalls would pile up at any steady loss and the delay grow for ever.
u64 NetSim_Due(NetSim* sim, u64 now, u64 prevDue)
{
    u64 t = now + sim->latencyMs;
    if (sim->jitterMs)
        t += Next(&sim->rng) % (u64(sim->jitterMs) + 1);
    if (sim->lossPer10k && Next(&sim->rng) % 10000 < sim->lossPer10k)
        t += sim->stallMs;
    return t > prevDue ? t : prevDue;
}
