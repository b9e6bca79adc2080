// gl_renderer.cpp -- the renderer table on OpenGL 3.3 core: the EFB as an
// off-screen framebuffer, the general GX programs with a cache of pixel
// programs specialised per TEV setup, per-draw state, uploads, copies,
// read-backs and presentation.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx_config.h"
#include "gl_funcs.h"
#include "gx_neighbours.h"
#include "gx_render.h"
#include "port_state.h"
#include "sdk_os.h"

// Implements the table g_gxGL on OpenGL. GL_Open makes the context, and GL_Init then builds
// programs, buffers and the off-screen framebuffer that draws go to. GL_Draw sends changed
// uniforms, uses a program specialised for the TEV setup once it is ready and the general one
// until then, and sets the state for the draw; GL_CopyDisp brings the picture to the window and
// GL_Present shows it. s_gl and s_boundVao mirror GL's state, so code that changes a binding
// directly must update them. Callers count rows from the top and GL from the bottom, hence the
// flips.
extern const char gx_vert_glsl[];
extern const char gx_frag_glsl[];
extern const char gamma_vert_glsl[];
extern const char gamma_frag_glsl[];

namespace {

const char* const s_gammaVS = gamma_vert_glsl;
const char* const s_gammaFS = gamma_frag_glsl;

// A slot goes from empty to pending and ends as ready or failed. Empty has to be 0, because the
// table comes zeroed from calloc.
enum : u8 { PROG_EMPTY = 0, PROG_PENDING = 1, PROG_READY = 2, PROG_FAILED = 3 };

// Must stay a power of two: ProgFind wraps its index with kProgSlots - 1 as a mask.
constexpr int kProgSlots = 1024;
constexpr int kProgLimit = 768; // never fuller, so a probe always meets an empty slot

// One slot of the program cache. The fragment shader is kept beside the program until the link is
// decided, since its log may be needed.
struct Prog {
    GXTevKey key;
    GLuint prog;
    GLuint fs;
    u8 state;
};

// Serves as the handle for vertices and for indices alike; GL_MeshDestroy tells them apart by vao.
struct GLMesh {
    GLuint buf;
    GLuint vao; // 0 for an index buffer
    // Non-zero when attribute 12 comes with each vertex instead of from the draw's slot.
    int skinned;
};

// GL_Close sets the whole record to zeros, so zero has to mean "not made yet" in each field added
// here.
struct GLRendererState {
    SDL_GLContext ctx;
    GLuint prog, vs;
    GLuint vao, vbo, poolVao, poolVbo;
    // Buffer 0 feeds VSBlock and buffer 1 FSBlock, at binding points of the same numbers.
    GLuint ubo[2];
    GLuint gammaProg, gammaVao;
    GLint gammaRect, gammaPower;
    GLuint fbo, fboColor, fboDepth;
    int efbW, efbH;
    GXVSUniforms lastVS;
    GXFSUniforms lastFS;
    // While 0, both uniform blocks are sent whatever lastVS and lastFS hold.
    int uboValid;
    int tevGen, parallel;
    // The opening part of the general pixel shader, placed in front of each generated one.
    char* fsDecl;
    Prog* progs;
    int nProgs;
    GLuint curProg;
    // Set while the general program fills in for one still compiling, so GL_Draw asks again at the
    // next draw even if the uniforms stay the same.
    int curPending;
    // Which batch the pool buffer mirrors, its room in vertices, and how many vertices from the
    // front are already uploaded.
    u32 poolGen, poolCap, poolClean;
    // Non-zero while the constants that DrawMesh sets are still valid; draws that feed the same
    // attributes from arrays clear it.
    int meshConst;
    f32 meshSlot;
    int s3tc;
};

// The fence marks a slot as busy from GL_GrabStart to GL_GrabFetch. The size is noted at the
// start, so a resize in between does not upset the fetch.
struct GLGrabSlot {
    GLuint pbo;
    GLsync fence;
    int w, h;
};

GLRendererState s_gl;
GLuint s_boundVao;   // the vertex array last bound; 0 when forgotten
GLGrabSlot s_grab[2];
GLuint s_copyFbo;    // read side of copyEFB
GLuint s_imageTex, s_imageFbo;
int s_imageW, s_imageH;
int s_swapInterval = -1; // the swap interval last applied; none yet

constexpr GLsizei kVertexStride = sizeof(GXVertex);
constexpr GLsizei kMeshStride = sizeof(GXMeshVertex);

// Indexed by the draw's primitive code, which GL_Draw checks against GXR_POINTS first.
const GLenum kPrims[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_LINES, GL_LINE_STRIP, GL_POINTS};
const GLenum kBlend[] = {GL_ZERO,      GL_ONE,           GL_SRC_COLOR,          GL_ONE_MINUS_SRC_COLOR,
                         GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,    GL_ONE_MINUS_SRC_ALPHA,
                         GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
const GLenum kDepth[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};

// GL names travel through the table as pointers. A null handle turns into name 0, which unbinds a
// texture.
GLuint TexName(void* h) { return static_cast<GLuint>(reinterpret_cast<uintptr_t>(h)); }
void* TexHandle(GLuint name) { return reinterpret_cast<void*>(static_cast<uintptr_t>(name)); }

// Skips a bind that would change nothing. After a direct glBindVertexArray, set s_boundVao or call
// ForgetVao, or a later draw may run with the wrong array.
void BindVao(GLuint vao)
{
    if (s_boundVao != vao) {
        gl.glBindVertexArray(vao);
        s_boundVao = vao;
    }
}

void ForgetVao() { s_boundVao = 0; }

// GLSL wants the version line before all else, so it goes in as a string of its own. A failure
// here is fatal; ProgFind compiles by itself because it has a program to fall back on.
GLuint Compile(GLenum type, const char* text)
{
    const char* parts[2] = {"#version 330 core\n", text};
    GLuint sh = gl.glCreateShader(type);
    gl.glShaderSource(sh, 2, parts, nullptr);
    gl.glCompileShader(sh);
    GLint ok = 0;
    gl.glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096];
        log[0] = 0;
        gl.glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        Port_Fatal("GX shader compile failed:\n%s", log);
    }
    return sh;
}

