// gpu_renderer.cpp -- the renderer table on SDL's GPU interface (Vulkan or
// Metal). Draws are not executed at once: they are recorded with their
// vertices and uniform blocks and turned into one copy pass and one render
// pass at the next flush point (clear, resize, image, copies, read-backs,
// display copy, present). Shaders are compiled ahead of time by the build.
#include <SDL3/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gfx_config.h"
#include "gpu_pipeline_keys.h"
#include "gpu_renderer.h"
#include "gpu_shaders.h"
#include "gpu_tev_variants.h"
#include "gx_neighbours.h"
#include "gx_render.h"
#include "port_services.h"
#include "port_state.h"
#include "sdk_os.h"

GPURecordStats g_gpuStats;
u32 g_gxCopyPasses;
u64 g_gxStagingBytes;

namespace {

// The shader formats this build holds; SDL is asked for these only.
constexpr SDL_GPUShaderFormat kFormats = SDL_GPU_SHADERFORMAT_SPIRV | SDL_GPU_SHADERFORMAT_MSL;

constexpr int kPipelineTableSize = 1024;
constexpr int kMaxSamplers = 64;
constexpr u32 kOneOffUpload = 0x800000; // uploads above this take a transfer buffer of their own
constexpr u32 kSubAlign = 512;

enum : u32 { LAYOUT_GXVERTEX = 0, LAYOUT_MESH_SKINNED = 1, LAYOUT_MESH = 2 };

/** The state a pipeline is made of; its key packs it (blend factors are kept when blending is off). */
struct PipeState {
    u32 prim; // 0 triangles, 1 triangle strip, 2 lines, 3 line strip, 4 points
    u32 blend, src, dst, revSub;
    u32 depthTest, depthFunc, depthWrite;
    u32 colorWrite, alphaWrite;
    u32 cull;   // 0 none, 1 front, 2 back
    u32 layout; // LAYOUT_*
    u32 shader; // 0 the general pixel shader, else the precompiled row + 1
};

constexpr u32 PipeKey(const PipeState& s)
{
    return (s.prim & 7u) | (s.blend & 1u) << 3 | (s.src & 15u) << 4 | (s.dst & 15u) << 8 | (s.revSub & 1u) << 12 |
           (s.depthTest & 1u) << 13 | (s.depthFunc & 7u) << 14 | (s.depthWrite & 1u) << 17 |
           (s.colorWrite & 1u) << 18 | (s.alphaWrite & 1u) << 19 | (s.cull & 3u) << 20 | (s.layout & 3u) << 22 |
           s.shader << 24;
}

constexpr u32 PipeKeyWith(PipeState s, u32 layout, u32 shader)
{
    s.layout = layout;
    s.shader = shader;
    return PipeKey(s);
}

// The states a race's first seconds draw with. A player with no kept keys
// (a new one, or one whose file was dropped) has them made before the first
// frame too, so that the race's start makes no pipeline of its own: making
// them in its first frames took over 100 ms of a frame on a software driver.
// Shaders are named by their precompiled rows (gpu_tev_variants.h) + 1.
constexpr PipeState kOpaqueMesh{0, 0, 6, 7, 0, 1, 3, 1, 1, 0, 1, 0, 0};
constexpr PipeState kShadowCount{0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 1, LAYOUT_GXVERTEX, 0};
constexpr PipeState kShadowUncount{0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 2, LAYOUT_GXVERTEX, 0};
constexpr PipeState kShadowDarken{0, 1, 6, 7, 0, 1, 1, 0, 1, 1, 1, LAYOUT_GXVERTEX, 12};
constexpr PipeState kSeeThroughMesh{0, 1, 6, 7, 0, 1, 3, 0, 1, 1, 0, LAYOUT_MESH, 0};
constexpr PipeState kScreen{0, 1, 1, 0, 0, 0, 3, 0, 1, 1, 0, LAYOUT_GXVERTEX, 0}; // a 2D draw over the frame
constexpr PipeState kScreenAdd{0, 1, 1, 1, 0, 0, 3, 0, 1, 1, 0, LAYOUT_GXVERTEX, 0};
constexpr PipeState kScreenAlpha{0, 1, 6, 7, 0, 0, 3, 0, 1, 1, 0, LAYOUT_GXVERTEX, 0};
constexpr PipeState kScreenNoAlpha{0, 1, 1, 0, 0, 0, 3, 0, 1, 0, 0, LAYOUT_GXVERTEX, 0};
constexpr PipeState kScreenAddNoAlpha{0, 1, 1, 1, 0, 0, 3, 0, 1, 0, 0, LAYOUT_GXVERTEX, 0};
constexpr PipeState kScreenAlphaNoAlpha{0, 1, 6, 7, 0, 0, 3, 0, 1, 0, 0, LAYOUT_GXVERTEX, 0};
constexpr u32 kStartKeys[] = {
    PipeKeyWith(kOpaqueMesh, LAYOUT_MESH_SKINNED, 2),  PipeKeyWith(kOpaqueMesh, LAYOUT_MESH, 2),
    PipeKeyWith(kOpaqueMesh, LAYOUT_MESH, 1),          PipeKeyWith(kOpaqueMesh, LAYOUT_MESH_SKINNED, 11),
    PipeKeyWith(kOpaqueMesh, LAYOUT_MESH, 11),         PipeKeyWith(kOpaqueMesh, LAYOUT_MESH, 10),
    PipeKeyWith(kOpaqueMesh, LAYOUT_MESH_SKINNED, 9),  PipeKeyWith(kOpaqueMesh, LAYOUT_MESH, 9),
    PipeKeyWith(kOpaqueMesh, LAYOUT_MESH, 5),          PipeKeyWith(kShadowCount, LAYOUT_GXVERTEX, 2),
    PipeKeyWith(kShadowUncount, LAYOUT_GXVERTEX, 2),   PipeKeyWith(kShadowCount, LAYOUT_GXVERTEX, 9),
    PipeKeyWith(kShadowUncount, LAYOUT_GXVERTEX, 9),   PipeKey(kShadowDarken),
    PipeKeyWith(kSeeThroughMesh, LAYOUT_MESH, 9),      PipeKeyWith(kScreen, LAYOUT_GXVERTEX, 5),
    PipeKeyWith(kScreenAdd, LAYOUT_GXVERTEX, 9),       PipeKeyWith(kScreenAdd, LAYOUT_GXVERTEX, 5),
    PipeKeyWith(kScreenAlpha, LAYOUT_GXVERTEX, 5),     PipeKeyWith(kScreenAlphaNoAlpha, LAYOUT_GXVERTEX, 5),
    PipeKeyWith(kScreenNoAlpha, LAYOUT_GXVERTEX, 5),   PipeKeyWith(kScreenAddNoAlpha, LAYOUT_GXVERTEX, 9),
    PipeKeyWith(kScreenAddNoAlpha, LAYOUT_GXVERTEX, 5),
};
static_assert([] {
    for (u32 key : kStartKeys)
        if (key >> 24 > u32(kGPUTevVariants))
            return false;
    return true;
}());

const SDL_GPUTextureFormat s_texFmt[GXR_TEX_COUNT] = {
    SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREFORMAT_BC1_RGBA_UNORM, SDL_GPU_TEXTUREFORMAT_INVALID,
    SDL_GPU_TEXTUREFORMAT_BC3_RGBA_UNORM};

const SDL_GPUBlendFactor s_blend[10] = {
    SDL_GPU_BLENDFACTOR_ZERO,      SDL_GPU_BLENDFACTOR_ONE,       SDL_GPU_BLENDFACTOR_SRC_COLOR,
    SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_COLOR, SDL_GPU_BLENDFACTOR_DST_COLOR, SDL_GPU_BLENDFACTOR_ONE_MINUS_DST_COLOR,
    SDL_GPU_BLENDFACTOR_SRC_ALPHA, SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_GPU_BLENDFACTOR_DST_ALPHA,
    SDL_GPU_BLENDFACTOR_ONE_MINUS_DST_ALPHA};

const SDL_GPUCompareOp s_compare[8] = {SDL_GPU_COMPAREOP_NEVER,           SDL_GPU_COMPAREOP_LESS,
                                       SDL_GPU_COMPAREOP_EQUAL,           SDL_GPU_COMPAREOP_LESS_OR_EQUAL,
                                       SDL_GPU_COMPAREOP_GREATER,         SDL_GPU_COMPAREOP_NOT_EQUAL,
                                       SDL_GPU_COMPAREOP_GREATER_OR_EQUAL, SDL_GPU_COMPAREOP_ALWAYS};

const GPUShaderCode* const s_tevCode[kGPUTevVariants] = {&gpu_gx_tev0, &gpu_gx_tev1,  &gpu_gx_tev2, &gpu_gx_tev3,
                                                         &gpu_gx_tev4, &gpu_gx_tev5,  &gpu_gx_tev6, &gpu_gx_tev7,
                                                         &gpu_gx_tev8, &gpu_gx_tev9,  &gpu_gx_tev10, &gpu_gx_tev11};

/** A growable recording list; emptied, not freed, at each flush. */
template <typename T> struct List {
    T* items;
    u32 count, cap;

    T* Grow(u32 more)
    {
        if (count + more > cap) {
            u32 n = cap ? cap : 64;
            while (n < count + more)
                n *= 2;
            T* p = static_cast<T*>(realloc(items, static_cast<size_t>(n) * sizeof(T)));
            if (!p)
                Port_Fatal("out of memory (renderer)");
            items = p;
            cap = n;
        }
        T* at = items + count;
        count += more;
        return at;
    }
    void Push(const T& v) { *Grow(1) = v; }
    void Free()
    {
        free(items);
        *this = {};
    }
};

struct Draw {
    u32 pipe; // its pipeline's entry in s_gpu.pipes, made by the flush if new
    u32 firstVertex, numVertices;
    SDL_GPUBuffer* meshVtx;
    SDL_GPUBuffer* meshIdx;
    u32 meshSlot;
    u32 vs, fs;
    SDL_GPUTexture* tex[8];
    SDL_GPUSampler* samp[8];
    SDL_GPUViewport viewport;
    SDL_Rect scissor;
};

struct Upload {
    SDL_GPUTexture* tex;
    u32 level, w, h, offset;
};

struct BufUpload {
    SDL_GPUBuffer* buf;
    u32 offset, size;
};

struct GPUMesh {
    SDL_GPUBuffer* buf;
    u32 bytes;
    int skinned;
};

struct GPUGrabSlot {
    SDL_GPUTransferBuffer* tb;
    u32 size;
    SDL_GPUFence* fence;
    int w, h;
};

struct PipeEntry {
    u32 key;
    SDL_GPUGraphicsPipeline* pipeline; // null until the next flush makes it
    int drawn; // a draw of this run has used it (it may have been made ahead)
};

/** A shader's resource counts, as SDL keys the layouts its pipelines share. */
struct ShaderCounts {
    SDL_GPUShader* shader;
    u32 samplers; // every shader here has one uniform block and no storage
};

struct SamplerEntry {
    u32 key;
    SDL_GPUSampler* sampler;
};

struct GPURendererState {
    SDL_GPUDevice* dev;
    SDL_GPUTextureFormat swapFmt, depthFmt;
    SDL_GPUShader *vs, *fs, *presentVS, *presentFS;
    SDL_GPUGraphicsPipeline* present;
    SDL_GPUShader* tevFS[kGPUTevVariants];
    SDL_GPUTexture *efb, *efbDepth;
    int efbW, efbH;
    SDL_GPUTexture* black;
    SDL_GPUTexture* image;
    int imageW, imageH;
    SDL_GPUSampler* linearClamp;
    u8 texFormats[GXR_TEX_COUNT];
    SDL_GPUCommandBuffer* cmd;
    SDL_GPUTexture* swapTex;
    u32 swapW, swapH;
    SDL_GPUFence* idleFence;
    List<GXVertex> verts;
    List<Draw> draws;
    List<GXVSUniforms> vsU;
    List<GXFSUniforms> fsU;
    List<u8> staging;
    List<Upload> uploads;
    List<BufUpload> bufUploads;
    List<SDL_GPUTexture*> released;
    List<SDL_GPUBuffer*> releasedBufs;
    SDL_GPUBuffer* meshConst;
    int clearPending;
    f32 clearColor[4];
    f32 clearDepth;
    SDL_GPUBuffer* vbuf;
    u32 vbufSize, vbufUsed, vbufBase;
    SDL_GPUTransferBuffer* tbuf;
    u32 tbufSize, tbufUsed;
    int curFrag;
    int tevGen;
    int vsyncApplied;
    List<PipeEntry> pipes;
    int lastPipe;
    int pipesLogged;
    List<u32> pending; // entries of pipes whose pipelines are still to make
    List<u32> makeRest; // MakePipelines' entries for the helpers, and their shaders
    List<SDL_GPUShader*> makeFS;
    ShaderCounts shaderCounts[8 + kGPUTevVariants];
    int nShaderCounts;
    u32 layouts[8 + kGPUTevVariants]; // the layout classes of pipelines made so far
    int nLayouts;
    // The keys of recent runs and of this one (`run`), saved in keysPath.
    List<GPUKeyEntry> keys;
    u32 run;
    int keysDirty;
    u64 keysSavedNs;
    char* keysPath;
    // The save in flight: a synced write waits on the disk, tens of
    // milliseconds on a busy one, so it is done beside the frames.
    SDL_Thread* keysSaver;
    GPUKeyList keysSaving;
    char keysError[256];
    SamplerEntry samplers[kMaxSamplers];
    int nSamplers;
    // Distinct addresses tbuf was mapped at since it was made (for the staging estimate).
    void* tbufMaps[64];
    int nTbufMaps;
};

GPURendererState s_gpu;
GPUGrabSlot s_grab[2];

const char* DriverName() { return g_port.gpuDriver ? g_port.gpuDriver : "vulkan"; }

u32 AlignUp(u32 v, u32 a) { return (v + a - 1) / a * a; }

SDL_GPUCommandBuffer* Cmd()
{
    if (!s_gpu.cmd) {
        s_gpu.cmd = SDL_AcquireGPUCommandBuffer(s_gpu.dev);
        if (!s_gpu.cmd)
            Port_Fatal("SDL_AcquireGPUCommandBuffer failed: %s", SDL_GetError());
        s_gpu.vbufUsed = 0;
        s_gpu.tbufUsed = 0;
    }
    return s_gpu.cmd;
}

SDL_GPUShader* Shader(const GPUShaderCode& code, SDL_GPUShaderStage stage, u32 samplers)
{
    SDL_GPUShaderCreateInfo info{};
    const SDL_GPUShaderFormat have = SDL_GetGPUShaderFormats(s_gpu.dev);
    if (have & SDL_GPU_SHADERFORMAT_SPIRV) {
        info.code = code.spv;
        info.code_size = code.spvSize;
        info.entrypoint = "main";
        info.format = SDL_GPU_SHADERFORMAT_SPIRV;
    } else if (have & SDL_GPU_SHADERFORMAT_MSL) {
        info.code = reinterpret_cast<const Uint8*>(code.msl);
        info.code_size = std::strlen(code.msl);
        info.entrypoint = "main0";
        info.format = SDL_GPU_SHADERFORMAT_MSL;
    } else {
        Port_Fatal("The %s renderer needs a shader format this build doesn't have", SDL_GetGPUDeviceDriver(s_gpu.dev));
    }
    info.stage = stage;
    info.num_samplers = samplers;
    info.num_uniform_buffers = 1;
    SDL_GPUShader* sh = SDL_CreateGPUShader(s_gpu.dev, &info);
    if (!sh)
        Port_Fatal("SDL_CreateGPUShader failed: %s", SDL_GetError());
    if (s_gpu.nShaderCounts < static_cast<int>(SDL_arraysize(s_gpu.shaderCounts)))
        s_gpu.shaderCounts[s_gpu.nShaderCounts++] = ShaderCounts{sh, samplers};
    return sh;
}

SDL_GPUTexture* CreateTexture(SDL_GPUTextureFormat format, SDL_GPUTextureUsageFlags usage, int w, int h, int levels)
{
    SDL_GPUTextureCreateInfo info{};
    info.type = SDL_GPU_TEXTURETYPE_2D;
    info.format = format;
    info.usage = usage;
    info.width = static_cast<Uint32>(w);
    info.height = static_cast<Uint32>(h);
    info.layer_count_or_depth = 1;
    info.num_levels = static_cast<Uint32>(levels);
    info.sample_count = SDL_GPU_SAMPLECOUNT_1;
    return SDL_CreateGPUTexture(s_gpu.dev, &info);
}

/** Copies n bytes into the staging area at the next multiple of align; answers their offset. */
u32 Stage(const void* data, u32 n, u32 padTo, u32 align)
{
    const u32 old = s_gpu.staging.count;
    const u32 at = AlignUp(old, align);
    s_gpu.staging.Grow(at - old + padTo);
    u8* base = s_gpu.staging.items;
    std::memset(base + old, 0, at - old);
    std::memcpy(base + at, data, n);
    if (padTo > n)
        std::memset(base + at + n, 0, padTo - n);
    return at;
}

u32 TexBytes(int fmt, int w, int h)
{
    if (fmt == GXR_TEX_RGBA8)
        return static_cast<u32>(w) * static_cast<u32>(h) * 4;
    const u32 blocks = static_cast<u32>((w + 3) / 4) * static_cast<u32>((h + 3) / 4);
    return blocks * (fmt == GXR_TEX_BC3 ? 16 : 8);
}

void StageTexture(SDL_GPUTexture* tex, int level, int w, int h, const void* data, u32 bytes)
{
    const u32 off = Stage(data, bytes, bytes, kSubAlign);
    s_gpu.uploads.Push(Upload{tex, static_cast<u32>(level), static_cast<u32>(w), static_cast<u32>(h), off});
}

SDL_GPUBuffer* StaticBuffer(SDL_GPUBufferUsageFlags usage, const void* data, u32 size)
{
    const u32 rounded = AlignUp(size, 4);
    SDL_GPUBufferCreateInfo info{};
    info.usage = usage;
    info.size = rounded;
    SDL_GPUBuffer* buf = SDL_CreateGPUBuffer(s_gpu.dev, &info);
    if (!buf) {
        Port_Log("SDL_CreateGPUBuffer (%u bytes) failed: %s", rounded, SDL_GetError());
        return nullptr;
    }
    const u32 off = Stage(data, size, rounded, 16);
    s_gpu.bufUploads.Push(BufUpload{buf, off, rounded});
    return buf;
}

void CreateEFB()
{
    s_gpu.efb = CreateTexture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                              SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET, s_gpu.efbW, s_gpu.efbH,
                              1);
    s_gpu.efbDepth =
        CreateTexture(s_gpu.depthFmt, SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET, s_gpu.efbW, s_gpu.efbH, 1);
    if (!s_gpu.efb || !s_gpu.efbDepth)
        Port_Fatal("Could not create the EFB: %s", SDL_GetError());
}

