// port_viewer_net.cpp -- the viewer's connection: one served client and one
// waiting newcomer on 127.0.0.1, JSON requests a line each, the token check
// of the first one, and the command dispatcher.
#include <SDL3/SDL.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gx.h"
#include "gx_render.h"
#include "port_state.h"
#include "port_services.h"
#include "port_viewer_local.h"
#include "sdk_dvd.h"

namespace {

// Fixed text, because the usual path needs a growing writer and this reply goes out when that
// writer could not grow.
constexpr char kOutOfMemory[] = "{\"ok\":false,\"error\":\"out of memory\"}\n";
// The array's size includes the closing NUL, which must not reach the socket, so senders pass the
// size minus one: 37 bytes with the newline.
static_assert(sizeof(kOutOfMemory) - 1 == 37);
constexpr char kNeedHello[] = "the first request is hello, with the viewer's token";

ViewerState& s = g_viewer;
// Dispatch clears this before running a command, Viewer_DeferReply sets it from inside one, and
// Dispatch reads it once the command has returned.
int s_deferred; // the command being dispatched replies later

// Taking the descriptor by reference leaves it at -1, the "no socket" value tested elsewhere, so a
// second call does nothing.
void CloseSocket(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Resets the lengths but keeps the buffer allocated, so a line pointer still held by ProcessLines
// stays valid. Clearing authed makes the next client say hello again.
void DropClient()
{
    CloseSocket(s.client);
    s.inLen = 0;
    s.scan = 0;
    s.authed = 0;
}

// Null for why closes without a word, as when the peer has already gone. The text is pasted into
// the JSON unescaped, so it must hold no quotes or backslashes and must fit the 200-byte line. One
// send with no retry: a newcomer must not delay the served client.
void DropPending(const char* why)
{
    if (s.pending < 0)
        return;
    if (why) {
        char line[200];
        const int n = SDL_snprintf(line, sizeof line, "{\"ok\":false,\"error\":\"%s\"}\n", why);
        if (n > 0)
            (void)send(s.pending, line, size_t(n), MSG_NOSIGNAL);
    }
    CloseSocket(s.pending);
    s.pendLen = 0;
}

// A reply that cannot go out within 5 s loses the client: the viewer waits
// with it, so a client that stops reading must not hold it for longer.
void SendAll(const char* data, size_t len)
{
    // Taken once for the whole reply, so partial progress doesn't restart the 5 s.
    const u64 start = SDL_GetTicks();
    while (len > 0 && s.client >= 0) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and could end the
        // process; with it, send just fails and the client is dropped.
        const ssize_t n = send(s.client, data, len, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            len -= size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
            SDL_GetTicks() - start < 5000) {
            SDL_Delay(1);
            continue;
        }
        DropClient();
    }
}

// The writer's text on one line: newlines outside strings go with the
// blanks that follow them.
void SendJson(JsonWriter* w)
{
    if (w->failed) {
        SendAll(kOutOfMemory, sizeof kOutOfMemory - 1);
        return;
    }
    // The text is squeezed in place: o never passes i, so no unread byte is overwritten. For
    // example, a brace, a newline, two blanks and "ok" become the brace directly followed by "ok".
    size_t o = 0;
    bool inString = false;
    for (size_t i = 0; i < w->len; i++) {
        const char c = w->buf[i];
        if (inString) {
            w->buf[o++] = c;
            // An escaped character is copied together with its backslash, so \" inside a string is
            // not taken for the string's end.
            if (c == '\\' && i + 1 < w->len)
                w->buf[o++] = w->buf[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '\n') {
            while (i + 1 < w->len && w->buf[i + 1] == ' ')
                i++;
        } else {
            if (c == '"')
                inString = true;
            w->buf[o++] = c;
        }
    }
    w->len = o;
    // The newline that ends the reply may need more room, hence the second look at failed below.
    Jw_Raw(w, "\n");
    if (w->failed)
        SendAll(kOutOfMemory, sizeof kOutOfMemory - 1);
    else
        SendAll(w->buf, w->len);
}

// For failures outside a dispatched command; the reply carries no seq.
void SendError(const char* msg)
{
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 0);
    Jw_Bool(&w, "ok", 0);
    Jw_String(&w, "error", msg);
    Jw_EndObject(&w);
    SendJson(&w);
    Jw_Free(&w);
}

// Grows to twice what is needed: with 100 bytes held, 50 coming and room for 120, 151 exceeds 120
// and the new capacity is 302. On failure the old buffer and its length are unchanged. Growing may
// move the buffer, so pointers into s.in don't survive a call.
int Append(const char* data, size_t n)
{
    if (s.inLen + n + 1 > s.inCap) {
        const size_t cap = 2 * (s.inLen + n + 1);
        char* grown = static_cast<char*>(SDL_realloc(s.in, cap));
        if (!grown)
            return 0;
        s.in = grown;
        s.inCap = cap;
    }
    memcpy(s.in + s.inLen, data, n);
    s.inLen += n;
    return 1;
}

// The line needs no terminator, since both tests stay within len. Verbs match in any case at the
// start, with their blank; "HTTP/" matches anywhere but in capitals only.
int LooksLikeHttp(const char* line, size_t len)
{
    static const char* const kVerbs[] = {"GET ",    "POST ",    "PUT ",     "HEAD ", "OPTIONS ",
                                         "DELETE ", "PATCH ", "CONNECT ", "TRACE "};
    for (const char* v : kVerbs) {
        const size_t n = strlen(v);
        if (len >= n && SDL_strncasecmp(line, v, n) == 0)
            return 1;
    }
    for (size_t i = 0; i + 5 <= len; i++)
        if (memcmp(line + i, "HTTP/", 5) == 0)
            return 1;
    return 0;
}

// A null or non-object parent, a missing key and a value of another type all give "", so callers
// can compare without checks but can't tell these cases apart. The text belongs to the node and
// must not be used after Json_Free.
const char* StringOf(const JsonNode* obj, const char* key)
{
    const JsonNode* n = obj && obj->type == JSON_OBJECT ? Json_Get(obj, key) : nullptr;
    return n && n->type == JSON_STRING ? n->string : "";
}

// The token is not looked at here: HandleLine has checked it before a first hello arrives, and a
// later hello simply gets the same answer. A release outside 0 to 2 is reported as "gc".
int CmdHello(const JsonNode*, JsonWriter* w, char*)
{
    static const char* const kReleases[] = {"gc", "pc", "ps2"};
    const int release = Port_DataRelease();
    Jw_Int(w, "protocol", 1);
    Jw_String(w, "app", "ZOLT-SDL viewer");
    Jw_String(w, "data", g_port.dataDir ? g_port.dataDir : "");
    Jw_String(w, "release", release >= 0 && release <= 2 ? kReleases[release] : "gc");
    Jw_String(w, "renderer", g_gxr && g_gxr->name ? g_gxr->name() : "");
    Viewer_WriteSchemaNames(w, "schemas");
    Jw_Int(w, "media", 1);
    return 1;
}

// "shown" and "selected" are left out when there is nothing to report, rather than sent empty.
int CmdStatus(const JsonNode*, JsonWriter* w, char*)
{
    Jw_Int(w, "frame", s.frame);
    Jw_Int(w, "drawn", s.drawn);
    if (s.shown) {
        char shown[160];
        SDL_snprintf(shown, sizeof shown, "%s/%s", s.shown->archiveName, s.shown->name);
        Jw_String(w, "shown", shown);
    }
    if (s.selected[0])
        Jw_String(w, "selected", s.selected);
    int width = 0, height = 0;
    GX_DrawEfbSize(&width, &height);
    Jw_Int(w, "width", width);
    Jw_Int(w, "height", height);
    Jw_Bool(w, "headless", Port_ViewerHeadless());
    ViewerFrames_WriteStats(w);
    ViewerMedia_WriteStatus(w);
    ViewerWorld_WriteStatus(w);
    Viewer_WriteCamera(w);
    return 1;
}

int CmdSchema(const JsonNode* req, JsonWriter* w, char* err)
{
    const char* type = StringOf(req, "type");
    const JsonNode* schema = Viewer_Schema(type);
    if (!schema) {
        Viewer_Fail(err, "no schema %s", type[0] ? type : "(type?)");
        return 0;
    }
    Jw_Node(w, "schema", schema);
    return 1;
}

int CmdOutline(const JsonNode* req, JsonWriter* w, char* err)
{
    VPack* vp = Viewer_NeedPack(req, err);
    if (!vp)
        return 0;
    Viewer_WritePack(w, vp);
    Viewer_WriteOutline(w, vp);
    return 1;
}

int CmdInterfaces(const JsonNode* req, JsonWriter* w, char* err)
{
    VPack* vp = Viewer_NeedPack(req, err);
    if (!vp)
        return 0;
    Viewer_WritePack(w, vp);
    Viewer_WriteInterfaces(w, vp);
    return 1;
}

int CmdGet(const JsonNode* req, JsonWriter* w, char* err)
{
    VPack* vp;
    const VNode* nd = Viewer_NeedNode(req, &vp, err);
    if (!nd)
        return 0;
    Viewer_WriteNode(w, vp, nd);
    return 1;
}

// The node is resolved first, so a bad node is reported ahead of a missing field or value. The
// reply names the node by its own id, not by the spelling in the request. If Viewer_SetField
// fails, Dispatch discards what was written here.
int CmdSet(const JsonNode* req, JsonWriter* w, char* err)
{
    const JsonNode* field = Json_Get(req, "field");
    const JsonNode* value = Json_Get(req, "value");
    VPack* vp;
    VNode* nd = Viewer_NeedNode(req, &vp, err);
    if (!nd)
        return 0;
    if (!field || field->type != JSON_STRING || !value) {
        Viewer_Fail(err, "set takes node, field and value");
        return 0;
    }
    Jw_String(w, "node", nd->id);
    Jw_String(w, "field", field->string);
    return Viewer_SetField(w, vp, nd, field->string, value, Json_GetBool(req, "force", 0), err, VIEWER_ERR);
}

using CmdFn = int (*)(const JsonNode*, JsonWriter*, char*);
// A command adds its fields to the object Dispatch has opened and returns nonzero, or returns 0
// with the reason in err, which holds VIEWER_ERR bytes.
struct Cmd {
    const char* name;
    CmdFn fn;
};
// Matched in this order, before the world, level and media dispatchers.
const Cmd kCmds[] = {
    {"hello", CmdHello},
    {"packs", Viewer_CmdPacks},
    {"load", Viewer_CmdLoad},
    {"unload", Viewer_CmdUnload},
    {"loaded", Viewer_CmdLoaded},
    {"outline", CmdOutline},
    {"interfaces", CmdInterfaces},
    {"schema", CmdSchema},
    {"get", CmdGet},
    {"set", CmdSet},
    {"select", Viewer_CmdSelect},
    {"focus", Viewer_CmdFocus},
    {"camera", Viewer_CmdCamera},
    {"orbit", Viewer_CmdOrbit},
    {"background", Viewer_CmdBackground},
    {"input", Viewer_CmdInput},
    {"screenshot", Viewer_CmdScreenshot},
    {"frames", Viewer_CmdFrames},
    {"pick", Viewer_CmdPick},
    {"raycast", Viewer_CmdRaycast},
    {"status", CmdStatus},
    {"goto", Viewer_CmdGoto},
};

void Dispatch(const JsonNode* req)
{
    // Echoed in success and error replies alike, so the client can match a reply to its request.
    const JsonNode* seq = Json_Get(req, "seq");
    const char* cmd = StringOf(req, "cmd");
    JsonWriter w;
    Jw_Init(&w);
    Jw_BeginObject(&w, nullptr, 0);
    if (seq)
        Jw_Node(&w, "seq", seq);
    // Written before the outcome is known; a failure throws this writer away and starts another.
    Jw_Bool(&w, "ok", 1);
    char err[VIEWER_ERR] = "";
    int ok = 0, taken = 0;
    s_deferred = 0;
    for (const Cmd& c : kCmds)
        if (strcmp(cmd, c.name) == 0) {
            ok = c.fn(req, &w, err);
            taken = 1;
            break;
        }
    if (!taken)
        taken = ViewerWorld_Dispatch(cmd, req, &w, &ok, err) || ViewerLevel_Dispatch(cmd, req, &w, &ok, err);
    // Tried before the media dispatcher. It just sets the flag, so the reply to quit still goes
    // out below.
    if (!taken && strcmp(cmd, "quit") == 0) {
        s.quit = 1;
        ok = taken = 1;
    }
    if (!taken)
        taken = ViewerMedia_Dispatch(cmd, req, &w, &ok, err);
    if (!taken)
        Viewer_Fail(err, "unknown command %.40s", cmd);
    // A command that asked to defer but then failed is answered at once with its error.
    if (ok && s_deferred) {
        Jw_Free(&w);
        return;
    }
    if (!ok) {
        // Whatever the command wrote before it failed is not part of the reply.
        const int failed = w.failed;
        Jw_Free(&w);
        Jw_Init(&w);
        // Carried over so that a writer that ran out of memory still makes SendJson send the
        // out-of-memory text.
        w.failed = failed;
        Jw_BeginObject(&w, nullptr, 0);
        if (seq)
            Jw_Node(&w, "seq", seq);
        Jw_Bool(&w, "ok", 0);
        Jw_String(&w, "error", err);
    }
    Jw_EndObject(&w);
    SendJson(&w);
    Jw_Free(&w);
}

// Until the client is authed, its line must be a hello with the right token. That hello then falls
// through to Dispatch and is answered like other commands.
void HandleLine(const char* line, size_t len)
{
    if (!s.authed && LooksLikeHttp(line, len)) {
        Port_Log("viewer: an HTTP request on the viewer's port: dropped");
        DropClient();
        return;
    }
    char perr[160] = "";
    JsonNode* req = Json_Parse(line, len, perr, sizeof perr);
    if (!s.authed) {
        // A line that didn't parse leaves cmd empty, so an unauthed client gets the hello message
        // rather than the parser's error.
        const bool object = req && req->type == JSON_OBJECT;
        const char* cmd = object ? StringOf(req, "cmd") : "";
        const bool hello = strcmp(cmd, "hello") == 0;
        if (!hello || !Viewer_SameToken(StringOf(req, "token"))) {
            Port_Log("viewer: a client without the token: dropped");
            // Must come before DropClient, which closes the socket the message goes through.
            SendError(hello ? "wrong token (ZOLT_VIEWER_TOKEN)" : kNeedHello);
            DropClient();
            Json_Free(req);
            return;
        }
        s.authed = 1;
    }
    if (!req)
        SendError(perr);
    else if (req->type != JSON_OBJECT)
        SendError("a request is a JSON object");
    else
        Dispatch(req);
    Json_Free(req);
}

// consumed is where the current line starts, s.scan where the search for a newline resumes, so
// bytes already searched aren't searched again. With {"a":1}, a newline and {"b" in the buffer,
// the first line is 7 bytes and consumed becomes 8; the 4 bytes left move to the front, and inLen
// and scan become 4.
void ProcessLines()
{
    size_t consumed = 0;
    // HandleLine may drop the client, which zeroes inLen. Leaving here then skips the move below,
    // where inLen - consumed would wrap.
    while (s.client >= 0) {
        const char* nl = s.scan < s.inLen ? static_cast<const char*>(memchr(s.in + s.scan, '\n', s.inLen - s.scan))
                                          : nullptr;
        if (!nl) {
            s.scan = s.inLen;
            if (consumed) {
                memmove(s.in, s.in + consumed, s.inLen - consumed);
                s.inLen -= consumed;
                s.scan = s.inLen;
                consumed = 0;
            }
            if (s.inLen > VIEWER_MAX_LINE) {
                SendError("a request line is over 1 MB");
                DropClient();
            }
            return;
        }
        const size_t at = size_t(nl - s.in);
        const char* line = s.in + consumed;
        const size_t len = at - consumed;
        // Advanced before HandleLine runs, so the zeros a DropClient inside it leaves in s are not
        // overwritten.
        consumed = at + 1;
        s.scan = consumed;
        if (len == 0 || (len == 1 && line[0] == '\r'))
            continue;
        HandleLine(line, len);
    }
}

// Its first bytes go ahead of anything it sends later, so its hello is the
// first line the ordinary check meets.
void PromotePending()
{
    // The old client must be closed already, or its descriptor would be lost here.
    s.client = s.pending;
    s.pending = -1;
    s.inLen = 0;
    s.scan = 0;
    s.authed = 0;
    const size_t n = s.pendLen;
    s.pendLen = 0;
    if (!Append(s.pendBuf, n)) {
        DropClient();
        return;
    }
    // Run now because the copied bytes may already hold whole lines, and ReadClient parses only
    // after new data arrives.
    ProcessLines();
}

void LookAtPending()
{
    // With the seat free, the newcomer takes it unchecked; HandleLine checks its hello instead.
    if (s.client < 0) {
        PromotePending();
        return;
    }
    while (s.pendLen < sizeof s.pendBuf) {
        const ssize_t n = recv(s.pending, s.pendBuf + s.pendLen, sizeof s.pendBuf - s.pendLen, 0);
        if (n > 0) {
            s.pendLen += size_t(n);
            continue;
        }
        // Nothing more for now: the bytes so far are kept and judged below, and the next poll
        // continues from there.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        DropPending(nullptr);
        return;
    }
    const char* nl = static_cast<const char*>(memchr(s.pendBuf, '\n', s.pendLen));
    if (nl) {
        const size_t len = size_t(nl - s.pendBuf);
        // Judged on its first line alone. The line stays in pendBuf, because after promotion it is
        // parsed again and answered.
        JsonNode* req = LooksLikeHttp(s.pendBuf, len) ? nullptr : Json_Parse(s.pendBuf, len, nullptr, 0);
        const bool good = req && req->type == JSON_OBJECT && strcmp(StringOf(req, "cmd"), "hello") == 0 &&
                          Viewer_SameToken(StringOf(req, "token"));
        Json_Free(req);
        if (good) {
            Port_Log("viewer: a new client with the token: served (the last one dropped)");
            DropClient();
            PromotePending();
        } else {
            Port_Log("viewer: a client without the token: dropped (the served one kept)");
            DropPending(kNeedHello);
        }
    } else if (s.pendLen >= sizeof s.pendBuf) {
        // A full buffer without a newline can't become a hello, since the first line must fit with
        // its newline.
        DropPending(kNeedHello);
    } else if (SDL_GetTicks() - s.pendSince > 3000) {
        Port_Log("viewer: a connection that didn't say hello in time: dropped");
        DropPending("no hello in time (another client is served)");
    }
}

void Accept()
{
    if (s.listener < 0)
        return;
    const int fd = accept(s.listener, nullptr, nullptr);
    if (fd < 0)
        return;
    const int flags = fcntl(fd, F_GETFL, 0);
    const int one = 1;
    // The reading loops run until recv would block; on a blocking socket they would stop the
    // viewer instead.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(fd);
        return;
    }
    // Sends small replies at once instead of holding them back to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that hasn't said hello gives way to a newer connection, so a silent one can't hold
    // the seat. An authed client stays while the newcomer waits.
    if (s.client < 0 || !s.authed) {
        DropClient();
        s.client = fd;
        return;
    }
    DropPending("another connection came");
    s.pending = fd;
    s.pendLen = 0;
    s.pendSince = SDL_GetTicks();
}