// Does not ask for the result, so a driver that links in the background is not made to wait. The
// callers check the status.
GLuint Link(GLuint vs, GLuint fs)
{
    GLuint p = gl.glCreateProgram();
    gl.glAttachShader(p, vs);
    gl.glAttachShader(p, fs);
    gl.glLinkProgram(p);
    return p;
}

// Needs a linked program and leaves it current. Blocks and samplers the linker dropped report an
// invalid index or -1 and are skipped. Sampler i reads texture unit i, the numbering GL_Draw binds
// by.
void BindProgramSlots(GLuint p)
{
    gl.glUseProgram(p);
    GLuint b = gl.glGetUniformBlockIndex(p, "VSBlock");
    if (b != GL_INVALID_INDEX)
        gl.glUniformBlockBinding(p, b, 0);
    b = gl.glGetUniformBlockIndex(p, "FSBlock");
    if (b != GL_INVALID_INDEX)
        gl.glUniformBlockBinding(p, b, 1);
    for (int i = 0; i < 8; i++) {
        char name[8] = {'u', 'T', 'e', 'x', static_cast<char>('0' + i), 0};
        GLint loc = gl.glGetUniformLocation(p, name);
        if (loc >= 0)
            gl.glUniform1i(loc, i);
    }
}

// Records the layout of GXVertex in the bound vertex array. Each pointer call also captures the
// buffer bound to GL_ARRAY_BUFFER, so bind both first. The offsets are plain numbers and have to
// follow any change to GXVertex.
void SetAttribs()
{
    for (GLuint i = 0; i < 13; i++)
        gl.glEnableVertexAttribArray(i);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kVertexStride, reinterpret_cast<void*>(0));
    gl.glVertexAttribPointer(1, 4, GL_BYTE, GL_TRUE, kVertexStride, reinterpret_cast<void*>(12));
    gl.glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, kVertexStride, reinterpret_cast<void*>(16));
    gl.glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, kVertexStride, reinterpret_cast<void*>(20));
    // Pair i starts at 24 + 8 * i: the last one at 80, ending at 88 where the next attribute
    // begins.
    for (GLuint i = 0; i < 8; i++)
        gl.glVertexAttribPointer(4 + i, 2, GL_FLOAT, GL_FALSE, kVertexStride, reinterpret_cast<void*>(24 + 8 * i));
    gl.glVertexAttribPointer(12, 1, GL_FLOAT, GL_FALSE, kVertexStride, reinterpret_cast<void*>(88));
}

// Replaces the framebuffer and both attachments at the size in efbW and efbH, which callers set
// beforehand. The picture held so far is lost.
void CreateEFB()
{
    if (s_gl.fbo)
        gl.glDeleteFramebuffers(1, &s_gl.fbo);
    if (s_gl.fboColor)
        gl.glDeleteTextures(1, &s_gl.fboColor);
    if (s_gl.fboDepth)
        gl.glDeleteRenderbuffers(1, &s_gl.fboDepth);
    gl.glGenFramebuffers(1, &s_gl.fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    gl.glGenTextures(1, &s_gl.fboColor);
    gl.glBindTexture(GL_TEXTURE_2D, s_gl.fboColor);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_gl.efbW, s_gl.efbH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_gl.fboColor, 0);
    gl.glGenRenderbuffers(1, &s_gl.fboDepth);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, s_gl.fboDepth);
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, s_gl.efbW, s_gl.efbH);
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_gl.fboDepth);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        Port_Fatal("EFB framebuffer incomplete");
    ForgetVao();
}

// Run at each present, so a vsync change from the menu shows at the next frame. The wish is
// recorded whatever SDL answers, so a refused interval is not asked for again each frame.
void ApplySwapInterval()
{
    const int want = Port_VSyncWanted() ? 1 : 0;
    if (want != s_swapInterval) {
        SDL_GL_SetSwapInterval(want);
        s_swapInterval = want;
    }
}

// ---------------------------------------------------------------------------
// Specialised pixel programs.

void ProgPoll(Prog* p)
{
    // Asking for completion does not block. Without the extension this test is skipped, and the
    // link status below waits until the driver is done.
    if (s_gl.parallel) {
        GLint done = 0;
        gl.glGetProgramiv(p->prog, GL_COMPLETION_STATUS_KHR, &done);
        if (!done)
            return;
    }
    GLint linked = 0;
    gl.glGetProgramiv(p->prog, GL_LINK_STATUS, &linked);
    if (linked) {
        // Bindings belong to a single program and need a successful link, so they are set once
        // here.
        BindProgramSlots(p->prog);
        p->state = PROG_READY;
    } else {
        char log[2048];
        // When the shader itself did not compile, its own log tells the cause, so that one is
        // preferred to the program's.
        log[0] = 0;
        GLint compiled = 0;
        gl.glGetShaderiv(p->fs, GL_COMPILE_STATUS, &compiled);
        if (!compiled)
            gl.glGetShaderInfoLog(p->fs, sizeof log, nullptr, log);
        else
            gl.glGetProgramInfoLog(p->prog, sizeof log, nullptr, log);
        Port_Log("tevgen: specialised shader failed, using the general one:\n%s", log);
        gl.glDeleteProgram(p->prog);
        // The slot keeps its key, so the same setup finds the failure again and is not compiled a
        // second time.
        p->prog = 0;
        p->state = PROG_FAILED;
    }
    // The log has been read by now, and a linked program no longer needs the shader object.
    gl.glDeleteShader(p->fs);
    p->fs = 0;
}

