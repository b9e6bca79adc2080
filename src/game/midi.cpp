// midi.cpp -- the MIDI sequencer: one song (the first track of a RIFF "MIDI"
// container) played on the song voices with a sampled instrument bank, a
// four-stage envelope per voice, controllers, tempo changes and the markers
// that level scripts jump between. Advanced once per mixer block through
// SongUpdate, under the giant lock like every game call into it.
//
// The song and its bank come from a pack: every read stays inside the copied
// track, and the bank is checked before anything of it reaches sound memory.
#include <cmath>
#include <cstring>

#include "audio.h"
#include "component_watch.h"
#include "port.h"
#include "port_bytes.h"
#include "port_swap.h"
#include "sdk_os.h"

namespace {

// Offsets in the container: CreateMIDI takes the division at 24 and the track size at 30, so the
// first delta time sits right behind that size.
constexpr u32 kTrackStart = 34; // events begin after the MTrk header
// A nextTick of this value means no event is left. AddDelta holds real times one below it, so a
// long song can't look finished by accident.
constexpr u32 kEndOfTrack = 0xFFFFFFFFu;
// Slot 0 is the start of the track, which leaves 63 slots for markers found in it.
constexpr u32 kMarkers = 64;
constexpr u32 kChannels = 16;
// Bounds the marker jumps in one ProcessMIDI call, since a marker may lead back to itself with no
// time between.
constexpr u32 kJumpsPerUpdate = 16;

// The playing position. tick counts from the start or the last jump, and time is the remainder too
// small for a whole tick. pos is the offset of the next event, due at nextTick. status and channel
// are the running status, kept between updates because an event may leave its status byte out.
struct MIDISong {
    u32 tick, tickTime, time, tempo, tempoScale;
    u32 pos, nextTick;
    u8 status, channel;
    u32 marker;
    u8 jumpNow;
    u32 pitch;
};

// State of one channel. voice heads a list of g_voice indices linked through next2, -1 when empty.
// vol and pitch are worked out from the controller values and then pushed to the listed voices, so
// a change to either needs ApplyVol or ApplyPitch to be heard in notes already playing.
struct MIDIChannel {
    s8 voice;
    s8 on;
    u8 prog;
    u16 rpn;
    u8 expression, volume;
    s32 pan, reverb;
    u32 vol, pitch;
    u8 bendRange, wheel, modulation;
    s8 sustain;
};

// A place to resume from: pos is the delta time after the marker's controller, and status and
// channel are the running status there. Without them an event that leaves out its status byte
// would be misread after a jump. A pos of 0 marks an unused slot.
struct MIDIMarker {
    u32 pos;
    u8 status, channel;
};

// One instrument record as the bank holds it, in host order once converted.
struct Instrument {
    // In bytes from the start of the bank's sample data until CreateMIDI adds the sound memory
    // block. For 16-bit records it then halves both, and the loop point too, to count samples.
    u32 start, length;
    // -1 plays once; other values are an offset below length.
    s32 loop;
    u32 rate;
    u8 unused16, bits, unused18[2];
    u8 program, unused21, lowNote, highNote;
    u16 attack, decay, sustain, release;
};
// The records are read in place from the bank's bytes, so the struct must match their 32-byte
// stride.
static_assert(sizeof(Instrument) == 32);

constexpr u8 kNoProgram = 0xFF; // a record the bank check dropped

MIDISong s_song;
MIDIChannel s_chn[kChannels];
// Empty voice lists also before AudioMIDI_Create.
const bool s_chnEmpty = [] {
    // Zeroed memory would give each channel a list that starts at voice 0.
    for (MIDIChannel& c : s_chn)
        c.voice = -1;
    return true;
}();
// Slot n is the nth controller 110 of the track, counted from 1.
MIDIMarker s_mrk[kMarkers];
u8* s_copy;          // the song and its bank in one game-heap block
u8* s_hdr;           // the container (first in s_copy)
u32 s_trackEnd;      // offset in s_hdr just past the last byte events may use
u16 s_division;
u8* s_bank;          // the bank header (after the container)
u32 s_songLen, s_bankLen; // bytes of each held in s_copy
// Points into s_copy, and sounding voices point at its records through sfx, so the voices must be
// stopped before the block is freed.
Instrument* s_records;
u32 s_numRecords;
// Index of the first record of each program's run, -1 for none. FindInstrument walks on from
// there.
s16 s_prog[128];
// For channel 9: the record index for each note, -1 for none.
s16 s_drum[128];
u32 s_sampleBlock;   // the HAllocA_ block, 0 none
// Gates the public calls and ProcessMIDI. It is set only when CreateMIDI has finished its tables
// and samples.
bool s_loaded;
const u8* s_songEnd; // where the pack's song data ends, for the next CreateMIDI/CreateIT
const u8* s_bankEnd;

// By channel, higher meaning more important. Channel 9, the drums, ranks first with 16.
const u8 kPriority[kChannels] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 16, 6, 5, 4, 3, 2, 1};

const std::array<u16, 256> kEnvelope = [] {
    std::array<u16, 256> t{};
    for (u32 i = 0; i < 256; i++) {
        // Halves every 16 steps: entry 16 is 16384 and entry 240 is 1. From 241 on it is 0, which
        // Envelope takes as the end of a release. Entry 0 would be 32768 and is capped to fit a
        // signed 16-bit volume.
        const f64 v = std::floor(32768.0 * std::pow(2.0, -f64(i) / 16.0));
        t[i] = u16(v > 32767.0 ? 32767.0 : v);
    }
    return t;
}();

// Pitch factor for one semitone of bend range, with 30 fraction bits: wheel 64 gives exactly 1.0,
// and 64 steps make a twelfth of an octave.
const std::array<u32, 128> kPitchTab = [] {
    std::array<u32, 128> t{};
    for (u32 w = 0; w < 128; w++)
        t[w] = u32(std::floor(1073741824.0 * std::pow(2.0, (f64(w) - 64.0) / 768.0)));
    return t;
}();

