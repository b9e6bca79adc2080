// port_viewer_draw.cpp -- what the viewer draws of the shown pack (its
// selected geometry, a car's model, or a grid of its geometries), what lies
// under a pixel, and screenshots with their deferred reply.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb_image_write.h>

#include "anim.h"
#include "camera.h"
#include "geometry.h"
#include "gx.h"
#include "gx_render.h"
#include "math3d.h"
#include "motion.h"
#include "port_viewer_local.h"
#include "world.h"

namespace {

ViewerState& s = g_viewer;

constexpr u32 kLastMatrix = 2055; // shared by every request once the pool runs out
constexpr u32 kMaxDrawn = 512;
constexpr f32 kHuge = 1e30f;
constexpr f32 kNoRadius = 1000000.0f; // bounding radii from here on are not real

Matrix4* Pool() { return reinterpret_cast<Matrix4*>(s.matrices); }

// The next pool matrix, the identity; the last one for everyone once the pool is spent.
Matrix4* NextMatrix()
{
    // Slots are handed out in order, so successive calls give neighbours as long as room is left.
    // The index never passes 2055: a crowded frame draws things in the wrong place instead of
    // writing past the pool.
    Matrix4* m = s.numMatrices <= kLastMatrix - 1 ? &Pool()[s.numMatrices++] : &Pool()[kLastMatrix];
    *m = g_identity;
    return m;
}

// `count` records of T at handle `h`, wholly inside the pack (any memory for a null pack); else null.
template <class T> const T* At(const VPack* vp, u32 h, u32 count = 1)
{
    // Keeps sizeof(T) * count within 0x10000000 bytes, so the cast to u32 below can't wrap. For a
    // 64-byte record the most is 4194304.
    if (!h || !count || count > 0x10000000u / sizeof(T))
        return nullptr;
    return static_cast<const T*>(Viewer_InPack(vp, Port_HandleToPtr(h), u32(sizeof(T) * count)));
}
template <class T> const T* At(const VPack* vp, H32<T> h, u32 count = 1) { return At<T>(vp, h.v, count); }

// Widens the box by the geometry's own, shifted by the matrix's translation row, and notes the
// geometry for Viewer_CmdPick. After 512 entries the box still grows, but further geometries can't
// be picked. The caller must start min at +kHuge and max at -kHuge.
void Grow(Vector4* min, Vector4* max, const Matrix4* m, const Geometry* g)
{
    const Vector4& t = m->v[3];
    if (s.numDrawnGeom < kMaxDrawn) {
        s.drawnGeom[s.numDrawnGeom] = const_cast<Geometry*>(g);
        s.drawnAt[s.numDrawnGeom][0] = t.x;
        s.drawnAt[s.numDrawnGeom][1] = t.y;
        s.drawnAt[s.numDrawnGeom][2] = t.z;
        s.numDrawnGeom++;
    }
    min->x = SDL_min(min->x, g->bboxMin.x + t.x);
    min->y = SDL_min(min->y, g->bboxMin.y + t.y);
    min->z = SDL_min(min->z, g->bboxMin.z + t.z);
    max->x = SDL_max(max->x, g->bboxMax.x + t.x);
    max->y = SDL_max(max->y, g->bboxMax.y + t.y);
    max->z = SDL_max(max->z, g->bboxMax.z + t.z);
}

void DrawOne(const Geometry* g, const Matrix4* m, Vector4* min, Vector4* max)
{
    if (g->skipDraw) {
        // A skinned geometry takes eight bone matrices, copies of m.
        if (s.numMatrices + 8 > kLastMatrix)
            return;
        // The eight calls below fill neighbouring slots from here on, which the draw call needs as
        // one array. The room check above keeps them from falling back on the shared last slot;
        // without room the geometry is neither drawn nor counted.
        Matrix4* bones = &Pool()[s.numMatrices];
        for (int i = 0; i < 8; i++)
            *NextMatrix() = *m;
        Gfx_DrawAnimGeometryAux(g, bones, 8, nullptr);
    } else {
        Gfx_DrawGeometry_MatrixNotCached(Port_PtrToHandle(g), m);
    }
    Grow(min, max, m, g);
    s.drawn++;
}

// Follows two handles from the car's record to its model, each checked against the pack; a bad one
// gives null, and Viewer_DrawScene then falls back to the grid.
const MotionAnim* ModelOf(const VPack* vp, const CarAInfo* info)
{
    const CarAModelRef* ref = info ? At<CarAModelRef>(vp, info->modelRef.v) : nullptr;
    return ref ? At<MotionAnim>(vp, ref->data.v) : nullptr;
}

// The model's rest pose in the next pool matrices; null without a skeleton of 1 to 64 bones or room.
Matrix4* ModelPose(const VPack* vp, const MotionAnim* model, u32* numBones)
{
    const CreatureSkeleton* sk = At<CreatureSkeleton>(vp, model->skeleton);
    if (!sk || sk->numBones < 1 || sk->numBones > ANIM_MAX_BONES)
        return nullptr;
    const u32 n = sk->numBones;
    const AnimNode* nodes = At<AnimNode>(vp, sk->nodes.v, n);
    if (!nodes || s.numMatrices + n > kLastMatrix)
        return nullptr;
    // The key frame at time 0 is written into this copy, so the pack's own nodes keep their
    // values. The fixed size relies on the bone count checked above.
    AnimBone work[ANIM_MAX_BONES];
    static_assert(sizeof(AnimBone) == sizeof(AnimNode));
    memcpy(work, nodes, sizeof(AnimBone) * n);
    if (const Anim* keys = At<Anim>(vp, model->keys))
        Gfx_AnimExtractKeyFrame(keys, 0.0f, work, s32(n));
    // The whole run is reserved at once, because drawing indexes it as one array by bone number.
    Matrix4* bones = &Pool()[s.numMatrices];
    s.numMatrices += n;
    Gfx_AnimTraverseHeirarchyToMatrices(work, n, bones);
    *numBones = n;
    return bones;
}

// Draws three lists from one pose: skinned geometries with all bones, rigid parts with one bone
// each, and car parts with a bone and perhaps an offset. A list that is missing or fails its check
// is skipped and the others are still drawn.
void DrawModel(const VPack* vp, const MotionAnim* model, Vector4* min, Vector4* max, const Matrix4* at)
{
    u32 n = 0;
    Matrix4* bones = ModelPose(vp, model, &n);
    if (!bones)
        return;
    // A count above 0xFFFF is taken as bad data, and its list is treated as absent.
    const u32* geoms = model->numGeoms <= 0xFFFF ? At<u32>(vp, model->geoms, model->numGeoms) : nullptr;
    const MotionPart* rigid = model->numRigid <= 0xFFFF ? At<MotionPart>(vp, model->rigid, model->numRigid) : nullptr;
    const CarPartList* list = At<CarPartList>(vp, model->parts);
    const CarPart* parts = list && list->count <= 0xFFFF ? At<CarPart>(vp, list->parts.v, list->count) : nullptr;
    if (at)
        for (u32 i = 0; i < n; i++) {
            Matrix4 placed;
            // Moving each bone once carries along all that hangs on it. The product goes to a
            // temporary, so that no input is overwritten while it is still being read.
            MultiplyMatrix(&bones[i], at, &placed);
            bones[i] = placed;
        }
    for (u32 i = 0; geoms && i < model->numGeoms; i++)
        if (const Geometry* g = At<Geometry>(vp, geoms[i])) {
            Gfx_DrawAnimGeometryAux(g, bones, n, nullptr);
            Grow(min, max, &bones[0], g);
            s.drawn++;
        }
    for (u32 i = 0; rigid && i < model->numRigid; i++) {
        const Geometry* g = At<Geometry>(vp, rigid[i].geom);
        // The bone index comes from the pack's data, so it is checked before it selects a matrix.
        if (!g || rigid[i].mtxIndex >= n)
            continue;
        Gfx_DrawGeometry_MatrixNotCached(Port_PtrToHandle(g), &bones[rigid[i].mtxIndex]);
        Grow(min, max, &bones[rigid[i].mtxIndex], g);
        s.drawn++;
    }
    for (u32 i = 0; parts && i < list->count; i++) {
        const CarPart& p = parts[i];
        const Geometry* g = At<Geometry>(vp, p.geom.v);
        if ((p.flags & 1) || !g || p.mtxIndex >= n)
            continue;
        const Matrix4* bone = &bones[p.mtxIndex];
        const Matrix4* m = bone;
        if (const Vector4* offset = p.xform ? At<Vector4>(vp, p.offset.v) : nullptr) {
            // Placed at its offset in the bone's frame, turned with the bone.
            Matrix4* placed = NextMatrix();
            *placed = *bone;
            Vector4 o = *offset, t;
            // With w at 1 the offset is a point, so the bone's translation counts as well as its
            // turn. An unturned bone at (10, 0, 0) with offset (1, 2, 0) puts the part at (11, 2,
            // 0).
            o.w = 1.0f;
            XformVec(bone, &o, &t);
            placed->v[3] = {t.x, t.y, t.z, 1.0f};
            m = placed;
        }
        Gfx_DrawGeometry_MatrixNotCached(Port_PtrToHandle(g), m);
        Grow(min, max, bone, g);
        s.drawn++;
    }
}

// The first pass counts the geometries and finds the largest real radius, held in bboxMin.w; the
// second places them. Both use the same test, so k runs over the same ones that n counted.
void Grid(const VPack* vp, Vector4* min, Vector4* max)
{
    u32 n = 0;
    f32 r = 0;
    for (u32 i = 0; i < vp->numNodes && n < kMaxDrawn; i++) {
        const VNode& nd = vp->nodes[i];
        const Geometry* g = nd.kind == VNODE_GEOMETRY ? At<Geometry>(vp, vp->pack->base.v + nd.off) : nullptr;
        if (!g)
            continue;
        n++;
        if (g->bboxMin.w < kNoRadius && g->bboxMin.w > r)
            r = g->bboxMin.w;
    }
    if (n == 0)
        return;
    // Wide enough for two of the largest spheres side by side, with a gap: radius 5 needs 10 and
    // gets 12. The row length is the square root rounded up, so ten geometries lie in rows of
    // four, and the tenth (k = 9) is in column 1 of row 2.
    const f32 cell = 2.2f * r + 1.0f;
    const u32 row = u32(std::ceil(std::sqrt(f64(n))));
    u32 k = 0;
    for (u32 i = 0; i < vp->numNodes && k < n && s.drawn < kMaxDrawn; i++) {
        const VNode& nd = vp->nodes[i];
        const Geometry* g = nd.kind == VNODE_GEOMETRY ? At<Geometry>(vp, vp->pack->base.v + nd.off) : nullptr;
        if (!g)
            continue;
        Matrix4* m = NextMatrix();
        // Taking off the geometry's centre puts its middle, not its origin, on the cell's point.
        m->v[3] = {f32(k % row) * cell - g->center.x, -g->center.y, f32(k / row) * cell - g->center.z, 1.0f};
        DrawOne(g, m, min, max);
        k++;
    }
}

constexpr u8 kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool EndsWith(const char* path, const char* ext)
{
    const size_t n = strlen(path), e = strlen(ext);
    return n >= e && SDL_strcasecmp(path + n - e, ext) == 0;
}

// Only an image, or nothing, may be overwritten: a mistyped path must not
// cost the user a document.
bool Replaceable(const char* path)
{
    u8 head[8];
    const int got = Viewer_FileHead(path, head, sizeof head);
    if (got < 0)
        return true;
    const size_t n = size_t(got);
    // An empty file may go. A BMP is known by its first two bytes, while a PNG must match all
    // eight, so a shorter file never counts as one.
    return n == 0 || (n >= 2 && head[0] == 'B' && head[1] == 'M') ||
           (n == 8 && memcmp(head, kPngSignature, 8) == 0);
}

// The library's callback can't return a failure, so a short write is left in errno, as EIO if
// nothing else is set there, and in the stream's error flag. SavePng reads both.
void PngWrite(void* context, void* data, int size)
{
    if (fwrite(data, 1, size_t(size), static_cast<FILE*>(context)) != size_t(size))
        errno = errno ? errno : EIO;
}

// The picture as an RGB PNG (the fourth byte of a read-back pixel is unused).
bool SavePng(SDL_Surface* surf, const char* path, char* why, size_t whySize)
{
    const int w = surf->w, h = surf->h;
    u8* rgb = static_cast<u8*>(malloc(size_t(w) * size_t(h) * 3));
    if (!rgb) {
        SDL_strlcpy(why, "out of memory", whySize);
        return false;
    }
    const u8* px = static_cast<const u8*>(surf->pixels);
    // Steps over pixels as one unbroken run of four bytes each. That holds only when a row is
    // exactly w * 4 bytes, which Viewer_SaveShot checks.
    for (size_t i = 0; i < size_t(w) * size_t(h); i++)
        memcpy(rgb + 3 * i, px + 4 * i, 3);
    // Cleared so that a nonzero value after a failure comes from this save and can name its cause.
    errno = 0;
    FILE* fp = fopen(path, "wb");
    bool ok = false;
    if (fp) {
        ok = stbi_write_png_to_func(PngWrite, fp, w, h, 3, rgb, w * 3) != 0;
        // ok stands last in both conditions so that the flush and the close happen even after a
        // failed write. Buffered data may fail only here, and a full disk must not pass as
        // success.
        ok = fflush(fp) == 0 && !ferror(fp) && ok;
        ok = fclose(fp) == 0 && ok;
    }
    free(rgb);
    if (!ok)
        SDL_strlcpy(why, errno ? strerror(errno) : "the image could not be written", whySize);
    return ok;
}

// Writes beside the path and renames over it: a failed save leaves neither a
// partial file nor a damaged old one.
bool SaveSurface(SDL_Surface* surf, const char* path, char* why, size_t whySize)
{
    char tmp[4200];
    // A cut name would point to some other file, so a path that doesn't fit is refused before
    // anything is written.
    if (SDL_snprintf(tmp, sizeof tmp, "%s.tmp", path) >= int(sizeof tmp)) {
        SDL_strlcpy(why, "the path is too long", whySize);
        return false;
    }
    bool ok;
    // The format is chosen by the final path, because the temporary name ends in .tmp.
    if (EndsWith(path, ".png")) {
        ok = SavePng(surf, tmp, why, whySize);
    } else {
        ok = SDL_SaveBMP(surf, tmp);
        if (!ok)
            SDL_strlcpy(why, SDL_GetError(), whySize);
    }
    if (ok && rename(tmp, path) != 0) {
        SDL_strlcpy(why, strerror(errno), whySize);
        ok = false;
    }
    if (!ok)
        remove(tmp);
    return ok;
}

} // namespace

