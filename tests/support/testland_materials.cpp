// testland_materials.cpp -- the ground's animated material: a shader whose
// point keys scroll the texture, and the scroll record of a model's group.
#include "testland.h"

using namespace PackWriter;

namespace Testland {

u32 GroundShader(Blob& b)
{
    // Two point keys: (0, 0) marks where the track starts again, (1, 0) comes kGroundScrollMs later.
    const u32 keys = b.Align(4);
    const f32 x[2] = {0.0f, 1.0f}, at[2] = {0.0f, kGroundScrollMs};
    for (int k = 0; k < 2; k++) {
        b.F32(x[k]);
        b.F32(0.0f);
        b.F32(at[k]);
        const u8 flags[4] = {u8(k == 0), 0, 0, 0}; // active (the loop start), interp linear
        b.Bytes(flags, 4);
    }
    const u32 def = b.Align(4);
    const u8 head[4] = {0, 0, 0, 0}; // not a movie
    b.Bytes(head, 4);
    b.U32(0); // no colour keys
    b.U32(0);
    b.U32(2); // point keys
    b.Pointer(keys);
    b.U32(0); // no texture keys
    return def;
}

u32 ScrollRecord(Blob& b)
{
    const u32 at = b.Align(4);
    b.F32(0.0f);
    b.F32(0.0f);
    const u8 colour[4] = {255, 255, 255, 255};
    b.Bytes(colour, 4);
    b.U32(0); // mode: untinted
    return at;
}

} // namespace Testland
