// The SDL GPU renderer's file of recent pipeline keys: what is kept, the
// file's round trip, and the damage that makes a file ignored whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu_pipeline_keys.h"
#include "port_bytes.h"
#include "test_env.h"

namespace {

// Valid keys: a triangle list (1) with a varying cull mode, layout and shader row.
u32 Key(u32 i) { return 1u | (i % 3) << 20 | (i / 3 % 3) << 22 | (i / 9 % 4) << 24 | (i / 36) << 8; }

GPUKeyList List(u32 run, const std::vector<GPUKeyEntry>& entries)
{
    GPUKeyList l{};
    l.run = run;
    l.count = u32(entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        l.entries[i] = entries[i];
    return l;
}

std::vector<u8> Bytes(const GPUKeyList& l)
{
    std::vector<u8> b(kGPUKeysFileMax);
    b.resize(GPUKeys_Write(l, b.data()));
    return b;
}

void ExpectSame(const GPUKeyList& a, const GPUKeyList& b)
{
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(a.run, b.run);
    for (u32 i = 0; i < a.count; i++) {
        EXPECT_EQ(a.entries[i].key, b.entries[i].key) << i;
        EXPECT_EQ(a.entries[i].run, b.entries[i].run) << i;
    }
}

TEST(GPUKeys, SelectKeepsRecentRunsNewestFirstUpToTheMost)
{
    // Runs 20 (now), 19 and 12: the last is kGPUKeysRuns old and goes.
    const std::vector<GPUKeyEntry> seen = {{Key(0), 19}, {Key(1), 20}, {Key(2), 12}, {Key(3), 13}, {Key(4), 20}};
    GPUKeyList out{};
    GPUKeys_Select(seen.data(), u32(seen.size()), 20, &out);
    ExpectSame(out, List(20, {{Key(1), 20}, {Key(4), 20}, {Key(0), 19}, {Key(3), 13}}));

    std::vector<GPUKeyEntry> many;
    for (u32 i = 0; i < kGPUKeysMax + 20; i++) // 40 of run 5, then the rest of run 6
        many.push_back({Key(i), i < 40 ? 5u : 6u});
    GPUKeys_Select(many.data(), u32(many.size()), 6, &out);
    ASSERT_EQ(out.count, kGPUKeysMax);
    EXPECT_EQ(out.entries[0].key, Key(40)); // the newer run whole, then the older run's first 20
    EXPECT_EQ(out.entries[kGPUKeysMax - 21].key, Key(kGPUKeysMax + 19));
    EXPECT_EQ(out.entries[kGPUKeysMax - 20].key, Key(0));
    EXPECT_EQ(out.entries[kGPUKeysMax - 1].key, Key(19));
}

TEST(GPUKeys, SavedListLoadsBackAndAMissingFileIsEmpty)
{
    const std::string dir = TestEnv::MakeTempDir("gpu-keys");
    const std::string path = dir + "/gpu_pipelines.bin";
    GPUKeyList got{};
    got.count = 3;
    GPUKeys_Load(path.c_str(), &got);
    EXPECT_EQ(got.count, 0u);

    std::vector<GPUKeyEntry> entries;
    for (u32 i = 0; i < kGPUKeysMax; i++)
        entries.push_back({Key(i), 100 - i % kGPUKeysRuns});
    const GPUKeyList full = List(100, entries);
    ASSERT_EQ(GPUKeys_Save(path.c_str(), full), 1);
    GPUKeys_Load(path.c_str(), &got);
    ExpectSame(got, full);
    EXPECT_EQ(TestEnv::ReadFile(path).size(), kGPUKeysFileMax);
    EXPECT_TRUE(TestEnv::ReadFile(path + ".tmp").empty());

    ASSERT_EQ(GPUKeys_Save(path.c_str(), List(7, {})), 1);
    GPUKeys_Load(path.c_str(), &got);
    ExpectSame(got, List(7, {}));
}

// Each damage alone, with the file's CRC made good again where the damage is
// to its content: the content checks must refuse it, not only the sum.
TEST(GPUKeys, DamagedOrForeignFilesAreRefusedWhole)
{
    const GPUKeyList good = List(9, {{Key(0), 9}, {Key(5), 8}, {Key(7), 2}});
    GPUKeyList out{};
    ASSERT_TRUE(GPUKeys_Parse(Bytes(good).data(), Bytes(good).size(), &out));

    struct Case {
        const char* what;
        std::vector<u8> bytes;
    };
    std::vector<Case> cases;
    auto edited = [&](const char* what, auto edit) {
        std::vector<u8> b = Bytes(good);
        edit(b);
        cases.push_back({what, b});
    };
    edited("magic", [](std::vector<u8>& b) { b[0] = 'X'; });
    edited("another build's stamp", [](std::vector<u8>& b) { b[4] ^= 1; });
    edited("sum", [](std::vector<u8>& b) { b[b.size() - 1] ^= 0x80; });
    edited("a key's byte", [](std::vector<u8>& b) { b[16] ^= 2; });
    edited("cut short", [](std::vector<u8>& b) { b.resize(b.size() - 8); });
    edited("count past the bytes", [](std::vector<u8>& b) { Port_Store32(b.data() + 12, 4); });
    edited("too short for a header", [](std::vector<u8>& b) { b.resize(19); });
    edited("longer than any file", [](std::vector<u8>& b) { b.resize(kGPUKeysFileMax + 1); });
    // Written whole with a good sum, but what they hold is not this build's.
    cases.push_back({"a key of no primitive", Bytes(List(9, {{Key(0), 9}, {7u, 9}}))});
    cases.push_back({"a key of no shader row", Bytes(List(9, {{1u | 200u << 24, 9}}))});
    cases.push_back({"a key twice", Bytes(List(9, {{Key(3), 9}, {Key(3), 8}}))});
    cases.push_back({"an entry too old", Bytes(List(9, {{Key(3), 9 - kGPUKeysRuns}}))});
    cases.push_back({"an entry from a later run", Bytes(List(9, {{Key(3), 10}}))});
    for (const Case& c : cases) {
        out.count = 1;
        EXPECT_FALSE(GPUKeys_Parse(c.bytes.data(), c.bytes.size(), &out)) << c.what;
        EXPECT_EQ(out.count, 0u) << c.what;
    }
}

} // namespace
