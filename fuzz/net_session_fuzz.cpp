// Fuzzes one connection of the transport, on the host's side or a client's,
// without sockets: the input's bytes are received, time passes on the
// transport's clock, the timers run, the output is taken frame by frame and
// the game sends and polls, through the network thread's own steps (the
// input's form is in tests/support/net_seeds.h). Every frame the connection
// sends must parse as the other side reads frames, the queues and the events
// must add up, and everything is freed at the end.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_internal.h"

namespace {

// The transport's clock, read through Net_Now. Each input resets it to 1000000 and only operation
// 2 moves it on, so a given input sees the same times whenever it is run.
u64 s_now;

void Quiet(void*, int, SDL_LogPriority, const char*) {}

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "net_session_fuzz: %s\n", what);
        abort();
    }
}

// A reader over the input that never runs past its end. Reads are all or nothing: a Take longer
// than what is left fails and consumes nothing, so U8 and U16 then give 0.
struct Input {
    const u8* p;
    size_t left;
    bool Take(void* out, size_t n)
    {
        if (left < n)
            return false;
        // An empty vector may hand in a null pointer, which memcpy must not get even for zero
        // bytes.
        if (n)
            memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    u8 U8()
    {
        u8 v = 0;
        Take(&v, 1);
        return v;
    }
    u16 U16()
    {
        u8 b[2] = {};
        Take(b, 2);
        return u16(b[0] | b[1] << 8);
    }
};

// Feeds bytes as a socket read would, in pieces no larger than the free part of rx, and lets the
// connection parse after each piece. What is left is discarded once the connection is freed or
// marked for dropping, or when parsing has left no room.
void Receive(Conn* c, const u8* bytes, size_t n)
{
    while (n && c->state != CONN_FREE && !c->dropReason) {
        const u32 room = NET_RX_SIZE - c->rxLen;
        const u32 k = n < room ? u32(n) : room;
        if (!k)
            break;
        memcpy(c->rx + c->rxLen, bytes, k);
        c->rxLen += k;
        bytes += k;
        n -= k;
        NetConn_Received(c, s_now);
    }
}

void Output(Conn* c, int host)
{
    for (int i = 0; i < 64 && c->state != CONN_FREE && NetConn_NextFrame(c); i++) {
        Check(c->txLen <= NET_TX_SIZE, "frame past its buffer");
        // The handshake goes out through the same buffer as ASCII text, whose first byte has the
        // top bit clear, so only WebSocket frames are parsed. The result must equal txLen: one
        // whole frame with nothing after it.
        if (c->tx[0] & 0x80 && (c->tx[0] & 0x0F) <= WS_PONG) {
            WsFrame f;
            Check(Ws_ParseFrame(c->tx, c->txLen, !host, NET_MAX_WIRE_MESSAGE, &f) == int(c->txLen),
                  "sent frame does not parse");
        }
        c->txOff = c->txLen;
    }
}

} // namespace

