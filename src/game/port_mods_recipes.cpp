// port_mods_recipes.cpp -- a mod's recolouring of a pack texture: a list of
// colour operations folded into one matrix, set on the texture's image as a
// modifier the pack owns (dropped when the pack goes).
#include <cmath>
#include <cstring>

#include "data_pack.h"
#include "gx_tex.h"
#include "mods_internal.h"
#include "port_mods.h"
#include "textures.h"

namespace {

using Mat = f32[4][4];

void Identity(Mat m)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = i == j ? 1.0f : 0.0f;
}

// The fallbacks passed in are each operation's neutral value, so a missing or mistyped parameter
// leaves the colour as it was.
f32 Number(const JsonNode* v, f32 fallback) { return v && v->type == JSON_NUMBER ? f32(v->number) : fallback; }

// The op's matrix; false for an op this system does not know.
bool OpMatrix(const char* op, const JsonNode* e, Mat n)
{
    // Each operation writes over the first three rows at most, so the last row stays 0 0 0 1.
    Identity(n);
    if (strcmp(op, "hue_shift") == 0) {
        const double theta = M_PI * double(Number(Json_Get(e, "degrees"), 0)) / 180.0;
        // A rotation about the grey axis, by Rodrigues' formula. Each row adds up to 1, so greys
        // keep their value. At 120 degrees c is -0.5 and s * k is 0.5, which makes row 0 come out
        // as 0 0 1: red takes the old blue, and the old red goes to green.
        const f32 c = cosf(f32(theta)), s = sinf(f32(theta)), k = sqrtf(1.0f / 3.0f);
        static const int K[3][3] = {{0, -1, 1}, {1, 0, -1}, {-1, 1, 0}};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                n[i][j] = (i == j ? c : 0.0f) + (1.0f - c) / 3.0f + s * k * f32(K[i][j]);
    } else if (strcmp(op, "tint") == 0) {
        const JsonNode* color = Json_Get(e, "color");
        for (int i = 0; i < 3; i++)
            n[i][i] = Number(Json_At(color, i), 1.0f);
    } else if (strcmp(op, "saturation") == 0) {
        // Blends each channel with the plain average of the three. Amount 0 gives thirds
        // throughout, which is grey; 1 changes nothing; 2 gives 5/3 on the diagonal and -1/3
        // beside it, away from grey.
        const f32 a = Number(Json_Get(e, "amount"), 1.0f);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                n[i][j] = (i == j ? a : 0.0f) + (1.0f - a) / 3.0f;
    } else if (strcmp(op, "brightness") == 0) {
        const f32 a = Number(Json_Get(e, "amount"), 1.0f);
        for (int i = 0; i < 3; i++)
            n[i][i] = a;
    } else if (strcmp(op, "matrix") == 0) {
        const JsonNode* rows = Json_Get(e, "rows");
        // Cells left out keep the identity's value, so a partial matrix is allowed. The fourth
        // column is the constant added to a channel.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 4; j++)
                n[i][j] = Number(Json_At(Json_At(rows, i), j), n[i][j]);
    } else {
        return false;
    }
    return true;
}

// A decimal index without sign or anything after it; false when too large.
bool Digits(const char* t, u32* out)
{
    u64 v = 0;
    if (!*t)
        return false;
    // The limit is tested digit by digit, before the 64-bit sum could wrap.
    for (; *t; t++)
        if (*t < '0' || *t > '9' || (v = v * 10 + u64(*t - '0')) > 0xFFFFFFFFull)
            return false;
    *out = u32(v);
    return true;
}

} // namespace

void PortMods_ApplyRecipe(const Mod& mod, DataPack* pack, const char* where, const char* texture, const JsonNode* ops)
{
    // A recipe for another release is no mistake, so it is passed over without a report.
    texture = PortMods_ForRelease(texture, pack->portFormat);
    if (!texture)
        return;
    u32 index;
    void* image = nullptr;
    // The order matters: index is set only when Digits succeeds, and it must be below numTextures
    // before the array is read.
    if (Digits(texture, &index) && pack->textureIDs && index < pack->numTextures)
        image = Gfx_PortTextureImage(pack->textureIDs.get()[index]);
    if (!image) {
        PortMods_Report("%s: %s: no such texture in this release's pack", mod.info.name, where);
        return;
    }
    Mat a;
    Identity(a);
    for (const JsonNode* e = ops && ops->type == JSON_ARRAY ? ops->child : nullptr; e; e = e->next) {
        const char* op = Json_GetString(e, "op", nullptr);
        if (!op)
            continue;
        Mat n, r;
        // An unknown operation is reported and left out; the rest of the list still applies.
        if (!OpMatrix(op, e, n)) {
            PortMods_Report("%s: %s: no recipe op %s", mod.info.name, where, op);
            continue;
        }
        // The new operation multiplies from the left, so the list acts in the order written:
        // brightness 0.5 and then an added 0.2 gives 0.5x + 0.2, and the other way round 0.5x +
        // 0.1. The product needs its own matrix because `a` is read until the end.
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                r[i][j] = n[i][0] * a[0][j] + n[i][1] * a[1][j] + n[i][2] * a[2][j] + n[i][3] * a[3][j];
        memcpy(a, r, sizeof a);
    }
    f32 m[12];
    // The last row is always 0 0 0 1 and is left out.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            m[4 * i + j] = a[i][j];
    // The pack is given as the owner, which is what lets Port_ModsPackReleased clear the modifier.
    GX_TexModSet(image, m, pack);
}
