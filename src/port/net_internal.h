// net_internal.h -- the transport's insides, shared by its sources, its fuzz
// targets and its tests: the WebSocket layer (handshake texts, frames,
// addresses), the connection slots and the steps the network thread takes on
// them, the clock and the extra root certificate that a test program may
// replace at link time, the port a listener got, the simulation of a bad
// network and the tunnel program's output reader.
#pragma once

#include "net.h"

#include <string>

struct addrinfo;
struct mbedtls_ssl_context;
struct SDL_Process;

// ---------------------------------------------------------------------------
// WebSocket handshake, frames and addresses. Pure: no state, caller buffers.

/** The name under which the tunnelling service publishes quick tunnels. */
constexpr const char* NET_QUICK_TUNNEL_DOMAIN = "trycloudflare.com";

/** The largest message on the wire: a latest value with its type and key. */
constexpr u32 NET_MAX_WIRE_MESSAGE = NET_MAX_MESSAGE + 2;
/** A head that has not ended within this many bytes is refused. */
constexpr u32 NET_MAX_HEAD = 16384;
/** The 404 answer: everything that is not an upgrade request gets it. */
inline constexpr char NET_WS_NOT_FOUND[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
static_assert(sizeof NET_WS_NOT_FOUND - 1 == 64);

enum WsOpcode : u8 {
    WS_CONTINUATION = 0,
    WS_TEXT = 1,
    WS_BINARY = 2,
    WS_CLOSE = 8,
    WS_PING = 9,
    WS_PONG = 10,
};

/** A parsed frame; the payload lies in the caller's buffer, unmasked. */
struct WsFrame {
    u8 opcode;
    u8 fin;
    u8* payload;
    u32 size;
};

/** The index just after the first "\r\n\r\n" in `len` bytes, or 0 without one. */
u32 Ws_HeadLength(const u8* buf, u32 len);

/**
 * Whether a zero-terminated head is an upgrade request for "/zolt" this host
 * takes; its Sec-WebSocket-Key goes to `key` (up to 63 characters).
 */
int Ws_ParseRequest(const char* head, char key[64]);

/** Whether a zero-terminated head is a 101 answer to a request with `key`. */
int Ws_CheckResponse(const char* head, const char* key);

/** The Sec-WebSocket-Accept value of a key (at most 63 characters are used). */
void Ws_AcceptKey(const char* key, char out[29]);

/** SHA-1 of a buffer. */
void Ws_Sha1(const void* data, u32 size, u8 out[20]);

/** Base64 with "=" padding, zero-terminated: `out` holds 4 * ((size + 2) / 3) + 1. */
void Ws_Base64(const void* data, u32 size, char* out);

/**
 * Cut the first frame from `buf`, unmasking its payload in place.
 *
 * \param expectMasked 1 on the host (clients mask), 0 on a client.
 * \param maxPayload longer frames are refused.
 * \returns the frame's length in bytes; 0 when it is not all there yet; -1
 *          when it is refused (mask bit, reserved bits, opcode, a control
 *          frame without FIN or over 125 bytes, a length over maxPayload).
 */
int Ws_ParseFrame(u8* buf, u32 len, int expectMasked, u32 maxPayload, WsFrame* frame);

/**
 * Write a frame's header (FIN set) for a payload of `size` bytes, masked with
 * the 4 bytes at `mask` unless it is null.
 *
 * \returns the header's length: at most 14 bytes.
 */
u32 Ws_FrameHeader(u8* out, u8 opcode, u32 size, const u8* mask);

/**
 * Write one whole frame with FIN set into `out` (size + 14 bytes), masked
 * with the 4 bytes at `mask` unless it is null.
 *
 * \returns its length.
 */
u32 Ws_BuildFrame(u8* out, u8 opcode, const void* data, u32 size, const u8* mask);

/**
 * Add a data frame (binary or continuation) to the message being put together
 * in `msg` (NET_MAX_WIRE_MESSAGE bytes): a binary frame with FIN is a whole
 * message by itself; without FIN it opens one, continuations add to it and
 * the one with FIN ends it. Text frames, a binary frame while a message is
 * open, a continuation without one and a message past NET_MAX_WIRE_MESSAGE
 * are refused.
 *
 * \returns 1 with the whole message in `out` and `outSize`; 0 when it is
 *          not complete yet; -1 when refused.
 */
int Ws_Assemble(u8* msg, u32* msgLen, u8* msgOpen, const WsFrame* frame, const u8** out, u32* outSize);

/**
 * XOR `size` bytes with a masking key, the key's byte `phase` first.
 */
void Ws_Mask(u8* data, u32 size, const u8 mask[4], u32 phase);

/**
 * Parse an address as a player types or pastes it: an optional scheme
 * (ws, wss, http, https), a host (a name, an IPv4 address, an IPv6 address
 * bare or in brackets), an optional port and an optional "/" and room code;
 * or a bare quick-tunnel name. Nothing is cut to fit: text that cannot be held
 * is refused, and so is a host with a control character, a blank or any of
 * "@/\?#" in it.
 *
 * \returns 1 with `out` filled, else 0.
 */
int Ws_ParseAddress(const char* text, NetAddress* out);

// ---------------------------------------------------------------------------
// Connection slots.

constexpr int NET_SLOTS = 14;
constexpr u32 NET_RX_SIZE = 68208;
constexpr u32 NET_TX_SIZE = NET_MAX_WIRE_MESSAGE + 14;
constexpr u32 NET_QUEUE_LIMIT = 4u << 20;
constexpr u32 NET_EVENT_LIMIT = 16u << 20;
/** The opcode of a queued head: its bytes go out as they are. */
constexpr u8 NET_RAW = 255;

enum ConnState : u8 {
    CONN_FREE = 0,
    CONN_CONNECTING = 1,
    CONN_TLS = 2,
    CONN_HTTP = 3,
    CONN_AWAIT_HELLO = 4,
    CONN_AWAIT_WELCOME = 5,
    CONN_JOINED = 6,
    CONN_CLOSING = 7,
};

struct QueueNode {
    QueueNode* next;
    u8 opcode; ///< a WebSocket opcode, or NET_RAW
    u32 size;
    u8* Data() { return reinterpret_cast<u8*>(this + 1); }
};

struct Queue {
    QueueNode* head;
    QueueNode* tail;
    u32 bytes; ///< payload bytes queued
};

/** The newest value of one channel; the buffer grows to the largest offered. */
struct Latest {
    u8* data;
    u32 size;
    u32 cap;
    int pending;
};

/** A received frame held back by the simulation until `due`. */
struct DelayedFrame {
    DelayedFrame* next;
    u64 due;
    u8 opcode;
    u32 size;
    u8* Data() { return reinterpret_cast<u8*>(this + 1); }
};

struct Conn {
    ConnState state;
    u8 peer;
    int sock; ///< -1 when none
    mbedtls_ssl_context* tls;
    u8 tlsWantWrite;
    u64 deadline, lastRecv, lastPing; ///< ms of the transport's clock
    u8* rx;
    u32 rxLen;
    u8* msg; ///< a fragmented message being put together
    u32 msgLen;
    u8 msgOpen;
    u8* tx; ///< the frame being sent
    u32 txLen, txOff;
    Queue control, reliable;
    Latest latest[8];
    u8 preferLatest, nextLatest;
    NetError dropReason; ///< NET_OK while the connection is sound
    u8 overflowed;
    NetStats stats;
    u64 rawIn, rawOut; ///< socket bytes not yet added to the statistics
    // A wrong room code is answered late, the slot kept busy meanwhile.
    u8 rejectLater;
    u64 rejectAt;
    u8 from[16]; ///< the peer's address, IPv4 as mapped IPv6
    // The simulation: frames held back, and the bandwidth bucket.
    DelayedFrame* delayHead;
    DelayedFrame* delayTail;
    u64 lastDue;
    u64 delayBytes; ///< payload bytes held; they count toward NET_EVENT_LIMIT
    double bwTokens;
    u64 bwTime;
};

/** Slot i (0 to NET_SLOTS - 1). */
Conn* Net_Slot(int i);

enum ClientPhase : u8 {
    CLIENT_NONE = 0,
    CLIENT_RESOLVING = 1,
    CLIENT_ATTEMPTING = 2,
    CLIENT_WAITING = 3,
    CLIENT_DONE = 4,
};

/** A bad network, simulated on every connection of a session (ZOLT_NET_SIM). */
struct NetSim {
    int enabled;
    u32 latencyMs;
    u32 jitterMs;   ///< each frame gets 0 to jitterMs more
    u32 lossPer10k; ///< chance of a frame counting as lost, in 0.01 %
    u32 stallMs;    ///< the extra delay of a lost frame
    u32 bandwidth;  ///< bytes per second sent; 0 for no cap
    u32 rng;        ///< xorshift32, never 0
};

/** The most bytes the bandwidth bucket holds. */
constexpr double NET_SIM_BUCKET = 2048;

/**
 * Read a simulation setting: items "key=value" joined by ",", each value a
 * decimal number (fractions allowed) from 0 to 1,000,000; keys lat, jitter,
 * loss (percent, at most 100), stall, bw (KiB/s) and seed.
 *
 * \returns 1 with `sim` filled (off for a null or empty text), 0 when the
 *          text is refused (and `sim` is off).
 */
int NetSim_Parse(NetSim* sim, const char* text);

/** When a frame received at `now` is handled: never before `prevDue`. */
u64 NetSim_Due(NetSim* sim, u64 now, u64 prevDue);

struct ResolveJob;

/** A client session's way to its host: name lookups and attempts. */
struct NetClient {
    ClientPhase phase;
    char host[256];
    u16 port;
    int tls;
    char wsKey[64]; ///< Base64 key of the upgrade request
    ResolveJob* job;
    addrinfo* addrs; ///< the whole address list (the job's)
    addrinfo* addr;  ///< the address tried now
    u64 deadline;    ///< the end of all attempts
    u64 retryAt, attemptEnd;
    u32 retryMs;
    NetError lastError;
    u32 failures; ///< attempts failed so far
};

struct EventNode {
    EventNode* next;
    NetEvent event; ///< `data` points just past the node
};

/** The module's state; the slots, the client record and the queues. */
struct NetState {
    int active;
    int isHost;
    int maxPlayers;
    int listen; ///< -1 when none
    int wake;   ///< the UDP socket connected to itself; -1 when none
    char roomCode[33];
    u32 rng; ///< xorshift32, never 0
    NetClient client;
    EventNode* eventHead;
    EventNode* eventTail;
    u64 eventBytes;     ///< payload bytes queued
    EventNode* polled;  ///< handed out by the last poll
    u32 wrongCodes;     ///< wrong room codes since hosting began
    NetSim sim;         ///< read at the session's start
};
extern NetState g_net;

/** The next xorshift32 value of the session's generator. */
u32 Net_NextRandom();

/** Queue an event with a copy of its payload. Under the lock. */
void Net_QueueEvent(NetEventType type, u8 peer, u8 key, NetError error, const u8* data, u32 size);

/**
 * The client's attempt failed with `error`: wait and try again, or give up
 * with NET_EV_DISCONNECTED once the 30 s are over. Under the lock.
 */
void NetClient_AttemptFailed(NetError error, u64 now);

/** End the client's tries with NET_EV_DISCONNECTED. Under the lock. */
void NetClient_GiveUp(NetError error);

/**
 * Queue a session message (opcode binary) or a control frame on a queue
 * unless it would pass NET_QUEUE_LIMIT, which sets `overflowed` instead.
 * Under the lock. \returns 1 when queued.
 */
int NetConn_Queue(Conn* c, Queue* q, u8 opcode, const void* a, u32 aSize, const void* b = nullptr, u32 bSize = 0);

// ---------------------------------------------------------------------------
// The steps of the network thread, for driving connections without sockets.
// Those marked "under the lock" expect the caller to hold it.

void Net_Lock();
void Net_Unlock();

/**
 * Set a session up as Net_Host or Net_Connect do, without a listener, a name
 * lookup or a thread: for driving slots by hand. Net_Close ends it.
 */
void Net_BeginSession(int host, const char* roomCode, int maxPlayers);

/**
 * Take a free slot with its buffers for a socket (-1 for none) in `state`.
 * \returns the slot, or null when none is free or memory is short.
 */
Conn* Net_OpenSlot(int sock, ConnState state, u64 now);

/** Free a slot without reporting anything. Under the lock. */
void Net_FreeSlot(Conn* c);

/** Whether a connection has something to send. Under the lock. */
int NetConn_HasOutput(const Conn* c);

/** Forget which addresses guessed room codes (a new hosting session). */
void Net_ForgetGuards();

/** Queue a client's upgrade request and wait for the answer (CONN_HTTP). Under the lock. */
void NetConn_SendRequest(Conn* c, u64 now);

/** Handle the bytes in `rx`: the head, then the frames. Under the lock. */
void NetConn_Received(Conn* c, u64 now);

/** Deadlines, silence, pings and closing. Under the lock. */
void NetConn_Timers(Conn* c, u64 now);

/**
 * Put the next frame to send into `tx`: control first, then latest values
 * and reliable messages one for one. Under the lock.
 * \returns 0 when there is nothing to send.
 */
int NetConn_NextFrame(Conn* c);

/** Handle the held-back frames whose time has come. Under the lock. */
void NetConn_DueFrames(Conn* c, u64 now);

/** Free a connection that has a drop reason and report it. Under the lock. */
void NetConn_Finish(Conn* c, u64 now);

/** The client's own upgrade key (Base64), for building its answer. */
const char* Net_ClientKey();

// ---------------------------------------------------------------------------
// What tests and benchmarks ask of the transport, and the two functions a test
// program may replace at link time (both are weak).

/** The transport's clock in ms: SDL_GetTicks. */
u64 Net_Now();
/** A root certificate (PEM) trusted on top of the built-in ones and the system's bundles: none. */
const char* Net_ExtraRoot();

// ---------------------------------------------------------------------------
// Shared between the transport's sources.

/** The seven built-in root certificates, PEM. */
extern const char g_netRootsPem[];

/** The TLS context for a new client connection to `host`, or null. */
mbedtls_ssl_context* NetTls_Open(Conn* c, const char* host);
/** One handshake step: 1 done, 0 in progress, -1 failed (logged). */
int NetTls_Handshake(Conn* c);
/** TLS read or write: bytes moved, 0 would block, -1 failed, -2 (read) closed. */
int NetTls_Read(Conn* c, u8* buf, u32 len);
int NetTls_Write(Conn* c, const u8* buf, u32 len);
/** Whether decrypted bytes wait to be read. */
int NetTls_Pending(Conn* c);
void NetTls_Free(Conn* c);
/** Bytes from the secure random generator; 0 when it cannot be had. */
int NetTls_Random(u8* out, u32 size);

/** Session messages (the type byte that leads each). */
enum NetMsg : u8 {
    NET_MSG_HELLO = 1,
    NET_MSG_WELCOME = 2,
    NET_MSG_REJECT = 3,
    NET_MSG_PEER_JOINED = 4,
    NET_MSG_PEER_LEFT = 5,
    NET_MSG_RELIABLE = 6,
    NET_MSG_LATEST = 7,
};
constexpr u16 NET_VERSION = 3;

// ---------------------------------------------------------------------------
// The tunnel program's output: lines cut from the pieces read, and the public
// name found in one.

/** Lines of the program's output; a line longer than the buffer is dropped whole. */
struct TunnelLines {
    char buf[2048]; ///< at most 2,047 bytes held
    u32 len;
    u8 skipping; ///< the rest of an overlong line is being passed over
};

/**
 * Add `size` bytes of output; `line` is called for each complete line (its
 * text without the line end, zero-terminated).
 */
void TunnelLines_Feed(TunnelLines* r, const char* data, u32 size, void (*line)(void* user, const char* text),
                      void* user);

/**
 * The public name in a line: the run of letters, digits and "-" just before
 * the first "." and quick-tunnel domain, 8 to 127 long, right after
 * "https://", holding a "-".
 *
 * \returns 1 with the name in `out`, else 0.
 */
int Tunnel_FindName(const char* line, char out[128]);

/** Starts the program at `path` as the tunnel to local `port`, its output read by the game; null when it is no file or does not start. */
SDL_Process* Tunnel_Launch(const std::string& path, u16 port);
/**
 * Starts the tunnel program to local `port` from the first place that has it:
 * the executable's folder, the usual install folders, then the absolute
 * entries of the search path; null when none has it.
 */
SDL_Process* Tunnel_Search(u16 port);
/** The tunnel program started for local `port`: Tunnel_Search's. Weak: a test program may link its own. */
SDL_Process* Tunnel_Find(u16 port);
