// gx_draw.cpp -- turns a batch of vertices and the GX state into one
// self-contained draw record for the current renderer, and owns the host
// frame buffer (the EFB): its size, clears, copies, presents and dumps.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gx_render.h"
#include "gx_neighbours.h"
#include "port_state.h"
#include "sdk_os.h"

namespace {

// Set by GX_DrawInit and then changed only in GX_DrawBeginFrame, so the viewport, scissor, copies
// and dump of one frame agree on the size even if the window changes meanwhile.
int s_efbW, s_efbH; // 0 until GX_DrawInit, at least 1 after
bool s_firstFrame = true;

// Both blocks are rewritten for every draw, and GXDrawCall only points at them. Their contents
// hold until the next BuildDrawCall, so a renderer has to consume or copy them inside draw().
GXVSUniforms s_vs;
GXFSUniforms s_fs;
// Scratch space for quads split into triangles; it grows through GX_GrowVertices and is
// overwritten by the next quad batch.
GXVertex* s_quads;
u32 s_quadCap;

// Totals since the last report; DumpEFB zeroes them after printing. Draws, vertices and mesh draws
// are counted in every run, the rest only by Submit's path with statistics on.
struct DrawCounters {
    u32 draws, vertices, meshDraws;
    u32 blended, alphaCompare, fog, stages;
    u64 rendererTicks;
} s_stat;

// Environment switches, read once.
int s_debug = -1;
int s_stats = -1;
int s_dumpRead;
const char* s_dumpDir;

// The first call reads the variable and s_debug keeps the answer, so later changes to the
// environment have no effect. Only the first character is tested.
bool DebugOn()
{
    if (s_debug < 0) {
        const char* e = Port_Env("ZOLT_GXDEBUG");
        s_debug = e && e[0] == '1';
    }
    return s_debug;
}

bool StatsOn()
{
    if (s_stats < 0) {
        const char* e = Port_Env("ZOLT_STATS");
        s_stats = e && e[0] == '1';
    }
    return s_stats;
}

// Null means no dump was asked for. As null is a valid answer, s_dumpRead records separately that
// the variable was read.
const char* DumpDir()
{
    if (!s_dumpRead) {
        s_dumpRead = 1;
        const char* e = Port_Env("ZOLT_DUMP");
        if (e && e[0]) {
            s_dumpDir = SDL_strdup(e);
            // A folder named for the dump is made, with its parents, when it
            // is missing: a run is not repeated for want of a mkdir.
            SDL_PathInfo info;
            // A failure is only logged; the path is kept, and each later save then reports its own
            // error.
            if (!SDL_GetPathInfo(e, &info) && !SDL_CreateDirectory(e))
                Port_Log("GX: can't make the dump folder %s: %s", e, SDL_GetError());
        }
    }
    return s_dumpDir;
}

struct Rect {
    int x, y, w, h;
};

// The largest centred 4:3 rectangle of the EFB.
Rect SafeArea()
{
    const int w = s_efbW, h = s_efbH;
    // d is the height a 4:3 picture needs at full width. At 1920 x 1080 it is 1440, more than
    // there is, so the height decides: 1440 x 1080 at x 240. At 1080 x 1920 it is 810, which fits,
    // giving 1080 x 810 at y 555.
    const int d = w * 3 / 4;
    Rect r = h < d ? Rect{(w - h * 4 / 3) / 2, 0, h * 4 / 3, h} : Rect{0, (h - d) / 2, w, d};
    // A sliver of a window still gets a pixel: callers divide by these sides.
    r.w = r.w < 1 ? 1 : r.w;
    r.h = r.h < 1 ? 1 : r.h;
    return r;
}

// From the game's screen (the display copy source, or 640 x 480) onto the safe area.
void MapRect(f32 x, f32 y, f32 w, f32 h, f32 out[4])
{
    const u16* src = g_gx.dispCopySrc;
    f32 sl = 0, st = 0, sw = 640, sh = 480;
    // A copy source with a zero side would be divided by below, so the 640 x 480 default stays in
    // force until the game has set a real one.
    if (src[2] && src[3])
        sl = src[0], st = src[1], sw = src[2], sh = src[3];
    const Rect s = SafeArea();
    // With the default source on a 1920 x 1080 frame buffer, x 320 and width 320 become 320 * 1440
    // / 640 + 240 = 960 and 720. Nothing is clamped here; BuildDrawCall clips the scissor itself.
    out[0] = (x - sl) * static_cast<f32>(s.w) / sw + static_cast<f32>(s.x);
    out[1] = (y - st) * static_cast<f32>(s.h) / sh + static_cast<f32>(s.y);
    out[2] = static_cast<f32>(s.w) * w / sw;
    out[3] = static_cast<f32>(s.h) * h / sh;
}

bool SplitScreen()
{
    const u8 views = g_CurrentViews;
    // Clearing the lowest set bit leaves something only when two or more bits are set: 3 gives 2,
    // so split; 4 and 0 give 0, so not split.
    return (views & (views - 1)) != 0;
}

void WindowPixels(int* w, int* h)
{
    *w = *h = 0;
    if (g_port.window)
        SDL_GetWindowSizeInPixels(g_port.window, w, h);
}

void CurrentEfbSize(int* w, int* h)
{
    // The viewer's size takes precedence over the window's. With no window the size comes back as
    // 0 x 0, and the floor of 1 below keeps later divisions by these sides valid.
    if (!Port_ViewerEfbSize(w, h))
        WindowPixels(w, h);
    if (*w < 1)
        *w = 1;
    if (*h < 1)
        *h = 1;
}

f32 Unit(u8 v) { return static_cast<f32>(v) / 255.0f; }

void FillVertexBlock()
{
    GXVSUniforms& vs = s_vs;
    // The byte counts come from the destination, so the uniform arrays must keep the layout of the
    // g_gx arrays and be no larger.
    std::memcpy(vs.posMtx, g_gx.posMtx, sizeof vs.posMtx);
    std::memcpy(vs.texMtx, g_gx.texMtx, sizeof vs.texMtx);
    std::memcpy(vs.proj, g_gx.proj, sizeof vs.proj);
    for (int i = 0; i < 8; i++) {
        const GXTexGen& t = g_gx.texGen[i];
        // Turns a texture matrix id into a row of texMtx: 30 gives 0, 33 gives 1, 57 gives 9. The
        // identity (60) and position matrix ids give -1, no slot.
        const s32 slot = t.mtx >= 30 && t.mtx <= 59 ? static_cast<s32>((t.mtx - 30) / 3) : -1;
        vs.texGen[i][0] = t.func, vs.texGen[i][1] = t.src, vs.texGen[i][2] = slot, vs.texGen[i][3] = 0;
    }
    for (int i = 0; i < 4; i++) {
        const GXChan& c = g_gx.chan[i];
        vs.chan[i][0] = c.enable, vs.chan[i][1] = c.ambSrc, vs.chan[i][2] = c.matSrc;
        vs.chan[i][3] = static_cast<s32>(c.lightMask);
        vs.chanFn[i][0] = c.diffFn, vs.chanFn[i][1] = c.attnFn, vs.chanFn[i][2] = vs.chanFn[i][3] = 0;
    }
    for (int i = 0; i < 2; i++) {
        const GXColor a = g_gx.ambColor[i], m = g_gx.matColor[i];
        vs.amb[i][0] = Unit(a.r), vs.amb[i][1] = Unit(a.g), vs.amb[i][2] = Unit(a.b), vs.amb[i][3] = Unit(a.a);
        vs.mat[i][0] = Unit(m.r), vs.mat[i][1] = Unit(m.g), vs.mat[i][2] = Unit(m.b), vs.mat[i][3] = Unit(m.a);
    }
    for (int i = 0; i < 8; i++) {
        const GXLightState& l = g_gx.light[i];
        std::memcpy(vs.lightPos[i], l.pos, 16);
        std::memcpy(vs.lightDir[i], l.dir, 16);
        std::memcpy(vs.lightColor[i], l.color, 16);
        std::memcpy(vs.lightA[i], l.a, 16);
        std::memcpy(vs.lightK[i], l.k, 16);
    }
    vs.counts[0] = g_gx.numTexGens, vs.counts[1] = g_gx.numChans, vs.counts[2] = vs.counts[3] = 0;
}

void FillPixelBlock(bool debug)
{
    GXFSUniforms& fs = s_fs;
    for (int i = 0; i < 16; i++) {
        const GXTevStage& t = g_gx.tev[i];
        // Codes 0, 2 and 4 all select channel 0, and 1, 3 and 5 channel 1; anything else becomes
        // 255, no channel.
        const s32 ch = t.channel == 0 || t.channel == 2 || t.channel == 4   ? 0
                       : t.channel == 1 || t.channel == 3 || t.channel == 5 ? 1
                                                                            : 255;
        fs.order[i][0] = t.texCoord, fs.order[i][1] = t.texMap, fs.order[i][2] = ch, fs.order[i][3] = 0;
        for (int k = 0; k < 4; k++) {
            fs.cin[i][k] = t.colorIn[k];
            fs.ain[i][k] = t.alphaIn[k];
        }
        fs.cop[i][0] = t.colorOp, fs.cop[i][1] = t.colorBias, fs.cop[i][2] = t.colorScale, fs.cop[i][3] = t.colorClamp;
        fs.aop[i][0] = t.alphaOp, fs.aop[i][1] = t.alphaBias, fs.aop[i][2] = t.alphaScale, fs.aop[i][3] = t.alphaClamp;
        fs.out[i][0] = t.colorOut, fs.out[i][1] = t.alphaOut, fs.out[i][2] = fs.out[i][3] = 0;
    }
    for (int i = 0; i < 4; i++) {
        const GXColor c = g_gx.tevReg[i];
        fs.reg[i][0] = Unit(c.r), fs.reg[i][1] = Unit(c.g), fs.reg[i][2] = Unit(c.b), fs.reg[i][3] = Unit(c.a);
    }
    const u8* ac = g_gx.alphaComp;
    // Five values go into a four-wide uniform, so the fifth, the second reference, travels in
    // misc[1].
    fs.alphaComp[0] = ac[0], fs.alphaComp[1] = ac[1], fs.alphaComp[2] = ac[2], fs.alphaComp[3] = ac[3];
    // Equal start and end, or equal near and far, leave a zero range, which a fog formula would
    // divide by. Such a setup is passed on as fog type 0, and Submit's fog count follows that too.
    const bool fogRange = g_gx.fogEnd != g_gx.fogStart && g_gx.fogFar != g_gx.fogNear;
    fs.misc[0] = g_gx.numTevStages, fs.misc[1] = ac[4], fs.misc[2] = fogRange ? g_gx.fogType : 0;
    fs.misc[3] = debug;
    fs.fogParam[0] = g_gx.fogStart, fs.fogParam[1] = g_gx.fogEnd;
    fs.fogParam[2] = g_gx.fogNear, fs.fogParam[3] = g_gx.fogFar;
    const GXColor f = g_gx.fogColor;
    fs.fogColor[0] = Unit(f.r), fs.fogColor[1] = Unit(f.g), fs.fogColor[2] = Unit(f.b), fs.fogColor[3] = Unit(f.a);
}

u8 SrcFactor(u8 f)
{
    static const u8 map[8] = {GXR_BF_ZERO,      GXR_BF_ONE,           GXR_BF_DST_COLOR, GXR_BF_INV_DST_COLOR,
                              GXR_BF_SRC_ALPHA, GXR_BF_INV_SRC_ALPHA, GXR_BF_DST_ALPHA, GXR_BF_INV_DST_ALPHA};
    // Codes above 7 are read as 7 rather than past the end of the table.
    return map[f > 7 ? 7 : f];
}

u8 DstFactor(u8 f)
{
    // Differs from the source table only at 2 and 3: there the code means the other side's colour,
    // so a destination factor reads the source colour and a source factor reads the destination's.
    static const u8 map[8] = {GXR_BF_ZERO,      GXR_BF_ONE,           GXR_BF_SRC_COLOR, GXR_BF_INV_SRC_COLOR,
                              GXR_BF_SRC_ALPHA, GXR_BF_INV_SRC_ALPHA, GXR_BF_DST_ALPHA, GXR_BF_INV_DST_ALPHA};
    return map[f > 7 ? 7 : f];
}

bool BuildDrawCall(GXDrawCall* c)
{
    // Fills everything in the record except primitive, vertices and mesh, which the caller sets.
    // Returns false when a split-screen view has no visible area, and DrawBuilt then submits
    // nothing.
    const bool debug = DebugOn();
    FillVertexBlock();
    FillPixelBlock(debug);
    c->vs = &s_vs;
    c->fs = &s_fs;

    // The depth range is passed through in both modes; only the rectangle is remapped.
    c->viewport[4] = g_gx.viewport[4];
    c->viewport[5] = g_gx.viewport[5];
    if (SplitScreen()) {
        f32 vp[4], sc[4];
        MapRect(g_gx.viewport[0], g_gx.viewport[1], g_gx.viewport[2], g_gx.viewport[3], vp);
        MapRect(static_cast<f32>(g_gx.scissor[0]), static_cast<f32>(g_gx.scissor[1]),
                static_cast<f32>(g_gx.scissor[2]), static_cast<f32>(g_gx.scissor[3]), sc);
        // Edges are rounded, not widths, so neighbouring views meet without a gap or overlap. On a
        // safe area 1365 wide, the left view's right edge and the right view's left edge are both
        // 682.5 and both become 683.
        int x0 = static_cast<int>(sc[0] + 0.5f), y0 = static_cast<int>(sc[1] + 0.5f);
        int x1 = static_cast<int>(sc[0] + sc[2] + 0.5f), y1 = static_cast<int>(sc[1] + sc[3] + 0.5f);
        x0 = x0 < 0 ? 0 : x0;
        y0 = y0 < 0 ? 0 : y0;
        x1 = x1 > s_efbW ? s_efbW : x1;
        y1 = y1 > s_efbH ? s_efbH : y1;
        // The negated comparisons also catch NaN, which a plain "less than 1" test would let
        // through.
        if (x0 >= x1 || y0 >= y1 || !(vp[2] >= 1.0f) || !(vp[3] >= 1.0f))
            return false;
        c->scissor[0] = x0, c->scissor[1] = y0, c->scissor[2] = x1 - x0, c->scissor[3] = y1 - y0;
        std::memcpy(c->viewport, vp, sizeof vp);
    } else {
        // With one view the game's own viewport and scissor rectangles are not used: the draw
        // covers the whole frame buffer and the projection is adjusted instead.
        c->viewport[0] = c->viewport[1] = 0;
        c->viewport[2] = static_cast<f32>(s_efbW);
        c->viewport[3] = static_cast<f32>(s_efbH);
        c->scissor[0] = c->scissor[1] = 0;
        c->scissor[2] = s_efbW, c->scissor[3] = s_efbH;
        // The game's 4:3 picture lands in the centred safe area; geometry the
        // game widened still reaches the edges.
        const Rect s = SafeArea();
        const f32 sx = static_cast<f32>(s_efbW) / static_cast<f32>(s.w);
        const f32 sy = static_cast<f32>(s_efbH) / static_cast<f32>(s.h);
        for (int k = 0; k < 4; k++) {
            // Dividing the x and y rows shrinks the picture about the centre. At 1920 x 1080 sx is
            // 1920 / 1440 = 1.333, so what filled the game's screen fills the middle three
            // quarters. Only the copy in s_vs is scaled; scaling g_gx.proj would compound with
            // every draw.
            s_vs.proj[0][k] /= sx;
            s_vs.proj[1][k] /= sy;
        }
    }

    for (u32 m = 0; m < 8; m++) {
        c->tex[m] = nullptr;
        c->samp[m] = GXSampler{};
        if (!g_gx.texLoaded[m])
            continue;
        // GX_TexGet also fills the sampler, so after a failure it is reset: a null texture is
        // always paired with a default sampler.
        c->tex[m] = GX_TexGet(&g_gx.texObj[m], &c->samp[m]);
        if (!c->tex[m])
            c->samp[m] = GXSampler{};
    }

    const u8 type = g_gx.blendType;
    // Types 1 and 3 blend; any other type writes the source unblended.
    c->blend = type == 1 || type == 3;
    c->blendRevSub = type == 3;
    // Type 3 ignores the game's factors: the result is destination minus source, hence one and one
    // with reverse subtraction.
    if (type == 3) {
        c->blendSrc = c->blendDst = GXR_BF_ONE;
    } else {
        c->blendSrc = SrcFactor(g_gx.blendSrc);
        c->blendDst = DstFactor(g_gx.blendDst);
        // Subtracting the source from the alpha channel alone.
        if (type == 1 && g_gx.blendSrc == 0 && g_gx.blendDst == 3 && !g_gx.colorUpdate && g_gx.alphaUpdate) {
            // The factors zero and inverse source would scale destination alpha by 1 - source;
            // this subtracts the source instead. The two agree where the destination is 1: source
            // 0.25 leaves 0.75. Colour writes are off, so colour is not touched.
            c->blendSrc = c->blendDst = GXR_BF_ONE;
            c->blendRevSub = 1;
        }
    }
    c->depthTest = g_gx.zEnable;
    c->depthFunc = g_gx.zFunc & 7;
    c->depthWrite = g_gx.zUpdate;
    c->colorWrite = g_gx.colorUpdate;
    c->alphaWrite = g_gx.alphaUpdate;
    c->cull = g_gx.cullMode & 3;
    // Must follow the normal setup, which it overrides: with no depth test, blending, culling or
    // write masks, each draw shows over the ones before it.
    if (debug) {
        c->depthTest = 0;
        c->blend = 0;
        c->blendRevSub = 0;
        c->colorWrite = c->alphaWrite = 1;
        c->cull = 0;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The TEV setup log: every distinct pixel setup, once, for building shaders ahead.

constexpr u32 kTevSlots = 4096;
// Kept below kTevSlots so that the table always has a free slot; without one, the probe loop in
// TevLogInsert would never end for an unknown key.
constexpr u32 kTevMaxKeys = 3072;

struct TevLog {
    int state = -1; // -1 unread, 0 off, 1 on
    GXTevKey* slots = nullptr;
    u32 count = 0;
    SDL_IOStream* out = nullptr;
} s_tevLog;

// Adds the key; true when it was not yet known.
bool TevLogInsert(GXTevKey key)
{
    // A full table reports every key as known, so logging just stops.
    if (s_tevLog.count >= kTevMaxKeys)
        return false;
    // The slots start zeroed, so a nonzero pad marks one as taken. It is set before hashing and
    // comparing so that stored and new keys match byte for byte.
    key.pad = 1;
    // Linear probing; the mask wraps slot 4095 to 0 and relies on kTevSlots being a power of two.
    for (u32 i = GX_TevKeyHash(&key) & (kTevSlots - 1);; i = (i + 1) & (kTevSlots - 1)) {
        GXTevKey& s = s_tevLog.slots[i];
        if (!s.pad) {
            s = key;
            s_tevLog.count++;
            return true;
        }
        if (std::memcmp(&s, &key, sizeof key) == 0)
            return false;
    }
}

void TevLogOpen()
{
    // Set first, so any early return below leaves the log off and the file is not tried again on
    // the next draw.
    s_tevLog.state = 0;
    const char* path = Port_Env("ZOLT_TEVKEYS");
    if (!path || !path[0])
        return;
    s_tevLog.slots = static_cast<GXTevKey*>(std::calloc(kTevSlots, sizeof(GXTevKey)));
    if (!s_tevLog.slots)
        return;
    size_t len = 0;
    // Setups logged by earlier runs are loaded first so they are not appended again. A file that
    // does not exist yet is no error.
    if (char* text = static_cast<char*>(SDL_LoadFile(path, &len))) {
        GXFSUniforms fs;
        GXTevKey key;
        char* line = text;
        while (line < text + len) {
            // Lines are cut in place. The last may lack a newline; SDL_LoadFile puts a zero after
            // the data, so it is still a proper string.
            char* nl = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(text + len - line)));
            if (nl)
                *nl = 0;
            // Lines that don't parse are skipped. The key is worked out again from the logged
            // uniform block, and lines with equal keys count once.
            if (GX_TevKeyFromHex(line, &fs) && GX_TevKey(&fs, &key))
                TevLogInsert(key);
            if (!nl)
                break;
            line = nl + 1;
        }
        SDL_free(text);
    }
    s_tevLog.out = SDL_IOFromFile(path, "ab");
    if (!s_tevLog.out) {
        Port_Log("ZOLT_TEVKEYS: can't open %s: %s", path, SDL_GetError());
        return;
    }
    Port_Log("ZOLT_TEVKEYS: %u setups in %s", s_tevLog.count, path);
    s_tevLog.state = 1;
}

void TevLogDraw(const GXFSUniforms* fs)
{
    if (s_tevLog.state < 0)
        TevLogOpen();
    if (s_tevLog.state != 1)
        return;
    GXTevKey key;
    if (!GX_TevKey(fs, &key) || !TevLogInsert(key))
        return;
    // Two digits per byte of the block, plus room for the ending. The newline goes at position n,
    // and the write passes its length explicitly.
    static char hex[sizeof(GXFSUniforms) * 2 + 2];
    GX_TevKeyToHex(fs, hex);
    const size_t n = sizeof(GXFSUniforms) * 2;
    hex[n] = '\n';
    SDL_WriteIO(s_tevLog.out, hex, n + 1);
    // Flushed at once, so a setup is on file even if the run ends abruptly; this happens only for
    // new keys, not for every draw.
    SDL_FlushIO(s_tevLog.out);
}

// The log sees the block before the renderer does. Without statistics the draw goes straight
// through, sparing the counters and two timer reads.
void Submit(const GXDrawCall* c)
{
    TevLogDraw(c->fs);
    if (!StatsOn()) {
        g_gxr->draw(c);
        return;
    }
    s_stat.blended += c->blend;
    s_stat.alphaCompare += g_gx.alphaComp[0] != 0 || g_gx.alphaComp[3] != 0;
    s_stat.fog += c->fs->misc[2] != 0;
    s_stat.stages += g_gx.numTevStages;
    // Measures processor time spent inside draw(), not the time the graphics device takes.
    const u64 t0 = SDL_GetPerformanceCounter();
    g_gxr->draw(c);
    s_stat.rendererTicks += SDL_GetPerformanceCounter() - t0;
}

void ClearEFB()
{
    const GXColor c = g_gx.clearColor;
    const f32 rgba[4] = {Unit(c.r), Unit(c.g), Unit(c.b), Unit(c.a)};
    // The clear depth is a 24-bit integer; 16777215 is its largest value, so 0xFFFFFF becomes 1.0.
    g_gxr->clear(rgba, static_cast<f32>(g_gx.clearZ & 0xFFFFFF) / 16777215.0f);
}

// ---------------------------------------------------------------------------
// Frame statistics and the frame dump, every 60th display copy.

struct DumpState {
    u32 copies;
    u64 lastReport; // performance counter at the previous report, 0 before it
    // Totals as they stood at the previous report. The sources keep counting up, so each report
    // prints the difference.
    u32 fifo[5], diag[7];
    u32 meshBuilt;
    GXTexStats tex;
} s_dump;

f64 Ms(u64 ticks) { return static_cast<f64>(ticks) * 1000.0 / static_cast<f64>(SDL_GetPerformanceFrequency()); }
f64 MB(u64 bytes) { return static_cast<f64>(bytes) / (1024.0 * 1024.0); }

void DumpEFB()
{
    const char* dir = DumpDir();
    if (!dir && !StatsOn())
        return;
    // Counts display copies, so reports come at 0, 60, 120 and so on. The first has no earlier
    // time to compare with and prints 0 ms.
    const u32 counter = s_dump.copies++;
    if (counter % 60 != 0)
        return;

    const u64 now = SDL_GetPerformanceCounter();
    const f64 frameMs = s_dump.lastReport ? Ms(now - s_dump.lastReport) / 60.0 : 0.0;
    s_dump.lastReport = now;
    Port_Log("frame %d: %u draws, %u vertices since last dump (%s, %.2f ms/frame)", static_cast<int>(counter),
             s_stat.draws, s_stat.vertices, g_gxr->name(), frameMs);

    u32 f[5], d[7];
    GX_FifoStats(&f[0], &f[1], &f[2], &f[3], &f[4]);
    GX_FifoDiag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6]);
    Port_Log("  dl cache: %u hits, %u new, %u dropped, %u aborted, %u pool resets this window", f[0] - s_dump.fifo[0],
             f[1] - s_dump.fifo[1], f[2] - s_dump.fifo[2], f[3] - s_dump.fifo[3], f[4] - s_dump.fifo[4]);
    Port_Log("  dl diag: %u first-seen, %u rebuilt, %u stable-but-evicted, %u fmt, %u arrays, %u mtx, %u skipped",
             d[0] - s_dump.diag[0], d[1] - s_dump.diag[1], d[2] - s_dump.diag[2], d[3] - s_dump.diag[3],
             d[4] - s_dump.diag[4], d[5] - s_dump.diag[5], d[6] - s_dump.diag[6]);
    std::memcpy(s_dump.fifo, f, sizeof f);
    std::memcpy(s_dump.diag, d, sizeof d);

    // Stands in for a window without draws, where the stage average would divide by zero.
    const f64 draws = s_stat.draws ? static_cast<f64>(s_stat.draws) : 1.0;
    Port_Log("  pixel stage: %dx%d EFB, %u blended, %u alpha-compare, %u fog, %.2f avg TEV stages, %.2f ms/frame in "
             "the renderer",
             s_efbW, s_efbH, s_stat.blended, s_stat.alphaCompare, s_stat.fog, s_stat.stages / draws,
             Ms(s_stat.rendererTicks) / 60.0);
    if (g_gxShaderStats.special || g_gxShaderStats.general || g_gxShaderStats.programs)
        Port_Log("  pixel shaders: %u draws specialised, %u general; %u programs, %u compiling",
                 g_gxShaderStats.special, g_gxShaderStats.general, g_gxShaderStats.programs, g_gxShaderStats.pending);

    u32 levels = 0, variants = 0, built = 0;
    u64 vtxBytes = 0, idxBytes = 0, meshTicks = 0;
    GX_MeshStats(&levels, &variants, &built, &vtxBytes, &idxBytes, &meshTicks);
    Port_Log("  mesh cache: %u draws, %u buffers built this window; %u levels, %u vertex buffers, %.1f MB vertices + "
             "%.1f MB indices",
             s_stat.meshDraws, built - s_dump.meshBuilt, levels, variants, MB(vtxBytes), MB(idxBytes));
    s_dump.meshBuilt = built;
    Port_Log("  uploads: %.2f MB/frame of vertices and indices; pack geometry %.3f ms/frame (building and submitting)",
             MB(g_gxUploadBytes) / 60.0, Ms(meshTicks) / 60.0);
    // This counter and the copy passes below are reset instead of compared with a saved total. The
    // staging size is an amount currently held, so it is not reset.
    g_gxUploadBytes = 0;
    if (g_gxCopyPasses || g_gxStagingBytes) {
        Port_Log("  staging: %.2f copy passes/frame; %.1f MB of transfer buffers kept (every copy SDL cycled to)",
                 g_gxCopyPasses / 60.0, MB(g_gxStagingBytes));
        g_gxCopyPasses = 0;
    }

    GXTexStats t{};
    GX_TexStats(&t);
    const GXTexStats& p = s_dump.tex;
    Port_Log("  textures: %u resident, %.1f MB (%.1f MB as RGBA8, one per texture object); this window %u made (%u "
             "decoded, %u of them CMPR BC1 can't draw exactly; %u as stored blocks), %u shared, %.2f ms",
             t.textures, MB(t.bytes), MB(t.rgbaBytes), t.created - p.created, t.decoded - p.decoded,
             t.inexact - p.inexact, t.kept - p.kept, t.shared - p.shared, Ms(t.ticks - p.ticks));
    s_dump.tex = t;

    u64 committed = 0, resident = 0;
    Port_ProcessMemory(&committed, &resident);
    Port_Log("  process: %.1f MB committed, %.1f MB resident", MB(committed), MB(resident));

    s_stat = DrawCounters{};
    // Only the per-window draw counts restart; the number of programs and those still compiling
    // carry on.
    g_gxShaderStats.special = g_gxShaderStats.general = 0;

    if (!dir)
        return;
    SDL_Surface* surf = SDL_CreateSurface(s_efbW, s_efbH, SDL_PIXELFORMAT_XBGR8888);
    if (!surf)
        return;
    // readEFB is given no row length and writes tightly packed rows, so a surface with padded rows
    // is passed over.
    if (surf->pitch == s_efbW * 4 && g_gxr->readEFB(static_cast<u8*>(surf->pixels))) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s/frame%05u.bmp", dir, counter);
        if (!SDL_SaveBMP(surf, path))
            Port_Log("GX: can't save %s: %s", path, SDL_GetError());
    }
    SDL_DestroySurface(surf);
}

