// port_online_messages.cpp -- the game messages: their layouts, who may send
// which in what state, and what a receiver does. Every message is read whole
// before anything is stored, so one that ends early changes nothing.
#include <cstdio>
#include <cstring>

#include "game_settings.h"
#include "game_states.h"
#include "port_content.h"
#include "port_online_local.h"
#include "file_streaming.h"
#include "progression.h"
#include "start_shortcut.h"
#include "state.h"

namespace PortOnline {

namespace {

// Which messages each side takes, and in which states.
constexpr u32 Bit(MessageType t) { return 1u << t; }
// One bit per message type, so a set can be tested with a single AND. MSG_TEST_CARS is in neither
// this set nor kClientTakes, so Accepted turns it away on both sides.
constexpr u32 kHostTakes = Bit(MSG_HELLO) | Bit(MSG_CHOICE) | Bit(MSG_READY) | Bit(MSG_CLAIM) | Bit(MSG_PICKUP) |
                           Bit(MSG_ALIVE) | Bit(MSG_KILLED) | Bit(MSG_BACK_IN_LOBBY);
constexpr u32 kClientTakes = Bit(MSG_HELLO) | Bit(MSG_SETUP) | Bit(MSG_BACK_TO_LOBBY) | Bit(MSG_START) | Bit(MSG_GO) |
                             Bit(MSG_ROUND_WON) | Bit(MSG_LEAVE) | Bit(MSG_CONTINUE) | Bit(MSG_PICKUP) |
                             Bit(MSG_ALIVE) | Bit(MSG_KILLED) | Bit(MSG_ROUND_OVER);
// Types that count only while the state is STATE_PLAYING. BACK_IN_LOBBY is left out, so the host
// also takes it in the lobby and while choosing.
constexpr u32 kPlayOnly = Bit(MSG_READY) | Bit(MSG_GO) | Bit(MSG_CLAIM) | Bit(MSG_ROUND_WON) | Bit(MSG_LEAVE) |
                          Bit(MSG_CONTINUE) | Bit(MSG_PICKUP) | Bit(MSG_ALIVE) | Bit(MSG_KILLED) |
                          Bit(MSG_ROUND_OVER);
constexpr u32 kChoosingOnly = Bit(MSG_BACK_TO_LOBBY) | Bit(MSG_CHOICE) | Bit(MSG_START);

// Decides by type, side and state alone, before the body is read. A new message type needs its bit
// in the right side's set, and in kPlayOnly or kChoosingOnly if it is tied to a state; otherwise
// it is taken in any state from the lobby on.
bool Accepted(MessageType type, OnlineState state, bool host)
{
    // The range test must come first: the type is a raw byte from the wire, and Bit would shift a
    // 32-bit value by up to 255, which is undefined from 32 on.
    if (type < MSG_SETUP || type > MSG_TEST_CARS || !((host ? kHostTakes : kClientTakes) & Bit(type)))
        return false;
    if (state == STATE_NONE || state == STATE_CONNECTING)
        return false;
    if (kPlayOnly & Bit(type))
        return state == STATE_PLAYING;
    if (type == MSG_SETUP)
        return state == STATE_LOBBY;
    if (kChoosingOnly & Bit(type))
        return state == STATE_CHOOSING || state == STATE_WAITING;
    // Only HELLO and BACK_IN_LOBBY get this far; both are taken in the lobby, while choosing or
    // waiting, and in play.
    return true;
}

// Every client but `except` (a port; 0 for none).
void SendToClients(u32 except, const void* data, u32 size)
{
    // Starts at 2 because port 1 is the host itself. Port 3, for example, is reached as transport
    // peer 2.
    for (u32 port = 2; port <= MAX_PLAYERS; port++)
        if ((S().present & PortBit(port)) && port != except)
            Send(u8(port - 1), data, size);
}

// A client's PICKUP or ALIVE goes on to the others with the sender's port in
// place of the port byte it sent: a client's word for whose it is isn't taken.
void Relay(u32 sender, const u8* data, u32 size)
{
    u8 copy[16];
    // Below two bytes there is no port byte to overwrite. The two callers pass 8 and 7, well
    // inside the copy.
    if (size < 2 || size > sizeof copy)
        return;
    memcpy(copy, data, size);
    copy[1] = u8(sender);
    SendToClients(sender, copy, size);
}

// Both sides run this. A mismatch ends a client's own session, while the host only moves the
// sender from verified to refused and stays in its lobby. Count and hash decide; the summary text
// serves only the log and the status line.
void ReceiveHello(u32 sender, NetReader* r)
{
    Session& s = S();
    const u32 count = NetReader_U8(r);
    const u32 lo = NetReader_U32(r), hi = NetReader_U32(r);
    const u32 len = NetReader_U8(r);
    const u8* summary = len <= SUMMARY_MAX ? NetReader_Take(r, len) : nullptr;
    if (!r->ok || len > SUMMARY_MAX || (len && !summary))
        return;
    char theirs[SUMMARY_MAX + 1];
    Printable(theirs, sizeof theirs, summary, len);
    // Refreshes modsCount, modsHash and modsSummary, so the comparison below is with the present
    // mods rather than an earlier result.
    ModsFingerprint();
    const u64 hash = u64(lo) | (u64(hi) << 32);
    if (count != s.modsCount || hash != s.modsHash) {
        Port_Log("online: %s has other mods: %s; here: %s", s.isHost ? "a player" : "the host", theirs,
                 s.modsSummary);
        if (!s.isHost) {
            char why[320];
            snprintf(why, sizeof why, "Mods or prototype differ. Host: %s. Here: %s", theirs, s.modsSummary);
            SessionLost(why);
            return;
        }
        // A port is kept in at most one of refused and verified, so a later HELLO from the same
        // port can reverse the verdict either way.
        s.refused |= PortBit(sender);
        s.verified &= u8(~PortBit(sender));
        char status[64];
        snprintf(status, sizeof status, "Player %u has other mods or prototype", sender);
        ShowLobby(status);
        return;
    }
    if (!s.isHost)
        return;
    s.verified |= PortBit(sender);
    s.refused &= u8(~PortBit(sender));
    Port_Log("online: port %u: the same mods (%s)", sender, s.modsSummary);
    ShowLobby(nullptr);
}

// Returns 0 when the script can't be had or its count isn't positive, which makes ReceiveSetup
// refuse whatever level number it was given.
u32 LevelCount(s32 progression)
{
    const ProgScript* script =
        FileStreaming_PackTable<const ProgScript>(StateGameManager_GetProgScript(progression));
    return script && script->count > 0 ? u32(script->count) : 0;
}

// Body layout: progression (1 byte), level (2), ports (1), eleven 4-byte settings, id length (1),
// id. When an id came, the host's level number is dropped and the level is looked up by the
// track's id here, since the two machines may number their levels differently. Nothing in the
// session or the settings changes until the last check has passed.
void ReceiveSetup(NetReader* r)
{
    Session& s = S();
    const s32 progression = NetReader_U8(r);
    s32 level = NetReader_U16(r);
    const u8 ports = NetReader_U8(r);
    u32 settings[SETUP_SETTINGS];
    for (u32& v : settings)
        v = NetReader_U32(r);
    const u32 len = NetReader_U8(r);
    const u8* id = NetReader_Take(r, len);
    if (!r->ok)
        return;
    char lost[320] = {};
    if (len) {
        char name[256];
        memcpy(name, id, len);
        name[len] = 0;
        u32 track = 0;
        // An id with a zero byte inside is refused, because the lookup takes a C string and would
        // match only the part before the zero.
        const s32 local = !memchr(id, 0, len) && Port_ContentIndexOf(PORT_CONTENT_TRACK, name, &track)
                              ? Port_ContentLevelOfTrack(progression, s32(track))
                              : -1;
        if (local >= 0) {
            level = local;
        } else {
            char shown[256];
            Printable(shown, sizeof shown, id, len);
            snprintf(lost, sizeof lost, "The host's track isn't here: %s", shown);
        }
    }
    // Stands before the lost-track test on purpose: a SETUP that leaves this port out is ignored,
    // and must not end the session over a track this machine wasn't asked to load.
    if ((progression != ONLINE_JOYRIDE && progression != ONLINE_DRAG &&
         progression != ONLINE_BATTLE) ||
        !(ports & PortBit(s.port)))
        return;
    if (lost[0]) {
        SessionLost(lost);
        return;
    }
    // A level this game's progression does not have would start nothing: checked before anything changes.
    if (u32(level) >= LevelCount(progression)) {
        SessionLost("The host's level isn't here");
        return;
    }
    for (u32 k = 0; k < SETUP_SETTINGS; k++) {
        const SettingRange& range = kSetupSettings[k];
        // Values arrive as stored and are clamped in screen units. For the point target, 25000 /
        // 1000 gives 25, which stays; 5000000 gives 5000, which is cut to 999.
        u32 v = settings[k] / range.unit;
        v = v < range.lo ? range.lo : v > range.hi ? range.hi : v;
        if (range.variable == 302)
            g_codeVariables.versusRoundTime = s32(v * range.unit);
        else
            GameSettings_SetCodeVariable(range.variable, 0, v);
    }
    // 307 isn't in kSetupSettings, so the host's value isn't sent; it is set to 0 here so that a
    // value left on this machine doesn't stay in force.
    GameSettings_SetCodeVariable(307, 0, 0);
    StateProgressionManager_SetProgressionID(progression, level);
    s.in = ports;
    s.chosen = 0;
    // From here Accepted refuses a further SETUP until the state is STATE_LOBBY again, for
    // instance through BACK_TO_LOBBY.
    s.state = STATE_CHOOSING;
    Port_Log("online: setting up progression %u level %u for ports %x", u32(progression), u32(level), u32(ports));
    GoToScreen(progression == ONLINE_JOYRIDE ? ONLINE_SCREEN_CAR_SELECT_JOYRIDE : ONLINE_SCREEN_CAR_SELECT);
}

// HandleMessage has already limited the sender to an admitted port from 2 to 8, so sender - 1 is a
// valid index. A second CHOICE from the same port replaces the first.
void ReceiveChoice(u32 sender, NetReader* r)
{
    Session& s = S();
    const s32 vehicle = Port_ContentReadChoice(r, PORT_CONTENT_CAR);
    const s32 item = Port_ContentReadChoice(r, PORT_CONTENT_ITEM);
    if (!r->ok)
        return;
    s.vehicle[sender - 1] = vehicle;
    s.item[sender - 1] = item;
    s.chosen |= PortBit(sender);
    // The host waits only once its own player has chosen. While it is still in STATE_CHOOSING the
    // choice is just recorded.
    if (s.state == STATE_WAITING)
        HostStartIfAllChose();
}

// All eight vehicle and item pairs are read into locals first, so a message cut short at port 6
// leaves the choices of ports 1 to 5 as they were.
void ReceiveStart(NetReader* r)
{
    Session& s = S();
    const u8 ports = NetReader_U8(r);
    const u32 seed = NetReader_U32(r);
    s32 vehicle[MAX_PLAYERS], item[MAX_PLAYERS];
    for (u32 k = 0; k < MAX_PLAYERS; k++) {
        vehicle[k] = Port_ContentReadChoice(r, PORT_CONTENT_CAR);
        item[k] = Port_ContentReadChoice(r, PORT_CONTENT_ITEM);
    }
    // Stricter than Accepted, which lets START through in STATE_CHOOSING too: a client whose
    // player hasn't chosen yet doesn't start.
    if (!r->ok || !(ports & PortBit(s.port)) || s.state != STATE_WAITING)
        return;
    s.in = ports;
    s.levelSeed = seed;
    memcpy(s.vehicle, vehicle, sizeof vehicle);
    memcpy(s.item, item, sizeof item);
    StartLevel();
}

// Leaves the play state through its own exit. From another state the title screen is queued, and
// on the title screen nothing is done, so a repeated LEAVE has no further effect there.
void ReceiveLeave()
{
    const s32 state = StateManager_CurrState();
    if (state == STATE_GAME_PLAY)
        ExitStateGamePlay(STATE_TITLE_SCREEN);
    else if (state != STATE_TITLE_SCREEN)
        StateManager_QueueChange(STATE_TITLE_SCREEN);
}

// Runs on the host. The port moves from the level's set to the lobby's, and if a level is being
// played the other clients are told that its car is dead.
void ReceiveBackInLobby(u32 sender)
{
    Session& s = S();
    s.lobby |= PortBit(sender);
    s.in &= u8(~PortBit(sender));
    const bool playing = s.state == STATE_PLAYING;
    PlayPortGone(sender, playing);
    if (playing) {
        // An ALIVE message built by hand: type, port, stage, alive flag. The seventh byte is left
        // 0 by the initialiser, meaning not alive. The stage goes low byte first, so stage 300
        // becomes 2C 01 00 00.
        u8 alive[7] = {MSG_ALIVE, u8(sender)};
        alive[2] = u8(s.stage), alive[3] = u8(s.stage >> 8), alive[4] = u8(s.stage >> 16), alive[5] = u8(s.stage >> 24);
        SendToClients(sender, alive, sizeof alive);
    }
    // Comes after the port has left s.in, since the held start may have been waiting for this port
    // alone.
    PlayHostCheckGo();
}

void ReceiveRoundOver(NetReader* r)
{
    const u32 stage = NetReader_U32(r);
    const u32 winner = NetReader_U8(r);
    s32 kills[MAX_PLAYERS];
    u32 points[MAX_PLAYERS];
    for (u32 k = 0; k < MAX_PLAYERS; k++) {
        kills[k] = s32(NetReader_U32(r));
        points[k] = NetReader_U32(r);
    }
    if (r->ok)
        PlayRoundOver(stage, winner, kills, points);
}

} // namespace

// The order of the rows is the order on the wire: SendSetup writes the values and ReceiveSetup
// reads them by position, with no variable number sent. Reordering or inserting rows makes builds
// misread each other's SETUP.
const SettingRange kSetupSettings[SETUP_SETTINGS] = {
    {200, 0, 2, 1},       // difficulty
    {300, 0, 1, 1},       // round check
    {301, 0, 3, 1},       // versus mode
    {302, 0, 3600000, 1}, // round time, stored straight in ms (at most an hour): not only whole five minutes
    {303, 0, 99, 1},      // kill target
    {304, 0, 999, 1000},  // point target, in thousands
    {305, 0, 99, 1},      // rounds
    {306, 0, 1, 1},       // wins count
    {308, 0, 3, 1},       // item mode
    {309, 0, 1, 1},       // wild cards dropped
    {310, 0, 1, 1},       // items respawn
};

// With size 4 and n 10, three characters and the closing zero are written. With n 0 the text isn't
// read, so it may be null then.
void Printable(char* out, u32 size, const u8* text, u32 n)
{
    // With size 0 there is no room even for the closing zero, and size - 1 below would wrap to a
    // huge limit.
    if (!size)
        return;
    if (n > size - 1)
        n = size - 1;
    for (u32 i = 0; i < n; i++)
        out[i] = text[i] >= 0x20 && text[i] <= 0x7E ? char(text[i]) : '?';
    out[n] = 0;
}

int Send(u8 peer, const void* data, u32 size) { return Net().sendReliable(peer, data, size); }

void SendBare(u8 peer, MessageType type)
{
    const u8 b = type;
    Send(peer, &b, 1);
}

void SendHello(u8 peer)
{
    Session& s = S();
    ModsFingerprint();
    // The 11 fixed bytes are the type, the count, the 8-byte hash and the summary length.
    u8 buf[11 + SUMMARY_MAX];
    NetWriter w;
    NetWriter_Init(&w, buf, sizeof buf);
    const u32 len = u32(strnlen(s.modsSummary, SUMMARY_MAX));
    NetWriter_U8(&w, MSG_HELLO);
    NetWriter_U8(&w, u8(s.modsCount > 255 ? 255 : s.modsCount));
    NetWriter_U32(&w, u32(s.modsHash));
    NetWriter_U32(&w, u32(s.modsHash >> 32));
    NetWriter_U8(&w, u8(len));
    NetWriter_Bytes(&w, s.modsSummary, len);
    if (w.ok)
        Send(peer, buf, w.size);
}

// The return value tells only whether the message could be built; the result of Send is not looked
// at. When the track has an id, the level number sent is the one found for that track, or 0 if
// there is none, and a client goes by the id instead.
bool SendSetup(s32 progression, s32 level, u8 ports, char* id, u32 idSize)
{
    char own[256] = {};
    u32 len = 0;
    const s32 track = Port_ContentTrackOfLevel(progression, level);
    if (track >= 0 && Port_ContentIdOf(PORT_CONTENT_TRACK, u32(track), own, sizeof own)) {
        // Capped at 255 because the length travels in one byte. With the longest id the message
        // takes 305 bytes, which fits SETUP_BUFFER.
        len = u32(strnlen(own, 255));
        const s32 at = Port_ContentLevelOfTrack(progression, Port_ContentDataOf(PORT_CONTENT_TRACK, u32(track)));
        level = at >= 0 ? at : 0;
    }
    u8 buf[SETUP_BUFFER];
    NetWriter w;
    NetWriter_Init(&w, buf, sizeof buf);
    NetWriter_U8(&w, MSG_SETUP);
    NetWriter_U8(&w, u8(progression));
    NetWriter_U16(&w, u16(level));
    NetWriter_U8(&w, ports);
    for (const SettingRange& range : kSetupSettings)
        NetWriter_U32(&w, GameSettings_GetCodeVariable(range.variable, 0));
    NetWriter_U8(&w, u8(len));
    NetWriter_Bytes(&w, own, len);
    // Filled before w.ok is tested, so the caller gets the id even when false is returned. An
    // idSize of 0 leaves `id` untouched.
    if (idSize) {
        const u32 n = len < idSize - 1 ? len : idSize - 1;
        memcpy(id, own, n);
        id[n] = 0;
    }
    if (!w.ok)
        return false;
    Send(NET_PEER_ALL, buf, w.size);
    return true;
}

void SendChoice(s32 vehicle, s32 item)
{
    u8 buf[CHOICE_BUFFER];
    NetWriter w;
    NetWriter_Init(&w, buf, sizeof buf);
    NetWriter_U8(&w, MSG_CHOICE);
    Port_ContentWriteChoice(&w, PORT_CONTENT_CAR, vehicle);
    Port_ContentWriteChoice(&w, PORT_CONTENT_ITEM, item);
    // Peer 0 is the host. A message that didn't fit its buffer is dropped whole, not sent cut
    // short.
    if (w.ok)
        Send(0, buf, w.size);
}

void SendStart()
{
    const Session& s = S();
    static u8 buf[START_BUFFER];
    NetWriter w;
    NetWriter_Init(&w, buf, sizeof buf);
    NetWriter_U8(&w, MSG_START);
    NetWriter_U8(&w, s.in);
    NetWriter_U32(&w, s.levelSeed);
    for (u32 k = 0; k < MAX_PLAYERS; k++) {
        // Ports that haven't chosen go out as -1, so that a vehicle or item left from an earlier
        // level isn't sent. Their slots are still written, because ReceiveStart reads eight pairs
        // whatever `ports` says.
        const bool chose = s.chosen & PortBit(k + 1);
        Port_ContentWriteChoice(&w, PORT_CONTENT_CAR, chose ? s.vehicle[k] : -1);
        Port_ContentWriteChoice(&w, PORT_CONTENT_ITEM, chose ? s.item[k] : -1);
    }
    if (w.ok)
        Send(NET_PEER_ALL, buf, w.size);
}

// The way in for reliable messages: first who sent it, then whether the type fits this side and
// state, then the body. The handlers rely on this order and don't check the sender again. Bytes
// beyond a message's layout are ignored.
void HandleMessage(u8 peer, const u8* data, u32 size)
{
    Session& s = S();
    if (peer >= MAX_PLAYERS || !data || !size)
        return;
    const MessageType type = MessageType(data[0]);
    const bool host = s.isHost != 0;
    // A client hears only the host; the host only the clients it admitted.
    const u32 sender = peer + 1u;
    // On the host, sender 1 would be the host itself, and a port not in `present` has not been
    // admitted. On a client only peer 0 passes, so `sender` is 1 there.
    if (host ? sender == 1 || !(s.present & PortBit(sender)) : peer != 0)
        return;
    if (!Accepted(type, s.state, host))
        return;
    NetReader r;
    NetReader_Init(&r, data + 1, size - 1);
    switch (type) {
    case MSG_HELLO: ReceiveHello(sender, &r); break;
    case MSG_SETUP: ReceiveSetup(&r); break;
    case MSG_BACK_TO_LOBBY:
        s.state = STATE_LOBBY;
        ShowLobby("Waiting...");
        GoToScreen(ONLINE_SCREEN_LOBBY_CLIENT);
        break;
    case MSG_CHOICE: ReceiveChoice(sender, &r); break;
    case MSG_START: ReceiveStart(&r); break;
    case MSG_READY: {
        const u32 stage = NetReader_U32(&r);
        if (r.ok)
            PlayReady(sender, stage);
        break;
    }
    case MSG_GO: {
        const u32 stage = NetReader_U32(&r);
        if (r.ok)
            PlayGo(stage);
        break;
    }
    case MSG_CLAIM: {
        const u32 stage = NetReader_U32(&r), elapsed = NetReader_U32(&r);
        if (r.ok)
            PlayClaim(sender, stage, elapsed);
        break;
    }
    case MSG_ROUND_WON: {
        const u32 stage = NetReader_U32(&r), port = NetReader_U8(&r);
        if (r.ok)
            PlayRoundWon(stage, port);
        break;
    }
    case MSG_LEAVE: ReceiveLeave(); break;
    case MSG_BACK_IN_LOBBY: ReceiveBackInLobby(sender); break;
    case MSG_CONTINUE: s.continuePress = 1; break;
    case MSG_PICKUP: {
        // The host must read the port byte too, to get at the fields after it, but then uses the
        // sender's port instead.
        const u32 port = NetReader_U8(&r), quadrant = NetReader_U16(&r), index = NetReader_U16(&r);
        // Sent as 16 bits and widened with its sign: FFFF becomes -1, not 65535.
        const s32 ammo = s16(NetReader_U16(&r));
        if (!r.ok)
            break;
        PlayPickup(host ? sender : port, quadrant, index, ammo);
        // 8 is the exact length of a PICKUP: type, port, and three 2-byte fields. The successful
        // read proves that many bytes are there, and trailing ones aren't passed on.
        if (host)
            Relay(sender, data, 8);
        break;
    }
    case MSG_ALIVE: {
        const u32 port = NetReader_U8(&r), stage = NetReader_U32(&r), alive = NetReader_U8(&r);
        if (!r.ok)
            break;
        PlayAlive(host ? sender : port, stage, alive != 0);
        if (host)
            Relay(sender, data, 7);
        break;
    }
    case MSG_KILLED: {
        const u32 stage = NetReader_U32(&r), killer = NetReader_U8(&r);
        if (!r.ok)
            break;
        // PlayKilled stands first so that it runs on clients as well; only the host passes the
        // message on, and only if the kill was taken. The 6 bytes are type, stage and killer.
        if (PlayKilled(sender, stage, killer) && host)
            SendToClients(sender, data, 6);
        break;
    }
    case MSG_ROUND_OVER: ReceiveRoundOver(&r); break;
    default: break;
    }
}

} // namespace PortOnline