u32 Sat32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(v); }
u32 LoadBE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// --- Reading the track: never past s_trackEnd. -----------------------------

bool More(u32 pos) { return pos < s_trackEnd; }
// Past the end this returns 0 and leaves pos where it is, so a loop that waits for pos to move
// must test More itself.
u8 Byte(u32& pos) { return pos < s_trackEnd ? s_hdr[pos++] : 0; }
// The mask keeps a note or program number below 128, the size of the tables it indexes.
u8 Data(u32& pos) { return Byte(pos) & 0x7F; }

// At most four bytes, as the format allows; a longer number is read as its
// first four.
u32 ReadVar(u32& pos)
{
    u32 v = 0;
    for (u32 i = 0; i < 4; i++) {
        const u8 b = Byte(pos);
        // Seven bits a byte, highest first, with the top bit meaning more follow: 0x81 0x48 gives
        // 1 * 128 + 72 = 200.
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80))
            break;
    }
    return v;
}

void SkipLength(u32& pos)
{
    const u32 len = ReadVar(pos);
    // Summed in 64 bits and held at the end of the track, so a false length can't wrap pos back to
    // an earlier event.
    pos = u64(pos) + len > s_trackEnd ? s_trackEnd : pos + len;
}
// For the events whose length is taken as one plain byte. FindMarkers and Event must choose the
// same skip for a type, or marker positions stop matching what is played.
void SkipByteLength(u32& pos)
{
    const u32 len = Byte(pos);
    pos = u64(pos) + len > s_trackEnd ? s_trackEnd : pos + len;
}

// Skips an exclusive message's bytes: true with pos at the status that follows.
bool SkipSysEx(u32& pos)
{
    while (More(pos)) {
        const u8 b = s_hdr[pos];
        // Bytes from 0xF8 up are passed over like data. The closing 0xF7 does stop the scan and is
        // then handled as a status of its own.
        if (b >= 0x80 && b <= 0xF7)
            return true;
        pos++;
    }
    return false;
}

u32 DataBytes(u8 status) { return status == 0xC || status == 0xD ? 1 : 2; }

// Moves nextTick on by the delta time at pos. Times add up from the previous event's due time and
// not from tick, so a late update causes no drift.
void AddDelta(u32& pos)
{
    if (!More(pos)) {
        s_song.nextTick = kEndOfTrack;
        return;
    }
    const u64 next = u64(s_song.nextTick) + ReadVar(pos);
    // Held just under kEndOfTrack, which is kept for a track that really ended.
    s_song.nextTick = next >= kEndOfTrack ? kEndOfTrack - 1 : u32(next);
}

// --- Tables and markers. ------------------------------------------------------

void FindMarkers()
{
    // Walks the track once without playing it. It has to step over events just as Event does,
    // running status included, because the positions it stores are later played from directly.
    memset(s_mrk, 0, sizeof s_mrk);
    // Marker 0 restarts the song, with the same running status StartSong sets.
    s_mrk[0] = {kTrackStart, 0x8, 0};
    u32 found = 0;
    u32 pos = kTrackStart;
    u8 status = 0x8, channel = 0;
    while (More(pos)) {
        const u8 b = s_hdr[pos];
        bool delta = true;
        if (b < 0xF0) {
            if (b >= 0x80) {
                status = b >> 4;
                channel = b & 15;
                pos++;
            }
            const u8 d0 = Data(pos);
            if (DataBytes(status) == 2)
                Data(pos);
            if (status == 0xB && d0 == 110) {
                // pos is already past both data bytes, so it rests on the delta time that
                // JumpToMarker reads first. Slots fill from 1 and the scan ends when slot 63 is
                // taken.
                s_mrk[++found] = {pos, status, channel};
                if (found == kMarkers - 1)
                    return;
            }
        } else if (b == 0xFF) {
            pos++;
            const u8 type = Byte(pos);
            if (type == 0x2F)
                return;
            // One length byte and three tempo bytes.
            if (type == 0x51)
                pos = u64(pos) + 4 > s_trackEnd ? s_trackEnd : pos + 4;
            else if (type == 0x54 || type == 0x58 || type == 0x59)
                SkipByteLength(pos);
            else
                SkipLength(pos);
        } else {
            pos++;
            if (b == 0xF1 || b == 0xF3)
                Byte(pos);
            else if (b == 0xF2)
                pos = u64(pos) + 2 > s_trackEnd ? s_trackEnd : pos + 2;
            else if (b == 0xF0 || b == 0xF4 || b == 0xF5)
                delta = !SkipSysEx(pos); // the status there follows without a delta time
        }
        if (delta)
            ReadVar(pos);
    }
}

// Run after CheckBank has marked bad records, whose program number of 255 matches neither case
// here.
void BuildTables()
{
    for (s16& p : s_prog)
        p = -1;
    for (s16& d : s_drum)
        d = -1;
    for (u32 i = 0; i < s_numRecords; i++) {
        const Instrument& r = s_records[i];
        if (r.program < 128) {
            // Only the first record of a run is noted, so the records of one program need to be
            // adjacent.
            if (i == 0 || s_records[i - 1].program != r.program)
                s_prog[r.program] = s16(i);
        } else if (r.program == 128) {
            // Program 128 holds the drums, one record covering a range of notes. Where ranges
            // overlap the later record wins.
            for (u32 n = r.lowNote; n <= r.highNote && n < 128; n++)
                s_drum[n] = s16(i);
        }
    }
}

// --- Voices. --------------------------------------------------------------------

u32 EnvRate(u32 ms) { return ms ? 0xFFFFFFFFu / (ms * 1000u) : 0xFFFFFFFFu; }

// id[1] is the owning channel. DestroyMIDIVoice sets it to 255, so unlinking such a voice again
// does nothing.
void Unlink(Voice* v)
{
    const u8 c = v->id[1];
    if (c < kChannels)
        UnlinkSongVoice(&s_chn[c].voice, v);
}

