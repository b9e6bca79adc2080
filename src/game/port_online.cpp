// port_online.cpp -- the online session: hosting, joining, the lobby and its
// mods check, the level's set-up and the car choice, the per-frame heartbeat,
// and the answers the menus and the game ask of online play.
#include <SDL3/SDL.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "component_watch.h"
#include "game_settings.h"
#include "game_states.h"
#include "mods.h"
#include "player.h"
#include "port_hud.h"
#include "port_online_local.h"
#include "port_online_play.h"
#include "port_online_spawn.h"
#include "port_state.h"
#include "proto.h"
#include "services.h"
#include "state.h"

namespace PortOnline {

namespace {

// The one session, overwritten in place when it begins and ends. A reference from S() therefore
// stays valid across Port_OnlineEnd and then shows STATE_NONE.
Session s_session;

// Filled in by position, so the order must be that of Transport's members.
const Transport kNet = {Net_Host,         Net_Connect,  Net_Close,      Net_SendReliable, Net_SendLatest,
                        Net_Poll,         Net_LocalAddress, Net_GetStats, Net_ListenPort};

bool Online() { return s_session.state != STATE_NONE; }

// The player's `--host-port`, else the game's own port; 0 lets the system choose a free one.
u16 HostPort() { return g_port.hostPort >= 0 && g_port.hostPort <= 0xFFFF ? u16(g_port.hostPort) : GAME_PORT; }

// Ports are held as a mask with one bit each; 1011 in binary is three players.
u32 Count(u8 ports) { return u32(std::popcount(u32(ports))); }

// -1 stands for no choice made.
void ResetChoices(Session& s)
{
    for (u32 k = 0; k < MAX_PLAYERS; k++)
        s.vehicle[k] = s.item[k] = -1;
}

// A new session: everything of the last one is forgotten.
void Begin(bool host)
{
    s_session = Session{};
    Session& s = s_session;
    ResetChoices(s);
    s.isHost = host;
    // Everyone counts as being in the lobby until a level starts.
    s.lobby = ALL_PORTS;
    if (host) {
        // The host is always port 1, and its own mods need no check.
        s.port = 1;
        s.present = s.verified = PortBit(1);
        s.state = STATE_LOBBY;
    } else {
        // A client has no port yet; it learns it from the connected event.
        s.state = STATE_CONNECTING;
    }
    GameSettings_PortOnlineBegin();
}

void OnlineLines(const char* text)
{
    Port_MenuOnlineSetLines(ONLINE_SCREEN_ONLINE, 0, 2, text);
}

// The top-level menu to steer: the one that takes input, else the first in use, or null when no
// menu is up.
Interface* MenuInterface()
{
    Interface* first = nullptr;
    for (Interface& im : g_interface) {
        if (!im.count || im.isChild || !im.header)
            continue;
        if (im.hasInput)
            return &im;
        if (!first)
            first = &im;
    }
    return first;
}

bool InHistory(const Interface* im, u32 header)
{
    // The fixed limit guards the array, whatever the count says.
    for (u32 j = 0; j < im->historyCount && j < 12; j++)
        if (im->history[j] == header)
            return true;
    return false;
}

// The level was left: everyone meets in the lobby again.
void ReturnToLobby()
{
    Session& s = s_session;
    // The host calls everyone out of the level; a client only tells the host, which is peer 0.
    if (s.isHost)
        SendBare(NET_PEER_ALL, MSG_LEAVE);
    else
        SendBare(0, MSG_BACK_IN_LOBBY);
    // The marks of the finished level go before the lobby is shown, so that holding and the open
    // menu do not carry over to the next one.
    s.lobby = ALL_PORTS;
    OnlinePlay_ForgetRemotes();
    ForgetLabels();
    s.hold = 0;
    s.menuOpen = 0;
    s.inLevel = 0;
    s.state = STATE_LOBBY;
    ShowLobby(s.isHost ? "Ready" : "Waiting...");
    GoToScreen(s.tunnel ? ONLINE_SCREEN_LOBBY_TUNNEL : s.isHost ? ONLINE_SCREEN_LOBBY_HOST : ONLINE_SCREEN_LOBBY_CLIENT);
}

void PollTunnel()
{
    Session& s = s_session;
    char name[128] = {};
    const int r = Port_TunnelPoll(name, sizeof name);
    // A negative result is a failure, 0 means still starting, and above 0 the name is there.
    // SessionLost ends the session, so the caller has to check for that afterwards.
    if (r < 0) {
        SessionLost("Tunnel failed");
        return;
    }
    // The invite is made once, on the first poll that has a name.
    if (r == 0 || s.tunnelReady)
        return;
    s.tunnelReady = 1;
    // At most 119 characters, a slash and 7 more: 127 together, which is also what ShowLobby and
    // Port_OnlineInvite copy.
    snprintf(s.invite, sizeof s.invite, "%.119s/%.7s", name, s.roomCode);
    Port_Log("online: tunnel ready, invite %s", s.invite);
    ShowLobby(nullptr);
}

// FNV-1a, which mixes in each byte before it multiplies. The hash is carried on from call to call.
void FnvBytes(u64* h, const void* data, size_t n)
{
    const u8* b = static_cast<const u8*>(data);
    for (size_t i = 0; i < n; i++) {
        *h ^= b[i];
        *h *= 0x100000001B3ull;
    }
}
void FnvText(u64* h, const char* text) { FnvBytes(h, text, text ? strlen(text) : 0); }

// Appends to the summary, which holds at most SUMMARY_MAX characters.
void AddSummary(char* summary, const char* text)
{
    const size_t have = strnlen(summary, SUMMARY_MAX);
    // What does not fit is cut without notice. The buffer needs SUMMARY_MAX + 1 bytes for the end
    // mark.
    const size_t n = strnlen(text, SUMMARY_MAX - have);
    memcpy(summary + have, text, n);
    summary[have + n] = 0;
}

constexpr u64 kFnvBasis = 0xCBF29CE484222325ull;

} // namespace

Session& S() { return s_session; }

// Weak, both: a test program plays online on a transport and a clock of its own.
__attribute__((weak)) const Transport& Net() { return kNet; }
__attribute__((weak)) u64 Now() { return SDL_GetTicks(); }

// Works out a hash and a readable summary of the enabled mods, for comparing players. The order of
// the mods counts: the same set in another order gives another hash.
void ModsFingerprint()
{
    Session& s = s_session;
    u64 hash = kFnvBasis;
    u32 count = 0;
    char summary[SUMMARY_MAX + 1] = {};
    if (Port_ModsActive()) {
        for (int i = 0, n = Port_ModsCount(); i < n; i++) {
            const PortModInfo* mod = Port_ModsInfo(i);
            if (!mod || !mod->enabled)
                continue;
            // The separators keep the parts apart. Without them, id "ab" with version "c" would
            // hash like id "a" with version "bc".
            FnvText(&hash, mod->id);
            FnvBytes(&hash, "@", 1);
            FnvText(&hash, mod->version);
            FnvBytes(&hash, "\n", 1);
            char one[SUMMARY_MAX + 1];
            // The name is only for display, with the id in its place when empty; the hash uses the
            // id.
            snprintf(one, sizeof one, "%s%s %s", count ? ", " : "", mod->name && mod->name[0] ? mod->name : mod->id,
                     mod->version ? mod->version : "");
            AddSummary(summary, one);
            count++;
        }
    }
    // No mods is always 0, so such players match each other without any text being hashed.
    if (!count) {
        hash = 0;
        snprintf(summary, sizeof summary, "no mods");
    }
    // A prototype makes a difference of its own, even without mods, and so starts from the basis
    // instead of 0. The whole identity is hashed, though the summary shows only six characters of
    // it.
    if (const s32 mode = Port_ProtoMode()) {
        if (!hash)
            hash = kFnvBasis;
        const char* key = Port_ProtoModeKey(mode);
        const char* identity = Port_ProtoIdentity();
        FnvText(&hash, "proto:");
        FnvText(&hash, key);
        FnvText(&hash, ":");
        FnvText(&hash, identity);
        char one[SUMMARY_MAX + 1];
        snprintf(one, sizeof one, ", PS2 prototype (%s, %.6s)", key, identity ? identity : "");
        AddSummary(summary, one);
    }
    // Mods only: with a prototype this can be 0 while the hash is not.
    s.modsCount = count;
    s.modsHash = hash;
    memcpy(s.modsSummary, summary, sizeof summary);
}

// Rewrites the lobby lines for the role this machine has. A null status keeps the status line as
// it stands, and the tunnel lobby does not show one.
void ShowLobby(const char* status)
{
    const Session& s = s_session;
    char players[64];
    // Those present whose mods were refused; only the host's lobby mentions them.
    const u32 present = Count(s.present), others = Count(s.present & s.refused);
    if (s.isHost && others)
        snprintf(players, sizeof players, "Players: %u/%u, %u other mods", present, MAX_PLAYERS, others);
    else
        snprintf(players, sizeof players, "Players: %u/%u", present, MAX_PLAYERS);
    if (s.isHost && s.tunnel) {
        if (s.tunnelReady) {
            // A copy, because the name is cut off at the slash while the invite must stay whole.
            char name[sizeof s.invite];
            snprintf(name, sizeof name, "%.127s", s.invite);
            if (char* slash = strchr(name, '/'))
                *slash = 0;
            Port_MenuOnlineSetLines(ONLINE_SCREEN_LOBBY_TUNNEL, 0, 4, name);
            char code[64];
            snprintf(code, sizeof code, "Code %.7s %u/%u", s.roomCode, present, MAX_PLAYERS);
            Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_TUNNEL, 4, code);
        } else {
            Port_MenuOnlineSetLines(ONLINE_SCREEN_LOBBY_TUNNEL, 0, 4, "Starting tunnel...");
            Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_TUNNEL, 4, players);
        }
    } else if (s.isHost) {
        Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 0, s.hostLine);
        Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 1, players);
        if (status)
            Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 2, status);
    } else {
        Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_CLIENT, 1, players);
        if (status)
            Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_CLIENT, 0, status);
    }
}