/** The record of the key, made (and its compile started) when new; null when the table is full. */
Prog* ProgFind(const GXTevKey* key)
{
    // Linear probing: a hash that lands on 1023 goes on to slot 0 when the place is taken. Slots
    // are not emptied singly, so an empty one proves that the key is new.
    u32 i = GX_TevKeyHash(key) & (kProgSlots - 1);
    for (;;) {
        Prog* p = &s_gl.progs[i];
        if (p->state == PROG_EMPTY)
            break;
        // Compares raw bytes, so equal setups must give keys that are equal byte for byte, padding
        // included.
        if (std::memcmp(&p->key, key, sizeof *key) == 0) {
            if (p->state == PROG_PENDING)
                ProgPoll(p);
            return p;
        }
        i = (i + 1) & (kProgSlots - 1);
    }
    // Nothing is evicted. From 768 programs on, new setups are drawn with the general program.
    if (s_gl.nProgs >= kProgLimit)
        return nullptr;
    Prog* p = &s_gl.progs[i];
    p->key = *key;
    s_gl.nProgs++;
    char* text = GX_TevGenGLSL(key, s_gl.fsDecl);
    const char* parts[2] = {"#version 330 core\n", text};
    p->fs = gl.glCreateShader(GL_FRAGMENT_SHADER);
    gl.glShaderSource(p->fs, 2, parts, nullptr);
    gl.glCompileShader(p->fs);
    // glShaderSource has copied the text, so it can go before the compile ends.
    free(text);
    p->prog = Link(s_gl.vs, p->fs);
    p->state = PROG_PENDING;
    // Polling at once lets a blocking driver finish here, and the very first draw then gets the
    // special program.
    ProgPoll(p);
    return p;
}

// The general program answers when generation is off, the setup has no key, the table is full, or
// the special program is pending or failed. Only the pending case sets curPending, since only that
// one changes by waiting.
GLuint ChooseProgram(const GXFSUniforms* fs)
{
    s_gl.curPending = 0;
    GXTevKey key;
    if (!s_gl.tevGen || !GX_TevKey(fs, &key))
        return s_gl.prog;
    Prog* p = ProgFind(&key);
    if (!p)
        return s_gl.prog;
    if (p->state == PROG_READY)
        return p->prog;
    if (p->state == PROG_PENDING)
        s_gl.curPending = 1;
    return s_gl.prog;
}

// Works on the texture bound to the active unit. mip 0 uses no smaller levels, 1 the nearest level
// and 2 a blend of two; the remainder by 3 keeps the index within the tables. Wrap codes other
// than 1 and 2 clamp.
void SetSampler(const GXSampler& s)
{
    static const GLenum minNear[] = {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR};
    static const GLenum minLin[] = {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
    auto wrap = [](u8 w) -> GLint { return w == 1 ? GL_REPEAT : w == 2 ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE; };
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                       static_cast<GLint>(s.minLinear ? minLin[s.mip % 3] : minNear[s.mip % 3]));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.magLinear ? GL_LINEAR : GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(s.wrapS));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(s.wrapT));
}

// The table has ten factors; a higher code gives GL_ONE instead of a read past its end.
GLenum BlendFactor(u8 code) { return code <= 9 ? kBlend[code] : GL_ONE; }

// ---------------------------------------------------------------------------
// The table's operations.

const char* GL_Name() { return "opengl"; }

int GL_Open()
{
    // SDL takes these values when the window and the context are made, so they have to be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    Port_CreateWindow(SDL_WINDOW_OPENGL);
    s_gl.ctx = SDL_GL_CreateContext(g_port.window);
    if (!s_gl.ctx || !SDL_GL_MakeCurrent(g_port.window, s_gl.ctx))
        Port_Fatal("OpenGL 3.3 core context unavailable: %s", SDL_GetError());
    // A new context starts with an interval of its own; forgetting the old one forces the call.
    s_swapInterval = -1;
    ApplySwapInterval();
    GL_Load();
    return 1;
}

void GL_Close()
{
    // Programs must be deleted while the context still exists.
    if (s_gl.progs) {
        for (int i = 0; i < kProgSlots; i++) {
            Prog* p = &s_gl.progs[i];
            if (p->prog)
                gl.glDeleteProgram(p->prog);
            if (p->fs)
                gl.glDeleteShader(p->fs);
        }
    }
    free(s_gl.progs);
    s_gl.progs = nullptr;
    free(s_gl.fsDecl);
    s_gl.fsDecl = nullptr;
    s_gl.nProgs = 0;
    if (s_gl.ctx)
        SDL_GL_DestroyContext(s_gl.ctx);
    // Every GL object went with the context; start clean for a later open.
    s_gl = GLRendererState{};
    // These names belonged to the old context. At zero, the grab buffers, copy framebuffer and
    // image texture are made again at first use.
    s_boundVao = 0;
    for (GLGrabSlot& g : s_grab)
        g = GLGrabSlot{};
    s_copyFbo = s_imageTex = s_imageFbo = 0;
    s_imageW = s_imageH = 0;
    s_swapInterval = -1;
}

