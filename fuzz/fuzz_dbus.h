// fuzz_dbus.h -- for fuzz targets that start SDL: the system's D-Bus library,
// which SDL opens once a display is there, keeps a buffer for the life of the
// process; it is not ours to free. Include it in one file of the target.
#pragma once

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
