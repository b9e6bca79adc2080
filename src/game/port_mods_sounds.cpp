// port_mods_sounds.cpp -- the pack each thread is loading, and the sounds the
// mods replace in it: decoded from the mod's files, made one channel at the
// base sound's rate and handed to the store of replacement sounds.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "audiodec.h"
#include "data_pack.h"
#include "mods_internal.h"
#include "pack_hooks.h"
#include "port_bytes.h"
#include "port_mods.h"

namespace {

// What a "sounds" key is matched against: the archive's file name without its directories, and the
// pack's type and id.
struct SndPack {
    char archive[80];
    u32 type, id;
};

constexpr u32 kStack = 8;
// Also keeps the byte counts passed on, two per sample, well inside 32 bits.
constexpr u32 kMaxSamples = 16777216;

// Per thread: a load on the loading thread and one on the main thread each
// see their own pack.
thread_local SndPack s_stack[kStack];
// Counts the packs begun, and may go beyond kStack; packs that deep have no entry.
thread_local u32 s_depth;

// The innermost pack of this thread, or null when there is none or it is nested too deep to have
// been stored.
const SndPack* Top() { return s_depth >= 1 && s_depth <= kStack ? &s_stack[s_depth - 1] : nullptr; }

const char* SoundRest(const JsonNode* member, const SndPack& p)
{
    const char* rest = PortMods_PackLink(member->key, p.archive, p.type, p.id);
    return rest && strncmp(rest, "sound/", 6) == 0 ? rest + 6 : nullptr;
}

u32 Read32(const u8* p, bool big)
{
    const u32 v = Port_Load32(p);
    return big ? SDL_Swap32(v) : v;
}

// The sound's index for this release; false to pass the member over.
bool SoundIndex(const char* ref, u32 format, u32* index)
{
    ref = PortMods_ForRelease(ref, format);
    u32 v = 0;
    if (!ref || !*ref)
        return false;
    // With v held to 65535 after each digit, the next step reaches 655359 at most and cannot wrap.
    for (; *ref; ref++)
        if (*ref < '0' || *ref > '9' || (v = v * 10 + u32(*ref - '0')) > 65535)
            return false;
    *index = v;
    return true;
}

// Replaces one sound of the pack. The member is either the file's name or an object with "file"
// and perhaps "loop". A failure is reported and leaves the base sound in use.
void Replace(const Mod& mod, const JsonNode* member, u32 index, u32 format, u8* records, u32 count)
{
    const char* name = mod.info.name;
    const char* file = member->type == JSON_STRING ? member->string : Json_GetString(member, "file", nullptr);
    if (!file || !PortMods_SafeName(file)) {
        PortMods_Report("%s: %s: needs a file of the mod (\"file\")", name, member->key);
        return;
    }
    // Must come before the record is read below.
    if (index >= count) {
        PortMods_Report("%s: %s: this release's pack has %u sounds", name, member->key, count);
        return;
    }
    // Records are 32 bytes each, with the length at 4, the loop start at 8 and the rate at 12. The
    // rate of sound 3 is therefore at byte 108.
    const u8* base = records + 32 * size_t(index);
    // The GC release stores these words in big-endian order.
    const bool big = format == PACK_RELEASE_GC;
    const u32 baseLength = Read32(base + 4, big), baseLoop = Read32(base + 8, big), rate = Read32(base + 12, big);
    if (rate < 1000 || rate > 192000 || baseLength == 0) {
        PortMods_Report("%s: %s: the base sound has no usable rate", name, member->key);
        return;
    }
    char* path = nullptr;
    // The reason reported when the path itself could not be built and the decoder has not run.
    char why[160] = "out of memory";
    AudioDecoded a{};
    if (SDL_asprintf(&path, "%s%s", mod.dir, file) < 0 || !AudioDec_File(path, &a, why, sizeof why)) {
        PortMods_Report("%s: %s: %s %s", name, member->key, file, why);
        SDL_free(path);
        return;
    }
    SDL_free(path);
    s64 loop = -1;
    const JsonNode* given = member->type == JSON_OBJECT ? Json_Get(member, "loop") : nullptr;
    // The loop in the file comes first, then the member's "loop", counted in frames of the file
    // before resampling. With neither, the whole sound loops if the base sound did. A "loop" that
    // is no valid position, such as false or -1, leaves the sound without one.
    if (a.loopStart >= 0)
        loop = a.loopStart;
    else if (given && given->type == JSON_NUMBER && given->number >= 0 && given->number < double(a.frames))
        loop = s64(given->number);
    else if (!given)
        loop = baseLoop != 0xFFFFFFFFu ? 0 : -1;
    const s64 fileEnd = a.loopEnd;

    int16_t* mono = AudioDec_Mono(&a);
    u32 n = 0;
    int16_t* pcm = mono ? AudioDec_Resample(mono, a.frames, a.rate, rate, &n) : nullptr;
    free(mono);
    // The loop points were counted at the file's rate and must move with the samples. This needs
    // a.rate, so it is done before the decoded audio is freed.
    const s64 start = AudioDec_ScalePos(loop, a.rate, rate), end = AudioDec_ScalePos(fileEnd, a.rate, rate);
    AudioDec_Free(&a);
    if (!pcm || n == 0 || n > kMaxSamples) {
        free(pcm);
        PortMods_Report("%s: %s: %s can't be converted (at most 16M samples once resampled)", name, member->key, file);
        return;
    }
    // A start at or past the last resampled sample leaves nothing to repeat.
    s64 loopAt = start >= s64(n) ? -1 : start;
    // The call below takes a loop start but no end, so the sound is cut at the loop's end: 1000
    // samples looping from 200 to 800 become 800 that loop from 200.
    if (loopAt >= 0 && loopAt < end && end < s64(n))
        n = u32(end);
    // Length and loop start go over in bytes, two per sample, and all ones means no loop. The
    // samples are not freed here after this call.
    PortMix_SFXSet(index, count, pcm, n * 2, loopAt >= 0 ? u32(loopAt * 2) : 0xFFFFFFFFu, rate);
    if (PortMods_Logging())
        Port_Log("mods: %s: %s: %s, %u samples at %u Hz, loop %lld", name, member->key, file, n, rate,
                 static_cast<long long>(loopAt));
}

} // namespace

