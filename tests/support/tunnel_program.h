// tunnel_program.h -- which tunnel program online hosting starts
// (Tunnel_Find) in the programs that link this file: one the test wrote, or,
// while the test names none, the one the game's search finds.
#pragma once

namespace TunnelProgram {

/** Start the program at `path` in the tunnel program's place from now on; null: search as the game does. */
void Set(const char* path);

} // namespace TunnelProgram
