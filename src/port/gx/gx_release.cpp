// gx_release.cpp -- renderer objects die on the thread that draws. Freed heap
// memory and released packs drop cached textures (and meshes) on whatever
// thread freed them; an OpenGL context is current only on the drawing thread,
// so a release from elsewhere waits there for the next frame.
#include "gx_render.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct Pending {
    void (*destroy)(void*);
    void* object;
};

std::atomic<SDL_ThreadID> s_drawThread{0};
std::mutex s_lock;
std::vector<Pending> s_pending;

} // namespace

void GX_ReleaseBindThread() { s_drawThread = SDL_GetCurrentThreadID(); }

void GX_ReleaseOnDrawThread(void (*destroy)(void*), void* object)
{
    if (!destroy || !object)
        return;
    const SDL_ThreadID drawer = s_drawThread;
    if (!drawer || drawer == SDL_GetCurrentThreadID()) {
        destroy(object);
        return;
    }
    std::lock_guard<std::mutex> hold(s_lock);
    s_pending.push_back(Pending{destroy, object});
}

void GX_RunPendingReleases()
{
    std::vector<Pending> due;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        due.swap(s_pending);
    }
    for (const Pending& p : due)
        p.destroy(p.object);
}