// Returns how many bytes were read, which is 0 for an empty file and less than size for a short
// one, or -1 if the file can't be opened.
int Viewer_FileHead(const char* path, u8* head, size_t size)
{
    FILE* fp = fopen(path, "rb");
    if (!fp)
        return -1;
    const size_t n = fread(head, 1, size, fp);
    fclose(fp);
    return int(n);
}

void Viewer_DrawScene()
{
    // An inside-out box: the first geometry replaces all its limits, and a box still inside out
    // below means there is nothing to fit.
    Vector4 min = {kHuge, kHuge, kHuge, 0}, max = {-kHuge, -kHuge, -kHuge, 0};
    s.numMatrices = s.drawn = s.numDrawnGeom = 0;
    const VPack* vp = s.shown;
    if (!vp || !vp->pack || !vp->pack->base)
        return;
    const VNode* sel = s.selected[0] && s.selectedIndex >= 0 && u32(s.selectedIndex) < vp->numNodes
                           ? &vp->nodes[s.selectedIndex]
                           : nullptr;
    const Geometry* alone = sel && sel->kind == VNODE_GEOMETRY ? At<Geometry>(vp, vp->pack->base.v + sel->off) : nullptr;
    const VNode* root = vp->type == s32(DATAPACK_CAR) ? Viewer_FindNode(const_cast<VPack*>(vp), "CarAInfo/0") : nullptr;
    const CarAInfo* info = root && root->kind == VNODE_TYPED
                               ? static_cast<const CarAInfo*>(
                                     Viewer_InPack(vp, vp->pack->base.get() + root->off, CARAINFO_SIZE))
                               : nullptr;
    const MotionAnim* model = alone ? nullptr : ModelOf(vp, info);
    // A selected geometry is shown alone, else a car as its assembled model, else every geometry
    // of the pack in a grid.
    if (alone)
        DrawOne(alone, NextMatrix(), &min, &max);
    else if (model)
        DrawModel(vp, model, &min, &max, nullptr);
    else
        Grid(vp, &min, &max);
    // The camera was placed before drawing, so the fit shows in the next frame. With nothing drawn
    // the request stays set.
    if (s.drawn && max.x >= min.x && g_viewerFrameNext) {
        Viewer_Frame(&min, &max);
        g_viewerFrameNext = 0;
    }
}

