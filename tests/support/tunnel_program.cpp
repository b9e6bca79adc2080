// tunnel_program.cpp -- the tunnel program as the test names it.
#include "tunnel_program.h"

#include <string>

#include "net_internal.h"

namespace {
std::string s_path;
} // namespace

void TunnelProgram::Set(const char* path)
{
    s_path = path ? path : "";
}

SDL_Process* Tunnel_Find(u16 port)
{
    return s_path.empty() ? Tunnel_Search(port) : Tunnel_Launch(s_path, port);
}
