// rename_fault.cpp -- the C library's rename stood in for: the move itself
// goes through renameat, which nothing here replaces.
#include "rename_fault.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool (*)(const char*, const char*)> s_fails{nullptr};
std::atomic<int> s_err{EACCES};

} // namespace

namespace RenameFault {

void Set(bool (*fails)(const char* from, const char* to), int err)
{
    s_err = err;
    s_fails = fails;
}

bool EndsWith(const char* s, const char* tail)
{
    const size_t n = strlen(s), t = strlen(tail);
    return n >= t && memcmp(s + n - t, tail, t) == 0;
}

} // namespace RenameFault

extern "C" int rename(const char* from, const char* to) noexcept
{
    if (bool (*fails)(const char*, const char*) = s_fails.load(); fails && fails(from, to)) {
        errno = s_err;
        return -1;
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}
