// port_online_local.h -- the insides of online play shared by its files: the
// session record, the game messages, the hooks of the play step, and the
// transport and the clock it plays on.
//
// Ports are players: port = transport peer + 1, so the host is port 1 and
// clients are ports 2 to 8. Port sets are 8-bit masks, bit p - 1 for port p.
#pragma once

#include "interface_manager.h"
#include "net.h"
#include "port.h"

struct Player;

namespace PortOnline {

enum OnlineState : s32 {
    STATE_NONE = 0,       ///< offline
    STATE_CONNECTING = 1, ///< a client waiting for the host
    STATE_LOBBY = 2,
    STATE_CHOOSING = 3,   ///< the level is set; players choose cars
    STATE_WAITING = 4,    ///< this player has chosen
    STATE_PLAYING = 5,    ///< from the level's start until the return to the lobby
};

/** The game messages: the first byte of every reliable message. */
enum MessageType : u8 {
    MSG_SETUP = 1,
    MSG_BACK_TO_LOBBY = 2,
    MSG_CHOICE = 3,
    MSG_START = 4,
    MSG_READY = 5,
    MSG_GO = 6,
    MSG_CLAIM = 7,
    MSG_ROUND_WON = 8,
    MSG_LEAVE = 9,
    MSG_BACK_IN_LOBBY = 10,
    MSG_CONTINUE = 11,
    MSG_PICKUP = 12,
    MSG_ALIVE = 13,
    MSG_KILLED = 14,
    MSG_ROUND_OVER = 15,
    MSG_HELLO = 16,
    MSG_TEST_CARS = 17,
};

/** The port a host listens on unless the player chose another (`--host-port`). */
constexpr u16 GAME_PORT = NET_DEFAULT_PORT;
constexpr u32 MAX_PLAYERS = 8;
constexpr u8 ALL_PORTS = 0xFF;
/** The buffers the larger messages are built in. */
constexpr u32 SETUP_BUFFER = 320, CHOICE_BUFFER = 528, START_BUFFER = 4176, ROUND_OVER_BUFFER = 72,
              TEST_CARS_BUFFER = 264;
constexpr u32 SETUP_SETTINGS = 11;
constexpr u32 SUMMARY_MAX = 120;
/** The progressions a session plays: the shared joyride, the drag race and the battle. */
constexpr s32 ONLINE_JOYRIDE = 4, ONLINE_DRAG = 5, ONLINE_BATTLE = 7;
/** The drag race has starts for four cars. */
constexpr u32 DRAG_MAX_PLAYERS = 4;

inline u8 PortBit(u32 port) { return port >= 1 && port <= MAX_PLAYERS ? u8(1u << (port - 1)) : 0; }

/** One text object of the round summary whose list was widened to ports 5 to 8. */
struct SummaryLabel {
    u32 text;    ///< handle of the IfaceText
    u32 oldList; ///< handle of the list it had
};

/** Everything a session holds; zero is offline. */
struct Session {
    OnlineState state;
    s32 isHost;
    u32 port; ///< this machine's; 0 until a client is admitted
    s32 tunnel, tunnelReady;
    u8 present;  ///< ports in the session
    u8 lobby;    ///< ports in the lobby
    u8 verified; ///< ports whose mods match the host's
    u8 refused;  ///< ports whose mods differ
    u8 in;       ///< ports taking part in the current level
    u8 chosen;   ///< ports that have chosen
    s32 vehicle[MAX_PLAYERS], item[MAX_PLAYERS]; ///< -1 for none
    char hostLine[64];
    char roomCode[8];
    char invite[128];
    u32 modsCount;
    u64 modsHash;
    char modsSummary[SUMMARY_MAX + 1];
    s32 inLevel, menuOpen, pressA;
    u32 levelSeed;
    // The play step's share (rounds, snapshots, spawns): kept here so that
    // the session can reset it and answer the game's questions about it.
    u32 stage;          ///< stages begun since the level started
    s32 hold;           ///< the round start is held
    // The round summary.
    u32 summary;        ///< handle of the summary's InterfaceHeader; 0 none
    u64 summarySince;   ///< when it came up; 0 while it is not up
    s32 continuePress;  ///< the host ended its summary: press A on ours
    u64 lastPress;
    SummaryLabel labels[8];
    u32 numLabels;
    u32 labelPage;
    u32 labelBlank;     ///< frames the 406 reads stay blank
};

/** The session; zero while offline. */
Session& S();

// ---------------------------------------------------------------------------
// The session (port_online.cpp).

/** Handle one transport event, as the heartbeat does for each it polls. */
void HandleEvent(const NetEvent& event);
/** Ends the session and shows or acts on why (a lost connection, refused mods, a missing track). */
void SessionLost(const char* why);
/** The lobby lines of this machine's lobby screen; `status` may be null. */
void ShowLobby(const char* status);
/** Recompute this machine's mods fingerprint into the session. */
void ModsFingerprint();
/** Move the menu to `screen` (back through the history when it is there). */
void GoToScreen(PortOnlineScreen screen);
/** Start this machine's level with the stored choices (START). */
void StartLevel();
/** The host's START: when every port in `in` has chosen, sends it and starts. */
void HostStartIfAllChose();
/** The current progression and level of the menus. */
void CurrentProgression(s32* progression, s32* level);
/** The ms clock online play reads: SDL_GetTicks. Weak: a test program may link its own. */
u64 Now();

// ---------------------------------------------------------------------------
// The messages (port_online_messages.cpp).

/** Handle a reliable message from transport peer `peer`, whole or not at all. */
void HandleMessage(u8 peer, const u8* data, u32 size);
/** Send a game message to transport peer `peer` (NET_PEER_ALL: everyone). */
int Send(u8 peer, const void* data, u32 size);
/** Send a message that is only its type byte. */
void SendBare(u8 peer, MessageType type);
/** This machine's HELLO to `peer`. */
void SendHello(u8 peer);
/**
 * The host's SETUP to every client. `id` receives the track's id (empty when
 * the level's track has none). \returns false when the message could not be built.
 */
bool SendSetup(s32 progression, s32 level, u8 ports, char* id, u32 idSize);
/** The client's CHOICE to the host. */
void SendChoice(s32 vehicle, s32 item);
/** The host's START to every client. */
void SendStart();
/** Peer text as it may be shown and logged: unprintable bytes become '?', cut to `size` - 1. */
void Printable(char* out, u32 size, const u8* text, u32 n);

// The ranges a client clamps SETUP's settings to.
struct SettingRange {
    s32 variable;
    u32 lo, hi; ///< in the set-up screens' units
    u32 unit;   ///< what the stored value is in those units (the code variable's multiplier)
};
extern const SettingRange kSetupSettings[SETUP_SETTINGS];

// ---------------------------------------------------------------------------
// The round summary's paging (port_online_summary.cpp).

/** Each frame of play while the summary may be up. */
void SummaryStep();
/** Put the patched labels' lists back. */
void RestoreLabels();
/** Forget the patched labels without putting them back. */
void ForgetLabels();

// ---------------------------------------------------------------------------
// The play step: rounds, pick-ups, kills, snapshots, spawns and the test mode.
// The session calls these and hands on the messages that feed them.

/** The test mode's step, each frame, also offline. */
void PlayTestStep();
/** Each frame in the game's play state while playing (before the summary's step). */
void PlayStep();
/** A level starts: the play state's records are reset. */
void PlayLevelStarting();
/** A port left or went back to the lobby: its remote car is cleared, and while playing marked dead. */
void PlayPortGone(u32 port, bool playing);
/** The host checks whether the held start may go (a port left or reported). */
void PlayHostCheckGo();
/** The latest value of `key` (port key + 1) arrived from transport peer `peer`. */
void PlayLatest(u8 peer, u8 key, const u8* data, u32 size);
void PlayReady(u32 port, u32 stage);
void PlayGo(u32 stage);
void PlayClaim(u32 port, u32 stage, u32 elapsedMs);
void PlayRoundWon(u32 stage, u32 port);
void PlayPickup(u32 port, u32 quadrant, u32 index, s32 ammo);
void PlayAlive(u32 port, u32 stage, u32 alive);
/** \returns whether the host passes the KILLED of `sender` on (it was taken). */
bool PlayKilled(u32 sender, u32 stage, u32 killer);
void PlayRoundOver(u32 stage, u32 winner, const s32* kills, const u32* points);
/** A stage begins: held until the host's GO (the level's start and each round restart). */
void BeginStage();
/** When this machine last released a held start (ms). */
u64 GoTick();
/** Snapshots refused in this level for not being newer than the last taken of their car. */
u32 PlayStaleSnapshots();
/** The host's rules ended a round (its ROUND OVER went out): the test mode's count. */
void PlayTestRoundOver();
/** With ZOLT_SCRIPTDUMP set, logs the loaded world's starts and triggers (also offline). */
void ScriptDump();

// ---------------------------------------------------------------------------
// The transport.

/** What online play asks of the transport. */
struct Transport {
    NetError (*host)(u16 port, const char* roomCode, int loopbackOnly, int maxPlayers);
    NetError (*connect)(const char* address, const char* roomCode);
    void (*close)();
    int (*sendReliable)(u8 peer, const void* data, u32 size);
    int (*sendLatest)(u8 peer, u8 key, const void* data, u32 size);
    int (*poll)(NetEvent* event);
    int (*localAddress)(char* out, u32 size);
    int (*getStats)(u8 peer, NetStats* stats);
    u16 (*listenPort)();
};
/** The transport online play uses: the network thread's (net.h). Weak: a test program may link its own. */
const Transport& Net();

} // namespace PortOnline