void DrawBuilt(GXDrawCall* c)
{
    if (BuildDrawCall(c))
        Submit(c);
}

} // namespace

// ---------------------------------------------------------------------------

GXVertex* GX_GrowVertices(GXVertex** buf, u32* cap, u32 n)
{
    // n is the total needed, not an addition. Growing may move the buffer, so pointers into it
    // must be taken again from the result; the 1024 spare vertices save reallocating for each
    // slightly larger batch.
    if (*cap < n) {
        const u32 want = n + 1024;
        auto* p = static_cast<GXVertex*>(std::realloc(*buf, static_cast<size_t>(want) * sizeof(GXVertex)));
        if (!p)
            Port_Fatal("GX: out of memory for %u vertices", want);
        *buf = p;
        *cap = want;
    }
    return *buf;
}

void GX_Draw(u32 prim, const GXVertex* v, u32 n)
{
    if (n == 0)
        return;
    // Counted as the game issued them: a quad adds 4 vertices, not 6, and a draw dropped further
    // on still counts.
    s_stat.draws++;
    s_stat.vertices += n;
    GXDrawCall c{};
    switch (prim) {
    case GX_QUADS: {
        // Left-over vertices are dropped: 10 make 2 quads, so 12 vertices come out.
        const u32 out = n / 4 * 6;
        if (!out)
            return;
        GX_GrowVertices(&s_quads, &s_quadCap, out);
        for (u32 q = 0; q < n / 4; q++) {
            const GXVertex* s = v + q * 4;
            GXVertex* d = s_quads + q * 6;
            // Both triangles share the diagonal from corner 0 to corner 2 and keep the quad's
            // winding, so culling treats them alike.
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            d[3] = s[0], d[4] = s[2], d[5] = s[3];
        }
        c.prim = GXR_TRIANGLES;
        v = s_quads;
        n = out;
        break;
    }
    case GX_TRIANGLES:
        c.prim = GXR_TRIANGLES;
        break;
    case GX_TRIANGLESTRIP:
        c.prim = GXR_TRIANGLESTRIP;
        break;
    case GX_TRIANGLEFAN:
        c.prim = GXR_TRIANGLEFAN;
        break;
    case GX_LINES:
        c.prim = GXR_LINES;
        break;
    case GX_LINESTRIP:
        c.prim = GXR_LINESTRIP;
        break;
    case GX_POINTS:
        c.prim = GXR_POINTS;
        break;
    default:
        return;
    }
    c.v = v;
    c.n = n;
    // Asked after the quad conversion, so the vertices and count given here are the ones actually
    // drawn.
    c.batch = GX_FifoBatch(v, n);
    c.mesh = nullptr;
    DrawBuilt(&c);
}