void GoToScreen(PortOnlineScreen screen)
{
    Interface* im = MenuInterface();
    const InterfaceHeader* header = Port_MenuOnlineScreen(screen);
    if (!im || !header)
        return;
    const u32 h = Port_PtrToHandle(header);
    // Already there. If that screen is just ending, it has to be asked for again.
    if (im->header.v == h && im->state != IFACE_ENDING)
        return;
    im->goBack = 0;
    // A screen met before is gone back to, so that the history does not grow with every round.
    for (u32 j = 0; j < im->historyCount && j < 12; j++)
        if (im->history[j] == h) {
            im->goBack = 1;
            // Drops the screen and all that came after it from the history: with A, B, C and a
            // return to B, only A is left.
            im->historyCount = u8(j);
            break;
        }
    im->next.v = h;
    im->flags = 0;
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
}

// Ends the session for the reason given and brings the player to a place that makes sense offline:
// out of a running level, or back to a menu that shows the message.
void SessionLost(const char* why)
{
    Session& s = s_session;
    Port_Log("online: %s", why);
    // Read now, because Port_OnlineEnd resets the state.
    const bool playing = s.state == STATE_PLAYING;
    char text[320];
    // Copied first, so that the message does not depend on anything that ending the session
    // clears.
    snprintf(text, sizeof text, "%s", why);
    Port_OnlineEnd();
    const s32 state = StateManager_CurrState();
    if (playing && state == STATE_GAME_PLAY) {
        ExitStateGamePlay(STATE_TITLE_SCREEN);
        return;
    }
    // Outside the title screen there is no menu to put the message on.
    if (state != STATE_TITLE_SCREEN)
        return;
    OnlineLines(text);
    const Interface* im = MenuInterface();
    const InterfaceHeader* online = Port_MenuOnlineScreen(ONLINE_SCREEN_ONLINE);
    const u32 h = online ? Port_PtrToHandle(online) : 0;
    // The online screen is used only if the player is on it or came through it; otherwise the main
    // screen is the way back.
    GoToScreen(im && h && (im->header.v == h || InHistory(im, h)) ? ONLINE_SCREEN_ONLINE : ONLINE_SCREEN_MAIN);
}