// CreateMIDI installs this as DestroySongVoice. It must unlink before it overwrites id[1], which
// names the list to unlink from.
void DestroyMIDIVoice(Voice* v)
{
    Unlink(v);
    v->state = 0;
    v->id[1] = 255;
}

// Unlinks and stops a voice; the next voice of its list.
s8 DestroyVoice(Voice* v)
{
    // Read before the unlink, which may change the link, so that callers can walk a list while
    // taking voices out of it.
    const s8 next = v->next2;
    Unlink(v);
    SetVoiceState_(v, 3);
    return next;
}

void ReleaseMIDIVoice(Voice* v)
{
    // A second release would lower the priority twice, while NoteOn gives it back once.
    if (v->envStage == 4)
        return;
    v->envStage = 4;
    // Sounding voices rank 16 to 31 and released ones 1 to 16, so a fading note doesn't outrank a
    // sounding one. On channel 0 the value falls from 30 to 15.
    v->priority = u8(v->priority - 15);
    SetVoicePriority_(v);
    const Instrument* r = static_cast<const Instrument*>(v->sfx);
    const u32 release = r ? r->release : 0;
    // envCount is not reset, so a voice released during its decay carries on down the same curve
    // from where it was.
    v->envRate = EnvRate(release);
    // No release time: the count is already past its end, and the next Envelope call reports the
    // voice finished.
    if (!release)
        v->envCount = 0x10000;
}

// Lets the notes fade. The voices stay in the list until ProcessMIDI sees their envelopes end.
void ChannelOff(u32 c)
{
    for (s8 i = s_chn[c].voice; i >= 0; i = g_voice[i].next2)
        ReleaseMIDIVoice(&g_voice[i]);
}

// Cuts the notes at once, where ChannelOff lets them fade.
void StopChannel(u32 c)
{
    for (s8 i = s_chn[c].voice; i >= 0;)
        i = DestroyVoice(&g_voice[i]);
    s_chn[c].voice = -1;
}

void SetGVol(u32 c)
{
    MIDIChannel& ch = s_chn[c];
    const u32 ve = u32(ch.volume) * ch.expression;
    // Loudness follows the square of volume times expression. The largest case, 127 * 127, squares
    // to 260144641, which still fits 32 bits, and 3970 brings it to 65527, just under 0x10000.
    // This stores the value only; ApplyVol passes it to the voices.
    ch.vol = Mul16_(ve * ve / 3970, u32(g_musicVol));
}

void ApplyVol(u32 c)
{
    for (s8 i = s_chn[c].voice; i >= 0; i = g_voice[i].next2)
        SetVoiceVol_(&g_voice[i], s32(s_chn[c].vol));
}

void ApplyPitch(u32 c)
{
    for (s8 i = s_chn[c].voice; i >= 0; i = g_voice[i].next2) {
        // Each voice holds its own copy of the pitch, which has to be set before its rate is
        // worked out again.
        g_voice[i].pitch = s_chn[c].pitch;
        SetVoiceRate_(&g_voice[i]);
    }
}

// Raises the one-semitone factor to the power of bendRange and returns it with 16 fraction bits.
// Wheel 64 gives 0x10000 at any range; wheel 0 with a range of 12 gives about 0x8000, an octave
// down.
u32 GetPitchWheel_(u32 wheel, u32 bendRange)
{
    const u64 p = kPitchTab[wheel & 127];
    if (!bendRange)
        return 0x10000;
    u64 r = p;
    for (u32 i = 1; i < bendRange; i++) {
        // Two factors of 30 fraction bits give 60, so 30 are dropped. The cap on r keeps the next
        // product within 64 bits.
        r = r * p >> 30;
        if (r > 0xFFFFFFFFull)
            r = 0xFFFFFFFFull; // a bend range past any real song's: held at four times the pitch
    }
    return u32(r >> 14);
}

// The sustain value a voice's envelope ends on, 0 ending it.
u32 SustainOf(const Voice& v)
{
    const Instrument* r = static_cast<const Instrument*>(v.sfx);
    return r ? r->sustain : 0;
}

// One voice's envelope step: false when the voice ends.
bool Envelope(Voice& v, u32 time)
{
    // Stage 3 holds its volume until a release. The other stages are 1 attack, 2 decay and 4
    // release.
    if (v.envStage == 3)
        return true;
    // EnvRate divides 0xFFFFFFFF by the stage's length in microseconds, 42949 for 100 ms. A stage
    // is over when envCount reaches 0x10000, and the saturation keeps a very fast rate from
    // wrapping past that.
    v.envCount = Sat32(u64(v.envCount) + Mul16_(v.envRate, time));
    const Instrument* r = static_cast<const Instrument*>(v.sfx);
    const u32 sustain = SustainOf(v);
    auto toSustain = [&] {
        v.vol = s32(sustain);
        v.envStage = 3;
        // A sustain of 0 would leave a silent voice occupied for good, so it ends here.
        return sustain != 0;
    };
    switch (v.envStage) {
    case 1:
        // A straight rise: a count of 0x8000 gives 0x4000, half of full volume.
        if (v.envCount < 0x10000) {
            v.vol = s32(v.envCount / 2);
            return true;
        }
        if (r && r->decay) {
            // The decay counts from 0 on its own rate; any overshoot of the attack is let go.
            v.envCount = 0;
            v.vol = 0x7FFF;
            v.envStage = 2;
            v.envRate = EnvRate(r->decay);
            return true;
        }
        return toSustain();
    case 2:
        if (v.envCount < 0x10000) {
            const u32 e = kEnvelope[v.envCount / 256];
            // Decay may finish before its time, as soon as the curve is down to the sustain level.
            // With a sustain of 16384 that happens at a count of 4096, table entry 16.
            if (e > sustain) {
                v.vol = s32(e);
                return true;
            }
        }
        return toSustain();
    case 4: {
        // The range test comes first because it also keeps the index within the 256 entries. A
        // release can end from a count of 61696, where the table reaches 0.
        if (v.envCount > 0xFFFF || !kEnvelope[v.envCount / 256])
            return false;
        v.vol = kEnvelope[v.envCount / 256];
        return true;
    }
    default:
        return true;
    }
}

