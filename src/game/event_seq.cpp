// event_seq.cpp -- the event-sequence thing: steps an effect script in whole
// milliseconds from its MOVE, spawning what the entries name at the places
// the placement records give, and releases itself at the script's end.
#include <cfloat>
#include <cmath>

#include "audio.h"
#include "components.h"
#include "sound_sequence.h"
#include "event_seq.h"
#include "game_settings.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"
#include "particles.h"
#include "thing_kinds.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

// The head of a sound-sequence description.
struct SoundSeqHead {
    u32 track;
    // Nonzero lets the sequence play whatever the owner's flags say; see SoundSequence.
    u8 allPlayers;
};

// What one frame of one sequence works with.
struct Run {
    EventSeq* seq;
    DataSpan span;  // the block of the pack that holds the script
    // The clock factor worked out in EventSeq_Move, at 1 for a sequence without a speed scale; new
    // particles are handed it too.
    f32 rate;
};

constexpr u32 kLogged = 64;
// One message already written. The text is kept and compared as a pointer, so it has to outlive
// the call, as string literals do.
struct Logged {
    const char* what;
    u32 handle;
};
Logged s_logged[kLogged];
// Counts on without a reset; taken modulo kLogged it makes the table a ring, so the 65th distinct
// message overwrites the first.
u32 s_loggedNext;

// The largest count a spawn entry may ask of a pool: what the pool could hold.
s32 Cut(s32 count, s32 kind)
{
    // A negative kind stands for particles, which have no thing pool to ask and get a fixed limit
    // instead.
    const s32 most = kind < 0 ? 101 : s32(ThingManager_PoolSize(kind));
    return count < 1 ? 1 : count > most ? most : count;
}

// Draws a fresh random count on each call, so the spawn loops call it once, in their initializer,
// and not in the loop condition. A draw of 0 or less still gives one spawn.
s32 Count(const EventSeqEmit* emit, s32 kind) { return Cut(RandomAdd_s32(emit->countBase, emit->countRange), kind); }

Matrix4 SeqRows(const EventSeq* seq)
{
    // Starting from the identity gives every element a defined value, whatever part of the matrix
    // the quaternion call fills in.
    Matrix4 r = g_identity;
    QuaternionToSubMatrix(&seq->base.quat, &r);
    return r;
}

// Resolves a handle inside the script's own pack block, with room for one whole T. A zero handle
// gives null silently; only a nonzero one that fails is logged.
template <class T> const T* Operand(const Run& r, u32 h, const char* what)
{
    const T* p = DataSpan_At<T>(r.span, h, 1);
    if (h && !p)
        EventSeq_LogOnce(what, h);
    return p;
}

const EventSeqEmit* Placement(const Run& r, const EventSeqEntry& e)
{
    const EventSeqEmit* emit = DataSpan_At<EventSeqEmit>(r.span, e.b, 1);
    // The entry's own handle is logged, not the failing word, so the message leads to the place in
    // the script even when that word is 0.
    if (!emit)
        EventSeq_LogOnce("an entry without its placement", Port_PtrToHandle(&e));
    return emit;
}

// Works out a place without any launch velocity, for entries that put down a single thing. On
// false the caller must not use pos. Null rows leave the random offset along the world's axes.
bool Fixed(const Run& r, const EventSeqEmit* emit, const Matrix4* rows, Vector4* pos)
{
    if (EventSeq_FixedPlacement(emit, r.seq, rows, pos, &r.span))
        return true;
    EventSeq_LogOnce("a placement without its offset range", Port_PtrToHandle(emit));
    return false;
}

// Draws a full launch state: velocity, place, rotation and spin. Each call draws anew, so callers
// ask once per spawned thing. All outputs must be given, even where the caller has no use for
// spin.
bool Emission(const Run& r, const EventSeqEmit* emit, Vector4* vel, Vector4* pos, Quaternion* quat, Vector4* spin,
              bool directional = true)
{
    const s32 ok = directional ? EventSeq_Advanced_GetInitData(emit, r.seq, vel, pos, quat, spin, &r.span)
                               : EventSeq_Advanced_GetInitData_NonDirectional(emit, r.seq, vel, pos, quat, spin, &r.span);
    if (!ok)
        EventSeq_LogOnce("a placement without its shape or direction", Port_PtrToHandle(emit));
    return ok != 0;
}