// The record's vertex pointer stays null: the renderer takes the geometry from m, which must stay
// valid until the call returns.
void GX_DrawMesh(const GXMeshDraw* m)
{
    s_stat.draws++;
    s_stat.vertices += m->count;
    s_stat.meshDraws++;
    GXDrawCall c{};
    c.prim = GXR_TRIANGLES;
    c.n = m->count;
    c.mesh = m;
    DrawBuilt(&c);
}

void GX_DrawInit()
{
    // Sized before the renderer starts, because init takes the size.
    CurrentEfbSize(&s_efbW, &s_efbH);
    s_firstFrame = true;
    GX_ReleaseBindThread();
    g_gxr->init(s_efbW, s_efbH);
}

void GX_DrawBeginFrame()
{
    GX_RunPendingReleases();
    GX_MeshCollect();
    int w, h;
    CurrentEfbSize(&w, &h);
    // A size change takes effect only here, between frames, and the resized buffer is cleared
    // before anything is drawn. Otherwise the contents are kept, except on the first frame;
    // clearing is then up to the copy calls.
    if (w != s_efbW || h != s_efbH) {
        s_efbW = w;
        s_efbH = h;
        g_gxr->resize(w, h);
        ClearEFB();
    } else if (s_firstFrame) {
        ClearEFB();
    }
    s_firstFrame = false;
}