const Instrument* FindInstrument(u32 c, u32 note)
{
    // Channel 9 picks its record by note alone and ignores the program.
    if (c == 9) {
        const s16 d = s_drum[note];
        return d >= 0 ? &s_records[d] : nullptr;
    }
    const u8 prog = s_chn[c].prog;
    s32 i = s_prog[prog & 127];
    if (i < 0)
        return nullptr;
    // The run ends at the first record of another program, and the first one whose note range fits
    // is used.
    for (; u32(i) < s_numRecords && s_records[i].program == prog; i++)
        if (note >= s_records[i].lowNote && note <= s_records[i].highNote)
            return &s_records[i];
    return nullptr;
}

void NoteOff(u32 c, u32 note)
{
    for (s8 i = s_chn[c].voice; i >= 0; i = g_voice[i].next2) {
        Voice& v = g_voice[i];
        // Voices already fading are passed over, so a repeated note off doesn't touch them.
        if (v.id[2] != note || v.envStage == 4)
            continue;
        // With the pedal down the note is only marked; controller 64 releases it when the pedal
        // comes up.
        if (s_chn[c].sustain)
            v.released = 1;
        else
            ReleaseMIDIVoice(&v);
        return;
    }
}

void NoteOn(u32 c, u32 note, u32 velocity)
{
    MIDIChannel& ch = s_chn[c];
    // A track switched off starts no notes, though its controllers and note offs are still
    // followed.
    if (!ch.on)
        return;
    const Instrument* r = FindInstrument(c, note);
    if (!r)
        return;
    Voice* v = nullptr;
    for (s8 i = ch.voice; i >= 0; i = g_voice[i].next2)
        if (g_voice[i].id[2] == note) {
            // The same note on a channel reuses its voice, fading or not, so a channel holds one
            // voice per note.
            v = &g_voice[i];
            break;
        }
    if (v) {
        if (v->envStage == 4) {
            // Gives back what ReleaseMIDIVoice took off.
            v->priority = u8(v->priority + 15);
            SetVoicePriority_(v);
        }
    } else {
        v = GetVoice_(0, kPriority[c] + 15);
        if (!v)
            return;
        // Only a new voice is put at the head of the list. Linking a reused one again would make
        // the list loop.
        v->next2 = ch.voice;
        ch.voice = s8(v->id[3]);
        v->pitch = ch.pitch;
    }
    v->id[1] = u8(c);
    v->id[2] = u8(note);
    // Kept for the whole life of the voice: Envelope and ReleaseMIDIVoice read decay, sustain and
    // release times through it.
    v->sfx = r;
    v->released = 0;
    const bool wide = r->bits == 16;
    v->addr = r->start;
    v->length = r->length;
    v->loop = r->loop < 0 ? 0xFFFFFFFFu : u32(r->loop);
    v->bits = wide ? 16 : 8;
    v->rate = GetNoteRate_(r->rate, note);
    // Starts at the first stage that has a length: attack from silence, else decay from full
    // volume, else straight at the sustain level.
    if (r->attack) {
        v->envStage = 1;
        v->vol = 0;
        v->envRate = EnvRate(r->attack);
    } else if (r->decay) {
        v->envStage = 2;
        v->vol = 0x7FFF;
        v->envRate = EnvRate(r->decay);
    } else {
        v->envStage = 3;
        v->vol = r->sustain;
    }
    v->envCount = 0;
    // Velocity 127 gives 32512.
    v->mixVol = s32(velocity * 256);
    v->span = -32767;
    v->pan = ch.pan;
    v->auxVol = ch.reverb;
    StartVoice_(v);
    SetVoiceVol_(v, s32(ch.vol));
}

void ResetChannel(MIDIChannel& ch)
{
    ch.on = 1;
    // Forgets the list without stopping its voices, so they must have been stopped before a reset.
    ch.voice = -1;
    ch.prog = 0;
    ch.rpn = 0;
    ch.expression = 127;
    ch.volume = 100;
    ch.pan = 0;
    ch.reverb = 0;
    // Stands until a volume or expression controller, or SetMIDIVol, has SetGVol work it out.
    ch.vol = 20316;
    ch.wheel = 64;
    ch.bendRange = 2;
    ch.pitch = 0x10000;
    ch.modulation = 0;
    ch.sustain = 0;
}

// Resumes play at the requested marker. It writes the new position to s_song.pos, so a caller
// holding its own copy must reload it. Deferred track switches take effect here, before any event
// after the marker is played.
void JumpToMarker()
{
    for (u32 c = 0; c < kChannels; c++) {
        if (g_trkOn >> c & 1)
            s_chn[c].on |= 1;
        if (g_trkOff >> c & 1)
            s_chn[c].on = 0;
    }
    g_trkOn = 0;
    const MIDIMarker& m = s_mrk[s_song.marker < kMarkers ? s_song.marker : 0];
    u32 pos = m.pos;
    // Time starts again at 0, and the first delta time is counted from the marker.
    s_song.tick = s_song.time = 0;
    s_song.nextTick = 0;
    AddDelta(pos);
    s_song.pos = pos;
    s_song.status = m.status;
    s_song.channel = m.channel;
    for (u32 c = 0; c < kChannels; c++) {
        // Note offs and pedal changes between the old place and the marker won't be played, so
        // held notes are released and the pedal and wheel go back to rest.
        ChannelOff(c);
        s_chn[c].sustain = 0;
        s_chn[c].wheel = 64;
        s_chn[c].pitch = 0x10000;
    }
    s_song.marker = 0;
    s_song.jumpNow = 0;
}