// Unlike the other spawning entries this one is run before RunEntry's shared operand checks, so it
// resolves both its description and its placement itself.
void Particles(const Run& r, const EventSeqEntry& e)
{
    const ParticleInfo* info = Operand<ParticleInfo>(r, e.a, "a particle description out of its pack");
    const EventSeqEmit* emit = info ? Placement(r, e) : nullptr;
    if (!emit)
        return;
    if (!ParticleManager_CanCreatureParticle(info))
        return;
    const s32 count = Count(emit, -1);
    // The range only cuts particles when the number of players is not 1; with one player distant
    // ones are still made. The count is drawn before this test, so a skipped entry uses up that
    // random draw as well.
    if (info->range != 0.0f && !EventSeq_InCameraRange(r.seq, info->range) && GameSettings_GetNumOfPlayers() != 1)
        return;
    for (s32 i = 0; i < count; i++) {
        Vector4 pos, vel, spin;
        Quaternion quat;
        if (!Emission(r, emit, &vel, &pos, &quat, &spin, info->type == 0))
            return;
        // Only x, y and z are scaled; the w components stay as the placement gave them.
        for (f32* v : {&vel.x, &vel.y, &vel.z, &spin.x, &spin.y, &spin.z})
            *v *= 0.001f;
        // Added after the scaling above, so this extra turn is governed by its own factor alone.
        spin.y += RandomAdd(emit->extraBase, emit->extraRange) * 9.6667e-7f;
        CreateParticle(&pos, &vel, &spin, &quat, info, r.rate, 0.0f);
    }
}

// Every projectile gets its own launch state and its own gravity, the latter taken from the
// placement's extra range. A placement that fails ends the loop, since the remaining rounds would
// read the same record.
void Projectiles(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    for (s32 i = 0, n = Count(emit, THING_PROJECTILE); i < n; i++) {
        ProjectileParams p{};
        Vector4 spin;
        if (!Emission(r, emit, &p.vel, &p.pos, &p.quat, &spin))
            return;
        p.gravity = RandomAdd(emit->extraBase, emit->extraRange);
        p.info.v = e.a;
        p.player.v = r.seq->base.player.v;
        ThingManager_VORDA_CreateThing(THING_PROJECTILE, &p);
    }
}

// Starts child sequences: a THING_DEBRIS is what EventSeq_Init sets up. The speed scale stays 0 in
// the parameters, so a child runs at rate 1 however fast its parent's clock goes.
void Sequences(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    if (!Operand<EventSeqScript>(r, e.a, "a script out of its pack"))
        return;
    for (s32 i = 0, n = Count(emit, THING_DEBRIS); i < n; i++) {
        DebrisParams p{};
        Vector4 spin;
        if (!Emission(r, emit, &p.vel, &p.pos, &p.quat, &spin))
            return;
        p.debris = e.a;
        p.owner = r.seq->base.player.v;
        ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
    }
}

// The draw distance stays 0 in the parameters, which makes Emitter_Init fall back on the range in
// the emitter's own description, if it has one.
void Emitters(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    for (s32 i = 0, n = Count(emit, THING_EMITTER); i < n; i++) {
        EmitterParams p{};
        Vector4 spin;
        if (!Emission(r, emit, &p.vel, &p.pos, &p.quat, &spin))
            return;
        p.emitter = e.a;
        p.owner = r.seq->base.player.v;
        ThingManager_VORDA_CreateThing(THING_EMITTER, &p);
    }
}