void GL_Init(int efbW, int efbH)
{
    s_gl.efbW = efbW;
    s_gl.efbH = efbH;
    if (s_gl.prog) {
        // A second GXInit keeps the programs and buffers and only remakes the EFB.
        CreateEFB();
        return;
    }
    // Kept after linking, because each specialised program is linked with this same vertex shader.
    s_gl.vs = Compile(GL_VERTEX_SHADER, gx_vert_glsl);
    GLuint fs = Compile(GL_FRAGMENT_SHADER, gx_frag_glsl);
    s_gl.prog = Link(s_gl.vs, fs);
    GLint linked = 0;
    gl.glGetProgramiv(s_gl.prog, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[4096];
        log[0] = 0;
        gl.glGetProgramInfoLog(s_gl.prog, sizeof log, nullptr, log);
        Port_Fatal("GX shader link failed:\n%s", log);
    }
    gl.glDeleteShader(fs);
    BindProgramSlots(s_gl.prog);

    const char* off = Port_Env("ZOLT_NO_TEVGEN");
    if (off && off[0] == '1') {
        s_gl.tevGen = 0;
        Port_Log("tevgen: off (ZOLT_NO_TEVGEN), general pixel shader only");
    } else {
        s_gl.tevGen = 1;
        // The text before this function is shared with the generated shaders, so their
        // declarations agree with the general one. The search is literal: even another space in
        // the shader's source would switch generation off.
        const char* cut = std::strstr(gx_frag_glsl, "\nvec4 tex(int map");
        if (!cut) {
            Port_Log("tevgen: gx.frag changed shape, using the general shader only");
            s_gl.tevGen = 0;
        } else {
            // The added 1 keeps the line break in front of the marker; the allocation holds one
            // more byte for the terminator.
            const size_t n = static_cast<size_t>(cut - gx_frag_glsl) + 1;
            s_gl.fsDecl = static_cast<char*>(malloc(n + 1));
            s_gl.progs = static_cast<Prog*>(calloc(kProgSlots, sizeof(Prog)));
            if (!s_gl.fsDecl || !s_gl.progs) {
                // Lack of memory only turns generation off. GL_Close frees whichever of the two
                // blocks was obtained.
                s_gl.tevGen = 0;
            } else {
                std::memcpy(s_gl.fsDecl, gx_frag_glsl, n);
                s_gl.fsDecl[n] = 0;
            }
        }
        if (s_gl.tevGen) {
            void (*maxThreads)(GLuint) = nullptr;
            if (SDL_GL_ExtensionSupported("GL_KHR_parallel_shader_compile"))
                maxThreads = reinterpret_cast<void (*)(GLuint)>(SDL_GL_GetProcAddress("glMaxShaderCompilerThreadsKHR"));
            else if (SDL_GL_ExtensionSupported("GL_ARB_parallel_shader_compile"))
                maxThreads = reinterpret_cast<void (*)(GLuint)>(SDL_GL_GetProcAddress("glMaxShaderCompilerThreadsARB"));
            if (maxThreads) {
                // The largest value leaves the number of compiler threads to the driver.
                maxThreads(0xFFFFFFFFu);
                s_gl.parallel = 1;
            }
            Port_Log("tevgen: specialised pixel shaders on, %s compilation", s_gl.parallel ? "parallel" : "blocking");
        }
    }

    s_gl.s3tc = SDL_GL_ExtensionSupported("GL_EXT_texture_compression_s3tc") ? 1 : 0;

    gl.glGenBuffers(2, s_gl.ubo);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, s_gl.ubo[0]);
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(GXVSUniforms), nullptr, GL_STREAM_DRAW);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, s_gl.ubo[1]);
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(GXFSUniforms), nullptr, GL_STREAM_DRAW);
    // These bindings last; UploadUniforms later refills the same buffers without binding them to
    // their points again.
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, s_gl.ubo[0]);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 1, s_gl.ubo[1]);

    gl.glGenVertexArrays(1, &s_gl.vao);
    gl.glGenBuffers(1, &s_gl.vbo);
    BindVao(s_gl.vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, s_gl.vbo);
    SetAttribs();
    // Pooled batches get an array and buffer of their own, so single draws through vbo do not
    // overwrite vertices already uploaded.
    gl.glGenVertexArrays(1, &s_gl.poolVao);
    gl.glGenBuffers(1, &s_gl.poolVbo);
    BindVao(s_gl.poolVao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, s_gl.poolVbo);
    SetAttribs();

    // Clockwise triangles are front faces, which is what the cull codes in GL_Draw refer to.
    gl.glFrontFace(GL_CW);
    CreateEFB();
}

void GL_Resize(int efbW, int efbH)
{
    s_gl.efbW = efbW;
    s_gl.efbH = efbH;
    CreateEFB();
}

int GL_TexFormat(int fmt)
{
    if (fmt == GXR_TEX_RGBA8)
        return 1;
    return (fmt >= GXR_TEX_BC1 && fmt <= GXR_TEX_BC3 && s_gl.s3tc) ? 1 : 0;
}

// Makes only the name; storage comes with GL_TexUpload. Without the level limit, a texture with
// fewer levels than a full chain would be incomplete under a mipmap filter. One level gives a
// limit of 0.
void* GL_TexCreate(int, int, int, int levels)
{
    GLuint t = 0;
    gl.glGenTextures(1, &t);
    gl.glBindTexture(GL_TEXTURE_2D, t);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    ForgetVao();
    return TexHandle(t);
}

void GL_TexUpload(void* tex, int fmt, int level, int w, int h, const u8* data)
{
    gl.glBindTexture(GL_TEXTURE_2D, TexName(tex));
    if (fmt == GXR_TEX_RGBA8) {
        gl.glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    } else {
        // Indexed by the format code itself; the range test below keeps other codes out.
        static const GLenum kFormats[] = {0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
                                          GL_COMPRESSED_RGBA_S3TC_DXT5_EXT};
        if (fmt < GXR_TEX_BC1 || fmt > GXR_TEX_BC3)
            return;
        // Sides round up to whole 4x4 blocks: 10x6 takes 3 * 2 = 6 blocks, which is 48 bytes at 8
        // a block or 96 at 16.
        const GLsizei blocks = ((w + 3) / 4) * ((h + 3) / 4);
        const GLsizei size = blocks * (fmt == GXR_TEX_BC3 ? 16 : 8);
        gl.glCompressedTexImage2D(GL_TEXTURE_2D, level, kFormats[fmt], w, h, 0, size, data);
    }
    ForgetVao();
}