void Viewer_DrawCar(const CarAInfo* info, const Matrix4* at)
{
    // The null pack lets At accept handles to any memory, since this car need not lie in the pack
    // being shown.
    const MotionAnim* model = ModelOf(nullptr, info);
    if (!model || !at)
        return;
    // The car stands on its lowest rigid part: a measuring pose, given back.
    const u32 mark = s.numMatrices;
    // Poses the model once just to find its lowest point. The matrices are returned to the pool
    // before DrawModel poses it again, so a car uses up one set and not two.
    u32 n = 0;
    f32 lowest = 0;
    if (const Matrix4* bones = ModelPose(nullptr, model, &n)) {
        const MotionPart* rigid = At<MotionPart>(nullptr, model->rigid, model->numRigid);
        for (u32 i = 0; rigid && i < model->numRigid; i++) {
            const Geometry* g = At<Geometry>(nullptr, rigid[i].geom);
            if (g && rigid[i].mtxIndex < n)
                lowest = SDL_min(lowest, bones[rigid[i].mtxIndex].v[3].y + g->bboxMin.y);
        }
    }
    s.numMatrices = mark;
    Matrix4 placed = *at;
    // A rigid part on a bone at height 0.3 whose box reaches down to -0.5 gives a lowest point of
    // -0.2, and the car is raised by 0.2. As the search starts at 0, a car wholly above its origin
    // isn't lowered.
    placed.v[3].y -= lowest;
    Vector4 min = {kHuge, kHuge, kHuge, 0}, max = {-kHuge, -kHuge, -kHuge, 0};
    DrawModel(nullptr, model, &min, &max, &placed);
}

