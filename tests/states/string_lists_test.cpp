// String lists laid out as the packs lay them out, two levels deep (a list's
// `texts` names one text table per entry), shown through the interface's own
// frame: the rows the menu patcher builds and the online summary's labels
// widened to name ports 5 to 8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx_config.h"
#include "iface_slot_fixture.h"
#include "menu_fixture.h"

namespace {

using namespace PortOnline;
namespace Fake = OnlineFake;

class RealData : public OnlineScreens {
protected:
    // What list text `row` + 1 (the row's value) of `h` shows for each entry, the screen opened as the game opens it.
    static std::vector<std::string> RowShows(InterfaceHeader* h, const char* row)
    {
        const s32 slot = InterfaceManager_Create(h, nullptr, nullptr);
        EXPECT_GE(slot, 0);
        if (slot < 0)
            return {};
        const std::vector<std::string> shown = IfaceFixture::ListShown(slot, u32(Find(h, row) + 1));
        InterfaceManager_ReleaseInterface(slot);
        return shown;
    }
    static std::vector<std::string> OptionNames(u32 id)
    {
        std::vector<std::string> names;
        for (int i = 0; i < Port_GfxOptionCount(id); i++)
            names.push_back(Port_GfxOptionName(id, i));
        return names;
    }
};

TEST_F(RealData, TheMenuPatchersListsShowTheirNames)
{
    Options o(false, 30);
    InterfaceHeader* options = o.H();
    Open(options);
    InterfaceHeader* gfx = Port_Resolve<InterfaceHeader>(FirstDef(RecOf(options, "Graphics"))->target);
    ASSERT_NE(gfx, nullptr);
    std::vector<std::string> modes;
    for (s32 i = 0; i < Port_GfxModeCount(); i++)
        modes.push_back(Port_GfxModeName(i));
    if (modes.empty())
        modes = {"-"};
    const struct {
        InterfaceHeader* h;
        const char* row;
        std::vector<std::string> names;
    } kCases[] = {{options, "Handling", {"Normal", "PC Mode 2"}},
                  {gfx, "Resolution", modes},
                  {gfx, "Display", {"Windowed", "Fullscreen"}},
                  {gfx, "VSync", OptionNames(PORT_GFX_VSYNC)},
                  {gfx, "Max FPS", OptionNames(PORT_GFX_FPS)}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.row);
        ASSERT_FALSE(c.names.empty());
        EXPECT_EQ(RowShows(c.h, c.row), c.names);
    }
}

// The summary's labels name ports 1 to 4; while more than four play, their
// lists grow to name 5 to 8, and the pages swap which four the rows show.
TEST_F(RealData, TheSummaryLabelsNamePortsFiveToEight)
{
    ScriptBuilder::Screen summary;
    ScriptBuilder::Object names = Label("", 100);
    names.list = {"P|0", "P|1", "P|2", "P|3", "P|4", "P|-"};
    names.listVar = 0;
    summary.objects = {names};
    summary.vars = {ScriptBuilder::Var{}};
    PackWriter::Blob b;
    const u32 at = ScriptBuilder::Write(b, summary);
    ScriptBuilder::Placed placed(b);
    InterfaceHeader* h = placed.At<InterfaceHeader>(at);

    StandIn_SetOnline(1);
    S().in = 0x3F; // six ports
    S().summary = Port_PtrToHandle(h);
    const s32 slot = Show(h);
    ASSERT_GE(slot, 0);
    SummaryStep();
    EXPECT_EQ(IfaceFixture::ListShown(slot, 0),
              (std::vector<std::string>{"P|0", "P|1", "P|2", "P|3", "P|4", "P|-", "P|5", "P|6", "P|7", "P|8"}));
    Fake::Clock() += 3000;
    SummaryStep();
    ASSERT_EQ(S().labelPage, 1u);
    EXPECT_EQ(IfaceFixture::ListShown(slot, 0),
              (std::vector<std::string>{"P|0", "P|5", "P|6", "P|7", "P|8", "P|-", "P|1", "P|2", "P|3", "P|4"}));
    InterfaceManager_ReleaseInterface(slot);
    SummaryStep();
    StandIn_SetOnline(0);
}

} // namespace
