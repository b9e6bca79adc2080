// net.h -- online play's face to the game: the transport that carries a
// session between one hosting game and up to seven clients, and the message
// readers and writers every game message is built and parsed with.
//
// Peers are numbered: the host is peer 0, clients are peers 1 to 7, and
// NET_PEER_ALL stands for every joined peer. A client talks only to the host;
// the transport never passes one client's messages on to another.
//
// Messages are little-endian on the wire whatever the host. A reader or a
// writer never passes its bounds: the first field that does not fit clears
// `ok`, and from then on nothing more is read or written, so a parser can read
// a whole message field by field and look at `ok` once at the end.
#pragma once

#include "port.h"

/** Every joined peer, as the target of a send. */
constexpr u8 NET_PEER_ALL = 255;
/** The largest message Net_SendReliable and Net_SendLatest take. */
constexpr u32 NET_MAX_MESSAGE = 60000;
/** The port a host listens on unless told otherwise. */
constexpr u16 NET_DEFAULT_PORT = 47815;

enum NetEventType {
    NET_EV_NONE = 0,
    NET_EV_CONNECTED = 1,    ///< a client is in; `peer` is its own number
    NET_EV_PEER_JOINED = 2,
    NET_EV_PEER_LEFT = 3,    ///< `error` says why
    NET_EV_RELIABLE = 4,
    NET_EV_LATEST = 5,       ///< `key` names the channel
    NET_EV_DISCONNECTED = 6, ///< a client's session is over; `error` says why
};

enum NetError {
    NET_OK = 0,
    NET_ERR_ADDRESS = 1,
    NET_ERR_UNREACHABLE = 2,
    NET_ERR_NOT_HOST = 3,
    NET_ERR_REJECT_VERSION = 4,
    NET_ERR_REJECT_ROOM_CODE = 5,
    NET_ERR_REJECT_FULL = 6,
    NET_ERR_HOST_CLOSED = 7,
    NET_ERR_PEER_CLOSED = 8,
    NET_ERR_LOST = 9,
    NET_ERR_TIMEOUT = 10,
    NET_ERR_PROTOCOL = 11,
    NET_ERR_OVERFLOW = 12,
    NET_ERR_BIND = 13,
    NET_ERR_TLS = 14,
};

/** One thing that happened; the payload stays valid until the next Net_Poll. */
struct NetEvent {
    NetEventType type;
    u8 peer;
    u8 key;         ///< the latest-value channel, 0 to 7
    NetError error;
    const u8* data; ///< the payload, read-only
    u32 size;
};

/** What one joined connection has seen. */
struct NetStats {
    u32 rttMs;        ///< the last measured round trip
    u32 staleDropped; ///< latest values replaced before they were sent
    u32 queuedBytes;  ///< waiting to be sent
    u64 bytesIn;      ///< counted at the socket, TLS included
    u64 bytesOut;
};

/** A parsed address text (see Ws_ParseAddress). */
struct NetAddress {
    char host[256];
    u16 port;
    int tls;
    char code[33]; ///< the room code in upper case; empty when none
};

/**
 * Start hosting, closing any earlier session first.
 *
 * \param port the TCP port to listen on.
 * \param roomCode what clients must send (at most 32 characters), or null
 *        for none: clients must then send none.
 * \param loopbackOnly listen on 127.0.0.1 only (for a tunnel) instead of every
 *        address.
 * \param maxPlayers clamped to 2..8; counts the host.
 * \returns NET_OK with the network thread running, else NET_ERR_BIND with
 *          everything closed.
 * \threadsafety The game thread.
 * \sa Net_Connect, Net_Close
 */
NetError Net_Host(u16 port, const char* roomCode, int loopbackOnly, int maxPlayers);

/**
 * Start joining the host an address text names, closing any earlier session
 * first. The outcome arrives later as NET_EV_CONNECTED or NET_EV_DISCONNECTED;
 * failed attempts are retried for 30 s.
 *
 * \param address as a player types it (see Ws_ParseAddress).
 * \param roomCode the code to send, or null or empty for the address's own.
 * \returns NET_OK; NET_ERR_ADDRESS when the address is not one; NET_ERR_LOST
 *          when the session cannot start.
 * \threadsafety The game thread.
 */
NetError Net_Connect(const char* address, const char* roomCode);

/**
 * End the session: what is queued gets up to 300 ms to go out, then every
 * joined peer gets a close frame and everything is freed, the last polled
 * event's payload included. Safe to call at any time.
 *
 * \threadsafety The game thread.
 */
void Net_Close();

/** Whether a session runs. \threadsafety The game thread. */
int Net_IsActive();

/**
 * Queue a message for `peer` (NET_PEER_ALL: every joined peer); messages to
 * one peer arrive whole and in order.
 *
 * \returns non-zero when at least one joined connection took it; 0 with no
 *          session, more than NET_MAX_MESSAGE bytes, or null data with a size.
 * \threadsafety The game thread.
 */
int Net_SendReliable(u8 peer, const void* data, u32 size);

/**
 * Offer the newest value of channel `key` (0 to 7) to `peer`: a value not
 * yet sent is replaced, never queued behind (counted in `staleDropped`).
 *
 * \returns as Net_SendReliable; 0 also for a key above 7.
 * \threadsafety The game thread.
 */
int Net_SendLatest(u8 peer, u8 key, const void* data, u32 size);

