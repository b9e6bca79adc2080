// race_frames_shim.cpp -- preloaded into `game` by race_frames_bench.py: notes
// when each frame is handed to the display (OpenGL's buffer swap, or SDL
// GPU's take of the window's next image), so that the benchmark gets every
// frame's time from outside the program. With ZOLT_NO_VIWAIT and
// ZOLT_NO_VSYNC no frame waits, so the time between two of these calls is
// the frame's work.
//
// ZOLT_FRAMES_OUT: the file that gets one line a frame, "frame" and then the
// monotonic clock and the process's CPU time (every thread, so the software
// rasterizers' too) in nanoseconds, and a line "race" with the same two when
// the game logs its change to the play state. ZOLT_FRAMES_SECONDS: the
// process ends at the first frame that many seconds after that change;
// ZOLT_FRAMES_COUNT: at that many frames after it (the same stretch of race
// whatever the machine's speed, for comparing CPU times).
#include <SDL3/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_fd = -2;
unsigned long long s_raceNS = 0;
unsigned long long s_seconds = 0;
unsigned long long s_count = 0, s_raceFrames = 0;

unsigned long long Ns(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + static_cast<unsigned long long>(t.tv_nsec);
}

void Note(const char* what)
{
    if (s_fd == -2) {
        const char* path = getenv("ZOLT_FRAMES_OUT");
        s_fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
        const char* seconds = getenv("ZOLT_FRAMES_SECONDS");
        s_seconds = seconds ? strtoull(seconds, nullptr, 10) : 0;
        const char* count = getenv("ZOLT_FRAMES_COUNT");
        s_count = count ? strtoull(count, nullptr, 10) : 0;
    }
    const unsigned long long now = Ns(CLOCK_MONOTONIC);
    if (s_fd >= 0) {
        char line[80];
        const int n = snprintf(line, sizeof line, "%s %llu %llu\n", what, now, Ns(CLOCK_PROCESS_CPUTIME_ID));
        if (write(s_fd, line, static_cast<size_t>(n)) != n)
            s_fd = -1;
    }
    if (what[0] == 'r' && !s_raceNS)
        s_raceNS = now;
    else if (s_raceNS && ((s_seconds && now - s_raceNS >= s_seconds * 1000000000ull) ||
                          (s_count && ++s_raceFrames >= s_count)))
        _exit(0);
}

void NoteFrame() { Note("frame"); }

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

SDL_DECLSPEC void SDLCALL SDL_LogMessageV(int category, SDL_LogPriority priority, const char* fmt, va_list ap)
{
    static auto next = Next<void (*)(int, SDL_LogPriority, const char*, va_list)>("SDL_LogMessageV");
    if (!s_raceNS) {
        char text[256];
        va_list copy;
        va_copy(copy, ap);
        vsnprintf(text, sizeof text, fmt, copy);
        va_end(copy);
        if (strstr(text, "-> STATE_GAME_PLAY"))
            Note("race");
    }
    next(category, priority, fmt, ap);
}

SDL_DECLSPEC bool SDLCALL SDL_GL_SwapWindow(SDL_Window* window)
{
    static auto next = Next<bool (*)(SDL_Window*)>("SDL_GL_SwapWindow");
    NoteFrame();
    return next(window);
}

SDL_DECLSPEC bool SDLCALL SDL_WaitAndAcquireGPUSwapchainTexture(SDL_GPUCommandBuffer* cmd, SDL_Window* window,
                                                                 SDL_GPUTexture** tex, Uint32* w, Uint32* h)
{
    static auto next = Next<bool (*)(SDL_GPUCommandBuffer*, SDL_Window*, SDL_GPUTexture**, Uint32*, Uint32*)>(
        "SDL_WaitAndAcquireGPUSwapchainTexture");
    NoteFrame();
    return next(cmd, window, tex, w, h);
}

SDL_DECLSPEC bool SDLCALL SDL_AcquireGPUSwapchainTexture(SDL_GPUCommandBuffer* cmd, SDL_Window* window,
                                                          SDL_GPUTexture** tex, Uint32* w, Uint32* h)
{
    static auto next = Next<bool (*)(SDL_GPUCommandBuffer*, SDL_Window*, SDL_GPUTexture**, Uint32*, Uint32*)>(
        "SDL_AcquireGPUSwapchainTexture");
    NoteFrame();
    return next(cmd, window, tex, w, h);
}

} // extern "C"
