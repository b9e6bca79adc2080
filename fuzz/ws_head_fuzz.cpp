// Fuzzes the upgrade heads: the end of a head is found within the input, a
// request the host takes yields a key it can hold, and an answer is checked
// against a key without reading past the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const u32 len = Ws_HeadLength(data, u32(size));
    if (len > size || (len && (len < 4 || memcmp(data + len - 4, "\r\n\r\n", 4) != 0)))
        abort();
    const std::string head(reinterpret_cast<const char*>(data), size);
    char key[64];
    memset(key, 0x7F, sizeof key);
    if (Ws_ParseRequest(head.c_str(), key)) {
        const size_t n = strnlen(key, sizeof key);
        if (n == 0 || n >= sizeof key)
            abort();
        char accept[29];
        Ws_AcceptKey(key, accept);
        if (strlen(accept) != 28)
            abort();
    }
    Ws_CheckResponse(head.c_str(), "dGhlIHNhbXBsZSBub25jZQ==");
    return 0;
}