/**
 * Take the oldest event, freeing the previous one's payload.
 *
 * \returns 1 with `event` filled; 0 when there is none.
 * \threadsafety The game thread.
 */
int Net_Poll(NetEvent* event);

/**
 * The statistics of the joined connection of `peer`, with `queuedBytes`
 * filled in.
 *
 * \returns 1, or 0 when no joined connection has that peer.
 * \threadsafety The game thread.
 */
int Net_GetStats(u8 peer, NetStats* stats);

/**
 * The port the host's listener is bound to: the one Net_Host was given, or
 * the one the system chose when it was given 0.
 *
 * \returns the port, or 0 when this machine is not hosting.
 * \threadsafety The game thread.
 */
u16 Net_ListenPort();

/**
 * This machine's IPv4 address for outgoing traffic, as "%u.%u.%u.%u".
 * Nothing is sent anywhere to learn it.
 *
 * \returns 1, or 0 when it cannot be told.
 * \threadsafety The game thread.
 */
int Net_LocalAddress(char* out, u32 size);

/**
 * A room code of `length` characters (at most 32) from an alphabet without
 * look-alikes (no 0, 1, I, L or O), from the secure random generator.
 *
 * \returns 1 with `out` (length + 1 bytes) filled; 0 when the generator
 *          cannot be had or the length is over 32.
 * \threadsafety The game thread.
 */
int Net_RandomCode(char* out, u32 length);

/** The text of an error, as a player reads it ("unknown error" for others). */
const char* Net_ErrorName(NetError error);

/** Reads a received message; the bytes stay the caller's. */
struct NetReader {
    const u8* data;
    u32 size;
    u32 pos; ///< bytes read so far
    int ok;  ///< 0 once a read asked for more than was left
};

/** Builds a message in a buffer of the caller's. */
struct NetWriter {
    u8* data;
    u32 size; ///< bytes written so far
    u32 cap;
    int ok;   ///< 0 once a field did not fit
};

/**
 * Start writing into `buffer` of `capacity` bytes: size 0, ok 1.
 *
 * \threadsafety Any thread, for a writer it alone uses.
 * \sa NetReader_Init
 */
void NetWriter_Init(NetWriter* w, void* buffer, u32 capacity);

/**
 * Append `n` zero bytes for the caller to fill in later.
 *
 * \returns where they begin; null (and ok cleared) when the writer already
 *          failed or they do not fit.
 * \threadsafety Any thread, for a writer it alone uses.
 */
u8* NetWriter_Reserve(NetWriter* w, u32 n);

/**
 * Append one value, little-endian; a float goes as the 32 bits of its value.
 * A value that does not fit, or any value after a failure, writes nothing and
 * leaves ok cleared.
 *
 * \threadsafety Any thread, for a writer it alone uses.
 */
void NetWriter_U8(NetWriter* w, u8 v);
void NetWriter_U16(NetWriter* w, u16 v);
void NetWriter_U32(NetWriter* w, u32 v);
void NetWriter_F32(NetWriter* w, f32 v);

/**
 * Append `n` bytes as they are, all or nothing.
 *
 * \threadsafety Any thread, for a writer it alone uses.
 */
void NetWriter_Bytes(NetWriter* w, const void* bytes, u32 n);

/**
 * Start reading `size` bytes at `data`: pos 0, ok 1.
 *
 * \threadsafety Any thread, for a reader it alone uses.
 * \sa NetWriter_Init
 */
void NetReader_Init(NetReader* r, const void* data, u32 size);

/**
 * Take the next `n` bytes.
 *
 * \returns a pointer to them inside the message; null (and ok cleared) when
 *          fewer are left or the reader already failed.
 * \threadsafety Any thread, for a reader it alone uses.
 */
const u8* NetReader_Take(NetReader* r, u32 n);

/**
 * Read the next value, little-endian.
 *
 * \returns the value; 0 (and ok cleared) when it is not all there or the
 *          reader already failed.
 * \threadsafety Any thread, for a reader it alone uses.
 */
u8 NetReader_U8(NetReader* r);
u16 NetReader_U16(NetReader* r);
u32 NetReader_U32(NetReader* r);
f32 NetReader_F32(NetReader* r);

// ---------------------------------------------------------------------------
// The tunnel program: a host that cannot take connections from outside
// listens on 127.0.0.1 and has the outside tunnelling program publish that
// port under a public HTTPS name.

/**
 * Whether hosting through a tunnel is offered.
 *
 * \returns 1.
 * \threadsafety Any thread.
 */
int Port_TunnelAvailable();

/**
 * Start the tunnel program for a local port, stopping one that runs first.
 *
 * \param port the port listening on 127.0.0.1.
 * \returns 1 when the program and the reader of its output run; 0 when no
 *          program was found or it could not be started (logged).
 * \threadsafety The game thread.
 * \sa Port_TunnelPoll, Port_TunnelStop
 */
int Port_TunnelStart(u16 port);

/**
 * Ask for the tunnel's public name.
 *
 * \param name receives the name without the service's domain, cut to `size`.
 * \returns 1 once the name is known and the tunnel has been registered for
 *          15 s; 0 while waiting; -1 when no program runs or it ended.
 * \threadsafety The game thread.
 */
int Port_TunnelPoll(char* name, u32 size);

/**
 * Stop the tunnel program when one runs: it is killed and waited for.
 *
 * \threadsafety The game thread.
 */
void Port_TunnelStop();
