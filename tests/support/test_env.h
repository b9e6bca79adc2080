// Small helpers shared by the test programs: temporary folders, running a
// command, reading and writing whole files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestEnv {

/**
 * Gives this test process its own folder of temporary folders and its own
 * empty preference folder inside it (ZOLT_PREF_DIR), whatever the environment
 * said; the folder goes when the process ends. A child that a test of this
 * process started (a death test, RunInChild) makes its folders inside the
 * parent's, which the parent deletes.
 */
void StartProcess(int argc, char** argv);
/** Deletes this process's temporary folders (the parent's only; a child's live in them). */
void EndProcess();
/** The folder every temporary folder of this process lies in. */
std::string Root();

/** A new empty folder in Root() (before StartProcess: under $TMPDIR or /tmp) whose name starts with prefix. */
std::string MakeTempDir(const char* prefix);

/** The path of this test program. */
std::string SelfPath();

/**
 * Runs a shell command; returns its exit status (-1 when it could not run).
 * A program of it that dies of a fatal signal leaves its log, stacks and core
 * in a kept folder (crash_keep.h), named at the end of the output and on stderr.
 */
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
