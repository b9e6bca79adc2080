// net_session.cpp -- one connection's life after its socket is there: the
// upgrade heads, cutting and putting frames together, the session messages
// that admit a client and carry the game's messages, the timers, the next
// frame to send, and freeing and reporting a dropped connection. Everything
// here runs under the network lock.
#include <SDL3/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net_internal.h"

namespace {

// Received bytes enter at NetConn_Received, which finishes the upgrade head, cuts frames and
// passes them through Deliver to Handle, where the connection's state picks the handler. Output
// goes the other way: handlers only append to the control and reliable queues, and
// NetConn_NextFrame later turns one entry at a time into wire bytes. A failure anywhere just
// records a reason with Drop; NetConn_Finish must run afterwards to free the slot and report it.
// All connections share the fixed slot table and g_net, whose isHost flag decides which side of
// the protocol runs.
constexpr u64 kHandshakeMs = 5000;
constexpr u64 kClosingMs = 1000;
// Compared with a strict greater-than, so a joined connection is dropped at the first check where
// the gap has reached 15000 ms.
constexpr u64 kSilenceMs = 14999;
constexpr u64 kPingMs = 1000;
constexpr u64 kLongestRttMs = 3599999;
constexpr u64 kRejectDelayMs = 1000;
constexpr u64 kRejectDelayMaxMs = 30000;
constexpr u64 kGuardForgetMs = 600000;

Conn s_conns[NET_SLOTS] = {};

// Wrong room codes by address, for everything but loopback: each failure
// doubles how long the next one from there waits for its answer.
struct Guard {
    u8 from[16];
    // Zero marks the record as free, whatever the other fields hold.
    u32 failures;
    u64 last;
};
Guard s_guards[16];

// The first reason wins, so a follow-on error cannot hide the cause. Nothing is freed here:
// callers up the stack may still be using the connection and its buffers.
void Drop(Conn* c, NetError reason)
{
    if (!c->dropReason)
        c->dropReason = reason;
}

void FreeQueue(Queue* q)
{
    for (QueueNode* n = q->head; n;) {
        QueueNode* next = n->next;
        free(n);
        n = next;
    }
    *q = {};
}

// The caller owns the returned node and must free it. The tail is cleared with the last node, or
// the next append would write through a freed pointer.
QueueNode* PopQueue(Queue* q)
{
    QueueNode* n = q->head;
    if (n) {
        q->head = n->next;
        if (!q->head)
            q->tail = nullptr;
        q->bytes -= n->size;
    }
    return n;
}

void FreeDelayed(Conn* c);

void FreeSlot(Conn* c)
{
    FreeDelayed(c);
    if (c->sock >= 0)
        close(c->sock);
    if (c->tls)
        NetTls_Free(c);
    free(c->rx);
    free(c->msg);
    free(c->tx);
    FreeQueue(&c->control);
    FreeQueue(&c->reliable);
    for (Latest& l : c->latest)
        free(l.data);
    *c = {};
    // Zero is a valid descriptor, so after the wipe the socket has to be marked as absent by hand.
    c->sock = -1;
}

// Matches any 127.x.x.x address in its IPv4-mapped IPv6 form, or the IPv6 loopback address.
bool Loopback(const u8 from[16])
{
    static const u8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const u8 kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return (memcmp(from, kMapped, 12) == 0 && from[12] == 127) || memcmp(from, kOne, 16) == 0;
}

// Looks up an address and clears expired records on the way. When asked to make one, it takes a
// free record or else overwrites the one whose last failure is oldest. A new record still has zero
// failures and so counts as free until the caller raises the count.
Guard* FindGuard(const u8 from[16], u64 now, bool make)
{
    Guard* oldest = &s_guards[0];
    for (Guard& g : s_guards) {
        if (g.failures && now - g.last > kGuardForgetMs)
            g.failures = 0;
        if (g.failures && memcmp(g.from, from, 16) == 0)
            return &g;
        if (!g.failures || (oldest->failures && g.last < oldest->last))
            oldest = &g;
    }
    if (!make)
        return nullptr;
    *oldest = {};
    memcpy(oldest->from, from, 16);
    return oldest;
}

// The slot stays open in CONN_CLOSING so the answer can still be sent; NetConn_Timers drops it
// once the output is gone or the deadline passes.
void QueueReject(Conn* c, u8 reason, u64 now)
{
    const u8 m[2] = {NET_MSG_REJECT, reason};
    NetConn_Queue(c, &c->control, WS_BINARY, m, sizeof m);
    c->state = CONN_CLOSING;
    c->deadline = now + kClosingMs;
}

// A wrong room code is answered after a delay, the slot kept busy meanwhile,
// so that guesses are bounded by the slots; an address that keeps guessing
// waits longer each time. Loopback is where every tunnelled player comes
// from, so it gets the delay alone.
void RejectCode(Conn* c, u64 now)
{
    g_net.wrongCodes++;
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "net: wrong room code (%u so far)", g_net.wrongCodes);
    u64 delay = kRejectDelayMs;
    if (!Loopback(c->from)) {
        Guard* g = FindGuard(c->from, now, true);
        g->failures++;
        g->last = now;
        // Failures 1, 2, 3 wait 1000, 2000, 4000 ms; the sixth would give 32000 and is capped at
        // 30000. From the seventh on the shift is skipped, so a large count can never shift past
        // the width of the type.
        delay = g->failures > 6 ? kRejectDelayMaxMs : kRejectDelayMs << (g->failures - 1);
        if (delay > kRejectDelayMaxMs)
            delay = kRejectDelayMaxMs;
    }
    // Leaving CONN_AWAIT_HELLO now means Handle ignores any further hello on this connection, so
    // each one gets a single guess. NetConn_Timers sends the stored reason at rejectAt.
    c->state = CONN_CLOSING;
    c->rejectLater = NET_ERR_REJECT_ROOM_CODE;
    c->rejectAt = now + delay;
    c->deadline = c->rejectAt + kClosingMs;
}

