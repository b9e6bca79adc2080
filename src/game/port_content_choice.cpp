// port_content_choice.cpp -- a car or item choice as it travels online: the
// base number whose data the entry uses, then a registered entry's id, so a
// machine that numbers its registered entries otherwise, or lacks them, still
// loads the same car or item or the one it is built on.
#include <cstring>

#include "net.h"
#include "port_content.h"

namespace {

bool IsKind(s32 kind) { return kind >= 0 && kind < PORT_CONTENT_KINDS; }

s32 Fallback(s32 kind) { return kind == PORT_CONTENT_CAR ? 0 : -1; }

// A received number names one of this machine's base entries, or the fallback stands in.
s32 Clamp(s32 kind, s32 n)
{
    return IsKind(kind) && n >= 0 && u32(n) < Port_ContentBaseCount(kind) ? n : Fallback(kind);
}

} // namespace

void Port_ContentWriteChoice(NetWriter* w, s32 kind, s32 n)
{
    s32 number = n;
    char id[PORT_CONTENT_MAX_ID + 1] = "";
    if (n >= 0 && IsKind(kind)) {
        if (Port_ContentReserved(kind, u32(n))) {
            number = 0;
        } else if (u32(n) >= Port_ContentBaseCount(kind) && Port_ContentIdOf(kind, u32(n), id, sizeof id)) {
            const s32 data = Port_ContentDataOf(kind, u32(n));
            number = data < 0 ? 0 : data;
        }
    }
    const u32 len = u32(strlen(id));
    NetWriter_U32(w, u32(number));
    NetWriter_U8(w, u8(len));
    NetWriter_Bytes(w, id, len);
}

s32 Port_ContentReadChoice(NetReader* r, s32 kind)
{
    if (!r->ok || r->size - r->pos < 4) {
        r->ok = 0;
        return Clamp(kind, 0);
    }
    const s32 number = s32(NetReader_U32(r));
    const u32 len = NetReader_U8(r);
    if (!r->ok || len == 0)
        return Clamp(kind, number);
    const u8* bytes = NetReader_Take(r, len);
    if (!bytes)
        return Clamp(kind, number);
    char id[PORT_CONTENT_MAX_ID + 1];
    memcpy(id, bytes, len);
    id[len] = '\0';
    u32 local;
    // An id with a zero byte in it is no id of ours, whatever its first part says.
    if (!memchr(bytes, 0, len) && Port_ContentIndexOf(kind, id, &local))
        return s32(local);
    // What the other player sent goes into the log only as printable ASCII.
    for (u32 i = 0; i < len; i++)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            id[i] = '?';
    const s32 stand = Clamp(kind, number);
    Port_Log("content: another player's %s %s isn't here; %d stands in", kind == PORT_CONTENT_CAR ? "car" : "item",
             id, stand);
    return stand;
}
