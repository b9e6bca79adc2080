// player.h -- the player record with the control block at its head, the
// built-in control layouts, the player manager's pools and lists, the control
// readers and the input recorder. Player_IsHuman and Player_DetachThingDeath
// are declared with the thing layer that calls them (thing_manager.h).
#pragma once

#include "common.h"

struct Thing;
struct TileCar;
struct AIPlayerParams;

constexpr u32 PLAYER_ACTIONS = 14;

// Actions: each indexes `down`, `keys` and the bits of `buttonsHeld`.
constexpr u32 ACTION_STUNT_SPIN = 0;
constexpr u32 ACTION_SWITCH = 1;     // weapon switch; its presses feed the combo history
constexpr u32 ACTION_THROTTLE = 2;
constexpr u32 ACTION_BRAKE = 3;
constexpr u32 ACTION_REVERSE = 4;
constexpr u32 ACTION_HANDBRAKE = 5;
constexpr u32 ACTION_UP = 6;         // digital directions
constexpr u32 ACTION_DOWN = 7;
constexpr u32 ACTION_RIGHT = 8;
constexpr u32 ACTION_LEFT = 9;
constexpr u32 ACTION_STUNT_SPIN2 = 10;
constexpr u32 ACTION_FIRE = 11;
constexpr u32 ACTION_CAMERA = 12;
constexpr u32 ACTION_SPARE = 13;

constexpr u8 KEY_UNBOUND = 255;

/**
 * A participant of the level. The control block at its head is rewritten
 * each frame by the control reader before anything moves; the three function
 * handles make the kind of player. Computer players (AIPlayer, ai.h) share
 * every field up to `prev`; the fields after it belong to human and null
 * records only, except that AIPlayer keeps its `script` where `aiScript` lies.
 */
struct Player {
    // The control block.
    s8 stickX;         // steering, positive to the right
    s8 stickY;         // forward
    s8 stick2X;        // second stick
    s8 stick2Y;
    f32 aiHeading;     // what the creature's mind asks of its creature
    f32 aiSpeed;
    u32 buttonsHeld;   // bit per action whose key went down this frame
    union {
        u8 down[PLAYER_ACTIONS]; // per action the held key's value, 0 when not held
        struct {
            u8 button10;
            u8 buttonSwitch;
            u8 throttle;
            u8 brake;
            u8 button14;     // reverse
            u8 button15;     // handbrake
            u8 digital[4];   // up, down, right, left: no value of their own
            u8 button1A;
            u8 buttonFire;
            u8 control1C;    // camera change
            u8 button1D;
        };
    };
    u8 pad1E[2];

    u32 controlReader; // s8 (Player*): fills the control block
    u32 init;          // void (Player*, const AIPlayerParams*)
    u32 heartbeat;     // s8 (Player*)
    H32<Thing> vehicle; // the one it drives
    s8 thingLost;      // the vehicle was taken away by its release
    u8 cameraIndex;
    u8 combo;          // a request to the vehicle, 0 none; 3 and 7 from developer combos, 5 from a teleporter
    u8 pad33;
    u32 deadTime;      // ms without a vehicle
    u32 type;          // the vehicle's thing type
    u32 aiScripts;     // handle of the vehicle's data record
    char name[32];
    s32 port;          // 1 to 4 (to 8 online); -1 for a computer player
    s32 view;          // 1-based render view; 0 none
    s32 interfaceIndex; // slot of the heads-up display; -1 none
    u32 flags;         // PLAYER_FLAG_*
    // The round's score, which a save copies whole (PlayerScore).
    u8 scoreDirty;
    u8 pad71[3];
    s32 kills;
    u32 stuntPoints;
    s32 damageDealt;
    u16 counters[8];   // drop-off counters
    u8 countersChanged;
    u8 reserved91[23];
    u32 tileCar;       // handle of the TileCar that spawns it (a creature's player: its TileCreature)
    s16 deathNavPoint; // -1 none
    s16 respawnNavPoint;
    H32<Player> next;  // links of the active or free list
    H32<Player> prev;
    // Human and null records only.
    u8 keys[PLAYER_ACTIONS]; // the virtual key of each action, 255 unbound
    u8 stickMode;
    u8 substickMode;
    s32 device;        // the pad read; -2 when none was free
    u32 comboCount;
    u32 comboInputs[16]; // the last non-empty press sets of a switch-key hold, oldest first
    u32 aiScript;      // handle of a computer driver's script (AIPlayer.script lies here)
    H32<char> stuntScoreText; // stuntScoreBuf
    char stuntScoreBuf[64];
};
static_assert(offsetof(Player, aiHeading) == 4 && offsetof(Player, buttonsHeld) == 12 && offsetof(Player, down) == 16);
static_assert(offsetof(Player, throttle) == 18 && offsetof(Player, button1A) == 26 && offsetof(Player, button1D) == 29);
static_assert(offsetof(Player, controlReader) == 32 && offsetof(Player, vehicle) == 44);
static_assert(offsetof(Player, thingLost) == 48 && offsetof(Player, combo) == 50 && offsetof(Player, deadTime) == 52);
static_assert(offsetof(Player, aiScripts) == 60 && offsetof(Player, name) == 64 && offsetof(Player, port) == 96);
static_assert(offsetof(Player, interfaceIndex) == 104 && offsetof(Player, flags) == 108);
static_assert(offsetof(Player, scoreDirty) == 112 && offsetof(Player, kills) == 116 && offsetof(Player, counters) == 128);
static_assert(offsetof(Player, countersChanged) == 144 && offsetof(Player, tileCar) == 168);
static_assert(offsetof(Player, deathNavPoint) == 172 && offsetof(Player, next) == 176 && offsetof(Player, prev) == 180);
static_assert(offsetof(Player, keys) == 184 && offsetof(Player, stickMode) == 198 && offsetof(Player, device) == 200);
static_assert(offsetof(Player, comboCount) == 204 && offsetof(Player, comboInputs) == 208);
static_assert(offsetof(Player, aiScript) == 272 && offsetof(Player, stuntScoreBuf) == 280 && sizeof(Player) == 344);

