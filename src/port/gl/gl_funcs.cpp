// gl_funcs.cpp -- looking the OpenGL entry points up by name.
#include "gl_funcs.h"

#include <SDL3/SDL.h>

#include "port.h"

// Fills the shared table gl through SDL's loader; GL_Load needs a current context and must run
// before any call through gl.
GLFuncs gl;

namespace {
SDL_FunctionPointer Lookup(const char* name)
{
    SDL_FunctionPointer fn = SDL_GL_GetProcAddress(name);
    if (!fn)
        Port_Fatal("OpenGL function %s missing (OpenGL 3.3 required)", name);
    return fn;
}
} // namespace

void GL_Load()
{
#define GL_FUNC_LOAD(name) gl.name = reinterpret_cast<decltype(gl.name)>(Lookup(#name));
    GL_FUNCS(GL_FUNC_LOAD)
#undef GL_FUNC_LOAD
    Port_Log("OpenGL %s, %s", reinterpret_cast<const char*>(gl.glGetString(GL_VERSION)),
             reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER)));
}

#define GL_FUNC_ONE(name) +1
// Each name expands to +1, so change 89 together with the list.
static_assert(0 GL_FUNCS(GL_FUNC_ONE) == 89, "the renderer needs exactly these entry points");
#undef GL_FUNC_ONE