// Puts down one object; the placement's count is not consulted.
void Destructible(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    const ThingRecord* rec = Operand<ThingRecord>(r, e.a, "a thing record out of its pack");
    if (!rec)
        return;
    EventSeq* seq = r.seq;
    DestructibleParams p{};
    const Matrix4 rows = SeqRows(seq);
    if (!Fixed(r, emit, emit->worldSpace == 1 ? nullptr : &rows, &p.pos))
        return;
    // This changes the sequence itself, not just the new object: entries that run later build
    // their rows from the identity too.
    if (emit->worldSpace == 1)
        seq->base.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    p.quat = seq->base.quat;
    p.record.v = e.a;
    p.drawDist = rec->hasDrawDist ? rec->drawDist : 0.0f;
    p.moveType = DESTRUCTIBLE_STATIC;
    ThingManager_VORDA_CreateThing(THING_DESTRUCTIBLE, &p);
}

void Physical(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    for (s32 i = 0, n = Count(emit, THING_PHYSICAL); i < n; i++) {
        DestructibleParams p{};
        Vector4 spin;
        if (!Emission(r, emit, &p.vel, &p.pos, &p.quat, &spin))
            return;
        // The spin drawn by the placement is left unused; all pieces share the angular velocity
        // the sequence was created with.
        p.angVel = r.seq->angVel;
        p.moveType = DESTRUCTIBLE_PHYSICAL;
        p.record.v = e.a;
        ThingManager_VORDA_CreateThing(THING_PHYSICAL, &p);
    }
}

// Type 1 plays a sample directly and needs no placement. Other types play through a positioned
// source, and type 0 must also bring a pair of range values.
void Sound(const Run& r, const EventSeqEntry& e)
{
    const EventSeqSound* snd = Operand<EventSeqSound>(r, e.a, "a sound out of its pack");
    if (!snd)
        return;
    if (snd->type == 1) {
        const s32 voice = SoundAudioSample_Play(s32(snd->sample));
        // Drawn before the voice is tested, so a failed play consumes the same random numbers as a
        // successful one.
        const f32 pitch = RandomAdd(snd->pitchMin, snd->pitchMax);
        if (voice) {
            // Volume and pitch go over as fixed point: a volume of 1.0 becomes 32767, a pitch of
            // 1.0 becomes 65536.
            SoundAudioSample_Set(voice, 0, Port_FloatToInt<s32>(32767.0f * snd->volume));
            SoundAudioSample_Set(voice, 1, Port_FloatToInt<s32>(pitch * 65536.0f));
        }
        return;
    }
    const EventSeqEmit* emit = Placement(r, e);
    if (!emit)
        return;
    const f32* range = nullptr;
    if (snd->type == 0 && !(range = DataSpan_At<f32>(r.span, snd->range, 2))) {
        EventSeq_LogOnce("a ranged sound without its range", e.a);
        return;
    }
    // Checked before a source is created, so that bad data does not leave a source created but
    // unplayed. It is also why the result of EventSeq_FixedPlacement below can be ignored.
    if (emit->randomOffset && !DataSpan_At<f32>(r.span, emit->offsetRange, 6)) {
        EventSeq_LogOnce("a placement without its offset range", e.b.v);
        return;
    }
    const u32 source = SoundManager_CreateSource(0);
    // An index outside the source table means there is no source to use, and the sound is dropped
    // without a message.
    if (source >= SOUND_SOURCES)
        return;
    Vector4 pos;
    const Matrix4 rows = SeqRows(r.seq);
    EventSeq_FixedPlacement(emit, r.seq, &rows, &pos, &r.span);
    // A sound placed in world space stands still; otherwise it takes on the sequence's velocity.
    const Vector4 vel = emit->worldSpace == 1 ? Vector4{} : r.seq->base.vel;
    const s32 sample = s32(snd->sample);
    SoundSource_Set(source, 8, &sample);
    SoundSource_Set(source, 5, &pos);
    SoundSource_Set(source, 6, &vel);
    SoundSource_Set(source, 0, &snd->volume);
    const f32 pitch = RandomAdd(snd->pitchMin, snd->pitchMax);
    SoundSource_Set(source, 1, &pitch);
    // Sources of types other than 0 keep whatever range settings they were created with.
    if (range) {
        SoundSource_Set(source, 2, &range[0]);
        SoundSource_Set(source, 3, &range[1]);
    }
    SoundSource_Play(source);
}