/** The round's score as a save copies it: the bytes of Player from `scoreDirty` up to `tileCar`. */
struct PlayerScore {
    u8 scoreDirty;
    u8 pad01[3];
    s32 kills;
    u32 stuntPoints;
    s32 damageDealt;
    u16 counters[8];
    u8 countersChanged;
    u8 reserved21[23];
};
static_assert(sizeof(PlayerScore) == 56 && offsetof(PlayerScore, counters) == 16 &&
              offsetof(PlayerScore, countersChanged) == 32);
static_assert(offsetof(Player, scoreDirty) + sizeof(PlayerScore) == offsetof(Player, tileCar));
static_assert(offsetof(Player, counters) - offsetof(Player, scoreDirty) == offsetof(PlayerScore, counters));
static_assert(offsetof(Player, countersChanged) - offsetof(Player, scoreDirty) == offsetof(PlayerScore, countersChanged));
/** Where the score lies in the record. */
inline u8* Player_Score(Player* player) { return reinterpret_cast<u8*>(player) + offsetof(Player, scoreDirty); }

// Flags.
constexpr u32 PLAYER_FLAG_LOCKED = 0x1;      // no driving input; the respawn waits
constexpr u32 PLAYER_FLAG_CAMERA = 0x10;     // a camera follows it: it gets a heads-up display
constexpr u32 PLAYER_FLAG_DEVELOPER = 0x20;
/** The thing that last hit the player's car belonged to a human player. */
constexpr u32 PLAYER_FLAG_HIT_BY_HUMAN = 0x40;
constexpr u32 PLAYER_FLAG_CAMERA_VIEWS_CAR = 0x80;
constexpr u32 PLAYER_FLAG_HUD_REBUILD = 0x200;

/** A control layout: the stick modes and the virtual key of each action. */
struct KeyBinding {
    u8 stickMode;
    u8 substickMode;
    u8 keys[PLAYER_ACTIONS];
};
static_assert(sizeof(KeyBinding) == 16 && offsetof(KeyBinding, keys) == 2);
constexpr u32 KEY_LAYOUTS = 8;
/** Row 0: the action each column binds; rows 1 to 8: layouts 0 to 7. */
extern const KeyBinding g_keyBinding[KEY_LAYOUTS + 1];

typedef s8 (*PlayerFn)(Player* player);
typedef void (*PlayerInitFn)(Player* player, const AIPlayerParams* params);

// Records and bindings.
/** Zeroes the control block at the head of a player record. */
void Control_ClearControl(Player* control);
/** The common reset; the handles, the vehicle, the links, the bindings and the combo history stay. */
void Player_Init(Player* player, const AIPlayerParams* params = nullptr);
void PlayerHuman_Init(Player* player, const AIPlayerParams* params = nullptr);
/** The null player's reader and heartbeat: nothing, 0. */
s8 Player_NULL(Player* player);
/** Names the player (at most 31 characters) and its port; a human one claims that port's pad. */
void Player_SetName(Player* player, s32 port, const char* name);
/** Binds a vehicle (null: only unbinds it). */
void Player_SetThing(Player* player, Thing* thing);
/** Layout 0 to 7 of g_keyBinding; any other leaves the bindings as they are. */
void PlayerHuman_SetDefaultControls(Player* player, s32 layout);
void PlayerHuman_SetControlBinding(Player* player, const KeyBinding* binding);
s8 PlayerHuman_Heartbeat(Player* player);
/** Runs the player's control reader; 1 when it answered non-zero. */
s8 Player_InputHeartbeat(Player* player);