// Length of one tick, from the tempo per quarter note scaled with 16 fraction bits: 500000 at
// scale 0x10000 with 96 ticks per quarter gives 5208. The result can be 0, which ProcessMIDI must
// test before dividing.
void SetTickTime()
{
    s_song.tickTime = Sat32(u64(s_song.tempo) * s_song.tempoScale >> 16) / s_division;
}

// A controller: true when it jumped to a marker.
bool Controller(u32 c, u32 num, u32 value, u32& changed)
{
    MIDIChannel& ch = s_chn[c];
    switch (num) {
    case 1: ch.modulation = u8(value); break;
    case 6:
        if (ch.rpn == 1)
            ch.bendRange = u8(value);
        break;
    case 7:
    case 11:
        (num == 7 ? ch.volume : ch.expression) = u8(value);
        SetGVol(c);
        // Only flagged here; ProcessMIDI applies the volume once per channel after the events,
        // however many controllers came in.
        changed |= 1u << c;
        break;
    case 10:
        // Centre 64 gives 0, 0 gives -32768 and 127 gives 32256.
        ch.pan = (s32(value) - 64) * 512;
        changed |= 1u << c;
        break;
    case 64:
        // Pedal coming up: the notes whose note off arrived while it was down are released now.
        if (ch.sustain && value < 64)
            for (s8 i = ch.voice; i >= 0; i = g_voice[i].next2)
                if (g_voice[i].released && g_voice[i].envStage != 4)
                    ReleaseMIDIVoice(&g_voice[i]);
        ch.sustain = s8(value / 64);
        break;
    case 91:
        ch.reverb = s32(value) * 256;
        for (s8 i = ch.voice; i >= 0; i = g_voice[i].next2)
            g_voice[i].auxVol = ch.reverb;
        changed |= 1u << c;
        break;
    // The parameter number comes in two halves of seven bits, and each of these keeps the other
    // half.
    case 100: ch.rpn = u16((ch.rpn & 0x3F80) | value); break;
    case 101: ch.rpn = u16((ch.rpn & 0x7F) | value << 7); break;
    case 110:
    case 111:
    case 112:
        // A deferred SetMIDIMarker request waits for one of these controllers, and goes before the
        // jump that 112 itself asks for.
        if (s_song.marker) {
            JumpToMarker();
            return true;
        }
        // The value names the marker. One the track doesn't have is ignored; 0 has no need of the
        // test, since it is the start.
        if (num == 112 && value < kMarkers && (value == 0 || s_mrk[value].pos)) {
            s_song.marker = value;
            JumpToMarker();
            return true;
        }
        break;
    case 121:
        ch.expression = 127;
        ch.volume = 100;
        ch.pan = 0;
        ch.reverb = 0;
        ch.bendRange = 2;
        ch.pitch = 0x10000;
        if (ch.sustain) {
            for (s8 i = ch.voice; i >= 0; i = g_voice[i].next2)
                if (g_voice[i].released)
                    ReleaseMIDIVoice(&g_voice[i]);
            ch.sustain = 0;
        }
        break;
    case 123:
        // With the pedal down every note is marked as let go, and is released when the pedal comes
        // up.
        if (ch.sustain) {
            for (s8 i = ch.voice; i >= 0; i = g_voice[i].next2)
                g_voice[i].released = 1;
        } else {
            ChannelOff(c);
        }
        break;
    default: break;
    }
    return false;
}

// One event at pos. Returns 1 after a marker jump, 0 otherwise; the delta
// time that follows is added by the caller unless `noDelta` is set.
bool Event(u32& pos, u32& changed, bool& noDelta)
{
    noDelta = false;
    u8 b = Byte(pos);
    for (;;) {
        if (b < 0xF0) {
            if (b >= 0x80) {
                s_song.status = b >> 4;
                s_song.channel = b & 15;
            } else {
                // The byte belongs to the event's data, so it is put back and the last status is
                // used again.
                pos--; // a data byte: running status
            }
            break;
        }
        if (b == 0xFF) {
            const u8 type = Byte(pos);
            if (type == 0x00)
                return false;
            if (type == 0x03) {
                u32 len = ReadVar(pos);
                // At most 31 characters and a closing 0 are stored, while pos still moves past the
                // full length.
                u32 n = len < 31 ? len : 31;
                u32 i = 0;
                for (; i < n && More(pos + i); i++)
                    g_musicTitle[i] = char(s_hdr[pos + i]);
                g_musicTitle[i] = 0;
                pos = u64(pos) + len > s_trackEnd ? s_trackEnd : pos + len;
            } else if (type == 0x2F) {
                s_song.nextTick = kEndOfTrack;
                // Without this the caller's AddDelta would write over the end mark.
                noDelta = true;
            } else if (type == 0x51) {
                Byte(pos); // the length byte is not read
                // The three are initialised in order, so the bytes are read highest first: 07 A1
                // 20 is 500000 microseconds per quarter note.
                const u32 t0 = Byte(pos), t1 = Byte(pos), t2 = Byte(pos);
                s_song.tempo = t0 << 16 | t1 << 8 | t2;
                SetTickTime();
            } else if (type == 0x54 || type == 0x58 || type == 0x59) {
                SkipByteLength(pos);
            } else {
                SkipLength(pos);
            }
            return false;
        }
        if (b == 0xF1 || b == 0xF3) {
            Byte(pos);
        } else if (b == 0xF2) {
            Byte(pos);
            Byte(pos);
        } else if (b == 0xF0 || b == 0xF4 || b == 0xF5) {
            if (!SkipSysEx(pos)) {
                s_song.nextTick = kEndOfTrack;
                noDelta = true;
                return false;
            }
            b = Byte(pos);
            continue; // the next status follows without a delta time
        }
        return false;
    }
    const u32 c = s_song.channel;
    switch (s_song.status) {
    case 0x8: {
        const u32 note = Data(pos);
        Data(pos);
        NoteOff(c, note);
        break;
    }
    case 0x9: {
        const u32 note = Data(pos), vel = Data(pos);
        // A note on with velocity 0 is a note off.
        if (vel)
            NoteOn(c, note, vel);
        else
            NoteOff(c, note);
        break;
    }
    case 0xA: Data(pos); Data(pos); break;
    case 0xD: Data(pos); break;
    case 0xC: s_chn[c].prog = Data(pos); break;
    case 0xE:
        // The wheel's low seven bits are read and dropped; the table has one entry per value of
        // the high seven.
        Data(pos);
        s_chn[c].wheel = Data(pos);
        s_chn[c].pitch = GetPitchWheel_(s_chn[c].wheel, s_chn[c].bendRange);
        ApplyPitch(c);
        break;
    case 0xB: {
        const u32 num = Data(pos), value = Data(pos);
        return Controller(c, num, value, changed);
    }
    default: break;
    }
    return false;
}

