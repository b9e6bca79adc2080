// Fuzzes keyframe sampling and the bone traversal: the input is a sampling
// time, then a pointer count, the pointer-slot offsets and a blob whose start
// is an Anim record; the bytes after the record give the rest pose (with its
// hierarchy bytes) and a skeleton's nodes to blow branches off.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "anim.h"
#include "fuzz_game_heap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8 || size > (1u << 20))
        return 0;
    f32 time;
    memcpy(&time, data, 4);
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data + 4, size - 4, &blobSize);
    if (!blob)
        return 0;
    AnimBone bones[ANIM_MAX_BONES] = {};
    if (blobSize > sizeof(Anim))
        memcpy(bones, blob + sizeof(Anim), std::min<size_t>(sizeof bones, blobSize - sizeof(Anim)));
    if (blobSize >= sizeof(Anim)) {
        const Anim* anim = reinterpret_cast<const Anim*>(blob);
        AnimExtractKeyFrame(anim, time, bones, ANIM_MAX_BONES);
        const u32 count = anim->numBones < ANIM_MAX_BONES ? anim->numBones : ANIM_MAX_BONES;
        Matrix4 matrices[ANIM_MAX_BONES];
        AnimTraverseHeirarchyToMatrices(bones, count, matrices);
        const Quaternion q = {0, 0, 0, 1};
        const Vector4 p = {time, 0, 0, 1};
        TEST_AnimTraverseHeirarchyToMatricesWorld(&q, &p, 0, bones, count, matrices);
    }
    AnimNode nodes[ANIM_MAX_BONES];
    memcpy(nodes, bones, sizeof nodes);
    const u32 numNodes = blobSize % (ANIM_MAX_BONES + 1);
    if (numNodes)
        AnimNodes_BlowBranch(nodes, numNodes);
    Deallocate(blob);
    return 0;
}
