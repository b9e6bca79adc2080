// online_fake.h -- a transport for online play's tests: events are queued by
// the test and polled by the session's heartbeat, messages the session sends
// are recorded, and hosting, joining and the clock answer as the test says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net.h"

namespace OnlineFake {

using Bytes = std::vector<uint8_t>;

/** One message the session sent: the transport peer (NET_PEER_ALL for everyone) and its bytes. */
struct Sent {
    uint8_t peer;
    Bytes data;
};

/** One latest value the session offered: the transport peer, the key and the bytes. */
struct SentLatest {
    uint8_t peer, key;
    Bytes data;
};

/** Online play uses the fake from now on, with nothing queued or sent, at clock 1000. */
void Install();
/** Online play uses the real transport and clock again. */
void Remove();

/** What Net_Host and Net_Connect answer (NET_OK at Install). A host asked for port 0 listens on 50123. */
void SetHostResult(NetError e);
void SetConnectResult(NetError e);
/** What Net_LocalAddress gives; empty: no address (at Install "10.0.0.7"). */
void SetLocalAddress(const std::string& address);

/** Queue an event; `data` is copied and stays valid until the next poll. */
void Push(NetEventType type, uint8_t peer, Bytes data = {}, NetError error = NET_OK, uint8_t key = 0);
/** Queue a reliable message from `peer`. */
inline void Reliable(uint8_t peer, Bytes data) { Push(NET_EV_RELIABLE, peer, std::move(data)); }

/** The messages sent since Install or the last Clear. */
std::vector<Sent>& SentMessages();
/** The sent messages whose type byte is `type`. */
std::vector<Sent> SentOfType(uint8_t type);
void Clear();
/** The latest values offered since Install or the last Clear. */
std::vector<SentLatest>& SentLatestValues();
/** The round trip `Net_GetStats` gives for `peer` (0 at Install). */
void SetRtt(uint8_t peer, uint32_t ms);
/** The latest values `Net_GetStats` says were replaced before they went to `peer` (0 at Install). */
void SetStaleDropped(uint8_t peer, uint32_t count);
/** Whether the session closed the transport since Install. */
bool Closed();

/** The clock online play reads, in ms. */
uint64_t& Clock();

} // namespace OnlineFake