void GX_DrawPresent() { g_gxr->present(); }

void GX_DrawCopyDisp(u8 clear)
{
    // The notice is part of the picture the player sees, so a dumped frame
    // holds it; the frame-rate overlay is a measurement and stays out.
    Port_NoticeDraw(s_efbW, s_efbH);
    DumpEFB();
    Port_HudDraw(s_efbW, s_efbH);
    // Headless runs skip the copy but have already dumped, so they still produce pictures and
    // statistics.
    if (!Port_ViewerHeadless()) {
        const int src[4] = {0, 0, s_efbW, s_efbH};
        g_gxr->copyDisp(src);
    }
    // Last, since the dump and the copy both read the picture this wipes.
    if (clear)
        ClearEFB();
}

void GX_DrawCopyTex(void* dest, u8 clear)
{
    // Takes the whole host frame buffer, as the host's size is unrelated to the game's.
    const int rect[4] = {0, 0, s_efbW, s_efbH};
    GX_TexCopyEFB(dest, rect);
    if (clear)
        ClearEFB();
}

void GX_PortDrawImage(const u8* rgba, int width, int height)
{
    const Rect s = SafeArea();
    // Corners, not a size: at 1920 x 1080 this is 240, 0, 1680, 1080.
    const int dst[4] = {s.x, s.y, s.x + s.w, s.y + s.h};
    const f32 black[4] = {0, 0, 0, 1};
    // Black, not the game's clear colour, so the borders around the safe area are black.
    g_gxr->clear(black, 1.0f);
    g_gxr->drawImage(rgba, width, height, dst);
    GX_DrawCopyDisp(0);
}

