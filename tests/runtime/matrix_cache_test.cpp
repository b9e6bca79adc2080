// The matrix cache: three tables of blocks carved from one allocation.
#include <gtest/gtest.h>

#include "math3d.h"
#include "runtime_fixture.h"

namespace {

class MatrixCache : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        MatrixCache_Create();
    }
    void TearDown() override { MatrixCache_Destroy(); }
    int owner = 0;
};

TEST_F(MatrixCache, SizeChoosesTheTable)
{
    const MatrixCacheData* d = g_pMatrixCacheData;
    EXPECT_EQ(MatrixCache_Get(4, &owner), d->small[0].key.v);
    EXPECT_EQ(MatrixCache_Get(5, &owner), d->medium[0].key.v);
    EXPECT_EQ(MatrixCache_Get(16, &owner), d->medium[1].key.v);
    EXPECT_EQ(MatrixCache_Get(17, &owner), d->large[0].key.v);
    EXPECT_EQ(d->large[0].mtx, Port_PtrToHandle(&owner));

    // The blocks follow the tables in one allocation, group after group.
    const u8* base = reinterpret_cast<const u8*>(d);
    EXPECT_EQ(Port_Resolve<u8>(d->small[0].key.v), base + sizeof(MatrixCacheData));
    EXPECT_EQ(d->small[1].key.v - d->small[0].key.v, 256u);
    EXPECT_EQ(d->medium[0].key.v - d->small[95].key.v, 256u);
    EXPECT_EQ(d->large[0].key.v - d->medium[127].key.v, 1024u);
    EXPECT_EQ(d->large[3].key.v - d->large[2].key.v, 4096u);
}

TEST_F(MatrixCache, FullTableAnswersZeroUntilABlockIsFreed)
{
    u32 keys[4];
    for (u32& k : keys)
        k = MatrixCache_Get(64, &owner);
    EXPECT_EQ(MatrixCache_Get(17, &owner), 0u);
    MatrixCache_Free(keys[2]);
    EXPECT_EQ(MatrixCache_Get(20, &owner), keys[2]);
    MatrixCache_Free(0x12345u); // no entry has it: nothing changes
    EXPECT_EQ(MatrixCache_Get(17, &owner), 0u);
    // The small table is untouched by the large one filling up.
    EXPECT_NE(MatrixCache_Get(1, &owner), 0u);
}

} // namespace