namespace {

// The picked node's reply; with "select" true it becomes the selection.
void WritePicked(const JsonNode* req, JsonWriter* w, const VPack* vp, const VNode* picked, f32 t)
{
    char full[160];
    SDL_snprintf(full, sizeof full, "%s/%s", vp->archiveName, vp->name);
    Jw_String(w, "pack", full);
    Jw_String(w, "node", picked->id);
    Jw_Float(w, "distance", t);
    const JsonNode* select = Json_Get(req, "select");
    if (select && select->type == JSON_BOOL && select->boolean) {
        SDL_strlcpy(s.selected, picked->id, sizeof s.selected);
        // The index is counted in vp's nodes, so vp must be the shown pack, as it is in both
        // calls.
        s.selectedIndex = s32(picked - vp->nodes);
    }
}

} // namespace

int Viewer_CmdPick(const JsonNode* req, JsonWriter* w, char* err)
{
    const JsonNode* jx = Json_Get(req, "x");
    const JsonNode* jy = Json_Get(req, "y");
    if (!jx || !jy || jx->type != JSON_NUMBER || jy->type != JSON_NUMBER) {
        Viewer_Fail(err, "pick takes x and y, image pixels");
        return 0;
    }
    Viewer_PlaceCamera();
    const Vector4 eye = s.camera ? s.camera->pos : Vector4{};
    Vector4 d;
    Viewer_ScreenRay(f32(jx->number), f32(jy->number), &d);
    VPack* shown = s.shown;
    // A world is picked by casting into it. Anything else is picked from the list of geometries
    // that the last drawn frame left behind.
    if (ViewerWorld_Active() && shown && shown->type == s32(DATAPACK_WORLD)) {
        f32 t;
        const char* kind;
        u32 off;
        char path[96];
        const bool hit = ViewerWorld_Pick(&eye, &d, &t, &kind, &off, path, sizeof path) != 0;
        if (hit) {
            Jw_String(w, "kind", kind);
            // This offset marks a hit that has no place in the pack, so neither "at" nor an owning
            // node can be given.
            if (off != 0xFFFFFFFFu) {
                char at[16];
                SDL_snprintf(at, sizeof at, "@%x", off);
                Jw_String(w, "at", at);
            }
            if (path[0])
                Jw_String(w, "path", path);
            Jw_Float(w, "t", t);
        }
        Jw_BeginArray(w, "origin", 1);
        for (f32 v : {eye.x, eye.y, eye.z})
            Jw_Float(w, nullptr, v);
        Jw_EndArray(w);
        Jw_BeginArray(w, "dir", 1);
        for (f32 v : {d.x, d.y, d.z})
            Jw_Float(w, nullptr, v);
        Jw_EndArray(w);
        // The owner table has one entry for every four bytes of the pack: offset 0x40 looks up
        // entry 16. A miss, a missing table or an offset past the end gives -1, and the reply has
        // a null node but still tells the ray.
        const s32 owner = hit && off != 0xFFFFFFFFu && shown->owner && off / 4 < shown->size / 4 ? shown->owner[off / 4]
                                                                                               : -1;
        if (owner < 0 || u32(owner) >= shown->numNodes) {
            Viewer_WriteNull(w, "node");
            return 1;
        }
        WritePicked(req, w, shown, &shown->nodes[owner], t);
        return 1;
    }
    // The smaller sphere wins; of two about as large, the nearer.
    s32 best = -1;
    f32 bestR = kHuge, bestT = kHuge;
    for (u32 i = 0; i < s.numDrawnGeom; i++) {
        const Geometry* g = s.drawnGeom[i];
        // The box's centre as seen from the eye, with the translation the geometry was drawn at.
        const f32 cx = (g->bboxMin.x + g->bboxMax.x) / 2 + s.drawnAt[i][0] - eye.x;
        const f32 cy = (g->bboxMin.y + g->bboxMax.y) / 2 + s.drawnAt[i][1] - eye.y;
        const f32 cz = (g->bboxMin.z + g->bboxMax.z) / 2 + s.drawnAt[i][2] - eye.z;
        const f32 ex = g->bboxMax.x - g->bboxMin.x, ey = g->bboxMax.y - g->bboxMin.y, ez = g->bboxMax.z - g->bboxMin.z;
        const f32 r = std::sqrt(ex * ex + ey * ey + ez * ez) / 2;
        if (!(r < kNoRadius))
            continue;
        // How far along the ray the centre lies; what remains is its distance from the ray. A
        // centre at (3, 0, -10) and direction (0, 0, -1) give t = 10 and a distance of 3, a hit if
        // the radius is at least 3. This needs d to have unit length.
        const f32 t = cx * d.x + cy * d.y + cz * d.z;
        const f32 px = cx - d.x * t, py = cy - d.y * t, pz = cz - d.z * t;
        // Drops spheres wholly behind the eye and those the ray misses. The negated form drops NaN
        // as well.
        if (!(r + t > 0) || !(std::sqrt(px * px + py * py + pz * pz) <= r))
            continue;
        // Preferring the smaller lets a part be picked inside a large body that surrounds it. With
        // a best radius of 5, one of 4.9 wins at any depth, while one of 5.002 wins only if it is
        // nearer.
        if (r < 0.999f * bestR || (r <= 1.001f * bestR && t < bestT)) {
            best = s32(i);
            bestR = r;
            bestT = t;
        }
    }
    VPack* vp = s.shown;
    const VNode* picked = nullptr;
    // The drawn list holds only pointers, so the node is found by comparing addresses. If the pack
    // shown has changed since that frame, no node matches and the reply is null.
    for (u32 i = 0; best >= 0 && vp && vp->pack && i < vp->numNodes && !picked; i++)
        if (vp->nodes[i].kind == VNODE_GEOMETRY && vp->pack->base.get() + vp->nodes[i].off ==
                                                        reinterpret_cast<const u8*>(s.drawnGeom[best]))
            picked = &vp->nodes[i];
    if (!picked) {
        Viewer_WriteNull(w, "node");
        return 1;
    }
    WritePicked(req, w, vp, picked, bestT);
    return 1;
}

