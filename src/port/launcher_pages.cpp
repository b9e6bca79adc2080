// launcher_pages.cpp -- the launcher's six pages and the save-import preview:
// which buttons each shows where, and the frame with its texts.
#include "launcher.h"

#include <cstring>

#include "mods.h"
#include "port_state.h"
#include "proto.h"

namespace {

// One row of the Settings page. label0 and label1 are the button's texts for the values 0 and 1;
// help is the line under it.
struct Setting {
    const char* name;
    const char* label0;
    const char* label1;
    const char* help;
    // Environment variable that overrides the row, or null where there is none.
    const char* env;
    // Text for the value 2; null marks a setting with two choices.
    const char* label2;
};

// A row's place here is its number in SettingField's switch, so a new or moved row has to change
// both.
const Setting s_settings[kLauncherSettings] = {
    {"Display", "Windowed", "Fullscreen", "How the game's window opens.", nullptr, nullptr},
    {"PC textures", "GameCube colours", "PC colours",
     "The PC release's textures: in the GameCube's colours, or the PC's own.", "ZOLT_PC_TEXTURES", nullptr},
    {"Main menu", "With the port's rows", "Original",
     "The port adds Quit Game and Multi-Player; original is the release's.", "ZOLT_ORIGINAL_MAINMENU", nullptr},
    {"Split screen", "Full detail", "GameCube's detail",
     "Full detail like the PC, or a level coarser as the GameCube drew it.", "ZOLT_SPLITSCREEN_LOD", nullptr},
    {"Movies", "On", "Off", "The intro and ending movies; off skips them, like the PC's option.", "ZOLT_NO_MOVIE",
     nullptr},
    {"Mouse steering", "Off", "On",
     "In races, like the PC: moving steers; left button A (gas), right X (brake).", "ZOLT_MOUSESTEER", nullptr},
    {"Draw distance", "Normal", "Far",
     "More of the world drawn, the fog further out; the game plays the same.", "ZOLT_DRAWDIST", "Everything"},
    {"Stereo", "GameCube/PS2", "PC (wider)",
     "How far sounds pan; the PC's plays a sound at the side from one speaker.", "ZOLT_PC_PAN", nullptr},
};

// The g_port field behind a row, null for a row that doesn't exist; SettingVar and SetSettingVar
// both go through it.
int* SettingField(int row)
{
    switch (row) {
    case 0: return &g_port.fullscreen;
    case 1: return &g_port.pcTexturesPC;
    case 2: return &g_port.originalMainMenu;
    case 3: return &g_port.splitLodGC;
    case 4: return &g_port.moviesOff;
    case 5: return &g_port.mouseSteer;
    case 6: return &g_port.drawDist;
    case 7: return &g_port.pcPan;
    default: return nullptr;
    }
}

// The order is the tab number: LayoutPage and Draw switch on the same 0 to 5.
const char* const kTabNames[PORT_LAUNCHER_TABS] = {"Play", "Games", "Saves", "Convert", "Mods", "Settings"};

// First index: whether the mode is the chosen one. Second: the mode, 0 to 3.
const char* const kProtoLabels[2][4] = {
    {"( ) Off", "( ) Beta cars", "( ) Beta added", "( ) Beta replaces"},
    {"(*) Off", "(*) Beta cars", "(*) Beta added", "(*) Beta replaces"},
};

const char* const kProtoLines[4][2] = {
    {"Nothing of the prototype is used.", "Its cars keep their numbers in ids.lock for saves."},
    {"Adds its 3 cars of its own: Tarragon, Lantern 14 II, Harrow.",
     "The release's 33 cars, worlds and audio stay as they are."},
    {"Adds its 36 cars: the 3, and the 33 others as \"... (prototype)\".",
     "The release's own stay. Its worlds and audio: not yet."},
    {"The release's 33 cars become the prototype's versions; its 3 are added.",
     "Saves keep their cars. Worlds and audio stay the release's (not yet)."},
};

// The font is the renderer's built-in one: 8 x 8 pixels a character.
constexpr float kChar = 8;
// An 8 pixel line of text with 5 above and 5 below; DrawButton's text offset of 5 relies on it.
constexpr float kButtonH = 18;

struct Rgb {
    Uint8 r, g, b;
};
constexpr Rgb kBackground{18, 22, 34};
constexpr Rgb kTitle{255, 210, 80};
constexpr Rgb kRule{60, 74, 120};
constexpr Rgb kStatus{255, 190, 120};
constexpr Rgb kWhite{235, 235, 240};
constexpr Rgb kIntro{150, 160, 180};
constexpr Rgb kNote{130, 130, 140};
constexpr Rgb kGreen{140, 200, 140};
constexpr Rgb kOrange{255, 190, 120};
constexpr Rgb kYellow{255, 210, 80};
constexpr Rgb kModOn{240, 130, 140};

bool Imported(const Launcher& L, int r) { return L.src.path[r] != nullptr; }

// The imported GameCube, PC and PS2 copies, in that order: the rows of the
// Play and Convert pages. The answer is how many.
int ImportedCopies(const Launcher& L, int (&out)[3])
{
    int n = 0;
    // The three releases are taken as consecutive numbers, which is also what keeps `out` from
    // overrunning.
    for (int r = PORT_RELEASE_GC; r <= PORT_RELEASE_PS2; r++)
        if (Imported(L, r))
            out[n++] = r;
    return n;
}

// Where each page's n-th row starts: the buttons and the texts beside them
// stay in line.
float PlayRowY(int n) { return 66 + 34.0f * n; }
// The title is at the row's start, the path 13 below and the buttons 28 below, so the first row
// spans 42 to 88 and the next begins at 100.
float GamesRowY(int n) { return 42 + 58.0f * n; }
// Buttons sit 26 below the start: the third row, n = 2, starts at 176 and its buttons end at 220,
// above the progress line at 228.
float ConvertRowY(int n) { return 72 + 52.0f * n; }
float ModRowY(int n) { return 82 + 34.0f * n; }
// The eighth row, n = 7, starts at 302 and its help text at 324, clear of the page's closing note
// at 340.
float SettingRowY(int n) { return 64 + 34.0f * n; }

bool AnyOtherRelease(const Launcher& L)
{
    for (int i = 0; i < L.numSaves; i++)
        if (L.saves[i].saveFile && L.saves[i].release != 0)
            return true;
    return false;
}

// 8 pixels of margin at each side of the text: "Play" takes 4 * 8 + 16 = 48.
float Width(const char* label) { return kChar * float(strlen(label)) + 16; }

// Appends a button; the answer is its right edge.
float Add(Launcher& L, float x, float y, const char* label, int act, int source, bool enabled)
{
    // A full array drops the button and leaves x where it was.
    if (L.numButtons >= kLauncherMaxButtons)
        return x;
    LauncherButton& b = L.buttons[L.numButtons++];
    b.r = {x, y, Width(label), kButtonH};
    // Kept as a pointer, so the text has to live until the buttons are next laid out: literals and
    // the labels held in L do.
    b.label = label;
    b.act = act;
    b.source = source;
    b.enabled = enabled ? 1 : 0;
    return x + b.r.w;
}

// `busy` turns buttons off rather than removing them, so the rows keep their places while a
// dialog, an import or a child runs. Rows must be counted exactly as the matching Draw function
// counts them.
void LayoutPage(Launcher& L, bool busy)
{
    switch (L.tab) {
    case 0: {
        int copies[3];
        int n = 0;
        for (const int count = ImportedCopies(L, copies); n < count; n++) {
            const int r = copies[n];
            // src.play keeps naming a single copy while the mix is chosen, hence the test for the
            // mix first.
            const bool playing = !launcher::PlayingMix(L) && L.src.play == r;
            Add(L, 24, PlayRowY(n), playing ? "Playing this" : "Play this", LA_CHOOSE, r, !busy);
        }
        // n carries on from the loop, so the mixed game takes the row after the last copy.
        if (launcher::MixPlayable(L)) {
            Add(L, 24, PlayRowY(n), L.src.mix ? "Playing this" : "Play this", LA_CHOOSE_MIX, -1, !busy);
            n++;
        }
        if (n == 0)
            Add(L, 24, 100, "Import a copy on the Games page", LA_TAB, 1, true);
        // Placed as if there were at least two rows, so it stands at 146 for none, one or two and
        // moves down from the third on.
        Add(L, 24, PlayRowY(SDL_max(n, 2)) + 12,
            L.src.skip ? "[x] Start the game without this window" : "[ ] Start the game without this window", LA_SKIP,
            -1, true);
        break;
    }
    case 1:
        for (int i = 0; i < PORT_RELEASES; i++) {
            const float y = GamesRowY(i) + 28;
            float x = Add(L, 24, y, Imported(L, i) ? "Change folder..." : "Import folder...", LA_FOLDER, i, !busy);
            x = Add(L, x + 8, y, "Import disc image...", LA_IMAGE, i, !busy);
            if (Imported(L, i))
                Add(L, x + 8, y, "Remove", LA_REMOVE, i, !busy);
        }
        if (Imported(L, PORT_RELEASE_PROTO)) {
            float x = 24;
            for (int m = 0; m < 4; m++)
                x = Add(L, x, 272, kProtoLabels[L.src.proto == m][m], LA_PROTO, m, !busy) + 6;
        }
        break;
    case 2:
        Add(L, 24, 66, "Import saves...", LA_SAVES, -1, !busy);
        break;
    case 3: {
        int copies[3];
        const int n = ImportedCopies(L, copies);
        for (int k = 0; k < n; k++) {
            const int r = copies[k];
            const float y = ConvertRowY(k) + 26;
            // 1 is a current cache, 2 an outdated one, 3 a disc image, which can't be converted;
            // other values are shown as not converted.
            const int st = L.convState[r];
            const float x = Add(L, 24, y, st == 1 || st == 2 ? "Convert again" : "Convert to .qdl", LA_CONVERT, r,
                                !busy && st != 3);
            if (st == 1 || st == 2)
                Add(L, x + 8, y, "Delete cache", LA_DELETE_CACHE, r, !busy);
        }
        if (n == 0)
            Add(L, 24, 98, "Import a copy on the Games page", LA_TAB, 1, true);
        // Enabled although the page is busy: this is the way to stop the child. 64 wide, it ends
        // at 616, flush with the progress bar above it.
        if (L.converter)
            Add(L, 552, 254, "Cancel", LA_CANCEL_CONVERT, -1, true);
        // 4 is the mixed game's number, the one StartConvert tests for and convSource keeps.
        const float x = Add(L, 24, 300, L.mixState != 0 ? "Build again" : "Build", LA_BUILD, 4,
                            !busy && launcher::MixPlayable(L));
        // Goes by the folder's presence and not by mixState, so a build without its built.cfg can
        // be deleted too.
        if (L.mixHave)
            Add(L, x + 8, 300, "Delete", LA_DELETE_MIX, -1, !busy);
        const char* menus = L.src.ifacePS2 ? "Menus: Silver (PS2)" : "Menus: Yellow (GameCube)";
        Add(L, 616 - Width(menus), 300, menus, LA_MENUS, -1, !busy);
        break;
    }
    case 4:
        // The mods are read when the page is first laid out, and again once something clears
        // modsScanned. An armed "Sure?" is dropped then, since row numbers may now mean other
        // mods.
        if (!L.modsScanned) {
            Port_ModsScan();
            L.modsScanned = 1;
            L.modRemove = -1;
        }
        for (int i = 0; i < Port_ModsCount() && i < kLauncherShownMods; i++) {
            const PortModInfo* m = Port_ModsInfo(i);
            const float y = ModRowY(i);
            float x = Add(L, 448, y, m && m->enabled ? "[x]" : "[ ]", LA_MOD_TOGGLE, i, !busy);
            x = Add(L, x + 8, y, "Up", LA_MOD_UP, i, !busy && i > 0);
            // modRemove names the row that is asking for confirmation; -1 is none.
            Add(L, x + 8, y, L.modRemove == i ? "Sure?" : "Remove", LA_MOD_REMOVE, i, !busy);
        }
        Add(L, 24, 290, "Install a mod...", LA_MOD_INSTALL, -1, !busy);
        break;
    case 5:
        for (int i = 0; i < kLauncherSettings; i++)
            Add(L, 200, SettingRowY(i), launcher::SettingLabel(i, launcher::SettingVar(i)), LA_SETTING, i, true);
        break;
    default:
        break;
    }
    // Added on all six pages, after the page's own buttons. Quit stays enabled during an import or
    // a conversion and is blocked by an open dialog.
    Add(L, 24, 390, "Play", LA_PLAY, -1, launcher::CanPlay(L));
    Add(L, 80, 390, "Quit", LA_QUIT, -1, !L.dialogOpen);
}

void LayoutSaves(Launcher& L)
{
    const bool free = !L.dialogOpen;
    Add(L, 24, 328, L.onlyLabel, LA_ONLY, -1, free);
    if (AnyOtherRelease(L))
        Add(L, 24, 350, L.carsLabel, LA_CARS, -1, free);
    Add(L, 24, 390, "Import", LA_IMPORT, -1, free && L.planOk && L.plan.changes > 0);
    Add(L, 96, 390, "Add file...", LA_ADD_FILE, -1, free && L.numSaves < kLauncherMaxSaves);
    Add(L, 208, 390, "Cancel", LA_CANCEL_SAVES, -1, free);
}

// --- drawing -------------------------------------------------------------

void Color(Launcher& L, Rgb c) { SDL_SetRenderDrawColor(L.renderer, c.r, c.g, c.b, 255); }

// SDL's debug text is drawn in the renderer's draw colour, so that is set first, and it stays set
// for whatever is drawn next.
void Text(Launcher& L, float x, float y, Rgb c, const char* text)
{
    Color(L, c);
    SDL_RenderDebugText(L.renderer, x, y, text);
}

// The declaration stands apart from the body to carry the format check, which GCC doesn't accept
// on a definition; 5 is the position of fmt.
void TextF(Launcher& L, float x, float y, Rgb c, const char* fmt, ...) SDL_PRINTF_VARARG_FUNC(5);
void TextF(Launcher& L, float x, float y, Rgb c, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Text(L, x, y, c, buf);
}

// Shortens at the front, keeping the end, which is where paths tend to differ.
void FitText(Launcher& L, float x, float y, Rgb c, const char* text, int chars)
{
    char buf[512];
    launcher::Fit(buf, sizeof buf, text, chars);
    Text(L, x, y, c, buf);
}

// A message shortened at its end: its beginning says what went wrong.
void FitStart(Launcher& L, float x, float y, Rgb c, const char* text, int chars)
{
    char buf[512];
    if (strlen(text) <= size_t(chars) || chars < 3)
        SDL_strlcpy(buf, text, sizeof buf);
    else
        SDL_snprintf(buf, sizeof buf, "%.*s...", chars - 3, text);
    Text(L, x, y, c, buf);
}

// How many of the GameCube, PC and PS2 copies are imported.
int ImportedReleases(const Launcher& L)
{
    int copies[3];
    return ImportedCopies(L, copies);
}

// What the line callback needs to draw, passed through WrapLines' plain user pointer because a
// function pointer can't carry captures.
struct WrapDraw {
    Launcher* L;
    float x;
    Rgb c;
};

// Draws wrapped text down to `bottom` and returns the y after its last line; `hang` is the indent,
// in characters, of the lines after the first.
float Wrap(Launcher& L, float x, float y, float bottom, int chars, int hang, Rgb c, const char* text)
{
    WrapDraw w{&L, x, c};
    return launcher::WrapLines(y, bottom, chars, hang, text,
                               [](void* user, const char* line, int indent, float ly) {
                                   auto* d = static_cast<WrapDraw*>(user);
                                   Text(*d->L, d->x + kChar * float(indent), ly, d->c, line);
                               },
                               &w);
}

// Millions of bytes, rounded to the nearest: 1,499,999 gives 1 and 1,500,000 gives 2.
int MB(u64 bytes) { return int((bytes + 500000) / 1000000); }

void DrawPlay(Launcher& L)
{
    Text(L, 24, 42, kIntro, "Your copies of the game. Pick the one to play.");
    int copies[3];
    int n = 0;
    for (const int count = ImportedCopies(L, copies); n < count; n++) {
        const int r = copies[n];
        const float y0 = PlayRowY(n);
        Text(L, 148, y0 + 1, kWhite, kReleaseNames[r]);
        if (L.convState[r] == 1 || L.convState[r] == 2)
            Text(L, 148 + Width(kReleaseNames[r]), y0 + 1, kNote, "- loads from its .qdl packs");
        // 58 characters from x 148 end at 612, inside the right margin of 616.
        FitText(L, 148, y0 + 12, kGreen, L.src.path[r], 58);
    }
    if (launcher::MixPlayable(L)) {
        const float y0 = PlayRowY(n);
        Text(L, 148, y0 + 1, kWhite, "Mixed game (ultimate)");
        if (L.mixState == 1)
            Text(L, 148, y0 + 12, kGreen, "The best of each copy; built (Convert page).");
        else if (L.mixState == 2)
            Text(L, 148, y0 + 12, kNote, "The best of each copy; its build is out of date.");
        else
            Text(L, 148, y0 + 12, kNote, "The best of each copy; packs mix as they first load.");
        n++;
    }
    if (n == 0)
        Text(L, 24, 70, kWhite, "No release imported yet.");
    const float y = PlayRowY(SDL_max(n, 2)) + 12;
    Text(L, 24, y + 26, kNote, "Ticked, the game boots the chosen copy straight away; starting it");
    Text(L, 24, y + 37, kNote, "with --launcher opens this window again.");
}

void DrawGames(Launcher& L)
{
    for (int i = 0; i < PORT_RELEASES; i++) {
        const float y0 = GamesRowY(i);
        Text(L, 24, y0, kWhite, kReleaseNames[i]);
        if (Imported(L, i))
            FitText(L, 24, y0 + 13, kGreen, L.src.path[i], 74);
        else
            Text(L, 24, y0 + 13, kNote, "not imported");
    }
    // 216 is GamesRowY(3): the note continues the fourth row's title.
    Text(L, 192, 216, kNote, "- its content in the game you play");
    float y = 278;
    if (Imported(L, PORT_RELEASE_PROTO)) {
        // A number outside 0 to 3 shows the text for Off instead of reading past the table.
        const int m = L.src.proto >= 0 && L.src.proto <= 3 ? L.src.proto : 0;
        Text(L, 24, 300, kIntro, kProtoLines[m][0]);
        Text(L, 24, 311, kNote, kProtoLines[m][1]);
        // The prototype's buttons and two lines fill 272 to 319, so the disc notes move below
        // them.
        y = 324;
    }
    if (L.importer) {
        TextF(L, 24, y, kYellow, "Importing the %s disc image into the save folder.",
              L.importSource == PORT_RELEASE_PC ? "PC" : "PS2");
        Text(L, 24, y + 11, kNote, "Quit stops it and keeps the last complete copy.");
    } else {
        Text(L, 24, y, kNote, "PC and PS2 disc images are copied into the save folder.");
        Text(L, 24, y + 11, kNote, "Folders and images are picked in the system's file dialog.");
    }
}

void DrawSavesPage(Launcher& L)
{
    Text(L, 24, 42, kIntro, "Progress from any release, merged into your save: nothing is taken away.");
    Text(L, 24, 100, kWhite, "What it reads");
    Text(L, 24, 116, kGreen, "GameCube");
    Text(L, 104, 116, kNote, "Dolphin .gci exports, raw card images, the port's .sav");
    Text(L, 24, 130, kGreen, "PC");
    Text(L, 104, 130, kNote, "skarnDash, in My Documents\\SkarnDash Saved Games");
    Text(L, 24, 144, kGreen, "PS2");
    Text(L, 104, 144, kNote, "PCSX2 card images (.ps2), BASLUS-31877, .psu exports");
    Text(L, 24, 166, kNote, "Pick one file or several. A preview says which saves go where, and");
    Text(L, 24, 177, kNote, "what each adds, before anything is written.");
}

void DrawConvert(Launcher& L)
{
    Text(L, 24, 42, kIntro, "A copy's packs converted to .qdl once, here, instead of every time");
    Text(L, 24, 53, kIntro, "the game loads them. The game then loads the converted packs.");
    int copies[3];
    const int n = ImportedCopies(L, copies);
    for (int k = 0; k < n; k++) {
        const int r = copies[k];
        const float y0 = ConvertRowY(k);
        Text(L, 24, y0, kWhite, kReleaseNames[r]);
        const int st = L.convState[r];
        // convState is from the last look at the disk, so the running child is tested before it.
        if (L.converter && L.convSource == r)
            Text(L, 24, y0 + 12, kYellow, "Converting...");
        else if (st == 1)
            TextF(L, 24, y0 + 12, kGreen, "Converted: %d packs, %d MB", L.convPacks[r], MB(L.convBytes[r]));
        else if (st == 2)
            TextF(L, 24, y0 + 12, kOrange, "Out of date (%d MB): the copy or the port changed. Convert again.",
                  MB(L.convBytes[r]));
        else if (st == 3)
            Text(L, 24, y0 + 12, kNote, "A disc image: only a folder of the disc's files is converted.");
        else
            Text(L, 24, y0 + 12, kNote, "Not converted");
    }
    if (n == 0)
        Text(L, 24, 76, kWhite, "No release imported yet.");
    if (L.converter) {
        // The counts come from the child's lines: the product is taken in 64 bits.
        const int pct = L.convTotal > 0 ? int(SDL_clamp(s64(L.convDone) * 100 / L.convTotal, 0, 100)) : 0;
        const bool mixBuild = L.convSource == 4;
        const char* name = !mixBuild && L.convSource >= 0 && L.convSource < PORT_RELEASES ? kReleaseNames[L.convSource]
                                                                                         : "";
        char line[512];
        SDL_snprintf(line, sizeof line, "%s%s%s: %d%%  %d of %d packs  %s",
                     mixBuild ? "Building the mixed game" : "Converting the ", name, mixBuild ? "" : " copy", pct,
                     L.convDone, L.convTotal, L.convName);
        FitText(L, 24, 228, kYellow, line, 74);
        Color(L, {38, 44, 64});
        SDL_FRect bar{24, 242, 592, 8};
        SDL_RenderFillRect(L.renderer, &bar);
        // At 3 of 40 packs pct is 7, and the bar covers 41.44 of its 592 pixels.
        bar.w = 592.0f * float(SDL_clamp(pct, 0, 100)) / 100;
        Color(L, kYellow);
        SDL_RenderFillRect(L.renderer, &bar);
        Text(L, 24, 259, kNote, "Cancel or Quit stops it and keeps the last complete one.");
    }
    Text(L, 24, 274, kWhite, "Mixed game (ultimate)");
    Text(L, 208, 274, kNote, "- one game from the best of your copies");
    // The running build comes first. A failed probe is explained by its own error when two copies
    // are there; with fewer, the plain reason is that the mix needs two, and the test after it
    // says so.
    if (L.converter && L.convSource == 4)
        Text(L, 24, 286, kYellow, "Building...");
    else if (!L.mixOk && ImportedReleases(L) >= 2)
        FitStart(L, 24, 286, kOrange, L.mixError, 74);
    else if (!L.mixOk || L.mix.releases < 2)
        Text(L, 24, 286, kNote, "Needs two or more of the GameCube, PC and PS2 copies (as folders).");
    else if (L.mixState == 1)
        TextF(L, 24, 286, kGreen, "Built: %d packs, %d MB", L.mixPacks, MB(L.mixBytes));
    else if (L.mixState == 2)
        TextF(L, 24, 286, kOrange, "Out of date (%d MB): the copies, the recipe or the port changed.",
              MB(L.mixBytes));
    else
        Text(L, 24, 286, kNote, "Not built: playing it mixes each pack as it first loads.");
}

void DrawMods(Launcher& L)
{
    // Lines at 42, 53 and 64 fit above 72, three at most.
    Wrap(L, 24, 42, 72, 74, 0, kIntro,
         "Mods change and add to the game. They carry no game data: each one applies to your own copy as the game "
         "loads it. Top loads first; changes apply next start.");
    // Relies on LayoutPage having scanned the mods before the first drawing of this page.
    const int count = Port_ModsCount();
    if (count == 0)
        Text(L, 24, 87, kWhite, "No mods yet: install a .qmod package.");
    for (int i = 0; i < count && i < kLauncherShownMods; i++) {
        const PortModInfo* m = Port_ModsInfo(i);
        if (!m)
            continue;
        const float y0 = ModRowY(i);
        // At most 36 + 1 + 10 = 47 characters, ending at 400, short of the buttons that begin at
        // 448.
        TextF(L, 24, y0 + 1, m->enabled ? kModOn : kNote, "%.36s %.10s", m->name ? m->name : "",
              m->version ? m->version : "");
        const char* who = m->author && *m->author ? m->author : m->id ? m->id : "";
        TextF(L, 24, y0 + 13, kNote, "%.24s%s%s", who, m->checked ? "" : "  - not checked by the packer",
              m->problems ? "  - see below" : "");
    }
    if (count > kLauncherShownMods)
        TextF(L, 180, 295, kNote, "and %d more (mods.jsonc in the mods folder)", count - kLauncherShownMods);
    for (int i = 0; i < 3; i++)
        if (const char* line = Port_ModsReportLine(i))
            TextF(L, 24, 318 + 12.0f * i, kOrange, "%.76s", line);
}

void DrawSettings(Launcher& L)
{
    Text(L, 24, 42, kIntro, "Kept in graphics.cfg; the game reads them when it starts.");
    for (int i = 0; i < kLauncherSettings; i++) {
        const float y0 = SettingRowY(i);
        Text(L, 24, y0 + 5, kWhite, s_settings[i].name);
        // A set variable wins when the game starts, so the row says so in place of its help, while
        // the button still shows the field in g_port.
        const char* value = s_settings[i].env ? Port_Env(s_settings[i].env) : nullptr;
        if (value)
            TextF(L, 24, y0 + 22, kOrange, "%s=%s is set: it wins over this.", s_settings[i].env, value);
        else
            Text(L, 24, y0 + 22, kNote, s_settings[i].help);
    }
    Text(L, 24, 340, kNote, "Resolution, VSync, Max FPS, gamma and FOV: Options > Graphics in");
    Text(L, 24, 351, kNote, "the game. The renderer: --renderer NAME.");
}

// Draws top down with a running y: the files, the target, then the plan's slots. Without a plan it
// stops after the target.
void DrawSaves(Launcher& L)
{
    Text(L, 24, 42, kWhite, "Import saves: the preview");
    Text(L, 24, 56, kIntro, "Progress from any release, merged into your save: nothing is taken away.");
    float y = 76;
    for (int i = 0; i < L.numSaves; i++) {
        const PortImportSource& s = L.saves[i];
        char line[1200];
        SDL_snprintf(line, sizeof line, "%s - %s, %s", launcher::BaseName(s.path), Port_SaveReleaseName(s.release),
                     Port_SaveContainerName(s.container));
        FitText(L, 24, 72 + 11.0f * i, kGreen, line, 74);
        y = 72 + 11.0f * i + 15;
    }
    char into[256];
    SDL_snprintf(into, sizeof into, "Into: %s", L.plan.target);
    FitText(L, 24, y, kWhite, into, 74);
    if (!L.planOk)
        return;
    y += 16;
    for (int i = 0; i < L.plan.numSlots && i < int(SDL_arraysize(L.plan.slots)); i++) {
        // 322 is the floor for the list: a slot whose first line would pass it is replaced, with
        // those after it, by one line counting them.
        if (y + 8 > 322) {
            TextF(L, 24, 322, kIntro, "... and %d more", L.plan.numSlots - i);
            break;
        }
        const PortImportSlot& slot = L.plan.slots[i];
        char desc[512];
        Port_SaveImportDescribe(&L.plan, i, &L.opt, desc, sizeof desc);
        char line[800];
        if (L.numSaves > 1 && slot.source >= 0 && slot.source < L.numSaves)
            SDL_snprintf(line, sizeof line, "%s: %s", launcher::BaseName(L.saves[slot.source].path), desc);
        else
            SDL_strlcpy(line, desc, sizeof line);
        y = Wrap(L, 24, y, 322, 74, 4, slot.changes ? kWhite : kIntro, line) + 3;
    }
}

void DrawButton(Launcher& L, int i)
{
    const LauncherButton& b = L.buttons[i];
    // One highlight at a time: the hovered button while L.mouse is set, else the focused one.
    const bool lit = L.mouse ? i == L.hover : i == L.focus;
    // Layout adds the tabs after numFocus, so an index from there on is a tab and its source the
    // tab number.
    const bool tabBar = i >= L.numFocus;
    Rgb fill, label;
    if (tabBar) {
        const bool current = b.source == L.tab;
        fill = current ? Rgb{60, 74, 120} : Rgb{30, 35, 52};
        label = current ? kTitle : b.enabled ? Rgb{200, 200, 210} : Rgb{90, 90, 100};
    } else {
        // The game being played stays green even when lit; the outline below still marks it.
        const bool chosen = (b.act == LA_CHOOSE && b.source == L.src.play && !launcher::PlayingMix(L)) ||
                            (b.act == LA_CHOOSE_MIX && launcher::PlayingMix(L));
        fill = chosen ? Rgb{40, 110, 60} : lit ? Rgb{70, 90, 150} : Rgb{38, 44, 64};
        label = b.enabled ? Rgb{240, 240, 245} : Rgb{110, 110, 120};
    }
    Color(L, fill);
    SDL_RenderFillRect(L.renderer, &b.r);
    if (lit) {
        Color(L, kTitle);
        SDL_RenderRect(L.renderer, &b.r);
    }
    Text(L, b.r.x + 8, b.r.y + 5, label, b.label);
}

// Has to run before SDL_RenderPresent, after which the drawn picture can't be relied on.
void SaveShot(Launcher& L, const char* path)
{
    SDL_Surface* shot = SDL_RenderReadPixels(L.renderer, nullptr);
    if (!shot || !SDL_SaveBMP(shot, path))
        Port_Log("launcher: %s: %s", path, SDL_GetError());
    SDL_DestroySurface(shot);
}

} // namespace