// One update: a pending immediate jump, then the envelopes of all voices, then the events that
// fell due. Notes started by those events therefore take their first envelope step in the next
// call.
void ProcessMIDI(s32 time)
{
    if (!s_loaded)
        return;
    if (s_song.jumpNow)
        JumpToMarker();
    for (u32 c = 0; c < kChannels; c++) {
        for (s8 i = s_chn[c].voice; i >= 0;) {
            Voice& v = g_voice[i];
            if (Envelope(v, u32(time))) {
                SetVoiceVol_(&v, s32(s_chn[c].vol));
                i = v.next2;
            } else {
                // Returns the next index, because the voice has left the list by then.
                i = DestroyVoice(&v);
            }
        }
    }
    u32 changed = 0, jumps = 0;
    bool again = true;
    while (again) {
        again = false;
        // A tick length of 0 comes from a zero tempo or tempo scale. The song stands still while
        // its envelopes go on.
        if (!s_song.tickTime)
            break;
        // The remainder carries over so that no time is lost: 1000 left plus 5000 new at 5208 a
        // tick makes one tick and leaves 792.
        const u64 t = u64(s_song.time) + u32(time > 0 ? time : 0);
        s_song.tick = Sat32(u64(s_song.tick) + t / s_song.tickTime);
        s_song.time = u32(t % s_song.tickTime);
        u32 pos = s_song.pos;
        // Every event now due is played, several at once if the update spans them.
        while (s_song.nextTick != kEndOfTrack && s_song.tick >= s_song.nextTick) {
            if (!More(pos)) {
                s_song.nextTick = kEndOfTrack;
                break;
            }
            bool noDelta;
            if (Event(pos, changed, noDelta)) {
                // A marker that jumps straight back to itself must not hold the mixer.
                if (++jumps < kJumpsPerUpdate)
                    again = true;
                // The jump moved s_song.pos, and the local copy would otherwise be stored over it
                // below. The outer loop then counts this update's time again from the marker.
                pos = s_song.pos;
                break;
            }
            if (!noDelta)
                AddDelta(pos);
        }
        s_song.pos = pos;
    }
    for (u32 c = 0; c < kChannels; c++)
        if (changed >> c & 1)
            ApplyVol(c);
}

void StartSong()
{
    u32 pos = kTrackStart;
    // Also clears a marker request left from before.
    s_song = MIDISong{};
    s_song.nextTick = 0;
    AddDelta(pos);
    s_song.pos = pos;
    s_song.tempoScale = 0x10000;
    s_song.status = 0x8;
    s_song.pitch = 0x10000;
    s_song.tempo = 500000;
    // The division can't be 0 here, because CreateMIDI turns such a song away.
    s_song.tickTime = 500000 / s_division;
    for (MIDIChannel& ch : s_chn)
        ResetChannel(ch);
    g_trkOn = g_trkOff = 0;
}

void StopAll()
{
    // Cleared first, so the sequencer is no longer called for a song whose voices are being
    // stopped.
    SongUpdate = nullptr;
    for (u32 c = 0; c < kChannels; c++)
        StopChannel(c);
}

void EachVoice(s32 state)
{
    for (MIDIChannel& ch : s_chn)
        for (s8 i = ch.voice; i >= 0; i = g_voice[i].next2)
            SetVoiceState_(&g_voice[i], state);
}

// Frees the song's memory; the voices must be silent by now. It also serves CreateMIDI when a song
// is given up halfway, so each block is tested before it is freed.
void DestroyMIDI_()
{
    if (s_copy)
        OSFreeToHeap(__OSCurrHeap, s_copy);
    // All three point into the one block freed above.
    s_copy = s_hdr = s_bank = nullptr;
    s_songLen = s_bankLen = 0;
    s_records = nullptr;
    s_numRecords = 0;
    if (s_sampleBlock)
        FreeA_(s_sampleBlock);
    s_sampleBlock = 0;
    g_aheap = 0;
}

// The bank's records against its sample data; bad ones are dropped. False
// when the bank as a whole is unusable.
bool CheckBank(u32 room, u32* dataLen)
{
    // Needs s_records set and the bank's header and records copied. The sample data's offset is
    // also the length of that copy, so the test below keeps every record read inside it.
    const u32 numSamples = Port_Load32(s_bank + 16), sampleData = Port_Load32(s_bank + 20);
    if (u64(32) + 32 * u64(numSamples) > sampleData)
        return false;
    // The stored size leaves out the 8 bytes before its contents.
    const u64 total = u64(Port_Load32(s_bank + 4)) + 8;
    if (total < sampleData || total > room)
        return false;
    *dataLen = u32(total - sampleData);
    u32 dropped = 0;
    for (u32 i = 0; i < numSamples; i++) {
        Instrument& r = s_records[i];
        // In 64 bits, as start and length together could wrap and pass the test.
        const u64 end = u64(r.start) + r.length;
        const bool wide = r.bits == 16;
        const bool ok = (r.bits == 8 || wide) && r.length >= (wide ? 2u : 1u) && end <= *dataLen &&
                        (r.loop == -1 || (r.loop >= 0 && u32(r.loop) < r.length)) && r.lowNote <= r.highNote &&
                        r.program <= 128 && (!wide || (r.start % 2 == 0));
        if (!ok) {
            // Marked and not removed, so the other records keep their indices.
            r.program = kNoProgram;
            dropped++;
        }
    }
    if (dropped)
        Port_Log("song: %u of its %u instruments lie outside the bank's samples or are not 8 or 16 bits; they are "
                 "not played",
                 dropped, numSamples);
    s_numRecords = numSamples;
    return true;
}