void NoteTbufMap(void* p)
{
    for (int i = 0; i < s_gpu.nTbufMaps; i++)
        if (s_gpu.tbufMaps[i] == p)
            return;
    if (s_gpu.nTbufMaps < 64)
        s_gpu.tbufMaps[s_gpu.nTbufMaps++] = p;
    g_gxStagingBytes = static_cast<u64>(s_gpu.nTbufMaps) * s_gpu.tbufSize;
}

/**
 * Places `total` bytes in a sub-allocated buffer: a bigger one when they do
 * not fit its size, else after what this command buffer used (512-aligned),
 * else from 0 with cycling. Answers the offset and whether to cycle.
 */
u32 SubAllocate(u32 total, u32* size, u32* used, bool* cycle, bool* grow)
{
    *grow = false;
    *cycle = *used == 0;
    if (total > *size) {
        *grow = true;
        *used = total;
        return 0;
    }
    u32 off = AlignUp(*used, kSubAlign);
    if (off > *size || total > *size - off) {
        off = 0;
        *cycle = true;
    }
    *used = off + total;
    return off;
}

SDL_GPUTransferBuffer* TransferBuffer(SDL_GPUTransferBufferUsage usage, u32 size)
{
    SDL_GPUTransferBufferCreateInfo info{};
    info.usage = usage;
    info.size = size;
    return SDL_CreateGPUTransferBuffer(s_gpu.dev, &info);
}

void RenderPass();

