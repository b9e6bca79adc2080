// launcher_actions.cpp -- what each launcher button does: choosing and
// importing copies, the file dialogs, the save-import preview, mods,
// settings and the prototype mode. Every changed choice is written to
// sources.cfg at once, so that it survives the next start.
#include "launcher.h"

#include <cstring>

#include "fileio.h"
#include "gfx_config.h"
#include "mods.h"
#include "port_state.h"
#include "proto.h"

namespace {

// Null until PlayChosen decides for the mixed game; nothing in this file clears it again, so it
// stays set for the rest of the process. It points at a string literal and must not be freed.
const char* s_mixChosen = nullptr;

// SDL reads a filter list until the dialog's callback has run, which can be long after OpenDialog
// returned, so these lists need static storage. OpenDialog passes their lengths as plain numbers:
// an added entry needs its number there changed too.
const SDL_DialogFileFilter kGCImage[] = {{"GameCube disc image (.iso, .gcm)", "iso;gcm;gcz"}};
const SDL_DialogFileFilter kPCImage[] = {{"PC disc image (.iso, .cue, .bin)", "iso;cue;bin"}};
const SDL_DialogFileFilter kPS2Image[] = {{"PS2 disc image (.iso)", "iso"}};
const SDL_DialogFileFilter kSaveFiles[] = {
    {"Saves and memory cards (.gci .raw .sav .ps2 .psu)", "gci;raw;sav;ps2;psu;max;mcd;bin"},
    {"All files (the PC's save, skarnDash, has no extension)", "*"},
};
const SDL_DialogFileFilter kModPackage[] = {{"Mod packages (.qmod)", "qmod"}};

// Indexed by `src.proto`; ChooseProtoMode lets only 0 to 3 through before it reads this.
const char* const kProtoModeTexts[4] = {"off", "its cars only", "its content added",
                                        "it replaces the release's cars"};

// Whether `play` names a copy that is really listed. `play` is -1 after the chosen copy was
// removed, so the range is tested before it is used as an index.
bool HasChoice(const Sources& s)
{
    return s.play >= PORT_RELEASE_GC && s.play <= PORT_RELEASE_PS2 && s.path[s.play];
}

// Records what the dialog is for, then shows it. The call does not wait for an answer: Picked
// stores that later, and HandlePicked reads these fields to know what to do with it. `L` is the
// callback's user pointer, so it has to outlive the dialog.
void OpenDialog(Launcher& L, int act, int source)
{
    // Reset before the dialog is shown, since Picked may run on another thread at once; a reset
    // after the call could wipe out its answer.
    L.picked.store(0);
    L.dialogOpen = 1;
    if (act == LA_FOLDER || act == LA_IMAGE) {
        L.pickSource = source;
        L.pickImage = act == LA_IMAGE;
    } else if (act == LA_SAVES || act == LA_ADD_FILE) {
        L.pickSaves = 1;
    } else {
        L.pickMod = 1;
    }
    if (act == LA_FOLDER) {
        SDL_ShowOpenFolderDialog(launcher::Picked, &L, L.window, nullptr, false);
    } else if (act == LA_IMAGE) {
        if (source == PORT_RELEASE_GC)
            SDL_ShowOpenFileDialog(launcher::Picked, &L, L.window, kGCImage, 1, nullptr, false);
        else if (source == PORT_RELEASE_PC)
            SDL_ShowOpenFileDialog(launcher::Picked, &L, L.window, kPCImage, 1, nullptr, false);
        else
            SDL_ShowOpenFileDialog(launcher::Picked, &L, L.window, kPS2Image, 1, nullptr, false);
    } else if (act == LA_SAVES || act == LA_ADD_FILE) {
        // The one dialog that allows several files; Picked collects them in `pickedMore`.
        SDL_ShowOpenFileDialog(launcher::Picked, &L, L.window, kSaveFiles, 2, nullptr, true);
    } else {
        SDL_ShowOpenFileDialog(launcher::Picked, &L, L.window, kModPackage, 1, nullptr, false);
    }
}

void LeavePreview(Launcher& L)
{
    launcher::CloseSaves(L);
}

// Ends every change of the mods' order or switches. It also disarms a pending delete: `modRemove`
// is a position in the list, and after a move the same position can stand for another mod.
void ModsSaved(Launcher& L)
{
    L.modRemove = -1;
    if (Port_ModsSave())
        launcher::Status(L, "Saved: the game uses it next time it starts.");
    else
        launcher::Status(L, "Couldn't save the mods' order.");
}

// The k-th (from 1) save of the open sources, in source and slot order.
bool OnlyPair(const Launcher& L, int k, int* source, int* slot, char* name, u32 size)
{
    // Counts named slots only, across all sources. If source 0 has saves in slots 0 and 2 and
    // source 1 has one in slot 1, then k = 3 gives source 1, slot 1, and k = 4 gives false, which
    // Replan takes as the end of the choices.
    int n = 0;
    for (int s = 0; s < L.numSaves; s++) {
        for (int i = 0; i < 8; i++) {
            if (!Port_SaveImportSlotName(&L.saves[s], i, name, size))
                continue;
            if (++n == k) {
                *source = s;
                *slot = i;
                return true;
            }
        }
    }
    return false;
}

// Carries out the plan that the last Replan left in `L.plan`. On failure the preview stays open
// with its sources, so the user can change the options or cancel.
void ApplySaves(Launcher& L)
{
    char err[256] = {};
    if (!Port_SaveImportApply(L.saves, L.numSaves, &L.opt, &L.plan, err, sizeof err)) {
        launcher::Status(L, "Not imported: %s", err);
        return;
    }
    // The count and target are copied first, so that the message does not depend on what closing
    // the preview leaves in the plan.
    const int changes = L.plan.changes;
    char target[sizeof L.plan.target];
    SDL_strlcpy(target, L.plan.target, sizeof target);
    LeavePreview(L);
    launcher::Status(L, "Imported: %d change%s, into %s.", changes, changes == 1 ? "" : "s", target);
}

// Points the pack cache at the chosen copy's converted folder, unless the
// environment decides where converted packs come from.
void UseConverted(Launcher& L)
{
    // PlayChosen calls this before it checks the choice itself, so `play` may be -1 here and must
    // be tested before it indexes the release tables.
    const int p = L.src.play;
    if (Qdl_EnvSet() || p < PORT_RELEASE_GC || p > PORT_RELEASE_PS2)
        return;
    char* folder = Port_ConvertedDir(kReleaseKeys[p]);
    int packs = 0;
    if (folder && launcher::ConvertedState(folder, L.src.path[p], &packs) != 0) {
        Port_Log("launcher: the %s copy loads from its converted packs, %s", kReleaseNames[p], folder);
        Qdl_Use(folder, 1, 0);
    }
    SDL_free(folder);
}

} // namespace

