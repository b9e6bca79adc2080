// Fuzzes the reader of save bytes: the input as a save file of both kinds in
// both byte orders. Then, with its header made right, every input is a save:
// its text reads back as the same bytes and writes again as the same text.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jsonc.h"
#include "port_content.h"
#include "port_saves.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "savebytes_fuzz: %s\n", what);
        abort();
    }
}

std::string Text(const std::vector<u8>& file, const PortSaveKind* kind, const PortSaveExtras* extras)
{
    JsonWriter w;
    Jw_Init(&w);
    Check(Port_SaveToJson(file.data(), kind, "default", extras, &w) == 1, "the text was not written");
    std::string s(w.buf, w.len);
    Jw_Free(&w);
    return s;
}

void Put32(u8* p, u32 v, bool big)
{
    if (big)
        v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// The save whose header says what its bytes hold, in the input's order.
std::vector<u8> Mended(const uint8_t* data, u32 size, bool big)
{
    std::vector<u8> b(data, data + size);
    u32 sum = 0;
    for (u32 i = 12; i < size; i++)
        sum += u32(b[i]) + 1;
    Put32(&b[0], 4, big);
    Put32(&b[4], size - 12, big);
    Put32(&b[8], sum, big);
    return b;
}

void RoundTrip(const std::vector<u8>& file, const PortSaveKind* kind)
{
    const std::string text = Text(file, kind, nullptr);
    char err[256];
    JsonNode* root = Json_Parse(text.data(), text.size(), err, sizeof err);
    Check(root != nullptr, "the text does not parse");
    std::vector<u8> back(file.size());
    PortSaveExtras extras = {};
    Check(Port_SaveFromJson(root, kind, back.data(), &extras, err, sizeof err) == 1, "the text does not read");
    Json_Free(root);
    Check(back == file, "the text reads as other bytes");
    Check(Text(back, kind, &extras) == text, "the bytes read write another text");
    Port_SaveExtrasFree(&extras);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Port_ContentReset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : {"zolt", "glacieroutpost"}) {
        const PortSaveKind* kind = Port_SaveKindByName(name);
        const u32 bytes = Port_SaveFileSize(kind);
        std::vector<u8> file(bytes);
        char err[128];
        for (int order : {0, 1}) {
            if (Port_SaveFromBinary(data, u32(size), order, kind, file.data(), err, sizeof err))
                RoundTrip(file, kind);
            if (size < bytes)
                continue;
            const std::vector<u8> mended = Mended(data, bytes, order == 1);
            Check(Port_SaveFromBinary(mended.data(), bytes, order, kind, file.data(), err, sizeof err) == 1,
                  "a save with a right header is refused");
            RoundTrip(file, kind);
        }
    }
    return 0;
}