void Item(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    ItemParams p{};
    // The random offset lies along the world's axes.
    if (!Fixed(r, emit, nullptr, &p.pos))
        return;
    p.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    p.record.v = e.a;
    ThingManager_VORDA_CreateThing(THING_ITEM, &p);
}

// The sound is held back only when there is an owner, that owner lacks PLAYER_FLAG_HIT_BY_HUMAN
// and the description is not meant for all players. A sequence without an owner passes.
void SoundSequence(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    const SoundSeqHead* info = Operand<SoundSeqHead>(r, e.a, "a sound sequence out of its pack");
    if (!info)
        return;
    const Player* owner = r.seq->base.player.get();
    if (owner && !(owner->flags & PLAYER_FLAG_HIT_BY_HUMAN) && !info->allPlayers)
        return;
    Vector4 pos;
    const Matrix4 rows = SeqRows(r.seq);
    if (Fixed(r, emit, &rows, &pos))
        SoundSequence_Play(e.a, &pos);
}

// Throws the whole parts list once per drawn count, so a count of 3 with 4 parts asks for up to 12
// pieces. Count limits the rounds by the pool size, not the pieces, so creation can still fail and
// the result is tested.
void Debris(const Run& r, const EventSeqEntry& e, const EventSeqEmit* emit)
{
    const DebrisPartList* list = Operand<DebrisPartList>(r, e.a, "a debris list out of its pack");
    if (!list)
        return;
    const DebrisPartDesc* parts = DataSpan_At<DebrisPartDesc>(r.span, list->parts, list->count);
    // An empty list is allowed: the loop over its parts then does nothing.
    if (!parts && list->count) {
        EventSeq_LogOnce("a debris list without its parts", e.a);
        return;
    }
    EventSeq* seq = r.seq;
    const Matrix4 rows = SeqRows(seq);
    // Half the base life, the threshold for `moves` below. With a base of 2000, pieces that draw a
    // life of 1000 or more move.
    const s32 life50 = Port_FloatToInt<s32>(f32(list->lifeBase) * 0.5f);
    for (s32 i = 0, n = Count(emit, THING_DEBRIS_PIECE); i < n; i++) {
        Vector4 base, unusedVel, unusedSpin;
        Quaternion unusedQuat;
        // Only the place is used from this draw; each part works out its own velocity below.
        if (!Emission(r, emit, &unusedVel, &base, &unusedQuat, &unusedSpin))
            return;
        for (u32 k = 0; k < list->count; k++) {
            const DebrisPartDesc& part = parts[k];
            f32 m = part.dir.x * part.dir.x + part.dir.y * part.dir.y + part.dir.z * part.dir.z;
            // A part with almost no direction flies along the world's +Y at the full drawn speed,
            // which also avoids a division by nearly 0.
            Vector4 dir{0.0f, 1.0f, 0.0f, 0.0f};
            if (m <= 0.0001f)
                m = 1.0f;
            else
                XformVecOrientation(&rows, &part.dir, &dir);
            // m is a squared length, so parts lying further out get less speed: a direction of
            // length 2 turns a drawn speed of 8 into 2, which times the direction gives 4.
            const f32 speed = RandomAdd(emit->speedBase, emit->speedRange) / m;
            Vector4 rv;
            RandomNumberGenerator_GetRandomVector(&rv);
            // A part's model is a pack word: one that names no model makes no piece.
            if (!DataSpan_Word<Geometry>(&part, part.geometry))
                continue;
            DebrisPartParams p{};
            p.geometry = part.geometry;
            p.gravity = RandomAdd(emit->extraBase, emit->extraRange);
            Vector4 off;
            // The direction doubles as the part's offset from the burst's centre, turned with the
            // sequence.
            XformVecOrientation(&rows, &part.dir, &off);
            p.pos = Vector4{base.x + off.x, base.y + off.y, base.z + off.z, 1.0f};
            p.quat = seq->base.quat;
            p.vel = Vector4{rv.x * emit->speedBase + dir.x * speed, rv.y * emit->speedBase + dir.y * speed,
                            rv.z * emit->speedBase + dir.z * speed, 0.0f};
            if (emit->inheritVel) {
                p.vel.x += seq->base.vel.x * emit->inheritScale;
                p.vel.y += seq->base.vel.y * emit->inheritScale;
                p.vel.z += seq->base.vel.z * emit->inheritScale;
            }
            p.life = RandomAdd_s32(list->lifeBase, list->lifeRange);
            p.mass = part.mass;
            p.moves = p.life >= life50 ? 1 : 0;
            RandomNumberGenerator_GetRandomVector(&p.spinAxis);
            // Converts degrees to radians: a drawn 180 becomes about 3.14.
            p.spinAxis.w = RandomAdd(part.spinMin, part.spinMax) * 0.017453292f;
            Thing* piece = ThingManager_VORDA_CreateThing(THING_DEBRIS_PIECE, &p);
            // The piece stands without its emitter if the slave word is 0 or points out of the
            // script's pack.
            if (!piece || !part.slave || !DataSpan_At<u8>(r.span, part.slave.v, 4))
                continue;
            EmitterParams sp{};
            sp.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
            sp.emitter = part.slave.v;
            sp.owner = seq->base.player.v;
            // The slave is created apart and then linked to its piece, so this has to come after
            // the piece exists.
            if (Thing* slave = ThingManager_VORDA_CreateSlave(THING_EMITTER, &sp, 255)) {
                slave->slaveTag = 255;
                ThingManagerList_Append(&piece->slaves, slave);
            }
        }
    }
}