// Play and restart both set the song to its start after a stop, and from
// the first state and those past a stop.
bool MIDIStartsOver(s32 prev) { return prev == 0 || prev >= 3; }

// What the shared song code calls to drive this player through its states.
const SongPlayer kMIDIPlayer = {&s_loaded, SetMIDIState, EachVoice,      StartSong,     StopAll,
                                ProcessMIDI, MIDIStartsOver, MIDIStartsOver, DestroyMIDI_};

} // namespace

// Must be called before CreateMIDI, which refuses a song while these ends are unset.
void Music_SetSongRoom(const void* songEnd, const void* bankEnd)
{
    s_songEnd = static_cast<const u8*>(songEnd);
    s_bankEnd = static_cast<const u8*>(bankEnd);
}

// Bytes from each pointer to the end of its data, capped to 32 bits. The outputs are written only
// when it returns true.
bool Music_SongRoom(const void* song, const void* bank, u32* songRoom, u32* bankRoom)
{
    const u8* s = static_cast<const u8*>(song);
    const u8* b = static_cast<const u8*>(bank);
    if (!s_songEnd || !s_bankEnd || s >= s_songEnd || b >= s_bankEnd)
        return false;
    *songRoom = u32(s_songEnd - s > 0xFFFFFFFF ? 0xFFFFFFFF : s_songEnd - s);
    *bankRoom = u32(s_bankEnd - b > 0xFFFFFFFF ? 0xFFFFFFFF : s_bankEnd - b);
    return true;
}

s32 AudioMIDI_Create()
{
    // Drops all state without freeing or stopping anything, so it belongs before the first song.
    s_song = MIDISong{};
    memset(s_chn, 0, sizeof s_chn);
    for (MIDIChannel& ch : s_chn)
        ch.voice = -1;
    s_loaded = false;
    return 1;
}

s32 AudioMIDI_Init()
{
    if (s_loaded)
        Music_UnloadSong(kMIDIPlayer);
    return 1;
}

void AudioMIDI_Destroy() {}

// Loads a song in a fixed order: check sizes, copy, convert to host order, check the bank, build
// the tables, then move the samples. A bad song leaves nothing loaded, while a bad bank still
// loads the song, silent, so its markers and timing go on working.
void CreateMIDI(void* song, void* bank)
{
    WatchCall("CreateMIDI");
    if (!song || !bank)
        return;
    if (s_loaded)
        DestroyMIDI();
    u32 songRoom, bankRoom;
    // The minimum sizes cover the length fields read next, at offset 4 of the song and 20 of the
    // bank.
    if (!Music_SongRoom(song, bank, &songRoom, &bankRoom) || songRoom < 12 || bankRoom < 32) {
        Port_Log("song: a MIDI song or its bank lies outside its pack's sound data; no music");
        return;
    }
    const u8* in = static_cast<const u8*>(song);
    const u64 songLen = u64(LoadBE32(in + 4)) + 8;
    const u8* bk = static_cast<const u8*>(bank);
    // The sample data's offset, which is the size of the header and records before it. Only that
    // part is copied to the game heap.
    const u32 bankLen = LoadBE32(bk + 20);
    if (songLen < kTrackStart || songLen > songRoom) {
        Port_Log("song: a MIDI song of %llu bytes doesn't fit its pack's %u bytes; no music",
                 static_cast<unsigned long long>(songLen), songRoom);
        return;
    }
    if (bankLen < 32 || bankLen > bankRoom) {
        Port_Log("song: a MIDI bank's %u bytes of records don't fit its pack's %u bytes; the song is silent",
                 bankLen, bankRoom);
    }
    // With an unusable size just the 32-byte header is kept. The copy then differs from bankLen,
    // which is how the bank is rejected further down.
    const u32 copyBank = bankLen >= 32 && bankLen <= bankRoom ? bankLen : 32;
    // Taken straight from the heap, because Allocate may end the program when memory runs out and
    // a song can be done without. The 8 spare bytes leave room to align the bank.
    s_copy = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, u32(songLen) + 8 + copyBank));
    if (!s_copy) {
        Port_Log("song: no game memory for a MIDI song of %llu bytes; no music",
                 static_cast<unsigned long long>(songLen));
        return;
    }
    s_hdr = s_copy;
    memcpy(s_hdr, in, size_t(songLen));
    // Rounded up to 8, so a song of 1001 bytes puts its bank at 1008.
    s_bank = s_copy + ((songLen + 7) & ~u64(7));
    memcpy(s_bank, bk, copyBank);
    s_songLen = u32(songLen);
    s_bankLen = copyBank;
    // Has to come before the division, track size and records are read, as those reads expect host
    // order.
    PortSwap_MIDI(s_hdr, u32(songLen), s_bank, copyBank);
    memcpy(&s_division, s_hdr + 24, 2);
    u32 trackSize;
    memcpy(&trackSize, s_hdr + 30, 4);
    // The track's own size may claim more than the song holds, so the smaller end wins.
    s_trackEnd = u64(kTrackStart) + trackSize < songLen ? kTrackStart + trackSize : u32(songLen);
    if (!s_division) {
        Port_Log("song: a MIDI song with 0 ticks per quarter note; no music");
        DestroyMIDI_();
        return;
    }
    s_records = reinterpret_cast<Instrument*>(s_bank + 32);
    s_numRecords = 0;
    u32 dataLen = 0;
    const bool bankOk = copyBank == bankLen && CheckBank(bankRoom, &dataLen);
    if (!bankOk) {
        if (copyBank == bankLen)
            Port_Log("song: a MIDI bank whose sizes don't agree; the song is silent");
        s_numRecords = 0;
    }
    FindMarkers();
    BuildTables();
    // Samples to sound memory.
    if (s_numRecords) {
        const u32 block = HAllocA_(dataLen);
        if (!block) {
            Port_Log("song: no sound memory for %u bytes of instruments; the song is silent", dataLen);
            s_numRecords = 0;
        } else {
            s_sampleBlock = block;
            g_aheap = block;
            // From the pack's own data, since the samples were never part of s_copy.
            MemCpyA_(block, Port_PtrToHandle(bk + bankLen), dataLen);
            for (u32 i = 0; i < s_numRecords; i++) {
                Instrument& r = s_records[i];
                // From here start is an address in sound memory. For 16-bit records it counts
                // samples: offset 0x1000 in a block at 0x8000 becomes 0x9000, then 0x4800.
                r.start += block;
                if (r.bits == 16) {
                    r.length /= 2;
                    if (r.loop != -1)
                        r.loop /= 2;
                    r.start /= 2;
                }
            }
        }
    }
    s_loaded = true;
    g_musicState = 0;
    DestroySongVoice = DestroyMIDIVoice;
}

