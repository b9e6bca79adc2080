// Game messages as a session receives them: the first byte says which side
// this machine is (bit 0: the host), the second its session state (modulo 6),
// the third the transport peer the message came from; the rest is the
// message. Whatever arrives, nothing reads past it, and a message the side,
// the state or the sender rules out, or one shorter than its fields, leaves
// the session exactly as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_game_heap.h"
#include "port_online_local.h"
#include "state.h"

using namespace PortOnline;

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "game_message_fuzz: %s\n", what);
        abort();
    }
}

NetError Host(u16, const char*, int, int) { return NET_OK; }
NetError Connect(const char*, const char*) { return NET_OK; }
void Close() {}
int Sent(u8, const void*, u32) { return 1; }
int SentLatest(u8, u8, const void*, u32) { return 1; }
int Poll(NetEvent*) { return 0; }
int Address(char*, u32) { return 0; }
int Stats(u8, NetStats*) { return 0; }
const Transport kQuiet = {Host, Connect, Close, Sent, SentLatest, Poll, Address, Stats};

// The smallest whole message of each type, and who takes it in which states.
struct Rule {
    u32 min;
    bool host, client;
    u32 states; // bit per OnlineState
};
constexpr u32 kPlay = 1u << STATE_PLAYING, kLobby = 1u << STATE_LOBBY,
              kChoosing = (1u << STATE_CHOOSING) | (1u << STATE_WAITING), kJoined = kLobby | kChoosing | kPlay;
const Rule kRules[18] = {
    {},
    {50, false, true, kLobby},     // SETUP
    {1, false, true, kChoosing},   // BACK TO LOBBY
    {11, true, false, kChoosing},  // CHOICE
    {86, false, true, kChoosing},  // START
    {5, true, false, kPlay},       // READY
    {5, false, true, kPlay},       // GO
    {9, true, false, kPlay},       // CLAIM
    {6, false, true, kPlay},       // ROUND WON
    {1, false, true, kPlay},       // LEAVE
    {1, true, false, kJoined},     // BACK IN LOBBY
    {1, false, true, kPlay},       // CONTINUE
    {8, true, true, kPlay},        // PICKUP
    {7, true, true, kPlay},        // ALIVE
    {6, true, true, kPlay},        // KILLED
    {70, false, true, kPlay},      // ROUND OVER
    {11, true, true, kJoined},     // HELLO
    {6, false, false, 0},          // TEST CARS
};

bool s_started;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!s_started) {
        fuzz::StartGameHeap();
        StateManager_Create();
        SetTransport(&kQuiet);
        s_started = true;
    }
    if (size < 4 || size > 8192)
        return 0;
    const bool host = data[0] & 1;
    const OnlineState state = OnlineState(data[1] % 6);
    const u8 peer = data[2];
    Session& s = S();
    s = Session{};
    s.state = state;
    s.isHost = host;
    s.port = host ? 1 : 2;
    s.present = host ? 0xFF : 0x03;
    s.lobby = s.verified = 0xFF;
    s.in = 0x03;
    for (u32 k = 0; k < MAX_PLAYERS; k++)
        s.vehicle[k] = s.item[k] = -1;
    Session before;
    memcpy(&before, &s, sizeof s);

    // The message lies alone on the heap, so that a read past it is seen.
    const u32 n = u32(size - 3);
    u8* message = static_cast<u8*>(malloc(n));
    memcpy(message, data + 3, n);
    HandleMessage(peer, message, n);
    free(message);

    const u8 type = data[3];
    const Rule rule = type < 18 ? kRules[type] : Rule{};
    const bool fromWhom = host ? peer >= 1 && peer < 8 : peer == 0;
    const bool taken = fromWhom && (host ? rule.host : rule.client) && (rule.states & (1u << state)) && n >= rule.min;
    if (!taken)
        Check(memcmp(&before, &S(), sizeof before) == 0, "an ignored message changed the session");
    S() = Session{};
    return 0;
}