// One entry; false for an opcode the game does not know.
bool RunEntry(Run& r, const EventSeqEntry* entries, u32 count)
{
    // The caller guarantees that step is below count. Handlers report bad operands by a log line
    // and still answer true, so one broken entry does not stop the script.
    EventSeq* seq = r.seq;
    const EventSeqEntry& e = entries[seq->step];
    switch (e.type) {
    case EVSEQ_OP_NOP:
    case EVSEQ_OP_NOP2: return true;
    case EVSEQ_OP_PARTICLES: Particles(r, e); return true;
    case EVSEQ_OP_SOUND: Sound(r, e); return true;
    case EVSEQ_OP_LOOP_START:
        // Remembers this entry itself, not the one after it, because Advance adds 1 after each
        // entry. There is a single loop start and count per sequence, so an inner loop overwrites
        // the outer one's.
        seq->loopStart = seq->step;
        seq->loopCount = e.a;
        return true;
    case EVSEQ_OP_LOOP_END:
        // The operand counts repeats, not passes: with 2 the body runs three times, as the count
        // goes 2, 1, 0. Going back to the start entry does not run it again, since Advance steps
        // past it.
        if (seq->loopCount) {
            seq->loopCount--;
            seq->step = seq->loopStart;
        }
        return true;
    case EVSEQ_OP_RANDOM: {
        // Only notes the block; Advance does the picking. With this entry at step 4 and the end
        // mark at step 8, randStart is 5 and randLength 3, so steps 5, 6 and 7 can be picked.
        // Without an end mark the block reaches to the end of the script.
        seq->randStart = seq->step + 1;
        seq->randCount = e.a;
        u32 end = seq->randStart;
        while (end < count && entries[end].type != EVSEQ_OP_RANDOM_END)
            end++;
        seq->randLength = end - seq->randStart;
        seq->randMode = 1;
        return true;
    }
    case EVSEQ_OP_RANDOM_END:
        // Asks for another pick until the count is used up: an operand of 3 gives three picks, 0
        // or 1 gives one. Picks are independent, so an entry can come up twice.
        if (seq->randCount >= 2) {
            seq->randCount--;
            seq->randMode = 1;
        }
        return true;
    // Takes effect in EventSeq_Move after Advance, so step already points past this entry while
    // the time runs down.
    case EVSEQ_OP_WAIT: seq->wait = e.a; return true;
    case EVSEQ_OP_PROJECTILES:
    case EVSEQ_OP_SEQUENCES:
    case EVSEQ_OP_EMITTERS:
    case EVSEQ_OP_BLAST:
    case EVSEQ_OP_DESTRUCTIBLE:
    case EVSEQ_OP_PHYSICAL:
    case EVSEQ_OP_LIGHT:
    case EVSEQ_OP_ITEM:
    case EVSEQ_OP_SOUND_SEQUENCE:
    case EVSEQ_OP_DEBRIS: break;
    default: return false;
    }
    // The spawning entries: a null operand does nothing; the placement must be there.
    if (!e.a)
        return true;
    // Asks for just 4 bytes, as the operand's type differs by opcode; handlers that read the
    // record check its full size.
    if (!DataSpan_At<u8>(r.span, e.a, 4)) {
        EventSeq_LogOnce("an operand out of its pack", e.a);
        return true;
    }
    const EventSeqEmit* emit = Placement(r, e);
    if (!emit)
        return true;
    switch (e.type) {
    case EVSEQ_OP_PROJECTILES: Projectiles(r, e, emit); break;
    case EVSEQ_OP_SEQUENCES: Sequences(r, e, emit); break;
    case EVSEQ_OP_EMITTERS: Emitters(r, e, emit); break;
    case EVSEQ_OP_BLAST: {
        const BlastRecord* blast = Operand<BlastRecord>(r, e.a, "a blast out of its pack");
        Vector4 pos;
        const Matrix4 rows = SeqRows(seq);
        if (blast && Fixed(r, emit, &rows, &pos))
            Blast_Play(blast, &pos, seq);
        break;
    }
    case EVSEQ_OP_DESTRUCTIBLE: Destructible(r, e, emit); break;
    case EVSEQ_OP_PHYSICAL: Physical(r, e, emit); break;
    case EVSEQ_OP_LIGHT: {
        Vector4 pos;
        const Matrix4 rows = SeqRows(seq);
        if (Fixed(r, emit, &rows, &pos))
            LightHolder_Add(e.a, &pos, nullptr);
        break;
    }
    case EVSEQ_OP_ITEM: Item(r, e, emit); break;
    case EVSEQ_OP_SOUND_SEQUENCE: SoundSequence(r, e, emit); break;
    case EVSEQ_OP_DEBRIS: Debris(r, e, emit); break;
    default: break;
    }
    return true;
}