void Flush()
{
    if (!s_gpu.draws.count && !s_gpu.uploads.count && !s_gpu.bufUploads.count && !s_gpu.clearPending &&
        !s_gpu.verts.count)
        return;
    SDL_GPUCommandBuffer* cmd = Cmd();

    const u32 A = AlignUp(s_gpu.staging.count, 16);
    const u32 V = s_gpu.verts.count * static_cast<u32>(sizeof(GXVertex));
    const u32 total = A + V;
    if (s_gpu.uploads.count || s_gpu.bufUploads.count || V) {
        SDL_GPUTransferBuffer* tb;
        u32 off = 0;
        bool cycle = true, oneOff = false;
        if (total > kOneOffUpload) {
            tb = TransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, total);
            if (!tb)
                Port_Fatal("SDL_CreateGPUTransferBuffer (%u bytes) failed: %s", total, SDL_GetError());
            oneOff = true;
        } else {
            bool grow;
            off = SubAllocate(total, &s_gpu.tbufSize, &s_gpu.tbufUsed, &cycle, &grow);
            if (grow) {
                if (s_gpu.tbuf)
                    SDL_ReleaseGPUTransferBuffer(s_gpu.dev, s_gpu.tbuf);
                s_gpu.tbufSize = total + total / 2;
                s_gpu.tbuf = TransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, s_gpu.tbufSize);
                if (!s_gpu.tbuf)
                    Port_Fatal("SDL_CreateGPUTransferBuffer failed: %s", SDL_GetError());
                s_gpu.nTbufMaps = 0;
            }
            tb = s_gpu.tbuf;
        }
        u8* map = static_cast<u8*>(SDL_MapGPUTransferBuffer(s_gpu.dev, tb, cycle));
        if (!map)
            Port_Fatal("SDL_MapGPUTransferBuffer failed: %s", SDL_GetError());
        if (!oneOff)
            NoteTbufMap(map);
        if (s_gpu.staging.count)
            std::memcpy(map + off, s_gpu.staging.items, s_gpu.staging.count);
        if (V)
            std::memcpy(map + off + A, s_gpu.verts.items, V);
        SDL_UnmapGPUTransferBuffer(s_gpu.dev, tb);
        g_gxCopyPasses++;
        SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
        for (u32 i = 0; i < s_gpu.uploads.count; i++) {
            const Upload& u = s_gpu.uploads.items[i];
            SDL_GPUTextureTransferInfo src{};
            src.transfer_buffer = tb;
            src.offset = off + u.offset;
            SDL_GPUTextureRegion dst{};
            dst.texture = u.tex;
            dst.mip_level = u.level;
            dst.w = u.w;
            dst.h = u.h;
            dst.d = 1;
            SDL_UploadToGPUTexture(copy, &src, &dst, false);
        }
        if (V) {
            bool vcycle, grow;
            s_gpu.vbufBase = SubAllocate(V, &s_gpu.vbufSize, &s_gpu.vbufUsed, &vcycle, &grow);
            if (grow) {
                if (s_gpu.vbuf)
                    s_gpu.releasedBufs.Push(s_gpu.vbuf);
                SDL_GPUBufferCreateInfo info{};
                info.usage = SDL_GPU_BUFFERUSAGE_VERTEX;
                info.size = V + V / 2;
                s_gpu.vbuf = SDL_CreateGPUBuffer(s_gpu.dev, &info);
                if (!s_gpu.vbuf)
                    Port_Fatal("SDL_CreateGPUBuffer failed: %s", SDL_GetError());
                s_gpu.vbufSize = info.size;
            }
            SDL_GPUTransferBufferLocation src{tb, off + A};
            SDL_GPUBufferRegion dst{s_gpu.vbuf, s_gpu.vbufBase, V};
            SDL_UploadToGPUBuffer(copy, &src, &dst, vcycle);
            g_gxUploadBytes += V;
        }
        for (u32 i = 0; i < s_gpu.bufUploads.count; i++) {
            const BufUpload& b = s_gpu.bufUploads.items[i];
            SDL_GPUTransferBufferLocation src{tb, off + b.offset};
            SDL_GPUBufferRegion dst{b.buf, 0, b.size};
            SDL_UploadToGPUBuffer(copy, &src, &dst, false);
            g_gxUploadBytes += b.size;
        }
        SDL_EndGPUCopyPass(copy);
        if (oneOff)
            SDL_ReleaseGPUTransferBuffer(s_gpu.dev, tb);
    }
    if (s_gpu.clearPending || s_gpu.draws.count)
        RenderPass();

    s_gpu.draws.count = s_gpu.verts.count = s_gpu.vsU.count = s_gpu.fsU.count = 0;
    s_gpu.staging.count = s_gpu.uploads.count = s_gpu.bufUploads.count = 0;
    for (u32 i = 0; i < s_gpu.released.count; i++)
        SDL_ReleaseGPUTexture(s_gpu.dev, s_gpu.released.items[i]);
    for (u32 i = 0; i < s_gpu.releasedBufs.count; i++)
        SDL_ReleaseGPUBuffer(s_gpu.dev, s_gpu.releasedBufs.items[i]);
    s_gpu.released.count = s_gpu.releasedBufs.count = 0;
}

void MakePendingPipelines();

void RenderPass()
{
    MakePendingPipelines();
    SDL_GPUColorTargetInfo color{};
    color.texture = s_gpu.efb;
    color.load_op = s_gpu.clearPending ? SDL_GPU_LOADOP_CLEAR : SDL_GPU_LOADOP_LOAD;
    color.store_op = SDL_GPU_STOREOP_STORE;
    color.clear_color = SDL_FColor{s_gpu.clearColor[0], s_gpu.clearColor[1], s_gpu.clearColor[2], s_gpu.clearColor[3]};
    SDL_GPUDepthStencilTargetInfo depth{};
    depth.texture = s_gpu.efbDepth;
    depth.load_op = color.load_op;
    depth.store_op = SDL_GPU_STOREOP_STORE;
    depth.clear_depth = s_gpu.clearDepth;
    depth.stencil_load_op = SDL_GPU_LOADOP_DONT_CARE;
    depth.stencil_store_op = SDL_GPU_STOREOP_DONT_CARE;
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(s_gpu.cmd, &color, 1, &depth);

    SDL_GPUGraphicsPipeline* pipe = nullptr;
    u32 vsAt = UINT32_MAX, fsAt = UINT32_MAX;
    SDL_GPUBuffer* boundVtx = nullptr;
    u32 boundOff = UINT32_MAX;
    SDL_GPUBuffer* boundIdx = nullptr;
    const Draw* prev = nullptr;
    for (u32 i = 0; i < s_gpu.draws.count; i++) {
        const Draw& d = s_gpu.draws.items[i];
        SDL_GPUGraphicsPipeline* const dp = s_gpu.pipes.items[d.pipe].pipeline;
        if (dp != pipe) {
            SDL_BindGPUGraphicsPipeline(pass, dp);
            pipe = dp;
            vsAt = fsAt = UINT32_MAX;
        }
        // SDL starts a new descriptor set at every sampler binding and the
        // driver takes every state call as a change: a software driver pays
        // for each on its submitting thread, so only what changed is sent.
        if (!prev || std::memcmp(&d.viewport, &prev->viewport, sizeof d.viewport) != 0)
            SDL_SetGPUViewport(pass, &d.viewport);
        if (!prev || std::memcmp(&d.scissor, &prev->scissor, sizeof d.scissor) != 0)
            SDL_SetGPUScissor(pass, &d.scissor);
        if (!prev || std::memcmp(d.tex, prev->tex, sizeof d.tex) != 0 ||
            std::memcmp(d.samp, prev->samp, sizeof d.samp) != 0) {
            SDL_GPUTextureSamplerBinding tb[8];
            for (int k = 0; k < 8; k++)
                tb[k] = SDL_GPUTextureSamplerBinding{d.tex[k], d.samp[k]};
            SDL_BindGPUFragmentSamplers(pass, 0, tb, 8);
        }
        prev = &d;
        if (d.vs != vsAt) {
            SDL_PushGPUVertexUniformData(s_gpu.cmd, 0, &s_gpu.vsU.items[d.vs], sizeof(GXVSUniforms));
            vsAt = d.vs;
            g_gpuStats.vsPushes++;
        }
        if (d.fs != fsAt) {
            SDL_PushGPUFragmentUniformData(s_gpu.cmd, 0, &s_gpu.fsU.items[d.fs], sizeof(GXFSUniforms));
            fsAt = d.fs;
            g_gpuStats.fsPushes++;
        }
        if (d.meshVtx) {
            const u32 off = d.meshSlot * 16;
            if (boundVtx != d.meshVtx || boundOff != off) {
                const SDL_GPUBufferBinding b[2] = {{d.meshVtx, 0}, {s_gpu.meshConst, off}};
                SDL_BindGPUVertexBuffers(pass, 0, b, 2);
                boundVtx = d.meshVtx;
                boundOff = off;
            }
            if (d.meshIdx) {
                if (boundIdx != d.meshIdx) {
                    const SDL_GPUBufferBinding b{d.meshIdx, 0};
                    SDL_BindGPUIndexBuffer(pass, &b, SDL_GPU_INDEXELEMENTSIZE_16BIT);
                    boundIdx = d.meshIdx;
                }
                SDL_DrawGPUIndexedPrimitives(pass, d.numVertices, 1, d.firstVertex, 0, 0);
            } else {
                SDL_DrawGPUPrimitives(pass, d.numVertices, 1, d.firstVertex, 0);
            }
        } else {
            if (boundVtx != s_gpu.vbuf || boundOff != s_gpu.vbufBase) {
                const SDL_GPUBufferBinding b{s_gpu.vbuf, s_gpu.vbufBase};
                SDL_BindGPUVertexBuffers(pass, 0, &b, 1);
                boundVtx = s_gpu.vbuf;
                boundOff = s_gpu.vbufBase;
            }
            SDL_DrawGPUPrimitives(pass, d.numVertices, 1, d.firstVertex, 0);
        }
    }
    SDL_EndGPURenderPass(pass);
    s_gpu.clearPending = 0;
}

// ---------------------------------------------------------------------------
// Pipelines and samplers.

void VertexInput(u32 layout, SDL_GPUVertexBufferDescription* bufs, SDL_GPUVertexAttribute* attrs,
                 SDL_GPUVertexInputState* in)
{
    u32 n = 0;
    auto attr = [&](u32 loc, u32 slot, SDL_GPUVertexElementFormat f, u32 off) {
        attrs[n++] = SDL_GPUVertexAttribute{loc, slot, f, off};
    };
    if (layout == LAYOUT_GXVERTEX) {
        bufs[0] = SDL_GPUVertexBufferDescription{0, sizeof(GXVertex), SDL_GPU_VERTEXINPUTRATE_VERTEX, 0};
        attr(0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT3, 0);
        attr(1, 0, SDL_GPU_VERTEXELEMENTFORMAT_BYTE4_NORM, 12);
        attr(2, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, 16);
        attr(3, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, 20);
        for (u32 k = 4; k <= 11; k++)
            attr(k, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, 24 + 8 * (k - 4));
        attr(12, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT, 88);
        in->num_vertex_buffers = 1;
    } else {
        bufs[0] = SDL_GPUVertexBufferDescription{0, sizeof(GXMeshVertex), SDL_GPU_VERTEXINPUTRATE_VERTEX, 0};
        bufs[1] = SDL_GPUVertexBufferDescription{1, 16, SDL_GPU_VERTEXINPUTRATE_INSTANCE, 0};
        attr(0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT3, 0);
        attr(1, 0, SDL_GPU_VERTEXELEMENTFORMAT_BYTE4_NORM, 12);
        attr(2, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, 16);
        attr(4, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, 20);
        attr(3, 1, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, 4);
        for (u32 k = 5; k <= 11; k++)
            attr(k, 1, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, 8);
        if (layout == LAYOUT_MESH_SKINNED)
            attr(12, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT, 28);
        else
            attr(12, 1, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT, 0);
        in->num_vertex_buffers = 2;
    }
    in->vertex_buffer_descriptions = bufs;
    in->vertex_attributes = attrs;
    in->num_vertex_attributes = n;
}

