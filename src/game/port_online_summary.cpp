// port_online_summary.cpp -- the round summary online: its four player rows
// page between ports 1 to 4 and 5 to 8 when more than four play, its labels
// grow to name ports 5 to 8, and a client's summary closes when the host's does.
#include <cstring>

#include "data_span.h"
#include "game_settings.h"
#include "iface_script.h"
#include "port_online_local.h"
#include "state.h"

namespace PortOnline {

namespace {

constexpr u64 kPageMs = 3000;
constexpr u64 kPressMs = 500;
constexpr u32 kListEntries = 6, kWideEntries = 10;
// More than four ports take part: one of ports 5 to 8 is in.
constexpr u8 kPortsPastFour = 0xF0;

// The widened label lists, where handles of the summary's texts may point.
// Each entry of a list is the handle of a text table; the added entries'
// tables are the cells of `tables`, each holding the handle of its name.
struct Labels {
    IfaceStringList lists[8];
    u32 texts[8][kWideEntries];
    u32 tables[4];
    char names[4][4];
    bool built;
};
Labels s_labels;

void Ready()
{
    if (s_labels.built)
        return;
    s_labels.built = true;
    for (u32 k = 0; k < 4; k++) {
        s_labels.names[k][0] = 'P';
        s_labels.names[k][1] = '|';
        s_labels.names[k][2] = char('5' + k);
        s_labels.tables[k] = Port_PtrToHandle(s_labels.names[k]);
    }
    DataSpan_AddBuilt(&s_labels, sizeof s_labels);
}

const InterfaceHeader* Summary() { return S().summary ? Port_Resolve<const InterfaceHeader>(S().summary) : nullptr; }

bool SummaryUp()
{
    const u32 h = S().summary;
    if (!h)
        return false;
    for (const Interface& im : g_interface)
        if (im.count && im.header.v == h)
            return true;
    return false;
}

bool Paging() { return (S().in & kPortsPastFour) != 0; }

// The texts of the summary that name ports 1 to 4 get lists that also name 5 to 8.
void PatchLabels()
{
    Session& s = S();
    const InterfaceHeader* header = Summary();
    if (s.numLabels || !header)
        return;
    Ready();
    const IfaceObjectDef* objs = DataSpan_Word<IfaceObjectDef>(header, header->objects, header->numObjects);
    for (u32 i = 0; objs && i < header->numObjects && s.numLabels < 8; i++) {
        if (objs[i].type != IFACE_DEF_TEXT)
            continue;
        // The summary's texts are the loaded pack's, which the game may change.
        IfaceText* text = const_cast<IfaceText*>(DataSpan_Word<IfaceText>(&objs[i], objs[i].sub));
        const IfaceStringList* list =
            text && text->listMode == 1 ? DataSpan_Word<IfaceStringList>(text, text->list) : nullptr;
        const u32* entries = list && list->count == kListEntries ? DataSpan_Word<u32>(list, list->texts, kListEntries)
                                                                 : nullptr;
        const u32* table = entries ? DataSpan_Word<u32>(entries, entries[1]) : nullptr;
        const char* second = table ? DataSpan_Word<char>(table, *table, 4) : nullptr;
        if (!second || memcmp(second, "P|1", 4) != 0)
            continue;
        const u32 n = s.numLabels++;
        u32* wide = s_labels.texts[n];
        memcpy(wide, entries, sizeof(u32) * kListEntries);
        for (u32 k = 0; k < 4; k++)
            wide[kListEntries + k] = Port_PtrToHandle(&s_labels.tables[k]);
        s_labels.lists[n] = *list;
        s_labels.lists[n].count = kWideEntries;
        s_labels.lists[n].texts = Port_PtrToHandle(wide);
        s.labels[n] = SummaryLabel{Port_PtrToHandle(text), text->list.v};
        text->list = H32<IfaceStringList>::From(&s_labels.lists[n]);
    }
}

void TurnPage()
{
    Session& s = S();
    for (u32 n = 0; n < s.numLabels; n++)
        for (u32 k = 1; k <= 4; k++) {
            u32* wide = s_labels.texts[n];
            const u32 t = wide[k];
            wide[k] = wide[k + 5];
            wide[k + 5] = t;
        }
    // The rows' labels show the new entries only once their reads change.
    s.labelBlank = 2;
}

} // namespace

void RestoreLabels()
{
    Session& s = S();
    for (u32 n = 0; n < s.numLabels && n < 8; n++)
        if (IfaceText* text = Port_Resolve<IfaceText>(s.labels[n].text))
            text->list.v = s.labels[n].oldList;
    ForgetLabels();
}

void ForgetLabels()
{
    Session& s = S();
    s.numLabels = 0;
    s.labelPage = 0;
    s.labelBlank = 0;
}

void SummaryStep()
{
    Session& s = S();
    const u64 now = Now();
    if (s.labelBlank)
        s.labelBlank--;
    if (!SummaryUp()) {
        if (s.summarySince) {
            RestoreLabels();
            s.summarySince = 0;
            s.continuePress = 0;
            if (s.isHost)
                SendBare(NET_PEER_ALL, MSG_CONTINUE);
        }
        return;
    }
    if (!s.summarySince) {
        s.summarySince = now ? now : 1;
        s.labelPage = 0;
        s.lastPress = 0;
    }
    if (Paging()) {
        PatchLabels();
        const u32 page = u32((now - s.summarySince) / kPageMs) & 1;
        if (page != s.labelPage) {
            s.labelPage = page;
            TurnPage();
        }
    }
    if (s.continuePress && (!s.lastPress || now - s.lastPress >= kPressMs)) {
        s.pressA = 1;
        s.lastPress = now ? now : 1;
    }
}

} // namespace PortOnline

using namespace PortOnline;

s32 Port_OnlineInterfacePaging(const InterfaceHeader* header)
{
    const Session& s = S();
    return s.state != PortOnline::STATE_NONE && header && s.summary && header == Summary() && Paging() ? 1 : 0;
}

s32 Port_OnlineInterfaceRead(const InterfaceHeader* header, u32 id, u32 slot, s32* value)
{
    const Session& s = S();
    if (!value || !Port_OnlineInterfacePaging(header) || slot < 1 || slot > 4)
        return 0;
    const bool odd = s.labelPage & 1;
    if (id == 406) {
        const u32 player = odd ? slot + 4 : slot;
        *value = !s.labelBlank && GameSettings_GetCodeVariable(406, player) ? s32(slot) : 0;
        return 1;
    }
    if (!odd || !(id == 203 || (id >= 401 && id <= 404)))
        return 0;
    *value = s32(GameSettings_GetCodeVariable(s32(id), slot + 4));
    return 1;
}

s32 Port_OnlineMenuBlocked()
{
    const Session& s = S();
    return s.state == STATE_PLAYING && !s.isHost && StateManager_CurrState() == STATE_GAME_PLAY && SummaryUp() &&
                   GameSettings_GetCodeVariable(407, 0) && s.summarySince
               ? 1
               : 0;
}