namespace {

// Takes exactly count numbers but lets infinities through; Viewer_CmdRaycast tests the finished
// segment for them.
bool Point3(const JsonNode* n, f32* out, int count)
{
    if (!n || n->type != JSON_ARRAY || n->count != count)
        return false;
    for (int i = 0; i < count; i++) {
        const JsonNode* e = Json_At(n, i);
        if (!e || e->type != JSON_NUMBER)
            return false;
        out[i] = f32(e->number);
    }
    return true;
}

} // namespace

int Viewer_CmdRaycast(const JsonNode* req, JsonWriter* w, char* err)
{
    Vector4 lo, hi;
    if (!ViewerWorld_Active() || !ViewerWorld_Bounds(&lo, &hi)) {
        Viewer_Fail(err, "raycast needs a world (world)");
        return 0;
    }
    f32 a[3], b[3], xz[2];
    const JsonNode* jx = Json_Get(req, "x");
    const JsonNode* jy = Json_Get(req, "y");
    if (Point3(Json_Get(req, "from"), a, 3) && Point3(Json_Get(req, "to"), b, 3)) {
        // The segment as given.
    } else if (Point3(Json_Get(req, "down"), xz, 2)) {
        a[0] = b[0] = xz[0];
        a[2] = b[2] = xz[1];
        // Starts 10 above the world's top and ends 10 below its bottom, so a surface right at the
        // limit is still crossed. A world from 0 to 50 is searched from 60 down to -10.
        a[1] = hi.y + 10;
        b[1] = lo.y - 10;
    } else if (jx && jy && jx->type == JSON_NUMBER && jy->type == JSON_NUMBER) {
        Viewer_PlaceCamera();
        const Vector4 eye = s.camera ? s.camera->pos : Vector4{};
        Vector4 d;
        Viewer_ScreenRay(f32(jx->number), f32(jy->number), &d);
        const f32 range = f32(Json_GetNumber(req, "range", 20000));
        a[0] = eye.x, a[1] = eye.y, a[2] = eye.z;
        b[0] = eye.x + d.x * range, b[1] = eye.y + d.y * range, b[2] = eye.z + d.z * range;
    } else {
        Viewer_Fail(err, "raycast takes from and to [x, y, z], down [x, z], or x and y (image pixels)");
        return 0;
    }
    // One test for all three forms: a number like 1e300 turns into infinity as an f32, and so can
    // a product with a huge range.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) {
            Viewer_Fail(err, "raycast: the points must be finite numbers");
            return 0;
        }
    const Vector4 from = {a[0], a[1], a[2], 0}, to = {b[0], b[1], b[2], 0};
    f32 t = 1;
    const bool hit = ViewerWorld_RayHits(&from, &to, &t) != 0;
    Jw_Bool(w, "hit", hit);
    if (hit) {
        Jw_BeginArray(w, "point", 1);
        // t is the share of the segment covered: from 60 down to -10 with t = 0.5 the hit is at
        // height 25.
        for (int i = 0; i < 3; i++)
            Jw_Float(w, nullptr, a[i] + (b[i] - a[i]) * t);
        Jw_EndArray(w);
        Jw_Float(w, "t", t);
    }
    return 1;
}

