// testland_share.cpp -- the MCP's share pack, whose archive also marks the data folder.
#include "testland.h"

namespace Testland {

void AddShare(Build& b, const Model&)
{
    PackWriter::Pack& p = b.Archive(kShare).AddPack(DATAPACK_SHARE, 1);
    p.data.U32(1);
    p.data.U32(0);
}

} // namespace Testland
