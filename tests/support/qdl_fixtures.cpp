#include "qdl_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "data_folder.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "port.h"
#include "sdk_os.h"
#include "test_env.h"

using namespace PackWriter;
using QdlFixtures::Source;

namespace {
struct Source {
    std::string stem;
    Built built;
};

std::vector<u8> Bytes(const void* from, const void* to)
{
    return {static_cast<const u8*>(from), static_cast<const u8*>(to)};
}

// The bytes of the heap block that holds p, or none.
std::vector<u8> HeapBlock(const void* p)
{
    const u8 *start, *end;
    if (!p || !Port_HeapBlockAt(p, &start, &end))
        return {};
    return Bytes(start, end);
}

} // namespace

// Every pack and quadrant of the archives loaded one after the other, each
// one's memory taken and the pack released again: the numbers, tables and
// blob of a pack and its converter's block; a quadrant's pack.
std::vector<std::vector<u8>> QdlFixtures::LoadAll(const std::vector<Source>& archives)
{
    std::vector<std::vector<u8>> out;
    for (const Source& a : archives) {
        s32 file = -1;
        for (size_t i = 0; i < a.built.entries.size(); i++) {
            const FileTOCEntry& e = a.built.entries[i];
            if (e.type == DATAPACK_GEOMETRY) {
                if (file == -1)
                    file = File_Open(0, (a.stem + ".qgc").c_str(), 0, nullptr);
                EXPECT_NE(file, -1) << a.stem;
                QuadPack* quad = TestEnv::LoadQuadrant(file, a.built, i);
                const u8* start = reinterpret_cast<const u8*>(quad->gxObject.get());
                out.push_back(start ? Bytes(start, start + e.quadSize) : std::vector<u8>{});
                DataPack_ReleaseQuadPack(quad);
                Deallocate(quad);
                continue;
            }
            DataPack* pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "test"));
            *pack = DataPack{};
            EXPECT_EQ(DataPack_LoadFile(a.stem.c_str(), pack, e.type, e.id), 1) << a.stem << " " << e.type << "#" << e.id;
            if (pack->base) {
                // Sound numbers are the sound layer's, which keeps its own history.
                std::vector<u8> block = Bytes(pack->soundIDs.get(), pack->base.get() + pack->dataSize);
                std::fill_n(block.begin(), std::min<size_t>(block.size(), 2 * size_t(pack->numSounds)), 0);
                out.push_back(std::move(block));
                out.push_back(HeapBlock(pack->soundData.get()));
            }
            TestEnv::ReleasePack(pack);
            Deallocate(pack);
        }
        if (file != -1)
            File_Close(file);
    }
    for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
        FileStreaming_ReleaseAllDataPacks(t, 1);
    FileStreaming_HeartBeat();
    DataPack_CloseFiles();
    return out;
}

std::vector<QdlFixtures::Source> QdlFixtures::Sample(Layout l)
{
    return {{"FK_share", SampleArchive(l).Build()}};
}

std::vector<QdlFixtures::Source> QdlFixtures::Land(Layout l, const Testland::Model& m)
{
    std::vector<Source> out;
    Testland::Build b = Testland::Archives(m, l);
    for (auto& [stem, archive] : b.archives)
        out.push_back({stem, archive.Build()});
    return out;
}


// The bytes after each pack's header, and every quadrant, turned over: only
// the archive's table of contents and the packs' headers still read right.
void QdlFixtures::SpoilPackBodies(const std::string& path, const Built& b)
{
    std::vector<u8> bytes = TestEnv::ReadFile(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    std::vector<u64> starts = b.starts;
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < b.entries.size(); i++) {
        const u64 start = b.starts[i];
        const auto after = std::upper_bound(starts.begin(), starts.end(), start);
        const u64 next = after == starts.end() ? bytes.size() : *after;
        const u64 from = b.entries[i].type == DATAPACK_GEOMETRY ? start : start + sizeof(DataPackFileHeader);
        for (u64 k = from; k < next && k < bytes.size(); k++)
            bytes[k] ^= 0x5A;
    }
    ASSERT_TRUE(TestEnv::WriteFile(path, bytes));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