void Advance(EventSeq* seq)
{
    // Mode 1 jumps to a random entry of the block, mode 2 leaves that entry for the end mark, and
    // any other mode goes to the next step. A picked entry therefore runs alone, without its
    // neighbours.
    switch (seq->randMode) {
    case 1: {
        // A pick stays inside its block whatever the table answers.
        s32 pick = RandomAdd_s32(s32(seq->randStart), s32(seq->randLength));
        // An empty block keeps `last` at randStart; subtracting 1 from a length of 0 would wrap.
        const s32 last = s32(seq->randStart + (seq->randLength ? seq->randLength - 1 : 0));
        pick = pick < s32(seq->randStart) ? s32(seq->randStart) : pick > last ? last : pick;
        seq->step = u32(pick);
        seq->randMode = 2;
        break;
    }
    case 2:
        seq->step = seq->randStart + seq->randLength;
        seq->randMode = 0;
        break;
    default: seq->step++; break;
    }
}

// The script a creator named: its handle comes from pack data, so a value
// that is no handle at all names no script rather than stopping the game.
// Packs lie in the arena. A registry handle reaches up to 4095 bytes past
// the global it was issued for and the registry keeps no sizes, so a script
// is taken that way only whole in built storage.
const EventSeqScript* Script(u32 h)
{
    if (h < PORT_ARENA_BASE)
        return static_cast<const EventSeqScript*>(
            DataSpan_Built(h, 1, sizeof(EventSeqScript), alignof(EventSeqScript)));
    return DataSpan_At<EventSeqScript>(DataSpan{}, h, 1);
}