void GL_TexDestroy(void* tex)
{
    GLuint t = TexName(tex);
    gl.glDeleteTextures(1, &t);
    ForgetVao();
}

// Sends a block only when its bytes differ from those sent last. *fsSent tells GL_Draw to choose
// the program again, since its key is made from the pixel uniforms.
void UploadUniforms(const GXDrawCall* c, int* fsSent)
{
    *fsSent = 0;
    if (!s_gl.uboValid || std::memcmp(&s_gl.lastVS, c->vs, sizeof(GXVSUniforms)) != 0) {
        s_gl.lastVS = *c->vs;
        gl.glBindBuffer(GL_UNIFORM_BUFFER, s_gl.ubo[0]);
        // Handing over new storage lets the driver keep the old for draws in flight instead of
        // waiting for them.
        gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(GXVSUniforms), c->vs, GL_STREAM_DRAW);
    }
    if (!s_gl.uboValid || std::memcmp(&s_gl.lastFS, c->fs, sizeof(GXFSUniforms)) != 0) {
        s_gl.lastFS = *c->fs;
        gl.glBindBuffer(GL_UNIFORM_BUFFER, s_gl.ubo[1]);
        gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(GXFSUniforms), c->fs, GL_STREAM_DRAW);
        *fsSent = 1;
    }
    s_gl.uboValid = 1;
}

void DrawMesh(const GXMeshDraw* m)
{
    const GLMesh* vm = static_cast<const GLMesh*>(m->vtx);
    BindVao(vm->vao);
    // Meshes have no arrays for attributes 3 and 5 to 11, so GL reads constants. Those are context
    // state, and a draw that took the same attributes from arrays leaves them undefined, hence the
    // flag.
    if (!s_gl.meshConst) {
        gl.glVertexAttrib4f(3, 0.0f, 0.0f, 0.0f, 0.0f);
        for (GLuint i = 5; i <= 11; i++)
            gl.glVertexAttrib4f(i, 0.0f, 0.0f, 0.0f, 1.0f);
        s_gl.meshConst = 1;
        s_gl.meshSlot = -1.0f;
    }
    // A rigid mesh has one slot for all its vertices, sent as a constant and only when it changed.
    if (!vm->skinned && (m->slot != s_gl.meshSlot || std::isnan(m->slot) || std::isnan(s_gl.meshSlot))) {
        gl.glVertexAttrib1f(12, m->slot);
        s_gl.meshSlot = m->slot;
    }
    // Indices are 16 bits wide, so number "first" sits at byte first * 2. The index buffer was
    // tied to the vertex array in GL_MeshVertices.
    if (m->idx)
        gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m->count), GL_UNSIGNED_SHORT,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(m->first) * 2));
    else
        gl.glDrawArrays(GL_TRIANGLES, static_cast<GLint>(m->first), static_cast<GLsizei>(m->count));
    // This draw read attribute 12 from the vertices, so its constant no longer holds and the next
    // rigid mesh must set it.
    if (vm->skinned)
        s_gl.meshSlot = -1.0f;
}

// Mirrors a growing batch on the GPU and sends only what was added. With 300 vertices used and 200
// clean, 100 go up, starting at vertex 200.
void DrawPool(const GXDrawCall* c)
{
    const GXVtxBatch* b = c->batch;
    gl.glBindBuffer(GL_ARRAY_BUFFER, s_gl.poolVbo);
    // Another generation or a larger capacity voids the copy: it gets new storage and everything
    // in use is sent again.
    if (b->gen != s_gl.poolGen || b->cap > s_gl.poolCap) {
        gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(b->cap) * kVertexStride, nullptr, GL_STREAM_DRAW);
        s_gl.poolGen = b->gen;
        s_gl.poolCap = b->cap;
        s_gl.poolClean = 0;
    } else if (b->used < s_gl.poolClean) {
        // Fewer vertices in use than before means the batch was wound back, so what follows this
        // point counts as changed.
        s_gl.poolClean = b->used;
    }
    if (b->used > s_gl.poolClean) {
        const GLsizeiptr bytes = static_cast<GLsizeiptr>(b->used - s_gl.poolClean) * kVertexStride;
        gl.glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(s_gl.poolClean) * kVertexStride, bytes,
                           b->base + s_gl.poolClean);
        g_gxUploadBytes += static_cast<u64>(bytes);
        s_gl.poolClean = b->used;
    }
    BindVao(s_gl.poolVao);
    // The first index is the distance from the batch's base, so c->v has to point into that same
    // array.
    gl.glDrawArrays(kPrims[c->prim], static_cast<GLint>(c->v - b->base), static_cast<GLsizei>(c->n));
    // The pool's vertex array feeds the attributes DrawMesh keeps as constants.
    s_gl.meshConst = 0;
}