// Only checks and records the request. The picture is taken some frames later by Viewer_SaveShot,
// which also sends the reply.
int Viewer_CmdScreenshot(const JsonNode* req, JsonWriter*, char* err)
{
    const JsonNode* path = Json_Get(req, "path");
    if (!path || path->type != JSON_STRING) {
        Viewer_Fail(err, "screenshot takes path (.bmp or .png)");
        return 0;
    }
    if (s.shotPath) {
        Viewer_Fail(err, "a screenshot is pending");
        return 0;
    }
    const char* p = path->string;
    // At four characters or fewer the path would be just an extension with no name.
    if (strlen(p) <= 4 || !(EndsWith(p, ".bmp") || EndsWith(p, ".png"))) {
        Viewer_Fail(err, "a screenshot is a .bmp or .png");
        return 0;
    }
    if (!Replaceable(p)) {
        Viewer_Fail(err, "%s is there and isn't an image: not overwritten", p);
        return 0;
    }
    // The copy must last until the picture is saved. The pointer also marks a screenshot as
    // pending, so a second request is refused until Viewer_SaveShot frees and clears it.
    s.shotPath = SDL_strdup(p);
    if (!s.shotPath) {
        Viewer_Fail(err, "out of memory");
        return 0;
    }
    const JsonNode* seq = Json_Get(req, "seq");
    // The request's number is kept for the late reply, so the client can match the two.
    s.shotHasId = seq && seq->type == JSON_NUMBER;
    s.shotId = s.shotHasId ? seq->integer : 0;
    s.shotWait = 2;
    Viewer_DeferReply();
    return 1;
}

