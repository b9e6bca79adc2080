// net_thread.cpp -- the transport's face to the game and the "net" thread
// behind it: sessions start and end here, the game's sends and polls meet the
// thread under one lock, and the thread runs every socket with select:
// accepting, connecting (through name lookups on "net-resolve" threads and
// retries), reading, writing, and the flush at the end.
#include <SDL3/SDL.h>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net_internal.h"

// Serves every connection of a session from one thread over non-blocking sockets, which live in a
// fixed set of slots inside g_net. Each pass of ThreadMain waits in select, drains the wake
// socket, accepts, lets Step move each used slot on, and then ClientStep advances the client from
// lookup to attempt to timed retry. The game's calls queue data or take events under Net_Lock and
// use Wake to cut the wait short. Net_BeginSession resets all state before a thread exists, and
// Net_Close joins the thread before freeing what it used. A lookup can outlast its session, so its
// ResolveJob belongs to two holders and goes with the last of them.
struct ResolveJob {
    std::atomic<int> refs{2}; // the lookup thread's and the client record's
    std::atomic<int> done{0};
    char host[256] = {};
    char port[8] = {};
    addrinfo* result = nullptr;
};

namespace {

// Limits the TCP connect to one address; the TLS handshake then gets a deadline of the same
// length, counted afresh.
constexpr u64 kAttemptMs = 5000;
// Counted from Net_Connect and tested when an attempt fails or while a lookup is still running, so
// a connect begun at 29 s may still finish after 30 s.
constexpr u64 kTriesMs = 30000;
// The wait doubles after each failure up to the last value: 250, 500, 1000, 2000, 4000, 4000 ms.
constexpr u32 kFirstRetryMs = 250;
constexpr u32 kLastRetryMs = 4000;
constexpr u64 kFlushMs = 300;
// Bounds one connection's share of a pass, so that a fast sender cannot keep the others waiting.
constexpr int kReadsPerPass = 8;
// An fd_set has room for descriptors 0 to 1023; FD_SET on a higher one would write outside it, so
// every socket is checked against this before use.
constexpr int kHighestSocket = 1023;
// Any routable public address serves: the socket is only connected, never
// used, to learn which local address the system would send from.
constexpr const char* kOutsideAddress = "1.1.1.1";

SDL_Thread* s_thread;
std::atomic<int> s_stop;

// Created at the first call; C++ guarantees that two threads arriving together still get the same
// mutex.
SDL_Mutex* Lock()
{
    static SDL_Mutex* const lock = SDL_CreateMutex();
    return lock;
}

// One thread serves all sockets, so a single blocking call would stall every peer. The present
// flags are read first so that O_NONBLOCK is added to them and replaces none.
bool NonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Small messages: the data waits in the transport, where a latest value can
// still be replaced, rather than in the kernel.
void Tune(int fd)
{
    // With the low-water mark, select reports the socket writable only while less than 16 KB is
    // unsent. The results are ignored because the connection works without these options, only
    // with more delay.
    int one = 1, sendBuffer = 32768, lowWater = 16384;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
}

// The byte makes the thread's select return; its value means nothing. If the socket's buffer is
// full the byte is lost without harm, since those already waiting end the select just as well.
void Wake()
{
    if (g_net.wake >= 0)
        send(g_net.wake, "w", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A UDP socket connected to itself: what Wake sends on it arrives on it. Failure is tolerated:
// with -1 the session runs on, and Wait polls at short intervals instead.
int OpenWake()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: bind with port 0 lets the system choose a port, getsockname writes that
    // port back into the address, and connect then aims the socket at it.
    if (fd > kHighestSocket || !NonBlocking(fd) || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// fetch_sub answers the count before the subtraction, so the holder that sees 1 is the last and
// frees the job: 2 becomes 1 for the first, 1 becomes 0 for the second. Null is accepted.
void DropJob(ResolveJob* job)
{
    if (job && job->refs.fetch_sub(1) == 1) {
        if (job->result)
            freeaddrinfo(job->result);
        delete job;
    }
}

// Works on the job alone and never touches g_net, so a session may end and another begin while
// getaddrinfo still blocks.
void* ResolveMain(void* data)
{
    pthread_setname_np(pthread_self(), "net-resolve");
    ResolveJob* job = static_cast<ResolveJob*>(data);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(job->host, job->port, &hints, &list) != 0)
        list = nullptr;
    job->result = list;
    // Must follow the write of the result: whoever loads 1 from done is then sure to see the
    // finished list.
    job->done.store(1);
    DropJob(job);
    return nullptr;
}

// Under the lock.
void ForgetLookup()
{
    NetClient& cl = g_net.client;
    DropJob(cl.job);
    cl.job = nullptr;
    // Both point into the job's address list, which may just have been freed.
    cl.addrs = nullptr;
    cl.addr = nullptr;
}

// Under the lock.
bool StartLookup()
{
    NetClient& cl = g_net.client;
    ForgetLookup();
    ResolveJob* job = new (std::nothrow) ResolveJob;
    if (!job)
        return false;
    snprintf(job->host, sizeof job->host, "%s", cl.host);
    snprintf(job->port, sizeof job->port, "%u", cl.port);
    // A plain detached thread: it frees all it has when it ends, whenever
    // that is.
    pthread_t t;
    if (pthread_create(&t, nullptr, ResolveMain, job) != 0) {
        // No thread took its reference, so the job is deleted outright; DropJob would only lower
        // the count to 1.
        delete job;
        return false;
    }
    pthread_detach(t);
    cl.job = job;
    cl.phase = CLIENT_RESOLVING;
    return true;
}

// The first address from `a` on that takes a connection gets a slot.
void TryAddresses(addrinfo* a, u64 now)
{
    NetClient& cl = g_net.client;
    for (; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM, a->ai_protocol);
        if (fd < 0)
            continue;
        if (fd > kHighestSocket || !NonBlocking(fd)) {
            close(fd);
            continue;
        }
        Tune(fd);
        // EINPROGRESS is the usual answer of a non-blocking connect. Its outcome shows later, when
        // select reports the socket writable and Connected asks for it; a connect that succeeds at
        // once takes the same path.
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            close(fd);
            continue;
        }
        Net_Lock();
        // Without a slot nothing else owns the descriptor, so it is closed here.
        if (!Net_OpenSlot(fd, CONN_CONNECTING, now)) {
            close(fd);
            NetClient_AttemptFailed(NET_ERR_LOST, now);
        } else {
            // Remembered so that NextAddress can go on with the one after it if this attempt
            // fails.
            cl.addr = a;
            cl.phase = CLIENT_ATTEMPTING;
            cl.attemptEnd = now + kAttemptMs;
        }
        Net_Unlock();
        return;
    }
    // Reached when the list is used up, or was empty because NextAddress had no address left. The
    // whole round counts as one failure, and the retry starts with a new lookup.
    Net_Lock();
    NetClient_AttemptFailed(NET_ERR_UNREACHABLE, now);
    Net_Unlock();
}

void NextAddress(Conn* c, u64 now)
{
    Net_Lock();
    Net_FreeSlot(c);
    addrinfo* next = g_net.client.addr ? g_net.client.addr->ai_next : nullptr;
    Net_Unlock();
    TryAddresses(next, now);
}

// Only marks the connection, and the first reason stands. Step sees the mark at the end of its
// pass and calls NetConn_Finish.
void DropUnderLock(Conn* c, NetError reason)
{
    Net_Lock();
    if (!c->dropReason)
        c->dropReason = reason;
    Net_Unlock();
}

void ClientStep(u64 now)
{
    NetClient& cl = g_net.client;
    // Only a slot still in CONN_CONNECTING is timed out here. Once TCP is up the slot has another
    // state, the loop finds none, and the phase alone does no harm.
    if (cl.phase == CLIENT_ATTEMPTING && now >= cl.attemptEnd) {
        for (int i = 0; i < NET_SLOTS; i++)
            if (Net_Slot(i)->state == CONN_CONNECTING) {
                NextAddress(Net_Slot(i), now);
                return;
            }
    } else if (cl.phase == CLIENT_WAITING && now >= cl.retryAt) {
        Net_Lock();
        if (!StartLookup())
            NetClient_GiveUp(NET_ERR_LOST);
        Net_Unlock();
    } else if (cl.phase == CLIENT_RESOLVING) {
        // The result may be read only after done reads 1; before that the lookup thread may still
        // be writing it.
        if (cl.job && cl.job->done.load()) {
            if (cl.job->result) {
                // The list still belongs to the job, which is therefore kept while its addresses
                // are being tried.
                cl.addrs = cl.job->result;
                TryAddresses(cl.addrs, now);
            } else {
                Net_Lock();
                ForgetLookup();
                NetClient_AttemptFailed(NET_ERR_ADDRESS, now);
                Net_Unlock();
            }
        } else if (now >= cl.deadline) {
            // A lookup for a try after the last one is over tells nothing new:
            // the last attempt's reason stands.
            Net_Lock();
            NetClient_GiveUp(cl.failures ? cl.lastError : NET_ERR_ADDRESS);
            Net_Unlock();
        }
    }
}

// An answer of 0 means the handshake waits for the socket; the slot stays in CONN_TLS and a later
// pass calls again.
void TlsStep(Conn* c, u64 now)
{
    const int r = NetTls_Handshake(c);
    if (r > 0) {
        Net_Lock();
        NetConn_SendRequest(c, now);
        Net_Unlock();
    } else if (r < 0) {
        DropUnderLock(c, NET_ERR_TLS);
    }
}

void Connected(Conn* c, u64 now)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Writable says that the connect has ended, not how; SO_ERROR holds the outcome, and any error
    // moves on to the next address.
    if (getsockopt(c->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
        NextAddress(c, now);
        return;
    }
    // A socket numbered like one select saw closed this pass may still be on
    // its way.
    sockaddr_storage peer;
    socklen_t peerLen = sizeof peer;
    // Without a peer the socket is not connected yet. The state is left alone, so a later pass
    // asks again until attemptEnd.
    if (getpeername(c->sock, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return;
    if (!g_net.client.tls) {
        Net_Lock();
        NetConn_SendRequest(c, now);
        Net_Unlock();
        return;
    }
    if (!NetTls_Open(c, g_net.client.host)) {
        DropUnderLock(c, NET_ERR_TLS);
        return;
    }
    Net_Lock();
    c->state = CONN_TLS;
    c->deadline = now + kAttemptMs;
    Net_Unlock();
    // The client speaks first in TLS, and Wait watches such a slot for writing only when the
    // handshake has asked for it. Without this call both sides would wait for each other.
    TlsStep(c, now);
}

// The raw counters are raised outside the lock by the network thread, also from the TLS callbacks.
// The statistics are read by the game under the lock, so callers hold it while moving the counts
// over.
void AddCounted(Conn* c)
{
    c->stats.bytesIn += c->rawIn;
    c->stats.bytesOut += c->rawOut;
    c->rawIn = 0;
    c->rawOut = 0;
}

void ReadSome(Conn* c, u64 now)
{
    bool closed = false, failed = false;
    for (int i = 0; i < kReadsPerPass && !closed && !failed; i++) {
        // A full buffer ends the loop; what is left waits in the kernel until NetConn_Received has
        // made room.
        const u32 room = NET_RX_SIZE - c->rxLen;
        if (!room)
            break;
        if (c->tls) {
            const int n = NetTls_Read(c, c->rx + c->rxLen, room);
            if (n == 0)
                break;
            // NetTls_Read answers -2 for the peer's end of the stream, -1 for an error and 0 when
            // nothing more can be read now.
            closed = n == -2;
            failed = n == -1;
            if (n > 0)
                c->rxLen += u32(n);
            continue;
        }
        const ssize_t n = recv(c->sock, c->rx + c->rxLen, room, 0);
        if (n > 0) {
            c->rxLen += u32(n);
            c->rawIn += u64(n);
        } else if (n == 0) {
            closed = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            failed = true;
        }
    }
    Net_Lock();
    // Raw bytes count, not decrypted ones, so part of a TLS record also proves the peer alive. The
    // test must come before AddCounted, which clears rawIn.
    if (c->rawIn)
        c->lastRecv = now;
    AddCounted(c);
    // What arrived before the end counts first: a refusal followed by the
    // host's close reads as the refusal.
    NetConn_Received(c, now);
    if (closed && !c->dropReason)
        c->dropReason = g_net.isHost ? NET_ERR_LOST : NET_ERR_HOST_CLOSED;
    if (failed && !c->dropReason)
        c->dropReason = NET_ERR_LOST;
    Net_Unlock();
}

// The simulated bandwidth's bucket: what the time since the last refill
// adds, up to what it holds. 0 without a cap.
u32 Refill(Conn* c, u64 now)
{
    // A token is one byte: at 10000 B/s, 50 ms add 500. The ceiling keeps a long idle time from
    // turning into an unlimited burst, and the time test guards the unsigned subtraction against a
    // clock that went back.
    const u32 bw = g_net.sim.enabled ? g_net.sim.bandwidth : 0;
    if (!bw)
        return 0;
    if (now > c->bwTime)
        c->bwTokens += double(now - c->bwTime) * bw / 1000.0;
    if (c->bwTokens > NET_SIM_BUCKET)
        c->bwTokens = NET_SIM_BUCKET;
    c->bwTime = now;
    return bw;
}

// Sends as much as the socket (and a simulated bandwidth) takes; answers
// whether output is left.
bool WriteSome(Conn* c, u64 now)
{
    const bool capped = Refill(c, now) != 0;
    for (;;) {
        if (c->dropReason)
            return false;
        // Less than one whole byte may go, or a TLS record has left the bucket in debt; a later
        // pass tries again after a refill.
        if (capped && c->bwTokens < 1) {
            Net_Lock();
            const bool left = NetConn_HasOutput(c) != 0;
            Net_Unlock();
            return left;
        }
        // The next frame is asked for only when the last has gone out entirely, so frames never
        // mix and a latest value stays replaceable for as long as possible.
        if (c->txOff >= c->txLen) {
            Net_Lock();
            const int more = NetConn_NextFrame(c);
            Net_Unlock();
            if (!more)
                return false;
        }
        // With 3000 bytes left and 1200.7 tokens, a plain socket is offered 1200.
        u32 left = c->txLen - c->txOff;
        // A TLS record cannot be cut short once begun: it goes whole, and the
        // bucket owes the difference.
        if (capped && !c->tls && left > u32(c->bwTokens))
            left = u32(c->bwTokens);
        long n;
        if (c->tls) {
            // Mbed TLS wants a write that would block repeated with the same arguments. That holds
            // here: on 0 txOff stands still, so the next call offers the same bytes.
            n = NetTls_Write(c, c->tx + c->txOff, left);
            if (n < 0) {
                DropUnderLock(c, NET_ERR_LOST);
                return false;
            }
        } else {
            n = send(c->sock, c->tx + c->txOff, left, MSG_NOSIGNAL);
            if (n > 0) {
                c->rawOut += u64(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                DropUnderLock(c, NET_ERR_LOST);
                return false;
            } else {
                n = 0;
            }
        }
        // Net_GetStats reads txOff and the statistics from the game's thread, so both change under
        // the lock.
        Net_Lock();
        c->txOff += u32(n);
        AddCounted(c);
        Net_Unlock();
        // Under TLS this may go below zero: 500 tokens less a 1300-byte write leave -800, which
        // 10000 B/s pays back in 80 ms.
        if (capped)
            c->bwTokens -= double(n);
        if (n == 0)
            return true;
    }
}

void Accept(u64 now)
{
    // Bounds the connections taken in one pass. Those left over keep the listening socket
    // readable, so the next select reports them again.
    for (int i = 0; i < NET_SLOTS; i++) {
        sockaddr_storage from = {};
        socklen_t len = sizeof from;
        const int fd = accept(g_net.listen, reinterpret_cast<sockaddr*>(&from), &len);
        if (fd < 0)
            return;
        if (fd > kHighestSocket || !NonBlocking(fd)) {
            close(fd);
            continue;
        }
        Tune(fd);
        u8 addr[16] = {};
        if (from.ss_family == AF_INET6) {
            memcpy(addr, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, 16);
        } else {
            addr[10] = addr[11] = 0xFF;
            memcpy(addr + 12, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, 4);
        }
        Net_Lock();
        Conn* c = Net_OpenSlot(fd, CONN_HTTP, now);
        if (c)
            memcpy(c->from, addr, 16);
        Net_Unlock();
        if (!c)
            close(fd);
    }
}

void Step(Conn* c, bool readable, bool writable, u64 now)
{
    if (c->state == CONN_CONNECTING) {
        if (writable)
            Connected(c, now);
    } else if (c->state == CONN_TLS) {
        if (readable || writable)
            TlsStep(c, now);
    } else if (readable || (c->tls && NetTls_Pending(c))) {
        // Bytes that Mbed TLS already holds do not make the socket readable, which is why pending
        // data leads here too.
        ReadSome(c, now);
    }
    if (c->delayHead) {
        Net_Lock();
        NetConn_DueFrames(c, now);
        Net_Unlock();
    }
    // The state is tested anew because the steps above may have freed the slot or moved it on, as
    // Connected does.
    if (c->state != CONN_FREE && c->state != CONN_CONNECTING && !c->dropReason) {
        Net_Lock();
        if (c->overflowed)
            c->dropReason = NET_ERR_OVERFLOW;
        else
            NetConn_Timers(c, now);
        Net_Unlock();
        if (c->state >= CONN_HTTP)
            WriteSome(c, now);
    }
    // Comes last, so that a reason set anywhere above ends the connection in this same pass.
    if (c->state != CONN_FREE && c->dropReason) {
        Net_Lock();
        NetConn_Finish(c, now);
        Net_Unlock();
    }
}

void Wait(fd_set* rd, fd_set* wr)
{
    FD_ZERO(rd);
    FD_ZERO(wr);
    int top = -1;
    const auto watch = [&top](int fd, fd_set* set) {
        FD_SET(fd, set);
        if (fd > top)
            top = fd;
    };
    // Without a wake socket the game's sends cannot interrupt select, so the wait has to be short.
    int ms = g_net.wake >= 0 ? 100 : 5;
    if (g_net.wake >= 0)
        watch(g_net.wake, rd);
    if (g_net.listen >= 0)
        watch(g_net.listen, rd);
    // A finished lookup makes no socket ready; it is found only by looking at the job again.
    if (g_net.client.phase == CLIENT_RESOLVING && ms > 20)
        ms = 20;
    const bool capped = g_net.sim.enabled && g_net.sim.bandwidth;
    const u64 now = Net_Now();
    Net_Lock();
    for (int i = 0; i < NET_SLOTS; i++) {
        Conn* c = Net_Slot(i);
        if (c->state == CONN_FREE)
            continue;
        if (c->state == CONN_CONNECTING) {
            watch(c->sock, wr);
            continue;
        }
        watch(c->sock, rd);
        if (c->state == CONN_TLS) {
            if (c->tlsWantWrite)
                watch(c->sock, wr);
        } else if (NetConn_HasOutput(c)) {
            // Under a bandwidth cap the bucket, not the socket, says when
            // the next bytes may go.
            if (capped && ms > 1)
                ms = 1;
            else if (!capped)
                watch(c->sock, wr);
        }
        // select would sleep on data that has already left the kernel, so the wait drops to zero.
        if (c->tls && c->state != CONN_TLS && NetTls_Pending(c))
            ms = 0;
        if (c->delayHead) {
            const u64 due = c->delayHead->due;
            // A frame due in 12 ms cuts a wait of 100 to 12. The comparison is made in 64 bits
            // before the cast, so a distant time cannot overflow the int.
            const int wait = due <= now ? 0 : due - now < u64(ms) ? int(due - now) : ms;
            if (wait < ms)
                ms = wait;
        }
    }
    // Released before select; otherwise the game's calls would block for the whole wait.
    Net_Unlock();
    timeval tv = {ms / 1000, (ms % 1000) * 1000};
    if (select(top + 1, rd, wr, nullptr, &tv) < 0) {
        if (errno != EINTR) {
            SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "net: select failed: %d", errno);
            // Keeps a lasting error from turning the loop into a busy one. The sets are cleared
            // below because select leaves them undefined after an error.
            SDL_Delay(1);
        }
        FD_ZERO(rd);
        FD_ZERO(wr);
    }
}

// What is queued gets a short while to go out; then every joined peer gets a
// close frame, so that it reads the end as a close and not as a lost line.
void Flush()
{
    // Real time rather than Net_Now, which a program may replace: with a clock that stands still
    // the limit would never be reached.
    const u64 start = SDL_GetTicks();
    for (;;) {
        bool left = false;
        for (int i = 0; i < NET_SLOTS; i++) {
            Conn* c = Net_Slot(i);
            if (c->state == CONN_JOINED && !c->dropReason && WriteSome(c, Net_Now()))
                left = true;
        }
        if (!left || SDL_GetTicks() - start >= kFlushMs)
            break;
        SDL_Delay(1);
    }
    for (int i = 0; i < NET_SLOTS; i++) {
        Conn* c = Net_Slot(i);
        // A close frame sent in the middle of an unfinished frame would be read as part of that
        // frame's data.
        if (c->state != CONN_JOINED || c->dropReason || c->txOff < c->txLen)
            continue;
        // Two header bytes plus the four of the mask are all that an empty frame takes. WebSocket
        // clients must mask what they send and servers must not, so a host passes no mask.
        u8 frame[6], mask[4];
        const u32 r = Net_NextRandom();
        memcpy(mask, &r, 4);
        const u32 n = Ws_BuildFrame(frame, WS_CLOSE, nullptr, 0, g_net.isHost ? nullptr : mask);
        if (c->tls)
            NetTls_Write(c, frame, n);
        else
            send(c->sock, frame, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    Net_Lock();
    for (int i = 0; i < NET_SLOTS; i++)
        if (Net_Slot(i)->state != CONN_FREE)
            Net_FreeSlot(Net_Slot(i));
    Net_Unlock();
}

int ThreadMain(void*)
{
    while (!s_stop.load()) {
        fd_set rd, wr;
        Wait(&rd, &wr);
        if (g_net.wake >= 0 && FD_ISSET(g_net.wake, &rd)) {
            char drain[64];
            // Empties the socket, so that many wakes cost one pass; a byte left behind would end
            // the next select at once.
            while (recv(g_net.wake, drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
        }
        u64 now = Net_Now();
        if (g_net.listen >= 0 && FD_ISSET(g_net.listen, &rd))
            Accept(now);
        for (int i = 0; i < NET_SLOTS; i++) {
            Conn* c = Net_Slot(i);
            if (c->state == CONN_FREE)
                continue;
            // A slot set up during this pass has a socket select never saw.
            const bool seen = c->sock >= 0 && FD_ISSET(c->sock, &rd);
            const bool seenW = c->sock >= 0 && FD_ISSET(c->sock, &wr);
            Step(c, seen, seenW, now);
        }
        // Takes the time afresh, as the steps above may have used some, and runs after the loop
        // because it may free or open a slot.
        ClientStep(Net_Now());
    }
    Flush();
    return 0;
}

void FreeEvents()
{
    for (EventNode* e = g_net.eventHead; e;) {
        EventNode* next = e->next;
        free(e);
        e = next;
    }
    // The polled node has already left the list and is freed on its own. After this, the data of
    // the last event the game took is gone.
    free(g_net.polled);
    g_net.eventHead = g_net.eventTail = g_net.polled = nullptr;
    g_net.eventBytes = 0;
}

bool StartThread()
{
    // Net_Close leaves the flag set, so without this a new thread would end at once.
    s_stop.store(0);
    s_thread = SDL_CreateThread(ThreadMain, "net", nullptr);
    return s_thread != nullptr;
}

// Answers a socket that is bound but not yet listening, or -1. With V6ONLY off one IPv6 socket
// takes IPv4 peers as well; if any step of that fails, plain IPv4 is tried. Loopback uses IPv4
// only.
int Listen(u16 port, int loopbackOnly)
{
    const int one = 1, off = 0;
    if (!loopbackOnly) {
        const int fd = socket(AF_INET6, SOCK_STREAM, 0);
        if (fd >= 0) {
            sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(port);
            if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                return fd;
            close(fd);
        }
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    a.sin_port = htons(port);
    // Also on loopback: a host that starts again soon after its last session
    // must find its port, whatever connections of that session linger.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    close(fd);
    return -1;
}

// Under the lock.
void ReadSimulation()
{
    NetSim& sim = g_net.sim;
    if (!NetSim_Parse(&sim, Port_Env("ZOLT_NET_SIM"))) {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "net: ZOLT_NET_SIM not understood, ignored");
    } else if (sim.enabled) {
        // Loss is kept in parts per 10000, so 250 prints as 2.50%.
        SDL_Log("net: simulating lat=%u jitter=%u loss=%.2f%% stall=%u bw=%u B/s", sim.latencyMs, sim.jitterMs,
                sim.lossPer10k / 100.0, sim.stallMs, sim.bandwidth);
    }
}

} // namespace

// Weak: a test program runs the transport on a clock of its own.
__attribute__((weak)) u64 Net_Now()
{
    return SDL_GetTicks();
}

void Net_Lock()
{
    SDL_LockMutex(Lock());
}

void Net_Unlock()
{
    SDL_UnlockMutex(Lock());
}

// A xorshift generator: a state other than zero never becomes zero, while zero would stay zero for
// good. Room codes come from NetTls_Random instead.
u32 Net_NextRandom()
{
    u32 x = g_net.rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_net.rng = x;
    return x;
}

void Net_QueueEvent(NetEventType type, u8 peer, u8 key, NetError error, const u8* data, u32 size)
{
    // Node and data share one block, so a single free releases both, and the event's pointer lives
    // as long as its node. When memory runs out the event is dropped.
    EventNode* e = static_cast<EventNode*>(malloc(sizeof(EventNode) + size));
    if (!e)
        return;
    u8* copy = reinterpret_cast<u8*>(e + 1);
    if (size)
        memcpy(copy, data, size);
    e->next = nullptr;
    e->event = {type, peer, key, error, size ? copy : nullptr, size};
    if (g_net.eventTail)
        g_net.eventTail->next = e;
    else
        g_net.eventHead = e;
    g_net.eventTail = e;
    g_net.eventBytes += size;
}

// Called under the lock. CLIENT_DONE matches no branch of ClientStep, so no further try follows.
void NetClient_GiveUp(NetError error)
{
    Net_QueueEvent(NET_EV_DISCONNECTED, 0, 0, error, nullptr, 0);
    g_net.client.phase = CLIENT_DONE;
}

void NetClient_AttemptFailed(NetError error, u64 now)
{
    NetClient& cl = g_net.client;
    if (now >= cl.deadline) {
        NetClient_GiveUp(error);
        return;
    }
    // A count above zero tells ClientStep that lastError comes from a real attempt and not from
    // its starting value.
    cl.failures++;
    cl.phase = CLIENT_WAITING;
    cl.retryAt = now + cl.retryMs;
    cl.retryMs = cl.retryMs * 2 > kLastRetryMs ? kLastRetryMs : cl.retryMs * 2;
    cl.lastError = error;
}

const char* Net_ClientKey()
{
    return g_net.client.wsKey;
}

void Net_BeginSession(int host, const char* roomCode, int maxPlayers)
{
    // Joins the old thread first; only then may g_net be overwritten.
    Net_Close();
    Net_Lock();
    g_net = {};
    // Zero is a valid descriptor, so the cleared fields must be set to -1 to mean none.
    g_net.listen = -1;
    g_net.wake = -1;
    g_net.isHost = host;
    // Held to 2 to 8: 1 becomes 2, and 12 becomes 8.
    g_net.maxPlayers = maxPlayers < 2 ? 2 : maxPlayers > 8 ? 8 : maxPlayers;
    // The lowest bit is forced on because Net_NextRandom cannot leave a state of zero.
    g_net.rng = u32(SDL_GetPerformanceCounter()) | 1;
    if (roomCode)
        snprintf(g_net.roomCode, sizeof g_net.roomCode, "%s", roomCode);
    for (int i = 0; i < NET_SLOTS; i++) {
        *Net_Slot(i) = {};
        Net_Slot(i)->sock = -1;
    }
    if (host)
        Net_ForgetGuards();
    ReadSimulation();
    g_net.active = 1;
    Net_Unlock();
}

// Binds and listens before the thread starts, so a port that cannot be had is reported by the
// return value and not by a later event.
NetError Net_Host(u16 port, const char* roomCode, int loopbackOnly, int maxPlayers)
{
    Net_BeginSession(1, roomCode, maxPlayers);
    g_net.wake = OpenWake();
    const int fd = Listen(port, loopbackOnly);
    if (fd < 0 || fd > kHighestSocket || !NonBlocking(fd) || listen(fd, 8) != 0) {
        if (fd >= 0)
            close(fd);
        Net_Close();
        return NET_ERR_BIND;
    }
    // Until here the socket is closed by hand on failure; from here on Net_Close owns it.
    g_net.listen = fd;
    if (!StartThread()) {
        Net_Close();
        return NET_ERR_BIND;
    }
    return NET_OK;
}

NetError Net_Connect(const char* address, const char* roomCode)
{
    NetAddress a;
    // Checked before Net_BeginSession, so an address that does not parse leaves a running session
    // untouched.
    if (!address || !Ws_ParseAddress(address, &a))
        return NET_ERR_ADDRESS;
    Net_BeginSession(0, roomCode && *roomCode ? roomCode : a.code, 2);
    g_net.wake = OpenWake();
    NetClient& cl = g_net.client;
    snprintf(cl.host, sizeof cl.host, "%s", a.host);
    cl.port = a.port;
    cl.tls = a.tls;
    cl.deadline = Net_Now() + kTriesMs;
    cl.retryMs = kFirstRetryMs;
    cl.lastError = NET_ERR_UNREACHABLE;
    Net_Lock();
    const bool looking = StartLookup();
    Net_Unlock();
    if (!looking || !StartThread()) {
        Net_Close();
        return NET_ERR_LOST;
    }
    // Says only that the lookup has begun; how the connection fares is told later through events.
    return NET_OK;
}

void Net_Close()
{
    if (s_thread) {
        // Set before the wake, so that the woken thread finds it. The join then lasts as long as
        // Flush needs.
        s_stop.store(1);
        Wake();
        SDL_WaitThread(s_thread, nullptr);
        s_thread = nullptr;
    }
    Net_Lock();
    for (int i = 0; i < NET_SLOTS; i++)
        if (Net_Slot(i)->state != CONN_FREE)
            Net_FreeSlot(Net_Slot(i));
    // Gives up only the session's share of the job; a lookup thread still running frees it when it
    // ends.
    ForgetLookup();
    g_net.client = {};
    if (g_net.listen >= 0)
        close(g_net.listen);
    if (g_net.wake >= 0)
        close(g_net.wake);
    g_net.listen = -1;
    g_net.wake = -1;
    FreeEvents();
    g_net.active = 0;
    Net_Unlock();
}

int Net_IsActive()
{
    return g_net.active;
}

// Succeeds when at least one joined peer took the message; nobody joined, or nobody able to take
// it, gives 0.
int Net_SendReliable(u8 peer, const void* data, u32 size)
{
    if (!g_net.active || size > NET_MAX_MESSAGE || (!data && size))
        return 0;
    const u8 type = NET_MSG_RELIABLE;
    int taken = 0;
    Net_Lock();
    for (int i = 0; i < NET_SLOTS; i++) {
        Conn* c = Net_Slot(i);
        if (c->state == CONN_JOINED && (peer == NET_PEER_ALL || c->peer == peer))
            taken += NetConn_Queue(c, &c->reliable, WS_BINARY, &type, 1, data, size);
    }
    Net_Unlock();
    // Done after unlocking, so that the woken thread does not run straight into the lock.
    if (taken)
        Wake();
    return taken > 0;
}

// Each peer has one place per key, 0 to 7, and a newer value overwrites one not yet sent. Two
// sends on key 3 before a frame goes out deliver the second alone and raise staleDropped by 1.
int Net_SendLatest(u8 peer, u8 key, const void* data, u32 size)
{
    if (!g_net.active || size > NET_MAX_MESSAGE || (!data && size) || key > 7)
        return 0;
    int taken = 0;
    Net_Lock();
    for (int i = 0; i < NET_SLOTS; i++) {
        Conn* c = Net_Slot(i);
        if (c->state != CONN_JOINED || (peer != NET_PEER_ALL && c->peer != peer))
            continue;
        Latest& l = c->latest[key];
        // The buffer only grows. If realloc fails, the old block and any value pending in it stay
        // as they were.
        if (size > l.cap) {
            u8* grown = static_cast<u8*>(realloc(l.data, size));
            if (!grown)
                continue;
            l.data = grown;
            l.cap = size;
        }
        if (l.pending)
            c->stats.staleDropped++;
        if (size)
            memcpy(l.data, data, size);
        l.size = size;
        l.pending = 1;
        taken++;
    }
    Net_Unlock();
    if (taken)
        Wake();
    return taken > 0;
}

// The event's data stays valid until the next Net_Poll or Net_Close, since the node is kept in
// polled until then. An empty queue gives 0 and leaves the caller's event unwritten.
int Net_Poll(NetEvent* event)
{
    Net_Lock();
    free(g_net.polled);
    g_net.polled = g_net.eventHead;
    if (EventNode* e = g_net.polled) {
        g_net.eventHead = e->next;
        if (!g_net.eventHead)
            g_net.eventTail = nullptr;
        g_net.eventBytes -= e->event.size;
        *event = e->event;
    }
    Net_Unlock();
    return g_net.polled != nullptr;
}

int Net_GetStats(u8 peer, NetStats* stats)
{
    int found = 0;
    Net_Lock();
    for (int i = 0; i < NET_SLOTS && !found; i++) {
        const Conn* c = Net_Slot(i);
        if (c->state != CONN_JOINED || c->peer != peer)
            continue;
        *stats = c->stats;
        // Summed in 64 bits and cut to the 32-bit maximum below, so a large backlog cannot wrap to
        // a small number.
        u64 queued = u64(c->control.bytes) + c->reliable.bytes + (c->txLen - c->txOff);
        for (const Latest& l : c->latest)
            if (l.pending)
                queued += l.size;
        stats->queuedBytes = queued > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(queued);
        found = 1;
    }
    Net_Unlock();
    return found;
}

// Asks the system for the port, so a session hosted on port 0 learns which one it was given; 0
// means not listening.
u16 Net_ListenPort()
{
    sockaddr_storage a = {};
    socklen_t len = sizeof a;
    if (g_net.listen < 0 || getsockname(g_net.listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

int Net_LocalAddress(char* out, u32 size)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    inet_pton(AF_INET, kOutsideAddress, &a.sin_addr);
    socklen_t len = sizeof a;
    // Connecting a UDP socket sends nothing: it only makes the system choose a route, and with it
    // the local address that getsockname reads.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_addr.s_addr != 0;
    close(fd);
    if (!ok)
        return 0;
    const u32 v = ntohl(a.sin_addr.s_addr);
    const int n = snprintf(out, size, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    return n > 0 && u32(n) < size;
}

// Needs room for length + 1 characters, with length at most 32. The alphabet leaves out 0, 1, I, L
// and O, which are easily confused when read aloud or typed.
int Net_RandomCode(char* out, u32 length)
{
    static const char kAlphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    static_assert(sizeof kAlphabet - 1 == 31);
    u8 bytes[32];
    if (length > 32 || !NetTls_Random(bytes, length))
        return 0;
    // A byte of 40 leaves 9 after the division by 31 and picks 'B'.
    for (u32 i = 0; i < length; i++)
        out[i] = kAlphabet[bytes[i] % 31];
    out[length] = 0;
    return 1;
}

const char* Net_ErrorName(NetError error)
{
    static const char* const kNames[] = {
        "ok",
        "address not found",
        "could not connect",
        "not a game host",
        "different game version",
        "wrong room code",
        "game is full",
        "host closed the game",
        "left the game",
        "connection lost",
        "connection timed out",
        "invalid data received",
        "connection too slow",
        "could not open the port",
        "secure connection failed",
    };
    // The names are found by position, so their order must follow NetError's values. The unsigned
    // cast turns a negative value into a large one, which the range check catches.
    const unsigned i = unsigned(error);
    return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "unknown error";
}
