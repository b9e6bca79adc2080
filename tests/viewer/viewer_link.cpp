// viewer_link.cpp -- the in-process viewer connection for the viewer's tests.
#include "viewer_link.h"

#include <SDL3/SDL.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "file_streaming.h"

namespace TestEnv {

// The viewer lets its packs go before the loader's kept ones are released, so no pack the viewer
// still holds is freed under it.
void ReleaseViewerPacks(const std::string& dataDir)
{
    Viewer_UnloadAll();
    Viewer_ForgetShares();
    for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
        FileStreaming_ReleaseAllDataPacks(t, 1);
    // The tests put no schemas in this folder, so the load leaves the next test an empty set.
    Viewer_LoadSchemas((dataDir + "/none/").c_str());
}

void ViewerLink::SetUp()
{
    g_viewer.client = -1;
    g_viewer.pending = -1;
    g_viewer.authed = 0;
    g_viewer.quit = 0;
    g_viewer.inLen = g_viewer.scan = 0;
    SDL_strlcpy(g_viewer.token, kViewerToken, sizeof g_viewer.token);
    // Starting from 0 lets the check below show that Viewer_Listen filled in a port.
    port_ = 0;
    g_viewer.listener = Viewer_Listen(&port_);
    ASSERT_GE(g_viewer.listener, 0);
    ASSERT_GT(port_, 0);
}

void ViewerLink::TearDown()
{
    // The viewer's ends of the test's connections close with it, as a dropped client's do.
    for (int* fd : {&g_viewer.client, &g_viewer.pending})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    g_viewer.inLen = g_viewer.scan = g_viewer.pendLen = 0;
    g_viewer.authed = 0;
    if (g_viewer.listener >= 0)
        close(g_viewer.listener);
    g_viewer.listener = -1;
    g_viewer.quit = 0;
}

int ViewerLink::Connect()
{
    // The kernel completes the handshake on the listening socket before anyone accepts, so this
    // blocking connect returns although the same thread serves the viewer.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(u16(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    Viewer_Poll(); // the viewer accepts it
    return fd;
}

void ViewerLink::Send(int fd, const std::string& bytes)
{
    size_t at = 0;
    const u64 start = SDL_GetTicks();
    while (at < bytes.size() && SDL_GetTicks() - start < 20000) {
        // A blocking send of more than the socket buffers hold would hang, because this thread
        // also reads the other end. A full buffer therefore returns at once and Viewer_Poll drains
        // it. MSG_NOSIGNAL turns a closed peer into an error instead of a signal that ends the
        // process.
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            at += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        Viewer_Poll();
    }
    ASSERT_EQ(at, bytes.size());
}

std::string ViewerLink::Line(int fd, int ms)
{
    std::string line = RawLine(fd, ms);
    // The search goes on from the colon: "a": 1 becomes "a":1, with one blank taken out per match.
    for (size_t at = line.find("\": "); at != std::string::npos; at = line.find("\": ", at + 2))
        line.erase(at + 2, 1);
    return line;
}

// Reads one byte at a time so that nothing after the newline leaves the socket; the next call
// starts at the next line. On a timeout the part read so far is dropped.
std::string ViewerLink::RawLine(int fd, int ms)
{
    std::string line;
    const u64 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < u64(ms)) {
        Viewer_Poll();
        pollfd p = {fd, POLLIN, 0};
        // The short wait keeps the loop returning to Viewer_Poll, without which no reply would be
        // written.
        if (poll(&p, 1, 2) <= 0)
            continue;
        char c;
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n <= 0)
            return line.empty() ? "<closed>" : line + "<closed>";
        if (c == '\n')
            return line;
        line += c;
        continue;
    }
    return "<none>";
}

void ViewerLink::Serve(int ms)
{
    const u64 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < u64(ms)) {
        Viewer_Poll();
        SDL_Delay(2);
    }
}

int ViewerLink::Authed()
{
    const int fd = Connect();
    EXPECT_NE(Ask(fd, std::string("{\"cmd\":\"hello\",\"token\":\"") + kViewerToken + "\"}").find("\"ok\":true"),
              std::string::npos);
    return fd;
}

std::string ViewerLink::Ask(int fd, const std::string& request)
{
    Send(fd, request + "\n");
    return Line(fd);
}

void ViewerLink::Close(int& fd)
{
    if (fd >= 0)
        close(fd);
    // The caller's variable is cleared so that a second Close does nothing.
    fd = -1;
}

} // namespace TestEnv