void Port_ModsBeginPack(const char* name, u32 type, u32 id)
{
    // Counted before any return, so that every call is matched by one Port_ModsEndPack, even
    // beyond kStack.
    s_depth++;
    if (!name || s_depth > kStack)
        return;
    const char* slash = name;
    // Either kind of slash ends a directory, whichever the caller's path uses.
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            slash = p + 1;
    SndPack& e = s_stack[s_depth - 1];
    SDL_strlcpy(e.archive, slash, sizeof e.archive);
    e.type = type;
    e.id = id;
}

void Port_ModsEndPack()
{
    // A call without a matching begin is ignored; the unsigned depth would otherwise wrap.
    if (s_depth)
        s_depth--;
}

// Tells whether some enabled mod names a sound of the current pack. The release is not known here
// and not checked, so a yes does not promise that Port_ModsSFX will replace anything.
s32 Port_ModsPackSounds()
{
    const SndPack* top = Top();
    if (!top || !Port_ModsActive())
        return 0;
    for (int i = 0; i < Port_ModsCount(); i++) {
        if (!PortMods_On(i))
            continue;
        const JsonNode* sounds = Json_Get(PortMods_Entry(i)->doc, "sounds");
        for (const JsonNode* m = sounds && sounds->type == JSON_OBJECT ? sounds->child : nullptr; m; m = m->next)
            if (SoundRest(m, *top))
                return 1;
    }
    return 0;
}

// Has to run on the thread that loads the pack, between its begin and its end, because the pack is
// taken from that thread's stack.
void Port_ModsSFX(u32 format, void* records, u32 count)
{
    const SndPack* top = Top();
    if (!top || !records || !Port_ModsActive())
        return;
    for (int i = 0; i < Port_ModsCount(); i++) {
        const Mod& mod = *PortMods_Entry(i);
        if (!PortMods_On(i) || !PortMods_TakesPart(mod, format))
            continue;
        const JsonNode* sounds = Json_Get(mod.doc, "sounds");
        for (const JsonNode* m = sounds && sounds->type == JSON_OBJECT ? sounds->child : nullptr; m; m = m->next) {
            const char* ref = SoundRest(m, *top);
            u32 index;
            if (ref && SoundIndex(ref, format, &index))
                Replace(mod, m, index, format, static_cast<u8*>(records), count);
        }
    }
}
