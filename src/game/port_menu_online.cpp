// port_menu_online.cpp -- the online menus, built from the Multi-Player
// screen: the chooser between online and local play, the online menu, the
// lobbies, the mode choice and the waiting screen. Online play asks for them
// by number and writes their text lines; go-to events into them start
// hosting and joining on the way.
#include <algorithm>
#include <cstring>

#include "net.h"
#include "port_hud.h"
#include "services.h"
#include "port_menu_local.h"

namespace PortMenu {

namespace {

// Counts the terminator, so an address has at most 63 characters.
constexpr u32 ADDRESS_SIZE = 64;
constexpr u32 INVITE_SIZE = 128;

// The screens name each other by address, so a row can lead to a screen that is built later. All
// of this must stay in static storage, because handles to it are kept in the built events.
struct Store {
    OnlineScreen chooser, online, tunnelInfo, connect, hostLobby, clientLobby, tunnelLobby, mode, waiting;
    InterfaceHeader paste, copy; // go-to targets only: never shown
    char address[ADDRESS_SIZE];
    // True only after every screen is complete; the connect screen's checks depend on it.
    bool built;
};
Store s;

void Ready() { Built(&s, sizeof s); }

// Null stands for a number without a screen in this store. The line setters ignore such numbers,
// and Port_MenuOnlineScreen answers the found screens before asking here.
OnlineScreen* ScreenOf(PortOnlineScreen screen)
{
    switch (screen) {
    case ONLINE_SCREEN_ONLINE: return &s.online;
    case ONLINE_SCREEN_LOBBY_HOST: return &s.hostLobby;
    case ONLINE_SCREEN_LOBBY_CLIENT: return &s.clientLobby;
    case ONLINE_SCREEN_LOBBY_TUNNEL: return &s.tunnelLobby;
    case ONLINE_SCREEN_WAITING: return &s.waiting;
    case ONLINE_SCREEN_MODE: return &s.mode;
    default: return nullptr;
    }
}

// Screens that are not built are empty headers, so nothing can show or reach them.
void Empty(OnlineScreen* o)
{
    o->h = InterfaceHeader{};
    // With no text lines, SetOnlineLine drops every write to the screen.
    o->numLines = o->numText = 0;
}

bool Shown(const OnlineScreen& o)
{
    const u32 h = H(&o.h);
    for (const Interface& iface : g_interface)
        if (iface.count && iface.header.v == h)
            return true;
    return false;
}

} // namespace

// The break character stays at the end of its line. "Type or paste an address" is cut after 14
// characters, the last blank within reach, and leaves "an address" for the next line.
u32 OnlineLineCut(const char* rest, bool last)
{
    // Looking one character past the limit is enough to tell "fits" from "too long". Past this
    // test the first 15 characters are all non-zero, which matters because strchr would also match
    // a terminator.
    const size_t len = strnlen(rest, PANEL_LINE_CHARS + 1);
    if (len <= PANEL_LINE_CHARS)
        return u32(len);
    if (last)
        return PANEL_LINE_CHARS;
    // A break at the very first character would leave a line of one character.
    for (u32 i = PANEL_LINE_CHARS; i >= 2; i--)
        if (strchr("-/. :", rest[i - 1]))
            return i;
    return PANEL_LINE_CHARS;
}

void SetOnlineLine(OnlineScreen* o, u32 line, const char* text, size_t len)
{
    // Rows are lines too, but their names are the menu's own: online play writes only the text lines.
    if (line >= o->numText || line >= MP_MAX_LINES)
        return;
    TextCopy& c = o->text[line];
    len = std::min<size_t>(len, TEXT_MAX);
    // Unchanged text ends here, so callers may repeat a line on every update without disturbing
    // open screens.
    if (strnlen(c.str, TEXT_MAX + 1) == len && memcmp(c.str, text, len) == 0)
        return;
    // memmove allows the text to overlap the line's own buffer.
    memmove(c.str, text, len);
    c.str[len] = 0;
    const u32 header = H(&o->h), def = H(&o->objs[o->lineObject[line]]);
    // A screen may be open in more than one slot, so the search goes on after a match. The object
    // gets the handle of the cell holding the string's handle, not that of the string.
    for (Interface& iface : g_interface) {
        if (!iface.count || iface.header.v != header)
            continue;
        u32 n = 0;
        InterfaceObject* objs = InterfaceManager_Objects(&iface, &n);
        for (u32 i = 0; objs && i < n; i++)
            if (objs[i].def.v == def)
                InterfaceManager_SetObjectText(&objs[i], H(&c.slot));
    }
}

void SetOnlineLines(OnlineScreen* o, u32 first, u32 count, const char* text)
{
    const char* rest = text ? text : "";
    for (u32 k = 0; k < count; k++) {
        // The last line is cut hard at 15 rather than at a break, so it shows as much as it can.
        // Once the text runs out the cut is 0, and the remaining lines are written empty, which
        // clears what they showed before.
        const u32 cut = OnlineLineCut(rest, k + 1 == count);
        // The sum is taken in 64 bits so that a huge `first` can't wrap around to a valid line.
        if (u64(first) + k < o->numText)
            SetOnlineLine(o, first + k, rest, cut);
        rest += cut;
    }
}

// Run FindMultiPlayer first: the car selects and battle options tested here are set there. All
// screens are emptied before the first test, so an early return leaves none from a previous build.
InterfaceHeader* BuildOnlineScreens(InterfaceHeader* mp, InterfaceHeader* onePlayer)
{
    Ready();
    s.built = false;
    for (OnlineScreen* o : {&s.chooser, &s.online, &s.tunnelInfo, &s.connect, &s.hostLobby, &s.clientLobby,
                            &s.tunnelLobby, &s.mode, &s.waiting})
        Empty(o);
    OnlineTemplate tpl;
    if (!s_carSelect || !s_carSelectSolo || !s_battleOptions || !OnlineTemplateOf(&tpl, mp))
        return nullptr;
    const char* title = DefText(Objects(mp)[tpl.title[0]]);
    if (!title || strcmp(title, "Multi-Player") != 0)
        return nullptr;

    const OnlineRow chooser[] = {{"Online", &s.online.h}, {"Local", mp}};
    BuildOnlineScreen(&s.chooser, tpl, "Multi-Player", 0, 2, chooser);
    const OnlineRow online[] = {{"Tunnel Host", &s.tunnelLobby.h}, {"LAN Host", &s.hostLobby.h}, {"Connect", &s.connect.h}};
    BuildOnlineScreen(&s.online, tpl, "Online", 2, 3, online);
    const OnlineRow back[] = {{"Back", nullptr}};
    BuildOnlineScreen(&s.tunnelInfo, tpl, "Tunnel Host", 3, 1, back);
    const OnlineRow connect[] = {{"Connect", &s.clientLobby.h}, {"Paste Address", &s.paste}, {"Back", nullptr}};
    BuildOnlineScreen(&s.connect, tpl, "Connect", 4, 3, connect);
    const OnlineRow host[] = {{"Start Game", &s.mode.h}, {"Leave", nullptr}};
    BuildOnlineScreen(&s.hostLobby, tpl, "Lobby", 3, 2, host);
    const OnlineRow client[] = {{"Leave", nullptr}};
    BuildOnlineScreen(&s.clientLobby, tpl, "Lobby", 2, 1, client);
    const OnlineRow tunnel[] = {{"Copy Invite", &s.copy}, {"Start Game", &s.mode.h}, {"Leave", nullptr}};
    // Five texts and three rows use all 8 lines; one more would push the last row off.
    BuildOnlineScreen(&s.tunnelLobby, tpl, "Lobby", 5, 3, tunnel);
    OnlineRow modes[3];
    u32 numModes = 0;
    // Battle is always offered, while Drag Race and Joyride depend on what was found, so the
    // screen has one to three rows.
    if (s_olDrag)
        modes[numModes++] = OnlineRow{"Drag Race", s_olDrag};
    modes[numModes++] = OnlineRow{"Battle", s_battleOptions};
    InterfaceHeader* joyride = RowTargetOf(onePlayer, "Joyride");
    if (joyride && s_joyrideCar && s_joyrideItem)
        modes[numModes++] = OnlineRow{"Joyride", joyride};
    BuildOnlineScreen(&s.mode, tpl, "Online Game", 1, numModes, modes);
    // No row is ever read here, so a null row list is fine.
    BuildOnlineScreen(&s.waiting, tpl, "Please Wait", 1, 0, nullptr);

    const char* const info[2][3] = {{"Not available", "here: use LAN", "or Connect"},
                                    {"Install", "cloudflared", "to host"}};
    const u32 tunnelOn = Port_TunnelAvailable() ? 1 : 0;
    // Must follow the builds, since a line is accepted only once numText is set.
    for (u32 j = 0; j < 3; j++)
        SetOnlineLine(&s.tunnelInfo, j, info[tunnelOn][j], strlen(info[tunnelOn][j]));
    SetOnlineLine(&s.waiting, 0, "Waiting...", 10);
    s.built = true;
    return &s.chooser.h;
}

bool IsConnectScreen(const InterfaceHeader* h) { return s.built && h == &s.connect.h; }

void StartAddressInput()
{
    // Loading only into an empty buffer keeps an address typed earlier when the screen is opened
    // again.
    if (!s.address[0])
        Port_LoadOnlineAddress(s.address, ADDRESS_SIZE);
    Port_TextInputStart(s.address, ADDRESS_SIZE);
}

// Unbuilt screens are empty headers that no event names, so only the last three checks can apply then.
InterfaceHeader* OnlineEventTarget(InterfaceHeader* t)
{
    // Targets are compared by address. Hosting has to start before the lobby opens, and a failed
    // start leaves the player on the current screen.
    if (t == &s.hostLobby.h)
        return Port_OnlineStartHost() ? t : nullptr;
    if (t == &s.tunnelLobby.h) {
        if (Port_OnlineStartTunnelHost())
            return t;
        // The screen only says what to try; the log says what happened
        // (online play logs its own reason before, where it has one).
        Port_Log("menu: Tunnel Host: online play did not start hosting, so its information screen opens");
        return &s.tunnelInfo.h;
    }
    if (t == &s.copy) {
        // The invite is a peer's secret: it goes to the clipboard, never to the log.
        char invite[INVITE_SIZE] = {};
        if (Port_OnlineInvite(invite, sizeof invite)) {
            invite[INVITE_SIZE - 1] = 0;
            Port_TextCopy(invite);
            Port_Log("online: invite copied\n");
        }
        return nullptr;
    }
    // An empty address never reaches the client start; the menu just stays.
    if (t == &s.clientLobby.h)
        return s.address[0] && Port_OnlineStartClient(s.address) ? t : nullptr;
    if (t == &s.paste) {
        Port_TextInputPaste();
        return nullptr;
    }
    // A game needs at least two players. The text line is cleared so that an old message doesn't
    // greet the host.
    if (t == &s.mode.h) {
        if (Port_OnlinePlayerCount() < 2)
            return nullptr;
        SetOnlineLine(&s.mode, 0, "", 0);
        return t;
    }
    // The rules from here on touch screens shared with local play, so each applies only while
    // online play is active.
    const bool online = Port_OnlineActive() != 0;
    if (t == s_olDrag && online && !Port_OnlineModeAllowed(PROGRESSION_MP_DRAG))
        return nullptr;
    // Online, the two-pane car select is swapped for the one-player one, and without host setup
    // the step is refused.
    if (t == s_carSelect && online)
        return Port_OnlineHostSetup() ? s_carSelectSolo : nullptr;
    if (t == s_joyrideCar && online && !Port_OnlineHostSetup())
        return nullptr;
    return t;
}

} // namespace PortMenu

