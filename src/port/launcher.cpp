// launcher.cpp -- the launcher: whether a chosen copy plays at once or the
// window opens, its loop, and keyboard, mouse, gamepad and scripted input.
#include "launcher.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "port_state.h"

namespace {

// The number of a scripted wait is bounded: -1 waits for a converter child,
// positive waits for that many milliseconds, and neither longer than this.
constexpr int kLongestWait = 600000;

// Gives the event type used for scripted waits, which SDL hands out at run time. It is kept once
// registration succeeds, so PushWait and HandleEvent compare the same number; a failed
// registration leaves 0 and the next call asks again.
u32 WaitEvent()
{
    static u32 type = 0;
    if (!type)
        type = SDL_RegisterEvents(1);
    return type;
}

// Tries the mix first when one is chosen and falls back to the single copy, so a mix that cannot
// play does not rule out a release that can. The range test on play has to come before path is
// indexed. Of the check's answer just its presence counts here, so the string is freed at once.
bool ChoiceUsable(Launcher& L)
{
    if (L.src.mix) {
        launcher::RefreshMix(L);
        if (launcher::MixPlayable(L))
            return true;
    }
    const int p = L.src.play;
    if (p < PORT_RELEASE_GC || p > PORT_RELEASE_PS2 || !L.src.path[p] || !L.check)
        return false;
    char* found = L.check(L.src.path[p]);
    SDL_free(found);
    return found != nullptr;
}

// Why nothing plays when the launcher answers null without a window; empty
// when there is nothing to add to "game data not found".
char s_why[512];

// The status line, and the reason kept for Port_LauncherWhy, of a choice that
// cannot play: a damaged sources.cfg is named first, since what it chose is lost.
void Unusable(Launcher& L, const char* damage)
{
    const int p = L.src.play;
    if (damage[0]) {
        char* file = PrefFile("sources.cfg");
        SDL_snprintf(s_why, sizeof s_why,
                     "%s is damaged: %s. It is kept as it is: import your copies again on the launcher's Games page "
                     "(--launcher), which writes it anew, or remove it.",
                     file ? file : "sources.cfg", damage);
        // The path string is owned here and has been copied into s_why by now. It may be null, in
        // which case the message gives the bare file name.
        SDL_free(file);
        launcher::Status(L, "sources.cfg is damaged: %s. It is kept as it is; import your copy of the game to play.",
                         damage);
    } else if (p >= PORT_RELEASE_GC && p <= PORT_RELEASE_PS2) {
        launcher::Status(L, "The %s data is no longer where it was: import it again.", kReleaseNames[p]);
        SDL_snprintf(s_why, sizeof s_why, "The %s copy that was chosen to play is no longer at %s.", kReleaseNames[p],
                     L.src.path[p] ? L.src.path[p] : "its place");
    } else {
        // With no release chosen there is no further reason to give, so s_why stays empty as
        // Port_Launcher left it.
        launcher::Status(L, "Import your copy of the game to play.");
    }
}

// Frees what the record holds but not the record itself: Port_Launcher decides on that, since a
// file dialog may still write into it. It also runs before a window exists, hence the null tests.
// The renderer goes before the window it draws into, and the sources go last, so a play path must
// be fetched before this call.
void Release(Launcher& L)
{
    launcher::CloseSaves(L);
    SDL_free(L.pickedPath);
    for (char*& more : L.pickedMore) {
        SDL_free(more);
        more = nullptr;
    }
    if (L.renderer)
        SDL_DestroyRenderer(L.renderer);
    if (L.window)
        SDL_DestroyWindow(L.window);
    FreeSources(&L.src);
}

// Tests the index and the act as well as the enabled flag, because ButtonFor answers 0 when it
// finds nothing and button 0 may then be a different one.
bool Activatable(const Launcher& L, int b, int act)
{
    return b >= 0 && b < L.numButtons && L.buttons[b].act == act && L.buttons[b].enabled;
}

// Answers Activate's result, which ends Run when it is not 0. A focus outside the button list or
// on a disabled button does nothing.
int ActivateFocused(Launcher& L)
{
    if (L.focus < 0 || L.focus >= L.numButtons || !L.buttons[L.focus].enabled)
        return 0;
    return launcher::Activate(L, L.focus);
}

// In the save preview this presses Cancel and otherwise leaves the launcher with -1. While a file
// dialog is open it answers 0, so the launcher stays.
int Escape(Launcher& L)
{
    if (L.savesView) {
        const int b = launcher::ButtonFor(L, LA_CANCEL_SAVES);
        return Activatable(L, b, LA_CANCEL_SAVES) ? launcher::Activate(L, b) : 0;
    }
    return L.dialogOpen ? 0 : -1;
}

// What a key or a gamepad button asks of the launcher.
enum Cmd { CMD_NONE, CMD_NEXT_FOCUS, CMD_ACTIVATE, CMD_ESCAPE, CMD_START, CMD_PAGE_BACK, CMD_PAGE_ON, CMD_UP,
           CMD_DOWN, CMD_LEFT, CMD_RIGHT };

// Translates a key into the commands shared with the gamepad, so that Command handles both alike.
// No key gives CMD_START.
Cmd KeyCommand(SDL_Keycode key)
{
    switch (key) {
    case SDLK_TAB: return CMD_NEXT_FOCUS;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER: return CMD_ACTIVATE;
    case SDLK_ESCAPE: return CMD_ESCAPE;
    case SDLK_PAGEUP: return CMD_PAGE_BACK;
    case SDLK_PAGEDOWN: return CMD_PAGE_ON;
    case SDLK_UP: return CMD_UP;
    case SDLK_DOWN: return CMD_DOWN;
    case SDLK_LEFT: return CMD_LEFT;
    case SDLK_RIGHT: return CMD_RIGHT;
    default: return CMD_NONE;
    }
}

// The face buttons go by position, not by the letter printed on them. No gamepad button gives
// CMD_NEXT_FOCUS, as the d-pad moves the focus instead.
Cmd PadCommand(int button)
{
    switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH: return CMD_ACTIVATE;
    case SDL_GAMEPAD_BUTTON_EAST: return CMD_ESCAPE;
    case SDL_GAMEPAD_BUTTON_START: return CMD_START;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER: return CMD_PAGE_BACK;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER: return CMD_PAGE_ON;
    case SDL_GAMEPAD_BUTTON_DPAD_UP: return CMD_UP;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: return CMD_DOWN;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: return CMD_LEFT;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: return CMD_RIGHT;
    default: return CMD_NONE;
    }
}

