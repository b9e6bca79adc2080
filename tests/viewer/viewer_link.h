// viewer_link.h -- the viewer's connection handler served in this process on
// a loopback port, and plain blocking client sockets to talk to it: every
// wait runs the viewer's serving step while it waits.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "port_viewer_local.h"

namespace TestEnv {

constexpr char kViewerToken[] = "0123456789abcdef0123456789abcdef";

/** Unloads every pack the viewer holds and every pack the loader kept, and drops the schemas. */
void ReleaseViewerPacks(const std::string& dataDir);

class ViewerLink : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /** A new connection to the viewer (accepted at the next serving step). */
    int Connect();
    /** Every byte sent, serving between sends so that big sends go through. */
    void Send(int fd, const std::string& bytes);
    /**
     * The next line from `fd` without its "\n", serving meanwhile; "<closed>"
     * at end of stream, "<none>" after `ms`. The writer's blank after each
     * member name is taken out, so that expected replies read compactly.
     */
    std::string Line(int fd, int ms = 5000);
    /** As Line, the bytes as sent. */
    std::string RawLine(int fd, int ms = 5000);
    /** Serves for `ms` milliseconds. */
    void Serve(int ms);
    /** A connection that said hello with the token and got its reply. */
    int Authed();
    /** One request and its reply line. */
    std::string Ask(int fd, const std::string& request);
    void Close(int& fd);

    s32 port_ = 0;
};

} // namespace TestEnv
