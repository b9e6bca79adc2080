// net_ws.cpp -- the WebSocket layer under the network thread: the upgrade
// request and its answers, frames, the accept key and the addresses players
// type. Nothing here keeps state or touches a socket.
#include <cstdio>
#include <cstring>

#include "net_internal.h"

namespace {

// The WebSocket protocol fixes this string: both ends append it to the key before hashing, so one
// changed character would make the accept values differ.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Works on ASCII letters alone, whatever the locale; bytes outside A to Z pass unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool StartsNoCase(const char* s, const char* prefix)
{
    // No test for the end of `s` is needed: its terminator differs from whatever prefix character
    // is left, so the loop returns before reading past it.
    for (; *prefix; s++, prefix++)
        if (Lower(*s) != Lower(*prefix))
            return false;
    return true;
}

bool EqualNoCase(const char* a, const char* b)
{
    return strlen(a) == strlen(b) && StartsNoCase(a, b);
}

bool ContainsNoCase(const char* s, const char* needle)
{
    for (; *s; s++)
        if (StartsNoCase(s, needle))
            return true;
    return false;
}

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

// A header field of the head: the lines after the first are searched for one
// that starts with `name` and ":"; its value, trimmed, must fit `cap` with its
// terminator or the field counts as missing.
int HeaderValue(const char* head, const char* name, char* out, u32 cap)
{
    // Searching for the first line break skips the request or status line. A field must itself end
    // in a line break, or it counts as missing.
    const char* line = strstr(head, "\r\n");
    const size_t nameLen = strlen(name);
    while (line) {
        line += 2;
        const char* end = strstr(line, "\r\n");
        if (!end)
            return 0;
        // The colon must follow the name directly, so a search for "Upgrade" passes over
        // "Upgrade-Insecure-Requests:".
        if (StartsNoCase(line, name) && line[nameLen] == ':') {
            const char* v = line + nameLen + 1;
            const char* e = end;
            while (v < e && Blank(*v))
                v++;
            while (e > v && Blank(e[-1]))
                e--;
            const size_t n = size_t(e - v);
            // The first field of that name decides. With the 64-byte key buffer, a value of 63
            // characters fits and one of 64 does not.
            if (n >= cap)
                return 0;
            memcpy(out, v, n);
            out[n] = 0;
            return 1;
        }
        line = end;
    }
    return 0;
}

// `n` must be 1 to 31, because a shift by the full 32 bits is undefined. The calls here use 1, 5
// and 30.
u32 Rol(u32 v, int n)
{
    return (v << n) | (v >> (32 - n));
}

// Mixes one 64-byte block into the running SHA-1 state. Blocks must come in message order, since
// each starts from the state the one before it left.
void Sha1Block(u32 h[5], const u8* p)
{
    u32 w[80];
    // The words are put together high byte first by shifts, so neither the host's byte order nor
    // the alignment of `p` matters.
    for (int i = 0; i < 16; i++)
        w[i] = u32(p[4 * i]) << 24 | u32(p[4 * i + 1]) << 16 | u32(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        u32 f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const u32 t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

bool IsDigits(const char* s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return n > 0;
}

// A port of 1 to 7 characters forming a whole number from 1 to 65,535.
bool ParsePort(const char* s, size_t n, u16* out)
{
    // The length limit comes before the arithmetic: seven digits reach at most 9,999,999, which
    // `v` holds without overflow. Leading zeros are accepted, so "0000080" gives 80.
    if (n < 1 || n > 7 || !IsDigits(s, n))
        return false;
    u32 v = 0;
    for (size_t i = 0; i < n; i++)
        v = v * 10 + u32(s[i] - '0');
    if (v < 1 || v > 65535)
        return false;
    *out = u16(v);
    return true;
}

// What the host part may not hold: it becomes a line of the upgrade request.
bool HostSafe(const char* h)
{
    for (; *h; h++) {
        const unsigned char c = static_cast<unsigned char>(*h);
        // Carriage return and line feed fall under 0x20; either would end the request line early
        // and start another. Bytes from 0x80 up pass.
        if (c < 0x20 || c == 0x7F || c == ' ' || strchr("@/\\?#", c))
            return false;
    }
    return true;
}

bool EndsWithNoCase(const char* s, size_t n, const char* suffix)
{
    const size_t m = strlen(suffix);
    return n >= m && StartsNoCase(s + n - m, suffix);
}

} // namespace

// Returns the length of the head with its closing blank line, or 0 while that has not arrived.
// "GET / HTTP/1.1" and two line breaks give 14 + 4 = 18. Bytes after the head are not counted, and
// the buffer needs no terminator.
u32 Ws_HeadLength(const u8* buf, u32 len)
{
    for (u32 i = 3; i < len; i++)
        if (buf[i] == '\n' && buf[i - 1] == '\r' && buf[i - 2] == '\n' && buf[i - 3] == '\r')
            return i + 1;
    return 0;
}

int Ws_ParseRequest(const char* head, char key[64])
{
    // The path must end or go on with "/" or "?" after "/zolt", so "/zoltan" is refused. strchr
    // also finds the terminator of its set, hence the separate test for a head that stops at this
    // point.
    if (strncmp(head, "GET /zolt", 9) != 0 || !strchr("/? ", head[9]) || !head[9])
        return 0;
    char value[128];
    if (!HeaderValue(head, "Upgrade", value, sizeof value) || !EqualNoCase(value, "websocket"))
        return 0;
    // Connection may list several options, such as "keep-alive, Upgrade", so the word is searched
    // for inside the value, while Upgrade above must match as a whole.
    if (!HeaderValue(head, "Connection", value, sizeof value) || !ContainsNoCase(value, "upgrade"))
        return 0;
    if (!HeaderValue(head, "Sec-WebSocket-Version", value, sizeof value) || strcmp(value, "13") != 0)
        return 0;
    if (!HeaderValue(head, "Sec-WebSocket-Key", key, 64) || !key[0])
        return 0;
    return 1;
}

int Ws_CheckResponse(const char* head, const char* key)
{
    if (strncmp(head, "HTTP/1.1 101", 12) != 0 && strncmp(head, "HTTP/1.0 101", 12) != 0)
        return 0;
    // Twenty hash bytes make 28 Base64 characters, so `want` needs 29 with the terminator. The
    // comparison below is exact because case carries meaning in Base64.
    char got[36], want[29];
    if (!HeaderValue(head, "Sec-WebSocket-Accept", got, sizeof got))
        return 0;
    Ws_AcceptKey(key, want);
    return strcmp(got, want) == 0;
}

void Ws_AcceptKey(const char* key, char out[29])
{
    // Room for 63 key characters and the 36 of the GUID with its terminator; a longer key is cut
    // to 63. The terminator is copied but not hashed: a key of 24 characters gives 24 + 36 = 60
    // bytes.
    char text[63 + sizeof kGuid];
    const size_t n = strnlen(key, 63);
    memcpy(text, key, n);
    memcpy(text + n, kGuid, sizeof kGuid);
    u8 sum[20];
    Ws_Sha1(text, u32(n + sizeof kGuid - 1), sum);
    Ws_Base64(sum, sizeof sum, out);
}

void Ws_Sha1(const void* data, u32 size, u8 out[20])
{
    u32 h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const u8* p = static_cast<const u8*>(data);
    u32 left = size;
    // Whole blocks are hashed straight from the caller's data, which leaves 0 to 63 bytes for the
    // padded tail.
    for (; left >= 64; left -= 64, p += 64)
        Sha1Block(h, p);
    u8 last[128] = {};
    if (left)
        memcpy(last, p, left);
    last[left] = 0x80;
    // The tail needs nine more bytes, one for the 0x80 mark and eight for the length: 55 left over
    // still fit one block, 56 need two.
    const u32 blocks = left + 9 > 64 ? 2 : 1;
    // Widened before the multiplication, since the bit count of a large message exceeds 32 bits.
    // It goes high byte first into the last eight bytes of the final block.
    const u64 bits = u64(size) * 8;
    for (int i = 0; i < 8; i++)
        last[blocks * 64 - 1 - i] = u8(bits >> (8 * i));
    for (u32 b = 0; b < blocks; b++)
        Sha1Block(h, last + 64 * b);
    for (int i = 0; i < 20; i++)
        out[i] = u8(h[i / 4] >> (24 - 8 * (i % 4)));
}

// `out` must hold four characters for each three bytes begun, and a terminator: 20 bytes are six
// full groups and two bytes over, so 24 + 4 + 1 = 29.
void Ws_Base64(const void* data, u32 size, char* out)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const u8* p = static_cast<const u8*>(data);
    u32 i = 0;
    for (; i + 3 <= size; i += 3) {
        const u32 v = u32(p[i]) << 16 | u32(p[i + 1]) << 8 | p[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (size - i == 1) {
        const u32 v = u32(p[i]) << 16;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (size - i == 2) {
        const u32 v = u32(p[i]) << 16 | u32(p[i + 1]) << 8;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out = 0;
}

// Returns the bytes the frame takes up, 0 when more must arrive first, or -1 when the stream
// breaks the rules. The payload is not copied: `frame->payload` points into `buf` and holds only
// as long as those bytes stay in place.
int Ws_ParseFrame(u8* buf, u32 len, int expectMasked, u32 maxPayload, WsFrame* frame)
{
    if (len < 2)
        return 0;
    const u8 b0 = buf[0], b1 = buf[1];
    const int masked = b1 >> 7;
    // The protocol has clients mask their frames and servers not, so the mask bit must match the
    // side expected. The three reserved bits belong to extensions, and a frame that sets one is
    // refused.
    if (masked != (expectMasked ? 1 : 0) || (b0 & 0x70))
        return -1;
    const u8 opcode = b0 & 0x0F, fin = b0 >> 7;
    const u32 l = b1 & 0x7F;
    // Control frames may not be split or carry more than 125 bytes; other opcodes in this range
    // are refused.
    if (opcode > WS_BINARY) {
        if ((opcode != WS_CLOSE && opcode != WS_PING && opcode != WS_PONG) || !fin || l > 125)
            return -1;
    }
    // Up to 125 the seven bits are the size itself; 126 and 127 announce two or eight size bytes,
    // high byte first. For 300 bytes they hold 126, then 1 and 44: 256 + 44.
    u64 size = l;
    u32 header = 2;
    if (l == 126) {
        if (len < 4)
            return 0;
        size = u64(buf[2]) << 8 | buf[3];
        header = 4;
    } else if (l == 127) {
        if (len < 10)
            return 0;
        size = 0;
        for (int i = 0; i < 8; i++)
            size = size << 8 | buf[2 + i];
        header = 10;
    }
    // In 64 bits: a length with its top bits set must not wrap the sums below.
    if (size > maxPayload)
        return -1;
    const u64 total = u64(header) + (masked ? 4 : 0) + size;
    if (total > len)
        return 0;
    u8* payload = buf + header + (masked ? 4 : 0);
    // Unmasking waits until the whole frame is here. Returning 0 earlier leaves `buf` untouched,
    // so the same bytes can be parsed again once more have come.
    if (masked)
        Ws_Mask(payload, u32(size), buf + header, 0);
    frame->opcode = opcode;
    frame->fin = fin;
    frame->payload = payload;
    frame->size = u32(size);
    return int(total);
}

// Returns 1 with a whole message in `out`, 0 when more pieces are due, -1 on a breach. An unsplit
// message is handed out from the frame's own memory; a split one is gathered in `msg`, which must
// hold NET_MAX_WIRE_MESSAGE bytes.
int Ws_Assemble(u8* msg, u32* msgLen, u8* msgOpen, const WsFrame* f, const u8** out, u32* outSize)
{
    if (f->opcode == WS_BINARY) {
        if (*msgOpen)
            return -1;
        if (f->fin) {
            *out = f->payload;
            *outSize = f->size;
            return 1;
        }
        if (f->size > NET_MAX_WIRE_MESSAGE)
            return -1;
        if (f->size)
            memcpy(msg, f->payload, f->size);
        *msgLen = f->size;
        *msgOpen = 1;
        return 0;
    }
    // The subtraction cannot wrap, because `*msgLen` is kept within the limit from the first piece
    // on. Control frames also end up here and are refused, so the caller must deal with them
    // beforehand.
    if (f->opcode != WS_CONTINUATION || !*msgOpen || f->size > NET_MAX_WIRE_MESSAGE - *msgLen)
        return -1;
    if (f->size)
        memcpy(msg + *msgLen, f->payload, f->size);
    *msgLen += f->size;
    if (!f->fin)
        return 0;
    *msgOpen = 0;
    *out = msg;
    *outSize = *msgLen;
    return 1;
}

// XOR undoes itself, so the same call masks and unmasks. `phase` is the payload offset of
// `data[0]`, which lets a payload be done in pieces: after 5 bytes the next call passes 5 and
// starts at `mask[1]`.
void Ws_Mask(u8* data, u32 size, const u8 mask[4], u32 phase)
{
    for (u32 i = 0; i < size; i++)
        data[i] ^= mask[(phase + i) & 3];
}

// Writes the shortest header for the size and marks the frame as final. Sizes of 125, 126 and
// 65,536 take 2, 4 and 10 bytes, plus 4 with a mask, so `out` needs up to 14.
u32 Ws_FrameHeader(u8* out, u8 opcode, u32 size, const u8* mask)
{
    const u8 maskBit = mask ? 0x80 : 0;
    out[0] = u8(0x80 | opcode);
    u32 n;
    if (size <= 125) {
        out[1] = u8(maskBit | size);
        n = 2;
    } else if (size < 65536) {
        out[1] = u8(maskBit | 126);
        out[2] = u8(size >> 8);
        out[3] = u8(size);
        n = 4;
    } else {
        out[1] = u8(maskBit | 127);
        for (int i = 0; i < 8; i++)
            out[2 + i] = u8(u64(size) >> (56 - 8 * i));
        n = 10;
    }
    if (mask) {
        memcpy(out + n, mask, 4);
        n += 4;
    }
    return n;
}

// The payload is masked in `out` after the copy, so the caller's data stays as it was. The two
// buffers must not overlap.
u32 Ws_BuildFrame(u8* out, u8 opcode, const void* data, u32 size, const u8* mask)
{
    const u32 n = Ws_FrameHeader(out, opcode, size, mask);
    if (size)
        memcpy(out + n, data, size);
    if (mask)
        Ws_Mask(out + n, size, mask, 0);
    return n + size;
}

// Splits the typed text into scheme, host, port and code, then fills in what was left out. When it
// returns 0, `out` may already be partly filled and must not be used.
int Ws_ParseAddress(const char* text, NetAddress* out)
{
    memset(out, 0, sizeof *out);
    if (!text)
        return 0;
    const char* s = text;
    const char* end = text + strlen(text);
    while (s < end && Blank(*s))
        s++;
    while (end > s && Blank(end[-1]))
        end--;

    int scheme = 0;
    struct Scheme {
        const char* prefix;
        int tls;
    };
    static const Scheme kSchemes[] = {{"wss://", 1}, {"https://", 1}, {"ws://", 0}, {"http://", 0}};
    for (const Scheme& k : kSchemes) {
        const size_t n = strlen(k.prefix);
        if (size_t(end - s) >= n && StartsNoCase(s, k.prefix)) {
            scheme = 1;
            out->tls = k.tls;
            s += n;
            break;
        }
    }
    if (!scheme)
        for (const char* p = s; p + 3 <= end; p++)
            if (p[0] == ':' && p[1] == '/' && p[2] == '/')
                return 0;

    // What follows the first slash is the code, put into capitals: "host/ab12" gives "AB12". Its
    // terminator comes from the zero fill at the top.
    const char* slash = static_cast<const char*>(memchr(s, '/', size_t(end - s)));
    const char* hostEnd = slash ? slash : end;
    if (slash) {
        const size_t n = size_t(end - slash - 1);
        if (n > 32)
            return 0;
        for (size_t i = 0; i < n; i++) {
            const char c = slash[1 + i];
            out->code[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        }
    }

    const char* host = s;
    size_t hostLen;
    const char* port = nullptr;
    size_t portLen = 0;
    // Brackets set an IPv6 address apart from its port: "[::1]:7000" gives host "::1" and port
    // 7000.
    if (s < hostEnd && *s == '[') {
        const char* close = static_cast<const char*>(memchr(s, ']', size_t(hostEnd - s)));
        if (!close)
            return 0;
        host = s + 1;
        hostLen = size_t(close - host);
        if (close + 1 < hostEnd) {
            if (close[1] != ':')
                return 0;
            port = close + 2;
            portLen = size_t(hostEnd - port);
        }
    } else {
        const char* colon = static_cast<const char*>(memchr(s, ':', size_t(hostEnd - s)));
        const char* second = colon ? static_cast<const char*>(memchr(colon + 1, ':', size_t(hostEnd - colon - 1)))
                                   : nullptr;
        // One colon divides host and port. Two or more mean a bare IPv6 address, so "fe80::1" is
        // all host and has no port.
        if (colon && !second) {
            hostLen = size_t(colon - s);
            port = colon + 1;
            portLen = size_t(hostEnd - port);
        } else {
            hostLen = size_t(hostEnd - s);
        }
    }
    if (hostLen < 1 || hostLen > 236)
        return 0;
    memcpy(out->host, host, hostLen);
    out->host[hostLen] = 0;
    if (!HostSafe(out->host))
        return 0;
    // A colon with nothing after it is an error, not a request for the default port: `port` is set
    // but its length is 0.
    if (port && !ParsePort(port, portLen, &out->port))
        return 0;
    if (scheme && port)
        return 1;

    if (!scheme) {
        int hyphens = 0;
        for (size_t i = 0; i < hostLen; i++)
            hyphens += out->host[i] == '-';
        // A lone name with at least two hyphens is taken for a quick tunnel: "a-b-c" gets the
        // tunnel domain appended. A dot, a colon or a port rules this out.
        if (!port && !memchr(out->host, '.', hostLen) && !memchr(out->host, ':', hostLen) && hyphens > 1) {
            snprintf(out->host + hostLen, sizeof out->host - hostLen, ".%s", NET_QUICK_TUNNEL_DOMAIN);
            hostLen = strlen(out->host);
        }
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".%s", NET_QUICK_TUNNEL_DOMAIN);
        // The host must be longer than the suffix, so that a name stands before the domain. Such
        // hosts get TLS, with port 443 unless one was typed.
        if (hostLen > strlen(suffix) && EndsWithNoCase(out->host, hostLen, suffix)) {
            out->tls = 1;
            if (!port)
                out->port = 443;
            return 1;
        }
    }
    // Without a port, "wss" and "https" give 443, "ws" and "http" give 80, and an address with no
    // scheme gives NET_DEFAULT_PORT.
    if (!port)
        out->port = out->tls ? 443 : scheme ? 80 : NET_DEFAULT_PORT;
    return 1;
}