// Lines are handled after each chunk of up to 4096 bytes, so an overlong line is caught while it
// is still arriving. A recv of 0, meaning the peer closed, drops the client.
void ReadClient()
{
    char buf[4096];
    while (s.client >= 0) {
        const ssize_t n = recv(s.client, buf, sizeof buf, 0);
        if (n > 0) {
            if (!Append(buf, size_t(n))) {
                DropClient();
                return;
            }
            ProcessLines();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        DropClient();
    }
}

} // namespace

ViewerState g_viewer;

// Has effect only while a command is running, and that command must return success. Dispatch then
// frees its writer, so the later reply through Viewer_SendJson must bring its own seq.
void Viewer_DeferReply() { s_deferred = 1; }

void Viewer_SendJson(JsonWriter* w) { SendJson(w); }

// err must have room for VIEWER_ERR bytes; longer text is cut.
void Viewer_Fail(char* err, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(err, VIEWER_ERR, fmt, ap);
    va_end(ap);
}

// Differences are gathered rather than returned at the first one, so timing doesn't show how many
// characters matched. An empty text is refused.
int Viewer_SameToken(const char* given)
{
    const size_t tl = strlen(s.token);
    const size_t gl = strlen(given);
    // The length has to count by itself: against a token "aaa", the text "aa" would match in every
    // byte the loop reads.
    unsigned diff = tl != gl ? 1u : 0u;
    // Past its end the given text is read as its first character, so the
    // loop reads the same number of bytes whatever was sent.
    for (size_t i = 0; i < tl; i++) {
        const unsigned char g = static_cast<unsigned char>(i < gl ? given[i] : given[0]);
        diff |= static_cast<unsigned char>(s.token[i]) ^ g;
    }
    return gl > 0 && diff == 0 ? 1 : 0;
}

