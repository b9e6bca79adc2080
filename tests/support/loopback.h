// loopback.h -- a listening TCP socket on 127.0.0.1, for tests that stand in
// for a server.
#pragma once

namespace TestEnv {

/** Listens on a free port of 127.0.0.1 (backlog 8); the socket, its port in `port`; -1 on failure. */
int ListenOnLoopback(int* port);

} // namespace TestEnv