// Control readers.
/** The human reader: online, autopilot, lock and playback paths, then the pad and keyboard; answers 1. */
s8 Player_DefaultControlReader(Player* player);
/** The computer players' first step: 0 when locked, else records or plays back the sticks and answers 1. */
s8 Player_AIControlReader(Player* player);
/** Looks at the combo history after a new entry. */
void PlayerHuman_EvaluateCombo(Player* player);

// The input recorder.
constexpr s32 PLAYBACK_OFF = 0;
constexpr s32 PLAYBACK_RECORDING = 1;
constexpr s32 PLAYBACK_PLAYING = 2;
constexpr u32 PLAYBACK_BLOCK = 4096; // elements
extern s32 g_playbackStatus;
extern s32 g_playbackCache[PLAYBACK_BLOCK];
extern u32 g_playbackPos;
extern u32 g_playbackFinish;
extern u32 g_fileIOHandle;
void Playback_PutElement(s32 element);
s32 Playback_GetElement();
/**
 * Starts recording into file `name` of `device` (a card file is made when
 * missing); false when it cannot be opened or the recorder is busy.
 * For tests and tools: the game itself never starts one.
 */
bool Playback_StartRecording(s32 device, const char* name);
/** Writes the last, partly filled block and closes the file; answers the elements recorded. */
u32 Playback_StopRecording();
/**
 * Plays back the first `elements` elements of file `name` of `device`; false
 * when it cannot be opened, nothing can be read or the recorder is busy. The
 * playback ends by itself after the last element, pausing the game.
 */
bool Playback_StartPlayback(s32 device, const char* name, u32 elements);

// The player manager.
struct AICar;
struct AICreature;
void PlayerManager_Create();
void PlayerManager_Destroy();
void PlayerManager_Init();
void PlayerManager_Heartbeat();
void PlayerManager_Render_DEBUG();
void PlayerManager_Release();
Player* PlayerManager_NewHumanPlayer();
/** A computer player of the kind `params` names (0 car, 1 creature); null when none is free. */
Player* PlayerManager_NewAIPlayer(AIPlayerParams* params);
/** Moves an active player to the free list: 1, or 0 when it is not active. */
s32 PlayerManager_RemovePlayer(Player* player);
u8 PlayerManager_PlayerCount();
u8 PlayerManager_PlayerHumanCount();
/** The index-th active player, the newest first (index taken modulo 256); null past the end. */
Player* PlayerManager_GetPlayerByIndex(u32 index);
/** The index-th human player of the active list in the same order; null past the end. */
Player* PlayerManager_GetHumanPlayerByIndex(u32 index);
void PlayerManager_ClearAllCameraFlags_PRIVATE();
void PlayerManager_RememberCameraIndex(Player* player);
void PlayerManager_Push(u32* head, Player* player);
void PlayerManager_Unlink(u32* head, Player* player);

// Of the player's heartbeat (player_heartbeat.cpp) and the autopilot, called by the player's frame.
/** The camera-change, route, dead-time and respawn step of cars and the creature's mind. */
s8 Player_Heartbeat(Player* player);
void Player_RefreshInterface(Player* player);
void Player_ReleaseInterface(Player* player);
struct InterfaceHudInfo;
/** The player's display values for this frame: the vehicle's, or the lost-vehicle state; the score when it changed. */
void Player_GetInterfaceInfo(Player* player, InterfaceHudInfo* info);
/** Non-zero when the test autopilot filled the player's control block. */
s32 Port_AutopilotDrive(Player* player);
void Port_AutopilotAfterAIEvents();
/** For a car of the second control model without a bound reverse key: the brake acts as reverse. */
void CarA_PortMode2Reverse(Player* player);
/** Non-zero when the player is a remote online player. */
s32 Port_OnlineIsRemote(const Player* player);
/** Drives a remote online player's car from its latest snapshot. */
void Port_OnlineRemoteControl(Player* player);
/** Logs the time to the first unlock of a person's controls under ZOLT_TESTDRIVE. */
void Port_LevelControl(s32 locked, s32 human);
/** Sends every camera back to its own player. */
void CameraManager_ReturnAllToPlayer();
/** The force-feedback effect at a position: whether one is active, its rumble strength and its force. */
void ForceFeedback_GetForce(const Vector4* pos, s8* active, u8* rumble, f32* force);