void GL_Draw(const GXDrawCall* c)
{
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    int fsSent = 0;
    UploadUniforms(c, &fsSent);
    // The program is kept unless the pixel uniforms changed, a compile was pending or none has
    // been chosen.
    if (fsSent || s_gl.curPending || !s_gl.curProg)
        s_gl.curProg = ChooseProgram(c->fs);
    gl.glUseProgram(s_gl.curProg);
    if (s_gl.curProg == s_gl.prog)
        g_gxShaderStats.general++;
    else
        g_gxShaderStats.special++;

    const f32* vp = c->viewport;
    // The y axis is turned round: with 480 rows, a viewport 100 high starting 40 from the top has
    // its GL origin at 480 - 40 - 100 = 340. The scissor follows the same rule.
    gl.glViewport(static_cast<GLint>(vp[0]), static_cast<GLint>(static_cast<f32>(s_gl.efbH) - vp[1] - vp[3]),
                  static_cast<GLsizei>(vp[2]), static_cast<GLsizei>(vp[3]));
    gl.glDepthRange(vp[4], vp[5]);
    const int* sc = c->scissor;
    gl.glScissor(sc[0], s_gl.efbH - (sc[1] + sc[3]), sc[2], sc[3]);
    gl.glEnable(GL_SCISSOR_TEST);

    // All eight units are set, since a null handle has to clear what the last draw left there.
    // Sampling values live in the texture object, so they are set again for each use.
    for (int i = 0; i < 8; i++) {
        gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        gl.glBindTexture(GL_TEXTURE_2D, TexName(c->tex[i]));
        if (c->tex[i])
            SetSampler(c->samp[i]);
    }

    if (c->blend) {
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(BlendFactor(c->blendSrc), BlendFactor(c->blendDst));
        // Reverse subtraction takes the source from the destination.
        gl.glBlendEquation(c->blendRevSub ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD);
    } else {
        gl.glDisable(GL_BLEND);
    }
    if (c->depthTest)
        gl.glEnable(GL_DEPTH_TEST);
    else
        gl.glDisable(GL_DEPTH_TEST);
    // The mask keeps the index within the eight entries.
    gl.glDepthFunc(kDepth[c->depthFunc & 7]);
    gl.glDepthMask(c->depthWrite ? GL_TRUE : GL_FALSE);
    const GLboolean cw = c->colorWrite ? GL_TRUE : GL_FALSE;
    gl.glColorMask(cw, cw, cw, c->alphaWrite ? GL_TRUE : GL_FALSE);
    if (c->cull == 0) {
        gl.glDisable(GL_CULL_FACE);
    } else {
        gl.glEnable(GL_CULL_FACE);
        // Code 1 drops front faces, 2 back faces, and any other non-zero code both, which leaves
        // only lines and points visible.
        gl.glCullFace(c->cull == 1 ? GL_FRONT : c->cull == 2 ? GL_BACK : GL_FRONT_AND_BACK);
    }

    // Tested before the primitive code, which a mesh does not use: it is drawn as triangles.
    if (c->mesh) {
        DrawMesh(c->mesh);
        return;
    }
    if (c->prim < 0 || c->prim > GXR_POINTS)
        return;
    if (c->batch) {
        DrawPool(c);
        return;
    }
    // Single draws replace the whole buffer with their own vertices, so they start at 0.
    s_gl.meshConst = 0;
    BindVao(s_gl.vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, s_gl.vbo);
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(c->n) * kVertexStride;
    gl.glBufferData(GL_ARRAY_BUFFER, bytes, c->v, GL_STREAM_DRAW);
    g_gxUploadBytes += static_cast<u64>(bytes);
    gl.glDrawArrays(kPrims[c->prim], 0, static_cast<GLsizei>(c->n));
}

void GL_Clear(const f32* rgba, f32 depth)
{
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    // The scissor and the write masks also limit a clear, so they are opened here. GL_Draw sets
    // them anew for each draw.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    gl.glClearDepth(depth);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ForgetVao();
}

void GL_DrawImage(const u8* rgba, int w, int h, const int* dst)
{
    if (!s_imageTex) {
        gl.glGenTextures(1, &s_imageTex);
        gl.glGenFramebuffers(1, &s_imageFbo);
    }
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glBindTexture(GL_TEXTURE_2D, s_imageTex);
    // An image of the same size refills the storage. Another size needs new storage, which is then
    // attached to the reading framebuffer.
    if (w == s_imageW && h == s_imageH) {
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    } else {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        s_imageW = w;
        s_imageH = h;
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, s_imageFbo);
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_imageTex, 0);
    }
    // The scissor test would also cut the copy below.
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, s_imageFbo);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.fbo);
    // The data's first row is the picture's top. It goes to efbH - dst[1], the upper edge in GL's
    // count, which keeps the picture upright.
    gl.glBlitFramebuffer(0, 0, w, h, dst[0], s_gl.efbH - dst[1], dst[2], s_gl.efbH - dst[3], GL_COLOR_BUFFER_BIT,
                         GL_LINEAR);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    ForgetVao();
}

