// rename_fault.h -- renames that fail on request, so that the tests of the
// folder swaps and the save store can make one move fail. A program that uses
// it gets this file's rename in place of the C library's, for every caller;
// while no fault is set it renames as the system does.
#pragma once

#include <cerrno>

namespace RenameFault {

/** From now on a rename for which `fails` answers true fails with `err`; null: every rename works again. */
void Set(bool (*fails)(const char* from, const char* to), int err = EACCES);

/** True when `s` ends with `tail`. */
bool EndsWith(const char* s, const char* tail);

} // namespace RenameFault
