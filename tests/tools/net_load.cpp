// net-peer's load test: a host and seven clients, each in a process of its
// own, under whatever ZOLT_NET_SIM says.
//
//   net-peer load SECONDS
//     starts "load-host" and seven "load-client"s from this same program and
//     runs them for SECONDS: each client offers a 76-byte latest value at
//     30 Hz, which the host relays to the six others, and numbered reliable
//     messages of 1 to 60,000 bytes at 2 Hz, which the host echoes. Every
//     process checks what it gets: each reliable message once and in order,
//     latest values only ever newer, no peer leaving but as expected. After
//     two thirds of the time client 7 stops (SIGSTOP) while the host feeds
//     it, until the host drops it with NET_ERR_OVERFLOW; the other six go on.
//     Prints the figures and "load: ok", or each failure; exits 0 when all
//     held.
//   net-peer load-host                       (prints "port N")
//   net-peer load-client ADDRESS CODE STALLED
// Both read "stop" (say the figures and stop checking) and "exit"; the host
// also "feed PEER".
#include <SDL3/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "net_internal.h"
#include "net_pattern.h"

/** A line of output, written at once (net_peer.cpp). */
void Say(const char* fmt, ...) PORT_PRINTF(1, 2);

namespace {

// Host and clients are started from the same program, so both ends take the join code from this
// constant.
constexpr const char* kCode = "LOAD01";
// Size of a latest value. Bytes 0 to 3 hold the sender's running number, byte 4 its peer number,
// and the rest stay zero.
constexpr u32 kLatestSize = 76;
constexpr int kClients = 7;
// A peer number, not an index into the children: the child that reports "connected 7" is the one
// that gets stopped.
constexpr u8 kStalled = 7;


// Seconds on the steady clock, so a change of the system time cannot upset the schedule. Its zero
// point is arbitrary and only differences mean anything.
double NowS()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reliable message k of a peer: its size (1 and 60,000 among them) and bytes.
u32 ReliableSize(u32 peer, u32 k)
{
    // Messages 0, 10, 20 and so on have the largest size, and 1, 11, 21 and so on a single byte.
    // At two messages a second both extremes come round every five seconds.
    if (k % 10 == 0)
        return NET_MAX_MESSAGE;
    if (k % 10 == 1)
        return 1;
    // The other sizes are scrambled from peer and number with unsigned wrap-around. There is no
    // random state, so sender and receiver work out the same size without exchanging it.
    u32 x = peer * 100003u + k * 7919u + 1;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The remainder runs from 0 to NET_MAX_MESSAGE - 1, so adding 1 gives 1 to NET_MAX_MESSAGE and
    // never an empty message.
    return 1 + x % NET_MAX_MESSAGE;
}

std::vector<u8> Reliable(u32 peer, u32 k)
{
    // The seed depends on both peer and number, so two messages of equal size still get different
    // seeds. That is how a repeated, skipped or misdirected message shows up as a mismatch.
    return NetPattern::Make(peer * 1000003u + k, ReliableSize(peer, k));
}

// What the host feeds the client that stopped.
const std::vector<u8>& Feed()
{
    // Built on the first call and then reused. Host and client each build it in their own process
    // from the same seed, which lets the client recognise it. Seeds in Reliable() start at 1000003
    // for peer 1, so 99 is not among them.
    static const std::vector<u8> bytes = NetPattern::Make(99, NET_MAX_MESSAGE);
    return bytes;
}

// Lines of standard input, without blocking.
struct Input {
    // Bytes read but not yet handed out. A line cut off by the end of a read waits here for its
    // remainder, even across calls.
    std::string pending;
    /** The next whole line, or false; `ended` once the input is closed. */
    bool Next(std::string* line, bool* ended)
    {
        // Buffered lines go out before more input is read, so whole lines that arrived just before
        // the input closed are still delivered ahead of `ended`.
        for (;;) {
            const size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                *line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return true;
            }
            // Descriptor 0 with a timeout of 0 is a mere look: read() below is reached when it
            // will not block.
            pollfd p = {0, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return false;
            char b[1024];
            const ssize_t n = read(0, b, sizeof b);
            // A read error counts as the end of the input too. An unfinished last line is dropped.
            if (n <= 0) {
                *ended = true;
                return false;
            }
            pending.append(b, size_t(n));
        }
    }
};

// Hands each line of input to `command`; false once told to exit or the
// input ended.
template <class F>
bool Commands(Input& in, F command)
{
    std::string line;
    bool ended = false;
    while (in.Next(&line, &ended)) {
        // Lines after "exit" are left unhandled.
        if (line == "exit")
            return false;
        command(line);
    }
    return !ended;
}

int Fail(const char* what, unsigned a, unsigned b)
{
    // RunLoad() counts lines that begin with "fail ". The return value of 1 serves both as an exit
    // status and as an addend for a failure count.
    Say("fail %s %u %u", what, a, b);
    return 1;
}

// ---------------------------------------------------------------------------

struct PeerFigures {
    // `last` is the newest sample and stays after the peer has left, so its traffic still counts
    // in the totals. `maxQueued` is the highest of the sampled values; a peak between two samples
    // goes unseen.
    NetStats last = {};
    u32 maxQueued = 0;
};

// The host's single loop: take commands, drain the transport's events, feed the stopped client if
// told to, sample the figures, then sleep a millisecond. A non-zero result becomes the exit
// status, which RunLoad() checks.
int RunHost()
{
    if (Net_Host(0, kCode, 1, 8) != NET_OK)
        return Fail("host", 0, 0);
    // RunLoad() waits for this line before it starts the clients, as it needs the port for their
    // address.
    Say("port %u", Net_ListenPort());
    const double start = NowS();
    // Both arrays are indexed by peer number, with slot 0 never marked as joined. `expect` holds
    // the number of the next reliable message due from each peer.
    bool joined[8] = {};
    u32 expect[8] = {};
    std::map<int, PeerFigures> figures;
    int feed = -1, failures = 0;
    bool stopped = false;
    double nextFeed = 0, nextSample = 0;
    Input in;
    for (;;) {
        const bool more = Commands(in, [&](const std::string& line) {
            if (line.rfind("feed ", 0) == 0) {
                feed = atoi(line.c_str() + 5);
            } else if (line == "stop") {
                // From here on departures and refused echoes are no failures, since the clients
                // are about to exit. The contents of messages are still checked.
                stopped = true;
                rusage ru;
                getrusage(RUSAGE_SELF, &ru);
                // User plus system time of this process. Set against the wall time it gives a
                // percentage of one core: 3 s of CPU in 30 s prints 10.0.
                const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
                const double wall = NowS() - start;
                u64 bytesIn = 0, bytesOut = 0, stale = 0;
                u32 maxQueued = 0, stalledQueued = 0;
                for (const auto& [peer, f] : figures) {
                    bytesIn += f.last.bytesIn;
                    bytesOut += f.last.bytesOut;
                    stale += f.last.staleDropped;
                    // The stopped client's backlog is meant to grow huge, so it is kept apart and
                    // cannot hide the peak of the others.
                    if (peer == kStalled)
                        stalledQueued = f.maxQueued;
                    else
                        maxQueued = std::max(maxQueued, f.maxQueued);
                }
                Say("host seconds %.1f in %.0f out %.0f stale %.1f cpu %.1f queued %u stalled-queued %u", wall,
                    double(bytesIn) / wall, double(bytesOut) / wall, double(stale) / wall, 100 * cpu / wall, maxQueued,
                    stalledQueued);
            }
        });
        if (!more)
            break;
        NetEvent e;
        while (Net_Poll(&e)) {
            const u8 p = e.peer;
            if (e.type == NET_EV_PEER_JOINED && p >= 1 && p <= 7) {
                joined[p] = true;
            } else if (e.type == NET_EV_PEER_LEFT && p < 8) {
                joined[p] = false;
                Say("left %u %d", p, int(e.error));
                // The one departure allowed during the test is the fed client's, and only with an
                // overflow.
                if (!stopped && !(p == feed && e.error == NET_ERR_OVERFLOW))
                    failures += Fail("host-left", p, e.error);
            } else if (e.type == NET_EV_LATEST && p < 8) {
                if (e.key != 0 || e.size != kLatestSize)
                    failures += Fail("host-latest", p, e.size);
                // The sender's number becomes the key, so a receiver can keep the values of
                // different clients apart. With all seven joined, 210 values a second come in and
                // 1,260 go out.
                for (u8 q = 1; q < 8; q++)
                    if (joined[q] && q != p)
                        Net_SendLatest(q, p, e.data, e.size);
            } else if (e.type == NET_EV_RELIABLE && p < 8) {
                const std::vector<u8> want = Reliable(p, expect[p]);
                // The sizes are compared first, so memcmp() never reads past the end of `want`.
                // The number moves on even after a mismatch, so one lost message makes the later
                // ones fail as well.
                if (e.size != want.size() || memcmp(e.data, want.data(), e.size) != 0)
                    failures += Fail("host-reliable", p, expect[p]);
                expect[p]++;
                // The fed client's queue is being filled on purpose, so a refused echo to it is
                // expected. The number was already advanced above, hence the - 1.
                if (!Net_SendReliable(p, e.data, e.size) && !stopped && p != feed)
                    failures += Fail("host-echo", p, expect[p] - 1);
            }
        }
        const double now = NowS();
        // `feed` is -1 until the command comes, so it must be tested before it is used as an
        // index. One largest message at most every 0.05 s is up to 1.2 MB a second, and it ends
        // when the peer's departure clears `joined`.
        if (feed > 0 && joined[feed] && now >= nextFeed) {
            Net_SendReliable(u8(feed), Feed().data(), NET_MAX_MESSAGE);
            nextFeed = now + 0.05;
        }
        if (now >= nextSample) {
            for (u8 q = 1; q < 8; q++) {
                NetStats s;
                if (joined[q] && Net_GetStats(q, &s)) {
                    PeerFigures& f = figures[q];
                    f.last = s;
                    f.maxQueued = std::max(f.maxQueued, s.queuedBytes);
                }
            }
            nextSample = now + 0.1;
        }
        // Without the pause the loop would spin, and the CPU figure would show the spinning
        // instead of the transport's work.
        SDL_Delay(1);
    }
    Net_Close();
    return failures ? 1 : 0;
}

// ---------------------------------------------------------------------------

int RunClient(const char* address, u8 stalled)
{
    if (Net_Connect(address, kCode) != NET_OK)
        return Fail("connect", 0, 0);
    // `own` is -1 until the host has assigned a peer number; `over` is set once the session has
    // ended. Nothing is sent outside that span.
    int own = -1, failures = 0;
    bool stopped = false, over = false;
    // `sent` is the number of the next reliable message to send and `echoed` that of the next echo
    // due, so the two are equal when nothing is outstanding.
    u32 sent = 0, echoed = 0, latestSent = 0, latestGot = 0;
    s64 newest[8];
    // Starting at -1 lets number 0 pass as newer. The signed 64-bit type holds -1 as well as every
    // u32.
    std::fill(std::begin(newest), std::end(newest), -1);
    std::vector<u32> rtts;
    double nextLatest = 0, nextReliable = 0, nextSample = 0, joinedAt = 0;
    Input in;
    for (;;) {
        const bool more = Commands(in, [&](const std::string& line) {
            if (line == "stop") {
                // This also ends the sending below, so that outstanding echoes can arrive before
                // "exit" and the final comparison of `echoed` with `sent`.
                stopped = true;
                std::string list;
                for (u32 r : rtts)
                    list += (list.empty() ? "" : ",") + std::to_string(r);
                // Round trips go out as a list such as "0,1,1", or "-" when there are none, which
                // the parent reads as an empty list.
                Say("client %d sent %u echoed %u latest-sent %u latest-got %u rtts %s", own, sent, echoed, latestSent,
                    latestGot, list.empty() ? "-" : list.c_str());
            }
        });
        if (!more)
            break;
        NetEvent e;
        while (Net_Poll(&e)) {
            switch (e.type) {
            case NET_EV_CONNECTED:
                own = e.peer;
                joinedAt = NowS();
                Say("connected %d", own);
                break;
            case NET_EV_PEER_LEFT:
                Say("left %u %d", e.peer, int(e.error));
                if (!stopped && !(e.peer == stalled && e.error == NET_ERR_OVERFLOW))
                    failures += Fail("client-left", e.peer, e.error);
                break;
            case NET_EV_DISCONNECTED:
                Say("disconnected %d", int(e.error));
                over = true;
                if (!stopped && own != stalled)
                    failures += Fail("client-disconnected", u32(own), e.error);
                break;
            case NET_EV_RELIABLE: {
                // The stopped client gets feed messages mixed in with its echoes. They are told
                // apart by content and skipped without advancing `echoed`, or the next real echo
                // would be compared with the wrong message.
                if (own == stalled && e.size == NET_MAX_MESSAGE && memcmp(e.data, Feed().data(), e.size) == 0)
                    break;
                const std::vector<u8> want = Reliable(u32(own), echoed);
                if (e.peer != 0 || e.size != want.size() || memcmp(e.data, want.data(), e.size) != 0)
                    failures += Fail("client-echo", u32(own), echoed);
                echoed++;
                break;
            }
            case NET_EV_LATEST: {
                latestGot++;
                u32 seq = 0;
                if (e.size == kLatestSize)
                    memcpy(&seq, e.data, 4);
                // Gaps are fine, repeats and steps back are not: after 5, number 8 passes, and
                // then 7 or another 8 fails. The size is tested before byte 4 is read, and a
                // client's own value must never come back to it.
                if (e.peer != 0 || e.size != kLatestSize || e.key != e.data[4] || e.key == own ||
                    s64(seq) <= newest[e.key])
                    failures += Fail("client-latest", e.key, seq);
                else
                    newest[e.key] = seq;
                break;
            }
            default:
                break;
            }
        }
        const double now = NowS();
        if (own > 0 && !over && !stopped) {
            // After a stop the schedule starts afresh instead of catching up.
            if (now - nextLatest > 1)
                nextLatest = now;
            if (now - nextReliable > 1)
                nextReliable = now;
            if (now >= nextLatest) {
                u8 value[kLatestSize] = {};
                memcpy(value, &latestSent, 4);
                value[4] = u8(own);
                latestSent++;
                Net_SendLatest(0, 0, value, sizeof value);
                // Stepping from the due time rather than from now keeps the average at 30 Hz
                // despite the sleeps. A value due at 10.000 s but sent at 10.004 s is still
                // followed by one due at 10.033 s.
                nextLatest += 1.0 / 30;
            }
            if (now >= nextReliable) {
                const std::vector<u8> b = Reliable(u32(own), sent);
                // The client that was stopped may find its connection gone
                // before it polls the news.
                if (!Net_SendReliable(0, b.data(), u32(b.size())) && own != stalled)
                    failures += Fail("client-send", u32(own), sent);
                sent++;
                nextReliable += 0.5;
            }
            if (now >= nextSample) {
                NetStats s;
                // From the third second on, when a round trip has surely
                // been measured: on loopback it can be 0 ms.
                if (Net_GetStats(0, &s) && now - joinedAt >= 3)
                    rtts.push_back(s.rttMs);
                nextSample = now + 1;
            }
        }
        SDL_Delay(1);
    }
    // A client whose session ended, or that was stopped, may rightly lack echoes. For the others
    // RunLoad() leaves three seconds between "stop" and "exit" so that the last ones can return.
    if (!over && own != stalled && echoed != sent)
        failures += Fail("client-echoes-missing", sent, echoed);
    Net_Close();
    return failures ? 1 : 0;
}

// ---------------------------------------------------------------------------

struct Child {
    // A child as the parent sees it. `in` and `out` are named from the child's side: the parent
    // writes to `in` and reads from `out`. `pending` holds an unfinished line, and `peer` stays -1
    // until the child reports its number.
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string pending;
    int peer = -1;
};

bool Spawn(Child* c, const std::vector<std::string>& args)
{
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return false;
    c->pid = fork();
    if (c->pid < 0)
        return false;
    if (c->pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // The child must drop its copy of the writing end, or its own standard input could never
        // reach its end.
        close(toChild[1]);
        close(fromChild[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // This path names the running program itself, wherever it was started from. The strings
        // behind `argv` belong to `args` and live until the new image takes over.
        execv("/proc/self/exe", argv.data());
        // _exit() skips the parent's exit handlers and buffered output, which the fork has copied.
        // The non-zero status then shows up when the child is waited for.
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    c->in = toChild[1];
    c->out = fromChild[0];
    // Gather() reads until nothing is left; on a blocking pipe that last read would hang.
    fcntl(c->out, F_SETFL, fcntl(c->out, F_GETFL) | O_NONBLOCK);
    return true;
}

void Tell(Child& c, const char* line)
{
    const std::string s = std::string(line) + "\n";
    // RunLoad() ignores SIGPIPE, so writing to a child that has ended returns an error here
    // instead of killing the parent.
    if (write(c.in, s.data(), s.size()) < 0) {
        // it has ended; its exit status says why
    }
}

// Whole lines each child wrote within `ms`, as (child index, line).
std::vector<std::pair<int, std::string>> Gather(std::vector<Child>& kids, int ms)
{
    std::vector<std::pair<int, std::string>> lines;
    std::vector<pollfd> fds;
    for (const Child& c : kids)
        fds.push_back({c.out, POLLIN, 0});
    // Returns as soon as any child has written, or after `ms` with nothing. Children not yet
    // started have -1 as descriptor, which poll() passes over, so this works while only the host
    // is running.
    if (poll(fds.data(), fds.size(), ms) <= 0)
        return lines;
    for (size_t i = 0; i < kids.size(); i++) {
        char b[65536];
        ssize_t n;
        while ((n = read(kids[i].out, b, sizeof b)) > 0)
            kids[i].pending.append(b, size_t(n));
        // One read may bring several lines or part of one. Whole lines are taken out and the rest
        // waits for the next call.
        for (size_t nl; (nl = kids[i].pending.find('\n')) != std::string::npos;) {
            lines.emplace_back(int(i), kids[i].pending.substr(0, nl));
            kids[i].pending.erase(0, nl + 1);
        }
    }
    return lines;
}

u32 Percentile(std::vector<u32> v, double p)
{
    // Sorts its own copy and picks by rank: of 10 samples, 0.5 takes index 5 and 0.99 index 9. The
    // cap keeps p = 1 inside the vector.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

int RunLoad(int seconds)
{
    signal(SIGPIPE, SIG_IGN);
    // Index 0 is the host and 1 to 7 are the clients. These indices need not match the peer
    // numbers the host hands out.
    std::vector<Child> kids(1 + kClients);
    if (!Spawn(&kids[0], {"net-peer", "load-host"}))
        return 1;
    int port = 0, failures = 0;
    for (double end = NowS() + 10; !port && NowS() < end;)
        for (const auto& [i, line] : Gather(kids, 100))
            if (i == 0 && line.rfind("port ", 0) == 0)
                port = atoi(line.c_str() + 5);
    if (!port) {
        Say("load: the host did not start");
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    for (int i = 1; i <= kClients; i++)
        Spawn(&kids[size_t(i)], {"net-peer", "load-client", address, kCode, std::to_string(kStalled)});

    std::vector<u32> rtts;
    std::string hostFigures;
    // -1 means not heard of yet. `toldOfIt` counts the clients that were told of client 7's
    // overflow.
    int stalledChild = -1, hostDropped = -1, stalledEnd = -1, toldOfIt = 0;
    // Sorts one line of output into the totals. The child's index matters, as host and clients
    // both write "left" lines: the host's gives the reason for the drop, a client's shows that the
    // news reached it.
    const auto take = [&](int i, const std::string& line) {
        Child& c = kids[size_t(i)];
        if (line.rfind("fail ", 0) == 0) {
            Say("load: %s %s", i ? ("client " + std::to_string(c.peer)).c_str() : "host", line.c_str());
            failures++;
        } else if (line.rfind("connected ", 0) == 0) {
            c.peer = atoi(line.c_str() + 10);
            if (c.peer == kStalled)
                stalledChild = i;
        } else if (i == 0 && line.rfind("left ", 0) == 0 && atoi(line.c_str() + 5) == kStalled) {
            // Offset 7 skips "left 7 ", which relies on the peer number having one digit.
            hostDropped = atoi(line.c_str() + 7);
        } else if (i > 0 && line == "left 7 " + std::to_string(NET_ERR_OVERFLOW)) {
            toldOfIt++;
        } else if (i > 0 && line.rfind("disconnected ", 0) == 0 && c.peer == kStalled) {
            stalledEnd = atoi(line.c_str() + 13);
        } else if (line.rfind("host ", 0) == 0) {
            hostFigures = line;
        } else if (line.rfind("client ", 0) == 0) {
            const size_t at = line.find(" rtts ");
            if (at == std::string::npos)
                return;
            // Stops at the first character that is no digit, so "-" adds nothing.
            for (const char* p = line.c_str() + at + 6; *p >= '0' && *p <= '9';) {
                char* end;
                rtts.push_back(u32(strtoul(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
            }
        }
    };
    // Lines until `untilS`, or until the host dropped client 7 when `drop` is set.
    const auto pump = [&](double untilS, bool drop) {
        while (NowS() < untilS && !(drop && hostDropped >= 0))
            for (const auto& [i, line] : Gather(kids, 20))
                take(i, line);
    };
    const double start = NowS();
    // With 30 seconds asked for, this is 20 s of undisturbed traffic with all clients taking part.
    pump(start + seconds * 2.0 / 3, false);
    if (stalledChild < 0) {
        Say("load: client 7 never joined");
        failures++;
    } else {
        // The client is frozen before the feeding starts, so it cannot take anything in and the
        // host's queue for it must grow.
        kill(kids[size_t(stalledChild)].pid, SIGSTOP);
        Tell(kids[0], "feed 7");
        pump(NowS() + 60, true);
        // Resumed whether or not the host dropped it in time, as a stopped process could neither
        // learn of its end nor obey "stop" and "exit".
        kill(kids[size_t(stalledChild)].pid, SIGCONT);
        if (hostDropped != NET_ERR_OVERFLOW) {
            Say("load: the host dropped client 7 with %d, not %d", hostDropped, int(NET_ERR_OVERFLOW));
            failures++;
        }
    }
    // The others run on for at least 2 s after the drop. With 30 seconds asked for, a drop at 22 s
    // means going on to 30 s, one at 34 s to 36 s.
    pump(std::max(NowS() + 2, start + seconds), false);
    // Everyone is told to stop before anyone is told to exit, or the first departures would be
    // counted as failures by those still checking.
    for (Child& c : kids)
        Tell(c, "stop");
    pump(NowS() + 3, false);
    for (Child& c : kids)
        Tell(c, "exit");
    for (size_t i = 0; i < kids.size(); i++) {
        int status = 0;
        pid_t r = 0;
        // Each child gets up to 10 s. Its output is read meanwhile, so that it cannot block on a
        // full pipe and late "fail" lines still count.
        for (const double end = NowS() + 10; (r = waitpid(kids[i].pid, &status, WNOHANG)) == 0 && NowS() < end;) {
            for (const auto& [k, line] : Gather(kids, 10))
                take(k, line);
            usleep(10000); // the pipes of those that ended are always readable
        }
        if (r == 0) {
            kill(kids[i].pid, SIGKILL);
            // SIGKILL cannot be ignored, so this wait may block; it also clears away the dead
            // process.
            waitpid(kids[i].pid, &status, 0);
            Say("load: %s %d did not end", i ? "client" : "host", i ? kids[i].peer : 0);
            failures++;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // Death by a signal counts as well. The raw wait status is printed, so an exit status
            // of 1 appears as 256.
            Say("load: %s %d ended with status %d", i ? "client" : "host", i ? kids[i].peer : 0, status);
            failures++;
        }
    }
    // Once resumed, client 7 may find that the host closed the connection or that it was lost;
    // either is accepted. Still -1 means it never reported an end.
    if (stalledChild >= 0 && stalledEnd != NET_ERR_HOST_CLOSED && stalledEnd != NET_ERR_LOST) {
        Say("load: client 7 ended with %d", stalledEnd);
        failures++;
    }
    if (toldOfIt != kClients - 1) {
        Say("load: %d of the other clients heard client 7 was dropped", toldOfIt);
        failures++;
    }
    Say("load: %s", hostFigures.c_str());
    Say("load: rtt p50 %u ms p99 %u ms over %zu samples", Percentile(rtts, 0.5), Percentile(rtts, 0.99), rtts.size());
    Say("load: %s", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

} // namespace

// argv[1] must exist; main() checks that before calling. It passes on whatever begins with "load",
// so an unknown mode or a missing argument ends in the usage line and status 2.
int NetLoad_Main(int argc, char** argv)
{
    const std::string mode = argv[1];
    if (mode == "load" && argc > 2)
        return RunLoad(atoi(argv[2]));
    if (mode == "load-host")
        return RunHost();
    if (mode == "load-client" && argc > 4)
        return RunClient(argv[2], u8(atoi(argv[4])));
    fprintf(stderr, "usage: net-peer load SECONDS\n");
    return 2;
}
