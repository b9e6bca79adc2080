// port_content_data.cpp -- which pack a load really reads: a registered car
// uses its alias's car pack (or a pack its data link names) under its own
// number, and a registered item maps to an item pack id.
#include <cstring>

#include "components.h"
#include "pack_hooks.h"
#include "port_content.h"
#include "port_content_local.h"
#include "port_proto.h"
#include "proto.h"

u32 Port_ContentPackSource(const char* name, u32 type, u32 id, const char** source)
{
    *source = name;
    // The prototype's own files are read as asked.
    if (!name || Port_ProtoName(name))
        return id;
    const Archive& cars = PortContent_Archive(PORT_ARCHIVE_CARS);
    // Item numbers are pack ids already when they come here (Port_ContentItemPack).
    if (type != cars.type || !PortContent_SameArchive(name, cars))
        return id;
    const bool inArchive = id <= 1023 && (cars.has[id / 8] & (1u << (id % 8)));
    if (id < Port_ContentRetailCount(PORT_CONTENT_CAR) || inArchive)
        return Port_ProtoReplacement(name, type, id, source);
    if (const char* link = Port_ContentDataLink(PORT_CONTENT_CAR, id))
        return Port_ProtoLink(link, type, id, source);
    const s32 data = Port_ContentDataOf(PORT_CONTENT_CAR, id);
    return data >= 0 ? u32(data) : id;
}

u32 Port_ContentPackId(const char* name, u32 type, u32 id)
{
    const char* source;
    return Port_ContentPackSource(name, type, id, &source);
}

void Port_ContentFixScripts(DataPack* pack, const char* name, u32 type, u32 id)
{
    const u32 from = Port_ContentPackId(name, type, id);
    if (from == id || !pack || !pack->base || pack->dataSize < sizeof(DataPackScripts))
        return;
    DataPackScripts table;
    memcpy(&table, pack->base.get(), sizeof table);
    // The count and the table's place come from the pack: nothing outside its data is touched.
    if (!DataPack_HoldsRange(pack, table.entries.v, u64(table.count) * sizeof(DataPackScript)))
        return;
    u8* e = reinterpret_cast<u8*>(table.entries.get());
    for (u32 i = 0; i < table.count; i++, e += sizeof(DataPackScript)) {
        DataPackScript s;
        memcpy(&s, e, sizeof s);
        if (s.id != from)
            continue;
        s.id = id;
        memcpy(e, &s, sizeof s);
    }
}

s32 Port_ContentItemPack(s32 choice)
{
    const u32 n = u32(choice);
    const u32 base = Port_ContentBaseCount(PORT_CONTENT_ITEM);
    if (n < base || n >= Port_ContentCount(PORT_CONTENT_ITEM))
        return choice;
    const s32 data = Port_ContentDataOf(PORT_CONTENT_ITEM, n);
    if (data >= 0)
        return data;
    // Items with data of their own take the pack ids after the item archive's, in their order.
    return s32(n - base + PortContent_Archive(PORT_ARCHIVE_ITEMS).maxId);
}