bool CodeMatches(const u8* code, u32 length)
{
    const u32 own = u32(strlen(g_net.roomCode));
    const u32 n = own < length ? own : length;
    // A length mismatch sets this to 1 and the loop only ors bits in, so it can't be cleared
    // again. The loop doesn't stop at the first wrong byte, which keeps its timing from showing
    // how much of a guess was right; volatile keeps the compiler from shortening it.
    volatile u8 diff = own != length;
    for (u32 i = 0; i < n; i++)
        diff = diff | u8(code[i] ^ u8(g_net.roomCode[i]));
    return diff == 0;
}

// Both loops run before the newcomer's state changes, so it is neither in its own list nor told of
// its own arrival. With peers 1 and 3 joined and 2 arriving, the welcome is type, 2, 2, 1, 3: own
// number, count, then the others. It uses the control queue, which is sent ahead of all game
// messages.
void Admit(Conn* c, u8 peer, u64 now)
{
    u8 welcome[3 + 8] = {NET_MSG_WELCOME, peer, 0};
    for (Conn& o : s_conns)
        if (o.state == CONN_JOINED && welcome[2] < 8)
            welcome[3 + welcome[2]++] = o.peer;
    NetConn_Queue(c, &c->control, WS_BINARY, welcome, 3u + welcome[2]);
    const u8 joined[2] = {NET_MSG_PEER_JOINED, peer};
    for (Conn& o : s_conns)
        if (o.state == CONN_JOINED)
            NetConn_Queue(&o, &o.reliable, WS_BINARY, joined, sizeof joined);
    c->state = CONN_JOINED;
    c->peer = peer;
    c->lastPing = now;
    if (Guard* g = FindGuard(c->from, now, false))
        g->failures = 0;
    Net_QueueEvent(NET_EV_PEER_JOINED, peer, 0, NET_OK, nullptr, 0);
}

