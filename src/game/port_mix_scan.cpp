// port_mix_scan.cpp -- collecting the share-pack textures that interfaces
// show: every pack of every archive loaded once with the pack cache off, each
// interface scanned as it loads, and the `--mix-scan` run that saves the list.
#include <cstdlib>
#include <cstring>

#include "file_streaming.h"
#include "iface_scan.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

// The interface scan's report of another pack's texture or model.
void NoteUiRef(void* user, u32 packId, u32 index, u32 what, const PortIfaceScan*)
{
    const DataPack* pack = static_cast<const DataPack*>(user);
    for (const DataPackRef& ref : pack->refs) {
        if (ref.id != packId || !ref.name[0])
            continue;
        char name[13];
        memcpy(name, ref.name, 12);
        name[12] = 0;
        const char* archive = name;
        for (const char* p = name; *p; p++)
            if (*p == '/' || *p == '\\')
                archive = p + 1;
        PortMix_AddUiRef(archive, packId, index, u8(what));
        return;
    }
}

const char* WhatName(u8 what) { return what == PORTMIX_UI_ART ? "art" : what == PORTMIX_UI_FONT ? "font" : "geometry slot"; }

void CollectUiRefs(MixBuild* b)
{
    PortMix_SetCollecting(1);
    Qdl_SetModes(0, 0);
    Port_MixArchives(BuildArchive, b);
    PortMix_SetCollecting(0);
    u32 count = 0;
    const PortMixUiRef* refs = PortMix_UiRefs(&count);
    Port_Log("mix: %u textures of share packs shown by other packs' interfaces", count);
    for (u32 i = 0; i < count; i++)
        Port_Log("mix:   %s share_%u texture %u (%s)", refs[i].archive, refs[i].id, refs[i].index,
                 WhatName(refs[i].what));
}

} // namespace

void PortMix_NoteUiRefs(DataPack* pack, u8* base, u32 dataSize, u32 numTextures, const u32* pointers,
                        u32 numPointers, const DataPackPair* references, u32 numReferences)
{
    PortIfaceScan scan;
    if (!Port_IfaceScanInit(&scan, base, dataSize, Port_PtrToHandle(base), pointers, numPointers, references,
                            numReferences))
        return;
    // The texture words are the pack's texture-number relocations; the
    // reference table holds its words that point into other packs.
    u8* used = static_cast<u8*>(calloc(numTextures + 1, 1));
    if (used)
        Port_IfaceTexturesAll(&scan, pack->relocs.get(), pack->numRelocs, used, numTextures, NoteUiRef, pack);
    free(used);
    Port_IfaceScanFree(&scan);
}

u32 PortMix_BuildAll(u32* failed)
{
    DataPack_EnableLoadingSounds(0);
    MixBuild b{};
    Port_MixArchives(CountArchive, &b);
    // Every pack loads twice: once for the interface references, once to build.
    b.total *= 2;
    CollectUiRefs(&b);
    u32 count = 0;
    const PortMixUiRef* refs = PortMix_UiRefs(&count);
    Port_MixUiRefsSave(refs, count);
    Qdl_SetModes(1, 1);
    PortMix_Stats() = PortMixStats{};
    b.archives = b.packs = b.failed = 0;
    Port_MixArchives(BuildArchive, &b);
    PortMix_LogStats();
    if (b.failed)
        Port_Log("mix: %u packs did not load", b.failed);
    if (failed)
        *failed = b.failed;
    return b.packs;
}

int PortMix_ScanUi()
{
    DataPack_EnableLoadingSounds(0);
    MixBuild b{};
    Port_MixArchives(CountArchive, &b);
    CollectUiRefs(&b);
    u32 count = 0;
    const PortMixUiRef* refs = PortMix_UiRefs(&count);
    return Port_MixUiRefsSave(refs, count);
}
