// Animated models through the drawing layer: skinned parts once with all
// bone matrices, rigid parts at their bones, with and without the owner's
// matrix, and a state without its own block drawing from the caller's buffer.
// Split screen, so that every model waits in the display list to be read.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "anim_writer.h"
#include "components.h"
#include "geometry.h"
#include "geometry_writer.h"
#include "gx_recorder.h"
#include "math3d.h"
#include "motion.h"
#include "port_state.h"
#include "runtime_fixture.h"
#include "standin_calls.h"

namespace {

u32 H(const void* p) { return Port_PtrToHandle(p); }

// Compares element by element with an absolute tolerance of 1e-4, enough for rounding in products
// of these small matrices; it stops at the first element that differs by more.
bool Same(const Matrix4& a, const Matrix4& b)
{
    for (int i = 0; i < 16; i++)
        if (std::fabs(a.m[i] - b.m[i]) > 1e-4f)
            return false;
    return true;
}

class MotionDraw : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("ZOLT_NO_VIWAIT", "1", 1);
        Init_Math3D();
        // The matrix cache is global to the process, so it is made just when no earlier test has
        // left one.
        if (!g_pMatrixCacheData)
            MatrixCache_Create();
        GXRec::Install();
        GXRec::SetWindowSize(640, 480);
        Gfx_Create();
        Gfx_CreateView(0, 640, 480);
        m_cd_drive_status = 0;
        StandIn_Reset();
        ViewManager_SetTwoPlayerHorizontal();
        // With both views on, one skinned group is queued once per view, which is where the counts
        // of 2 and 4 in the tests come from.
        ViewManager_EnableView(1, 1);
        ViewManager_EnableView(2, 1);
        Gfx_BeginScene();

        GeomWriter::Model m;
        m.distances = {0.0f};
        m.levels.push_back(GeomWriter::CubeLevel(GROUP_LIT, 3));
        PackWriter::Blob b;
        const u32 at = GeomWriter::Write(b, m);
        geometry_ = std::make_unique<AnimWriter::Placed>(b);
        geomHandle_ = geometry_->Handle(at);

        // A three-bone chain: root, +1 along x, +2 along y.
        nodes_[0] = {{0, 0, 0, 1}, {0, 0, 0}, 1, 0, 1, 0};
        nodes_[1] = {{0, 0, 0, 1}, {1, 0, 0}, 1, 0, 1, 0};
        nodes_[2] = {{0, 0, 0, 1}, {0, 2, 0}, 0, 0, 1, 0};
        skeleton_.numBones = 3;
        skeleton_.nodes = H32<AnimNode>::From(nodes_);
        loop_ = {0, 10};
        skinned_[0] = geomHandle_;
        parts_[0] = {geomHandle_, 1, {}};
        // Bone index 7 with a skeleton of three bones: the draw must skip the part instead of
        // reading past the matrices.
        parts_[1] = {geomHandle_, 7, {}}; // past the bones: not drawn
        anim_.numGeoms = 1;
        anim_.geoms.v = H(skinned_);
        anim_.numRigid = 2;
        anim_.rigid.v = H(parts_);
        anim_.skeleton.v = H(&skeleton_);
        anim_.fps = 30;
        anim_.loopMode = MOTION_LOOP_WRAP;
        anim_.phases[MOTION_LOOP].v = H(&loop_);
        state_.model.v = H(&anim_);
        // Comes last, when the model handle and all that hangs from it are in place.
        MotionState_Init(&state_, 0);
    }
    void TearDown() override
    {
        MotionState_Release(&state_);
        ViewManager_SetSinglePlayer();
        g_CurrentViews = 1;
        Gfx_SetRenderWindow(0);
    }
    const Matrix4* Bones() const { return state_.animMatrices.get(); }

    std::unique_ptr<AnimWriter::Placed> geometry_;
    u32 geomHandle_ = 0;
    // The animation refers to these members by handle and not by copy, so they live in the fixture
    // and last until TearDown has released the state.
    AnimNode nodes_[3];
    CreatureSkeleton skeleton_{};
    MotionRange loop_{};
    u32 skinned_[1];
    MotionPart parts_[2];
    MotionAnim anim_{};
    MotionState state_{};
};