void CurrentProgression(s32* progression, s32* level)
{
    StateProgressionManager_GetProgressionID(progression, level);
}

void StartLevel()
{
    Session& s = s_session;
    // Hands each port's car (203) and item (204) to the game's settings, with -1 for ports that
    // take no part.
    for (u32 port = 1; port <= MAX_PLAYERS; port++) {
        const bool in = s.in & PortBit(port);
        GameSettings_SetCodeVariable(203, port, u32(in ? s.vehicle[port - 1] : -1));
        GameSettings_SetCodeVariable(204, port, u32(in ? s.item[port - 1] : -1));
    }
    s.state = STATE_PLAYING;
    // Stays 0 until the heartbeat sees a state other than the title screen. The change queued
    // below takes effect later, and the title screen must not be taken for a level already left.
    s.inLevel = 0;
    s.stage = 0;
    s.hold = 0;
    s.menuOpen = 0;
    // Nobody is in the lobby while the level runs; ReturnToLobby fills the mask again.
    s.lobby = 0;
    PlayLevelStarting();
    Port_Log("online: starting, this is port %u", s.port);
    StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
}

void HostStartIfAllChose()
{
    Session& s = s_session;
    // Waits while a port is in but has not chosen: in 111 and chosen 101 leave 010. The state is
    // tested too, so the host's own choice must have been confirmed.
    if (!s.isHost || s.state != STATE_WAITING || (s.in & ~s.chosen))
        return;
    s.levelSeed = u32(SDL_GetPerformanceCounter());
    // The others are told before this machine starts, and the seed is set before both.
    SendStart();
    StartLevel();
}

