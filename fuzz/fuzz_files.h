// fuzz_files.h -- the file writer the targets that build folders share: a
// target that cannot write its own scratch files has nothing to test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void PutFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
}