// Releases a sequence whose script cannot be read; 0 for MOVE's answer.
s32 Stop(EventSeq* seq, const char* why)
{
    // The handle is read for the log before the release, while the sequence still holds it.
    EventSeq_LogOnce(why, seq->script.v);
    Thing_Release(&seq->base);
    return 0;
}

} // namespace

void EventSeq_LogOnce(const char* what, u32 handle)
{
    // A message is identified by its text pointer and handle together, so the same complaint about
    // another record is still written. One pushed out of the ring can appear again.
    for (const Logged& l : s_logged)
        if (l.what == what && l.handle == handle)
            return;
    s_logged[s_loggedNext++ % kLogged] = Logged{what, handle};
    Port_Log("effect script: %s (0x%08X)\n", what, handle);
}

// Gives null for a zero script, otherwise the creation's result, which the caller should be ready
// to find null. EventSeq_Init does not read `param`.
Thing* EventSeq_Play(u32 script, const Vector4& pos, const Quaternion& quat, const Vector4& vel, u32 owner, f32 param)
{
    if (!script)
        return nullptr;
    DebrisParams p{};
    p.pos = pos;
    p.quat = quat;
    p.vel = vel;
    p.debris = script;
    p.owner = owner;
    p.unusedParam = param;
    return ThingManager_VORDA_CreateThing(THING_DEBRIS, &p);
}

s32 EventSeq_Init(Thing* thing, void* params)
{
    Thing_Init(thing, params);
    EventSeq* seq = reinterpret_cast<EventSeq*>(thing);
    // Every field is reset before the parameters are looked at, so a sequence created with null
    // parameters has no script and idles in EventSeq_Move.
    seq->waitRemainder = 0.0f;
    seq->angVel = Vector4{};
    seq->script = {};
    seq->step = seq->loopStart = seq->loopCount = seq->wait = 0;
    seq->randCount = seq->randStart = seq->randLength = 0;
    seq->randMode = 0;
    // Makes the first range test measure the cameras, as the stored distance of 0 would count as
    // near.
    seq->camDirty = 1;
    seq->camDistSq = 0.0f;
    seq->speedScale = 0.0f;
    if (const DebrisParams* p = static_cast<const DebrisParams*>(params)) {
        thing->vel = p->vel;
        thing->quat = p->quat;
        // The rows are derived from the rotation and must be rebuilt whenever it is set; the
        // position is written after them, with w forced to 1.
        QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
        thing->pos() = Vector4{p->pos.x, p->pos.y, p->pos.z, 1.0f};
        seq->angVel = p->angVel;
        thing->player.v = p->owner;
        seq->speedScale = p->speedScale;
        seq->script.v = p->debris;
    }
    thing->collisionType = THING_COLLIDE_NONE;
    thing->flags |= THING_FLAG_DEAD | THING_FLAG_HIDDEN | THING_FLAG_NO_PRE_MOVE;
    return 1;
}

void EventSeq_Release(Thing* thing) { Thing_Release(thing); }

// Tells whether the script's handle lies in the range from start up to, but not including, end.
s8 EventSeq_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 script = reinterpret_cast<EventSeq*>(thing)->script.v;
    return script >= start && script < end ? 1 : 0;
}

