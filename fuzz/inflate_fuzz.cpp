// Fuzzes the disc import's DEFLATE decoder against zlib's: wherever zlib
// decodes a raw stream to its end within the limit, the decoder must give the
// same bytes; it may refuse more, never less, and must never read or write
// out of bounds.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcdisc.h"

namespace {

constexpr uint32_t kLimit = 1u << 18;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both outputs live for the whole run: a fresh megabyte per input would
    // cost more than the decoding.
    static std::vector<uint8_t> mine(kLimit), theirs(kLimit);
    pcdisc::Out out;
    out.data = mine.data();
    out.cap = out.limit = kLimit;
    const int ours = pcdisc::Inflate(data, size, out);

    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK)
        return 0;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(size);
    z.next_out = theirs.data();
    z.avail_out = uInt(theirs.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        if (!ours || out.size != produced || (produced && memcmp(out.data, theirs.data(), produced) != 0))
            abort();
    }
    return 0;
}