SDL_GPUBlendFactor BlendFactor(u32 code) { return code > 9 ? SDL_GPU_BLENDFACTOR_ONE : s_blend[code]; }

/** The fragment shader of `key`'s pipelines; a specialised one is made on first use. */
SDL_GPUShader* FragmentShader(u32 key)
{
    const u32 variant = key >> 24;
    if (variant < 1 || variant > kGPUTevVariants)
        return s_gpu.fs;
    SDL_GPUShader*& t = s_gpu.tevFS[variant - 1];
    if (!t)
        t = Shader(*s_tevCode[variant - 1], SDL_GPU_SHADERSTAGE_FRAGMENT, 8);
    return t;
}

/**
 * Makes `key`'s pipeline with fragment shader `fs`, or answers null with SDL's
 * error set. Touches no renderer state, so helper threads may run it.
 */
SDL_GPUGraphicsPipeline* CreatePipeline(u32 key, SDL_GPUShader* fs)
{
    SDL_GPUGraphicsPipelineCreateInfo info{};
    info.vertex_shader = s_gpu.vs;
    info.fragment_shader = fs;
    SDL_GPUVertexBufferDescription bufs[2];
    SDL_GPUVertexAttribute attrs[13];
    VertexInput((key >> 22) & 3, bufs, attrs, &info.vertex_input_state);
    info.primitive_type = static_cast<SDL_GPUPrimitiveType>(key & 7);
    info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
    info.rasterizer_state.cull_mode = static_cast<SDL_GPUCullMode>((key >> 20) & 3);
    info.rasterizer_state.front_face = SDL_GPU_FRONTFACE_CLOCKWISE;
    info.rasterizer_state.enable_depth_clip = true;
    info.multisample_state.sample_count = SDL_GPU_SAMPLECOUNT_1;
    const bool depthTest = (key >> 13) & 1;
    info.depth_stencil_state.enable_depth_test = depthTest;
    info.depth_stencil_state.compare_op = s_compare[(key >> 14) & 7];
    info.depth_stencil_state.enable_depth_write = depthTest && ((key >> 17) & 1);
    SDL_GPUColorTargetDescription target{};
    target.format = SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM;
    SDL_GPUColorTargetBlendState& b = target.blend_state;
    b.enable_blend = (key >> 3) & 1;
    b.src_color_blendfactor = b.src_alpha_blendfactor = BlendFactor((key >> 4) & 15);
    b.dst_color_blendfactor = b.dst_alpha_blendfactor = BlendFactor((key >> 8) & 15);
    b.color_blend_op = b.alpha_blend_op =
        ((key >> 12) & 1) ? SDL_GPU_BLENDOP_REVERSE_SUBTRACT : SDL_GPU_BLENDOP_ADD;
    b.enable_color_write_mask = true;
    b.color_write_mask = (((key >> 18) & 1) ? SDL_GPU_COLORCOMPONENT_R | SDL_GPU_COLORCOMPONENT_G |
                                                  SDL_GPU_COLORCOMPONENT_B
                                            : 0) |
                         (((key >> 19) & 1) ? SDL_GPU_COLORCOMPONENT_A : 0);
    info.target_info.color_target_descriptions = &target;
    info.target_info.num_color_targets = 1;
    info.target_info.depth_stencil_format = s_gpu.depthFmt;
    info.target_info.has_depth_stencil_target = true;
    return SDL_CreateGPUGraphicsPipeline(s_gpu.dev, &info);
}

constexpr u32 kUnknownLayout = ~0u;

/**
 * The layout class of pipelines of `vs` and `fs`: the shaders' resource counts,
 * which are all SDL's Vulkan driver keys a pipeline's layout by;
 * kUnknownLayout for a shader whose counts were not kept.
 */
u32 LayoutClass(SDL_GPUShader* vs, SDL_GPUShader* fs)
{
    u32 v = kUnknownLayout, f = kUnknownLayout;
    for (int i = 0; i < s_gpu.nShaderCounts; i++) {
        if (s_gpu.shaderCounts[i].shader == vs)
            v = s_gpu.shaderCounts[i].samplers;
        if (s_gpu.shaderCounts[i].shader == fs)
            f = s_gpu.shaderCounts[i].samplers;
    }
    return v == kUnknownLayout || f == kUnknownLayout ? kUnknownLayout : v << 16 | f;
}

/** One step of making pipelines: entries of s_gpu.pipes, each with its fragment shader. */
struct PipelineJob {
    const u32* entries;
    SDL_GPUShader* const* fs;
    u32 count, parts;
    std::atomic<int> failed;
    char error[256]; // SDL's error of the first failure (it is kept per thread)
};

void MakeJobPipelines(void* ctx, u32 part)
{
    PipelineJob* job = static_cast<PipelineJob*>(ctx);
    for (u32 i = part; i < job->count; i += job->parts) {
        PipeEntry& e = s_gpu.pipes.items[job->entries[i]];
        e.pipeline = CreatePipeline(e.key, job->fs[i]);
        int no = 0;
        if (!e.pipeline && job->failed.compare_exchange_strong(no, 1))
            SDL_strlcpy(job->error, SDL_GetError(), sizeof job->error);
    }
}

/**
 * Makes the pipelines of the given entries of s_gpu.pipes at once: on the
 * calling thread one of each layout class not made before, then the rest on
 * the helper threads. A software driver takes milliseconds for each, and a
 * race's first frame needs twenty.
 *
 * What in SDL 3.2's CreateGPUGraphicsPipeline may run on several threads:
 * - the checks of a debug device only read the create info and ask the
 *   physical device about formats;
 * - Vulkan: the render pass it makes for the pipeline is its own and destroyed
 *   at once, the shaders' reference counts are atomic, vkCreateGraphicsPipelines
 *   without a pipeline cache needs no outside lock, errors go to SDL's
 *   per-thread error, the fill mode warning's flag is only set for a mode
 *   other than FILL, and no debug name is asked for (no create properties);
 * - but the pipeline layout and its descriptor set layouts are looked up in
 *   the driver's locked hash tables and, when missing, made and inserted
 *   replacing any entry there: two threads missing the same layout would
 *   each make one and the second insert would destroy the first's while its
 *   pipeline holds it. They depend only on the shaders' resource counts, so
 *   a pipeline of each class is made here first, and the threads only find;
 * - Metal: the device's pipeline and depth state calls are thread-safe and
 *   the driver keeps no shared state for them.
 * Nothing else of the renderer is touched: the caller waits, the entries'
 * table does not move, and each part writes only its own entries.
 */
void MakePipelines(const u32* entries, u32 count)
{
    if (!count)
        return;
    List<u32>& rest = s_gpu.makeRest;
    List<SDL_GPUShader*>& fs = s_gpu.makeFS;
    rest.count = fs.count = 0;
    for (u32 i = 0; i < count; i++) {
        PipeEntry& e = s_gpu.pipes.items[entries[i]];
        SDL_GPUShader* const f = FragmentShader(e.key);
        const u32 layout = LayoutClass(s_gpu.vs, f);
        // A pipeline of an unknown class is always made here: its layouts may be new.
        int known = 0;
        for (int k = 0; k < s_gpu.nLayouts && !known && layout != kUnknownLayout; k++)
            known = s_gpu.layouts[k] == layout;
        if (known) {
            rest.Push(entries[i]);
            fs.Push(f);
            continue;
        }
        e.pipeline = CreatePipeline(e.key, f);
        if (!e.pipeline)
            Port_Fatal("SDL_CreateGPUGraphicsPipeline failed: %s", SDL_GetError());
        if (layout != kUnknownLayout && s_gpu.nLayouts < static_cast<int>(SDL_arraysize(s_gpu.layouts)))
            s_gpu.layouts[s_gpu.nLayouts++] = layout;
    }
    PipelineJob job{};
    job.entries = rest.items;
    job.fs = fs.items;
    job.count = rest.count;
    // Only the drivers read for the above share the work; any other makes its
    // pipelines one after another on this thread.
    const char* driver = SDL_GetGPUDeviceDriver(s_gpu.dev);
    const bool shared = driver && (SDL_strcmp(driver, "vulkan") == 0 || SDL_strcmp(driver, "metal") == 0);
    job.parts = shared ? SDL_min(rest.count, PORT_HELPER_PARTS) : SDL_min(rest.count, 1u);
    Port_HelpersRun(job.parts, MakeJobPipelines, &job);
    if (job.failed.load())
        Port_Fatal("SDL_CreateGPUGraphicsPipeline failed: %s", job.error);
    g_gpuStats.pipelines += count;
}

/** Makes the pipelines that the draws since the last flush (or the kept keys) lack. */
void MakePendingPipelines()
{
    MakePipelines(s_gpu.pending.items, s_gpu.pending.count);
    s_gpu.pending.count = 0;
}

/** Notes that this run draws with `key`, for the keys saved for the next runs. */
void KeyDrawn(u32 key)
{
    for (u32 i = 0; i < s_gpu.keys.count; i++) {
        GPUKeyEntry& e = s_gpu.keys.items[i];
        if (e.key == key) {
            s_gpu.keysDirty |= e.run != s_gpu.run;
            e.run = s_gpu.run;
            return;
        }
    }
    s_gpu.keys.Push(GPUKeyEntry{key, s_gpu.run});
    s_gpu.keysDirty = 1;
}

/** Adds `key` to the table; its pipeline is made with the others of the step. */
u32 AddPipeline(u32 key, int drawn)
{
    // A cache must not end the game: past the usual number of states the table grows.
    if (s_gpu.pipes.count == kPipelineTableSize && !s_gpu.pipesLogged) {
        Port_Log("sdl_gpu: more than %d pipeline states, the table grows", kPipelineTableSize);
        s_gpu.pipesLogged = 1;
    }
    s_gpu.pipes.Push(PipeEntry{key, nullptr, drawn});
    return s_gpu.pipes.count - 1;
}

/**
 * The entry of `key`'s pipeline. A new one is made at the next flush, with
 * the other pipelines its draws lack, before any is bound.
 */
