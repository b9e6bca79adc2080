// port_viewer_frames.cpp -- the viewer's frame ring: drawn frames read back
// from the graphics device asynchronously and published into a shared-memory
// ring of three slots that the client maps, paced against what it takes;
// and the shared-memory objects the media blob uses too.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gx.h"
#include "gx_render.h"
#include "port_services.h"
#include "gx/gx_neighbours.h"
#include "port_viewer_local.h"

namespace {

// Pixel storage starts this many bytes into the mapping, so slot n begins at 4096 + n * capacity.
constexpr u32 kHeader = 4096;
constexpr u32 kSlots = 3;
// This equals the largest frame ViewerFrames_Configure accepts, 33177600 bytes at four bytes a
// pixel.
constexpr u32 kMaxCapacity = 3840u * 2160u * 4u;

// Ring header offsets (the layout the client reads).
enum : u32 {
    // The slot records start at byte 64 and take 3 * 32 bytes, ending at 160, well inside the
    // header page. The client depends on these offsets, so moving one changes the layout it reads.
    R_MAGIC = 0, R_VERSION = 4, R_KEY = 8, R_HEADERSIZE = 16, R_SLOTS = 20, R_CAPACITY = 24,
    R_PUBLISHED = 28, R_LATEST = 32, R_CONSUMED = 36, R_FORMAT = 40, R_SLOT = 64,
};
// Slot record offsets, 32 bytes a slot.
enum : u32 { S_SEQ = 0, S_FRAME = 4, S_WIDTH = 8, S_HEIGHT = 12, S_STRIDE = 16, S_PUBLISHED = 20, S_SIZE = 32 };

// State of the single ring. shm.base is null while no ring is mapped, and capacity means something
// only while it is set. The pending arrays run in parallel, oldest read-back first, with
// numPending entries in use.
struct Frames {
    s32 on;
    s32 w, h;
    ViewerShm shm;
    u64 key;
    u32 gen;
    u32 capacity;
    s32 pending[2];
    u32 pendingFrame[2];
    s32 pendingW[2], pendingH[2];
    u32 pendingFrameOut;
    s32 numPending;
    u64 workNs, workFrames, pubNs, pubCount;
    u64 windowStart;
    u32 windowPublished;
    f32 fps, ms, msCopy;
};
Frames f;

u8* Header() { return static_cast<u8*>(f.shm.base); }
u32* Word(u32 off) { return reinterpret_cast<u32*>(Header() + off); }
u32* SlotWord(u32 slot, u32 off) { return Word(R_SLOT + slot * S_SIZE + off); }

// The client reads without a lock: each word it relies on is stored whole and
// in order, so a release store orders everything written before it.
void Put(u32* p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
u32 Get(const u32* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// Fetches into a null destination of zero size, which gives up a started read-back without keeping
// its pixels.
void Discard(s32 buffer)
{
    int w = 0, h = 0;
    if (g_gxr && g_gxr->grabFetch)
        g_gxr->grabFetch(buffer, nullptr, 0, 0, 0, &w, &h, 1);
}

void DropPending()
{
    for (s32 i = 0; i < f.numPending; i++)
        Discard(f.pending[i]);
    f.numPending = 0;
}

// Pending read-backs are given up before the mapping goes, and a second call finds nothing left to
// do. Key, gen and capacity keep their old values; ViewerFrames_Configure tests shm.base before it
// looks at capacity.
void Release()
{
    DropPending();
    ViewerShm_Destroy(&f.shm);
    f.on = 0;
}

// Needs at least one pending entry. The second entry moves to the front, so anything still wanted
// from the first must be copied out beforehand.
void PopPending()
{
    f.pending[0] = f.pending[1];
    f.pendingFrame[0] = f.pendingFrame[1];
    f.pendingW[0] = f.pendingW[1];
    f.pendingH[0] = f.pendingH[1];
    f.numPending--;
}

// Publishes finished read-backs, oldest first; stops at one not done yet.
void Publish()
{
    while (f.numPending > 0) {
        const u64 t0 = SDL_GetTicksNS();
        const u32 published = Get(Word(R_PUBLISHED));
        // Saved now because PopPending overwrites entry 0 before the slot record is written.
        f.pendingFrameOut = f.pendingFrame[0];
        // The very first frame goes to slot 0, later ones to the slot after the latest: latest 2
        // gives (2 + 1) % 3 = 0. The newest published frame is therefore not the one being
        // overwritten.
        const u32 slot = published == 0 ? 0 : (Get(Word(R_LATEST)) + 1) % kSlots;
        // The sequence is even at rest and odd while the slot is being filled: 4 becomes 5 during
        // the copy and 6 once published.
        const u32 seq = Get(SlotWord(slot, S_SEQ)) & ~1u;
        const u64 need = u64(u32(f.pendingW[0])) * u32(f.pendingH[0]) * 4;
        int got = -1, gw = 0, gh = 0;
        // The drawn size was taken when the read-back began and can exceed what the ring was made
        // for. Such a frame is dropped without touching the slot, and got stays -1 so nothing is
        // published.
        if (need > f.capacity) {
            Discard(f.pending[0]);
        } else {
            Put(SlotWord(slot, S_SEQ), seq | 1);
            const int maxW = f.pendingW[0], maxH = f.pendingH[0];
            u8* dst = Header() + kHeader + size_t(slot) * f.capacity;
            got = g_gxr->grabFetch(f.pending[0], dst, maxW * 4, maxW, maxH, &gw, &gh, f.numPending == 2);
            // Not finished yet: the sequence gets its even value back, the entry stays at the
            // front of the queue, and the next EndFrame tries it again.
            if (got == 0) {
                Put(SlotWord(slot, S_SEQ), seq);
                return;
            }
        }
        PopPending();
        if (got == 1) {
            Put(SlotWord(slot, S_FRAME), f.pendingFrameOut);
            Put(SlotWord(slot, S_HEIGHT), u32(gh));
            Put(SlotWord(slot, S_WIDTH), u32(gw));
            Put(SlotWord(slot, S_STRIDE), u32(gw) * 4);
            Put(SlotWord(slot, S_PUBLISHED), published + 1);
            // The record is complete before its sequence turns even, and the slot index and count
            // follow last. A client that sees the new count with an acquire load also sees the
            // slot index and record stored before it.
            Put(SlotWord(slot, S_SEQ), seq + 2);
            Put(Word(R_LATEST), slot);
            Put(Word(R_PUBLISHED), published + 1);
            f.pubNs += SDL_GetTicksNS() - t0;
            f.pubCount++;
        } else if (need <= f.capacity) {
            Put(SlotWord(slot, S_SEQ), seq);
        }
    }
}

void StartReadBack(u32 frame)
{
    if (f.numPending >= 2)
        return;
    // Counts frames the client has not taken, including those still being read back. With 10
    // published, 1 pending and 10 consumed the lag is 1 and a read-back starts; with 9 consumed it
    // is 2 and this frame is skipped. Unsigned arithmetic keeps the difference right when the
    // counters wrap.
    const u32 lag = Get(Word(R_PUBLISHED)) + u32(f.numPending) - Get(Word(R_CONSUMED));
    if (lag > 1)
        return;
    // There are two grab buffers. With one pending, this picks the other; with none pending it
    // picks 0.
    const s32 buffer = f.numPending == 1 && f.pending[0] == 0 ? 1 : 0;
    if (!g_gxr->grabStart(buffer))
        return;
    int w = 0, h = 0;
    // The size is stored with the read-back because the configured size may change before the
    // pixels are fetched.
    GX_DrawEfbSize(&w, &h);
    f.pending[f.numPending] = buffer;
    f.pendingW[f.numPending] = w;
    f.pendingH[f.numPending] = h;
    f.pendingFrame[f.numPending] = frame;
    f.numPending++;
}

// Sums the time EndFrame takes and refreshes the published figures about once a second. The first
// call only opens the window.
void Statistics(u64 start)
{
    const u64 now = SDL_GetTicksNS();
    f.workNs += now - start;
    f.workFrames++;
    if (f.windowStart == 0) {
        f.windowStart = now;
        f.windowPublished = Get(Word(R_PUBLISHED));
        return;
    }
    const u64 elapsed = now - f.windowStart;
    if (elapsed < 1000000000ull)
        return;
    const u32 published = Get(Word(R_PUBLISHED));
    // The rate uses the real window length, so 30 frames over 1.5 seconds give 20. The division by
    // workFrames below needs no guard, as this call has already counted one, but pubCount can be
    // zero.
    f.fps = f32(f64(published - f.windowPublished) * 1e9 / f64(elapsed));
    f.ms = f32(f64(f.workNs) / 1e6 / f64(f.workFrames));
    f.msCopy = f.pubCount ? f32(f64(f.pubNs) / 1e6 / f64(f.pubCount)) : 0.0f;
    const char* stats = SDL_getenv("ZOLT_VIEWER_STATS");
    if (stats && stats[0])
        Port_Log("viewer: frames %dx%d, %.1f published/s, %.3f ms/frame reading back (%.3f ms a frame copied)", f.w,
                 f.h, f64(f.fps), f64(f.ms), f64(f.msCopy));
    f.windowStart = now;
    f.windowPublished = published;
    f.workNs = f.workFrames = f.pubNs = f.pubCount = 0;
}

void WriteKey(JsonWriter* w, const char* name, u64 key)
{
    // Sixteen hex digits and the terminator. The key travels as text because a JSON reader that
    // stores numbers as doubles would lose bits beyond 53.
    char hex[17];
    SDL_snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
    Jw_String(w, name, hex);
}

// A number argument cut to a whole number; huge ones stay out of range.
int Whole(double v) { return v > -1e9 && v < 1e9 ? int(v) : -1; }

} // namespace

// Makes a new named object and maps it; returns 0 with *shm zeroed on failure. O_EXCL refuses a
// name that already exists, so the tag must be unique. The name stays linked until
// ViewerShm_Destroy so that the client can open it.
int ViewerShm_Create(ViewerShm* shm, size_t size, const char* tag)
{
    SDL_zerop(shm);
    SDL_snprintf(shm->name, sizeof shm->name, "/zolt-%s", tag);
    const int fd = shm_open(shm->name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        SDL_zerop(shm);
        return 0;
    }
    // The pages are reserved now: a full shared-memory filesystem fails here
    // instead of killing the viewer with SIGBUS at the first write.
    void* base = MAP_FAILED;
    if (ftruncate(fd, off_t(size)) == 0 && posix_fallocate(fd, 0, off_t(size)) == 0)
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor, so it is closed on success and failure
    // alike.
    close(fd);
    if (base == MAP_FAILED) {
        shm_unlink(shm->name);
        SDL_zerop(shm);
        return 0;
    }
    shm->base = base;
    shm->size = size;
    return 1;
}

// Zeroing the struct makes a repeated call, or one after a failed create, do nothing.
void ViewerShm_Destroy(ViewerShm* shm)
{
    if (!shm->base)
        return;
    munmap(shm->base, shm->size);
    shm_unlink(shm->name);
    SDL_zerop(shm);
}

// Tries getrandom, then /dev/urandom, accepting only a full eight bytes from either. If both fail,
// clocks, a stack address and a running counter are mixed; the counter makes the input differ even
// between calls at the same clock reading.
u64 Viewer_RandomU64()
{
    u64 x = 0;
    if (getrandom(&x, sizeof x, 0) == ssize_t(sizeof x))
        return x;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, &x, sizeof x);
        close(fd);
        if (n == ssize_t(sizeof x))
            return x;
    }
    static u64 counter;
    counter += 0x9E3779B97F4A7C15ull;
    int local = 0;
    x = counter ^ SDL_GetPerformanceCounter() ^ SDL_GetTicksNS() ^ (u64(reinterpret_cast<uintptr_t>(&local)) << 21);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x;
}

