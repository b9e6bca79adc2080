// port_save_ids.cpp -- the content ids the save text names cars, tracks and
// items by: the registry's, under one section name per content kind.
#include "port_content.h"
#include "port_saves.h"

const char* Port_SaveIdSection(s32 table)
{
    static const char* const kSections[] = {"cars", "tracks", "items"};
    return table >= 0 && table < PORT_CONTENT_KINDS ? kSections[table] : nullptr;
}

u32 Port_SaveIdCount(s32 table) { return Port_ContentRetailCount(table); }

int Port_SaveIdOf(s32 table, u32 index, char* buf, u32 size) { return Port_ContentIdOf(table, index, buf, size); }

int Port_SaveIndexOf(s32 table, const char* id, u32* index) { return Port_ContentIndexOf(table, id, index); }