void OnHello(Conn* c, const u8* m, u32 n, u64 now)
{
    // The hello is the type, four magic bytes, the version with its low byte first, the code's
    // length at byte 7, then the code. The size test must come first, as it is what allows byte 7
    // to be read.
    if (n < 8 || m[0] != NET_MSG_HELLO || memcmp(m + 1, "ZOLT", 4) != 0 || n != 8u + m[7]) {
        Drop(c, NET_ERR_PROTOCOL);
        return;
    }
    // Tested before the code, so a client of another version learns the real cause and doesn't
    // count as a wrong guess.
    if ((m[5] | m[6] << 8) != NET_VERSION) {
        QueueReject(c, NET_ERR_REJECT_VERSION, now);
        return;
    }
    if (!CodeMatches(m + 8, m[7])) {
        RejectCode(c, now);
        return;
    }
    // Number 0 is the host itself, so a limit of 4 admits peers 1 to 3. The lowest free number is
    // taken, which means a number is used again after its owner leaves.
    for (int peer = 1; peer < g_net.maxPlayers; peer++) {
        bool used = false;
        for (const Conn& o : s_conns)
            used = used || (o.state == CONN_JOINED && o.peer == peer);
        if (!used) {
            Admit(c, u8(peer), now);
            return;
        }
    }
    QueueReject(c, NET_ERR_REJECT_FULL, now);
}

void OnWelcome(Conn* c, const u8* m, u32 n)
{
    if (n >= 3 && m[0] == NET_MSG_WELCOME && n == 3u + m[2] && m[1] >= 1 && m[1] <= 7 && m[2] <= 7) {
        const u8 own = m[1];
        c->state = CONN_JOINED;
        // On a client the one connection leads to the host, so everything received on it is
        // reported as coming from peer 0. The client's own number travels only in the connected
        // event, queued ahead of the peer events.
        c->peer = 0;
        Net_QueueEvent(NET_EV_CONNECTED, own, 0, NET_OK, nullptr, 0);
        Net_QueueEvent(NET_EV_PEER_JOINED, 0, 0, NET_OK, nullptr, 0);
        for (u32 i = 0; i < m[2]; i++)
            if (m[3 + i] >= 1 && m[3 + i] <= 7 && m[3 + i] != own)
                Net_QueueEvent(NET_EV_PEER_JOINED, m[3 + i], 0, NET_OK, nullptr, 0);
        g_net.client.phase = CLIENT_DONE;
    } else if (n == 2 && m[0] == NET_MSG_REJECT && m[1] >= NET_ERR_REJECT_VERSION && m[1] <= NET_ERR_REJECT_FULL) {
        Drop(c, NetError(m[1]));
    } else {
        Drop(c, NET_ERR_NOT_HOST);
    }
}

// The joined and left notices are accepted only on a client; sent to a host they fall through to
// the protocol error. A reliable message may have an empty body, while a latest message needs its
// key byte, 0 to 7.
void OnJoined(Conn* c, const u8* m, u32 n)
{
    const bool client = !g_net.isHost;
    if (n == 0) {
        Drop(c, NET_ERR_PROTOCOL);
    } else if (m[0] == NET_MSG_PEER_JOINED && client && n == 2 && m[1] >= 1 && m[1] <= 7) {
        Net_QueueEvent(NET_EV_PEER_JOINED, m[1], 0, NET_OK, nullptr, 0);
    } else if (m[0] == NET_MSG_PEER_LEFT && client && n == 3 && m[1] >= 1 && m[1] <= 7) {
        Net_QueueEvent(NET_EV_PEER_LEFT, m[1], 0, m[2] >= 15 ? NET_ERR_LOST : NetError(m[2]), nullptr, 0);
    } else if (m[0] == NET_MSG_RELIABLE) {
        Net_QueueEvent(NET_EV_RELIABLE, c->peer, 0, NET_OK, m + 1, n - 1);
    } else if (m[0] == NET_MSG_LATEST && n >= 2 && m[1] <= 7) {
        Net_QueueEvent(NET_EV_LATEST, c->peer, m[1], NET_OK, m + 2, n - 2);
    } else {
        Drop(c, NET_ERR_PROTOCOL);
    }
    if (g_net.eventBytes + c->delayBytes > NET_EVENT_LIMIT)
        Drop(c, NET_ERR_OVERFLOW);
}