u32 Pipeline(u32 key)
{
    if (s_gpu.lastPipe >= 0 && s_gpu.pipes.items[s_gpu.lastPipe].key == key)
        return static_cast<u32>(s_gpu.lastPipe);
    for (u32 i = 0; i < s_gpu.pipes.count; i++) {
        PipeEntry& e = s_gpu.pipes.items[i];
        if (e.key == key) {
            if (!e.drawn) {
                e.drawn = 1;
                KeyDrawn(key);
            }
            s_gpu.lastPipe = static_cast<int>(i);
            return i;
        }
    }
    const u32 at = AddPipeline(key, 1);
    s_gpu.pending.Push(at);
    KeyDrawn(key);
    s_gpu.lastPipe = static_cast<int>(at);
    return at;
}

// ---------------------------------------------------------------------------
// Pipelines of earlier runs. Making a pipeline when a draw first needs it is
// what the device's interface expects, but a software driver takes tens of
// milliseconds for each, and a race's first frame needs twenty: the keys
// drawn with in recent runs are kept, and their pipelines made before the
// first frame (for a player with none, those of a race's start).

/**
 * Draws once with each pipeline made so far where nothing shows:
 * a software driver builds a pipeline's programs for the state of its first
 * draw (vertex layout, blending, depth, bound textures) only then, on its
 * thread that runs the command buffers, and those first draws held a race's
 * first frames for over 100 ms. The textures bound are the black one, so a
 * textured draw's programs may still be built at its first draw. Each draw
 * is three vertices at one point under an empty scissor: nothing is
 * rasterised. Submitted without waiting: the driver works through them while
 * the game loads, and the first frame comes after them in its queue.
 */
void WarmPipelines()
{
    if (!s_gpu.pipes.count)
        return;
    const u64 start = SDL_GetTicksNS();
    static const GXMeshVertex meshZeros[3] = {};
    SDL_GPUBuffer* mesh = StaticBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, meshZeros, sizeof meshZeros);
    const GXVertex zeros[3] = {};
    std::memcpy(s_gpu.verts.Grow(3), zeros, sizeof zeros);
    s_gpu.vsU.Push(GXVSUniforms{});
    s_gpu.fsU.Push(GXFSUniforms{});
    for (u32 i = 0; i < s_gpu.pipes.count; i++) {
        const u32 layout = (s_gpu.pipes.items[i].key >> 22) & 3;
        if (layout != LAYOUT_GXVERTEX && !mesh)
            continue;
        Draw d{};
        d.pipe = i;
        d.numVertices = 3;
        d.meshVtx = layout == LAYOUT_GXVERTEX ? nullptr : mesh;
        for (int k = 0; k < 8; k++) {
            d.tex[k] = s_gpu.black;
            d.samp[k] = s_gpu.linearClamp;
        }
        d.viewport = SDL_GPUViewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
        s_gpu.draws.Push(d);
    }
    Flush();
    if (mesh)
        SDL_ReleaseGPUBuffer(s_gpu.dev, mesh); // SDL keeps it until the draws are done
    if (!SDL_SubmitGPUCommandBuffer(s_gpu.cmd))
        Port_Log("SDL_SubmitGPUCommandBuffer failed: %s", SDL_GetError());
    s_gpu.cmd = nullptr;
    Port_Log("sdl_gpu: first draws of %u pipelines recorded in %u ms", s_gpu.pipes.count,
             static_cast<unsigned>((SDL_GetTicksNS() - start) / 1000000));
}

void MakeKeptPipelines()
{
    char* pref = Port_PrefPath();
    if (!pref || SDL_asprintf(&s_gpu.keysPath, "%sgpu_pipelines.bin", pref) < 0)
        s_gpu.keysPath = nullptr;
    SDL_free(pref);
    static GPUKeyList list; // 2 KB, read once per open
    if (s_gpu.keysPath)
        GPUKeys_Load(s_gpu.keysPath, &list);
    else
        list = GPUKeyList{};
    s_gpu.run = list.run + 1;
    const u64 start = SDL_GetTicksNS();
    for (u32 i = 0; i < list.count; i++) {
        const u32 key = list.entries[i].key;
        s_gpu.keys.Push(list.entries[i]);
        if (!s_gpu.tevGen && key >> 24)
            continue; // the general shader serves this run's draws
        s_gpu.pending.Push(AddPipeline(key, 0));
    }
    // Only drawn keys are kept: a start key drawn now is saved as any other.
    const bool fresh = list.count == 0;
    for (u32 i = 0; fresh && i < SDL_arraysize(kStartKeys); i++)
        if (s_gpu.tevGen || !(kStartKeys[i] >> 24))
            s_gpu.pending.Push(AddPipeline(kStartKeys[i], 0));
    const u32 made = s_gpu.pending.count;
    MakePendingPipelines(); // all at once, as a frame's new ones
    WarmPipelines();
    s_gpu.keysSavedNs = SDL_GetTicksNS();
    if (made)
        Port_Log("sdl_gpu: %u pipelines of %s made in %u ms", made, fresh ? "a race's start" : "earlier runs",
                 static_cast<unsigned>((s_gpu.keysSavedNs - start) / 1000000));
}

int SaveKeysThread(void*)
{
    if (GPUKeys_Save(s_gpu.keysPath, s_gpu.keysSaving))
        return 1;
    SDL_strlcpy(s_gpu.keysError, SDL_GetError(), sizeof s_gpu.keysError);
    return 0;
}

void KeysSaveFailed()
{
    // Only the next start is slower; trying again every second would not help.
    Port_Log("sdl_gpu: can't save %s: %s", s_gpu.keysPath, s_gpu.keysError);
    SDL_free(s_gpu.keysPath);
    s_gpu.keysPath = nullptr;
}

/** Waits for the save in flight; a failed one stops the saving for this run. */
void FinishKeysSave()
{
    if (!s_gpu.keysSaver)
        return;
    int ok = 0;
    SDL_WaitThread(s_gpu.keysSaver, &ok);
    s_gpu.keysSaver = nullptr;
    if (!ok)
        KeysSaveFailed();
}

/** Starts saving this run's keys; `wait` returns only once they are on disk. */
void SaveKeys(bool wait)
{
    FinishKeysSave();
    s_gpu.keysDirty = 0;
    s_gpu.keysSavedNs = SDL_GetTicksNS();
    if (!s_gpu.keysPath)
        return;
    GPUKeys_Select(s_gpu.keys.items, s_gpu.keys.count, s_gpu.run, &s_gpu.keysSaving);
    if (!wait)
        s_gpu.keysSaver = SDL_CreateThread(SaveKeysThread, "gpukeys", nullptr);
    if (!s_gpu.keysSaver && !SaveKeysThread(nullptr))
        KeysSaveFailed();
}

// New keys are saved at most once a second, so a run that ends without
// closing the renderer loses at most that last second's; a save still
// writing when the next is due puts that one off rather than wait for it.
void SaveKeysWhenDue()
{
    if (!s_gpu.keysDirty || SDL_GetTicksNS() - s_gpu.keysSavedNs < 1000000000ull)
        return;
    if (s_gpu.keysSaver && SDL_GetThreadState(s_gpu.keysSaver) != SDL_THREAD_COMPLETE)
        return;
    SaveKeys(false);
}

SDL_GPUSamplerAddressMode Wrap(u32 code)
{
    return code == 1 ? SDL_GPU_SAMPLERADDRESSMODE_REPEAT
           : code == 2 ? SDL_GPU_SAMPLERADDRESSMODE_MIRRORED_REPEAT
                       : SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
}

SDL_GPUSampler* Sampler(const GXSampler& s)
{
    const u32 key = static_cast<u32>(s.mip % 3) << 2 | (s.magLinear != 0) << 1 | (s.minLinear != 0) |
                    static_cast<u32>(s.wrapS % 3) << 4 | static_cast<u32>(s.wrapT % 3) << 6;
    for (int i = 0; i < s_gpu.nSamplers; i++)
        if (s_gpu.samplers[i].key == key)
            return s_gpu.samplers[i].sampler;
    if (s_gpu.nSamplers == kMaxSamplers)
        return s_gpu.linearClamp;
    SDL_GPUSamplerCreateInfo info{};
    info.min_filter = s.minLinear ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
    info.mag_filter = s.magLinear ? SDL_GPU_FILTER_LINEAR : SDL_GPU_FILTER_NEAREST;
    info.mipmap_mode = s.mip % 3 == 2 ? SDL_GPU_SAMPLERMIPMAPMODE_LINEAR : SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
    info.address_mode_u = Wrap(s.wrapS % 3);
    info.address_mode_v = Wrap(s.wrapT % 3);
    info.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    info.min_lod = 0;
    info.max_lod = s.mip % 3 ? 1000.0f : 0.0f;
    SDL_GPUSampler* smp = SDL_CreateGPUSampler(s_gpu.dev, &info);
    if (!smp)
        Port_Fatal("SDL_CreateGPUSampler failed: %s", SDL_GetError());
    s_gpu.samplers[s_gpu.nSamplers++] = SamplerEntry{key, smp};
    g_gpuStats.samplers++;
    return smp;
}

