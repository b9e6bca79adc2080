// testland_play_look.cpp -- how play looks: the world pack's copy of the menu
// font (the debug font, in which the pause menu prints) and its map texture,
// a smooth gradient whose every texel differs from its neighbours, so a
// sampled colour tells where on the map it came from.
#include "testland.h"

namespace Testland {

u32 MapTexel(u32 x, u32 y) { return (x * 4 + 2) << 24 | (y * 4 + 2) << 16 | 0x40u << 8 | 0xFFu; }

void AddPlayLook(PackWriter::Pack& p, PackWriter::Layout layout, u32 dataAt, const std::vector<u32>& pauseFonts)
{
    PackWriter::Blob& b = p.data;
    const u32 font = AddMenuFontTexture(p, layout);
    DebugFontInfo info{};
    info.width = info.height = u8(kMenuFontCell);
    info.caseMode = 1;
    info.spacing = f32(kMenuFontCell);
    const u32 infoAt = b.Record(info);
    p.Texture(infoAt, &DebugFontInfo::texture, font);
    b.Link(dataAt, &WorldGameData::debugFont, infoAt);
    for (u32 f : pauseFonts)
        p.Texture(f, &IfaceFont::texture, font);

    const u32 map = p.AddTexture(1, kMapSide, kMapSide, 1, Rgba8Texels(layout, kMapSide, kMapSide, MapTexel));
    p.Texture(dataAt, &WorldGameData::mapTexture, map);
    // The map's middle is the world's origin; +z is up the map.
    b.Set(dataAt, &WorldGameData::mapScaleX, 2.0f * kMapReach);
    b.Set(dataAt, &WorldGameData::mapScaleZ, 2.0f * kMapReach);
    b.Set(dataAt, &WorldGameData::mapOffsetX, 0.5f);
    b.Set(dataAt, &WorldGameData::mapOffsetZ, 0.5f);
    b.Set(dataAt, &WorldGameData::mapHalfW, kMapHalf);
    b.Set(dataAt, &WorldGameData::mapHalfH, kMapHalf);
}

} // namespace Testland
