// Proves the display stack the renderers stand on: an OpenGL 3.3 core context
// and an SDL GPU device on Vulkan, both in a real window (Xvfb in the tests).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include <string>

namespace {

// Ties SDL's lifetime to the test's scope: a failed ASSERT returns early, and the destructor still
// runs SDL_Quit.
struct SdlVideo {
    bool ok;
    SdlVideo() { ok = SDL_Init(SDL_INIT_VIDEO); }
    ~SdlVideo() { SDL_Quit(); }
};

} // namespace

TEST(Display, OpenGL33CoreContext)
{
    SdlVideo video;
    ASSERT_TRUE(video.ok) << SDL_GetError();
    // The attributes must be set before the window and context are created, since SDL reads them
    // then.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* w = SDL_CreateWindow("smoke", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    ASSERT_NE(ctx, nullptr) << SDL_GetError();
    // Looked up at run time, so the test needs no link to an OpenGL library; the context just
    // created is already current, which glGetString requires.
    auto getString = reinterpret_cast<const GLubyte*(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
    ASSERT_NE(getString, nullptr);
    const char* version = reinterpret_cast<const char*>(getString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    int major = 0, minor = 0;
    ASSERT_EQ(sscanf(version, "%d.%d", &major, &minor), 2) << version;
    // Folds the version into one number, so 3.3 gives 33 and 4.6 gives 46 and both pass, while 3.2
    // gives 32 and fails.
    EXPECT_GE(major * 10 + minor, 33) << version;
    SDL_GL_DestroyContext(ctx);
    SDL_DestroyWindow(w);
}

TEST(Display, SdlGpuDeviceOnVulkan)
{
    SdlVideo video;
    ASSERT_TRUE(video.ok) << SDL_GetError();
    // Naming the driver stops SDL from choosing another backend; SPIR-V is the shader format
    // Vulkan takes.
    SDL_GPUDevice* dev = SDL_CreateGPUDevice(SDL_GPU_SHADERFORMAT_SPIRV, false, "vulkan");
    ASSERT_NE(dev, nullptr) << SDL_GetError();
    EXPECT_STREQ(SDL_GetGPUDeviceDriver(dev), "vulkan");
    SDL_Window* w = SDL_CreateWindow("smoke", 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    EXPECT_TRUE(SDL_ClaimWindowForGPUDevice(dev, w)) << SDL_GetError();
    // Teardown runs in reverse: the device lets go of the window while both still exist.
    SDL_ReleaseWindowFromGPUDevice(dev, w);
    SDL_DestroyWindow(w);
    SDL_DestroyGPUDevice(dev);
}