void GL_CopyDisp(const int* src)
{
    const float power = Port_GfxGammaPower();
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(g_port.window, &ww, &wh);
    int lb[4];
    // lb receives the x, y, width and height of the area inside the window that the picture is
    // scaled to.
    GX_Letterbox(ww, wh, src[2] - src[0], src[3] - src[1], lb);

    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Blackens the bars around the picture, where the back buffer would otherwise show old
    // content.
    gl.glClear(GL_COLOR_BUFFER_BIT);

    // An exponent of 1 changes no colour, so a scaled copy is enough and the shader pass is saved.
    if (power == 1.0f) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.fbo);
        gl.glBlitFramebuffer(src[0], s_gl.efbH - src[3], src[2], s_gl.efbH - src[1], lb[0], lb[1], lb[0] + lb[2],
                             lb[1] + lb[3], GL_COLOR_BUFFER_BIT, GL_LINEAR);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
        // Built at the first frame that needs it and kept until GL_Close.
        if (!s_gl.gammaProg) {
            GLuint vs = Compile(GL_VERTEX_SHADER, s_gammaVS);
            GLuint fs = Compile(GL_FRAGMENT_SHADER, s_gammaFS);
            s_gl.gammaProg = Link(vs, fs);
            GLint linked = 0;
            gl.glGetProgramiv(s_gl.gammaProg, GL_LINK_STATUS, &linked);
            if (!linked)
                Port_Fatal("Gamma shader link failed");
            gl.glDeleteShader(vs);
            gl.glDeleteShader(fs);
            s_gl.gammaRect = gl.glGetUniformLocation(s_gl.gammaProg, "uRect");
            s_gl.gammaPower = gl.glGetUniformLocation(s_gl.gammaProg, "uGamma");
            gl.glGenVertexArrays(1, &s_gl.gammaVao);
        }
        gl.glUseProgram(s_gl.gammaProg);
        const f32 fw = static_cast<f32>(s_gl.efbW), fh = static_cast<f32>(s_gl.efbH);
        // Turns the source edges into texture coordinates. Its top edge, src[1] = 0, becomes 1.0,
        // because the texture's last row is the picture's top.
        const f32 rect[4] = {static_cast<f32>(src[0]) / fw, 1.0f - static_cast<f32>(src[1]) / fh,
                             static_cast<f32>(src[2]) / fw, 1.0f - static_cast<f32>(src[3]) / fh};
        const f32 gamma[4] = {power, 0.0f, 0.0f, 0.0f};
        gl.glUniform4fv(s_gl.gammaRect, 1, rect);
        gl.glUniform4fv(s_gl.gammaPower, 1, gamma);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, s_gl.fboColor);
        // These are still as the last draw left them and could hide or blend the quad.
        gl.glDisable(GL_DEPTH_TEST);
        gl.glDisable(GL_CULL_FACE);
        gl.glDisable(GL_BLEND);
        gl.glViewport(lb[0], lb[1], lb[2], lb[3]);
        // The core profile refuses to draw without a vertex array, even one that holds no
        // attributes. It is bound behind BindVao's back, so ForgetVao follows.
        gl.glBindVertexArray(s_gl.gammaVao);
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        ForgetVao();
    }

    // Sets the window's alpha to the 1.0 chosen above and leaves colour alone; alpha from the
    // picture could make a composited window see-through.
    gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void GL_CopyEFB(void* tex, const int* src)
{
    if (!s_copyFbo)
        gl.glGenFramebuffers(1, &s_copyFbo);
    const int w = src[2] - src[0], h = src[3] - src[1];
    gl.glBindTexture(GL_TEXTURE_2D, TexName(tex));
    // The texture takes the size of the copied area, whatever it held before.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_copyFbo);
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, TexName(tex), 0);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.fbo);
    // The target runs from h down to 0, which puts the picture's top row into row 0, as in
    // uploaded textures. The size stays the same, so no filtering is needed.
    gl.glBlitFramebuffer(src[0], s_gl.efbH - src[3], src[2], s_gl.efbH - src[1], 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    ForgetVao();
}

// rgba must have room for efbW * efbH * 4 bytes. 0 means that no row buffer could be had, and rgba
// is then untouched.
int GL_ReadEFB(u8* rgba)
{
    const size_t row = static_cast<size_t>(s_gl.efbW) * 4;
    u8* tmp = static_cast<u8*>(malloc(row));
    if (!tmp)
        return 0;
    const GLenum err = gl.glGetError();
    if (err != GL_NO_ERROR)
        Port_Log("GL error 0x%X", err);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, s_gl.efbW, s_gl.efbH, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // GL delivers the bottom row first, so rows are swapped around the middle: of 480, row 0
    // trades with 479 and the last pair is 239 and 240. With an odd height the middle row stays.
    for (int y = 0; y < s_gl.efbH / 2; y++) {
        u8* a = rgba + static_cast<size_t>(y) * row;
        u8* b = rgba + static_cast<size_t>(s_gl.efbH - 1 - y) * row;
        std::memcpy(tmp, a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp, row);
    }
    free(tmp);
    return 1;
}

void GL_Present()
{
    if (s_gl.progs) {
        u32 pending = 0;
        // Only counts. A pending program is polled when a draw asks for it, so one no longer drawn
        // with stays in this number.
        for (int i = 0; i < kProgSlots; i++)
            pending += s_gl.progs[i].state == PROG_PENDING ? 1 : 0;
        g_gxShaderStats.pending = pending;
        g_gxShaderStats.programs = static_cast<u32>(s_gl.nProgs);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ApplySwapInterval();
    // Without a visible window there is nothing to swap, so the commands are only passed on to the
    // driver.
    if (Port_ViewerHeadless()) {
        gl.glFlush();
        return;
    }
    // The pair encloses only the swap, which can block until the display's next refresh.
    Port_InterruptWindowBegin();
    SDL_GL_SwapWindow(g_port.window);
    Port_InterruptWindowEnd();
}

void* GL_MeshIndices(const u16* idx, u32 n)
{
    GLMesh* m = static_cast<GLMesh*>(calloc(1, sizeof(GLMesh)));
    if (!m)
        return nullptr;
    gl.glGenBuffers(1, &m->buf);
    // Uploaded through the array target, because binding an element buffer would change whichever
    // vertex array is bound now.
    gl.glBindBuffer(GL_ARRAY_BUFFER, m->buf);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 2, idx, GL_STATIC_DRAW);
    g_gxUploadBytes += static_cast<u64>(n) * 2;
    return m;
}

