// The launcher's buttons acting on a prepared record: copies filed under the
// release they really are, choices written to sources.cfg, settings written
// to graphics.cfg, the save-import preview, the file dialog's answer from
// another thread, and keyboard, gamepad and scripted input.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher.h"
#include "port_state.h"
#include "test_env.h"
#include "testland.h"

namespace {

struct Freed {
    void operator()(Launcher* L) const
    {
        launcher::CloseSaves(*L);
        FreeSources(&L->src);
        SDL_free(L->pickedPath);
        for (char* p : L->pickedMore)
            SDL_free(p);
        delete L;
    }
};
using Record = std::unique_ptr<Launcher, Freed>;

Record Fresh(int tab)
{
    Record L(new Launcher());
    L->check = DataIn;
    L->tab = tab;
    return L;
}

std::string PrefDir() { return getenv("ZOLT_PREF_DIR"); }

std::string Read(const std::string& path)
{
    const std::vector<uint8_t> b = TestEnv::ReadFile(path);
    return std::string(b.begin(), b.end());
}

// A folder the data check takes for a copy of release `ext` ("qgc", "qpc").
std::string CopyFolder(const std::string& root, const char* ext)
{
    const std::string dir = root + "/" + ext;
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(TestEnv::WriteFile(dir + "/FK_share." + ext, "share", 5));
    return dir;
}

// Presses the first button with action `act` (and `source`, unless -2).
int Press(Launcher& L, int act, int source = -2)
{
    launcher::Layout(L);
    for (int i = 0; i < L.numButtons; i++)
        if (L.buttons[i].act == act && (source == -2 || L.buttons[i].source == source) && L.buttons[i].enabled)
            return launcher::Activate(L, i);
    ADD_FAILURE() << "no enabled button with action " << act << " and source " << source;
    return 0;
}

TEST(LauncherActions, ImportFilesACopyUnderItsRealRelease)
{
    const std::string root = TestEnv::MakeTempDir("zolt-launcher-import");
    const std::string pc = CopyFolder(root, "qpc");
    const std::string gc = CopyFolder(root, "qgc");
    std::filesystem::remove(PrefDir() + "/sources.cfg");
    auto L = Fresh(1);

    // A PC folder picked on the GameCube row: filed as the PC copy and, with
    // nothing chosen yet, chosen.
    launcher::Import(*L, pc.c_str(), 0);
    EXPECT_STREQ(L->status, "That is the PC: imported as such.");
    EXPECT_EQ(L->src.play, 1);
    EXPECT_EQ(Read(PrefDir() + "/sources.cfg"), "pc=" + pc + "\nplay=pc\n");
    // Another copy from another row leaves the choice; from its own row it takes it.
    launcher::Import(*L, gc.c_str(), 2);
    EXPECT_STREQ(L->status, "That is the GameCube: imported as such.");
    EXPECT_EQ(L->src.play, 1);
    launcher::Import(*L, gc.c_str(), 0);
    EXPECT_STREQ(L->status, "GameCube imported.");
    EXPECT_EQ(L->src.play, 0);

    launcher::Import(*L, (root + "/nothing").c_str(), 1);
    EXPECT_STREQ(L->status, "No game data there (nor in a files/ folder or disc image in it).");
    EXPECT_EQ(Read(PrefDir() + "/sources.cfg"), "gc=" + gc + "\npc=" + pc + "\nplay=gc\n");
}

TEST(LauncherActions, ChoicesAreWrittenAtOnce)
{
    std::filesystem::remove(PrefDir() + "/sources.cfg");
    auto L = Fresh(0);
    L->src.path[0] = SDL_strdup("/c/gc");
    L->src.path[2] = SDL_strdup("/c/ps2");
    L->src.play = 0;

    EXPECT_EQ(Press(*L, LA_CHOOSE, 2), 0);
    EXPECT_STREQ(L->status, "PlayStation 2 chosen.");
    EXPECT_EQ(Press(*L, LA_SKIP), 0);
    EXPECT_STREQ(L->status, "Next time the game starts straight away; --launcher shows this.");
    EXPECT_EQ(Read(PrefDir() + "/sources.cfg"), "gc=/c/gc\nps2=/c/ps2\nplay=ps2\nskip=1\n");
    Press(*L, LA_SKIP);
    EXPECT_STREQ(L->status, "This window will show on every start.");

    // The prototype's mode.
    L->src.path[3] = SDL_strdup("/c/proto");
    L->tab = 1;
    Press(*L, LA_PROTO, 3);
    EXPECT_STREQ(L->status, "Prototype: it replaces the release's cars. It applies when the game starts.");
    EXPECT_NE(Read(PrefDir() + "/sources.cfg").find("proto=replace\n"), std::string::npos);

    // Removing the chosen copy: with the mixed game chosen the first copy left
    // is chosen, without it nothing.
    L->src.mix = 1;
    Press(*L, LA_REMOVE, 2);
    EXPECT_STREQ(L->status, "PlayStation 2 removed from the list (its files stay).");
    EXPECT_EQ(L->src.play, 0);
    L->src.mix = 0;
    Press(*L, LA_REMOVE, 0);
    EXPECT_EQ(L->src.play, -1);
    EXPECT_EQ(Read(PrefDir() + "/sources.cfg"), "ps2beta=/c/proto\nproto=replace\n");

    // Play and Quit leave; a tab changes the page; an unknown action does nothing.
    L->src.path[1] = SDL_strdup("/c/pc");
    L->src.play = 1;
    EXPECT_EQ(Press(*L, LA_PLAY), 1);
    EXPECT_EQ(Press(*L, LA_QUIT), -1);
    EXPECT_EQ(Press(*L, LA_TAB, 4), 0);
    EXPECT_EQ(L->tab, 4);
    EXPECT_EQ(L->src.tab, 4);
    L->buttons[0].act = 29;
    EXPECT_EQ(launcher::Activate(*L, 0), 0);
}

TEST(LauncherActions, SettingsRewriteGraphicsCfg)
{
    const PortState saved = g_port;
    auto L = Fresh(5);
    g_port.drawDist = 2;
    g_port.mouseSteer = 0;
    g_port.fullscreen = 0;
    Press(*L, LA_SETTING, 6);
    EXPECT_EQ(g_port.drawDist, 0);
    EXPECT_STREQ(L->status, "Draw distance: Normal. Saved in graphics.cfg.");
    Press(*L, LA_SETTING, 5);
    EXPECT_EQ(g_port.mouseSteer, 1);
    EXPECT_STREQ(L->status, "Mouse steering: On. Saved in graphics.cfg.");
    const std::string cfg = Read(PrefDir() + "/graphics.cfg");
    EXPECT_NE(cfg.find("mousesteer=on\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("drawdist=normal\n"), std::string::npos) << cfg;

    // A graphics.cfg that can't be written is not claimed saved.
    std::filesystem::remove(PrefDir() + "/graphics.cfg");
    std::filesystem::create_directories(PrefDir() + "/graphics.cfg/blocker");
    Press(*L, LA_SETTING, 0);
    EXPECT_STREQ(L->status, "Display: Fullscreen, not saved (the log says why).");
    std::filesystem::remove_all(PrefDir() + "/graphics.cfg");
    g_port = saved;
}

TEST(LauncherActions, SavePreviewAddsChoosesAndImports)
{
    const std::string root = TestEnv::MakeTempDir("zolt-launcher-saves");
    ASSERT_TRUE(Testland::WriteImportSaves(root));
    const std::string dir = root + "/testland-saves/";
    std::filesystem::remove_all(PrefDir() + "/saves");
    auto L = Fresh(2);

    // Nine picks: the same file twice is opened once, and eight is the most.
    std::vector<std::string> names = {"testland.psu", "testland.gci", "testland.psu"};
    for (int i = 0; i < 7; i++) {
        const std::string copy = dir + "copy" + std::to_string(i) + ".gci";
        std::filesystem::copy_file(dir + "testland.gci", copy);
        names.push_back("copy" + std::to_string(i) + ".gci");
    }
    std::vector<char*> paths;
    for (const std::string& n : names)
        paths.push_back(SDL_strdup((dir + n).c_str()));
    launcher::AddSaves(*L, paths.data(), 9);
    EXPECT_EQ(L->numSaves, 8);
    EXPECT_EQ(L->savesView, 1);
    launcher::AddSaves(*L, paths.data() + 9, 1);
    EXPECT_STREQ(L->status, "8 files at most.");
    for (char* p : paths)
        SDL_free(p);
    launcher::CloseSaves(*L);

    // One file: a save that can't be read is named with its reason.
    char* bad[2] = {SDL_strdup((dir + "none.gci").c_str()), SDL_strdup((dir + "testland.psu").c_str())};
    launcher::AddSaves(*L, bad, 2);
    EXPECT_EQ(L->numSaves, 1);
    EXPECT_EQ(std::string(L->status).rfind("none.gci: ", 0), 0u) << L->status;
    SDL_free(bad[0]);
    SDL_free(bad[1]);
    launcher::Layout(*L);
    EXPECT_EQ(L->buttons[L->focus].act, LA_IMPORT);
    EXPECT_STREQ(L->onlyLabel, "Saves: every save in these files");

    // The only-choice row walks every save and back.
    Press(*L, LA_ONLY);
    EXPECT_STREQ(L->onlyLabel, "Saves: only \"TESTLAND\"");
    EXPECT_EQ(L->opt.onlySource, 0);
    EXPECT_EQ(L->opt.onlySlot, 0);
    Press(*L, LA_ONLY);
    EXPECT_STREQ(L->onlyLabel, "Saves: every save in these files");
    EXPECT_EQ(L->opt.onlySource, -1);
    Press(*L, LA_CARS);
    EXPECT_EQ(L->carsLabel[1], 'x');

    // Tabs are off in the preview, and Escape closes it.
    launcher::Layout(*L);
    EXPECT_FALSE(L->buttons[L->numFocus].enabled);
    EXPECT_TRUE(L->buttons[launcher::ButtonFor(*L, LA_ADD_FILE)].enabled);
    SDL_Event esc{};
    esc.type = SDL_EVENT_KEY_DOWN;
    esc.key.key = SDLK_ESCAPE;
    EXPECT_EQ(launcher::HandleEvent(*L, esc), 0);
    EXPECT_EQ(L->savesView, 0);
    EXPECT_STREQ(L->status, "Nothing imported.");

    char* one[1] = {SDL_strdup((dir + "testland.psu").c_str())};
    launcher::AddSaves(*L, one, 1);
    SDL_free(one[0]);
    Press(*L, LA_IMPORT);
    EXPECT_EQ(std::string(L->status).rfind("Imported: ", 0), 0u) << L->status;
    EXPECT_EQ(L->savesView, 0);
    EXPECT_TRUE(std::filesystem::exists(PrefDir() + "/saves/default/zolt.json"));
}

TEST(LauncherActions, TheDialogAnswersFromAnotherThread)
{
    const std::string root = TestEnv::MakeTempDir("zolt-launcher-dialog");
    const std::string pc = CopyFolder(root, "qpc");
    std::filesystem::remove(PrefDir() + "/sources.cfg");
    auto L = Fresh(1);
    // Opening the dialog makes the launcher busy until the answer is handled.
    L->dialogOpen = 1;
    L->pickSource = 1;
    launcher::Layout(*L);
    EXPECT_FALSE(L->buttons[0].enabled);
    std::thread dialog([&] {
        const char* files[] = {pc.c_str(), nullptr};
        launcher::Picked(L.get(), files, 0);
    });
    dialog.join();
    launcher::Poll(*L);
    EXPECT_EQ(L->dialogOpen, 0);
    EXPECT_STREQ(L->status, "PC imported.");
    EXPECT_EQ(L->pickedPath, nullptr);

    // No dialog on the system.
    L->dialogOpen = 1;
    L->picked = 0;
    std::thread none([&] { launcher::Picked(L.get(), nullptr, -1); });
    none.join();
    launcher::Poll(*L);
    EXPECT_STREQ(L->status, "No file dialog on this system: use --data PATH.");
    // A cancelled dialog changes nothing.
    L->dialogOpen = 1;
    L->picked = 0;
    const char* cancelled[] = {nullptr};
    launcher::Picked(L.get(), cancelled, -1);
    launcher::Poll(*L);
    EXPECT_EQ(L->dialogOpen, 0);
    EXPECT_STREQ(L->status, "No file dialog on this system: use --data PATH.");
}

SDL_Event Axis(int axis, int value)
{
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.axis = Uint8(axis);
    e.gaxis.value = Sint16(value);
    return e;
}

SDL_Event Button(int button)
{
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.button = Uint8(button);
    e.gbutton.down = true;
    return e;
}

TEST(LauncherInput, GamepadStickShouldersAndStart)
{
    auto L = Fresh(1);
    L->src.path[1] = SDL_strdup("/c/pc");
    L->src.play = 1;
    launcher::Layout(*L);
    L->focus = 0;
    // A held stick moves once; it moves again after the middle or the other side.
    const std::vector<std::pair<int, int>> steps = {
        {SDL_GAMEPAD_AXIS_LEFTY, 20000}, {SDL_GAMEPAD_AXIS_LEFTY, 30000}, {SDL_GAMEPAD_AXIS_LEFTY, 25000},
        {SDL_GAMEPAD_AXIS_LEFTY, 100},   {SDL_GAMEPAD_AXIS_LEFTY, 20000}, {SDL_GAMEPAD_AXIS_LEFTY, -20000}};
    const int want[] = {2, 2, 2, 2, 5, 2};
    for (size_t i = 0; i < steps.size(); i++) {
        launcher::HandleEvent(*L, Axis(steps[i].first, steps[i].second));
        EXPECT_EQ(L->focus, want[i]) << i;
    }
    EXPECT_EQ(L->mouse, 0);
    launcher::HandleEvent(*L, Button(SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER));
    EXPECT_EQ(L->tab, 2);
    launcher::HandleEvent(*L, Button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    launcher::HandleEvent(*L, Button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    EXPECT_EQ(L->tab, 0);
    launcher::HandleEvent(*L, Button(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER));
    EXPECT_EQ(L->tab, 5);
    EXPECT_EQ(launcher::HandleEvent(*L, Button(SDL_GAMEPAD_BUTTON_START)), 1);
    EXPECT_EQ(launcher::HandleEvent(*L, Button(SDL_GAMEPAD_BUTTON_EAST)), -1);
    // With nothing to play, Start does nothing.
    L->src.play = -1;
    launcher::Layout(*L);
    EXPECT_EQ(launcher::HandleEvent(*L, Button(SDL_GAMEPAD_BUTTON_START)), 0);
}

TEST(LauncherInput, ScriptedItems)
{
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_EVENTS));
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    auto L = Fresh(0);
    launcher::QueueInput(*L, "pgdn,click:30:40 wait:0.5,,enter nonsense wait:250 waitconvert wait:1e12 start");
    EXPECT_EQ(L->scripted, 1);
    std::vector<SDL_Event> queued;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (e.type != SDL_EVENT_POLL_SENTINEL)
            queued.push_back(e);
    ASSERT_EQ(queued.size(), 9u);
    EXPECT_EQ(queued[0].type, SDL_EVENT_KEY_DOWN);
    EXPECT_EQ(queued[0].key.key, SDLK_PAGEDOWN);
    EXPECT_EQ(queued[1].type, SDL_EVENT_MOUSE_BUTTON_DOWN);
    EXPECT_EQ(queued[1].button.x, 30); // no window: logical and window coordinates agree
    EXPECT_EQ(queued[1].button.y, 40);
    EXPECT_EQ(queued[1].button.button, SDL_BUTTON_LEFT);
    const u32 wait = queued[2].type;
    // "nonsense" queues nothing; a wait is bounded to 600,000 ms.
    const int codes[] = {0, 0, 250, -1, 600000, 0, 0};
    const u32 types[] = {wait, SDL_EVENT_KEY_DOWN, wait, wait, wait, SDL_EVENT_GAMEPAD_BUTTON_DOWN, wait};
    for (int i = 0; i < 7; i++) {
        const SDL_Event& q = queued[2 + i];
        EXPECT_EQ(q.type, types[i]) << i;
        if (q.type == wait) {
            EXPECT_EQ(q.user.code, codes[i]) << i;
        }
    }
    EXPECT_EQ(queued[3].key.key, SDLK_RETURN);
    EXPECT_EQ(queued[7].gbutton.button, SDL_GAMEPAD_BUTTON_START);
    // "wait:0.5" truncates to 0 and ends the script there.
    EXPECT_EQ(launcher::HandleEvent(*L, queued[2]), 0);
    EXPECT_EQ(L->scripted, 0);
    EXPECT_EQ(queued.back().type, wait);
    EXPECT_EQ(queued.back().user.code, 0);
}

} // namespace
