// content_screens.cpp -- the screens and progressions of content_screens.h.
#include "content_screens.h"

#include "carousel_strip.h"
#include "data_folder.h"
#include "data_pack.h"
#include "game_settings.h"
#include "pack_writer.h"
#include "test_arena.h"
#include "test_env.h"

namespace ContentScreens {

using ScriptBuilder::Condition;
using ScriptBuilder::Event;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;
using ScriptBuilder::Var;

std::vector<u32> Range(u32 from, u32 count)
{
    std::vector<u32> v;
    for (u32 i = 0; i < count; i++)
        v.push_back(from + i);
    return v;
}

std::vector<std::string> Numbered(const char* stem, u32 count)
{
    std::vector<std::string> v;
    for (u32 i = 0; i < count; i++)
        v.push_back(stem + std::to_string(i));
    return v;
}

Object NameList(const std::vector<std::string>& names, s32 var)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.list = names;
    o.listVar = var;
    return o;
}

Screen CarSelect()
{
    using namespace CarouselStrip;
    Spec spec;
    spec.picMax = 32;
    Screen s = Strip(spec);
    s.id = 2;
    const s32 slotVar[5] = {3, 4, s32(kPicVar), 5, 6};
    // The range has 33 values, so adding 31 or 32 and wrapping is the same as going back two or
    // one. slotVar names these by position, so Strip must leave exactly three variables before
    // them.
    for (s32 off : {31, 32, 1, 2})
        s.vars.push_back(Var{IFACE_VAR_CONST, 0, 0, 32, off});
    for (Object& o : s.objects) {
        // Objects without a picture variable have a negative framesVar and keep their frames.
        if (o.framesVar >= 0)
            o.frames = Range(100, 33);
        for (Condition& c : o.conditions)
            if (c.type == 2) {
                // Turns the strip's conditions of this type into tests of a car unlock, all by the
                // middle car and not by their own slot.
                c.code = 100;
                c.arg.value = u16(kPicVar);
            }
    }
    for (s32 k = 0; k < 5; k++)
        s.objects[size_t(1 + 3 * k)].framesVar = slotVar[k];
    s.objects.push_back(NameList(Numbered("car", 33), s32(kPicVar)));
    return s;
}

Screen WorldSelect()
{
    Screen s;
    s.id = 43;
    // The position in this list is the variable's number, which the objects below and their
    // conditions refer to.
    s.vars = {Var{IFACE_VAR_CONST, 0, -1, 1, 0}, Var{IFACE_VAR_CONST, 0, 0, 9, 2}, Var{IFACE_VAR_CONST, 0, 10, 19, 12},
              Var{IFACE_VAR_CONST, 0, 0, 9, 3},  Var{IFACE_VAR_CONST, 0, 10, 19, 13}, Var{IFACE_VAR_CONST, 0, 0, 9, 1}};
    auto shownBy = [](u16 var) {
        Condition c;
        c.type = 2;
        c.code = 101;
        c.arg = IfaceVarValue{1, 0, var};
        return c;
    };
    Object level;
    level.active = 1;
    level.record = 1;
    Event start;
    start.action = 15;
    // The first field tells a plain number (0) from a variable to read (1): progression 3, at the
    // level held in variable 1.
    start.args = {IfaceVarValue{0, 0, 3}, IfaceVarValue{1, 0, 1}};
    level.events = {start};
    level.condType = 0;
    level.conditions = {shownBy(2)};
    Object next;
    next.condType = 0;
    next.conditions = {shownBy(4)};
    Object pic;
    pic.imageType = 3;
    pic.frames = Range(200, 10);
    pic.framesVar = 1;
    pic.condType = 0;
    pic.conditions = {shownBy(2)};
    // Copied from pic once that is complete, and before is copied from bare, so a change to pic
    // reaches all three unless overridden here.
    Object bare = pic;
    bare.framesVar = 3;
    bare.frames = Range(300, 10);
    bare.condType = -1;
    bare.conditions.clear();
    Object before = bare;
    before.framesVar = 5;
    // The order sets the object numbers, with the track names at 4 and before last at 5.
    s.objects = {level, next, pic, bare, NameList(Numbered("t", 20), 2), before};
    return s;
}

bool UseMcp(const std::vector<ProgWriter::Script>& scripts)
{
    TestEnv::EnsureGameHeap();
    const std::string dir = TestEnv::MakeTempDir("zolt-content-mcp");
    PackWriter::Archive mcp(PackWriter::Layout::PC);
    ProgWriter::WriteMcp(mcp.AddPack(DATAPACK_LINK, 0), scripts);
    if (!PackWriter::WriteArchive(dir, "mcp", mcp))
        return false;
    // Reached only after the archive is written, so a failed write leaves the earlier data folder
    // in use. The old MCP is forgotten after the switch, so that the next lookup reads the new
    // folder.
    TestEnv::UseDataFolder(dir);
    GameSettings_ForgetMCP();
    return GameSettings_GetMCP() != nullptr;
}

} // namespace ContentScreens
