// tunnel.cpp -- the outside tunnel program: found, started for a local port,
// its output read on the "tunnel" thread for the public name and the
// registration, and stopped (always waited for, so it never lingers).
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_internal.h"

namespace {

constexpr const char* kProgram = "cloudflared";
constexpr const char* kDownloadPage = "https://developers.cloudflare.com/cloudflare-one/connections/connect-networks/downloads/";
constexpr const char* kRegistered = "Registered tunnel connection";
constexpr u64 kReadyMs = 14999;
constexpr u32 kNameMin = 8;
constexpr u32 kNameMax = 127;

SDL_Process* s_process;
SDL_Thread* s_reader;
std::atomic<int> s_stopReader;
std::atomic<int> s_failed;
char s_name[128];
u64 s_registeredAt;

SDL_Mutex* Lock()
{
    static SDL_Mutex* const lock = SDL_CreateMutex();
    return lock;
}

bool NameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

void OnLine(void*, const char* text)
{
    char name[128];
    const bool named = Tunnel_FindName(text, name) != 0;
    const bool registered = strstr(text, kRegistered) != nullptr;
    if (!named && !registered)
        return;
    const u64 now = Net_Now();
    SDL_LockMutex(Lock());
    if (named)
        snprintf(s_name, sizeof s_name, "%s", name);
    if (registered && !s_registeredAt)
        s_registeredAt = now ? now : 1;
    SDL_UnlockMutex(Lock());
}

int ReaderMain(void* data)
{
    SDL_IOStream* out = static_cast<SDL_IOStream*>(data);
    TunnelLines lines = {};
    char chunk[sizeof lines.buf - 1];
    while (!s_stopReader.load()) {
        const size_t n = out ? SDL_ReadIO(out, chunk, sizeof chunk) : 0;
        if (n) {
            TunnelLines_Feed(&lines, chunk, u32(n), OnLine, nullptr);
            continue;
        }
        if (!out || SDL_GetIOStatus(out) != SDL_IO_STATUS_NOT_READY) {
            s_failed.store(1);
            break;
        }
        SDL_Delay(50);
    }
    return 0;
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

SDL_Process* Tunnel_Launch(const std::string& path, u16 port)
{
    if (!IsFile(path))
        return nullptr;
    char url[32];
    snprintf(url, sizeof url, "http://127.0.0.1:%u", port);
    const char* args[] = {path.c_str(), "tunnel", "--no-autoupdate", "--url", url, nullptr};
    const SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetPointerProperty(props, SDL_PROP_PROCESS_CREATE_ARGS_POINTER, args);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDIN_NUMBER, SDL_PROCESS_STDIO_NULL);
    SDL_SetNumberProperty(props, SDL_PROP_PROCESS_CREATE_STDOUT_NUMBER, SDL_PROCESS_STDIO_APP);
    SDL_SetBooleanProperty(props, SDL_PROP_PROCESS_CREATE_STDERR_TO_STDOUT_BOOLEAN, true);
    SDL_Process* p = SDL_CreateProcessWithProperties(props);
    SDL_DestroyProperties(props);
    if (p)
        SDL_Log("tunnel: started %s", path.c_str());
    return p;
}

// The folder of the executable and the usual install folders first; then
// the search path, but only its absolute entries: a relative one (the
// current folder) would start whatever happens to lie there.
SDL_Process* Tunnel_Search(u16 port)
{
    std::string candidates[4] = {"", "/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/"};
    if (const char* base = SDL_GetBasePath())
        candidates[0] = base;
    for (const std::string& dir : candidates)
        if (!dir.empty())
            if (SDL_Process* p = Tunnel_Launch(dir + kProgram, port))
                return p;
    const char* path = getenv("PATH");
    for (const char* at = path; at && *at;) {
        const char* end = strchr(at, ':');
        const std::string dir = end ? std::string(at, size_t(end - at)) : std::string(at);
        if (!dir.empty() && dir[0] == '/')
            if (SDL_Process* p = Tunnel_Launch(dir + "/" + kProgram, port))
                return p;
        at = end ? end + 1 : nullptr;
    }
    return nullptr;
}

// Weak: a test program starts a program of its own in the tunnel program's place.
__attribute__((weak)) SDL_Process* Tunnel_Find(u16 port)
{
    return Tunnel_Search(port);
}

namespace {

// `reaped`: the process was already waited for, so its number may be
// another's by now and is not signalled.
void Stop(bool reaped = false)
{
    if (!s_process)
        return;
    s_stopReader.store(1);
    if (!reaped)
        SDL_KillProcess(s_process, true);
    if (s_reader)
        SDL_WaitThread(s_reader, nullptr);
    s_reader = nullptr;
    if (!reaped)
        SDL_WaitProcess(s_process, true, nullptr);
    SDL_DestroyProcess(s_process);
    s_process = nullptr;
}

void StopAtExit()
{
    Stop();
}

} // namespace

void TunnelLines_Feed(TunnelLines* r, const char* data, u32 size, void (*line)(void* user, const char* text),
                      void* user)
{
    const u32 cap = sizeof r->buf - 1;
    while (size) {
        const u32 take = size < cap - r->len ? size : cap - r->len;
        memcpy(r->buf + r->len, data, take);
        r->len += take;
        data += take;
        size -= take;
        u32 start = 0;
        for (u32 i = 0; i < r->len; i++) {
            if (r->buf[i] != '\n')
                continue;
            r->buf[i] = 0;
            if (!r->skipping)
                line(user, r->buf + start);
            r->skipping = 0;
            start = i + 1;
        }
        memmove(r->buf, r->buf + start, r->len - start);
        r->len -= start;
        // A line that fills the buffer is too long to be one the program
        // means: it goes, up to its end, whatever it holds.
        if (r->len == cap) {
            r->len = 0;
            r->skipping = 1;
        }
    }
}

int Tunnel_FindName(const char* line, char out[128])
{
    char domain[64];
    snprintf(domain, sizeof domain, ".%s", NET_QUICK_TUNNEL_DOMAIN);
    const char* dot = strstr(line, domain);
    if (!dot)
        return 0;
    const char* start = dot;
    while (start > line && NameChar(start[-1]))
        start--;
    const u32 n = u32(dot - start);
    if (n < kNameMin || n > kNameMax || u32(start - line) < 8 || memcmp(start - 8, "https://", 8) != 0 ||
        !memchr(start, '-', n))
        return 0;
    memcpy(out, start, n);
    out[n] = 0;
    return 1;
}

int Port_TunnelAvailable()
{
    return 1;
}

int Port_TunnelStart(u16 port)
{
    Stop();
    static bool s_atExit = false;
    if (!s_atExit)
        s_atExit = atexit(StopAtExit) == 0;
    SDL_LockMutex(Lock());
    s_name[0] = 0;
    s_registeredAt = 0;
    SDL_UnlockMutex(Lock());
    s_stopReader.store(0);
    s_failed.store(0);
    s_process = Tunnel_Find(port);
    if (!s_process) {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "tunnel: no %s found; %s", kProgram, kDownloadPage);
        return 0;
    }
    SDL_IOStream* out =
        static_cast<SDL_IOStream*>(SDL_GetPointerProperty(SDL_GetProcessProperties(s_process), SDL_PROP_PROCESS_STDOUT_POINTER, nullptr));
    s_reader = SDL_CreateThread(ReaderMain, "tunnel", out);
    if (!s_reader) {
        Stop();
        return 0;
    }
    return 1;
}

int Port_TunnelPoll(char* name, u32 size)
{
    if (!s_process)
        return -1;
    // Ended by itself: its output may never end (a child of its own can hold
    // the pipe), so the process is asked too, and reaped at once.
    if (SDL_WaitProcess(s_process, false, nullptr)) {
        Stop(true);
        return -1;
    }
    if (s_failed.load()) {
        Stop();
        return -1;
    }
    const u64 now = Net_Now();
    int ready = 0;
    SDL_LockMutex(Lock());
    if (s_name[0] && s_registeredAt && now > s_registeredAt && now - s_registeredAt > kReadyMs) {
        if (name && size)
            snprintf(name, size, "%s", s_name);
        ready = 1;
    }
    SDL_UnlockMutex(Lock());
    return ready;
}

void Port_TunnelStop()
{
    Stop();
}
