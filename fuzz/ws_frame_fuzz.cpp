// Fuzzes WebSocket frames as either side reads them: every frame cut from
// the input lies inside it and keeps the rules (control frames whole and
// short, lengths within the limit), data frames are put together into
// messages of at most 60,002 bytes as the network thread does, and a frame
// built from a parsed one parses back to the same. The first byte picks the
// side: bit 0 set for the host, which takes only masked frames.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_internal.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "ws_frame_fuzz: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int host = data[0] & 1;
    std::vector<u8> buf(data + 1, data + size);
    static std::vector<u8> msg(NET_MAX_WIRE_MESSAGE), rebuilt(NET_MAX_WIRE_MESSAGE + 14);
    u32 msgLen = 0;
    u8 open = 0;
    u32 off = 0;
    while (off < buf.size()) {
        WsFrame f;
        const u32 left = u32(buf.size() - off);
        const int n = Ws_ParseFrame(buf.data() + off, left, host, NET_MAX_WIRE_MESSAGE, &f);
        if (n <= 0)
            break;
        Check(u32(n) <= left, "frame past the input");
        Check(f.payload >= buf.data() + off && f.payload + f.size == buf.data() + off + n, "payload outside its frame");
        Check(f.size <= NET_MAX_WIRE_MESSAGE, "frame past the limit");
        Check(f.opcode <= WS_BINARY || f.opcode == WS_CLOSE || f.opcode == WS_PING || f.opcode == WS_PONG,
              "opcode let through");
        Check(f.opcode <= WS_BINARY || (f.fin && f.size <= 125), "control frame let through");
        off += u32(n);

        const u8 mask[4] = {1, 2, 3, 4};
        const u32 built = Ws_BuildFrame(rebuilt.data(), f.opcode, f.payload, f.size, host ? mask : nullptr);
        WsFrame again;
        Check(Ws_ParseFrame(rebuilt.data(), built, host, NET_MAX_WIRE_MESSAGE, &again) == int(built),
              "built frame not taken back");
        Check(again.opcode == f.opcode && again.size == f.size && memcmp(again.payload, f.payload, f.size) == 0,
              "built frame differs");

        if (f.opcode >= WS_CLOSE)
            continue;
        const u8* whole = nullptr;
        u32 wholeSize = 0;
        const int got = Ws_Assemble(msg.data(), &msgLen, &open, &f, &whole, &wholeSize);
        Check(msgLen <= NET_MAX_WIRE_MESSAGE, "message past the limit");
        if (got < 0)
            break;
        if (got > 0)
            Check(wholeSize <= NET_MAX_WIRE_MESSAGE && (wholeSize == 0 || whole), "message lost");
    }
    return 0;
}