int Variant(const GXFSUniforms* fs)
{
    GXTevKey key;
    if (!GX_TevKey(fs, &key))
        return 0;
    for (int v = 0; v < kGPUTevVariants; v++) {
        if (key.misc != kGPUTevVariantKeys[v].misc || key.stage[0] != kGPUTevVariantKeys[v].stage0)
            continue;
        bool rest = true;
        for (int s = 1; s < 16; s++)
            rest = rest && key.stage[s] == 0;
        if (rest)
            return v + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The table.

const char* GPU_Name() { return "sdl_gpu"; }

int Unavailable()
{
    const char* why = SDL_GetError();
    Port_Log("The %s renderer is unavailable: %s", DriverName(), why && *why ? why : "no usable device");
    return 0;
}

int GPU_Open()
{
    const char* driver = DriverName();
    const u64 flags = SDL_strcmp(driver, "vulkan") == 0  ? SDL_WINDOW_VULKAN
                      : SDL_strcmp(driver, "metal") == 0 ? SDL_WINDOW_METAL
                                                         : 0;
    SDL_ClearError();
    if (!SDL_GPUSupportsShaderFormats(kFormats, driver) || !Port_TryCreateWindow(flags))
        return Unavailable();
    s_gpu.dev = SDL_CreateGPUDevice(kFormats, Port_Env("ZOLT_GPUDEBUG") != nullptr, driver);
    if (!s_gpu.dev || !SDL_ClaimWindowForGPUDevice(s_gpu.dev, g_port.window)) {
        Unavailable();
        if (s_gpu.dev)
            SDL_DestroyGPUDevice(s_gpu.dev);
        s_gpu.dev = nullptr;
        SDL_DestroyWindow(g_port.window);
        g_port.window = nullptr;
        return 0;
    }
    s_gpu.swapFmt = SDL_GetGPUSwapchainTextureFormat(s_gpu.dev, g_port.window);
    s_gpu.vsyncApplied = -1;
    Port_Log("SDL_GPU driver %s%s", SDL_GetGPUDeviceDriver(s_gpu.dev),
             Port_Env("ZOLT_GPUDEBUG") ? " (debug)" : "");
    return 1;
}

void GPU_Init(int efbW, int efbH)
{
    s_gpu.efbW = efbW;
    s_gpu.efbH = efbH;
    s_gpu.vs = Shader(gpu_gx_vert, SDL_GPU_SHADERSTAGE_VERTEX, 0);
    s_gpu.fs = Shader(gpu_gx_frag, SDL_GPU_SHADERSTAGE_FRAGMENT, 8);
    s_gpu.presentVS = Shader(gpu_present_vert, SDL_GPU_SHADERSTAGE_VERTEX, 0);
    s_gpu.presentFS = Shader(gpu_present_frag, SDL_GPU_SHADERSTAGE_FRAGMENT, 1);

    const char* off = Port_Env("ZOLT_NO_TEVGEN");
    s_gpu.tevGen = off && off[0] == '1' ? 0 : 1;
    Port_Log("tevgen: %d precompiled specialised pixel shaders%s", kGPUTevVariants,
             s_gpu.tevGen ? "" : ", off (ZOLT_NO_TEVGEN)");

    s_gpu.depthFmt = SDL_GPUTextureSupportsFormat(s_gpu.dev, SDL_GPU_TEXTUREFORMAT_D24_UNORM, SDL_GPU_TEXTURETYPE_2D,
                                                  SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET)
                         ? SDL_GPU_TEXTUREFORMAT_D24_UNORM
                         : SDL_GPU_TEXTUREFORMAT_D32_FLOAT;
    CreateEFB();

    for (int f = 0; f < GXR_TEX_COUNT; f++)
        s_gpu.texFormats[f] = s_texFmt[f] != SDL_GPU_TEXTUREFORMAT_INVALID &&
                                      SDL_GPUTextureSupportsFormat(s_gpu.dev, s_texFmt[f], SDL_GPU_TEXTURETYPE_2D,
                                                                   SDL_GPU_TEXTUREUSAGE_SAMPLER)
                                  ? 1
                                  : 0;

    s_gpu.black = CreateTexture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER, 1, 1, 1);
    if (!s_gpu.black)
        Port_Fatal("Could not create the EFB: %s", SDL_GetError());
    const u8 blackPixel[4] = {0, 0, 0, 255};
    StageTexture(s_gpu.black, 0, 1, 1, blackPixel, 4);
    f32 consts[11][4] = {};
    for (int k = 0; k < 11; k++)
        consts[k][0] = static_cast<f32>(k);
    s_gpu.meshConst = StaticBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, consts, sizeof consts);
    if (!s_gpu.meshConst)
        Port_Fatal("SDL_CreateGPUBuffer failed: %s", SDL_GetError());
    SDL_GPUSamplerCreateInfo lc{};
    lc.min_filter = lc.mag_filter = SDL_GPU_FILTER_LINEAR;
    lc.mipmap_mode = SDL_GPU_SAMPLERMIPMAPMODE_NEAREST;
    lc.address_mode_u = lc.address_mode_v = lc.address_mode_w = SDL_GPU_SAMPLERADDRESSMODE_CLAMP_TO_EDGE;
    s_gpu.linearClamp = SDL_CreateGPUSampler(s_gpu.dev, &lc);
    if (!s_gpu.linearClamp)
        Port_Fatal("SDL_CreateGPUSampler failed: %s", SDL_GetError());

    SDL_GPUGraphicsPipelineCreateInfo info{};
    info.vertex_shader = s_gpu.presentVS;
    info.fragment_shader = s_gpu.presentFS;
    info.primitive_type = SDL_GPU_PRIMITIVETYPE_TRIANGLESTRIP;
    info.rasterizer_state.fill_mode = SDL_GPU_FILLMODE_FILL;
    info.rasterizer_state.enable_depth_clip = true;
    info.multisample_state.sample_count = SDL_GPU_SAMPLECOUNT_1;
    SDL_GPUColorTargetDescription target{};
    target.format = s_gpu.swapFmt;
    info.target_info.color_target_descriptions = &target;
    info.target_info.num_color_targets = 1;
    s_gpu.present = SDL_CreateGPUGraphicsPipeline(s_gpu.dev, &info);
    if (!s_gpu.present)
        Port_Fatal("SDL_CreateGPUGraphicsPipeline (present) failed: %s", SDL_GetError());

    s_gpu.lastPipe = -1;
    MakeKeptPipelines();
    s_gpu.clearPending = 1;
    s_gpu.clearColor[0] = s_gpu.clearColor[1] = s_gpu.clearColor[2] = 0.0f;
    s_gpu.clearColor[3] = 1.0f;
    s_gpu.clearDepth = 1.0f;
}

void GPU_Resize(int efbW, int efbH)
{
    Flush();
    SDL_ReleaseGPUTexture(s_gpu.dev, s_gpu.efb);
    SDL_ReleaseGPUTexture(s_gpu.dev, s_gpu.efbDepth);
    s_gpu.efbW = efbW;
    s_gpu.efbH = efbH;
    CreateEFB();
    s_gpu.clearPending = 1;
}

int GPU_TexFormat(int fmt) { return fmt >= 0 && fmt < GXR_TEX_COUNT ? s_gpu.texFormats[fmt] : 0; }

void* GPU_TexCreate(int fmt, int w, int h, int levels)
{
    SDL_GPUTexture* t = nullptr;
    if (fmt >= 0 && fmt < GXR_TEX_COUNT && s_texFmt[fmt] != SDL_GPU_TEXTUREFORMAT_INVALID)
        t = CreateTexture(s_texFmt[fmt], SDL_GPU_TEXTUREUSAGE_SAMPLER, w, h, levels);
    if (!t)
        Port_Log("SDL_CreateGPUTexture %dx%d failed: %s", w, h, SDL_GetError());
    return t;
}

void GPU_TexUpload(void* tex, int fmt, int level, int w, int h, const u8* data)
{
    if (!tex || fmt < 0 || fmt >= GXR_TEX_COUNT || w <= 0 || h <= 0)
        return;
    StageTexture(static_cast<SDL_GPUTexture*>(tex), level, w, h, data, TexBytes(fmt, w, h));
}

void GPU_TexDestroy(void* tex)
{
    if (tex)
        s_gpu.released.Push(static_cast<SDL_GPUTexture*>(tex));
}

bool IsTriangles(int prim) { return prim == GXR_TRIANGLES || prim == GXR_TRIANGLESTRIP || prim == GXR_TRIANGLEFAN; }

void GPU_Draw(const GXDrawCall* c)
{
    if (c->cull == 3 && (c->mesh || IsTriangles(c->prim)))
        return;
    if (!c->mesh && (c->prim < 0 || c->prim > GXR_POINTS))
        return;
    const f32* vp = c->viewport;
    if (!(vp[2] > 0.0f) || !(vp[3] > 0.0f))
        return; // a device viewport must have a size; such a draw covers nothing
    Draw d{};
    u32 layout = LAYOUT_GXVERTEX;
    int prim = c->prim;
    if (c->mesh) {
        const GPUMesh* vm = static_cast<const GPUMesh*>(c->mesh->vtx);
        if (!vm || !vm->buf)
            return;
        const GPUMesh* im = static_cast<const GPUMesh*>(c->mesh->idx);
        d.firstVertex = c->mesh->first;
        d.numVertices = c->mesh->count;
        d.meshVtx = vm->buf;
        d.meshIdx = im ? im->buf : nullptr;
        layout = vm->skinned ? LAYOUT_MESH_SKINNED : LAYOUT_MESH;
        if (layout == LAYOUT_MESH) {
            const f32 slot = c->mesh->slot;
            d.meshSlot = slot >= 0.0f && slot <= 10.0f ? static_cast<u32>(slot) : 0;
        }
        prim = GXR_TRIANGLES;
    } else if (prim == GXR_TRIANGLEFAN) {
        if (c->n < 3)
            return;
        d.firstVertex = s_gpu.verts.count;
        d.numVertices = 3 * (c->n - 2);
        GXVertex* out = s_gpu.verts.Grow(d.numVertices);
        for (u32 i = 2; i < c->n; i++) {
            *out++ = c->v[0];
            *out++ = c->v[i - 1];
            *out++ = c->v[i];
        }
        prim = GXR_TRIANGLES;
    } else {
        if (!c->n)
            return;
        d.firstVertex = s_gpu.verts.count;
        d.numVertices = c->n;
        std::memcpy(s_gpu.verts.Grow(c->n), c->v, static_cast<size_t>(c->n) * sizeof(GXVertex));
    }
    if (!c->mesh)
        g_gpuStats.vertices += d.numVertices;

    if (!s_gpu.vsU.count || std::memcmp(&s_gpu.vsU.items[s_gpu.vsU.count - 1], c->vs, sizeof(GXVSUniforms)) != 0) {
        s_gpu.vsU.Push(*c->vs);
        g_gpuStats.vsBlocks++;
    }
    d.vs = s_gpu.vsU.count - 1;
    if (!s_gpu.fsU.count || std::memcmp(&s_gpu.fsU.items[s_gpu.fsU.count - 1], c->fs, sizeof(GXFSUniforms)) != 0) {
        s_gpu.fsU.Push(*c->fs);
        g_gpuStats.fsBlocks++;
        s_gpu.curFrag = s_gpu.tevGen ? Variant(c->fs) : 0;
    }
    d.fs = s_gpu.fsU.count - 1;
    if (s_gpu.curFrag)
        g_gxShaderStats.special++;
    else
        g_gxShaderStats.general++;

    for (int k = 0; k < 8; k++) {
        if (!c->tex[k]) {
            d.tex[k] = s_gpu.black;
            d.samp[k] = s_gpu.linearClamp;
        } else {
            d.tex[k] = static_cast<SDL_GPUTexture*>(c->tex[k]);
            d.samp[k] = Sampler(c->samp[k]);
        }
    }

    d.viewport = SDL_GPUViewport{vp[0], vp[1], vp[2], vp[3], SDL_clamp(vp[4], 0.0f, 1.0f),
                                 SDL_clamp(vp[5], 0.0f, 1.0f)};
    // The device takes no scissor outside the target: clip it to the EFB.
    const int* sc = c->scissor;
    const int x0 = SDL_clamp(sc[0], 0, s_gpu.efbW), y0 = SDL_clamp(sc[1], 0, s_gpu.efbH);
    const int x1 = SDL_clamp(sc[0] + SDL_max(sc[2], 0), x0, s_gpu.efbW);
    const int y1 = SDL_clamp(sc[1] + SDL_max(sc[3], 0), y0, s_gpu.efbH);
    d.scissor = SDL_Rect{x0, y0, x1 - x0, y1 - y0};

    static const u32 kPrimType[6] = {0, 1, 0, 2, 3, 4};
    PipeState st{};
    st.prim = kPrimType[prim];
    st.blend = c->blend != 0;
    st.src = c->blendSrc;
    st.dst = c->blendDst;
    st.revSub = c->blendRevSub != 0;
    st.depthTest = c->depthTest != 0;
    st.depthFunc = c->depthFunc;
    st.depthWrite = c->depthWrite != 0;
    st.colorWrite = c->colorWrite != 0;
    st.alphaWrite = c->alphaWrite != 0;
    st.cull = c->cull % 3u;
    st.layout = layout;
    st.shader = static_cast<u32>(s_gpu.curFrag);
    const u32 key = PipeKey(st);
    d.pipe = Pipeline(key);
    s_gpu.draws.Push(d);
    g_gpuStats.draws++;
}

