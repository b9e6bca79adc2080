// online_fake.cpp -- the fake transport of online play's tests.
#include "online_fake.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <deque>

#include "port_online_local.h"

namespace OnlineFake {

namespace {

// Size of the per-peer tables. Setters ignore a peer of 8 or more, and GetStats reports 0 for it.
constexpr u32 kPeers = 8;
constexpr u16 kSystemPort = 50123;

// The payload is kept beside the event because ev.data is a bare pointer, filled in only when the
// event is polled.
struct Queued {
    NetEvent ev;
    Bytes data;
};

// Everything a test can set or read back, apart from the installed flag, so that assigning a fresh
// State resets it all.
struct State {
    NetError host = NET_OK, connect = NET_OK;
    std::string address = "10.0.0.7";
    std::deque<Queued> queue;
    Queued current; // the payload of the last polled event
    std::vector<Sent> sent;
    std::vector<SentLatest> latest;
    uint32_t rtt[kPeers] = {};
    uint32_t stale[kPeers] = {};
    u16 listenPort = 0;
    bool closed = false;
    uint64_t clock = 1000;
};
State s;
bool s_installed = false;

// A host asked for port 0 gets one of the system's choosing.
NetError Host(u16 port, const char*, int, int)
{
    // A failed host leaves port 0, even if an earlier one had succeeded.
    s.listenPort = s.host == NET_OK ? (port ? port : kSystemPort) : 0;
    return s.host;
}
NetError Connect(const char*, const char*) { return s.connect; }
// Only notes the call; queued events can still be polled afterwards.
void Close() { s.closed = true; }
int SendReliable(u8 peer, const void* data, u32 size)
{
    const u8* b = static_cast<const u8*>(data);
    // Copies the bytes, so the record outlives the sender's buffer.
    s.sent.push_back(Sent{peer, Bytes(b, b + size)});
    return 1;
}
int SendLatest(u8 peer, u8 key, const void* data, u32 size)
{
    const u8* b = static_cast<const u8*>(data);
    s.latest.push_back(SentLatest{peer, key, Bytes(b, b + size)});
    return 1;
}
// Moves the front event into s.current, which owns the payload until another event replaces it. An
// empty queue returns 0 and leaves both ev and the last payload alone.
int Poll(NetEvent* ev)
{
    if (s.queue.empty())
        return 0;
    s.current = std::move(s.queue.front());
    s.queue.pop_front();
    *ev = s.current.ev;
    // Taken after the move, so it points into s.current and not into the entry that was popped.
    ev->data = s.current.data.data();
    ev->size = u32(s.current.data.size());
    return 1;
}
int LocalAddress(char* out, u32 size)
{
    if (s.address.empty() || !size)
        return 0;
    // Cuts an address that is too long and still ends it with a zero; size 0 was turned away
    // above, leaving room for that zero.
    snprintf(out, size, "%s", s.address.c_str());
    return 1;
}
int GetStats(u8 peer, NetStats* stats)
{
    *stats = NetStats{};
    stats->rttMs = peer < kPeers ? s.rtt[peer] : 0;
    stats->staleDropped = peer < kPeers ? s.stale[peer] : 0;
    return 1;
}
u16 ListenPort() { return s.listenPort; }

// Filled by position, so the order must match the members of Transport in both tables.
const PortOnline::Transport kFake = {Host,          Connect,  Close, SendReliable, SendLatest, Poll,
                                     LocalAddress,  GetStats, ListenPort};
const PortOnline::Transport kReal = {Net_Host,         Net_Connect, Net_Close,       Net_SendReliable, Net_SendLatest,
                                     Net_Poll,         Net_LocalAddress, Net_GetStats, Net_ListenPort};

} // namespace

void Install()
{
    s = State{};
    s_installed = true;
}

// Leaves the state as it is: what was recorded can be read until the next Install.
void Remove() { s_installed = false; }

void SetHostResult(NetError e) { s.host = e; }
void SetConnectResult(NetError e) { s.connect = e; }
void SetLocalAddress(const std::string& address) { s.address = address; }

void Push(NetEventType type, uint8_t peer, Bytes data, NetError error, uint8_t key)
{
    NetEvent ev{};
    ev.type = type;
    ev.peer = peer;
    ev.key = key;
    ev.error = error;
    s.queue.push_back(Queued{ev, std::move(data)});
}

std::vector<Sent>& SentMessages() { return s.sent; }

// Returns copies, and skips empty messages because they have no type byte to compare.
std::vector<Sent> SentOfType(uint8_t type)
{
    std::vector<Sent> out;
    for (const Sent& m : s.sent)
        if (!m.data.empty() && m.data[0] == type)
            out.push_back(m);
    return out;
}

// Empties only the two records; queued events, results, statistics and the clock stay.
void Clear()
{
    s.sent.clear();
    s.latest.clear();
}
std::vector<SentLatest>& SentLatestValues() { return s.latest; }
void SetRtt(uint8_t peer, uint32_t ms)
{
    if (peer < kPeers)
        s.rtt[peer] = ms;
}
void SetStaleDropped(uint8_t peer, uint32_t count)
{
    if (peer < kPeers)
        s.stale[peer] = count;
}
bool Closed() { return s.closed; }
// Gives a reference, so a test moves time by assigning to it, and the next PortOnline::Now sees
// the change while the fake is installed.
uint64_t& Clock() { return s.clock; }

} // namespace OnlineFake

// Online play's transport and clock in the programs that link the fake, in
// place of the game's: the fake's while it is installed, else the real ones.
const PortOnline::Transport& PortOnline::Net() { return OnlineFake::s_installed ? OnlineFake::kFake : OnlineFake::kReal; }
u64 PortOnline::Now() { return OnlineFake::s_installed ? OnlineFake::s.clock : SDL_GetTicks(); }