// port goes in and out: with 0 the system picks a free port, and getsockname reads back the real
// one. The caller owns the returned descriptor; on failure the result is -1 and *port is
// untouched.
int Viewer_Listen(s32* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(u16(*port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof addr;
    const int flags = fcntl(fd, F_GETFL, 0);
    // SO_REUSEADDR has to be set before bind, so that a restart can take the port while old
    // connections linger.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 1) < 0 || flags < 0 ||
        fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) < 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Accepting comes first, so a connection that takes the free seat is also read in the same call.
// Reading doesn't wait, but a reply to a slow client can hold this call up.
void Viewer_Poll()
{
    Accept();
    if (s.pending >= 0)
        LookAtPending();
    ReadClient();
}

// A missing or empty "pack" means the shown one. Null comes back with err filled in.
VPack* Viewer_NeedPack(const JsonNode* req, char* err)
{
    const char* name = StringOf(req, "pack");
    if (name[0]) {
        VPack* vp = Viewer_FindPack(name);
        if (!vp)
            Viewer_Fail(err, "pack %s is not loaded", name);
        return vp;
    }
    if (!s.shown)
        Viewer_Fail(err, "no pack is loaded");
    return s.shown;
}

const char* Viewer_OwnId(const VPack* vp, const char* id)
{
    if (SDL_strncasecmp(id, "base://", 7) != 0)
        return id;
    const char* at = id + 7;
    const size_t a = strlen(vp->archiveName), n = strlen(vp->name);
    // The order keeps reads inside the string: at[a] is looked at after the a characters before it
    // have matched.
    if (SDL_strncasecmp(at, vp->archiveName, a) != 0 || at[a] != '/' || SDL_strncasecmp(at + a + 1, vp->name, n) != 0 ||
        at[a + 1 + n] != '/')
        return id;
    return at + a + n + 2;
}

// If the node isn't found, *vp is still set; it is null only when the pack itself failed.
VNode* Viewer_NeedNode(const JsonNode* req, VPack** vp, char* err)
{
    *vp = Viewer_NeedPack(req, err);
    if (!*vp)
        return nullptr;
    const JsonNode* n = Json_Get(req, "node");
    if (!n || n->type != JSON_STRING) {
        Viewer_Fail(err, "which node?");
        return nullptr;
    }
    const char* id = Viewer_OwnId(*vp, n->string);
    VNode* nd = Viewer_FindNode(*vp, id);
    if (!nd)
        Viewer_Fail(err, "no node %s in %s/%s", id, (*vp)->archiveName, (*vp)->name);
    return nd;
}

void Viewer_WriteNull(JsonWriter* w, const char* key)
{
    JsonNode null = {};
    null.type = JSON_NULL;
    Jw_Node(w, key, &null);
}
