// Screenshots through the viewer's connection, read back from the recording
// renderer: the request's refusals, the overwrite guard, the reply that comes
// when the frame is taken, and failed saves that leave nothing behind.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <filesystem>
#include <string>

#include "gx.h"
#include "gx_recorder.h"
#include "test_env.h"
#include "viewer_link.h"

namespace {

using TestEnv::ViewerLink;

class ViewerShots : public ViewerLink {
protected:
    void SetUp() override
    {
        ViewerLink::SetUp();
        GXRec::Install();
        GXRec::SetWindowSize(32, 16);
        GX_DrawInit();
        GXRec::Get().readFill = 0xFF2080C0u; // red C0, green 80, blue 20 in memory order
        dir_ = TestEnv::MakeTempDir("viewer-shots");
        fd_ = Authed();
    }
    void TearDown() override
    {
        Close(fd_);
        SDL_free(g_viewer.shotPath);
        g_viewer.shotPath = nullptr;
        ViewerLink::TearDown();
        std::filesystem::remove_all(dir_);
    }
    // A request; its reply when one comes at once, else "<none>".
    std::string Shot(const std::string& path, const std::string& seq = "1")
    {
        Send(fd_, "{\"cmd\":\"screenshot\",\"seq\":" + seq + ",\"path\":\"" + path + "\"}\n");
        return Line(fd_, 300);
    }
    // The deferred reply, once the frame that takes the shot has run.
    std::string Taken()
    {
        Viewer_SaveShot();
        return Line(fd_);
    }
    void Put(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(TestEnv::WriteFile(dir_ + "/" + name, bytes.data(), bytes.size()));
    }

    std::string dir_;
    int fd_ = -1;
};

TEST_F(ViewerShots, RequestsRefused)
{
    Put("notes.png", "hello, this is text");
    const struct {
        std::string request, error;
    } kCases[] = {
        {"{\"cmd\":\"screenshot\"}", "screenshot takes path (.bmp or .png)"},
        {"{\"cmd\":\"screenshot\",\"path\":7}", "screenshot takes path (.bmp or .png)"},
        {"{\"cmd\":\"screenshot\",\"path\":\".png\"}", "a screenshot is a .bmp or .png"},
        {"{\"cmd\":\"screenshot\",\"path\":\"x.jpg\"}", "a screenshot is a .bmp or .png"},
        {"{\"cmd\":\"screenshot\",\"path\":\"" + dir_ + "/notes.png\"}",
         dir_ + "/notes.png is there and isn't an image: not overwritten"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Ask(fd_, c.request), "{\"ok\":false,\"error\":\"" + c.error + "\"}");
    }
    EXPECT_EQ(g_viewer.shotPath, nullptr);
}

// No reply until the frame is taken; a second request meanwhile is refused;
// a numeric "seq" comes back as a whole number, any other is left out.
TEST_F(ViewerShots, OnePendingAndItsDeferredReply)
{
    const std::string path = dir_ + "/a.BMP";
    EXPECT_EQ(Shot(path, "7"), "<none>") << "nothing is answered before the frame";
    EXPECT_EQ(g_viewer.shotWait, 2);
    EXPECT_EQ(Shot(dir_ + "/b.png", "8"), "{\"seq\":8,\"ok\":false,\"error\":\"a screenshot is pending\"}");
    g_viewer.drawn = 3;
    EXPECT_EQ(Taken(), "{\"seq\":7,\"ok\":true,\"path\":\"" + path + "\",\"width\":32,\"height\":16,\"drawn\":3}");
    EXPECT_EQ(g_viewer.shotPath, nullptr);

    SDL_Surface* bmp = SDL_LoadBMP(path.c_str());
    ASSERT_NE(bmp, nullptr) << SDL_GetError();
    Uint8 r = 0, g = 0, b = 0;
    ASSERT_TRUE(SDL_ReadSurfacePixel(bmp, 31, 15, &r, &g, &b, nullptr));
    EXPECT_EQ((int(r) << 16) | (int(g) << 8) | b, 0xC08020);
    SDL_DestroySurface(bmp);

    EXPECT_EQ(Shot(dir_ + "/c.png", "\"a\""), "<none>");
    EXPECT_EQ(Taken(), "{\"ok\":true,\"path\":\"" + dir_ + "/c.png\",\"width\":32,\"height\":16,\"drawn\":3}");
}

// Empty files and images are replaced whole; nothing is left beside them.
TEST_F(ViewerShots, ReplacesEmptyFilesAndImages)
{
    static const u8 kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Put("empty.png", "");
    Put("old.bmp", "BM and then some");
    Put("old.png", std::string(reinterpret_cast<const char*>(kPng), 8) + "rest");
    for (const char* name : {"empty.png", "old.bmp", "old.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(Shot(path), "<none>");
        EXPECT_NE(Taken().find("\"ok\":true"), std::string::npos);
        const std::vector<uint8_t> got = TestEnv::ReadFile(path);
        ASSERT_GT(got.size(), 32u);
        if (std::string(name).ends_with(".png"))
            EXPECT_EQ(memcmp(got.data(), kPng, 8), 0);
        else
            EXPECT_EQ(got[0], 'B');
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

// A save that fails or a frame that can't be read back is told in the reply
// and leaves no file; an old image stays whole.
TEST_F(ViewerShots, FailuresLeaveNothing)
{
    const std::string missing = dir_ + "/no/such/folder/x.png";
    EXPECT_EQ(Shot(missing), "<none>");
    const std::string reply = Taken();
    EXPECT_EQ(reply.rfind("{\"seq\":1,\"ok\":false,\"error\":\"" + missing + ": ", 0), 0u) << reply;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/no"));

    Put("old.bmp", "BM old");
    GXRec::Get().readOk = 0;
    EXPECT_EQ(Shot(dir_ + "/old.bmp"), "<none>");
    EXPECT_EQ(Taken(), "{\"seq\":1,\"ok\":false,\"error\":\"the frame could not be read back from the recorder renderer\"}");
    EXPECT_EQ(TestEnv::ReadFile(dir_ + "/old.bmp").size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/old.bmp.tmp"));
}

} // namespace
