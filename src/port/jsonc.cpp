// jsonc.cpp -- JSON with comments: the reader, tree helpers and the writer.
#include "jsonc.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// ---------------------------------------------------------------------------
// Reader memory. A parsed tree lives in one block of chunks; a node keeps its
// distance from the start of its chunk, which names the block. The block
// counts its nodes not yet released: Json_Free counts nodes off, and the
// block's memory goes at once with the last one, so a part moved out of a
// parsed tree keeps living after its root is freed.
//
// Released chunks stay with the thread for its next tree, up to a bound: the
// allocator would give memory that large back to the system, and taking it
// again page by page costs more than reading the text.

struct Block;

// Header at the start of an allocation; `size` counts the header too. While a chunk waits in
// t_kept, `next` links that list instead and `block` is stale.
struct Chunk {
    Block* block;
    Chunk* next; // older chunk
    size_t size;
};

// Bookkeeping of one parsed tree, placed right behind the header of its first chunk. `cur` and
// `limit` bound the free space of the newest chunk only; what was left over in an older chunk is
// not used again.
struct Block {
    Chunk* chunks; // newest first; the block itself sits in the oldest
    char* cur;
    char* limit;
    size_t live;   // nodes not yet released
};

constexpr size_t kFirstChunkMin = 4096;
constexpr size_t kFirstChunkMax = 1u << 20;
constexpr size_t kChunkMax = 8u << 20; // later chunks double up to this
// Upper bound on the bytes one thread holds back for later trees; ReleaseBlock frees whatever
// would pass it.
constexpr size_t kKeptMax = 64u << 20;

struct KeptChunks {
    Chunk* list = nullptr;
    size_t bytes = 0;
    // Runs at thread exit and gives the waiting chunks back to the allocator.
    ~KeptChunks()
    {
        while (list) {
            Chunk* next = list->next;
            free(list);
            list = next;
        }
    }
};
thread_local KeptChunks t_kept;

// A chunk of at least `need` bytes, `want` when a new one is made.
Chunk* NewChunk(size_t need, size_t want)
{
    // First fit: a waiting chunk is taken as soon as it holds `need`, even if it is far smaller or
    // larger than `want`. The caller must therefore take the limit from c->size, and must set
    // `block` and `next` itself.
    for (Chunk** link = &t_kept.list; *link; link = &(*link)->next) {
        Chunk* c = *link;
        if (c->size >= need) {
            *link = c->next;
            t_kept.bytes -= c->size;
            return c;
        }
    }
    const size_t size = want > need ? want : need;
    Chunk* c = static_cast<Chunk*>(malloc(size));
    if (c)
        c->size = size;
    return c;
}

// A block whose first chunk suits a text of `length` bytes; null when out of memory.
Block* NewBlock(size_t length)
{
    // About four bytes of tree per byte of text: 10,000 bytes of text ask for 44,096. Longer texts
    // stop at 1 MiB here and grow through BlockAlloc.
    size_t want = length / 2 * 8 + 4096;
    want = want < kFirstChunkMin ? kFirstChunkMin : want > kFirstChunkMax ? kFirstChunkMax : want;
    Chunk* c = NewChunk(kFirstChunkMin, want);
    if (!c)
        return nullptr;
    // The block has no allocation of its own, so it lives exactly as long as its oldest chunk.
    Block* b = reinterpret_cast<Block*>(c + 1);
    c->block = b;
    c->next = nullptr;
    b->chunks = c;
    b->cur = reinterpret_cast<char*>(b + 1);
    b->limit = reinterpret_cast<char*>(c) + c->size;
    b->live = 0;
    return b;
}

// Drops the whole tree without looking at its nodes. The block and all nodes and texts in it are
// gone afterwards, whatever `live` says, which is how a failed parse cleans up.
void ReleaseBlock(Block* b)
{
    for (Chunk* c = b->chunks; c;) {
        Chunk* older = c->next; // the oldest, let go of last, holds b
        if (t_kept.bytes + c->size <= kKeptMax) {
            c->next = t_kept.list;
            t_kept.list = c;
            t_kept.bytes += c->size;
        } else {
            free(c);
        }
        c = older;
    }
}

// `size` bytes aligned to 8 from the block; null when out of memory.
void* BlockAlloc(Block* b, size_t size)
{
    // Rounding up can carry `at` past the limit, so that is checked before the remaining space is
    // computed; otherwise the difference would turn into a huge unsigned number.
    char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(b->cur) + 7) & ~uintptr_t{7});
    if (at <= b->limit && size <= static_cast<size_t>(b->limit - at)) {
        b->cur = at + size;
        return at;
    }
    const size_t last = b->chunks->size;
    if (size > SIZE_MAX - sizeof(Chunk) - 8)
        return nullptr;
    // Doubling from the newest chunk keeps the number of chunks small for long texts: 1, 2, 4,
    // then 8 MiB. A single larger request still gets a chunk big enough for it.
    Chunk* c = NewChunk(size + sizeof(Chunk) + 8, last < kChunkMax ? last * 2 : kChunkMax);
    if (!c)
        return nullptr;
    c->block = b;
    c->next = b->chunks;
    b->chunks = c;
    at = reinterpret_cast<char*>(c + 1);
    b->cur = at + size;
    b->limit = reinterpret_cast<char*>(c) + c->size;
    return at;
}