int ViewerFrames_Configure(int w, int h, char* err, size_t errSize)
{
    // These limits also keep the 32-bit byte count below from overflowing.
    if (w < 16 || w > 3840 || h < 16 || h > 2160) {
        SDL_snprintf(err, errSize, "frames takes width and height, 16x16 .. %dx%d", 3840, 2160);
        return 0;
    }
    if (!g_gxr || !g_gxr->grabStart || !g_gxr->grabFetch) {
        SDL_snprintf(err, errSize, "the %s renderer can't read frames back", g_gxr && g_gxr->name ? g_gxr->name() : "?");
        return 0;
    }
    const u32 need = u32(w) * u32(h) * 4;
    // A ring that is large enough is kept, with its name and key, so a smaller size needs no new
    // mapping by the client.
    if (!f.shm.base || f.capacity < need) {
        Release();
        // A quarter more room than asked lets the frame grow without a new ring.
        const u64 five = u64(w) * u64(h) * 5;
        const u32 capacity = five < kMaxCapacity ? u32(five) : kMaxCapacity;
        const size_t size = size_t(kHeader) + size_t(kSlots) * capacity;
        f.key = Viewer_RandomU64();
        char tag[40];
        // gen goes up with each attempt, so successive rings have different names.
        SDL_snprintf(tag, sizeof tag, "%016llx-%u", static_cast<unsigned long long>(f.key), f.gen);
        f.gen++;
        // The old ring is already gone here, so a failure leaves frames switched off.
        if (!ViewerShm_Create(&f.shm, size, tag)) {
            SDL_snprintf(err, errSize, "shared memory of %u MB could not be made", u32(size / 1048576));
            f.on = 0;
            return 0;
        }
        f.capacity = capacity;
        memset(Header(), 0, kHeader);
        memcpy(Header() + R_MAGIC, "ZOLF", 4);
        *Word(R_VERSION) = 1;
        memcpy(Header() + R_KEY, &f.key, 8);
        *Word(R_HEADERSIZE) = kHeader;
        *Word(R_SLOTS) = kSlots;
        *Word(R_CAPACITY) = capacity;
        *Word(R_FORMAT) = 1;
        // The new ring counts from zero; keeping the old count would make the next unsigned
        // difference in Statistics wrap.
        f.windowPublished = 0;
    }
    f.w = w;
    f.h = h;
    f.on = 1;
    return 1;
}

