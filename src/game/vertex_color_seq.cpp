// vertex_color_seq.cpp -- the world's coloured lights, each running its
// colour track (car lighting reads the colours), and the vertex-colour sets of
// loaded quadrants with their on/off switches.
#include <cstring>

#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "services.h"
#include "shader_holder.h"
#include "time_handler.h"
#include "trigger.h"
#include "world.h"

// Keeps two separate tables: the world's coloured lights with their current colours, and the
// handles of loaded vertex-colour sets. Init fills both from the loaded world, Heartbeat moves
// each light along its track, and a reader turns a light's handle into an index and then fetches
// the colour. The script action switches sets by the handles in its own data and does not consult
// the list.
VertexColorTile g_VertexColorTiles[VERTEX_COLOR_TILES];
u32 g_iTotalVertexColorTiles;
u32 g_pVertexColorSeqList[VERTEX_COLOR_SETS];
u32 g_iTotalVertexColorSeq;

namespace {

// Never cleared, so each message is logged once per run, not once per world.
bool s_fullTilesLogged, s_fullSetsLogged;

void Forget()
{
    g_iTotalVertexColorTiles = 0;
    // Zeroing the count is enough for the set list, whose old entries are then out of reach.
    g_iTotalVertexColorSeq = 0;
    for (VertexColorTile& t : g_VertexColorTiles)
        t = VertexColorTile{};
}

void AddSet(u32 set)
{
    if (g_iTotalVertexColorSeq < VERTEX_COLOR_SETS) {
        g_pVertexColorSeqList[g_iTotalVertexColorSeq++] = set;
    } else if (!s_fullSetsLogged) {
        s_fullSetsLogged = true;
        Port_Log("vertex colours: more than %u sets loaded; the rest are not recorded", VERTEX_COLOR_SETS);
    }
}

} // namespace

void VertexColorSeqManager_Create() {}

void VertexColorSeqManager_Destroy() { Forget(); }

void VertexColorSeqManager_Init()
{
    WatchCall("VertexColorSeqManager_Init");
    // Runs before the world check, so having no world leaves both tables empty.
    Forget();
    const World* w = g_worldData.world.get();
    if (!w)
        return;
    const VertexColorLight* lights = World_Table<VertexColorLight>(w->lights, w->numLights);
    for (u32 i = 0; lights && i < w->numLights; i++) {
        // Tested inside the loop, so a world with exactly VERTEX_COLOR_TILES lights fills the
        // table without a log line.
        if (i == VERTEX_COLOR_TILES) {
            if (!s_fullTilesLogged) {
                s_fullTilesLogged = true;
                Port_Log("vertex colours: the world has %u coloured lights; those past %u stay unlit", w->numLights,
                         VERTEX_COLOR_TILES);
            }
            break;
        }
        VertexColorTile& t = g_VertexColorTiles[g_iTotalVertexColorTiles++];
        t.light = H32<VertexColorLight>::From(&lights[i]);
        // A track outside the world's block leaves its light dark.
        const DataSpan span = DataSpan_Of(&lights[i]);
        const KeyTrack* keys = DataSpan_At(span, lights[i].keys, 1);
        // A rejected track still uses up its tile, which keeps tile numbers equal to the world's
        // light numbers; Heartbeat skips it.
        t.keys = keys && KeyTrack_Holds<KeyColor>(span, *keys) ? lights[i].keys : H32<KeyTrack>{};
        t.color.reset = 1;
    }
    u32 numQuads = 0;
    const WorldQuad* quads = World_GetQuads(&numQuads);
    // Only the first quad without a bsp is considered, and the search ends there even if it has no
    // vertices.
    for (u32 i = 0; i < numQuads; i++) {
        if (quads[i].bsp)
            continue;
        if (quads[i].vertices)
            AddSet(quads[i].vertices.v);
        break;
    }
}

void VertexColorSeqManager_Heartbeat()
{
    const f32 dt = g_fDeltaTimeMS;
    for (u32 i = 0; i < g_iTotalVertexColorTiles; i++) {
        VertexColorTile& t = g_VertexColorTiles[i];
        if (t.keys)
            ExtractColorKey(t.keys.get(), &t.color, dt);
    }
}

void VertexColorSeqManager_AddVertices(u32 set)
{
    WatchCall("VertexColorSeqManager_AddVertices");
    // Zero is ignored, but a set added twice is listed twice.
    if (set)
        AddSet(set);
}

void VertexColorSeqManager_RemoveVertices(u32 set)
{
    WatchCall("VertexColorSeqManager_RemoveVertices");
    for (u32 i = 0; i < g_iTotalVertexColorSeq; i++)
        if (g_pVertexColorSeqList[i] == set) {
            // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves
            // C, B. Only the first match goes.
            g_pVertexColorSeqList[i] = g_pVertexColorSeqList[--g_iTotalVertexColorSeq];
            return;
        }
}

s32 VertexColorSeqManager_GetLightIndex(u32 entry)
{
    for (u32 i = 0; i < g_iTotalVertexColorTiles; i++)
        if (g_VertexColorTiles[i].light.v == entry)
            return s32(i);
    // Passed on to GetLightColor, -1 becomes a huge index, fails its range test and leaves the
    // output untouched.
    return -1;
}

void VertexColorSeqManager_GetLightColor(u32 index, GXColor* out)
{
    if (index < g_iTotalVertexColorTiles && out)
        std::memcpy(out, g_VertexColorTiles[index].color.color, 4);
}

s32 ActionVertexColorSeqChangeMode(u32* data)
{
    WatchCall("ActionVertexColorSeqChangeMode");
    // Script words: the count may not reach past the block that holds them.
    const DataSpan span = DataSpan_Of(data);
    // The two header words must fit before they are read; a count of 3 then needs 12 more bytes.
    if (!data || !DataSpan_Holds(span, data, 8))
        return 1;
    const u32 mode = data[0], count = data[1];
    const u32* sets = data + 2;
    if (!DataSpan_Holds(span, sets, size_t(count) * 4))
        return 1;
    for (u32 i = 0; i < count; i++) {
        auto* seq = const_cast<VertexColorSeq*>(DataSpan_Word<VertexColorSeq>(data, sets[i]));
        if (!seq)
            continue;
        // Mode 0 turns off, 1 turns on, 2 flips, and other values change nothing.
        if (mode == 0)
            seq->enabled = 0;
        else if (mode == 1)
            seq->enabled = 1;
        else if (mode == 2)
            seq->enabled = !seq->enabled;
    }
    return 1;
}