// Turns the frame time into whole milliseconds, then spends them on waits while running entries in
// between. Entries take no time themselves, so all that are due run in one call, even in a frame
// of 0 ms.
s32 EventSeq_Move(Thing* thing)
{
    EventSeq* seq = reinterpret_cast<EventSeq*>(thing);
    f32 rate = 1.0f;
    if (seq->speedScale != 0.0f) {
        const Vector4& v = thing->vel;
        // A speed scale of 0.5 at speed 2 gives a rate of 2, so a frame of 16.6 ms with no
        // remainder makes b 33.2: a budget of 33, with 0.2 carried over.
        rate = seq->speedScale * std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 1.0f;
    }
    const f32 b = rate * g_fDeltaTimeMS + seq->waitRemainder;
    // A rate the data made negative, huge or NaN runs nothing this frame.
    u32 budget = 0;
    // NaN fails the comparison and leaves the budget at 0. The cap is the largest float below
    // 2^32, because converting a larger one to u32 is undefined.
    if (b > 0.0f)
        budget = b < 4294967040.0f ? u32(b) : 4294967040u;
    seq->waitRemainder = b > 0.0f && b < 4294967040.0f ? b - f32(budget) : 0.0f;

    // Without a script the sequence stays where it is, doing nothing, until
    // released from outside (its pack's release or the end of play).
    if (!seq->script)
        return 0;
    const EventSeqScript* script = Script(seq->script.v);
    if (!script)
        return Stop(seq, "a script that names nothing");
    Run r{seq, DataSpan_Of(script), rate};
    if (!DataSpan_Holds(r.span, script, sizeof(EventSeqScript)))
        return Stop(seq, "a script out of its pack");
    const u32 count = script->count;
    const EventSeqEntry* entries = DataSpan_At<EventSeqEntry>(r.span, script->entries, count);
    if (count && !entries)
        return Stop(seq, "a script whose entries lie out of its pack");
    // Forces one new camera measurement per move at most; further range tests in the same move
    // reuse it.
    seq->camDirty = 1;

    for (u32 ran = 0;; ran++) {
        if (seq->wait) {
            // A wait equal to the budget also ends the frame: a wait of 30 with 30 ms left drops
            // to 0, and the next entry runs on the next move. With 50 ms left, 20 remain to spend.
            if (seq->wait >= budget) {
                seq->wait -= budget;
                return 1;
            }
            budget -= seq->wait;
            seq->wait = 0;
        }
        // Tested after the wait, so a wait at the end of a script keeps the sequence alive until
        // it has run out.
        if (seq->step >= count) {
            Thing_Release(thing);
            return 1;
        }
        // Stops scripts that loop without waiting from holding up the frame. The step is kept, so
        // the script goes on from here next move, but the unspent budget is lost.
        if (ran == EVSEQ_MAX_ENTRIES_PER_FRAME)
            return 1;
        if (!RunEntry(r, entries, count)) {
            // An entry the game does not know holds the sequence on it for
            // good: data may park a sequence that way.
            EventSeq_LogOnce("a script with an unknown entry", seq->script.v);
            return 0;
        }
        // Has to follow RunEntry, as loop and random entries set the state this works from.
        Advance(seq);
    }
}

// A range of 0 means no limit. Otherwise the squared range is compared with the squared distance
// to the nearest camera, which saves a square root; a camera exactly at the range counts as out of
// it.
s32 EventSeq_InCameraRange(EventSeq* seq, f32 range)
{
    if (range == 0.0f)
        return 1;
    if (seq->camDirty) {
        Vector4 cams[GFX_WINDOWS];
        const s32 n = Gfx_GetCameraPositions(cams);
        const Vector4& p = seq->base.pos();
        // With no camera this value stays, and ordinary ranges fail the test.
        f32 best = FLT_MAX;
        for (s32 i = 0; i < n && i < GFX_WINDOWS; i++) {
            const f32 dx = cams[i].x - p.x, dy = cams[i].y - p.y, dz = cams[i].z - p.z;
            const f32 d = dx * dx + dy * dy + dz * dz;
            if (d < best)
                best = d;
        }
        seq->camDistSq = best;
        seq->camDirty = 0;
    }
    return range * range > seq->camDistSq ? 1 : 0;
}