void ViewerFrames_Stop() { Release(); }

void ViewerFrames_Shutdown() { Release(); }

int ViewerFrames_On() { return f.on; }

// Returns 0 and leaves w and h untouched while frames are off.
int Port_ViewerEfbSize(int* w, int* h)
{
    if (!f.on)
        return 0;
    *w = f.w;
    *h = f.h;
    return 1;
}

void ViewerFrames_EndFrame(u32 frame)
{
    if (!f.on || !f.shm.base)
        return;
    const u64 start = SDL_GetTicksNS();
    // Publishing comes first because it frees grab buffers and moves the counters that
    // StartReadBack checks.
    Publish();
    StartReadBack(frame);
    Statistics(start);
}

void ViewerFrames_WriteInfo(JsonWriter* w)
{
    Jw_Bool(w, "on", f.on);
    if (!f.on)
        return;
    Jw_String(w, "name", f.shm.name);
    WriteKey(w, "key", f.key);
    Jw_Int(w, "size", s64(f.shm.size));
    Jw_Int(w, "slots", kSlots);
    Jw_Int(w, "capacity", f.capacity);
    Jw_Int(w, "headerSize", kHeader);
    Jw_Int(w, "width", f.w);
    Jw_Int(w, "height", f.h);
}

void ViewerFrames_WriteStats(JsonWriter* w)
{
    Jw_BeginObject(w, "frames", 1);
    Jw_Bool(w, "on", f.on);
    if (f.on) {
        Jw_Int(w, "width", f.w);
        Jw_Int(w, "height", f.h);
        Jw_Int(w, "published", f.shm.base ? Get(Word(R_PUBLISHED)) : 0);
        Jw_Float(w, "fps", f.fps);
        Jw_Float(w, "ms", f.ms);
        Jw_Float(w, "msCopy", f.msCopy);
    }
    Jw_EndObject(w);
}

void Viewer_WriteShmKey(JsonWriter* w, const char* name, u64 key) { WriteKey(w, name, key); }

int Viewer_CmdFrames(const JsonNode* req, JsonWriter* w, char* err)
{
    const JsonNode* on = Json_Get(req, "on");
    // Only an explicit false stops the frames. A missing or non-boolean "on" means configure, and
    // a missing width or height becomes 0, which is refused.
    if (on && on->type == JSON_BOOL && !on->boolean) {
        ViewerFrames_Stop();
    } else {
        const int width = Whole(Json_GetNumber(req, "width", 0));
        const int height = Whole(Json_GetNumber(req, "height", 0));
        if (!ViewerFrames_Configure(width, height, err, VIEWER_ERR))
            return 0;
    }
    ViewerFrames_WriteInfo(w);
    return 1;
}
