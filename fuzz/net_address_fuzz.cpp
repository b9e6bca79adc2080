// Fuzzes the addresses players type: whatever parses has a host of 1 to 254
// characters with nothing in it that could add to the upgrade request, a
// port, a room code of at most 32 characters in upper case, and parses the
// same way twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net_internal.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "net_address_fuzz: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    NetAddress a;
    memset(&a, 0x55, sizeof a);
    if (!Ws_ParseAddress(text.c_str(), &a))
        return 0;
    const size_t host = strnlen(a.host, sizeof a.host), code = strnlen(a.code, sizeof a.code);
    Check(host >= 1 && host <= 254, "host length");
    Check(code <= 32, "code length");
    Check(a.port != 0, "no port");
    Check(a.tls == 0 || a.tls == 1, "tls flag");
    for (size_t i = 0; i < host; i++) {
        const unsigned char c = static_cast<unsigned char>(a.host[i]);
        Check(c >= 0x20 && c != 0x7F && !strchr(" @/\\?#", c), "host character");
    }
    for (size_t i = 0; i < code; i++)
        Check(a.code[i] < 'a' || a.code[i] > 'z', "code not in upper case");
    NetAddress b;
    Check(Ws_ParseAddress(text.c_str(), &b) == 1 && memcmp(&a, &b, sizeof a) == 0, "parsed differently");
    return 0;
}