void HandleEvent(const NetEvent& ev)
{
    Session& s = s_session;
    // Peers count from 0 and ports from 1, so the host, peer 0, is port 1.
    const u32 port = ev.peer + 1u;
    switch (ev.type) {
    case NET_EV_CONNECTED:
        // Only a client that is still connecting expects this.
        if (s.isHost || s.state != STATE_CONNECTING)
            return;
        if (ev.peer >= MAX_PLAYERS) {
            SessionLost("Game is full");
            return;
        }
        s.port = port;
        s.state = STATE_LOBBY;
        s.present |= PortBit(port);
        Port_Log("online: connected as port %u", port);
        SendHello(0);
        {
            // Saved only now, when the address is known to work.
            char address[128];
            Port_MenuOnlineAddress(address, sizeof address);
            Port_SaveOnlineAddress(address);
        }
        ShowLobby("Waiting...");
        return;
    case NET_EV_PEER_JOINED:
        if (ev.peer >= MAX_PLAYERS)
            return;
        // Joining makes a port present but not verified, and only verified ports are counted into
        // a level.
        s.present |= PortBit(port);
        Port_Log("online: port %u joined", port);
        if (s.isHost) {
            SendHello(ev.peer);
            ShowLobby("Ready");
        } else {
            ShowLobby(nullptr);
        }
        return;
    case NET_EV_PEER_LEFT: {
        if (ev.peer >= MAX_PLAYERS)
            return;
        const u8 bit = PortBit(port);
        // All marks go together, so that a later player on the same port starts unchecked and
        // nobody waits for one who left.
        s.present &= u8(~bit);
        s.in &= u8(~bit);
        s.verified &= u8(~bit);
        s.refused &= u8(~bit);
        PlayPortGone(port, s.state == STATE_PLAYING && port != s.port);
        Port_Log("online: port %u left: %s", port, Net_ErrorName(ev.error));
        if (s.isHost)
            ShowLobby(Count(s.present) < 2 ? "Waiting..." : nullptr);
        else
            ShowLobby(nullptr);
        // The one who left may have been the last that the others were waiting for, so both waits
        // are looked at again.
        if (s.isHost && s.state == STATE_WAITING)
            HostStartIfAllChose();
        else if (s.isHost && s.state == STATE_PLAYING)
            PlayHostCheckGo();
        return;
    }
    case NET_EV_DISCONNECTED: SessionLost(Net_ErrorName(ev.error)); return;
    case NET_EV_RELIABLE: HandleMessage(ev.peer, ev.data, ev.size); return;
    case NET_EV_LATEST:
        // Latest-value messages are of use only during play and are dropped otherwise.
        if (s.state == STATE_PLAYING)
            PlayLatest(ev.peer, ev.key, ev.data, ev.size);
        return;
    default: return;
    }
}

} // namespace PortOnline

using namespace PortOnline;

s32 Port_OnlineStartHost()
{
    // The listener comes first: if it fails, no session has begun and nothing needs undoing.
    const NetError e = Net().host(HostPort(), nullptr, 0, MAX_PLAYERS);
    if (e != NET_OK) {
        Port_Log("online: %s", Net_ErrorName(e));
        OnlineLines(Net_ErrorName(e));
        return 0;
    }
    Begin(true);
    Session& s = S();
    // The port the listener has: the one asked for, or the system's choice for 0.
    const u32 port = Net().listenPort();
    char address[40];
    if (Net().localAddress(address, sizeof address))
        snprintf(s.hostLine, sizeof s.hostLine, "%s:%u", address, port);
    else
        snprintf(s.hostLine, sizeof s.hostLine, "Port %u", port);
    Port_Log("online: hosting at %s", s.hostLine);
    ShowLobby("Waiting...");
    return 1;
}