using namespace PortMenu;

// Screens that were not found give null, but a screen of this store that is not built gives its
// empty header.
InterfaceHeader* Port_MenuOnlineScreen(PortOnlineScreen screen)
{
    switch (screen) {
    case ONLINE_SCREEN_MAIN: return s_main;
    case ONLINE_SCREEN_CAR_SELECT: return s_carSelectSolo;
    case ONLINE_SCREEN_CAR_SELECT_JOYRIDE: return s_joyrideCar;
    case ONLINE_SCREEN_ITEM_SELECT_JOYRIDE: return s_joyrideItem;
    default: break;
    }
    OnlineScreen* o = ScreenOf(screen);
    return o ? &o->h : nullptr;
}

void Port_MenuOnlineSetLine(PortOnlineScreen screen, u32 line, const char* text)
{
    if (OnlineScreen* o = ScreenOf(screen)) {
        const char* t = text ? text : "";
        SetOnlineLine(o, line, t, strnlen(t, TEXT_MAX));
    }
}

void Port_MenuOnlineSetLines(PortOnlineScreen screen, u32 first, u32 count, const char* text)
{
    if (OnlineScreen* o = ScreenOf(screen))
        SetOnlineLines(o, first, count, text);
}

void Port_MenuOnlineAddress(char* out, size_t size)
{
    if (!out || !size)
        return;
    // Keeps room for the terminator: a size of 10 copies at most 9 characters, a size of 1 just
    // writes an empty string.
    const size_t n = strnlen(s.address, std::min<size_t>(size - 1, ADDRESS_SIZE - 1));
    memcpy(out, s.address, n);
    out[n] = 0;
}

void Port_MenuOnlineUpdate()
{
    if (!s.built || !Shown(s.connect))
        return;
    // The count matches the four text lines the connect screen is built with. They show at most 60
    // characters, so the end of a longer address is not displayed, though the whole of it is used
    // to join.
    SetOnlineLines(&s.connect, 0, 4, s.address[0] ? s.address : "Type or paste an address");
}