// Tells the rest of the program which mixed game to start, or null for none; it has a meaning only
// after PlayChosen ran.
const char* Port_LauncherMix() { return s_mixChosen; }

int Port_LauncherMods(int run, const char* const* paths, const char* prefDir, char* status, u32 statusSize)
{
    return 0;
}

namespace launcher {

// Formats straight into `L.status`, cutting the text at 255 characters. `L.status` itself must not
// be passed as an argument, because source and target would overlap.
void Status(Launcher& L, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(L.status, sizeof L.status, fmt, ap);
    va_end(ap);
}

void RefreshConverted(Launcher& L)
{
    // Each copy starts from zero, so that the early `continue`s leave "not converted" behind and
    // no numbers of a copy that was removed or replaced.
    for (int k = PORT_RELEASE_GC; k <= PORT_RELEASE_PS2; k++) {
        L.convState[k] = L.convPacks[k] = 0;
        L.convBytes[k] = 0;
        if (!L.src.path[k])
            continue;
        char* folder = Port_ConvertedDir(kReleaseKeys[k]);
        if (!folder)
            continue;
        L.convState[k] = ConvertedState(folder, L.src.path[k], &L.convPacks[k]);
        // A folder with converted packs wins over the copy's own kind: a disc image that has been
        // converted shows state 1 or 2 with its size on disk, and state 3 is left for an image
        // without converted packs.
        if (L.convState[k] != 0) {
            SumState sum;
            char* dir = nullptr;
            if (SDL_asprintf(&dir, "%s/", folder) >= 0)
                SDL_EnumerateDirectory(dir, SumEntry, &sum);
            SDL_free(dir);
            L.convBytes[k] = sum.total;
        } else if (Port_IsRegularFile(L.src.path[k])) {
            L.convState[k] = 3;
        }
        SDL_free(folder);
    }
    // The mixed game's state is renewed along with the copies, so callers that change a copy need
    // only this one call.
    RefreshMix(L);
}

// The mixed game is tested first and skips UseConverted, so a single copy's packs are not put in
// place for it. Null also comes back when no listed copy is chosen, so a caller has to ask
// Port_LauncherMix to tell the two apart.
char* PlayChosen(Launcher& L)
{
    if (PlayingMix(L)) {
        s_mixChosen = "ultimate";
        return nullptr;
    }
    UseConverted(L);
    const int p = L.src.play;
    return p >= PORT_RELEASE_GC && p <= PORT_RELEASE_PS2 && L.src.path[p] ? SDL_strdup(L.src.path[p]) : nullptr;
}

void Import(Launcher& L, const char* path, int asked)
{
    char* found = nullptr;
    // The contents decide which release this is, not the button pressed: `r` is the release found
    // and `asked` only affects the choice and the message. Negative results leave the list as it
    // was.
    const int r = SourceOf(L.check, path, &found);
    if (r == -2) {
        Status(L, "That PlayStation 2 copy is missing files the game needs.");
        return;
    }
    if (r < 0) {
        Status(L, "No game data there (nor in a files/ folder or disc image in it).");
        return;
    }
    SDL_free(L.src.path[r]);
    // The record owns its paths, so the old one is freed before the new one takes its place.
    L.src.path[r] = Absolute(found);
    SDL_free(found);
    // A copy becomes the chosen one if it is what was asked for or if nothing usable was chosen.
    // With the GameCube copy chosen, a PC copy found through the GameCube's button is listed, but
    // the GameCube stays chosen. The prototype is listed without ever becoming `play`.
    if (r <= PORT_RELEASE_PS2 && (!HasChoice(L.src) || r == asked))
        L.src.play = r;
    SaveSources(&L.src);
    RefreshConverted(L);
    if (r == asked)
        Status(L, "%s imported.", kReleaseNames[r]);
    else
        Status(L, "That is the %s: imported as such.", kReleaseNames[r]);
}

// Copies everything it keeps, because SDL's strings last only for the callback. It must not touch
// the status line or the lists, which belong to the main thread.
void SDLCALL Picked(void* user, const char* const* files, int)
{
    Launcher& L = *static_cast<Launcher*>(user);
    // SDL passes a null list on an error and an empty list when the user cancels. A cancel
    // therefore counts as answered (1), with a null `pickedPath` and a count of 0.
    if (!files) {
        L.pickedCount = 0;
        L.picked.store(2, std::memory_order_release);
        return;
    }
    L.pickedPath = files[0] ? SDL_strdup(files[0]) : nullptr;
    int n = 0;
    for (; n < kLauncherMaxSaves && files[n]; n++)
        L.pickedMore[n] = SDL_strdup(files[n]);
    L.pickedCount = n;
    // Stored last, with release order: the main thread's acquire load in HandlePicked then sees
    // the paths and the count complete.
    L.picked.store(1, std::memory_order_release);
}

void HandlePicked(Launcher& L)
{
    const int answer = L.picked.load(std::memory_order_acquire);
    L.dialogOpen = 0;
    if (answer == 2) {
        Status(L, "No file dialog on this system: use --data PATH.");
        return;
    }
    // Saves are tested before `pickedPath`, as they use the list instead. A cancelled dialog gives
    // AddSaves a count of 0, which adds nothing and keeps the sources already open.
    if (L.pickSaves) {
        AddSaves(L, L.pickedMore, L.pickedCount);
        return;
    }
    if (!L.pickedPath)
        return;
    if (L.pickMod) {
        char err[256] = {};
        if (Port_ModsInstall(L.pickedPath, err, sizeof err)) {
            Status(L, "Installed: the game uses it next time it starts.");
            Port_ModsSave();
        } else {
            Status(L, "Not installed: %.200s", err);
        }
        return;
    }
    // PC, PS2 and prototype images go to the import thread. A GameCube image goes through Import
    // like a folder and is listed as the image itself.
    if (L.pickImage && L.pickSource >= PORT_RELEASE_PC && L.pickSource <= PORT_RELEASE_PROTO)
        StartDisc(L, L.pickedPath, L.pickSource);
    else
        Import(L, L.pickedPath, L.pickSource);
}

// Closes the sources and drops back to the page. `opt` keeps its values: the cars choice carries
// over to the next preview, while the single-save choice is undone by the next Replan, since
// `only` is 0.
void CloseSaves(Launcher& L)
{
    for (int i = 0; i < L.numSaves; i++)
        Port_SaveImportClose(&L.saves[i]);
    L.numSaves = 0;
    L.only = 0;
    L.savesView = 0;
    L.focus = 0;
}

// Rebuilds the options, both row labels and the plan from `only` and `defaultCars`; it has to run
// after each change to these or to the open sources, as ApplySaves uses the plan it leaves.
void Replan(Launcher& L)
{
    char name[16] = {};
    // `only` is 0 for every save, or the number of one save as OnlyPair counts. The button just
    // adds 1, and a number past the last save falls back to 0 here: with three saves the row goes
    // 0, 1, 2, 3, 0. New files are appended, so a number keeps its save when more are added.
    if (L.only > 0) {
        int source = -1, slot = -1;
        if (OnlyPair(L, L.only, &source, &slot, name, sizeof name)) {
            L.opt.onlySource = source;
            L.opt.onlySlot = slot;
        } else {
            L.only = 0;
        }
    }
    if (L.only == 0) {
        L.opt.onlySource = L.opt.onlySlot = -1;
        SDL_strlcpy(L.onlyLabel, "Saves: every save in these files", sizeof L.onlyLabel);
    } else if (L.numSaves > 1) {
        SDL_snprintf(L.onlyLabel, sizeof L.onlyLabel, "Saves: only \"%s\" from %.24s", name,
                     BaseName(L.saves[L.opt.onlySource].path));
    } else {
        SDL_snprintf(L.onlyLabel, sizeof L.onlyLabel, "Saves: only \"%s\"", name);
    }
    SDL_snprintf(L.carsLabel, sizeof L.carsLabel, "[%c] Add cars 0-2 too: PC/PS2 saves start with them",
                 L.opt.defaultCars ? 'x' : ' ');
    // The status follows from the plan, most pressing case first: an error, nothing to add, no
    // save to add to, then where the existing save is kept.
    L.planOk = Port_SaveImportPreview(L.saves, L.numSaves, &L.opt, &L.plan, L.planError, sizeof L.planError);
    if (!L.planOk)
        Status(L, "Can't import: %s", L.planError);
    else if (L.plan.changes == 0)
        Status(L, "Nothing new in these saves.");
    else if (strcmp(L.plan.target, "no save yet") == 0)
        Status(L, "Import makes a new save: the game plays it next time it starts.");
    else if (!Port_SavesJson())
        Status(L, "Import adds to the save on the memory card: the game plays it next time it starts.");
    else
        Status(L, "Import keeps your save as it was in zolt.before-import.json.");
}

void AddSaves(Launcher& L, char* const* paths, int count)
{
    int failures = 0;
    char message[256] = {};
    for (int i = 0; i < count; i++) {
        const char* path = paths[i];
        if (!path)
            continue;
        bool open = false;
        // Compares the path text exactly, so picking the same file again is passed over without
        // counting as a failure.
        for (int k = 0; k < L.numSaves; k++)
            open = open || strcmp(L.saves[k].path, path) == 0;
        if (open)
            continue;
        // A full list ends the loop: the remaining paths are neither opened nor counted as
        // failures.
        if (L.numSaves >= kLauncherMaxSaves) {
            SDL_snprintf(message, sizeof message, "%d files at most.", kLauncherMaxSaves);
            failures++;
            break;
        }
        char err[256] = {};
        if (Port_SaveImportOpen(path, &L.saves[L.numSaves], err, sizeof err)) {
            L.numSaves++;
        } else {
            // `numSaves` has not moved, so the next path reuses this entry; closing it first
            // releases whatever the failed open left there.
            Port_SaveImportClose(&L.saves[L.numSaves]);
            Port_Log("launcher: %s not imported: %s", path, err);
            SDL_snprintf(message, sizeof message, "%s: %s", BaseName(path), err);
            failures++;
        }
    }
    if (L.numSaves > 0) {
        L.savesView = 1;
        Replan(L);
        // The preview's buttons must exist before one can be looked up. ButtonFor answers 0 when
        // it finds none, hence the second test of the action before the focus is set.
        Layout(L);
        const int want = L.planOk && L.plan.changes > 0 ? LA_IMPORT : LA_CANCEL_SAVES;
        const int b = ButtonFor(L, want);
        L.focus = L.buttons[b].act == want ? b : 0;
    }
    // `message` holds the last failure only. Three unreadable files show the third one's error
    // followed by " (and 2 more)".
    if (failures > 1) {
        const size_t len = strlen(message);
        SDL_snprintf(message + len, sizeof message - len, " (and %d more)", failures - 1);
    }
    // Comes after Replan, so that a failure replaces the plan's status line.
    if (failures > 0)
        Status(L, "%s", message);
}

namespace {

bool IsRelease(int source) { return source >= PORT_RELEASE_GC && source < PORT_RELEASES; }

void ChooseRelease(Launcher& L, int source)
{
    if (source < PORT_RELEASE_GC || source > PORT_RELEASE_PS2)
        return;
    // Picking a single copy also gives up the mixed game, which would otherwise still be the one
    // played.
    L.src.mix = 0;
    L.src.play = source;
    SaveSources(&L.src);
    Status(L, "%s chosen.", kReleaseNames[source]);
}

// The copy leaves the list, its files stay. The mixed game, when it was
// chosen, plays from the first copy still listed.
void RemoveRelease(Launcher& L, int source)
{
    if (!IsRelease(source))
        return;
    SDL_free(L.src.path[source]);
    // Cleared before the search below, so that the removed copy can't be chosen again. With the
    // mixed game on and the GameCube copy removed, `play` becomes the PC copy if that is listed;
    // without the mixed game it stays -1 until the user chooses or imports one.
    L.src.path[source] = nullptr;
    if (L.src.play == source) {
        L.src.play = -1;
        if (L.src.mix) {
            for (int r = PORT_RELEASE_GC; r <= PORT_RELEASE_PS2 && L.src.play < 0; r++)
                if (L.src.path[r])
                    L.src.play = r;
        }
    }
    SaveSources(&L.src);
    RefreshConverted(L);
    Status(L, "%s removed from the list (its files stay).", kReleaseNames[source]);
}

void ToggleSkip(Launcher& L)
{
    L.src.skip = !L.src.skip;
    SaveSources(&L.src);
    Status(L, L.src.skip ? "Next time the game starts straight away; --launcher shows this."
                         : "This window will show on every start.");
}

// A setting steps to its next value and is saved at once.
void StepSetting(Launcher& L, int source)
{
    if (source < 0 || source >= kLauncherSettings)
        return;
    const int v = SettingVar(source);
    // Three-valued rows go 0, 1, 2, 0. The others switch between 0 and 1, and any value other than
    // 0 goes to 0.
    const int next = SettingHasThird(source) ? (v + 1) % 3 : v == 0 ? 1 : 0;
    SetSettingVar(source, next);
    const bool saved = Port_GfxSaveConfig();
    if (saved)
        Status(L, "%s: %s. Saved in graphics.cfg.", SettingName(source), SettingLabel(source, next));
    else
        Status(L, "%s: %s, not saved (the log says why).", SettingName(source), SettingLabel(source, next));
}

// Only the converted folder goes, not the copy itself. The refresh then brings the state back to
// 0, or to 3 for a disc image.
void DeleteConverted(Launcher& L, int source)
{
    if (source < PORT_RELEASE_GC || source > PORT_RELEASE_PS2)
        return;
    if (char* folder = Port_ConvertedDir(kReleaseKeys[source])) {
        Port_RemoveTree(folder);
        SDL_free(folder);
    }
    RefreshConverted(L);
    Status(L, "The %s copy's converted packs are deleted.", kReleaseNames[source]);
}

void RunModsHook(Launcher& L)
{
    // The preference path can be null; the step gets an empty string then. The copies' paths are
    // passed in release order, with null for each one not listed.
    char* pref = Port_PrefPath();
    const char* paths[PORT_RELEASES] = {L.src.path[0], L.src.path[1], L.src.path[2], L.src.path[3]};
    Port_LauncherMods(1, paths, pref ? pref : "", L.status, sizeof L.status);
    SDL_free(pref);
}

void ChooseMix(Launcher& L)
{
    L.src.mix = 1;
    SaveSources(&L.src);
    Status(L, "The mixed game chosen: Play starts it as --mix %s.", "ultimate");
}

void DeleteMix(Launcher& L)
{
    // An empty `dir` means no folder is known, and nothing may be deleted then.
    if (L.mix.dir[0])
        Port_RemoveTree(L.mix.dir);
    RefreshMix(L);
    Status(L, "The mixed game's packs are deleted.");
}

void ToggleMixMenus(Launcher& L)
{
    L.src.ifacePS2 = !L.src.ifacePS2;
    SaveSources(&L.src);
    // Must run before the message: changing the menus can make a finished build out of date, and
    // the hint to build again reads the fresh `mixState`.
    RefreshMix(L);
    Status(L, "The mixed game's menus and HUD: %s.%s",
           L.src.ifacePS2 ? "the PS2's silver set" : "the GameCube's yellow set",
           L.mixState == 2 ? " Build again to use it." : "");
}

// Switching a mod on or off and moving it up both save the order at once.
void ChangeMod(Launcher& L, int act, int source)
{
    const PortModInfo* m = Port_ModsInfo(source);
    if (!m)
        return;
    if (act == LA_MOD_TOGGLE)
        Port_ModsSetEnabled(source, !m->enabled);
    else
        Port_ModsMove(source, source - 1);
    ModsSaved(L);
}

// Deleting a mod's folder asks first: the first press arms it, a second
// press on the same mod deletes.
void RemoveMod(Launcher& L, int source)
{
    const PortModInfo* m = Port_ModsInfo(source);
    if (!m)
        return;
    // Arming is tied to one position: pressing the button of another mod arms that one instead and
    // deletes nothing.
    if (L.modRemove != source) {
        L.modRemove = source;
        Status(L, "Press Sure? to delete %.40s's folder.", m->name ? m->name : "");
        return;
    }
    // The name is copied before the removal, since `m` points into the mod list that the removal
    // changes. 41 bytes hold the 40 characters the message shows.
    char name[41];
    SDL_strlcpy(name, m->name ? m->name : "", sizeof name);
    const int removed = Port_ModsRemove(source);
    Status(L, "%.40s %s", name, removed ? "removed." : "could not be removed.");
    L.modRemove = -1;
}

void ChooseProtoMode(Launcher& L, int source)
{
    if (source < 0 || source > 3)
        return;
    L.src.proto = source;
    SaveSources(&L.src);
    Status(L, "Prototype: %s. It applies when the game starts.", kProtoModeTexts[source]);
}

} // namespace

int Activate(Launcher& L, int b)
{
    // Guards the index only; whether the button is enabled is for the caller to check.
    if (b < 0 || b >= L.numButtons)
        return 0;
    const int act = L.buttons[b].act;
    const int source = L.buttons[b].source;
    switch (act) {
    case LA_PLAY:
        return 1;
    case LA_QUIT:
        return -1;
    case LA_CHOOSE:
        ChooseRelease(L, source);
        break;
    case LA_FOLDER:
    case LA_IMAGE:
        if (IsRelease(source))
            OpenDialog(L, act, source);
        break;
    case LA_REMOVE:
        RemoveRelease(L, source);
        break;
    case LA_CONVERT:
        StartConvert(L, source);
        break;
    case LA_SKIP:
        ToggleSkip(L);
        break;
    case LA_SAVES:
    case LA_ADD_FILE:
    case LA_MOD_INSTALL:
        OpenDialog(L, act, source);
        break;
    case LA_ONLY:
        L.only++;
        Replan(L);
        break;
    case LA_CARS:
        L.opt.defaultCars = !L.opt.defaultCars;
        Replan(L);
        break;
    case LA_IMPORT:
        ApplySaves(L);
        break;
    case LA_CANCEL_SAVES:
        CloseSaves(L);
        Status(L, "Nothing imported.");
        break;
    case LA_TAB:
        // Tabs do nothing while the save preview is open; it is left through Import or Cancel,
        // which close its sources.
        if (!L.savesView)
            SwitchTab(L, source);
        break;
    case LA_SETTING:
        StepSetting(L, source);
        break;
    case LA_DELETE_CACHE:
        DeleteConverted(L, source);
        break;
    case LA_CANCEL_CONVERT:
        // The 1 asks PollConvert to kill the child first and then to finish the run as a cancelled
        // one.
        PollConvert(L, 1);
        break;
    case LA_HOOK:
        RunModsHook(L);
        break;
    case LA_CHOOSE_MIX:
        ChooseMix(L);
        break;
    case LA_BUILD:
        StartConvert(L, 4);
        break;
    case LA_DELETE_MIX:
        DeleteMix(L);
        break;
    case LA_MENUS:
        ToggleMixMenus(L);
        break;
    case LA_MOD_TOGGLE:
    case LA_MOD_UP:
        ChangeMod(L, act, source);
        break;
    case LA_MOD_REMOVE:
        RemoveMod(L, source);
        break;
    case LA_PROTO:
        ChooseProtoMode(L, source);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace launcher
