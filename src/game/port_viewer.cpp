// port_viewer.cpp -- the game's second personality: with ZOLT_VIEWER set it
// serves one local client instead of entering its first state. The switch,
// the start-up and the order of one viewer frame.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "camera.h"
#include "components.h"
#include "game_states.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"
#include "game_main.h"
#include "port_state.h"
#include "port_viewer_local.h"
#include "services.h"
#include "shader_holder.h"
#include "state.h"
#include "time_handler.h"
#include "sdk_vi.h"

namespace {

// The camera and drawing files bind the same name to g_viewer, so a field written in one of them,
// such as s.fov or s.numMatrices, is seen by the others within the same frame.
ViewerState& s = g_viewer;
// Negative until Port_ViewerHeadless has read the environment, then 0 or 1 for good.
s32 s_headless = -1;

// 2056 matrices of 64 bytes, 131584 bytes in all. The drawing code takes slot 2055 as its last, so
// the two numbers must change together.
constexpr u32 kMatrices = 2056;

s32 Heartbeat() { return 1; }

// The token proves a client runs for the user who started the viewer, so
// it comes from the system's random source or from the user; a guessable one
// would let any local process drive the game.
int MakeToken()
{
    // A token from the user wins over a random one. An empty variable counts as unset, and a value
    // longer than s.token is cut to fit.
    const char* given = SDL_getenv("ZOLT_VIEWER_TOKEN");
    if (given && given[0]) {
        SDL_strlcpy(s.token, given, sizeof s.token);
        return 1;
    }
    u8 bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop gathers until it
    // has sixteen. Another failure leaves got short, which starts the fallback below.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (got < sizeof bytes) {
        got = 0;
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && got < sizeof bytes) {
            const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
            if (n > 0)
                got += size_t(n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        if (fd >= 0)
            close(fd);
    }
    if (got < sizeof bytes)
        return 0;
    // Two hex digits a byte make 32 characters. Each snprintf also writes a terminator, which the
    // next byte overwrites and the last one leaves in place.
    for (size_t i = 0; i < sizeof bytes; i++)
        snprintf(s.token + 2 * i, 3, "%02x", bytes[i]);
    return 1;
}

// A directory given by the user is the only place tried. Otherwise the search goes from beside the
// executable to its parent and then the working directory, stopping at the first that yields a
// schema. SDL's base path already ends in a separator, hence no slash before "schemas/".
void LoadSchemas(const char* dir)
{
    char path[1024];
    int n = 0;
    if (dir) {
        SDL_snprintf(path, sizeof path, "%s/", dir);
        n = Viewer_LoadSchemas(path);
    } else {
        const char* base = SDL_GetBasePath();
        if (base) {
            SDL_snprintf(path, sizeof path, "%sschemas/", base);
            n = Viewer_LoadSchemas(path);
            if (n == 0) {
                SDL_snprintf(path, sizeof path, "%s../schemas/", base);
                n = Viewer_LoadSchemas(path);
            }
        }
        if (n == 0)
            n = Viewer_LoadSchemas("schemas/");
    }
    Port_Log("viewer: %d schemas", n);
}

} // namespace

// A request to fit the camera to what is drawn. It stays set until a frame has bounds to fit, or
// until a camera command cancels it.
s32 g_viewerFrameNext;

// ZOLT_VIEWER is both switch and port: "8080" turns the viewer on with port 8080. The variable is
// read once, while s.on is still negative.
s32 Port_ViewerOn()
{
    if (s.on < 0) {
        const char* v = SDL_getenv("ZOLT_VIEWER");
        s.on = v && v[0] ? 1 : 0;
        s.port = s.on ? SDL_atoi(v) : 0;
    }
    return s.on;
}

s32 Port_ViewerHeadless()
{
    if (s_headless < 0) {
        const char* w = SDL_getenv("ZOLT_VIEWER_WINDOW");
        s_headless = Port_ViewerOn() && !(w && w[0] == '1') ? 1 : 0;
    }
    return s_headless;
}