// One whole message or control frame, as the session sees it.
void Handle(Conn* c, u8 opcode, const u8* data, u32 size, u64 now)
{
    if (opcode == WS_CLOSE) {
        Drop(c, g_net.isHost ? NET_ERR_PEER_CLOSED : NET_ERR_HOST_CLOSED);
    } else if (opcode == WS_PING) {
        NetConn_Queue(c, &c->control, WS_PONG, data, size);
    } else if (opcode == WS_PONG) {
        // The payload is the clock value that NetConn_Timers put in its ping, low byte first. The
        // peer could send back anything, so a time in the future or an hour or more old leaves the
        // last measurement unchanged.
        if (size == 8) {
            u64 t = 0;
            for (int i = 7; i >= 0; i--)
                t = t << 8 | data[i];
            if (t <= now && now - t <= kLongestRttMs)
                c->stats.rttMs = u32(now - t);
        }
    } else if (c->state == CONN_AWAIT_HELLO) {
        OnHello(c, data, size, now);
    } else if (c->state == CONN_AWAIT_WELCOME) {
        OnWelcome(c, data, size);
    } else if (c->state == CONN_JOINED) {
        OnJoined(c, data, size);
    }
}

// Where every frame cut from the stream goes: handled at once, or held back
// while a bad network is simulated. Held bytes count toward the limit on
// received payloads, so a peer that floods a slowed connection is dropped
// instead of growing it without bound.
void Deliver(Conn* c, u8 opcode, const u8* data, u32 size, u64 now)
{
    if (!g_net.sim.enabled) {
        Handle(c, opcode, data, size, now);
        return;
    }
    DelayedFrame* d = static_cast<DelayedFrame*>(malloc(sizeof(DelayedFrame) + size));
    if (!d) {
        Drop(c, NET_ERR_LOST);
        return;
    }
    d->next = nullptr;
    // The due time is never earlier than the previous frame's, so the list stays sorted and frames
    // keep their order. If the last one is due at 1200 and this one works out at 1110, it also
    // gets 1200.
    d->due = NetSim_Due(&g_net.sim, now, c->lastDue);
    d->opcode = opcode;
    d->size = size;
    // The payload has to be copied, because it points into receive buffers that are reused before
    // the frame is due.
    if (size)
        memcpy(d->Data(), data, size);
    c->lastDue = d->due;
    if (c->delayTail)
        c->delayTail->next = d;
    else
        c->delayHead = d;
    c->delayTail = d;
    c->delayBytes += size;
    if (g_net.eventBytes + c->delayBytes > NET_EVENT_LIMIT)
        Drop(c, NET_ERR_OVERFLOW);
}

void FreeDelayed(Conn* c)
{
    for (DelayedFrame* d = c->delayHead; d;) {
        DelayedFrame* next = d->next;
        free(d);
        d = next;
    }
    c->delayHead = c->delayTail = nullptr;
    c->delayBytes = 0;
}

void RemoveFront(Conn* c, u32 n)
{
    memmove(c->rx, c->rx + n, c->rxLen - n);
    c->rxLen -= n;
}

// The upgrade head: answered on the host, checked on a client. Answers
// whether frames may follow.
bool HandleHead(Conn* c, u64 now)
{
    const u32 len = Ws_HeadLength(c->rx, c->rxLen < NET_MAX_HEAD ? c->rxLen : NET_MAX_HEAD);
    // An unfinished head waits for more bytes, but only up to NET_MAX_HEAD; beyond that it is
    // treated as a failed one.
    if (!len && c->rxLen < NET_MAX_HEAD)
        return false;
    bool ok = false;
    char key[64];
    if (len) {
        // The parsers take a terminated string, so the byte behind the head is zeroed for the call
        // and put back. It may already be the first byte of a frame that arrived in the same read.
        const u8 after = c->rx[len];
        c->rx[len] = 0;
        const char* head = reinterpret_cast<const char*>(c->rx);
        ok = g_net.isHost ? Ws_ParseRequest(head, key) : Ws_CheckResponse(head, g_net.client.wsKey);
        c->rx[len] = after;
        RemoveFront(c, len);
    }
    if (!g_net.isHost) {
        if (!ok) {
            Drop(c, NET_ERR_NOT_HOST);
            return false;
        }
        c->state = CONN_AWAIT_WELCOME;
        // The room code must be at most 32 characters to fit. The hello goes to the control queue
        // because NetConn_NextFrame sends nothing else before the connection is joined.
        u8 hello[8 + 32] = {NET_MSG_HELLO, 'Z', 'O', 'L', 'T', u8(NET_VERSION), u8(NET_VERSION >> 8)};
        const u32 n = u32(strlen(g_net.roomCode));
        hello[7] = u8(n);
        memcpy(hello + 8, g_net.roomCode, n);
        NetConn_Queue(c, &c->control, WS_BINARY, hello, 8 + n);
        return true;
    }
    if (!ok) {
        NetConn_Queue(c, &c->control, NET_RAW, NET_WS_NOT_FOUND, sizeof NET_WS_NOT_FOUND - 1);
        c->state = CONN_CLOSING;
        c->deadline = now + kClosingMs;
        c->rxLen = 0;
        return false;
    }
    // The accept key is 28 base64 characters and a terminator. The whole answer comes to 129
    // characters, so it fits without being cut.
    char accept[29], answer[160];
    Ws_AcceptKey(key, accept);
    const int n = snprintf(answer, sizeof answer,
                           "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: %s\r\n\r\n",
                           accept);
    NetConn_Queue(c, &c->control, NET_RAW, answer, u32(n));
    c->state = CONN_AWAIT_HELLO;
    return true;
}

