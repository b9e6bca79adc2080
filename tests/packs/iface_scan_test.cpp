// Interface headers found by shape in small host-order blobs, and the textures
// their objects use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "iface_scan.h"
#include "pack_writer.h"

using namespace PackWriter;

namespace {

struct Object {
    u8 type = 0;
    u32 sub = 0; // offset of the kind's record, 0 none
};

// An interface header with its objects (108 bytes each); a pointer word names it.
struct Screen {
    Blob b;
    std::vector<u32> subSlots;
    u32 header = 0;

    explicit Screen(const std::vector<u8>& types, u8 mode = 1, u32 count = 0)
    {
        std::vector<Object> objects;
        for (u8 t : types)
            objects.push_back({t, 0});
        b.U32(0x12345678); // offset 0 reads as null
        const u32 objectsAt = b.Align(4);
        for (const Object& o : objects) {
            const u32 at = b.U8(0);
            b.U8(o.type);
            b.Zeros(18);
            subSlots.push_back(b.U32(0));
            b.Zeros(24);
            b.F32(10.0f);
            b.F32(-10.0f);
            b.Zeros(4);
            const u32 child = b.U32(0);
            b.Zeros(44);
            (void)at;
            if (o.type == 6 || o.type == 7)
                b.SetPointer(child, objectsAt);
        }
        InterfaceHeader h{};
        h.numObjects = count ? count : u32(objects.size());
        h.mode = mode;
        header = b.Record(h);
        if (!objects.empty())
            b.Link(header, &InterfaceHeader::objects, objectsAt);
        b.Pointer(header);
    }
    PortIfaceScan Scan(const std::vector<u8>& bytes, const std::vector<DataPackPair>& refs = {})
    {
        PortIfaceScan s;
        EXPECT_EQ(Port_IfaceScanInit(&s, bytes.data(), u32(bytes.size()), 0, b.Pointers().data(),
                                     u32(b.Pointers().size()), refs.empty() ? nullptr : refs.data(),
                                     u32(refs.size())),
                  1);
        return s;
    }
    u32 Headers()
    {
        const std::vector<u8> bytes = b.Emit(false);
        PortIfaceScan s = Scan(bytes);
        u32 count = 0;
        free(Port_IfaceHeaders(&s, &count));
        Port_IfaceScanFree(&s);
        return count;
    }
};

} // namespace

TEST(IfaceScan, HeadersAreFoundByShape)
{
    EXPECT_EQ(Screen(std::vector<u8>{0, 1, 10}).Headers(), 1u);
    EXPECT_EQ(Screen(std::vector<u8>{0}, 5).Headers(), 0u) << "mode 5";
    EXPECT_EQ(Screen(std::vector<u8>{0}, 1, 201).Headers(), 0u) << "201 objects";
    for (u8 type : {5, 8, 9})
        EXPECT_EQ(Screen(std::vector<u8>{0, type}).Headers(), 0u) << "an object of type " << int(type);
    Screen twice(std::vector<u8>{0});
    twice.b.Pointer(twice.header);
    EXPECT_EQ(twice.Headers(), 1u) << "two pointers, one header";
}

TEST(IfaceScan, TexturesKeepTheStrongestUse)
{
    // Objects: an image of texture slot A, an image of geometry G, a text whose font's first word is slot B.
    Screen s(std::vector<u8>{0, 0, 1});
    Blob& b = s.b;
    const u32 texA = b.Align(4);
    b.U8(0);
    b.Zeros(3);
    const u32 slotA = b.U32(0);
    b.Zeros(12);
    const u32 geoImage = b.U8(1);
    b.Zeros(3);
    const u32 geoSlot = b.U32(0);
    b.Zeros(12);
    // The geometry: one level, two groups whose texture words are slots C and D.
    const u32 g = b.U16(0);
    b.U16(1);
    b.Zeros(4);
    const u32 levels = b.U32(0);
    b.Zeros(52);
    const u32 level = b.U16(0);
    b.U16(2);
    b.Zeros(4);
    const u32 groups = b.U32(0);
    b.Zeros(12);
    const u32 group = b.Zeros(24);
    const u32 slotC = b.U32(0);
    b.Zeros(28);
    const u32 slotD = b.U32(0);
    b.Zeros(4);
    const u32 font = b.U32(0); // the font's texture word
    const u32 text = b.U32(0);
    const u32 fontSlot = b.U32(0);
    b.Zeros(20);
    b.SetPointer(s.subSlots[0], texA);
    b.SetPointer(s.subSlots[1], geoImage);
    b.SetPointer(s.subSlots[2], text);
    b.SetPointer(geoSlot, g);
    b.SetPointer(levels, level);
    b.SetPointer(groups, group);
    b.SetPointer(fontSlot, font);
    const std::vector<u8> bytes = b.Emit(false);
    PortIfaceScan scan = s.Scan(bytes);
    // Texture 0 shown by the image and by the geometry; texture 1 by the font and the geometry;
    // texture 2 by the geometry only; one other pack's texture through the image.
    const std::vector<DataPackPair> relocs = {
        {slotC, 0}, {slotA, 0}, {slotD, 1}, {font, 1}, {slotD, 2}, {slotA, 0x00050007},
    };
    std::vector<u8> used(3, 0);
    struct Seen {
        u32 pack, number, kind;
    };
    std::vector<Seen> seen;
    const u32 counted = Port_IfaceTexturesAll(
        &scan, relocs.data(), u32(relocs.size()), used.data(), 3,
        [](void* user, u32 pack, u32 number, u32 kind, const PortIfaceScan*) {
            static_cast<std::vector<Seen>*>(user)->push_back({pack, number, kind});
        },
        &seen);
    EXPECT_EQ(used, (std::vector<u8>{1, 2, 4}));
    EXPECT_EQ(counted, 3u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pack, 5u);
    EXPECT_EQ(seen[0].number, 7u);
    EXPECT_EQ(seen[0].kind, 1u);

    std::vector<u8> only(3, 0);
    EXPECT_EQ(Port_IfaceGeometryTextures(&scan, geoSlot, relocs.data(), u32(relocs.size()), only.data(), 3), 3u);
    EXPECT_EQ(only, (std::vector<u8>{4, 4, 4}));
    Port_IfaceScanFree(&scan);
}

TEST(IfaceScan, GeometryOfAnotherPackIsReported)
{
    Screen s(std::vector<u8>{0});
    Blob& b = s.b;
    const u32 image = b.U8(1);
    b.Zeros(3);
    const u32 geometryWord = b.U32(0); // filled from a share pack: not in the pointer list
    b.Zeros(12);
    b.SetPointer(s.subSlots[0], image);
    const std::vector<u8> bytes = b.Emit(false);
    const std::vector<DataPackPair> refs = {{geometryWord, 0x00030009}, {geometryWord + 4, 0x00040001}};
    PortIfaceScan scan = s.Scan(bytes, refs);
    std::vector<std::vector<u32>> seen;
    u8 used = 0;
    Port_IfaceTexturesAll(
        &scan, nullptr, 0, &used, 1,
        [](void* user, u32 pack, u32 number, u32 kind, const PortIfaceScan* sc) {
            static_cast<std::vector<std::vector<u32>>*>(user)->push_back({pack, number, kind, sc ? 1u : 0u});
        },
        &seen);
    EXPECT_EQ(seen, (std::vector<std::vector<u32>>{{3, 9, 3, 0}}));
    Port_IfaceScanFree(&scan);
}
