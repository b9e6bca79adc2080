// port_content_widen.cpp -- every screen, as it is made, is widened so the
// registered cars, tracks and items can be chosen: variables over a kind's
// retail entries stretch to its count, carousels re-spread, the lists they
// index gain entries, and world selects offer the registered tracks.
#include "port_content.h"
#include "port_content_local.h"
#include "start_shortcut.h"

void Port_ContentPatchInterface(InterfaceHeader* header)
{
    static const u32 kUnlockVars[PORT_CONTENT_KINDS] = {100, 101, 102};
    for (s32 kind = 0; kind < PORT_CONTENT_KINDS; kind++) {
        const bool indexed = TestsUnlockByVar(header, kUnlockVars[kind]) != 0;
        if (indexed)
            TestUnlock(kind);
        if (Port_ContentCount(kind) == Port_ContentRetailCount(kind))
            continue;
        if (kind == PORT_CONTENT_TRACK && Port_ContentCount(kind) != Port_ContentBaseCount(kind))
            Port_ContentLearnTracks(header);
    }
}

s32 Port_ContentTrackSelectAt(InterfaceHeader* header, s32)
{
    TrackSelect ts;
    if (!FindTrackSelect(header, &ts))
        return 0;
    if (Port_ContentCount(PORT_CONTENT_TRACK) != Port_ContentBaseCount(PORT_CONTENT_TRACK))
        Port_ContentLearnTracks(header);
    return 1;
}
