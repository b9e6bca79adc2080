// Small helpers shared by the test programs: temporary folders, running a
// command, reading and writing whole files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestEnv {

/** A new empty folder under $TMPDIR (or /tmp) whose name starts with prefix. */
std::string MakeTempDir(const char* prefix);

/** Runs a shell command; returns its exit status (-1 when it could not run). */
int Run(const std::string& command, std::string* output = nullptr);

/** True when the command names a program found on the search path. */
bool HaveProgram(const char* name);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const void* data, size_t size);
inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFile(path, bytes.data(), bytes.size());
}

/** Folder of the built programs (game, audio-convert). */
std::string BinDir();
/** Root of the source tree. */
std::string SourceDir();

} // namespace TestEnv
