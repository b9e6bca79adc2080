// Fuzzes the viewer's schema files and node graph: the input is a schema
// document (up to the first NUL), type notations a line each (up to the
// second NUL) and an archive (the rest, written into the data folder as
// "vfuzz"). The schema is read from a file as the viewer reads its folder,
// every notation is parsed and sized against it, and the archive's car 0
// (else share 1) is loaded and its graph built, named and written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_streaming.h"
#include "fuzz_game_heap.h"
#include "port_viewer_local.h"

namespace {

std::string s_dir, s_schemas;

bool Put(const std::string& path, const void* p, size_t n)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fwrite(p, 1, n, f);
    fclose(f);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    s_dir = fuzz::StartDataFolder("viewer-schema");
    s_schemas = s_dir + "/schemas/";
    mkdir(s_schemas.c_str(), 0755);
    FileStreaming_Initialize();
    g_viewer.on = 1;
    g_viewer.selectedIndex = -1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(memchr(text, 0, size));
    const size_t docLen = nul ? size_t(nul - text) : size;
    if (!Put(s_schemas + "f.schema.json", text, docLen))
        return 0;
    Viewer_LoadSchemas(s_schemas.c_str());
    const JsonNode* schema = nullptr;
    for (const char* title : {"CarAInfo", "ItemRecord"})
        if (!schema)
            schema = Viewer_Schema(title);

    size_t at = nul ? docLen + 1 : size;
    const char* nul2 = at < size ? static_cast<const char*>(memchr(text + at, 0, size - at)) : nullptr;
    const size_t notesEnd = nul2 ? size_t(nul2 - text) : size;
    while (at < notesEnd) {
        const char* nl = static_cast<const char*>(memchr(text + at, '\n', notesEnd - at));
        const size_t lineEnd = nl ? size_t(nl - text) : notesEnd;
        const std::string line(text + at, lineEnd - at);
        CType t;
        Viewer_ParseCType(line.c_str(), &t);
        (void)Viewer_BaseSize(schema, t.base);
        (void)Viewer_IsCountName(schema ? Json_Get(schema, "properties") : nullptr, line.c_str());
        at = lineEnd + 1;
    }

    if (nul2) {
        const size_t from = size_t(nul2 - text) + 1;
        if (Put(s_dir + "/vfuzz.qpc", data + from, size - from)) {
            DataPack_Initialize();
            const u32 before = fuzz::HeapUsed();
            for (const char* req : {"{\"archive\":\"vfuzz\",\"type\":\"car\",\"id\":0}",
                                    "{\"archive\":\"vfuzz\",\"type\":\"share\",\"id\":1}"}) {
                JsonNode* r = Json_Parse(req, strlen(req), nullptr, 0);
                JsonWriter w;
                Jw_Init(&w);
                Jw_BeginObject(&w, nullptr, 0);
                char err[VIEWER_ERR];
                if (Viewer_CmdLoad(r, &w, err) && g_viewer.shown) {
                    VPack* vp = g_viewer.shown;
                    Viewer_WriteOutline(&w, vp);
                    char link[320];
                    for (u32 i = 0; i < vp->numNodes; i++)
                        Viewer_OffsetLink(vp, vp, vp->nodes[i].off, link, sizeof link);
                    Viewer_BuildGraph(vp); // a second build sees no noted pointers
                }
                Jw_Free(&w);
                Json_Free(r);
                if (g_viewer.shown)
                    break;
            }
            Viewer_UnloadAll();
            Viewer_ForgetShares();
            for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
                FileStreaming_ReleaseAllDataPacks(t, 1);
            DataPack_CloseFiles();
            if (fuzz::HeapUsed() != before)
                abort(); // the load or the graph left game memory behind
        }
    }
    Viewer_FreeSchemas();
    return 0;
}