void* GL_MeshVertices(const GXMeshVertex* v, u32 n, int skinned, void* idx)
{
    GLMesh* m = static_cast<GLMesh*>(calloc(1, sizeof(GLMesh)));
    if (!m)
        return nullptr;
    m->skinned = skinned;
    gl.glGenVertexArrays(1, &m->vao);
    // Bound directly, so s_boundVao is set by hand on the next line.
    gl.glBindVertexArray(m->vao);
    s_boundVao = m->vao;
    gl.glGenBuffers(1, &m->buf);
    gl.glBindBuffer(GL_ARRAY_BUFFER, m->buf);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * kMeshStride, v, GL_STATIC_DRAW);
    g_gxUploadBytes += static_cast<u64>(n) * kMeshStride;
    // The layout of GXMeshVertex, shorter than GXVertex. Attributes 3 and 5 to 11 stay off and
    // come from the constants in DrawMesh, as does 12 for a rigid mesh.
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kMeshStride, reinterpret_cast<void*>(0));
    gl.glEnableVertexAttribArray(1);
    gl.glVertexAttribPointer(1, 4, GL_BYTE, GL_TRUE, kMeshStride, reinterpret_cast<void*>(12));
    gl.glEnableVertexAttribArray(2);
    gl.glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, kMeshStride, reinterpret_cast<void*>(16));
    gl.glEnableVertexAttribArray(4);
    gl.glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, kMeshStride, reinterpret_cast<void*>(20));
    if (skinned) {
        gl.glEnableVertexAttribArray(12);
        gl.glVertexAttribPointer(12, 1, GL_FLOAT, GL_FALSE, kMeshStride, reinterpret_cast<void*>(28));
    }
    // The element buffer binding is stored in the bound vertex array, so DrawMesh has to bind only
    // the array.
    if (idx)
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLMesh*>(idx)->buf);
    return m;
}

void GL_MeshDestroy(void* handle)
{
    GLMesh* m = static_cast<GLMesh*>(handle);
    if (!m)
        return;
    // Deleting the bound array would reset GL to 0 while s_boundVao kept the old name, and GL may
    // give that name to a new array.
    if (m->vao && m->vao == s_boundVao) {
        gl.glBindVertexArray(s_gl.vao);
        s_boundVao = s_gl.vao;
    }
    if (m->vao)
        gl.glDeleteVertexArrays(1, &m->vao);
    gl.glDeleteBuffers(1, &m->buf);
    free(m);
}

// Starts copying the frame into a buffer and returns without waiting for the pixels; GL_GrabFetch
// collects them. A slot whose last grab was not fetched is refused.
int GL_GrabStart(int slot)
{
    if (slot < 0 || slot > 1 || s_grab[slot].fence)
        return 0;
    GLGrabSlot& g = s_grab[slot];
    if (!g.pbo)
        gl.glGenBuffers(1, &g.pbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, g.pbo);
    gl.glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(s_gl.efbW) * s_gl.efbH * 4, nullptr,
                    GL_STREAM_READ);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound the pointer is an offset, so null means the buffer's start.
    gl.glReadPixels(0, 0, s_gl.efbW, s_gl.efbH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Left bound, it would make GL_ReadEFB's pointer count as an offset too.
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    g.fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Pushes the fence to the GPU, so that it can complete before anyone asks for it.
    gl.glFlush();
    g.w = s_gl.efbW;
    g.h = s_gl.efbH;
    return g.fence ? 1 : 0;
}

// Answers 1 with the picture copied, 0 when it is not ready and wait is 0, and -1 when nothing was
// started or the grab failed. dst needs g.h rows of stride bytes.
int GL_GrabFetch(int slot, u8* dst, int stride, int maxW, int maxH, int* outW, int* outH, int wait)
{
    if (slot < 0 || slot > 1 || !s_grab[slot].fence)
        return -1;
    GLGrabSlot& g = s_grab[slot];
    GLenum r;
    if (!wait) {
        r = gl.glClientWaitSync(g.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
        if (r == GL_TIMEOUT_EXPIRED)
            return 0;
    } else {
        // Waits one second, then up to four more, so a stalled GPU holds the caller for about five
        // seconds at most.
        r = gl.glClientWaitSync(g.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
        for (int i = 0; i < 4 && r == GL_TIMEOUT_EXPIRED; i++)
            r = gl.glClientWaitSync(g.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull);
    }
    // The slot is free from here on whatever follows, so a grab that failed or is too large cannot
    // be fetched again.
    gl.glDeleteSync(g.fence);
    g.fence = nullptr;
    if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED)
        return -1;
    if (g.w > maxW || g.h > maxH)
        return -1;
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, g.pbo);
    const size_t row = static_cast<size_t>(g.w) * 4;
    const u8* src = static_cast<const u8*>(
        gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(row) * g.h, GL_MAP_READ_BIT));
    if (!src) {
        gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return -1;
    }
    // Takes the rows from last to first to put the top row first. stride may be larger than a row,
    // and the bytes between are left alone.
    for (int y = 0; y < g.h; y++)
        std::memcpy(dst + static_cast<size_t>(y) * stride, src + static_cast<size_t>(g.h - 1 - y) * row, row);
    gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    *outW = g.w;
    *outH = g.h;
    return 1;
}

} // namespace

// Filled by position, so the order has to match the fields of GXRenderer.
GXRenderer g_gxGL = {GL_Name,       GL_Open,        GL_Close,        GL_Init,       GL_Resize,       GL_TexFormat,
                     GL_TexCreate,  GL_TexUpload,   GL_TexDestroy,   GL_Draw,       GL_Clear,        GL_DrawImage,
                     GL_CopyDisp,   GL_CopyEFB,     GL_ReadEFB,      GL_Present,    GL_MeshIndices,  GL_MeshVertices,
                     GL_MeshDestroy, GL_GrabStart,  GL_GrabFetch};

// The general and special counts grow with each GL_Draw, while pending and programs are replaced
// at each present.
GXShaderStats g_gxShaderStats;
// Counts vertex and index bytes only; textures and uniforms are not included.
u64 g_gxUploadBytes;
