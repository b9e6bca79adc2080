// fileio.cpp -- durable file writes: whole-file write with sync, stream sync,
// replace-by-rename with a folder sync, and tree removal.
#include "fileio.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a file whose write failed and removes it, so the caller's temporary
// never lingers half written. Only a regular file is removed: a path naming a
// device or a pipe is left alone.
void DiscardFailedWrite(int fd, const char* path)
{
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (regular)
        unlink(path);
}

bool IsRealFolder(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

SDL_EnumerationResult SDLCALL RemoveEntry(void* userdata, const char* dirname, const char* fname)
{
    std::string child = std::string(dirname) + fname;
    Port_RemoveTree(child.c_str());
    return SDL_ENUM_CONTINUE;
}

} // namespace

int Port_WriteFileSynced(const char* path, const void* data, size_t size)
{
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SDL_SetError("can't create %s: %s", path, strerror(errno));
        return 0;
    }

    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const char* why = n < 0 ? strerror(errno) : "nothing was written";
            SDL_SetError("can't write %s: %s", path, why);
            DiscardFailedWrite(fd, path);
            return 0;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }

    if (fsync(fd) != 0) {
        SDL_SetError("can't sync %s: %s", path, strerror(errno));
        DiscardFailedWrite(fd, path);
        return 0;
    }
    if (close(fd) != 0) {
        // The descriptor is gone whatever close answered; the data may not be.
        SDL_SetError("can't close %s: %s", path, strerror(errno));
        unlink(path);
        return 0;
    }
    return 1;
}

int Port_SyncIO(SDL_IOStream* io)
{
    if (!SDL_FlushIO(io))
        return 0;

    SDL_PropertiesID props = SDL_GetIOProperties(io);
    int fd = -1;
    if (FILE* f = static_cast<FILE*>(SDL_GetPointerProperty(props, SDL_PROP_IOSTREAM_STDIO_FILE_POINTER, nullptr)))
        fd = fileno(f);
    else
        fd = static_cast<int>(SDL_GetNumberProperty(props, SDL_PROP_IOSTREAM_FILE_DESCRIPTOR_NUMBER, -1));

    if (fd >= 0 && fsync(fd) != 0) {
        SDL_SetError("can't sync: %s", strerror(errno));
        return 0;
    }
    return 1;
}

int Port_ReplaceFile(const char* from, const char* to)
{
    if (rename(from, to) != 0) {
        SDL_SetError("can't rename %s to %s: %s", from, to, strerror(errno));
        return 0;
    }

    // The rename lives in the folder's entries; until the folder is synced a
    // power loss could bring the old file back.
    const char* slash = strrchr(to, '/');
    std::string folder = slash ? std::string(to, static_cast<size_t>(slash - to) + 1) : std::string(".");
    Port_SyncFolder(folder.c_str());
    return 1;
}

int Port_SyncFolder(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        SDL_SetError("can't sync %s: %s", path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return 0;
    }
    close(fd);
    return 1;
}

void Port_RemoveTree(const char* path)
{
    // A trailing separator makes the system follow a final symbolic link, and
    // the link's target would be emptied; look at the name itself.
    std::string name(path);
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    if (IsRealFolder(name.c_str()))
        SDL_EnumerateDirectory(name.c_str(), RemoveEntry, nullptr);
    remove(name.c_str());
}

int Port_IsRegularFile(const char* path)
{
    SDL_PathInfo info;
    return path && SDL_GetPathInfo(path, &info) && info.type == SDL_PATHTYPE_FILE ? 1 : 0;
}

const char* Port_BaseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

int Port_WalkEnter(PortWalk* walk, const char* path)
{
    struct stat st;
    if (walk->depth > PORT_WALK_DEPTH || stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (!walk->entered.emplace(static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino))
             .second)
        return 0;
    walk->depth++;
    return 1;
}

void Port_WalkLeave(PortWalk* walk)
{
    if (walk->depth > 0)
        walk->depth--;
}
