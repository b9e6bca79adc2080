// interface_objective.cpp -- mission-objective texts: a world objective's
// template with its current value written into the template's '#' places.
#include <cstdio>
#include <cstring>

#include "interface_manager.h"
#include "script_values.h"
#include "world.h"

namespace {

// Room for the formatted value without its terminator; snprintf cuts anything longer.
constexpr u32 kValueChars = 15;
constexpr u32 kCodeVarsOfObjective = 10; // below it a code variable takes the objective's own argument

struct ObjectiveCodeVar {
    u32 number;
    u32 arg;
};

bool Done(const WorldObjectiveInfo* info)
{
    const WorldVariable* v = World_Table<WorldVariable>(info->done, 1);
    return v && v->value != 0.0f;
}

// The handle of the template's string cell, 0 when the objective has none.
u32 TemplateCell(const WorldObjectiveInfo* info)
{
    // A done handle that resolves decides alone, with no fall back to the other text. Without one,
    // text comes first and doneText fills in when text is 0.
    if (World_Table<const u32>(info->done.v, 1))
        return Done(info) ? info->doneText.v : info->text.v;
    return info->text ? info->text.v : info->doneText.v;
}

const char* CellString(u32 cell)
{
    // Two steps: the cell holds a handle, and that handle leads to the string in the pack.
    const u32* h = World_Table<const u32>(cell, 1);
    return h && *h ? World_PackName(*h) : nullptr;
}

void FormatValue(const WorldObjective* objective, const WorldObjectiveInfo* info, char* buf)
{
    // Stays empty for an unknown type or a handle that does not resolve, so the template's '#'
    // places become blanks.
    buf[0] = 0;
    switch (info->type) {
    case 1:
        if (const WorldVariable* v = World_Table<WorldVariable>(info->value, 1))
            snprintf(buf, kValueChars + 1, "%d", Port_FloatToInt<s32>(v->value));
        break;
    case 2:
        if (const WorldTimer* t = World_Table<WorldTimer>(info->value, 1)) {
            const s32 ms = Port_FloatToInt<s32>(t->time);
            // 125000 ms gives "02:05".
            snprintf(buf, kValueChars + 1, "%02d:%02d", ms / 60000, ms / 1000 % 60);
        }
        break;
    case 3:
        if (const ObjectiveCodeVar* c = World_Table<ObjectiveCodeVar>(info->value, 1)) {
            const u32 arg = c->number < kCodeVarsOfObjective ? objective->arg : c->arg;
            snprintf(buf, kValueChars + 1, "%d", Port_FloatToInt<s32>(GetCodeVariable(s32(c->number), arg)));
        }
        break;
    default: break;
    }
}

} // namespace

// Works from the right, so the value ends at the last '#': "###" takes "42" as " 42" and "12345"
// as "345", losing its front. The length of the text does not change.
void InterfaceManager_FillObjectiveTemplate(char* text, const char* value)
{
    size_t left = strlen(value);
    for (size_t i = strlen(text); i-- > 0;)
        if (text[i] == '#')
            text[i] = left ? value[--left] : ' ';
}

void InterfaceManager_SetMissionObjectiveText(InterfaceObject* obj, const WorldObjective* objective)
{
    const WorldObjectiveInfo* info = objective ? World_Table<WorldObjectiveInfo>(objective->info, 1) : nullptr;
    if (!obj || !info)
        return;
    const u32 cell = TemplateCell(info);
    const char* source = CellString(cell);
    if (!source)
        return;
    // A type 0 template goes to the object by its cell, with any '#' left as written.
    if (info->type == 0) {
        InterfaceManager_SetObjectText(obj, cell);
        return;
    }
    char value[kValueChars + 1];
    FormatValue(objective, info, value);
    // The pack's template stays as it is: the object keeps its own copy, cut to fit.
    snprintf(obj->savedText, sizeof obj->savedText, "%s", source);
    // Filling overwrites the '#' places, so it works on a second copy and savedText keeps them.
    char shown[sizeof obj->savedText];
    memcpy(shown, obj->savedText, sizeof shown);
    InterfaceManager_FillObjectiveTemplate(shown, value);
    InterfaceManager_SetObjectString(obj, shown);
}

// Drops only the saved template; the text on show stays.
void InterfaceManager_RestoreMissionObjString(InterfaceObject* obj)
{
    if (obj)
        obj->savedText[0] = 0;
}