// Lends out the copies, already in host order. They stay owned here and are gone once the song is
// destroyed.
const u8* MIDI_Held(u32* songSize, const u8** bank, u32* bankSize, u32* tick)
{
    if (!s_loaded || !s_hdr)
        return nullptr;
    *songSize = s_songLen;
    *bank = s_bank;
    *bankSize = s_bankLen;
    *tick = s_song.tick;
    return s_hdr;
}

void DestroyMIDI()
{
    WatchCall("DestroyMIDI");
    if (s_loaded)
        Music_UnloadSong(kMIDIPlayer);
}

s32 SetMIDIState(s32 state)
{
    WatchCall("SetMIDIState", {state});
    return Music_SetSongState(kMIDIPlayer, state);
}

void SetMIDIVol()
{
    WatchCall("SetMIDIVol");
    if (!s_loaded)
        return;
    for (u32 c = 0; c < kChannels; c++) {
        SetGVol(c);
        ApplyVol(c);
    }
}

void SetMIDIPitch(u32 pitch)
{
    WatchCall("SetMIDIPitch", {s64(pitch)});
    if (!s_loaded)
        return;
    s_song.pitch = pitch;
    for (u32 c = 0; c < kChannels; c++) {
        // The channel's own bend is worked out again and scaled by the song pitch, so repeated
        // calls don't add up.
        s_chn[c].pitch = Mul16_(GetPitchWheel_(s_chn[c].wheel, s_chn[c].bendRange), pitch);
        ApplyPitch(c);
    }
}

void SetMIDITempo(u32 tempo)
{
    WatchCall("SetMIDITempo", {s64(tempo)});
    if (!s_loaded)
        return;
    // The scale is the inverse of the speed, since it stretches the tick: 0x20000 gives 0x7FFF,
    // about half the tick length and so double speed. 0 gives a tick length of 0, which halts the
    // song.
    s_song.tempoScale = tempo ? 0xFFFFFFFFu / tempo : 0;
    SetTickTime();
}

void SetMIDIMarker(s32 marker, s32 deferred)
{
    WatchCall("SetMIDIMarker", {marker, deferred});
    // Marker 0 is the start and can be asked for in any song. A number the track doesn't have
    // cancels a request still waiting.
    if (s_loaded && marker >= 0 && u32(marker) < kMarkers && (marker == 0 || s_mrk[marker].pos)) {
        s_song.marker = u32(marker);
        // An immediate jump is made at the start of the next ProcessMIDI; a deferred one waits for
        // controller 110, 111 or 112.
        s_song.jumpNow = !deferred;
    } else {
        s_song.marker = 0;
        s_song.jumpNow = 0;
    }
}

void SetMIDITrackPriority(s32 track, s32 priority) { WatchCall("SetMIDITrackPriority", {track, priority}); }

void SetMIDITrackOn(u32 mask, s32 deferred)
{
    WatchCall("SetMIDITrackOn", {s64(mask), deferred});
    if (!s_loaded)
        return;
    // Held until the next marker jump. The latest request wins, so the opposite mask loses these
    // bits.
    if (deferred) {
        g_trkOn |= mask;
        g_trkOff &= ~mask;
        return;
    }
    for (u32 c = 0; c < kChannels; c++)
        if (mask >> c & 1)
            s_chn[c].on |= 1;
}

void SetMIDITrackOff(u32 mask, s32 deferred)
{
    WatchCall("SetMIDITrackOff", {s64(mask), deferred});
    if (!s_loaded)
        return;
    if (deferred) {
        g_trkOff |= mask;
        g_trkOn &= ~mask;
        return;
    }
    for (u32 c = 0; c < kChannels; c++)
        if (mask >> c & 1) {
            s_chn[c].on = 0;
            // Notes already playing are released, as the switch by itself only stops new ones.
            ChannelOff(c);
        }
}

void SetMIDITrackVol(s32 track, s32 vol) { WatchCall("SetMIDITrackVol", {track, vol}); }

const MusicHooks g_midiHooks = {DestroyMIDI,  SetMIDIState,         SetMIDIVol,     SetMIDIPitch,
                                SetMIDITempo, SetMIDIMarker,        SetMIDITrackPriority, SetMIDITrackOn,
                                SetMIDITrackOff, SetMIDITrackVol};