// Only for nodes with a chunkOffset other than 0. Zero marks a node from AllocNode, and a block's
// node can never have it because the chunk header comes first.
Block* BlockOf(const JsonNode* n)
{
    return reinterpret_cast<const Chunk*>(reinterpret_cast<const char*>(n) - n->chunkOffset)->block;
}

// The copy cannot be freed by itself; it stays until the block goes.
char* BlockCopyText(Block* b, const char* s)
{
    const size_t n = strlen(s) + 1;
    char* c = static_cast<char*>(BlockAlloc(b, n));
    if (c)
        memcpy(c, s, n);
    return c;
}

// Nodes released by one Json_Free, counted off their block in runs.
struct Release {
    Block* block = nullptr;
    size_t count = 0;
    // Subtracts the run in one step and releases the block when no node of it is left. It then
    // starts empty, so a second call, or one with nothing counted, does nothing.
    void Settle()
    {
        if (block && (block->live -= count) == 0)
            ReleaseBlock(block);
        block = nullptr;
        count = 0;
    }
};

// Releases n, the siblings after it and everything below them. One tree may mix nodes of several
// blocks with single heap nodes, since Json_Append joins either kind. Recursion follows depth
// only; siblings are walked in the loop.
void FreeList(JsonNode* n, Release* r)
{
    while (n) {
        // Read before the node is counted or freed. Children go before their parent, so a block
        // cannot empty while a parent in it is still to be visited.
        JsonNode* next = n->next;
        if (n->child)
            FreeList(n->child, r);
        if (n->chunkOffset) {
            Block* b = BlockOf(n);
            if (b != r->block) {
                // When this empties the other block, none of its nodes is left to walk.
                r->Settle();
                r->block = b;
            }
            r->count++;
        } else {
            // A heap node owns its key and text separately; free takes null for the ones it lacks.
            free(n->key);
            free(n->string);
            free(n);
        }
        n = next;
    }
}

// ---------------------------------------------------------------------------
// Reader

enum : u8 {
    kSpace = 1,  // ' ', '\t', '\n', '\r'
    kNumber = 2, // "+-0123456789.eE"
    kDigit = 4,
    kFloat = 8,  // '.', 'e', 'E'
};

// Built at compile time, so the scanning loops classify a character with one lookup. Index it
// through u8: a plain char may be negative for bytes from 0x80.
constexpr struct CharClass {
    u8 c[256] = {};
    constexpr CharClass()
    {
        c[static_cast<u8>(' ')] = c[static_cast<u8>('\t')] = c[static_cast<u8>('\n')] = c[static_cast<u8>('\r')] =
            kSpace;
        for (int d = '0'; d <= '9'; d++)
            c[d] = kNumber | kDigit;
        c[static_cast<u8>('+')] = c[static_cast<u8>('-')] = kNumber;
        c[static_cast<u8>('.')] = c[static_cast<u8>('e')] = c[static_cast<u8>('E')] = kNumber | kFloat;
    }
} kClass;

// State of one Json_Parse call. `p` is the next unread character and must stay at or before `end`,
// as the text need not be terminated. Once `failed` is set the parse functions return null or
// false up to Json_Parse, which drops the block.
struct Parser {
    const char* p;
    const char* end;
    const char* start;
    char* err;
    size_t errSize;
    int failed;
    int depth;
    Block* block;
};

void Fail(Parser* ps, const char* at, const char* msg)
{
    // The first error wins: it is the cause, while errors reported on the way out would only be
    // consequences.
    if (ps->failed)
        return;
    ps->failed = 1;
    // Lines are counted only now, from the start of the text, so a successful parse pays nothing
    // for them.
    int line = 1;
    for (const char* s = ps->start; s < at;) {
        const void* nl = memchr(s, '\n', static_cast<size_t>(at - s));
        if (!nl)
            break;
        line++;
        s = static_cast<const char*>(nl) + 1;
    }
    if (ps->err && ps->errSize)
        snprintf(ps->err, ps->errSize, "line %d: %s", line, msg);
}

JsonNode* NewNode(Parser* ps, JsonType type)
{
    Block* b = ps->block;
    JsonNode* n = static_cast<JsonNode*>(BlockAlloc(b, sizeof(JsonNode)));
    // Measured from the newest chunk, which is where BlockAlloc has just placed the node.
    size_t offset = n ? static_cast<size_t>(reinterpret_cast<char*>(n) - reinterpret_cast<char*>(b->chunks)) : 0;
    if (offset > UINT32_MAX) {
        // Only past a string of gigabytes: the node moves to a chunk of its own.
        b->cur = b->limit;
        n = static_cast<JsonNode*>(BlockAlloc(b, sizeof(JsonNode)));
        offset = sizeof(Chunk);
    }
    if (!n) {
        Fail(ps, ps->p, "out of memory");
        return nullptr;
    }
    // Leaves links, texts, count and isInteger at zero; the parse functions set only what differs.
    memset(n, 0, sizeof *n);
    n->type = type;
    n->chunkOffset = static_cast<u32>(offset);
    // Has to match the nodes handed out one for one: Json_Free releases the block when this count
    // reaches zero.
    b->live++;
    return n;
}

