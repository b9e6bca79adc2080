// testland_share.cpp -- the MCP's share pack, whose archive also marks the data folder.
#include "testland.h"

namespace Testland {

void AddShare(Build& b, const Model& m)
{
    PackWriter::Pack& p = b.Archive(kShare).AddPack(DATAPACK_SHARE, 1);
    p.data.U32(1);
    p.data.U32(0);
    for (const Sound& s : m.shareSounds)
        p.AddSound(Samples(s), s.rate, s.loop ? 0 : 0xFFFFFFFFu);
    AddMenuBackgroundTexture(p); // its first texture: kShareTitlePicture
}

} // namespace Testland