bool HasFrameOrControl(const Conn* c)
{
    return c->txOff < c->txLen || c->control.head;
}

} // namespace

NetState g_net = {.listen = -1, .wake = -1};

Conn* Net_Slot(int i)
{
    return &s_conns[i];
}

// The buffers are allocated before the slot is touched, so on failure it stays free. A null result
// leaves the socket with the caller; on success the slot owns it and FreeSlot closes it.
Conn* Net_OpenSlot(int sock, ConnState state, u64 now)
{
    for (Conn& c : s_conns) {
        if (c.state != CONN_FREE)
            continue;
        u8* rx = static_cast<u8*>(malloc(NET_RX_SIZE));
        u8* msg = static_cast<u8*>(malloc(NET_MAX_WIRE_MESSAGE));
        u8* tx = static_cast<u8*>(malloc(NET_TX_SIZE));
        if (!rx || !msg || !tx) {
            free(rx);
            free(msg);
            free(tx);
            return nullptr;
        }
        c = {};
        c.state = state;
        c.sock = sock;
        c.rx = rx;
        c.msg = msg;
        c.tx = tx;
        c.deadline = now + kHandshakeMs;
        c.lastRecv = now;
        c.lastPing = now;
        // The bucket starts full.
        c.bwTokens = NET_SIM_BUCKET;
        c.bwTime = now;
        return &c;
    }
    return nullptr;
}

void Net_FreeSlot(Conn* c)
{
    FreeSlot(c);
}

// Copies both parts into one node, so the caller's memory may go away at once. Returns 0 when
// nothing was queued; only a full queue sets the overflowed flag, a failed allocation does not.
int NetConn_Queue(Conn* c, Queue* q, u8 opcode, const void* a, u32 aSize, const void* b, u32 bSize)
{
    const u32 size = aSize + bSize;
    if (u64(q->bytes) + size > NET_QUEUE_LIMIT) {
        c->overflowed = 1;
        return 0;
    }
    QueueNode* n = static_cast<QueueNode*>(malloc(sizeof(QueueNode) + size));
    if (!n)
        return 0;
    n->next = nullptr;
    n->opcode = opcode;
    n->size = size;
    if (aSize)
        memcpy(n->Data(), a, aSize);
    if (bSize)
        memcpy(n->Data() + aSize, b, bSize);
    if (q->tail)
        q->tail->next = n;
    else
        q->head = n;
    q->tail = n;
    q->bytes += size;
    return 1;
}

