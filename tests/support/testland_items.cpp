// testland_items.cpp -- the item packs and their share pack 3.
#include "testland.h"

#include <cmath>

namespace Testland {

namespace {

// The spawn script of an item pack's records, with its sound; returns the script.
u32 SpawnChime(PackWriter::Pack& p)
{
    std::vector<s16> samples(22050 / 4);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = s16(std::lround(12000.0 * std::sin(2.0 * M_PI * 880.0 * f64(i) / 22050.0)));
    p.AddSound(samples, 22050);
    PackWriter::Blob& d = p.data;
    // The sound: a flat sample at full volume and pitch 1.
    const u32 sound = d.Align(4);
    d.U8(1);
    for (int i = 0; i < 7; i++)
        d.U8(0);
    d.F32(1.0f);
    d.F32(1.0f);
    d.F32(0.0f);
    p.SoundSlot(0);
    d.U32(0);
    // A light definition of zeros, and a placement without offset.
    const u32 light = d.Align(4);
    for (int i = 0; i < 16; i++)
        d.U32(0);
    const u32 place = d.Align(4);
    for (int i = 0; i < 12; i++)
        d.U32(0);
    // Every spawning entry names a placement, as the packs' own scripts do.
    const u32 entries = d.Align(4);
    d.U32(10);
    d.Pointer(sound);
    d.Pointer(place);
    d.U32(8);
    d.Pointer(light);
    d.Pointer(place);
    d.U32(15);
    d.U32(300);
    d.U32(0);
    const u32 script = d.Align(4);
    d.U32(3);
    d.Pointer(entries);
    return script;
}

} // namespace

void AddItems(Build& b, const Model& m)
{
    PackWriter::Archive& a = b.Archive(kItems);
    PackWriter::Pack& share = a.AddPack(DATAPACK_SHARE, 3);
    share.data.U32(3);
    share.data.U32(0);
    for (u32 id : m.itemPacks) {
        PackWriter::Pack& p = a.AddPack(DATAPACK_ITEM, id);
        p.BeginScripts(1);
        ItemRecord item{};
        // Item 3 gives points worth its id; the others are taken with nothing more.
        item.type = id == 3 ? 11 : 9;
        item.value = u16(id);
        // Lying a unit above its spawner, within reach of a car on the floor beside it.
        item.radius = 3.0f;
        item.height = 1.0f;
        const u32 chime = m.itemChime ? SpawnChime(p) : 0;
        const u32 at = p.data.Record(item);
        if (m.itemChime)
            p.data.Link(at, &ItemRecord::spawnDebris, chime);
        p.SetScript(0, at, id);
    }
}

} // namespace Testland