void GPU_Clear(const f32* rgba, f32 depth)
{
    Flush();
    s_gpu.clearPending = 1;
    std::memcpy(s_gpu.clearColor, rgba, sizeof s_gpu.clearColor);
    s_gpu.clearDepth = depth;
}

void GPU_DrawImage(const u8* rgba, int w, int h, const int* dst)
{
    if (w <= 0 || h <= 0)
        return;
    if (s_gpu.image && (w != s_gpu.imageW || h != s_gpu.imageH)) {
        s_gpu.released.Push(s_gpu.image);
        s_gpu.image = nullptr;
    }
    if (!s_gpu.image) {
        s_gpu.image = CreateTexture(SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER, w, h, 1);
        if (!s_gpu.image) {
            Port_Log("SDL_CreateGPUTexture %dx%d failed: %s", w, h, SDL_GetError());
            return;
        }
        s_gpu.imageW = w;
        s_gpu.imageH = h;
    }
    StageTexture(s_gpu.image, 0, w, h, rgba, static_cast<u32>(w) * static_cast<u32>(h) * 4);
    Flush();
    if (dst[2] <= dst[0] || dst[3] <= dst[1])
        return;
    SDL_GPUBlitInfo blit{};
    blit.source.texture = s_gpu.image;
    blit.source.w = static_cast<Uint32>(w);
    blit.source.h = static_cast<Uint32>(h);
    blit.destination.texture = s_gpu.efb;
    blit.destination.x = static_cast<Uint32>(SDL_max(dst[0], 0));
    blit.destination.y = static_cast<Uint32>(SDL_max(dst[1], 0));
    blit.destination.w = static_cast<Uint32>(SDL_min(dst[2], s_gpu.efbW) - SDL_max(dst[0], 0));
    blit.destination.h = static_cast<Uint32>(SDL_min(dst[3], s_gpu.efbH) - SDL_max(dst[1], 0));
    if (static_cast<int>(blit.destination.w) <= 0 || static_cast<int>(blit.destination.h) <= 0)
        return;
    blit.load_op = SDL_GPU_LOADOP_LOAD;
    blit.filter = SDL_GPU_FILTER_LINEAR;
    SDL_BlitGPUTexture(Cmd(), &blit);
}

void ApplyPresentMode()
{
    const int want = Port_VSyncWanted() ? 1 : 0;
    if (want == s_gpu.vsyncApplied)
        return;
    SDL_GPUPresentMode mode = SDL_GPU_PRESENTMODE_VSYNC;
    if (!want) {
        if (SDL_WindowSupportsGPUPresentMode(s_gpu.dev, g_port.window, SDL_GPU_PRESENTMODE_MAILBOX))
            mode = SDL_GPU_PRESENTMODE_MAILBOX;
        else if (SDL_WindowSupportsGPUPresentMode(s_gpu.dev, g_port.window, SDL_GPU_PRESENTMODE_IMMEDIATE))
            mode = SDL_GPU_PRESENTMODE_IMMEDIATE;
    }
    if (SDL_SetGPUSwapchainParameters(s_gpu.dev, g_port.window, SDL_GPU_SWAPCHAINCOMPOSITION_SDR, mode))
        Port_Log("present mode: %s", mode == SDL_GPU_PRESENTMODE_VSYNC     ? "vsync"
                                     : mode == SDL_GPU_PRESENTMODE_MAILBOX ? "mailbox"
                                                                           : "immediate");
    else
        Port_Log("SDL_SetGPUSwapchainParameters failed: %s", SDL_GetError());
    s_gpu.vsyncApplied = want;
}

/** Clips rectangle src to the EFB; 0 when nothing is left. */
int ClipToEFB(const int* src, int out[4])
{
    out[0] = SDL_clamp(src[0], 0, s_gpu.efbW);
    out[1] = SDL_clamp(src[1], 0, s_gpu.efbH);
    out[2] = SDL_clamp(src[2], out[0], s_gpu.efbW);
    out[3] = SDL_clamp(src[3], out[1], s_gpu.efbH);
    return out[2] > out[0] && out[3] > out[1];
}

void GPU_CopyDisp(const int* src)
{
    Flush();
    SDL_GPUCommandBuffer* cmd = Cmd();
    if (!s_gpu.swapTex) {
        ApplyPresentMode();
        if (Port_VSyncWanted()) {
            Port_InterruptWindowBegin();
            const bool ok = SDL_WaitAndAcquireGPUSwapchainTexture(cmd, g_port.window, &s_gpu.swapTex, &s_gpu.swapW,
                                                                  &s_gpu.swapH);
            Port_InterruptWindowEnd();
            if (!ok)
                Port_Log("SDL_WaitAndAcquireGPUSwapchainTexture failed: %s", SDL_GetError());
        } else if (!SDL_AcquireGPUSwapchainTexture(cmd, g_port.window, &s_gpu.swapTex, &s_gpu.swapW, &s_gpu.swapH)) {
            Port_Log("SDL_AcquireGPUSwapchainTexture failed: %s", SDL_GetError());
        }
        if (!s_gpu.swapTex)
            return;
    }
    int lb[4];
    GX_Letterbox(static_cast<int>(s_gpu.swapW), static_cast<int>(s_gpu.swapH), src[2] - src[0], src[3] - src[1], lb);

    int inside[4];
    if (Port_GfxGammaPower() == 1.0f && ClipToEFB(src, inside) && std::memcmp(inside, src, sizeof inside) == 0) {
        // Without a gamma curve the picture goes as it is: a plain copy costs a
        // software driver far less than the curve's shader run over every pixel.
        // (A rectangle reaching past the EFB takes the shader, which clamps.)
        // The bars beside a letterboxed picture are cleared; a picture that
        // fills the window leaves nothing to clear, and one drawn texel for
        // pixel samples each texel at its centre, where filtering adds nothing.
        const bool fills = lb[2] == static_cast<int>(s_gpu.swapW) && lb[3] == static_cast<int>(s_gpu.swapH);
        const bool oneToOne = lb[2] == src[2] - src[0] && lb[3] == src[3] - src[1];
        SDL_GPUBlitInfo blit{};
        blit.source.texture = s_gpu.efb;
        blit.source.x = static_cast<Uint32>(src[0]);
        blit.source.y = static_cast<Uint32>(src[1]);
        blit.source.w = static_cast<Uint32>(src[2] - src[0]);
        blit.source.h = static_cast<Uint32>(src[3] - src[1]);
        blit.destination.texture = s_gpu.swapTex;
        blit.destination.x = static_cast<Uint32>(lb[0]);
        blit.destination.y = static_cast<Uint32>(lb[1]);
        blit.destination.w = static_cast<Uint32>(lb[2]);
        blit.destination.h = static_cast<Uint32>(lb[3]);
        blit.load_op = fills ? SDL_GPU_LOADOP_DONT_CARE : SDL_GPU_LOADOP_CLEAR;
        blit.clear_color = SDL_FColor{0.0f, 0.0f, 0.0f, 1.0f};
        blit.filter = oneToOne ? SDL_GPU_FILTER_NEAREST : SDL_GPU_FILTER_LINEAR;
        SDL_BlitGPUTexture(cmd, &blit);
        return;
    }

    SDL_GPUColorTargetInfo color{};
    color.texture = s_gpu.swapTex;
    color.load_op = SDL_GPU_LOADOP_CLEAR;
    color.store_op = SDL_GPU_STOREOP_STORE;
    color.clear_color = SDL_FColor{0.0f, 0.0f, 0.0f, 1.0f};
    SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(cmd, &color, 1, nullptr);
    SDL_BindGPUGraphicsPipeline(pass, s_gpu.present);
    const SDL_GPUViewport vp{static_cast<f32>(lb[0]), static_cast<f32>(lb[1]), static_cast<f32>(lb[2]),
                             static_cast<f32>(lb[3]), 0.0f, 1.0f};
    SDL_SetGPUViewport(pass, &vp);
    const f32 fw = static_cast<f32>(s_gpu.efbW), fh = static_cast<f32>(s_gpu.efbH);
    const f32 rect[4] = {static_cast<f32>(src[0]) / fw, static_cast<f32>(src[1]) / fh, static_cast<f32>(src[2]) / fw,
                         static_cast<f32>(src[3]) / fh};
    const f32 gamma[4] = {Port_GfxGammaPower(), 0.0f, 0.0f, 0.0f};
    SDL_PushGPUVertexUniformData(cmd, 0, rect, sizeof rect);
    SDL_PushGPUFragmentUniformData(cmd, 0, gamma, sizeof gamma);
    const SDL_GPUTextureSamplerBinding tb{s_gpu.efb, s_gpu.linearClamp};
    SDL_BindGPUFragmentSamplers(pass, 0, &tb, 1);
    SDL_DrawGPUPrimitives(pass, 4, 1, 0, 0);
    SDL_EndGPURenderPass(pass);
}

void GPU_CopyEFB(void* tex, const int* src)
{
    Flush();
    int r[4];
    if (!tex || !ClipToEFB(src, r))
        return;
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(Cmd());
    SDL_GPUTextureLocation from{};
    from.texture = s_gpu.efb;
    from.x = static_cast<Uint32>(r[0]);
    from.y = static_cast<Uint32>(r[1]);
    SDL_GPUTextureLocation to{};
    to.texture = static_cast<SDL_GPUTexture*>(tex);
    SDL_CopyGPUTextureToTexture(copy, &from, &to, static_cast<Uint32>(r[2] - r[0]), static_cast<Uint32>(r[3] - r[1]),
                                1, false);
    SDL_EndGPUCopyPass(copy);
}

