// Fuzzes the viewer's connection handler: the input is an archive (its
// length in the first 4 bytes, then its bytes, written into the data folder
// as "vfuzz") and request lines, fed one at a time as a served client's
// bytes, token check included. Every pack the lines loaded is unloaded after
// the input and the game heap must come back to where it was.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "file_streaming.h"
#include "fuzz_game_heap.h"
#include "port_viewer_local.h"

namespace {

std::string s_dir;
int s_peer = -1;

void Drain()
{
    char buf[65536];
    while (recv(s_peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    s_dir = fuzz::StartDataFolder("viewer-request");
    FileStreaming_Initialize();
    g_viewer.on = 1;
    SDL_strlcpy(g_viewer.token, "fuzz-token", sizeof g_viewer.token);
    g_viewer.selectedIndex = -1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    u32 archive;
    memcpy(&archive, data, 4);
    if (archive > size - 4)
        return 0;
    FILE* f = fopen((s_dir + "/vfuzz.qpc").c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 4, 1, archive, f);
    fclose(f);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    const int big = 8 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL, 0) | O_NONBLOCK);
    g_viewer.client = sv[0];
    g_viewer.authed = 0;
    g_viewer.quit = 0;
    s_peer = sv[1];

    DataPack_Initialize();
    const u32 before = fuzz::HeapUsed();
    const char* at = reinterpret_cast<const char*>(data) + 4 + archive;
    const char* end = reinterpret_cast<const char*>(data) + size;
    while (at < end && g_viewer.client >= 0) {
        const char* nl = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
        const char* stop = nl ? nl + 1 : end;
        Viewer_Feed(at, size_t(stop - at));
        Drain();
        at = stop;
    }
    Viewer_DropAll();
    Viewer_UnloadAll();
    Viewer_ForgetShares();
    for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
        FileStreaming_ReleaseAllDataPacks(t, 1);
    DataPack_CloseFiles();
    close(s_peer);
    s_peer = -1;
    if (fuzz::HeapUsed() != before)
        abort(); // a pack the viewer loaded or dropped left memory behind
    return 0;
}