TEST_F(MotionDraw, SkinnedOnceWithEveryBoneAndRigidPartsAtTheirBones)
{
    const Quaternion still{0, 0, 0, 1};
    const Vector4 at{5, 0, -20, 1};
    MotionState_BuildMatricesWorld(&still, &at, &state_);
    ASSERT_NE(state_.animMatrices.v, 0u);
    // Later checks count from this value, so entries already queued by the scene setup do not
    // matter.
    const u32 entries = g_pGDL->numDrawEntries;

    MotionState_Draw(&state_);
    ASSERT_EQ(g_pDL->numSkinGroups, 2) << "one group, two views";
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(g_pDL->skinGroups[i].matrices.v, state_.animMatrices.v);
        EXPECT_EQ(g_pDL->skinGroups[i].count, 3u);
    }
    ASSERT_EQ(g_pGDL->numDrawEntries, entries + 1) << "the part past the bones is skipped";
    const GDLDrawEntry& rigid = g_pGDL->drawEntries[entries];
    EXPECT_EQ(rigid.geometry, geomHandle_);
    // Compares addresses, not values: the entry's matrix index must resolve to the state's own
    // bone block.
    EXPECT_EQ(Gfx_GetWorldMatrixState(rigid.matrix), &Bones()[1]) << "the bone itself, not a copy";

    // Placed by the owner's matrix: rigid parts get bone x owner, copied.
    Matrix4 owner = g_identity;
    // A plain shift by 100 along y. Bone 1 stands at (5 + 1, 0, -20), so its rigid part should
    // land at (6, 100, -20).
    owner.v[3] = {0, 100, 0, 1};
    MotionState_Draw2(&state_, &owner, g_aMatStack);
    ASSERT_EQ(g_pDL->numSkinGroups, 4);
    // The first draw took groups 0 and 1, so group 2 is the first one of this draw; its matrix is
    // the owner's, to be applied on top of the bones.
    EXPECT_TRUE(Same(*Gfx_GetWorldMatrixState(g_pDL->skinGroups[2].matrix), owner));
    ASSERT_EQ(g_pGDL->numDrawEntries, entries + 2);
    Matrix4 want;
    MultiplyMatrix(&Bones()[1], &owner, &want);
    EXPECT_TRUE(Same(*Gfx_GetWorldMatrixState(g_pGDL->drawEntries[entries + 1].matrix), want));
}

TEST_F(MotionDraw, WithoutItsBlockTheStateDrawsFromTheBuffer)
{
    // Kept so that the handle can be put back before TearDown releases the state.
    const u32 block = state_.animMatrices.v;
    state_.animMatrices = {};
    const u32 entries = g_pGDL->numDrawEntries;
    // Without a block and without a buffer from the caller there is nowhere to take bones from, so
    // neither skinned nor rigid parts are queued.
    MotionState_Draw(&state_);
    EXPECT_EQ(g_pDL->numSkinGroups, 0);
    EXPECT_EQ(g_pGDL->numDrawEntries, entries);

    Matrix4 owner;
    // A quarter turn about y. With a shift alone the order of bone and owner would make no
    // difference to the result; the turn makes a wrong order show.
    const Quaternion quarter{0, 0.70710678f, 0, 0.70710678f};
    QuaternionToSubMatrix(&quarter, &owner);
    owner.v[3] = {3, 4, -20, 1};
    Matrix4 buffer[ANIM_MAX_BONES];
    MotionState_Draw2(&state_, &owner, buffer);
    ASSERT_EQ(g_pDL->numSkinGroups, 2);
    EXPECT_EQ(g_pDL->skinGroups[0].matrices.v, H(buffer));
    // The owner is already multiplied into each bone here, so naming its matrix in the group as
    // well would apply it twice.
    EXPECT_EQ(g_pDL->skinGroups[0].matrix, u16(GDL_MATRIX_IDENTITY)) << "the buffer holds world matrices";
    ASSERT_EQ(g_pGDL->numDrawEntries, entries + 1);
    EXPECT_TRUE(Same(*Gfx_GetWorldMatrixState(g_pGDL->drawEntries[entries].matrix), buffer[1]));
    // Bone 1 lies one unit along the owner's x axis.
    Vector4 one{1, 0, 0, 1}, expect;
    // The turn carries the x axis onto the z axis, so x stays 3 and z ends one unit away from -20.
    // Transforming the point gives the sign without fixing a handedness here.
    XformVec(&owner, &one, &expect);
    EXPECT_NEAR(buffer[1].v[3].x, expect.x, 1e-4f);
    EXPECT_NEAR(buffer[1].v[3].z, expect.z, 1e-4f);
    state_.animMatrices.v = block;
}

} // namespace