void GX_DrawEfbSize(int* w, int* h)
{
    *w = s_efbW;
    *h = s_efbH;
}

void GX_Letterbox(int w, int h, int aw, int ah, int out[4])
{
    // 64-bit, as the products can exceed an int. aw must not be 0. Fitting 16:9 into 1000 x 1000
    // gives d = 562, so y is 219 and the height 562. Unlike SafeArea, a side can come out as 0.
    const s64 d = static_cast<s64>(ah) * w / aw;
    if (d > h) {
        const s64 pw = static_cast<s64>(aw) * h / ah;
        out[0] = static_cast<int>((w - pw) / 2), out[1] = 0, out[2] = static_cast<int>(pw), out[3] = h;
    } else {
        out[0] = 0, out[1] = static_cast<int>((h - d) / 2), out[2] = w, out[3] = static_cast<int>(d);
    }
}

void Port_ViewWiden(f32* wx, f32* wy)
{
    *wx = *wy = 1.0f;
    // Split views are mapped by rectangle in BuildDrawCall, so they need no widening. Before
    // GX_DrawInit the size is 0 and the factors stay 1.
    if (SplitScreen() || s_efbW <= 0)
        return;
    // These are the factors BuildDrawCall divides the projection by, so a view widened by them
    // ends exactly at the frame buffer's edges. Change both together.
    const Rect s = SafeArea();
    *wx = static_cast<f32>(s_efbW) / static_cast<f32>(s.w);
    *wy = static_cast<f32>(s_efbH) / static_cast<f32>(s.h);
}
