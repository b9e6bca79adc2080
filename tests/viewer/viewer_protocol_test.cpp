// The viewer's connection: bound to the loopback address only, lines framed
// across packets, the 1 MB line limit, the token check of the first request,
// HTTP text dropped, the waiting newcomer, "seq" echoed, the reply that
// cannot go out, and "quit".
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "log_capture.h"
#include "viewer_link.h"

namespace {

using TestEnv::kViewerToken;
using TestEnv::ViewerLink;

constexpr char kNeedHello[] = "{\"ok\":false,\"error\":\"the first request is hello, with the viewer's token\"}";

std::string Hello(const std::string& token) { return "{\"cmd\":\"hello\",\"token\":\"" + token + "\"}"; }

class ViewerProtocol : public ViewerLink {};

// The system's socket list shows the viewer listening on 127.0.0.1 alone.
TEST_F(ViewerProtocol, ListensOnTheLoopbackAddressOnly)
{
    std::ifstream tcp("/proc/net/tcp");
    ASSERT_TRUE(tcp.good());
    std::string line;
    int found = 0;
    char port[8];
    snprintf(port, sizeof port, ":%04X", unsigned(port_));
    while (std::getline(tcp, line)) {
        char local[64] = "", state[8] = "";
        if (sscanf(line.c_str(), " %*s %63s %*s %7s", local, state) != 2 || std::string(state) != "0A")
            continue;
        if (std::string(local).find(port) == std::string::npos || std::string(local).size() != 13)
            continue;
        EXPECT_EQ(std::string(local), std::string("0100007F") + port);
        found++;
    }
    EXPECT_EQ(found, 1);
}

// Two requests in one packet, one split in three, "\r\n" ends and blank lines.
TEST_F(ViewerProtocol, LinesAcrossPackets)
{
    int fd = Authed();
    Send(fd, "{\"cmd\":\"x1\",\"seq\":1}\n{\"cmd\":\"x2\",\"seq\":2}\r\n\n\r\n");
    EXPECT_EQ(RawLine(fd), "{\"seq\": 1,\"ok\": false,\"error\": \"unknown command x1\"}") << "the writer's text on one line";
    EXPECT_EQ(Line(fd), "{\"seq\":2,\"ok\":false,\"error\":\"unknown command x2\"}");
    for (const char* part : {"{\"cmd\":", "\"x3\",\"se", "q\":3}\n"}) {
        Send(fd, part);
        Serve(20);
    }
    EXPECT_EQ(Line(fd), "{\"seq\":3,\"ok\":false,\"error\":\"unknown command x3\"}");
    Close(fd);
}

// A line of exactly 1,048,576 bytes still waiting for its end is kept; one
// byte more is refused and the client dropped.
TEST_F(ViewerProtocol, OneMegabyteLineLimit)
{
    int fd = Authed();
    Send(fd, std::string(1048576, ' '));
    Serve(50);
    EXPECT_EQ(Line(fd, 200), "<none>") << "kept";
    Send(fd, " ");
    EXPECT_EQ(Line(fd), "{\"ok\":false,\"error\":\"a request line is over 1 MB\"}");
    EXPECT_EQ(Line(fd), "<closed>");
    Close(fd);

    // The next client starts from an empty buffer and its lines still work.
    fd = Authed();
    EXPECT_EQ(Ask(fd, "{}"), "{\"ok\":false,\"error\":\"unknown command \"}") << "no \"cmd\": the empty command";
    Close(fd);
}

// The first request must be a hello with exactly the token; anything else
// is answered with the reason and the connection closed. HTTP is not answered.
TEST_F(ViewerProtocol, TokenCheck)
{
    struct Case {
        const char* what;
        std::string first;
        std::string reply; // then the connection ends
    };
    const std::string wrong = "{\"ok\":false,\"error\":\"wrong token (ZOLT_VIEWER_TOKEN)\"}";
    const std::string token = kViewerToken;
    const Case cases[] = {
        {"no hello", "{\"cmd\":\"packs\",\"token\":\"" + token + "\"}", kNeedHello},
        {"not JSON", "hello " + token, kNeedHello},
        {"not an object", "[\"hello\"]", kNeedHello},
        {"no token", "{\"cmd\":\"hello\"}", wrong},
        {"empty token", Hello(""), wrong},
        {"a wrong token", Hello(std::string(token.size(), 'f')), wrong},
        {"a prefix of the token", Hello(token.substr(0, token.size() - 1)), wrong},
        {"the token and one more character", Hello(token + "0"), wrong},
        {"an HTTP request", "GET / HTTP/1.1\r", ""},
        {"HTTP anywhere in the line", "{\"cmd\":\"hello\",\"token\":\"HTTP/1.0\"}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv::LogCapture log;
        int fd = Connect();
        Send(fd, c.first + "\n");
        if (c.reply.empty()) {
            EXPECT_EQ(Line(fd), "<closed>") << "dropped without a reply";
            EXPECT_EQ(log.Count("viewer: an HTTP request on the viewer's port: dropped"), 1);
        } else {
            EXPECT_EQ(Line(fd), c.reply);
            EXPECT_EQ(Line(fd), "<closed>");
            EXPECT_EQ(log.Count("viewer: a client without the token: dropped"), 1);
        }
        Close(fd);
    }
    // The right token passes; a second hello is answered without a check.
    int fd = Authed();
    EXPECT_NE(Ask(fd, "{\"cmd\":\"hello\"}").find("\"app\":\"ZOLT-SDL viewer\""), std::string::npos);
    EXPECT_EQ(Ask(fd, "{\"cmd\":\"x\""), "{\"ok\":false,\"error\":\"line 1: unterminated object\"}")
        << "after the check a line that does not parse is answered, the connection kept";
    EXPECT_EQ(Ask(fd, "[1]"), "{\"ok\":false,\"error\":\"a request is a JSON object\"}");
    EXPECT_EQ(Ask(fd, "{\"cmd\":\"x\"}"), "{\"ok\":false,\"error\":\"unknown command x\"}");
    Close(fd);
}

// Every kind of "seq" comes back as given, on success and on failure.
TEST_F(ViewerProtocol, SeqEchoedWhateverItsType)
{
    int fd = Authed();
    for (const char* seq : {"7", "-2.5", "\"a\\\"b\"", "null", "true", "{\"k\":\"v\"}", "[]"}) {
        SCOPED_TRACE(seq);
        const std::string s = seq;
        EXPECT_EQ(Ask(fd, "{\"cmd\":\"nope\",\"seq\":" + s + "}"),
                  "{\"seq\":" + s + ",\"ok\":false,\"error\":\"unknown command nope\"}");
        const std::string hello = Ask(fd, "{\"cmd\":\"hello\",\"seq\":" + s + "}");
        EXPECT_EQ(hello.rfind("{\"seq\":" + s + ",\"ok\":true,\"protocol\":1,", 0), 0u) << hello;
    }
    // The command is cut to 40 characters in the message.
    EXPECT_EQ(Ask(fd, "{\"cmd\":\"" + std::string(50, 'c') + "\"}"),
              "{\"ok\":false,\"error\":\"unknown command " + std::string(40, 'c') + "\"}");
    Close(fd);
}

// A second connection beside a served client: it must say hello with the
// token within 3 s, and then takes over; otherwise it goes and the served
// client stays.
TEST_F(ViewerProtocol, Newcomer)
{
    TestEnv::LogCapture log;
    int a = Authed();
    int b = Connect();
    Send(b, "{\"cmd\":\"packs\"}\n");
    EXPECT_EQ(Line(b), kNeedHello);
    EXPECT_EQ(Line(b), "<closed>");
    EXPECT_EQ(log.Count("viewer: a client without the token: dropped (the served one kept)"), 1);
    EXPECT_EQ(Ask(a, "{\"cmd\":\"x\"}"), "{\"ok\":false,\"error\":\"unknown command x\"}") << "the served client stays";
    Close(b);

    b = Connect();
    Serve(2500);
    EXPECT_EQ(Line(b, 100), "<none>") << "still waiting at 2.5 s";
    EXPECT_EQ(Line(b, 2000), "{\"ok\":false,\"error\":\"no hello in time (another client is served)\"}");
    EXPECT_EQ(log.Count("viewer: a connection that didn't say hello in time: dropped"), 1);
    Close(b);

    b = Connect();
    int c = Connect();
    EXPECT_EQ(Line(b), "{\"ok\":false,\"error\":\"another connection came\"}");
    Close(b);
    Send(c, std::string(1024, 'x'));
    EXPECT_EQ(Line(c), kNeedHello) << "1,024 bytes without a line end";
    Close(c);

    b = Connect();
    Send(b, Hello(kViewerToken) + "\n{\"cmd\":\"x\",\"seq\":9}\n");
    EXPECT_NE(Line(b).find("\"ok\":true"), std::string::npos) << "answered at once";
    EXPECT_EQ(Line(b), "{\"seq\":9,\"ok\":false,\"error\":\"unknown command x\"}") << "its whole first read handled";
    EXPECT_EQ(Line(a), "<closed>") << "the last client closed without a word";
    EXPECT_EQ(log.Count("viewer: a new client with the token: served (the last one dropped)"), 1);
    Close(a);
    Close(b);

    // A newcomer while the client has not proven itself replaces it.
    Serve(50); // the viewer sees the last client gone
    a = Connect();
    b = Connect();
    EXPECT_EQ(Line(a), "<closed>");
    EXPECT_NE(Ask(b, Hello(kViewerToken)).find("\"ok\":true"), std::string::npos);
    Close(a);
    Close(b);
}

// A client that stops reading holds the viewer at most 5 s, then goes.
TEST_F(ViewerProtocol, ClientThatStopsReadingIsDropped)
{
    int fd = Authed();
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(g_viewer.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string request = "{\"cmd\":\"x\",\"seq\":\"" + std::string(60000, 's') + "\"}\n";
    std::string many;
    for (int i = 0; i < 40; i++)
        many += request;
    const u64 start = SDL_GetTicks();
    size_t at = 0;
    while (g_viewer.client >= 0 && SDL_GetTicks() - start < 20000) {
        if (at < many.size()) {
            const ssize_t n = send(fd, many.data() + at, many.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                at += size_t(n);
        }
        Viewer_Poll();
    }
    const u64 took = SDL_GetTicks() - start;
    EXPECT_LT(g_viewer.client, 0) << "dropped";
    EXPECT_GE(took, 5000u);
    Close(fd);
}

// "quit" is answered, and so is the rest of the read it came in.
TEST_F(ViewerProtocol, QuitAnsweredThenTheRestOfItsRead)
{
    int fd = Authed();
    Send(fd, "{\"cmd\":\"quit\",\"seq\":\"q\"}\n{\"cmd\":\"x\"}\n");
    EXPECT_EQ(Line(fd), "{\"seq\":\"q\",\"ok\":true}");
    EXPECT_EQ(Line(fd), "{\"ok\":false,\"error\":\"unknown command x\"}");
    EXPECT_EQ(g_viewer.quit, 1);
    Close(fd);
}

} // namespace