void Viewer_SaveShot()
{
    if (!s.shotPath)
        return;
    const char* renderer = g_gxr && g_gxr->name ? g_gxr->name() : "?";
    char err[VIEWER_ERR] = "";
    int w = 0, h = 0;
    GX_DrawEfbSize(&w, &h);
    SDL_Surface* surf = w > 0 && h > 0 ? SDL_CreateSurface(w, h, SDL_PIXELFORMAT_XBGR8888) : nullptr;
    // The pitch must equal w * 4 because the read-back is given no row length and SavePng assumes
    // packed rows.
    if (!surf || surf->pitch != w * 4 || !g_gxr || !g_gxr->readEFB ||
        !g_gxr->readEFB(static_cast<u8*>(surf->pixels))) {
        Viewer_Fail(err, "the frame could not be read back from the %s renderer", renderer);
    } else {
        char why[300];
        if (!SaveSurface(surf, s.shotPath, why, sizeof why))
            Viewer_Fail(err, "%s: %s", s.shotPath, why);
    }
    SDL_DestroySurface(surf);

    // A reply goes out whether or not the save worked, since the client is still waiting for it.
    // An empty err stands for success.
    JsonWriter jw;
    Jw_Init(&jw);
    Jw_BeginObject(&jw, nullptr, 0);
    if (s.shotHasId)
        Jw_Int(&jw, "seq", s.shotId);
    Jw_Bool(&jw, "ok", err[0] == 0);
    if (err[0] == 0) {
        Jw_String(&jw, "path", s.shotPath);
        Jw_Int(&jw, "width", w);
        Jw_Int(&jw, "height", h);
        Jw_Int(&jw, "drawn", s.drawn);
    } else {
        Jw_String(&jw, "error", err);
    }
    Jw_EndObject(&jw);
    Viewer_SendJson(&jw);
    Jw_Free(&jw);
    SDL_free(s.shotPath);
    s.shotPath = nullptr;
    s.shotWait = 0;
}