namespace launcher {

bool AnyRelease(const Launcher& L)
{
    for (int r = PORT_RELEASE_GC; r <= PORT_RELEASE_PS2; r++)
        if (Imported(L, r))
            return true;
    return false;
}

// An import, a child and a dialog keep out of each other's way through this: LayoutPage turns off
// the buttons that would start a second one.
bool Busy(const Launcher& L) { return L.importer || L.converter || L.dialogOpen; }

bool MixPlayable(const Launcher& L) { return L.mixOk && L.mix.releases >= 2; }

// src.mix can stay set when the mix is no longer playable; src.play then decides again.
bool PlayingMix(const Launcher& L) { return L.src.mix && MixPlayable(L); }

bool CanPlay(const Launcher& L)
{
    if (Busy(L))
        return false;
    if (PlayingMix(L))
        return true;
    // The range is tested before src.play is used as an index.
    return L.src.play >= PORT_RELEASE_GC && L.src.play <= PORT_RELEASE_PS2 && L.src.path[L.src.play];
}

int SettingVar(int row)
{
    const int* f = SettingField(row);
    return f ? *f : 0;
}

void SetSettingVar(int row, int value)
{
    if (int* f = SettingField(row))
        *f = value;
}

// A value other than 0 or a named 2 shows label1: 2 reads "Everything" for the draw distance but
// "Fullscreen" for the display.
const char* SettingLabel(int row, int value)
{
    if (row < 0 || row >= kLauncherSettings)
        return "";
    const Setting& s = s_settings[row];
    if (value == 0)
        return s.label0;
    if (value == 2 && s.label2)
        return s.label2;
    return s.label1;
}

const char* SettingEnv(int row) { return row >= 0 && row < kLauncherSettings ? s_settings[row].env : nullptr; }
const char* SettingName(int row) { return row >= 0 && row < kLauncherSettings ? s_settings[row].name : ""; }
bool SettingHasThird(int row) { return row >= 0 && row < kLauncherSettings && s_settings[row].label2; }

// Points into `path`, so it lives as long as that does; both slashes count, and a path ending in
// one gives an empty name.
const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// Keeps the last chars - 3 characters behind "...": at 10, "saves/pack/car.sav" becomes
// "...car.sav". `size` cuts it further if the buffer is smaller.
void Fit(char* out, size_t size, const char* text, int chars)
{
    if (size == 0)
        return;
    const size_t len = strlen(text);
    if (chars < 3 || len <= size_t(chars)) {
        SDL_strlcpy(out, text, size);
        return;
    }
    SDL_snprintf(out, size, "...%s", text + len - size_t(chars - 3));
}

// Breaks `text` into lines and hands them to `line` with their indent; text that doesn't fit above
// `bottom` is dropped. Returns the y for whatever follows.
float WrapLines(float y, float bottom, int chars, int hang, const char* text,
                void (*line)(void* user, const char* text, int indent, float y), void* user)
{
    char buf[256];
    hang = SDL_clamp(hang, 0, 64);
    bool first = true;
    // A line takes 8 pixels and the next starts 11 lower: from 370 with a bottom of 389, lines at
    // 370 and 381 fit and one at 392 doesn't.
    while (*text && y + 8 <= bottom) {
        const int indent = first ? 0 : hang;
        // At least one character a line, so the text always moves on.
        const int room = SDL_clamp(chars - indent, 1, int(sizeof buf) - 1);
        size_t take = strlen(text);
        if (take > size_t(room)) {
            take = size_t(room);
            // Break at the last blank at or before the limit, else hard at it.
            for (size_t k = size_t(room); k > 0; k--) {
                // The search starts one past the last character that fits, so a word ending
                // exactly at the limit stays whole: "alpha beta" with room for 5 breaks after
                // "alpha".
                if (text[k] == ' ') {
                    take = k;
                    break;
                }
            }
        }
        SDL_memcpy(buf, text, take);
        buf[take] = '\0';
        line(user, buf, indent, y);
        y += 11;
        text += take;
        // The blank at the break is dropped, or the next line would start with it.
        while (*text == ' ')
            text++;
        first = false;
    }
    return y;
}

// Rebuilds the buttons, so it has to run after a change in state and before Draw, which uses what
// it leaves.
void Layout(Launcher& L)
{
    L.numButtons = 0;
    if (L.savesView)
        LayoutSaves(L);
    else
        LayoutPage(L, Busy(L));
    // Page buttons come first and the tabs after, so the focus, held below this count, doesn't
    // reach the tabs.
    L.numFocus = L.numButtons;
    float x = 216;
    for (int t = 0; t < PORT_LAUNCHER_TABS; t++)
        x = Add(L, x, 8, kTabNames[t], LA_TAB, t, !L.savesView) + 4;
    // A page with fewer buttons than the last one could leave the focus past its end.
    if (L.focus >= L.numFocus)
        L.focus = L.numFocus - 1;
    L.hover = -1;
    // From the last button to the first, as they are drawn in order and a later one lies on top;
    // disabled ones can't be hovered.
    for (int i = L.numButtons - 1; i >= 0; i--) {
        const SDL_FRect& r = L.buttons[i].r;
        if (L.buttons[i].enabled && L.pointer[0] >= r.x && L.pointer[0] <= r.x + r.w && L.pointer[1] >= r.y &&
            L.pointer[1] <= r.y + r.h) {
            L.hover = i;
            break;
        }
    }
}

void Draw(Launcher& L)
{
    if (!L.renderer)
        return;
    Color(L, kBackground);
    SDL_RenderClear(L.renderer);
    Text(L, 24, 13, kTitle, "Fenn Racer: Skarn Dash");
    Color(L, kRule);
    SDL_RenderLine(L.renderer, 16, 26, 624, 26);
    if (L.savesView) {
        DrawSaves(L);
    } else {
        switch (L.tab) {
        case 0: DrawPlay(L); break;
        case 1: DrawGames(L); break;
        case 2: DrawSavesPage(L); break;
        case 3: DrawConvert(L); break;
        case 4: DrawMods(L); break;
        case 5: DrawSettings(L); break;
        default: break;
        }
    }
    // A long status takes a second line rather than running off the picture;
    // the buttons below begin at y 390, and the second line's descenders end
    // above them.
    Wrap(L, 24, 370, 389, 74, 0, kStatus, L.status);
    for (int i = 0; i < L.numButtons; i++)
        DrawButton(L, i);
    const char* shot = Port_Env("ZOLT_LAUNCHER_SHOT");
    if (shot && *shot && !L.scripted)
        SaveShot(L, shot);
    SDL_RenderPresent(L.renderer);
}

} // namespace launcher