// Carries out a command and answers 0 to stay in the launcher; any other number travels through
// HandleEvent and ends Run.
int Command(Launcher& L, Cmd c)
{
    switch (c) {
    case CMD_NEXT_FOCUS:
        // The test keeps the remainder from dividing by zero on a page without focusable buttons.
        // Disabled buttons are stepped on too, and ActivateFocused then refuses them.
        if (L.numFocus > 0)
            L.focus = (L.focus + 1) % L.numFocus;
        return 0;
    case CMD_ACTIVATE: return ActivateFocused(L);
    case CMD_ESCAPE: return Escape(L);
    case CMD_START: {
        // Start imports in the save preview and plays anywhere else.
        const int act = L.savesView ? LA_IMPORT : LA_PLAY;
        const int b = launcher::ButtonFor(L, act);
        return Activatable(L, b, act) ? launcher::Activate(L, b) : 0;
    }
    // Adding the page count less one steps back without a negative remainder: from page 0 it gives
    // the last page.
    case CMD_PAGE_BACK: launcher::SwitchTab(L, (L.tab + PORT_LAUNCHER_TABS - 1) % PORT_LAUNCHER_TABS); return 0;
    case CMD_PAGE_ON: launcher::SwitchTab(L, (L.tab + 1) % PORT_LAUNCHER_TABS); return 0;
    case CMD_UP: launcher::Move(L, 0, -1); return 0;
    case CMD_DOWN: launcher::Move(L, 0, 1); return 0;
    case CMD_LEFT: launcher::Move(L, -1, 0); return 0;
    case CMD_RIGHT: launcher::Move(L, 1, 0); return 0;
    default: return 0;
    }
}