/** Records a download of the whole EFB into tb and submits the command buffer with a fence. */
SDL_GPUFence* DownloadEFB(SDL_GPUTransferBuffer* tb)
{
    SDL_GPUCommandBuffer* cmd = Cmd();
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(cmd);
    SDL_GPUTextureRegion region{};
    region.texture = s_gpu.efb;
    region.w = static_cast<Uint32>(s_gpu.efbW);
    region.h = static_cast<Uint32>(s_gpu.efbH);
    region.d = 1;
    SDL_GPUTextureTransferInfo dst{};
    dst.transfer_buffer = tb;
    dst.pixels_per_row = static_cast<Uint32>(s_gpu.efbW);
    dst.rows_per_layer = static_cast<Uint32>(s_gpu.efbH);
    SDL_DownloadFromGPUTexture(copy, &region, &dst);
    SDL_EndGPUCopyPass(copy);
    SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(cmd);
    s_gpu.cmd = nullptr;
    s_gpu.swapTex = nullptr;
    return fence;
}

int GPU_ReadEFB(u8* rgba)
{
    Flush();
    const u32 size = static_cast<u32>(s_gpu.efbW) * static_cast<u32>(s_gpu.efbH) * 4;
    SDL_GPUTransferBuffer* tb = TransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, size);
    if (!tb)
        return 0;
    SDL_GPUFence* fence = DownloadEFB(tb);
    int ok = 0;
    if (fence) {
        if (SDL_WaitForGPUFences(s_gpu.dev, true, &fence, 1)) {
            if (const void* p = SDL_MapGPUTransferBuffer(s_gpu.dev, tb, false)) {
                std::memcpy(rgba, p, size);
                SDL_UnmapGPUTransferBuffer(s_gpu.dev, tb);
                ok = 1;
            }
        }
        SDL_ReleaseGPUFence(s_gpu.dev, fence);
    }
    SDL_ReleaseGPUTransferBuffer(s_gpu.dev, tb);
    return ok;
}

void GPU_Present()
{
    Flush();
    if (s_gpu.cmd) {
        if (s_gpu.swapTex) {
            if (!SDL_SubmitGPUCommandBuffer(s_gpu.cmd))
                Port_Log("SDL_SubmitGPUCommandBuffer failed: %s", SDL_GetError());
        } else {
            // Frames that are not shown are not paced by the swapchain: keep at most one in flight.
            SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(s_gpu.cmd);
            if (!fence)
                Port_Log("SDL_SubmitGPUCommandBuffer failed: %s", SDL_GetError());
            if (s_gpu.idleFence) {
                SDL_WaitForGPUFences(s_gpu.dev, true, &s_gpu.idleFence, 1);
                SDL_ReleaseGPUFence(s_gpu.dev, s_gpu.idleFence);
            }
            s_gpu.idleFence = fence;
        }
    }
    s_gpu.cmd = nullptr;
    s_gpu.swapTex = nullptr;
    SaveKeysWhenDue();
}

void* MeshBuffer(SDL_GPUBufferUsageFlags usage, const void* data, u32 bytes, int skinned)
{
    GPUMesh* m = static_cast<GPUMesh*>(calloc(1, sizeof(GPUMesh)));
    if (!m)
        return nullptr;
    m->buf = StaticBuffer(usage, data, bytes);
    if (!m->buf) {
        free(m);
        return nullptr;
    }
    m->bytes = bytes;
    m->skinned = skinned;
    return m;
}

void* GPU_MeshIndices(const u16* idx, u32 n) { return MeshBuffer(SDL_GPU_BUFFERUSAGE_INDEX, idx, n * 2, 0); }

void* GPU_MeshVertices(const GXMeshVertex* v, u32 n, int skinned, void*)
{
    return MeshBuffer(SDL_GPU_BUFFERUSAGE_VERTEX, v, n * static_cast<u32>(sizeof(GXMeshVertex)), skinned);
}

void GPU_MeshDestroy(void* handle)
{
    GPUMesh* m = static_cast<GPUMesh*>(handle);
    if (!m)
        return;
    s_gpu.releasedBufs.Push(m->buf);
    free(m);
}

int GPU_GrabStart(int slot)
{
    if (slot < 0 || slot > 1 || s_grab[slot].fence)
        return 0;
    GPUGrabSlot& g = s_grab[slot];
    const u32 size = static_cast<u32>(s_gpu.efbW) * static_cast<u32>(s_gpu.efbH) * 4;
    if (!g.tb || g.size < size) {
        if (g.tb)
            SDL_ReleaseGPUTransferBuffer(s_gpu.dev, g.tb);
        g.tb = TransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, size);
        g.size = g.tb ? size : 0;
        if (!g.tb)
            return 0;
    }
    Flush();
    g.fence = DownloadEFB(g.tb);
    g.w = s_gpu.efbW;
    g.h = s_gpu.efbH;
    return g.fence ? 1 : 0;
}

int GPU_GrabFetch(int slot, u8* dst, int stride, int maxW, int maxH, int* outW, int* outH, int wait)
{
    if (slot < 0 || slot > 1 || !s_grab[slot].fence)
        return -1;
    GPUGrabSlot& g = s_grab[slot];
    if (wait) {
        if (!SDL_WaitForGPUFences(s_gpu.dev, true, &g.fence, 1)) {
            SDL_ReleaseGPUFence(s_gpu.dev, g.fence);
            g.fence = nullptr;
            return -1;
        }
    } else if (!SDL_QueryGPUFence(s_gpu.dev, g.fence)) {
        return 0;
    }
    SDL_ReleaseGPUFence(s_gpu.dev, g.fence);
    g.fence = nullptr;
    if (g.w > maxW || g.h > maxH)
        return -1;
    const u8* src = static_cast<const u8*>(SDL_MapGPUTransferBuffer(s_gpu.dev, g.tb, false));
    if (!src)
        return -1;
    const size_t row = static_cast<size_t>(g.w) * 4;
    if (static_cast<size_t>(stride) == row) {
        std::memcpy(dst, src, row * static_cast<size_t>(g.h));
    } else {
        for (int y = 0; y < g.h; y++)
            std::memcpy(dst + static_cast<size_t>(y) * static_cast<size_t>(stride), src + row * static_cast<size_t>(y),
                        row);
    }
    SDL_UnmapGPUTransferBuffer(s_gpu.dev, g.tb);
    *outW = g.w;
    *outH = g.h;
    return 1;
}

void GPU_Close()
{
    if (!s_gpu.dev)
        return;
    FinishKeysSave();
    if (s_gpu.keysDirty)
        SaveKeys(true);
    if (s_gpu.cmd)
        SDL_SubmitGPUCommandBuffer(s_gpu.cmd);
    s_gpu.cmd = nullptr;
    s_gpu.swapTex = nullptr;
    SDL_WaitForGPUIdle(s_gpu.dev);
    SDL_GPUDevice* dev = s_gpu.dev;
    if (s_gpu.idleFence)
        SDL_ReleaseGPUFence(dev, s_gpu.idleFence);
    for (u32 i = 0; i < s_gpu.pipes.count; i++)
        if (s_gpu.pipes.items[i].pipeline) // a draw recorded after the last flush has none
            SDL_ReleaseGPUGraphicsPipeline(dev, s_gpu.pipes.items[i].pipeline);
    for (int i = 0; i < s_gpu.nSamplers; i++)
        SDL_ReleaseGPUSampler(dev, s_gpu.samplers[i].sampler);
    for (u32 i = 0; i < s_gpu.released.count; i++)
        SDL_ReleaseGPUTexture(dev, s_gpu.released.items[i]);
    for (u32 i = 0; i < s_gpu.releasedBufs.count; i++)
        SDL_ReleaseGPUBuffer(dev, s_gpu.releasedBufs.items[i]);
    if (s_gpu.meshConst)
        SDL_ReleaseGPUBuffer(dev, s_gpu.meshConst);
    if (s_gpu.present)
        SDL_ReleaseGPUGraphicsPipeline(dev, s_gpu.present);
    if (s_gpu.linearClamp)
        SDL_ReleaseGPUSampler(dev, s_gpu.linearClamp);
    if (s_gpu.vbuf)
        SDL_ReleaseGPUBuffer(dev, s_gpu.vbuf);
    if (s_gpu.tbuf)
        SDL_ReleaseGPUTransferBuffer(dev, s_gpu.tbuf);
    for (GPUGrabSlot& g : s_grab) {
        if (g.fence)
            SDL_ReleaseGPUFence(dev, g.fence);
        if (g.tb)
            SDL_ReleaseGPUTransferBuffer(dev, g.tb);
        g = GPUGrabSlot{};
    }
    for (SDL_GPUTexture* t : {s_gpu.efb, s_gpu.efbDepth, s_gpu.image, s_gpu.black})
        if (t)
            SDL_ReleaseGPUTexture(dev, t);
    for (SDL_GPUShader* sh : {s_gpu.vs, s_gpu.fs, s_gpu.presentVS, s_gpu.presentFS})
        if (sh)
            SDL_ReleaseGPUShader(dev, sh);
    for (SDL_GPUShader* sh : s_gpu.tevFS)
        if (sh)
            SDL_ReleaseGPUShader(dev, sh);
    s_gpu.verts.Free();
    s_gpu.draws.Free();
    s_gpu.vsU.Free();
    s_gpu.fsU.Free();
    s_gpu.staging.Free();
    s_gpu.uploads.Free();
    s_gpu.bufUploads.Free();
    s_gpu.released.Free();
    s_gpu.releasedBufs.Free();
    s_gpu.pipes.Free();
    s_gpu.pending.Free();
    s_gpu.makeRest.Free();
    s_gpu.makeFS.Free();
    s_gpu.keys.Free();
    SDL_free(s_gpu.keysPath);
    if (g_port.window)
        SDL_ReleaseWindowFromGPUDevice(dev, g_port.window);
    SDL_DestroyGPUDevice(dev);
    s_gpu = GPURendererState{};
}

} // namespace

GXRenderer g_gxSDLGPU = {GPU_Name,       GPU_Open,        GPU_Close,       GPU_Init,       GPU_Resize,
                         GPU_TexFormat,  GPU_TexCreate,   GPU_TexUpload,   GPU_TexDestroy, GPU_Draw,
                         GPU_Clear,      GPU_DrawImage,   GPU_CopyDisp,    GPU_CopyEFB,    GPU_ReadEFB,
                         GPU_Present,    GPU_MeshIndices, GPU_MeshVertices, GPU_MeshDestroy, GPU_GrabStart,
                         GPU_GrabFetch};