s32 Port_OnlineStartTunnelHost()
{
    char code[8];
    // Six characters, with room for the end mark.
    if (!Port_TunnelAvailable() || !Net_RandomCode(code, 6))
        return 0;
    const NetError e = Net().host(HostPort(), code, 1, MAX_PLAYERS);
    if (e != NET_OK) {
        Port_Log("online: %s", Net_ErrorName(e));
        return 0;
    }
    if (!Port_TunnelStart(Net().listenPort())) {
        // Closed by hand, since no session has begun and Port_OnlineEnd would return at once.
        Net().close();
        return 0;
    }
    Begin(true);
    Session& s = S();
    s.tunnel = 1;
    snprintf(s.roomCode, sizeof s.roomCode, "%s", code);
    Port_Log("online: starting a tunnel");
    // Shows that the tunnel is starting. The heartbeat polls it and fills in the invite once there
    // is one.
    ShowLobby(nullptr);
    return 1;
}

// A return of 1 means only that the attempt is under way. Success or failure arrives later as an
// event in the heartbeat.
s32 Port_OnlineStartClient(const char* address)
{
    const NetError e = Net().connect(address, nullptr);
    if (e != NET_OK) {
        Port_Log("online: %s", Net_ErrorName(e));
        return 0;
    }
    Begin(false);
    Port_Log("online: connecting to %s", address);
    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_CLIENT, 1, "");
    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_CLIENT, 0, "Connecting...");
    return 1;
}

// Gives nothing, and leaves `out` alone, until the tunnel has a name.
s32 Port_OnlineInvite(char* out, size_t size)
{
    const Session& s = S();
    if (!Online() || !s.isHost || !s.tunnel || !s.tunnelReady || !out || !size)
        return 0;
    snprintf(out, size, "%.127s", s.invite);
    return 1;
}

void Port_OnlineEnd()
{
    // Makes a second call harmless, for instance when a lost session has already been ended.
    if (!Online())
        return;
    // Done while the session still exists, before it is reset below.
    if (StateManager_CurrState() == STATE_GAME_PLAY)
        RestoreLabels();
    Net().close();
    Port_TunnelStop();
    S() = Session{};
    GameSettings_PortOnlineEnd();
    Port_Log("online: session over");
}

s32 Port_OnlineModeAllowed(s32 progression)
{
    const Session& s = S();
    if (!Online() || progression != ONLINE_DRAG)
        return 1;
    // Only players who would really take part count: present, back in the lobby and with matching
    // mods. Five present with one refused make four, which is allowed.
    const u32 in = Count(s.present & s.lobby & s.verified);
    if (in <= DRAG_MAX_PLAYERS)
        return 1;
    Port_Log("online: Drag Race: %u players in, %u at most", in, DRAG_MAX_PLAYERS);
    Port_MenuOnlineSetLine(ONLINE_SCREEN_MODE, 0, "Drag Race: 4 players at most");
    return 0;
}

// 1 lets the menu go on, also offline and for a client; 0 keeps the host where it is.
s32 Port_OnlineHostSetup()
{
    Session& s = S();
    if (!Online() || !s.isHost)
        return 1;
    s32 progression = 0, level = 0;
    CurrentProgression(&progression, &level);
    if (!Port_OnlineModeAllowed(progression))
        return 0;
    GameSettings_SetCodeVariable(307, 0, 0);
    const u8 ports = s.present & s.lobby & s.verified;
    char id[256];
    // When this fails the state is untouched, so the lobby goes on as before.
    if (!SendSetup(progression, level, ports, id, sizeof id))
        return 0;
    // Choices from an earlier round must not count towards this one.
    s.chosen = 0;
    s.in = ports;
    s.state = STATE_CHOOSING;
    Port_Log("online: setting up progression %d level %d (%s) for ports %x", progression, level,
             id[0] ? id : "its own", u32(ports));
    return 1;
}

// Takes over the confirmed choice: 1 when it has sent the menu to the waiting screen, 0 when the
// menu should go on as offline.
s32 Port_OnlineCarsChosen(s32 index)
{
    Session& s = S();
    Interface* im = InterfaceManager_Slot(index);
    if (s.state != STATE_CHOOSING || !im || !im->count)
        return 0;
    // The choices are confirmed on the car select, or on a screen it leads to
    // (an item select): going on as offline from there would start the level
    // on this machine alone.
    const InterfaceHeader* waiting = Port_MenuOnlineScreen(ONLINE_SCREEN_WAITING);
    if (!im->header || im->isChild)
        return 0;
    // The local player always chooses as player 1, while the session files the choice under its
    // own port: port 3 goes to entry 2. StartLevel later writes it back under the real port.
    s.vehicle[s.port - 1] = s32(GameSettings_GetCodeVariable(203, 1));
    s.item[s.port - 1] = s32(GameSettings_GetCodeVariable(204, 1));
    // Set before HostStartIfAllChose, which does nothing in any other state.
    s.state = STATE_WAITING;
    s.chosen |= PortBit(s.port);
    im->next = H32<InterfaceHeader>::From(waiting);
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
    if (s.isHost)
        HostStartIfAllChose();
    else
        SendChoice(s.vehicle[s.port - 1], s.item[s.port - 1]);
    return 1;
}