// Skips white space and comments; false after an error.
bool SkipSpace(Parser* ps)
{
    const char* p = ps->p;
    const char* end = ps->end;
    while (p < end) {
        const char c = *p;
        if (kClass.c[static_cast<u8>(c)] & kSpace) {
            p++;
        } else if (c == '/' && end - p >= 2 && p[1] == '/') {
            // Stops at the line feed, which the next round takes as white space. A comment that
            // ends with the text is accepted.
            const void* nl = memchr(p + 2, '\n', static_cast<size_t>(end - p - 2));
            p = nl ? static_cast<const char*>(nl) : end;
        } else if (c == '/' && end - p >= 2 && p[1] == '*') {
            const char* s = p + 2;
            while (s + 1 < end && !(s[0] == '*' && s[1] == '/'))
                s++;
            if (s + 1 >= end) {
                Fail(ps, p, "unterminated comment");
                return false;
            }
            p = s + 2;
        } else if (c == '/') {
            Fail(ps, p, "unexpected character");
            return false;
        } else {
            break;
        }
    }
    // Stored only on success, so after an error ps->p still stands where the skipping began.
    ps->p = p;
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hex digits at s, all before end; -1 when they are not there.
long Hex4(const char* s, const char* end)
{
    if (end - s < 4)
        return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        const int d = HexDigit(s[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Writes one to four bytes without a terminator and returns the new end; the caller provides the
// room. For example 0xE9 becomes 0xC3 0xA9.
char* PutUtf8(char* o, unsigned long cp)
{
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}

constexpr u64 kOnes = 0x0101010101010101ull;
constexpr u64 kHighs = 0x8080808080808080ull;

// The first '"', '\\' or byte below 0x20 in [q, end), or end. Eight bytes at a
// time: in each test the lowest flagged byte is a true one, which is all the
// search needs.
const char* ScanPlain(const char* q, const char* end)
{
    if constexpr (std::endian::native == std::endian::little) {
        while (end - q >= 8) {
            u64 v;
            memcpy(&v, q, 8);
            // A byte equal to the wanted character becomes zero here, and subtracting one from it
            // borrows into its high bit. The borrow can raise false flags only in higher bytes,
            // which stand later in the text on a little-endian machine. `& ~v` keeps bytes from
            // 0x80 up out of the control test.
            const u64 quote = v ^ (kOnes * '"');
            const u64 slash = v ^ (kOnes * '\\');
            const u64 hits = (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((v - kOnes * 0x20) & ~v)) &
                             kHighs;
            if (hits)
                return q + (std::countr_zero(hits) >> 3);
            q += 8;
        }
    }
    // Takes the last seven bytes or fewer, and the entire range on a big-endian machine.
    while (q < end && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20)
        q++;
    return q;
}

// Reads the string whose opening quote is at ps->p; answers its text in the block.
char* ParseString(Parser* ps)
{
    const char* open = ps->p;
    const char* q = open + 1;
    const char* end = ps->end;
    const char* s = ScanPlain(q, end);
    if (s < end && *s == '"') {
        // Nothing to decode: the common case.
        const size_t len = static_cast<size_t>(s - q);
        // The text is copied and terminated, so the tree does not refer to the caller's buffer
        // once parsing is done.
        char* out = static_cast<char*>(BlockAlloc(ps->block, len + 1));
        if (!out) {
            Fail(ps, open, "out of memory");
            return nullptr;
        }
        memcpy(out, q, len);
        out[len] = '\0';
        ps->p = s + 1;
        return out;
    }

    // The closing quote is found first, stepping over escapes.
    const char* close = s;
    while (close < end && *close != '"') {
        // A backslash takes the next character with it, so the quote in \" does not end the
        // string. The step may pass `end`, which the checks after it catch. Control characters are
        // only stepped over here; the decoding loop rejects them.
        close += *close == '\\' ? 2 : 1;
        if (close < end)
            close = ScanPlain(close, end);
    }
    if (close >= end) {
        Fail(ps, open, "unterminated string");
        return nullptr;
    }

    // Decoded text is never longer than its escaped form.
    char* out = static_cast<char*>(BlockAlloc(ps->block, static_cast<size_t>(close - q) + 1));
    if (!out) {
        Fail(ps, open, "out of memory");
        return nullptr;
    }
    char* o = out;
    while (q < close) {
        // Copies the stretch up to the next special character in one go. Between here and the
        // closing quote that is a backslash or a control character, as a bare quote would have
        // ended the string.
        const char* run = ScanPlain(q, close);
        memcpy(o, q, static_cast<size_t>(run - q));
        o += run - q;
        q = run;
        if (q >= close)
            break;
        if (static_cast<unsigned char>(*q) < 0x20) {
            Fail(ps, q, "control character in a string");
            return nullptr;
        }
        const char e = q[1]; // the closing-quote scan guarantees q + 1 < close
        switch (e) {
        case '"': case '\\': case '/': *o++ = e; q += 2; continue;
        case 'b': *o++ = '\b'; q += 2; continue;
        case 'f': *o++ = '\f'; q += 2; continue;
        case 'n': *o++ = '\n'; q += 2; continue;
        case 'r': *o++ = '\r'; q += 2; continue;
        case 't': *o++ = '\t'; q += 2; continue;
        case 'u': break;
        default:
            Fail(ps, q, "bad escape");
            return nullptr;
        }
        long cp = Hex4(q + 2, close);
        if (cp < 0) {
            Fail(ps, q, "bad \\u escape");
            return nullptr;
        }
        // The text is handed on terminated: a zero inside would end it early.
        if (cp == 0) {
            Fail(ps, q, "\\u0000 in a string");
            return nullptr;
        }
        q += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && close - q >= 6 && q[0] == '\\' && q[1] == 'u') {
            const long lo = Hex4(q + 2, close);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                q += 6;
            }
        }
        o = PutUtf8(o, static_cast<unsigned long>(cp));
    }
    *o = '\0';
    // Allowed only because `out` is still the block's latest allocation; nothing may be allocated
    // from the block between the two.
    ps->block->cur = o + 1; // hands back what the escapes saved
    ps->p = close + 1;
    return out;
}

locale_t CLocale()
{
    // Numbers must read the same whatever locale the program has set, as some use a comma for the
    // decimal point. Made once and kept.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Fills both number and integer, so that callers can ask for either. Characters are first gathered
// by class alone, which lets strings such as "1-2" through to the stricter checks below.
bool ParseNumber(Parser* ps, JsonNode* n)
{
    const char* s = ps->p;
    const char* p = s;
    const char* end = ps->end;
    u8 seen = 0;
    while (p < end) {
        const u8 k = kClass.c[static_cast<u8>(*p)];
        if (!(k & kNumber))
            break;
        seen |= k;
        p++;
    }
    const size_t len = static_cast<size_t>(p - s);
    // 63 characters and the terminator fill the 64-byte buffers that strtod_l reads from.
    if (len > 63) {
        Fail(ps, s, "number too long");
        return false;
    }

    if (!(seen & kFloat)) {
        // An optional minus and digits only; anything else would not convert.
        const bool neg = *s == '-';
        const char* d = neg ? s + 1 : s;
        if (d == p) {
            Fail(ps, s, "bad number");
            return false;
        }
        u64 u = 0;
        bool overflow = false;
        for (; d < p; d++) {
            if (*d < '0' || *d > '9') {
                Fail(ps, s, "bad number");
                return false;
            }
            const u64 digit = static_cast<u64>(*d - '0');
            // Tests before multiplying whether u * 10 + digit would pass the u64 range. The loop
            // goes on after an overflow so that a stray sign further along is still reported.
            if (u > (UINT64_MAX - digit) / 10)
                overflow = true;
            else
                u = u * 10 + digit;
        }
        if (overflow) {
            char buf[64];
            memcpy(buf, s, len);
            buf[len] = '\0';
            n->number = strtod_l(buf, nullptr, CLocale());
            // An integer that does not fit is clamped to the nearest end of the s64 range, while
            // `number` keeps its approximate size.
            n->integer = neg ? INT64_MIN : INT64_MAX;
        } else {
            // A u64 converts to the nearest double, as the decimal text would.
            n->number = neg ? -static_cast<double>(u) : static_cast<double>(u);
            if (neg)
                n->integer = u >= (1ull << 63) ? INT64_MIN : -static_cast<s64>(u);
            else
                n->integer = u > static_cast<u64>(INT64_MAX) ? INT64_MAX : static_cast<s64>(u);
        }
        // Goes by spelling, not value: 5 is marked as an integer, 5.0 and 5e0 are not.
        n->isInteger = 1;
    } else {
        // from_chars rounds exactly as strtod does; whatever it will not take
        // whole (out of range, forms it reads differently) goes to strtod.
        double v = 0;
        const std::from_chars_result r = std::from_chars(s, p, v);
        if (r.ec != std::errc() || r.ptr != p) {
            char buf[64];
            memcpy(buf, s, len);
            buf[len] = '\0';
            char* e = nullptr;
            v = strtod_l(buf, &e, CLocale());
            // The conversion must use up all gathered characters: "1.2.3" stops after "1.2" and is
            // refused.
            if (e != buf + len) {
                Fail(ps, s, "bad number");
                return false;
            }
        }
        n->number = v;
        n->integer = Port_FloatToInt<s64>(v);
    }
    ps->p = p;
    return true;
}

JsonNode* ParseValue(Parser* ps);

// Parses from the opening bracket at ps->p to behind its closer. Members are linked in text order,
// duplicates included. Breaking out of the loop means either the closer was read or an error has
// been recorded, and the last line tells them apart.
JsonNode* ParseContainer(Parser* ps, bool object)
{
    const char closer = object ? '}' : ']';
    const char* unterminated = object ? "unterminated object" : "unterminated array";
    const char* expected = object ? "expected ',' or '}'" : "expected ',' or ']'";

    // ParseValue and this function call each other, so this bound is also what limits the stack a
    // text can use.
    if (ps->depth >= JSON_MAX_DEPTH) {
        Fail(ps, ps->p, "nested too deep");
        return nullptr;
    }
    JsonNode* node = NewNode(ps, object ? JSON_OBJECT : JSON_ARRAY);
    if (!node)
        return nullptr;
    ps->depth++;
    ps->p++;
    JsonNode* tail = nullptr;
    for (;;) {
        if (!SkipSpace(ps))
            break;
        if (ps->p >= ps->end) {
            Fail(ps, ps->p, unterminated);
            break;
        }
        // Checked at the top of each round, which covers both the empty container and a comma
        // before the closer: [1,2,] has two elements.
        if (*ps->p == closer) {
            ps->p++;
            break;
        }
        char* key = nullptr;
        if (object) {
            if (*ps->p != '"') {
                Fail(ps, ps->p, "expected a member name");
                break;
            }
            key = ParseString(ps);
            if (!key || !SkipSpace(ps))
                break;
            if (ps->p >= ps->end) {
                Fail(ps, ps->p, unterminated);
                break;
            }
            if (*ps->p != ':') {
                Fail(ps, ps->p, "expected ':'");
                break;
            }
            ps->p++;
            if (!SkipSpace(ps))
                break;
        }
        if (ps->p >= ps->end) {
            Fail(ps, ps->p, unterminated);
            break;
        }
        JsonNode* child = ParseValue(ps);
        if (!child)
            break;
        child->key = key;
        // Remembering the last child makes adding one a constant step, where Json_Append walks the
        // list.
        if (tail)
            tail->next = child;
        else
            node->child = child;
        tail = child;
        node->count++;

        if (!SkipSpace(ps))
            break;
        if (ps->p >= ps->end) {
            Fail(ps, ps->p, unterminated);
            break;
        }
        if (*ps->p == ',') {
            ps->p++;
            continue;
        }
        if (*ps->p == closer) {
            ps->p++;
            break;
        }
        Fail(ps, ps->p, expected);
        break;
    }
    // Reached after success and failure alike, since the loop is left only by break.
    ps->depth--;
    // On failure the caller lets go of the whole block.
    return ps->failed ? nullptr : node;
}

bool HasWord(const Parser* ps, const char* word, size_t len)
{
    // Length first: fewer than `len` bytes may be left, and memcmp must not read past them.
    return static_cast<size_t>(ps->end - ps->p) >= len && memcmp(ps->p, word, len) == 0;
}

// Chooses by the first character; the caller has already skipped white space and comments. Returns
// null only after Fail has recorded a reason.
JsonNode* ParseValue(Parser* ps)
{
    if (ps->p >= ps->end) {
        Fail(ps, ps->p, "expected a value");
        return nullptr;
    }
    const char c = *ps->p;
    if (c == '{')
        return ParseContainer(ps, true);
    if (c == '[')
        return ParseContainer(ps, false);
    if (c == '"') {
        char* s = ParseString(ps);
        if (!s)
            return nullptr;
        JsonNode* n = NewNode(ps, JSON_STRING);
        if (n)
            n->string = s;
        return n;
    }
    if ((c >= '0' && c <= '9') || c == '-') {
        JsonNode* n = NewNode(ps, JSON_NUMBER);
        // When the number is bad its node stays counted in the block, which does no harm because
        // the whole block is then dropped.
        return n && ParseNumber(ps, n) ? n : nullptr;
    }
    // The words are matched as prefixes; what follows is judged by the caller.
    if (HasWord(ps, "true", 4) || HasWord(ps, "false", 5)) {
        // With "truex" this yields true and leaves the x, which the container reports as a missing
        // comma and Json_Parse as text after the value.
        JsonNode* n = NewNode(ps, JSON_BOOL);
        if (n) {
            n->boolean = c == 't';
            ps->p += n->boolean ? 4 : 5;
        }
        return n;
    }
    if (HasWord(ps, "null", 4)) {
        JsonNode* n = NewNode(ps, JSON_NULL);
        if (n)
            ps->p += 4;
        return n;
    }
    Fail(ps, ps->p, "unexpected character");
    return nullptr;
}

// For heap nodes, whose texts FreeList passes to free one by one; texts from a block must not end
// up there.
char* CopyText(const char* s)
{
    if (!s)
        return nullptr;
    const size_t n = strlen(s) + 1;
    char* c = static_cast<char*>(malloc(n));
    if (c)
        memcpy(c, s, n);
    return c;
}

JsonNode* AllocNode(JsonType type)
{
    // The zeroed chunkOffset is what marks the node as a separate heap allocation for FreeList and
    // Json_Append.
    JsonNode* n = static_cast<JsonNode*>(calloc(1, sizeof(JsonNode)));
    if (n)
        n->type = type;
    return n;
}

// ---------------------------------------------------------------------------
// Writer

bool Grow(JsonWriter* w, size_t extra)
{
    if (w->failed)
        return false;
    const size_t need = w->len + extra + 1;
    if (need < w->len) {
        w->failed = 1;
        return false;
    }
    if (need <= w->cap)
        return true;
    size_t cap = w->cap;
    // Starts at 4096 or 8192 and doubles from there: a need of 10,000 ends at 16,384. Repeated
    // small writes thus copy the buffer only rarely.
    if (cap == 0)
        cap = need > 4096 ? 8192 : 4096;
    while (cap < need) {
        if (cap > SIZE_MAX / 2) {
            w->failed = 1;
            return false;
        }
        cap *= 2;
    }
    char* b = static_cast<char*>(realloc(w->buf, cap));
    // The former buffer is still held by w->buf, and Jw_Free releases it.
    if (!b) {
        w->failed = 1;
        return false;
    }
    w->buf = b;
    w->cap = cap;
    return true;
}

void Put(JsonWriter* w, const char* s, size_t n)
{
    if (!Grow(w, n))
        return;
    memcpy(w->buf + w->len, s, n);
    w->len += n;
    // Terminated after every piece, so the buffer can be read as a C string at any point; w->len
    // does not count the terminator.
    w->buf[w->len] = '\0';
}

void Put(JsonWriter* w, const char* s)
{
    Put(w, s, strlen(s));
}

void PutF(JsonWriter* w, const char* fmt, ...) PORT_PRINTF(2, 3);
void PutF(JsonWriter* w, const char* fmt, ...)
{
    // Meant for single numbers and escapes; output beyond 63 characters would be cut.
    char tmp[64];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n > 0)
        Put(w, tmp, static_cast<size_t>(n) < sizeof tmp ? static_cast<size_t>(n) : sizeof tmp - 1);
}

void LineBreak(JsonWriter* w, int depth)
{
    if (!Grow(w, 1 + 2 * static_cast<size_t>(depth)))
        return;
    char* o = w->buf + w->len;
    *o++ = '\n';
    memset(o, ' ', 2 * static_cast<size_t>(depth));
    w->len += 1 + 2 * static_cast<size_t>(depth);
    w->buf[w->len] = '\0';
}

void Quote(JsonWriter* w, const char* s)
{
    if (!s)
        s = "";
    Put(w, "\"", 1);
    const char* run = s;
    for (const char* p = s;; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c != 0 && c >= 0x20 && c != '"' && c != '\\')
            continue;
        Put(w, run, static_cast<size_t>(p - run));
        if (c == 0)
            break;
        if (c < 0x20) {
            PutF(w, "\\u%04x", c);
        } else {
            const char esc[2] = {'\\', static_cast<char>(c)};
            Put(w, esc, 2);
        }
        run = p + 1;
    }
    Put(w, "\"", 1);
}

// Separator, indentation and key before a value or a container.
void BeforeValue(JsonWriter* w, const char* key)
{
    const int d = w->depth;
    if (d > 0) {
        // count[d] is a state, not a number: 0 when nothing has been written in the container, 1
        // when a value precedes and needs a comma, 2 when a comment precedes and its comma is
        // already out.
        if (w->count[d] == 1)
            Put(w, ",", 1);
        if (w->inlined[d]) {
            if (w->count[d] != 0)
                Put(w, " ", 1);
        } else {
            LineBreak(w, d);
        }
        w->count[d] = 1;
    }
    if (key) {
        Quote(w, key);
        Put(w, ": ", 2);
    }
}

void Begin(JsonWriter* w, const char* key, int inlined, const char* bracket)
{
    if (w->failed)
        return;
    const int d = w->depth;
    // Keeps the highest level in use at JSONW_MAX_DEPTH - 1, so the per-level arrays are never
    // indexed beyond it.
    if (d + 1 >= JSONW_MAX_DEPTH) {
        w->failed = 1;
        return;
    }
    // Must come before the depth changes: the separator and the key belong to the enclosing
    // container.
    BeforeValue(w, key);
    Put(w, bracket, 1);
    w->depth = d + 1;
    w->count[d + 1] = 0;
    // Inherited: inside a container kept on one line, everything nested stays on that line
    // whatever the caller asks for.
    w->inlined[d + 1] = (inlined || (d > 0 && w->inlined[d])) ? 1 : 0;
}

void End(JsonWriter* w, const char* bracket)
{
    if (w->failed)
        return;
    const int d = w->depth;
    if (d <= 0) {
        w->failed = 1;
        return;
    }
    // Puts the closer on its own line, one step further out. An empty container stays together as
    // {} or [], and one on a single line needs no break.
    if (!w->inlined[d] && w->count[d] != 0)
        LineBreak(w, d - 1);
    Put(w, bracket, 1);
    w->depth = d - 1;
}

void WriteNode(JsonWriter* w, const char* key, const JsonNode* n, bool nested)
{
    switch (n->type) {
    case JSON_NULL:
        BeforeValue(w, key);
        Put(w, "null");
        break;
    case JSON_BOOL:
        Jw_Bool(w, key, n->boolean);
        break;
    case JSON_NUMBER:
        // Written from the s64, because a double cannot hold every integer beyond 2^53.
        if (n->isInteger) {
            Jw_Int(w, key, n->integer);
        } else {
            BeforeValue(w, key);
            // "%.17g" would give inf or nan, which no reader takes back; an
            // overflowing exponent reads back as the same infinity.
            if (std::isnan(n->number))
                Put(w, "null");
            else if (std::isinf(n->number))
                Put(w, n->number > 0 ? "1e999" : "-1e999");
            else
                PutF(w, "%.17g", n->number);
        }
        break;
    case JSON_STRING:
        Jw_String(w, key, n->string);
        break;
    case JSON_ARRAY:
    case JSON_OBJECT: {
        const bool object = n->type == JSON_OBJECT;
        // The outermost container gets one member per line, and containers below it go on a single
        // line: {"a": [1, 2]} breaks around "a" but not inside the array.
        Begin(w, key, nested ? 1 : 0, object ? "{" : "[");
        for (const JsonNode* c = n->child; c && !w->failed; c = c->next)
            WriteNode(w, object ? (c->key ? c->key : "") : nullptr, c, true);
        End(w, object ? "}" : "]");
        break;
    }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Reading and querying

JsonNode* Json_Parse(const char* text, size_t length, char* err, size_t errSize)
{
    if (!text) {
        text = "";
        length = 0;
    }
    // Error lines count from the true start of the text, before the byte order mark is skipped.
    Parser ps = {text, text + length, text, err, errSize, 0, 0, nullptr};
    if (err && errSize)
        err[0] = '\0';
    if (ps.end - ps.p >= 3 && memcmp(ps.p, "\xEF\xBB\xBF", 3) == 0)
        ps.p += 3;
    if (!SkipSpace(&ps))
        return nullptr;
    // Created only after the leading white space and comments have passed, so an error there
    // leaves nothing to release.
    ps.block = NewBlock(length);
    if (!ps.block) {
        Fail(&ps, ps.p, "out of memory");
        return nullptr;
    }
    JsonNode* root = ParseValue(&ps);
    // Only white space and comments may follow the value. A bad comment there sets `failed` as
    // well, so the check below covers it.
    if (root && SkipSpace(&ps) && ps.p < ps.end)
        Fail(&ps, ps.p, "text after the value");
    if (ps.failed) {
        ReleaseBlock(ps.block);
        return nullptr;
    }
    return root;
}

// Also releases the siblings that follow `node`, so a node still linked in a list must be cut out
// first, as Json_RemoveMember does. Null is accepted.
void Json_Free(JsonNode* node)
{
    Release r;
    FreeList(node, &r);
    r.Settle();
}

JsonNode* Json_Get(const JsonNode* object, const char* key)
{
    if (!object || object->type != JSON_OBJECT || !key)
        return nullptr;
    // A linear search: of members with the same name the first is found. The node returned still
    // belongs to the tree.
    for (JsonNode* c = object->child; c; c = c->next)
        if (c->key && strcmp(c->key, key) == 0)
            return c;
    return nullptr;
}

JsonNode* Json_At(const JsonNode* array, int index)
{
    if (!array || array->type != JSON_ARRAY || index < 0)
        return nullptr;
    JsonNode* c = array->child;
    // Counts along the list from the front, so going through an array by index costs quadratic
    // time; following child and next does not. An index past the end runs into null.
    while (c && index-- > 0)
        c = c->next;
    return c;
}

s64 Json_GetInt(const JsonNode* object, const char* key, s64 fallback)
{
    const JsonNode* n = Json_Get(object, key);
    // A number with a fraction or exponent answers with the integer ParseNumber derived from it;
    // other types give the fallback.
    return n && n->type == JSON_NUMBER ? n->integer : fallback;
}

double Json_GetNumber(const JsonNode* object, const char* key, double fallback)
{
    const JsonNode* n = Json_Get(object, key);
    return n && n->type == JSON_NUMBER ? n->number : fallback;
}

const char* Json_GetString(const JsonNode* object, const char* key, const char* fallback)
{
    const JsonNode* n = Json_Get(object, key);
    // The text belongs to the tree and ends with it, while the fallback is handed back as it came.
    return n && n->type == JSON_STRING ? n->string : fallback;
}

int Json_GetBool(const JsonNode* object, const char* key, int fallback)
{
    const JsonNode* n = Json_Get(object, key);
    return n && n->type == JSON_BOOL ? n->boolean : fallback;
}

BOOL Json_HexDecode(const char* text, u8* dst, size_t size)
{
    // The length must match exactly, so a short or long text leaves dst untouched. A bad digit is
    // found only on the way, after earlier bytes have been written. "1f" gives 1 << 4 | 15 = 31.
    if (!text || strlen(text) != 2 * size)
        return FALSE;
    for (size_t i = 0; i < size; i++) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return FALSE;
        dst[i] = static_cast<u8>(hi << 4 | lo);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Building trees

JsonNode* Json_Clone(const JsonNode* node)
{
    if (!node)
        return nullptr;
    JsonNode* c = AllocNode(node->type);
    if (!c)
        return nullptr;
    c->boolean = node->boolean;
    c->number = node->number;
    c->integer = node->integer;
    c->isInteger = node->isInteger;
    c->count = node->count;
    if ((node->key && !(c->key = CopyText(node->key))) || (node->string && !(c->string = CopyText(node->string)))) {
        Json_Free(c);
        return nullptr;
    }
    JsonNode* tail = nullptr;
    for (const JsonNode* k = node->child; k; k = k->next) {
        JsonNode* kc = Json_Clone(k);
        if (!kc) {
            // Copied children are linked at once, so freeing the top here releases all that was
            // made so far.
            Json_Free(c);
            return nullptr;
        }
        if (tail)
            tail->next = kc;
        else
            c->child = kc;
        tail = kc;
    }
    return c;
}

JsonNode* Json_NewObject()
{
    return AllocNode(JSON_OBJECT);
}

JsonNode* Json_NewBool(int value)
{
    JsonNode* n = AllocNode(JSON_BOOL);
    if (n)
        n->boolean = value != 0;
    return n;
}

JsonNode* Json_NewInt(s64 value)
{
    JsonNode* n = AllocNode(JSON_NUMBER);
    if (n) {
        // Both forms are set, as the reader does, since Json_GetInt and Json_GetNumber each read
        // their own field.
        n->integer = value;
        n->number = static_cast<double>(value);
        n->isInteger = 1;
    }
    return n;
}

JsonNode* Json_NewString(const char* text)
{
    // Written and read back: the reader makes the node and its text as it makes every string.
    JsonWriter w;
    Jw_Init(&w);
    Jw_String(&w, nullptr, text);
    // The node therefore sits in a block of its own, with a chunk of at least 4096 bytes. The
    // parser copies the text, so the writer's buffer can go right after.
    JsonNode* n = w.failed ? nullptr : Json_Parse(w.buf, w.len, nullptr, 0);
    Jw_Free(&w);
    return n;
}

// Takes over `child` in every case and frees it when there is no container, so callers can pass on
// results without checking. The child must not be linked elsewhere, since its `next` is reset. A
// null key keeps the name it already has.
void Json_Append(JsonNode* container, JsonNode* child, const char* key)
{
    if (!child)
        return;
    if (!container) {
        Json_Free(child);
        return;
    }
    child->next = nullptr;
    if (key) {
        // A node of a parsed tree keeps its texts in the tree's block.
        char* k = child->chunkOffset ? BlockCopyText(BlockOf(child), key) : CopyText(key);
        // The copy is made before the old key is freed, so `key` may be the child's own. If the
        // copy fails, the child is still appended under its former name.
        if (k) {
            if (!child->chunkOffset)
                free(child->key);
            child->key = k;
        }
    }
    if (!container->child) {
        container->child = child;
    } else {
        JsonNode* t = container->child;
        while (t->next)
            t = t->next;
        t->next = child;
    }
    container->count++;
}

JsonNode* Json_ObjectMember(JsonNode* object, const char* key)
{
    if (!object)
        return nullptr;
    // An existing member is returned whatever its type, so callers that expect an object must
    // check.
    if (JsonNode* m = Json_Get(object, key))
        return m;
    JsonNode* m = Json_NewObject();
    if (!m)
        return nullptr;
    Json_Append(object, m, key);
    return m;
}

BOOL Json_RemoveMember(JsonNode* object, const char* key)
{
    if (!object || object->type != JSON_OBJECT || !key)
        return FALSE;
    // Following the address of each link lets the first member be unhooked the same way as a later
    // one.
    for (JsonNode** link = &object->child; *link; link = &(*link)->next) {
        JsonNode* m = *link;
        if (m->key && strcmp(m->key, key) == 0) {
            *link = m->next;
            // Without this, Json_Free would go on to release the members that follow.
            m->next = nullptr;
            Json_Free(m);
            object->count--;
            return TRUE;
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// Writing

void Jw_Init(JsonWriter* w)
{
    // No memory is taken until the first write, so `buf` is null until then.
    memset(w, 0, sizeof *w);
}

void Jw_Free(JsonWriter* w)
{
    free(w->buf);
    // Clears the failure mark and the depth too, which makes the writer usable again.
    Jw_Init(w);
}

void Jw_Raw(JsonWriter* w, const char* text)
{
    // Goes out without separator or indentation and leaves count[] alone, so surrounding commas
    // are the caller's business.
    Put(w, text ? text : "");
}

// The text must be a single line: a line feed in it would end the comment early.
void Jw_Comment(JsonWriter* w, const char* text)
{
    if (w->failed)
        return;
    const int d = w->depth;
    if (d > 0) {
        // The comma goes before the comment, as one written after it would be swallowed. If no
        // value follows, it stays as a trailing comma, which this reader accepts.
        if (w->count[d] == 1)
            Put(w, ",", 1);
        // Also when nothing precedes it: the container then closes on a line
        // of its own instead of inside the comment.
        w->count[d] = 2;
    }
    LineBreak(w, d);
    Put(w, "// ", 3);
    Put(w, text ? text : "");
    // On one line, what follows would otherwise land inside the comment.
    if (d == 0 || w->inlined[d])
        Put(w, "\n", 1);
}

void Jw_BeginObject(JsonWriter* w, const char* key, int inlined)
{
    Begin(w, key, inlined, "{");
}

void Jw_BeginArray(JsonWriter* w, const char* key, int inlined)
{
    Begin(w, key, inlined, "[");
}

void Jw_EndObject(JsonWriter* w)
{
    End(w, "}");
}

void Jw_EndArray(JsonWriter* w)
{
    End(w, "]");
}

void Jw_Int(JsonWriter* w, const char* key, s64 value)
{
    if (w->failed)
        return;
    BeforeValue(w, key);
    PutF(w, "%lld", static_cast<long long>(value));
}

void Jw_Float(JsonWriter* w, const char* key, f32 value)
{
    if (w->failed)
        return;
    BeforeValue(w, key);
    if (std::isfinite(value)) {
        // Nine significant digits read back as the same f32.
        PutF(w, "%.9g", static_cast<double>(value));
    } else {
        // JSON has no infinity or NaN, so the bit pattern is written as a string: positive
        // infinity becomes "0x7F800000". Reading it back gives a string node, not a number.
        u32 bits;
        memcpy(&bits, &value, sizeof bits);
        PutF(w, "\"0x%08X\"", bits);
    }
}

void Jw_Bool(JsonWriter* w, const char* key, int value)
{
    if (w->failed)
        return;
    BeforeValue(w, key);
    Put(w, value ? "true" : "false");
}

void Jw_String(JsonWriter* w, const char* key, const char* text)
{
    if (w->failed)
        return;
    BeforeValue(w, key);
    Quote(w, text);
}

void Jw_Hex(JsonWriter* w, const char* key, const void* bytes, size_t size)
{
    if (w->failed)
        return;
    BeforeValue(w, key);
    static const char digits[] = "0123456789abcdef";
    // The first test keeps 2 * size + 2 from wrapping. The room covers the digits and both quotes,
    // and Grow adds the terminator, so the loop can write without further checks.
    if (size > (SIZE_MAX - 3) / 2 || !Grow(w, 2 * size + 2)) {
        w->failed = 1;
        return;
    }
    const u8* b = static_cast<const u8*>(bytes);
    char* o = w->buf + w->len;
    *o++ = '"';
    for (size_t i = 0; i < size; i++) {
        *o++ = digits[b[i] >> 4];
        *o++ = digits[b[i] & 15];
    }
    *o++ = '"';
    *o = '\0';
    w->len = static_cast<size_t>(o - w->buf);
}

void Jw_Node(JsonWriter* w, const char* key, const JsonNode* node)
{
    // A null node writes nothing at all, not even its key.
    if (w->failed || !node)
        return;
    WriteNode(w, key, node, false);
}