// The transport runs on the input's clock, in place of the library's.
u64 Net_Now()
{
    return s_now;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        SDL_SetLogOutputFunction(Quiet, nullptr);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    Input in{data + 1, size - 1};
    const int host = data[0] & 1;
    s_now = 1000000;
    Net_BeginSession(host, "ABC123", 8);
    Conn* c;
    if (host) {
        Conn* other = Net_OpenSlot(-1, CONN_JOINED, s_now); // one client already in
        other->peer = 1;
        c = Net_OpenSlot(-1, CONN_HTTP, s_now);
        // Bit 1 of the first byte completes the opening exchange up front, so that the operations
        // can start beyond it without the input having to spell it out.
        if (data[0] & 2) {
            const char request[] = "GET /zolt HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: a2V5\r\nSec-WebSocket-Version: 13\r\n\r\n";
            Receive(c, reinterpret_cast<const u8*>(request), sizeof request - 1);
            // 1 + 4 + 2 + 1 + 6 = 14 bytes; the 6 counts the letters of the room code, which must
            // match the one given to Net_BeginSession.
            u8 hello[14] = {NET_MSG_HELLO, 'Z', 'O', 'L', 'T', 3, 0, 6, 'A', 'B', 'C', '1', '2', '3'};
            u8 frame[40];
            const u8 mask[4] = {9, 8, 7, 6};
            Receive(c, frame, Ws_BuildFrame(frame, WS_BINARY, hello, 14, mask));
        }
    } else {
        g_net.client.phase = CLIENT_ATTEMPTING;
        g_net.client.deadline = s_now + 30000;
        g_net.client.retryMs = 250;
        snprintf(g_net.client.host, sizeof g_net.client.host, "example");
        g_net.client.port = NET_DEFAULT_PORT;
        c = Net_OpenSlot(-1, CONN_CONNECTING, s_now);
        NetConn_SendRequest(c, s_now);
        if (data[0] & 2) {
            char accept[29], answer[160];
            // The accept value depends on this connection's own key, so the answer has to be built
            // at run time. It is 28 base64 characters and a terminating zero.
            Ws_AcceptKey(Net_ClientKey(), accept);
            const int n = snprintf(answer, sizeof answer, "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                                   accept);
            Receive(c, reinterpret_cast<const u8*>(answer), size_t(n));
        }
    }
    std::vector<u8> buf;
    // Each pass takes at least the operation byte, so the loop ends even when operands are cut
    // short.
    while (in.left && c->state != CONN_FREE) {
        const u8 op = in.U8();
        switch (op % 8) {
        case 0: {
            buf.resize(in.U8());
            buf.resize(in.Take(buf.data(), buf.size()) ? buf.size() : 0);
            Receive(c, buf.data(), buf.size());
            break;
        }
        case 1: {
            const u8 first = in.U8();
            std::vector<u8> payload(in.U16());
            if (!in.Take(payload.data(), payload.size()))
                payload.clear();
            // 14 bytes is the longest frame header: 2, an 8-byte length and a 4-byte mask.
            buf.resize(payload.size() + 14);
            const u8 mask[4] = {0xA5, 0x5A, 0x0F, 0xF0};
            u32 n = Ws_BuildFrame(buf.data(), first & 0x0F, payload.data(), u32(payload.size()), host ? mask : nullptr);
            // Puts the input's own final and reserved bits over the built ones, so fragments and
            // malformed frames occur too. With first = 0x41 the opcode is 1 and the byte becomes
            // 0x41, a text frame without its final bit.
            buf[0] = u8((buf[0] & 0x0F) | (first & 0xF0));
            Receive(c, buf.data(), n);
            break;
        }
        case 2:
            s_now += in.U16();
            break;
        case 3:
            // An overflowed connection is given a drop reason, keeping an earlier one, and its
            // timers don't run; the end of the pass then finishes it.
            if (c->overflowed)
                c->dropReason = c->dropReason ? c->dropReason : NET_ERR_OVERFLOW;
            else if (!c->dropReason)
                NetConn_Timers(c, s_now);
            break;
        case 4:
            Output(c, host);
            break;
        case 5: {
            // Bit 0 picks latest or reliable, bits 1 to 3 the latest slot and the high half the
            // peer: 0xF3 sends to all peers in slot 1. The payload is filler, so three input bytes
            // can ask for up to 65535 bytes and reach the size and queue limits.
            const u8 which = in.U8();
            std::vector<u8> m(in.U16(), 0x33);
            const u8 peer = (which >> 4) == 15 ? NET_PEER_ALL : u8(which >> 4);
            if (which & 1)
                Net_SendLatest(peer, (which >> 1) & 7, m.data(), u32(m.size()));
            else
                Net_SendReliable(peer, m.data(), u32(m.size()));
            break;
        }
        case 6: {
            NetEvent e;
            while (Net_Poll(&e))
                Check(e.size <= NET_MAX_MESSAGE + 1 && (e.size == 0 || e.data), "event payload");
            break;
        }
        case 7: {
            NetStats s;
            Net_GetStats(in.U8(), &s);
            break;
        }
        }
        // Checked after every operation and before a drop is carried out, while the connection
        // still holds what the operation left.
        Check(c->rxLen <= NET_RX_SIZE && c->msgLen <= NET_MAX_WIRE_MESSAGE, "buffers overrun");
        Check(c->control.bytes <= NET_QUEUE_LIMIT && c->reliable.bytes <= NET_QUEUE_LIMIT, "queue past its limit");
        if (c->dropReason)
            NetConn_Finish(c, s_now);
    }
    Net_Close();
    return 0;
}