void NetConn_SendRequest(Conn* c, u64 now)
{
    NetClient& cl = g_net.client;
    u8 key[16];
    for (u8& k : key)
        k = u8(Net_NextRandom());
    // The encoded key is kept in the client state because HandleHead checks the server's response
    // against it.
    Ws_Base64(key, sizeof key, cl.wsKey);
    char host[300];
    // A colon in the host means an IPv6 literal, which needs brackets to keep its colons apart
    // from the port's. Otherwise the port is left out when it is the default, 443 with TLS or 80
    // without.
    if (strchr(cl.host, ':'))
        snprintf(host, sizeof host, "[%s]:%u", cl.host, cl.port);
    else if (cl.port == (cl.tls ? 443 : 80))
        snprintf(host, sizeof host, "%s", cl.host);
    else
        snprintf(host, sizeof host, "%s:%u", cl.host, cl.port);
    char request[512];
    const int n = snprintf(request, sizeof request,
                           "GET /zolt HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                           host, cl.wsKey);
    NetConn_Queue(c, &c->control, NET_RAW, request, u32(n));
    c->state = CONN_HTTP;
    c->deadline = now + kHandshakeMs;
}

void NetConn_Received(Conn* c, u64 now)
{
    // When the head is done, control goes on into the frame loop, since frames may have come in
    // the same read and no later read is certain to wake them.
    if (c->state == CONN_HTTP && !HandleHead(c, now))
        return;
    u32 off = 0;
    while (!c->dropReason) {
        WsFrame f;
        const int n = Ws_ParseFrame(c->rx + off, c->rxLen - off, g_net.isHost, NET_MAX_WIRE_MESSAGE, &f);
        // The partial frame stays in the buffer and is parsed again from its start when more bytes
        // arrive.
        if (n == 0)
            break;
        if (n < 0) {
            Drop(c, g_net.isHost ? NET_ERR_PROTOCOL : NET_ERR_NOT_HOST);
            break;
        }
        off += u32(n);
        // Control frames may come between the fragments of a message, so they bypass assembly and
        // leave the partial message alone.
        if (f.opcode >= WS_CLOSE) {
            Deliver(c, f.opcode, f.payload, f.size, now);
            continue;
        }
        const u8* whole;
        u32 size;
        const int got = Ws_Assemble(c->msg, &c->msgLen, &c->msgOpen, &f, &whole, &size);
        if (got < 0)
            Drop(c, NET_ERR_PROTOCOL);
        else if (got > 0)
            Deliver(c, WS_BINARY, whole, size, now);
    }
    if (c->dropReason)
        c->rxLen = 0;
    else
        RemoveFront(c, off);
}

void NetConn_DueFrames(Conn* c, u64 now)
{
    while (c->delayHead && c->delayHead->due <= now && !c->dropReason) {
        DelayedFrame* d = c->delayHead;
        c->delayHead = d->next;
        if (!c->delayHead)
            c->delayTail = nullptr;
        // Taken off before Handle runs, because OnJoined adds the held bytes to the event bytes
        // and would count this frame twice. The node itself is freed only afterwards, as Handle
        // reads its payload.
        c->delayBytes -= d->size;
        Handle(c, d->opcode, d->Data(), d->size, now);
        free(d);
    }
}

void NetConn_Timers(Conn* c, u64 now)
{
    switch (c->state) {
    case CONN_TLS:
    case CONN_HTTP:
    case CONN_AWAIT_HELLO:
    case CONN_AWAIT_WELCOME:
        if (now >= c->deadline)
            Drop(c, NET_ERR_TIMEOUT);
        break;
    case CONN_JOINED:
        // The first test guards the unsigned subtraction: a time slightly older than lastRecv
        // would otherwise wrap to a huge gap and drop a live connection.
        if (now > c->lastRecv && now - c->lastRecv > kSilenceMs) {
            Drop(c, NET_ERR_TIMEOUT);
        } else if (now < c->lastPing || now - c->lastPing >= kPingMs) {
            u8 clock[8];
            for (int i = 0; i < 8; i++)
                clock[i] = u8(now >> (8 * i));
            NetConn_Queue(c, &c->control, WS_PING, clock, sizeof clock);
            c->lastPing = now;
        }
        break;
    case CONN_CLOSING:
        // A delayed rejection goes first. QueueReject sets a new deadline, and clearing
        // rejectLater lets later calls take the other branch, which waits for the answer to leave.
        if (c->rejectLater) {
            if (now >= c->rejectAt) {
                QueueReject(c, c->rejectLater, now);
                c->rejectLater = 0;
            }
        } else if (!HasFrameOrControl(c) || now >= c->deadline) {
            Drop(c, NET_ERR_LOST);
        }
        break;
    default:
        break;
    }
}

// Overwrites the send buffer, so the previous frame must be fully sent before the call. Control
// entries go first; then reliable and latest messages alternate while both wait, so neither
// starves the other. Returns 0 when there is nothing to send.
int NetConn_NextFrame(Conn* c)
{
    u8 maskKey[4];
    const u8* mask = nullptr;
    if (!g_net.isHost) {
        const u32 r = Net_NextRandom();
        memcpy(maskKey, &r, 4);
        mask = maskKey;
    }
    c->txOff = 0;
    c->txLen = 0;
    QueueNode* n = PopQueue(&c->control);
    if (!n && c->state == CONN_JOINED) {
        if (c->preferLatest || !c->reliable.head) {
            for (int i = 0; i < 8; i++) {
                // The search starts behind the key sent last and wraps, so a busy low key can't
                // shut out the others: from 6 it tries 6, 7, 0 and so on.
                const u8 key = u8((c->nextLatest + i) & 7);
                Latest& l = c->latest[key];
                if (!l.pending)
                    continue;
                const u8 lead[2] = {NET_MSG_LATEST, key};
                const u32 h = Ws_FrameHeader(c->tx, WS_BINARY, 2 + l.size, mask);
                memcpy(c->tx + h, lead, 2);
                if (l.size)
                    memcpy(c->tx + h + 2, l.data, l.size);
                if (mask)
                    Ws_Mask(c->tx + h, 2 + l.size, mask, 0);
                c->txLen = h + 2 + l.size;
                l.pending = 0;
                c->nextLatest = u8((key + 1) & 7);
                c->preferLatest = 0;
                return 1;
            }
        }
        n = PopQueue(&c->reliable);
        if (n)
            c->preferLatest = 1;
    }
    if (!n)
        return 0;
    // Upgrade heads and HTTP answers are sent as they are, without a frame header or mask.
    if (n->opcode == NET_RAW) {
        memcpy(c->tx, n->Data(), n->size);
        c->txLen = n->size;
    } else {
        c->txLen = Ws_BuildFrame(c->tx, n->opcode, n->Data(), n->size, mask);
    }
    free(n);
    return 1;
}

void NetConn_Finish(Conn* c, u64 now)
{
    const NetError reason = c->dropReason;
    const ConnState was = c->state;
    const u8 peer = c->peer;
    // Wipes the slot, which is why the fields were copied first. It also takes the leaver out of
    // the loop that tells the remaining peers.
    FreeSlot(c);
    if (g_net.isHost) {
        // A connection that never joined was never announced, so its end isn't either.
        if (was != CONN_JOINED)
            return;
        Net_QueueEvent(NET_EV_PEER_LEFT, peer, 0, reason, nullptr, 0);
        const u8 left[3] = {NET_MSG_PEER_LEFT, peer, u8(reason)};
        for (Conn& o : s_conns)
            if (o.state == CONN_JOINED)
                NetConn_Queue(&o, &o.reliable, WS_BINARY, left, sizeof left);
        return;
    }
    // A rejection or the loss of a joined session ends the client's try for good; an earlier
    // failure only fails the current attempt.
    if (was == CONN_JOINED || (reason >= NET_ERR_REJECT_VERSION && reason <= NET_ERR_REJECT_FULL)) {
        NetClient_GiveUp(reason);
    } else if (g_net.client.phase == CLIENT_ATTEMPTING) {
        NetClient_AttemptFailed(reason, now);
    }
}

// Must agree with NetConn_NextFrame: game messages queued before the join don't count, or the
// caller would be told of output that can't be produced yet.
int NetConn_HasOutput(const Conn* c)
{
    if (HasFrameOrControl(c))
        return 1;
    if (c->state != CONN_JOINED)
        return 0;
    if (c->reliable.head)
        return 1;
    for (const Latest& l : c->latest)
        if (l.pending)
            return 1;
    return 0;
}

void Net_ForgetGuards()
{
    memset(s_guards, 0, sizeof s_guards);
}