s32 Port_ViewerStart()
{
    const char* schemas = SDL_getenv("ZOLT_VIEWER_SCHEMAS");

    Geometry_Init(1);
    Gfx_SetEnviroMapMode(1);
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);

    CameraManager_Init();
    s.camera = CameraManager_GetNewCamera();
    if (s.camera)
        ViewManager_SetCamera(s.camera, 0);
    g_cameraManagerPause = 1;

    Gfx_SetProjectionMatrix(60);
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    Gfx_SetWorldMatrix(&g_identity);
    Gfx_StateTextureBlendMode(2);
    StateGameManager_RefreshMCPTextures();

    ViewerMedia_Start();
    Heartbeat_Process = Heartbeat;

    s.matrices = static_cast<f32(*)[16]>(Allocate(kMatrices * 64, 0, "viewer matrices"));
    // Gives up before the listener opens, so no client can connect to a viewer that has no camera
    // or matrix pool.
    if (!s.camera || !s.matrices)
        return 0;

    s.yaw = 0.6f;
    s.pitch = 0.3f;
    s.distance = 12;
    s.fov = 60;
    s.background = {48, 52, 60, 0};
    s.selectedIndex = -1;
    s.client = -1;
    s.pending = -1;

    LoadSchemas(schemas);

    if (!MakeToken())
        Port_Fatal("The viewer has no random source for its token: set ZOLT_VIEWER_TOKEN.");
    Port_Log("viewer: token %s (ZOLT_VIEWER_TOKEN sets one)", s.token);

    // Viewer_Listen gets s.port by pointer and may change it, so the error message needs the
    // number that was asked for.
    const s32 asked = s.port;
    s.listener = Viewer_Listen(&s.port);
    if (s.listener < 0)
        Port_Fatal("The viewer could not listen on 127.0.0.1:%d.", asked);

    SDL_AddEventWatch(Viewer_MouseWatch, nullptr);
    if (g_port.window)
        SDL_SetWindowTitle(g_port.window, "ZOLT viewer");
    if (Port_ViewerHeadless())
        Port_Log("viewer: the window is hidden; frames go to the browser (ZOLT_VIEWER_WINDOW=1 shows it)");
    Port_Log("viewer: listening on 127.0.0.1:%d", s.port);
    return 1;
}

s32 Port_ViewerFrame()
{
    // Commands run before anything is drawn, so this frame already shows their effect, and a quit
    // ends the loop without another frame.
    Viewer_Poll();
    if (s.quit) {
        ViewerFrames_Shutdown();
        ViewerMedia_Shutdown();
        return 0;
    }
    if (s.spin)
        s.yaw += 0.01f;

    ShowStats_StartFrame();
    ProcessManager_Heartbeat(0);
    FileStreaming_HeartBeat();
    ShaderHolder_Heartbeat();

    const bool world = ViewerWorld_Active() != 0;
    // With no window, stream, screenshot or world there is nothing to draw. The services above
    // have still run, and the retrace wait paces the idle loop.
    if (!(!Port_ViewerHeadless() || ViewerFrames_On() || s.shotPath || world)) {
        VIWaitForRetrace();
        s.frame++;
        return 1;
    }

    m_clearColor = world ? GXColor{0, 0, 0, 0} : s.background;
    Gfx_SetProjectionMatrix(s.fov);
    if (GfxWindow* win = GetRenderWindow())
        win->fov = s.fov;
    Viewer_PlaceCamera();
    if (s.camera)
        Camera_PrepareForRender(s.camera);
    ShowStats_BeginScene();
    const GXColor white = {255, 255, 255, 255};
    const Vector4 light = {-0.4f, -1, -0.5f, 0};
    Gfx_SetAmbientColor(&white);
    Gfx_SetParallelLight(&white, &light);
    if (!world)
        if (const MCP* mcp = GameSettings_GetMCP()) {
            Gfx_SetEnvmap(u16(mcp->envmapX & 0xFFFF), u16(mcp->envmapY & 0xFFFF), 1, 100, 100);
            Gfx_SetEnviroMapMode(1);
        }
    if (world) {
        // The pool and the drawn list last one frame. Viewer_DrawScene resets them itself, but the
        // world path doesn't call it.
        s.numMatrices = s.drawn = s.numDrawnGeom = 0;
        ViewerWorld_Draw();
        Vector4 lo, hi;
        if (g_viewerFrameNext && ViewerWorld_Bounds(&lo, &hi)) {
            Viewer_Frame(&lo, &hi);
            g_viewerFrameNext = 0;
        }
    } else {
        Viewer_DrawScene();
    }
    ProcessManager_Render(1);
    // The count starts at 2. A request polled in frame 10 drops it to 1 there and to 0 in frame
    // 11, which is the frame saved.
    if (s.shotPath && s.shotWait > 0)
        s.shotWait--;
    const bool shotDue = s.shotPath && s.shotWait == 0;
    if (ViewerFrames_On() || shotDue) {
        Gfx_EndScene();
        // Overlays go in after the scene ends and before the picture is saved, so a screenshot
        // holds them too; the flip comes last.
        ViewerWorld_Overlays(s.fov);
        if (shotDue)
            Viewer_SaveShot();
        ViewerFrames_EndFrame(s.frame);
        Gfx_FlipBuffers();
    } else if (world) {
        Gfx_EndScene();
        ViewerWorld_Overlays(s.fov);
        Gfx_FlipBuffers();
    } else {
        ShowStats_EndScene();
    }
    s.frame++;
    return 1;
}