// Holds up the event queue while the launcher goes on working and drawing. It runs inside
// HandleEvent and takes no events itself, so the scripted inputs behind the wait stay queued until
// it returns.
void ScriptedWait(Launcher& L, int ms)
{
    const u64 start = SDL_GetTicks();
    for (;;) {
        const u64 now = SDL_GetTicks();
        // A positive ms is a plain time limit. Otherwise the wait ends when the converter is gone,
        // at once if none runs, or after 600000 ms, which is ten minutes.
        if (ms > 0 ? now - start >= u64(ms) : !L.converter || now - start >= u64(kLongestWait))
            return;
        launcher::Poll(L);
        launcher::Layout(L);
        launcher::Draw(L);
        SDL_Delay(10);
    }
}

struct Named {
    const char* name;
    SDL_Keycode key;
    int button; // a gamepad button when key is 0
};

const Named kNamedInputs[] = {
    {"pgup", SDLK_PAGEUP, 0},
    {"pgdn", SDLK_PAGEDOWN, 0},
    {"tab", SDLK_TAB, 0},
    {"up", SDLK_UP, 0},
    {"down", SDLK_DOWN, 0},
    {"left", SDLK_LEFT, 0},
    {"right", SDLK_RIGHT, 0},
    {"enter", SDLK_RETURN, 0},
    {"esc", SDLK_ESCAPE, 0},
    {"lb", 0, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER},
    {"rb", 0, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
    {"a", 0, SDL_GAMEPAD_BUTTON_SOUTH},
    {"b", 0, SDL_GAMEPAD_BUTTON_EAST},
    {"start", 0, SDL_GAMEPAD_BUTTON_START},
    {"dup", 0, SDL_GAMEPAD_BUTTON_DPAD_UP},
    {"ddown", 0, SDL_GAMEPAD_BUTTON_DPAD_DOWN},
    {"dleft", 0, SDL_GAMEPAD_BUTTON_DPAD_LEFT},
    {"dright", 0, SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
};

// Queues a wait behind the inputs already pushed. HandleEvent reads the code: 0 marks the end of
// the script, a negative one waits for the converter, and a positive one is a time in
// milliseconds.
void PushWait(int ms)
{
    SDL_Event e{};
    e.type = WaitEvent();
    e.user.code = ms;
    SDL_PushEvent(&e);
}

// Turns one item of the script into an SDL event, so scripted input takes the same way through
// HandleEvent as real input. An item it does not know is logged and dropped, and the rest of the
// script goes on.
void QueueItem(Launcher& L, const std::string& item)
{
    const SDL_WindowID window = L.window ? SDL_GetWindowID(L.window) : 0;
    if (item == "waitconvert") {
        PushWait(-1);
        return;
    }
    if (item.compare(0, 5, "wait:") == 0) {
        // The limits are applied while the value is still a double, since converting one that does
        // not fit an int is undefined. So wait:2.9 becomes 2, wait:1e12 becomes 600000, and a NaN
        // fails the first comparison and becomes -1.
        const double ms = SDL_strtod(item.c_str() + 5, nullptr);
        // Truncated; anything below zero waits for the converter as -1 does.
        const int n = !(ms > -1) ? -1 : ms >= kLongestWait ? kLongestWait : int(ms);
        PushWait(n < 0 ? -1 : n);
        return;
    }
    if (item.compare(0, 6, "click:") == 0) {
        float x = 0, y = 0;
        const char* at = item.c_str() + 6;
        char* end = nullptr;
        x = float(SDL_strtod(at, &end));
        // The first number has to stop at the colon and the second at the end of the item:
        // click:10:20 is taken, while click:10 and click:10:20x are logged and dropped.
        if (end == at || *end != ':') {
            Port_Log("ZOLT_LAUNCHER_INPUT: no such input: %s", item.c_str());
            return;
        }
        at = end + 1;
        y = float(SDL_strtod(at, &end));
        if (end == at || *end) {
            Port_Log("ZOLT_LAUNCHER_INPUT: no such input: %s", item.c_str());
            return;
        }
        // The script names points in the renderer's logical coordinates. HandleEvent converts
        // mouse events from window coordinates, so the point is turned into those first and comes
        // out as it was written.
        float wx = x, wy = y;
        if (L.renderer)
            SDL_RenderCoordinatesToWindow(L.renderer, x, y, &wx, &wy);
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
        // SDL converts the coordinates of a mouse event just when its window is the renderer's, so
        // the id is needed for the click to land where it should.
        e.button.windowID = window;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.down = true;
        e.button.clicks = 1;
        e.button.x = wx;
        e.button.y = wy;
        SDL_PushEvent(&e);
        return;
    }
    for (const Named& n : kNamedInputs) {
        if (item != n.name)
            continue;
        SDL_Event e{};
        if (n.key) {
            e.type = SDL_EVENT_KEY_DOWN;
            e.key.windowID = window;
            e.key.key = n.key;
            e.key.down = true;
        } else {
            // No gamepad id is set: HandleEvent looks at the button alone, so these inputs work
            // with no gamepad connected.
            e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
            e.gbutton.button = Uint8(n.button);
            e.gbutton.down = true;
        }
        SDL_PushEvent(&e);
        return;
    }
    Port_Log("ZOLT_LAUNCHER_INPUT: no such input: %s", item.c_str());
}

} // namespace

namespace launcher {

// Splits the text at commas and spaces and queues the items in order. Empty items are skipped, so
// "tab, enter" gives two inputs, not three. The text must not be null.
void QueueInput(Launcher& L, const char* text)
{
    std::string item;
    for (const char* p = text;; p++) {
        if (*p == ',' || *p == ' ' || *p == '\0') {
            if (!item.empty())
                QueueItem(L, item);
            item.clear();
            if (!*p)
                break;
        } else {
            item += *p;
        }
    }
    // The end mark goes in last, so scripted is cleared after the inputs before it have been
    // handled. Run relies on this to know when a screenshot run may finish.
    PushWait(0);
    L.scripted = 1;
}

// Finds the lowest index with that act. It answers 0 when there is none, which is also a valid
// index, so a caller about to activate the button must check its act again, as Activatable does.
int ButtonFor(const Launcher& L, int act)
{
    for (int i = 0; i < L.numButtons; i++)
        if (L.buttons[i].act == act)
            return i;
    return 0;
}

// Prefers the first enabled button that is neither Play nor Quit, then Play if it can be used,
// then Quit, and button 0 when the page has none of these.
void FirstFocus(Launcher& L)
{
    for (int i = 0; i < L.numFocus; i++) {
        const LauncherButton& b = L.buttons[i];
        if (b.enabled && b.act != LA_PLAY && b.act != LA_QUIT) {
            L.focus = i;
            return;
        }
    }
    const int play = ButtonFor(L, LA_PLAY);
    if (Activatable(L, play, LA_PLAY)) {
        L.focus = play;
        return;
    }
    const int quit = ButtonFor(L, LA_QUIT);
    L.focus = L.buttons[quit].act == LA_QUIT ? quit : 0;
}

// Moves the focus to the enabled button with the lowest score in the given direction, measured
// between centres; without one it stays. Moving sideways, a sideways offset from the line counts
// four times: from (100,100) to the right, a button at (200,100) scores 100 and beats one at
// (130,130) with 30 + 120 = 150. Moving up or down, the offset counts a quarter, so the nearer row
// wins even when its button is well to the side.
void Move(Launcher& L, int dx, int dy)
{
    if (L.focus < 0 || L.focus >= L.numFocus)
        return;
    const SDL_FRect& f = L.buttons[L.focus].r;
    const float fx = f.x + f.w / 2, fy = f.y + f.h / 2;
    float best = 1e9f;
    int pick = -1;
    for (int i = 0; i < L.numFocus; i++) {
        if (i == L.focus || !L.buttons[i].enabled)
            continue;
        const SDL_FRect& r = L.buttons[i].r;
        const float ox = r.x + r.w / 2 - fx, oy = r.y + r.h / 2 - fy;
        float score;
        if (dx) {
            if (float(dx) * ox <= 0)
                continue;
            score = SDL_fabsf(ox) + 4 * SDL_fabsf(oy);
        } else {
            if (float(dy) * oy <= 0)
                continue;
            score = SDL_fabsf(oy) + 0.25f * SDL_fabsf(ox);
        }
        // On equal scores the button with the lower index is kept.
        if (score < best) {
            best = score;
            pick = i;
        }
    }
    if (pick >= 0)
        L.focus = pick;
}

// Changes nothing during the save preview or for a page out of range. The page also goes into src,
// from which Leave saves it if it differs from the one at the start. The new page is laid out
// before FirstFocus chooses from its buttons.
void SwitchTab(Launcher& L, int tab)
{
    if (L.savesView || tab < 0 || tab >= PORT_LAUNCHER_TABS)
        return;
    L.tab = L.src.tab = tab;
    Layout(L);
    FirstFocus(L);
}

// Collects the results of work running beside the loop: the file dialog, the converter and the
// disc import. Run and ScriptedWait call it before they draw, so a status set here shows in the
// same frame.
void Poll(Launcher& L)
{
    // The acquire load comes before the paths are read, so that what was written ahead of a
    // matching release store is visible here.
    if (L.dialogOpen && L.picked.load(std::memory_order_acquire)) {
        HandlePicked(L);
        // The paths are freed after HandlePicked has used them, and the pointers and the count are
        // cleared so that neither the next dialog nor Release meets them again.
        SDL_free(L.pickedPath);
        L.pickedPath = nullptr;
        for (char*& more : L.pickedMore) {
            SDL_free(more);
            more = nullptr;
        }
        L.pickedCount = 0;
        L.pickSaves = L.pickMod = 0;
    }
    if (L.converter)
        PollConvert(L, 0);
    if (L.importer) {
        if (L.importDone.load()) {
            // Joining the finished thread frees its handle and makes its results, importOk and
            // importError, complete before they are read.
            SDL_WaitThread(L.importer, nullptr);
            L.importer = nullptr;
            if (L.importOk)
                Import(L, L.importDest, L.importSource);
            else
                Status(L, "Disc not imported: %s", L.importError);
        } else {
            Status(L, "Importing the %s disc... %d files", L.importSource == PORT_RELEASE_PC ? "PC" : "PS2",
                   L.importFiles.load());
        }
    }
}

// Answers 0 to go on and anything else to end Run, -1 meaning to leave without playing. It works
// on a copy because the mouse conversion changes the event in place. The wait type is compared
// ahead of the switch, as a number known at run time cannot be a case label.
int HandleEvent(Launcher& L, const SDL_Event& event)
{
    SDL_Event e = event;
    if (e.type == WaitEvent()) {
        if (e.user.code == 0)
            L.scripted = 0;
        else
            ScriptedWait(L, e.user.code);
        return 0;
    }
    switch (e.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        return -1;
    case SDL_EVENT_WINDOW_MOUSE_LEAVE:
        L.pointer[0] = L.pointer[1] = -1;
        return 0;
    case SDL_EVENT_KEY_DOWN:
        L.mouse = 0;
        return Command(L, KeyCommand(e.key.key));
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN: {
        L.mouse = 1;
        if (L.renderer)
            SDL_ConvertEventToRenderCoordinates(L.renderer, &e);
        if (e.type == SDL_EVENT_MOUSE_MOTION) {
            L.pointer[0] = e.motion.x;
            L.pointer[1] = e.motion.y;
        } else {
            L.pointer[0] = e.button.x;
            L.pointer[1] = e.button.y;
        }
        // Layout runs again with the new pointer position, so hover is up to date before it is
        // used for the focus and the click.
        Layout(L);
        // Buttons from numFocus on can be hovered and clicked but do not take the focus.
        if (L.hover >= 0 && L.hover < L.numFocus)
            L.focus = L.hover;
        if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN && e.button.button == SDL_BUTTON_LEFT && L.hover >= 0 &&
            L.buttons[L.hover].enabled)
            return Activate(L, L.hover);
        return 0;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: {
        const int a = e.gaxis.axis;
        // Other axes are turned away before a is used as an index into L.axis.
        if (a != SDL_GAMEPAD_AXIS_LEFTX && a != SDL_GAMEPAD_AXIS_LEFTY)
            return 0;
        // Reduces the stick to -1, 0 or 1, and the focus moves when that changes to a nonzero
        // value. Readings of 20000, 25000, 3000 and 20000 therefore move it twice: the second is
        // still the same push, and the third lets go.
        const int v = e.gaxis.value > 16000 ? 1 : e.gaxis.value < -16000 ? -1 : 0;
        if (v != L.axis[a] && v != 0) {
            L.mouse = 0;
            Move(L, a == SDL_GAMEPAD_AXIS_LEFTX ? v : 0, a == SDL_GAMEPAD_AXIS_LEFTY ? v : 0);
        }
        L.axis[a] = v;
        return 0;
    }
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        L.mouse = 0;
        return Command(L, PadCommand(e.gbutton.button));
    case SDL_EVENT_GAMEPAD_ADDED:
        // SDL sends button and axis events for opened gamepads, so a new one is opened into the
        // first free slot. With all slots taken it is left unopened.
        for (SDL_Gamepad*& pad : L.pads) {
            if (!pad) {
                pad = SDL_OpenGamepad(e.gdevice.which);
                break;
            }
        }
        return 0;
    case SDL_EVENT_GAMEPAD_REMOVED:
        for (SDL_Gamepad*& pad : L.pads) {
            if (pad && SDL_GetGamepadID(pad) == e.gdevice.which) {
                SDL_CloseGamepad(pad);
                pad = nullptr;
            }
        }
        return 0;
    default:
        return 0;
    }
}

int Run(Launcher& L)
{
    const char* shot = Port_Env("ZOLT_LAUNCHER_SHOT");
    for (;;) {
        Poll(L);
        Layout(L);
        Draw(L);
        // Tested after Draw, so a screenshot run leaves with at least one frame drawn and, given a
        // script, with the whole of it handled.
        if (shot && *shot && !L.scripted)
            return -1;
        SDL_Event e;
        // The timeout brings the loop round about twenty times a second without input, which keeps
        // the progress of background work polled and drawn.
        if (!SDL_WaitEventTimeout(&e, 50))
            continue;
        do {
            if (const int r = HandleEvent(L, e))
                return r;
            // An event may have changed the page or its buttons, so the layout is renewed before
            // the next queued event is matched against it.
            Layout(L);
        } while (SDL_PollEvent(&e));
    }
}

// Winds the launcher down and answers the path to play, or null. Background work has to end first
// because the import thread uses the record. The answer and the saving of the page both need src,
// so they come before Release.
char* Leave(Launcher& L, int result)
{
    if (L.converter)
        PollConvert(L, 1);
    if (L.importer) {
        L.importCancel = 1;
        Status(L, "Stopping the disc import...");
        const char* shot = Port_Env("ZOLT_LAUNCHER_SHOT");
        // In a screenshot run the stopping message is not drawn, which leaves Run's last frame as
        // the final one.
        if (!(shot && *shot)) {
            Layout(L);
            Draw(L);
        }
        SDL_WaitThread(L.importer, nullptr);
        L.importer = nullptr;
    }
    for (SDL_Gamepad*& pad : L.pads) {
        if (pad)
            SDL_CloseGamepad(pad);
        pad = nullptr;
    }
    char* answer = nullptr;
    const int p = L.src.play;
    // A result below 1 means leaving without playing. Even with 1 the choice is tested again, as
    // it may have changed while the window was open.
    if (result >= 1 && (PlayingMix(L) || (p >= PORT_RELEASE_GC && p <= PORT_RELEASE_PS2 && L.src.path[p])))
        answer = PlayChosen(L);
    if (L.src.tab != L.startTab)
        SaveSources(&L.src);
    Release(L);
    return answer;
}

} // namespace launcher

// Hands out a static buffer: it must not be freed, and the next Port_Launcher call overwrites it.
const char* Port_LauncherWhy() { return s_why; }

// Answers what PlayChosen gives for the chosen copy, or null when nothing is to play. The record
// lives on the heap so that it can outlast this call if a file dialog is still unanswered.
char* Port_Launcher(int open, int window, Port_DataCheck check, Port_DataSearch search)
{
    Launcher* record = new Launcher();
    Launcher& L = *record;
    L.check = check;
    char damage[160] = "";
    FindSources(&L.src, check, search, damage, sizeof damage);
    L.startTab = L.src.tab;
    s_why[0] = '\0';

    const bool usable = ChoiceUsable(L);
    if (!usable)
        Unusable(L, damage);
    // The window is passed over when the choice is usable, the launcher was not asked for, and
    // either the skip setting is on or no window is allowed.
    if (!open && usable && (L.src.skip || !window)) {
        char* answer = launcher::PlayChosen(L);
        Release(L);
        delete record;
        return answer;
    }
    if (!window) {
        Release(L);
        delete record;
        return nullptr;
    }

    if (!SDL_CreateWindowAndRenderer("Fenn Racer: Skarn Dash", 960, 630, SDL_WINDOW_RESIZABLE, &L.window,
                                     &L.renderer)) {
        // The error text is copied at once, since later SDL calls may replace it.
        const std::string why = SDL_GetError();
        Port_Log("launcher: %s", why.c_str());
        if (!usable)
            Port_Fatal("The launcher could not open (%s), and no game data is chosen: pass it with --data PATH.",
                       why.c_str());
        // A usable choice still plays when the window cannot be opened, even if the launcher was
        // asked for.
        char* answer = launcher::PlayChosen(L);
        Release(L);
        delete record;
        return answer;
    }
    // Drawing and layout use a fixed logical size that SDL scales to the window with bars, which
    // is why mouse positions need converting.
    SDL_SetRenderLogicalPresentation(L.renderer, kLauncherW, kLauncherH, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    SDL_SetRenderVSync(L.renderer, 1);

    // Without any release the launcher starts on page 1, whatever page was saved. The page set
    // here or by the environment goes into L.tab alone, not into src, so it does not count as a
    // change to save.
    L.tab = launcher::AnyRelease(L) ? (L.startTab >= 0 ? L.startTab : 0) : 1;
    if (const char* t = Port_Env("ZOLT_LAUNCHER_TAB")) {
        const int named = TabNamed(t);
        if (named >= 0)
            L.tab = named;
    }

    launcher::RefreshConverted(L);
    launcher::Layout(L);
    if (usable) {
        L.focus = launcher::ButtonFor(L, LA_PLAY);
    } else {
        launcher::FirstFocus(L);
    }

    // The list is split at semicolons alone, so paths may hold spaces and commas. Empty entries
    // are skipped and those beyond kLauncherMaxSaves dropped. The copies are freed straight after
    // AddSaves.
    if (const char* list = Port_Env("ZOLT_LAUNCHER_IMPORT")) {
        char* paths[kLauncherMaxSaves] = {};
        int n = 0;
        std::string item;
        for (const char* p = list;; p++) {
            if (*p == ';' || !*p) {
                if (!item.empty() && n < kLauncherMaxSaves)
                    paths[n++] = SDL_strdup(item.c_str());
                item.clear();
                if (!*p)
                    break;
            } else {
                item += *p;
            }
        }
        L.tab = 2;
        launcher::AddSaves(L, paths, n);
        for (int i = 0; i < n; i++)
            SDL_free(paths[i]);
    }
    if (const char* disc = Port_Env("ZOLT_LAUNCHER_DISC")) {
        L.tab = 1;
        // A GameCube image is used in place, as the Games page's dialog takes it.
        if (strncmp(disc, "gc=", 3) == 0)
            launcher::Import(L, disc + 3, PORT_RELEASE_GC);
        else if (strncmp(disc, "pc=", 3) == 0)
            launcher::StartDisc(L, disc + 3, PORT_RELEASE_PC);
        else if (strncmp(disc, "ps2=", 4) == 0)
            launcher::StartDisc(L, disc + 4, PORT_RELEASE_PS2);
        launcher::Layout(L);
    }
    // Queued last, so that the script acts on the page and imports set up above, and its clicks
    // can be converted with the renderer in place.
    if (const char* input = Port_Env("ZOLT_LAUNCHER_INPUT"))
        launcher::QueueInput(L, input);

    const int result = launcher::Run(L);
    // Read before Leave, so that an answer arriving while Leave runs still counts as due and the
    // record is kept.
    const bool answerDue = L.dialogOpen && !L.picked.load(std::memory_order_acquire);
    char* answer = launcher::Leave(L, result);
    // A file dialog that has not answered may still do so, on its own thread,
    // into the record: it is left to it.
    if (!answerDue)
        delete record;
    return answer;
}
