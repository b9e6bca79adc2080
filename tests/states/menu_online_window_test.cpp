// The online menus' clipboard rows on a display: Copy Invite puts online
// play's invite on the clipboard and stays, Paste Address fills the address.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdint>
#include <cstring>

#include "menu_fixture.h"
#include "port_online_local.h"

namespace {

using PortMenu::OnlineScreen;

// Runs the clipboard rows against SDL's own clipboard, which needs the video subsystem. Session
// state set by a test is taken offline again in TearDown.
class OnlineClipboard : public MultiPlayer {
protected:
    static void SetUpTestSuite()
    {
        MultiPlayer::SetUpTestSuite();
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    }
    void TearDown() override
    {
        StandIn_SetOnline(0);
        MultiPlayer::TearDown();
    }
    static u32 Choose(const InterfaceHeader* h, const char* row)
    {
        // Returns the bare handle, so 0 means the menu stays where it is.
        return Port_MenuEventTarget(Port_PtrToHandle(RowGoesTo(h, row)));
    }
    static std::string Clipboard()
    {
        char* text = SDL_GetClipboardText();
        std::string s = text ? text : "";
        // SDL hands over a copy of the text that the caller must free.
        SDL_free(text);
        return s;
    }
};

TEST_F(OnlineClipboard, CopyInviteAndPasteAddress)
{
    UseWorlds("MpArena");
    OnePlayer menus;
    menus.Build();
    // Opening the main menu is what builds the online screens; the check on numObjects below makes
    // sure of it.
    Open(menus.H(menus.main));
    const InterfaceHeader* tunnel = Port_MenuOnlineScreen(ONLINE_SCREEN_LOBBY_TUNNEL);
    ASSERT_NE(tunnel->numObjects, 0u);

    ASSERT_TRUE(SDL_SetClipboardText("before"));
    TestEnv::LogCapture log;
    EXPECT_EQ(Choose(tunnel, "Copy Invite"), 0u) << "no invite yet";
    EXPECT_EQ(Clipboard(), "before");
    static const char kInvite[] = "quiet-river-lamp/K7Q2ZD";
    // A tunnel host whose tunnel is ready.
    StandIn_SetOnline(1);
    PortOnline::S().tunnel = PortOnline::S().tunnelReady = 1;
    // sizeof takes in the terminator, so the stored invite is a complete string.
    memcpy(PortOnline::S().invite, kInvite, sizeof kInvite);
    EXPECT_EQ(Choose(tunnel, "Copy Invite"), 0u) << "copying never leaves the lobby";
    EXPECT_EQ(Clipboard(), kInvite);
    EXPECT_EQ(log.Count("online: invite copied"), 1);
    EXPECT_EQ(log.Count("K7Q2ZD"), 0) << "the invite is never logged";

    // Pasting replaces the address while the Connect screen is open.
    InterfaceHeader* connect = RowGoesTo(Port_MenuOnlineScreen(ONLINE_SCREEN_ONLINE), "Connect");
    // Created directly and not through Open, so the test releases the slot itself at the end.
    const s32 slot = InterfaceManager_Create(connect, nullptr, nullptr);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(SDL_SetClipboardText("10.1.2.3:4400"));
    EXPECT_EQ(Choose(connect, "Paste Address"), 0u);
    char address[64];
    Port_MenuOnlineAddress(address, sizeof address);
    EXPECT_STREQ(address, "10.1.2.3:4400");
    // The paste changes the address at once, but the screen's lines follow at the next update.
    Port_MenuOnlineUpdate();
    const OnlineScreen* c = reinterpret_cast<const OnlineScreen*>(connect);
    EXPECT_STREQ(TextOf(c->objs[c->lineObject[0]]), "10.1.2.3:4400");
    InterfaceManager_ReleaseInterface(slot);
}

} // namespace