// 1 holds the player on the screen, 0 lets the step back happen.
s32 Port_OnlineBack(const InterfaceHeader* header)
{
    Session& s = S();
    if (!Online() || !header)
        return 0;
    auto is = [header](PortOnlineScreen screen) { return header == Port_MenuOnlineScreen(screen); };
    if (is(ONLINE_SCREEN_LOBBY_HOST) || is(ONLINE_SCREEN_LOBBY_CLIENT) || is(ONLINE_SCREEN_LOBBY_TUNNEL)) {
        Port_OnlineEnd();
        return 0;
    }
    // The choice has been passed on already and cannot be taken back from here.
    if (is(ONLINE_SCREEN_WAITING))
        return 1;
    if (is(ONLINE_SCREEN_CAR_SELECT) || is(ONLINE_SCREEN_CAR_SELECT_JOYRIDE)) {
        // Only the host may leave the car select, and it takes everyone back to the lobby with it.
        if (!s.isHost)
            return 1;
        s.state = STATE_LOBBY;
        SendBare(NET_PEER_ALL, MSG_BACK_TO_LOBBY);
        return 0;
    }
    return 0;
}

s32 Port_OnlineActive() { return Online() ? 1 : 0; }

s32 Port_OnlineIsRemote(const Player* player)
{
    const Session& s = S();
    if (!Online() || !player)
        return 0;
    const Player* local = OnlineSpawn_LocalPlayer();
    // Until there is a local player object, the port number decides.
    return local ? player != local : u32(player->port) != s.port;
}

s32 Port_OnlineHumanPorts() { return Online() ? s32(MAX_PLAYERS) : 4; }

s32 Port_OnlinePlayerCount() { return s32(Count(S().present)); }

// Online there is one player at each machine, who uses the first controller whatever the port.
s32 Port_OnlineControllerPort(const Player* player)
{
    WatchCall("Port_OnlineControllerPort");
    return Online() ? 1 : player->port;
}

s32 Port_OnlineHolding()
{
    WatchCall("Port_OnlineHolding");
    return Online() && S().hold ? 1 : 0;
}

s32 Port_OnlineMenuOpen()
{
    WatchCall("Port_OnlineMenuOpen");
    return Online() ? S().menuOpen : 0;
}

void Port_OnlineSetMenuOpen(s32 open)
{
    WatchCall("Port_OnlineSetMenuOpen");
    S().menuOpen = open;
}

// Reports the press once: reading it clears it.
s32 Port_OnlinePressA()
{
    Session& s = S();
    if (!Online() || !s.pressA)
        return 0;
    s.pressA = 0;
    return 1;
}

// Runs once a frame: first the menus, even offline, then the tunnel, the network's events and the
// level. Each step may end the session, which is why it is checked again in between.
void Port_OnlineHeartbeat()
{
    Session& s = S();
    PlayTestStep();
    Port_MenuOnlineUpdate();
    if (!Online())
        return;
    if (s.isHost && s.tunnel) {
        PollTunnel();
        if (!Online())
            return;
    }
    NetEvent ev;
    // Takes all events that are waiting. An event such as a disconnect can end the session, after
    // which the transport must not be polled.
    while (Online() && Net().poll(&ev))
        HandleEvent(ev);
    // Also covers a session that the events have just ended, as its state is then STATE_NONE.
    if (s.state != STATE_PLAYING)
        return;
    const s32 state = StateManager_CurrState();
    if (state != STATE_TITLE_SCREEN) {
        s.inLevel = 1;
        if (state == STATE_GAME_PLAY) {
            PlayStep();
            SummaryStep();
        }
        return;
    }
    // Back at the title screen after having been in the level, so the round is over. Before the
    // level has loaded inLevel is still 0 and nothing happens.
    if (s.inLevel)
        ReturnToLobby();
}
