// tracker.cpp -- the tracker-module player: one Impulse Tracker module
// ("IMPM") played on the song voices, one voice per track at a time, with
// notes through Amiga periods, a subset of the effect commands and volume
// slides spread smoothly over each row. Advanced once per mixer block
// through SongUpdate, under the giant lock like every game call into it.
//
// A module comes from a pack: every table, pattern and sample is checked to
// lie inside the copied module or the sample block before it is used.
#include <cstring>

#include "audio.h"
#include "component_watch.h"
#include "port.h"
#include "port_bytes.h"
#include "sdk_os.h"

namespace {

// Plays a private copy of a module, whose instruments, samples and patterns are kept as offsets
// into it, with 0 for one that can't be used. CreateIT copies and checks the module and moves its
// samples to sound memory; the shared song code then drives playback through kITPlayer. ProcessIT
// turns elapsed time into ticks and ticks into rows, and ReadRow unpacks a row into the tracks,
// where notes come before effects. Between rows, TickSlides moves the periods and Interpolate the
// volumes. Song-wide state is in s_song, and each track in s_trk chains its voices through next2.
constexpr u32 kTracks = 32;
constexpr u32 kChannels = 64;
constexpr u32 kMaxIns = 100, kMaxSmp = 100, kMaxPtrn = 200;
constexpr u32 kHeader = 192;     // up to the order list
// The 240 bytes are the keyboard: 120 pairs of note and sample, read at 64 + 2 * note. Checking an
// instrument against this size is what allows those reads for notes below 120.
constexpr u32 kInsSize = 64 + 240;
constexpr u32 kSmpSize = 80;

constexpr u32 F_VOLSLIDE = 0x10, F_PERIOD_UP = 0x20, F_PERIOD_DOWN = 0x40, F_TARGET = 0x80, F_VIBRATO = 0x100;

struct ITSong {
    // tickFrac is the part of a tick already elapsed, in 1/65536ths, and tick counts whole ticks
    // within the row.
    u32 tickStep, tickFrac, tick;
    u32 breakRow, panSlide, flags;
    // rowsLeft is counted down before a row is read, so 1 means that the next row comes from a new
    // pattern.
    u32 rowsLeft, order;
    s32 nextOrder;
    u32 globalVol, pitch, speed, tempo, tempoScale, tempoSlide;
};

struct ITTrack {
    // head indexes g_voice and -1 ends the list. active is the voice that notes and slides act on;
    // a voice may stay in the list after it has stopped being active.
    s8 head;
    Voice* active;
    u32 smp, ins; // offsets in the module, 0 none
    u32 index, state, priority, mask;
    u32 note, insNum, volCol, cmd, param, realNote;
    s16 gvol;
    u32 chVol, vol;
    // curVol runs up to 0x7FFF at 512 per volume step. volSlide is the change over a whole row,
    // counted from volBase, while slideSpeed is the period change per tick.
    s32 pan, panSep, curVol, volBase, volSlide, period, slideSpeed, targetPeriod;
    u32 memVolSlide, memChVolSlide, memPanSlide, memPitchSlide, memArp, memVibrato, memTremor, memOffset,
        memTempo, memSpecial;
    u32 flags, prevFlags;
};

ITSong s_song;
ITTrack s_trk[kTracks];
// Empty voice lists also before AudioIT_Create.
const bool s_trkEmpty = [] {
    // Zero is a valid voice index, so a zeroed head would claim voice 0.
    for (ITTrack& t : s_trk)
        t.head = -1;
    return true;
}();
u8 s_mask[kChannels]; // the last mask of every channel a row may name, 33 to 64 included
u8* s_mod;
u32 s_size, s_numOrders, s_numIns, s_numSmp, s_numPtrn;
u32 s_ins[kMaxIns], s_smp[kMaxSmp], s_ptrn[kMaxPtrn];
u32 s_rowPos, s_rowEnd;
u32 s_sampleBlock;
bool s_loaded;

// Periods halve with each octave: note 60 has 856 << 1 = 1712, note 72 has 856 and note 84 has
// 428. 1712 is also the constant in PeriodRate, so note 60 plays at the sample's C5 rate.
const std::array<u32, 120> kAmigaNote = [] {
    static const u32 p[12] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453};
    std::array<u32, 120> t{};
    for (u32 k = 0; k < 120; k++) {
        const s32 shift = 6 - s32(k / 12);
        t[k] = shift >= 0 ? p[k % 12] << shift : p[k % 12] >> -shift;
    }
    return t;
}();

u32 U32(u32 o) { return Port_Load32(s_mod + o); }
u16 U16(u32 o) { return Port_Load16(s_mod + o); }
void Put32(u32 o, u32 v) { Port_Store32(s_mod + o, v); }

// Header fields.
u32 GlobalVolOf() { return s_mod[48]; }
u32 SpeedOf() { return s_mod[50] ? s_mod[50] : 1; }
u32 TempoOf(u32 t) { return t ? t : 32; }
bool UsesInstruments() { return U16(44) & 4; }

// Sample fields (o = the sample's offset).
u32 SmpGlobalVol(u32 o) { return s_mod[o + 17]; }
u32 SmpFlags(u32 o) { return s_mod[o + 18]; }
u32 SmpVol(u32 o) { return s_mod[o + 19]; }
u32 SmpLength(u32 o) { return U32(o + 48); }
u32 SmpLoopBegin(u32 o) { return U32(o + 52); }
u32 SmpLoopEnd(u32 o) { return U32(o + 56); }
u32 SmpC5(u32 o) { return U32(o + 60); }
u32 SmpData(u32 o) { return U32(o + 72); }
bool SmpWide(u32 o) { return SmpFlags(o) & 2; }

// For tempo 125 and scale 0x10000 the divisor is 30000000 / 3000 = 10000 and the step 214748,
// which makes ProcessIT count one tick for about 20000 units of time. TempoOf keeps a tempo of 0
// from dividing by zero.
u32 TickStep(u32 scale, u32 tempo) { return u32(u64(scale) * 0x8000 / (30000000u / (TempoOf(tempo) * 24))); }

s16 GetITGVol_(const ITTrack& t)
{
    // Full scale is 128 for the song, 64 for the channel and 0x8000 for the track. With g_musicVol
    // at 0x7FFF and the others full the result is 0x7FFF; a channel at 32 brings it to 16383.
    const u64 g = u64(s_song.globalVol) * u32(g_musicVol) / 128;
    const u64 c = u64(t.chVol) * t.vol / 64;
    const u64 v = g * c / 32768;
    return s16(v > 0x7FFF ? 0x7FFF : v);
}

void ApplyGVol(ITTrack& t)
{
    t.gvol = GetITGVol_(t);
    for (s8 i = t.head; i >= 0; i = g_voice[i].next2)
        SetVoiceVol_(&g_voice[i], t.gvol);
}

void DestroyITVoice(Voice* v)
{
    if (v->id[1] >= kTracks)
        return;
    ITTrack& t = s_trk[v->id[1]];
    // PlayNote links a new voice at the head as it makes it active, so the active voice is the
    // head of its list and can be taken off without a search.
    if (t.active == v) {
        t.active = nullptr;
        t.head = v->next2;
        v->next2 = -1;
    } else {
        UnlinkSongVoice(&t.head, v);
    }
}

void StopActive(ITTrack& t)
{
    Voice* v = t.active;
    if (!v)
        return;
    UnlinkSongVoice(&t.head, v);
    t.active = nullptr;
    SetVoiceState_(v, 3);
}

void StopTrack(ITTrack& t)
{
    // Each voice is unlinked before its state changes, and next2 is read before it is cleared, so
    // the walk doesn't depend on the voice afterwards.
    while (t.head >= 0) {
        Voice* v = &g_voice[t.head];
        t.head = v->next2;
        v->next2 = -1;
        SetVoiceState_(v, 3);
    }
    t.active = nullptr;
}

void EachVoice(s32 state)
{
    for (ITTrack& t : s_trk)
        for (s8 i = t.head; i >= 0; i = g_voice[i].next2)
            SetVoiceState_(&g_voice[i], state);
}

// The active voice at the track's period; a refused rate leaves the voice
// playing but no longer the track's.
void PeriodRate(ITTrack& t)
{
    if (!t.active || !t.smp)
        return;
    // Besides ending a slide that has run out of range, this keeps the division below from a zero
    // period. At period 856 a C5 rate of 8363 becomes 16726, an octave up.
    if (t.period < 1) {
        StopActive(t);
        return;
    }
    t.active->rate = u32(u64(SmpC5(t.smp)) * 1712 / u32(t.period));
    if (!SetVoiceRate_(t.active))
        t.active = nullptr;
}

void PlayNote(ITTrack& t)
{
    const u32 smp = t.smp;
    if (!smp || t.realNote >= 120)
        return;
    const u32 rate = GetNoteRate_(SmpC5(smp), t.realNote);
    if (rate < 96 || rate > 192000) {
        StopActive(t);
        return;
    }
    // A voice that is still active is restarted with the new note, so a track asks for another one
    // only when it has none. If none is granted, the note is dropped.
    Voice* v = t.active;
    if (!v) {
        v = GetVoice_(0, s32(t.priority));
        if (!v)
            return;
        t.active = v;
        v->next2 = t.head;
        t.head = s8(v->id[3]);
    }
    // DestroyITVoice finds the track again through this index.
    v->id[1] = u8(t.index);
    v->id[2] = u8(t.note);
    v->addr = SmpData(smp);
    const u32 flags = SmpFlags(smp);
    // A looped sample ends at its loop end, so data behind the loop isn't played; 0xFFFFFFFF marks
    // a sample without a loop.
    if (flags & 0x10) {
        v->loop = SmpLoopBegin(smp);
        v->length = SmpLoopEnd(smp);
    } else {
        v->loop = 0xFFFFFFFFu;
        v->length = SmpLength(smp);
    }
    v->rate = rate;
    v->bits = SmpWide(smp) ? 16 : 8;
    v->pitch = s_song.pitch;
    v->vol = t.curVol;
    v->mixVol = s32(SmpGlobalVol(smp) * 512);
    v->span = -32767;
    v->pan = t.pan;
    StartVoice_(v);
    SetVoiceVol_(v, t.gvol);
}

void SetActiveVol(ITTrack& t, s32 v)
{
    t.curVol = v;
    if (t.active) {
        t.active->vol = v;
        SetVoiceVol_(t.active, t.gvol);
    }
}

void VolumeSlide(ITTrack& t)
{
    t.flags |= F_VOLSLIDE;
    t.volBase = t.curVol;
    const u32 v = t.memVolSlide, x = v >> 4, y = v & 15;
    // A plain slide skips the row's first tick: at speed 6, 0x20 adds 5 * 2 * 512 = 5120, or ten
    // volume steps. 0xF0 and 0x0F count that tick too. With F in one digit and a value in the
    // other the change is made once per row, so 0x3F adds three steps.
    const s32 s1 = s32(s_song.speed) - 1;
    if (y == 0)
        t.volSlide = s1 * s32(x) * 512 + (v == 0xF0 ? 15 * 512 : 0);
    else if (x == 0)
        t.volSlide = -s1 * s32(y) * 512 - (v == 0x0F ? 15 * 512 : 0);
    else if (y == 15)
        t.volSlide = s32(x) * 512;
    else if (x == 15)
        t.volSlide = -s32(y) * 512;
    else
        t.flags &= ~F_VOLSLIDE;
}

s32 Clamp7FFF(s32 v) { return v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v; }

void Interpolate()
{
    // Progress runs from 0 towards 0x8000 over the row: tick 3 of 6 gives 196608 / 6 / 2 = 16384,
    // half of volSlide. A volume that passes a limit is pinned there and its slide ends.
    const u32 progress = s_song.speed ? (((s_song.tick << 16) + s_song.tickFrac) / s_song.speed) / 2 : 0;
    for (ITTrack& t : s_trk) {
        if (!t.active || !(t.flags & F_VOLSLIDE))
            continue;
        const s32 v = t.volBase + s32((s64(t.volSlide) * progress) >> 15);
        if (v < 0 || v > 0x7FFF)
            t.flags &= ~F_VOLSLIDE;
        t.curVol = Clamp7FFF(v);
        t.active->vol = t.curVol;
        SetVoiceVol_(t.active, t.gvol);
    }
}

void TickSlides()
{
    for (ITTrack& t : s_trk) {
        if (!t.active)
            continue;
        // A smaller period is a higher pitch. With F_TARGET set the slide stops exactly on the
        // target; without it, a period below 1 silences the voice.
        if (t.flags & F_PERIOD_DOWN) {
            t.period -= t.slideSpeed;
            if (t.flags & F_TARGET) {
                if (t.period < t.targetPeriod) {
                    t.period = t.targetPeriod;
                    t.flags &= ~(F_PERIOD_DOWN | F_TARGET);
                }
            } else if (t.period < 1) {
                StopActive(t);
                continue;
            }
        } else if (t.flags & F_PERIOD_UP) {
            t.period += t.slideSpeed;
            if ((t.flags & F_TARGET) && t.period > t.targetPeriod) {
                t.period = t.targetPeriod;
                t.flags &= ~(F_PERIOD_UP | F_TARGET);
            }
        } else {
            continue;
        }
        PeriodRate(t);
    }
}

void SwitchOff(ITTrack& t)
{
    t.state = 0;
    StopTrack(t);
}

void StopAll()
{
    SongUpdate = nullptr;
    s_song.tickStep = s_song.tickFrac = 0;
    for (ITTrack& t : s_trk)
        StopTrack(t);
}

// The next playable pattern from `order` on; false when a whole pass of the
// list finds none.
bool NextPattern()
{
    if (s_song.nextOrder >= 0) {
        s_song.order = u32(s_song.nextOrder);
        s_song.nextOrder = -1;
    }
    // The count allows for a start in the middle, one wrap and a return to the starting entry.
    // With three orders and a start at 2 it tries 2, 3 (the end, back to 0), 0, 1 and 2.
    for (u32 n = 0; n <= s_numOrders + 1; n++) {
        const u32 o = s_song.order;
        const u32 p = o < s_numOrders ? s_mod[kHeader + o] : 255;
        s_song.order++;
        if (p == 255) {
            s_song.order = 0;
            continue;
        }
        // order has already moved on, so skipping an entry needs no more than another turn of the
        // loop.
        if (p >= 200 || p >= s_numPtrn || !s_ptrn[p])
            continue;
        const u32 at = s_ptrn[p];
        const u32 rows = U16(at + 2);
        if (!rows)
            continue;
        s_song.rowsLeft = rows;
        s_rowPos = at + 8;
        // The end is cut to the module's size. Past it RowByte returns 0, which ReadRow takes as
        // the end of a row, so a shortened pattern runs on with empty rows.
        const u64 end = u64(s_rowPos) + U16(at);
        s_rowEnd = end < s_size ? u32(end) : s_size;
        return true;
    }
    return false;
}

u8 RowByte() { return s_rowPos < s_rowEnd ? s_mod[s_rowPos++] : 0; }

void Effects(ITTrack& t)
{
    const u32 cmd = t.cmd, param = t.param;
    // A zero parameter repeats the last non-zero one kept in that memory, and several commands
    // share the volume slide memory.
    auto mem = [param](u32& m) -> u32 {
        if (param)
            m = param;
        return m;
    };
    switch (cmd) {
    case 1: s_song.speed = param ? param : 1; break;
    case 2:
        if (param < s_numOrders) {
            // The jump takes effect at the next row, when ProcessRow counts rowsLeft down to 0. An
            // order waiting in nextOrder wins over it.
            s_song.order = param;
            s_song.rowsLeft = 1;
        }
        break;
    case 3:
        s_song.rowsLeft = 1;
        s_song.breakRow = param;
        s_song.flags |= 0x8;
        break;
    case 4:
        mem(t.memVolSlide);
        VolumeSlide(t);
        break;
    case 5:
    case 6: {
        const u32 v = mem(t.memPitchSlide);
        const s32 sign = cmd == 5 ? 1 : -1;
        // Below 0xE0 the slide runs on every later tick of the row at four times the value. From
        // there up it happens once, here: 0xE3 changes the period by 3 and 0xF3 by 12.
        if (v < 0xE0) {
            t.flags |= cmd == 5 ? F_PERIOD_UP : F_PERIOD_DOWN;
            t.slideSpeed = s32(v * 4);
        } else if ((v & 15) && (v >> 4) >= 0xE) {
            t.period += sign * s32((v >> 4) == 0xE ? (v & 15) : (v & 15) * 4);
            PeriodRate(t);
        }
        break;
    }
    case 7:
        t.slideSpeed = s32(mem(t.memPitchSlide) * 4);
        // Only a row that names or repeats a note sets a new target; otherwise the slide goes on
        // to the old one. NoteAndVolume doesn't start the note for this command, so the sounding
        // voice glides.
        if ((t.mask & 0x11) && t.realNote < 120)
            t.targetPeriod = s32(kAmigaNote[t.realNote]);
        t.flags |= F_TARGET | (t.period < t.targetPeriod ? F_PERIOD_UP : F_PERIOD_DOWN);
        break;
    case 8:
    case 21: t.memVibrato = param; break;
    case 9: t.memTremor = param; break;
    case 10: t.memArp = param; break;
    case 11:
        t.flags |= F_VIBRATO;
        mem(t.memVolSlide);
        VolumeSlide(t);
        break;
    case 12:
        t.flags |= F_TARGET | (t.targetPeriod > t.period ? F_PERIOD_UP : F_PERIOD_DOWN);
        mem(t.memVolSlide);
        VolumeSlide(t);
        break;
    case 13:
        if (!param) {
            t.chVol = 0;
        } else {
            t.memChVolSlide = param;
            if (param <= 64)
                t.chVol = param;
        }
        ApplyGVol(t);
        break;
    case 15:
        mem(t.memOffset);
        // Effects follow the notes of their cell, so the offset applies to a note started just
        // before. A parameter of 0x10 means sample position 4096.
        if (t.active)
            SetVoiceOffset_(t.active, t.memOffset * 256);
        break;
    case 19:
        mem(t.memSpecial);
        if (t.memSpecial == 0x90)
            t.panSep = -0x8000;
        else if (t.memSpecial == 0x91)
            t.panSep = 0x8000;
        break;
    case 20:
        mem(t.memTempo);
        if (t.memTempo >= 0x20) {
            s_song.tempo = t.memTempo;
            s_song.tickStep = TickStep(s_song.tempoScale, s_song.tempo);
        }
        break;
    case 22:
        if (param <= 128)
            s_song.globalVol = param;
        break;
    case 23: s_song.panSlide = mem(t.memPanSlide); break;
    case 24:
        // The added 1 keeps the left end at -32767: 0 gives -32767, 128 gives 0 and 255 gives
        // 32512.
        t.pan = (s32(param) - 128) * 256 + (param < 128 ? 1 : 0);
        for (s8 i = t.head; i >= 0; i = g_voice[i].next2) {
            g_voice[i].pan = t.pan;
            SetVoiceVol_(&g_voice[i], t.gvol);
        }
        break;
    default: break;
    }
}

void VolumeOnly(ITTrack& t)
{
    s32 v;
    if (t.mask & 0x44)
        v = t.volCol <= 64 ? s32(t.volCol * 512) : 0x7FFF;
    else if ((t.mask & 0x20) && t.smp)
        v = s32(SmpVol(t.smp) * 512);
    else
        return;
    SetActiveVol(t, v);
}

void NoteAndVolume(ITTrack& t)
{
    // The low four mask bits mark a note, instrument, volume and command read from this row, and
    // the high four repeat the last ones. Without a note or a newly read instrument, there is
    // nothing to start.
    if (!(t.mask & 0x13)) {
        VolumeOnly(t);
        return;
    }
    if (t.note >= 120) {
        StopActive(t);
        return;
    }
    // cmd keeps its value from earlier rows, so the mask must show that a command applies to this
    // one.
    if ((t.mask & 0x88) && t.cmd == 7) {
        VolumeOnly(t);
        return;
    }
    if (t.realNote >= 120 || !t.smp)
        return;
    const s32 v = (t.mask & 0x44) ? s32(t.volCol * 512) : s32(SmpVol(t.smp) * 512);
    t.curVol = v < 0x7FFF ? v : 0x7FFF;
    // Slides in this and later rows start from this period, although PlayNote works out its own
    // rate from the note.
    t.period = s32(kAmigaNote[t.realNote]);
    PlayNote(t);
}

// The keyboard's note and sample for the track's note.
void Resolve(ITTrack& t)
{
    if (t.note >= 120) {
        t.realNote = t.note;
        return;
    }
    t.realNote = t.ins ? s_mod[t.ins + 64 + 2 * t.note] : t.note;
}

void ReadRow()
{
    for (;;) {
        const u8 c = RowByte();
        if (!c)
            return;
        // Channels count from 1 and the top bit announces a new mask: 0x83 is channel index 2 with
        // a mask byte to follow, 0x03 the same channel with its old mask.
        const u32 ch = u32(c - 1) & 63;
        if (c & 0x80)
            s_mask[ch] = RowByte();
        const u8 mask = s_mask[ch];
        u8 note = 0, ins = 0, vol = 0, cmd = 0, param = 0;
        if (mask & 1)
            note = RowByte();
        if (mask & 2)
            ins = RowByte();
        if (mask & 4)
            vol = RowByte();
        if (mask & 8) {
            cmd = RowByte();
            param = RowByte();
        }
        if (ch >= kTracks)
            continue; // read past: the player keeps 32 tracks
        ITTrack& t = s_trk[ch];
        t.mask = mask;
        if (mask & 1)
            t.note = note;
        if (mask & 2) {
            // Instrument 0 wraps to the largest u32 and fails the range tests below, which leaves
            // the track without a sample. The note has to be stored first, because the keyboard
            // lookup uses it.
            t.insNum = u32(ins) - 1;
            u32 smpIndex;
            if (UsesInstruments()) {
                t.ins = t.insNum < kMaxIns && t.insNum < s_numIns ? s_ins[t.insNum] : 0;
                smpIndex = t.ins && t.note < 120 ? s_mod[t.ins + 64 + 2 * t.note + 1] : kMaxSmp;
            } else {
                smpIndex = t.insNum;
            }
            t.smp = smpIndex < kMaxSmp && smpIndex < s_numSmp ? s_smp[smpIndex] : 0;
        }
        if (mask & 4)
            t.volCol = vol;
        if (mask & 8) {
            t.cmd = cmd;
            t.param = param;
        }
        Resolve(t);
        // A track that is off starts no notes, but its effects still run, so tempo changes and
        // jumps written on it keep working.
        if (t.state & 1)
            NoteAndVolume(t);
        if (mask & 0x88)
            Effects(t);
    }
}

void ProcessRow()
{
    for (ITTrack& t : s_trk) {
        // Interpolate stops just short of the row's end, so the slide is completed here before its
        // flag is cleared.
        if (t.active && (t.flags & F_VOLSLIDE)) {
            t.curVol = Clamp7FFF(t.volBase + t.volSlide);
            t.active->vol = t.curVol;
        }
        t.prevFlags = t.flags;
        t.flags = 0;
    }
    s_song.tick = 0;
    if (--s_song.rowsLeft == 0) {
        if (!NextPattern()) {
            Port_Log("song: a module whose order list names no playable pattern stops");
            StopAll();
            g_musicState = MUSIC_STOP;
            return;
        }
        for (u32 i = 0; i < kTracks; i++) {
            // Deferred switches wait for a new pattern. A track in both masks ends up on, because
            // SwitchOff is skipped for it.
            if ((g_trkOff >> i & 1) && !(g_trkOn >> i & 1))
                SwitchOff(s_trk[i]);
            if (g_trkOn >> i & 1)
                s_trk[i].state |= 1;
        }
        g_trkOn = g_trkOff = 0;
    }
    ReadRow();
}

void ProcessIT(s32 time)
{
    s_song.tickFrac += u32(u64(u32(time > 0 ? time : 0)) * s_song.tickStep >> 16);
    if (s_song.tickFrac < 0x10000) {
        Interpolate();
        return;
    }
    // The fraction carries over but whole extra ticks are dropped, so a call advances the song by
    // one tick at most.
    s_song.tickFrac &= 0xFFFF;
    if (++s_song.tick >= s_song.speed) {
        ProcessRow();
        return;
    }
    TickSlides();
    Interpolate();
}

void StartSong()
{
    s_song.order = 0;
    s_song.nextOrder = -1;
    s_song.tempoScale = 0x10000;
    s_song.tick = 0;
    s_song.tickFrac = 0;
    s_song.speed = SpeedOf();
    s_song.tempo = TempoOf(s_mod[51]);
    s_song.globalVol = GlobalVolOf();
    // With one row left and no pattern chosen yet, the first ProcessRow fetches the first playable
    // pattern.
    s_song.rowsLeft = 1;
    s_song.tickStep = TickStep(s_song.tempoScale, s_song.tempo);
    memset(s_mask, 0, sizeof s_mask);
    for (u32 i = 0; i < kTracks; i++) {
        ITTrack& t = s_trk[i];
        // This forgets the track's voice list without stopping anything, so the voices must have
        // been stopped before.
        t = ITTrack{};
        t.head = -1;
        t.index = i;
        t.note = 60;
        t.chVol = s_mod[128 + i];
        t.vol = 0x8000;
        t.panSep = -0x8000;
        t.priority = 16;
        const u8 pan = s_mod[64 + i];
        if (!(pan & 0x80)) {
            t.state = 1;
            if (pan == 100) {
                t.panSep = 0x7FFF;
            } else if (pan == 64) {
                t.pan = 32767;
            } else {
                // Pan 0 gives -32767, 16 gives -16383, 32 gives 0 and 48 gives 16384. 64 would
                // come to 32768, one above the top value, and so has its own case.
                t.pan = s32(pan) * 1024 - 32768;
                if (t.pan < 0)
                    t.pan++;
            }
        }
        t.gvol = GetITGVol_(t);
    }
    g_trkOn = g_trkOff = 0;
}

void DestroyIT_()
{
    // Both resources are tested and cleared separately, so this also works after a load that
    // failed before sound memory was taken.
    if (s_mod)
        OSFreeToHeap(__OSCurrHeap, s_mod);
    s_mod = nullptr;
    if (s_sampleBlock)
        FreeA_(s_sampleBlock);
    s_sampleBlock = 0;
    g_aheap = 0;
}

// The module's tables against its size: false when the module can't be played.
bool CheckModule()
{
    s_numOrders = U16(32);
    s_numIns = U16(34);
    s_numSmp = U16(36);
    s_numPtrn = U16(38);
    const u64 tables = u64(kHeader) + s_numOrders;
    // Each table entry takes 4 bytes: 10 orders, 2 instruments, 3 samples and 4 patterns need 192
    // + 10 + 36 = 238 bytes.
    if (tables + 4 * (u64(s_numIns) + s_numSmp + s_numPtrn) > s_size)
        return false;
    memset(s_ins, 0, sizeof s_ins);
    memset(s_smp, 0, sizeof s_smp);
    memset(s_ptrn, 0, sizeof s_ptrn);
    u32 bad = 0;
    for (u32 i = 0; i < s_numIns && i < kMaxIns; i++) {
        const u32 o = U32(u32(tables + 4 * i));
        if (o >= kHeader && u64(o) + kInsSize <= s_size)
            s_ins[i] = o;
        else
            bad++;
    }
    for (u32 i = 0; i < s_numSmp && i < kMaxSmp; i++) {
        const u32 o = U32(u32(tables + 4 * (s_numIns + u64(i))));
        if (o >= kHeader && u64(o) + kSmpSize <= s_size)
            s_smp[i] = o;
        else
            bad++;
    }
    for (u32 i = 0; i < s_numPtrn && i < kMaxPtrn; i++) {
        const u32 o = U32(u32(tables + 4 * (s_numIns + u64(s_numSmp) + i)));
        if (o >= kHeader && u64(o) + 8 <= s_size)
            s_ptrn[i] = o;
        else if (o)
            bad++;
    }
    if (bad)
        Port_Log("song: %u of a module's instruments, samples or patterns lie outside its %u bytes; not played", bad,
                 s_size);
    return true;
}

// The samples to sound memory; each one's data must lie in the bank.
bool CreateIT_(const u8* bank, u32 bankRoom)
{
    u64 blockSize = 0;
    for (u32 i = 0; i < kMaxSmp; i++) {
        const u32 o = s_smp[i];
        if (!o)
            continue;
        const u64 bytes = u64(SmpLength(o)) * (SmpWide(o) ? 2 : 1);
        // The first sample is taken to start at the beginning of the bank, whatever its data field
        // says.
        const u64 data = i == 0 ? 0 : SmpData(o);
        const bool loopOk = !(SmpFlags(o) & 0x10) || (SmpLoopBegin(o) < SmpLoopEnd(o) && SmpLoopEnd(o) <= SmpLength(o));
        if (!bytes || data + bytes > bankRoom || !loopOk || (SmpWide(o) && data % 2)) {
            s_smp[i] = 0;
            continue;
        }
        // The bank is copied as one block up to the furthest sample end, so offsets between
        // samples stay valid.
        if (data + bytes > blockSize)
            blockSize = data + bytes;
    }
    if (!blockSize)
        return false;
    const u32 block = HAllocA_(u32(blockSize));
    if (!block)
        return false;
    s_sampleBlock = block;
    g_aheap = block;
    MemCpyA_(block, Port_PtrToHandle(bank), u32(blockSize));
    for (u32 i = 0; i < kMaxSmp; i++) {
        const u32 o = s_smp[i];
        if (!o)
            continue;
        // The data field changes from a bank offset to a sound memory address, counted in 16-bit
        // units for wide samples: block 0x4000 plus offset 0x200 becomes 0x2100. This must happen
        // once per copy; the pack's module keeps its offsets.
        u32 addr = (i == 0 ? 0 : SmpData(o)) + block;
        if (SmpWide(o))
            addr /= 2;
        Put32(o + 72, addr);
    }
    return true;
}

// Play sets the module to its start from the first state and after a stop;
// restart always does.
bool ITPlayStartsOver(s32 prev) { return prev == 0 || prev == 3; }
bool ITRestartStartsOver(s32) { return true; }

const SongPlayer kITPlayer = {&s_loaded, SetITState,        EachVoice,           StartSong, StopAll,
                              ProcessIT, ITPlayStartsOver, ITRestartStartsOver, DestroyIT_};

} // namespace

s32 AudioIT_Create()
{
    s_song = ITSong{};
    for (u32 i = 0; i < kTracks; i++) {
        s_trk[i] = ITTrack{};
        s_trk[i].head = -1;
        s_trk[i].index = i;
    }
    s_loaded = false;
    return 1;
}

s32 AudioIT_Init()
{
    if (s_loaded)
        Music_UnloadSong(kITPlayer);
    // StartSong resets the tempo scale but not the pitch, so a pitch set later outlasts a restart.
    s_song.pitch = 0x10000;
    s_trk[0].head = -1;
    s_trk[0].active = nullptr;
    return 1;
}

void AudioIT_Destroy() {}

void CreateIT(void* module, void* bank)
{
    WatchCall("CreateIT");
    if (!module || !bank)
        return;
    // The old song goes before the new one is checked, so a failed load leaves no music.
    if (s_loaded)
        DestroyIT();
    u32 songRoom, bankRoom;
    if (!Music_SongRoom(module, bank, &songRoom, &bankRoom) || songRoom < kHeader) {
        Port_Log("song: a module or its samples lie outside its pack's sound data; no music");
        return;
    }
    u32 size;
    memcpy(&size, static_cast<u8*>(module) + 56, 4);
    if (size < kHeader || size > songRoom) {
        Port_Log("song: a module of %u bytes doesn't fit its pack's %u bytes; no music", size, songRoom);
        return;
    }
    s_mod = static_cast<u8*>(OSAllocFromHeap(__OSCurrHeap, size));
    if (!s_mod) {
        Port_Log("song: no game memory for a module of %u bytes; no music", size);
        return;
    }
    memcpy(s_mod, module, size);
    s_size = size;
    Put32(60, 1);
    if (!CheckModule()) {
        Port_Log("song: a module whose tables don't fit its %u bytes; no music", size);
        DestroyIT_();
        return;
    }
    if (!CreateIT_(static_cast<const u8*>(bank), bankRoom)) {
        Port_Log("song: no sound memory or no playable sample for a module; it is silent");
        // Without samples PlayNote returns early, but the module still counts as loaded and its
        // rows go on.
        memset(s_smp, 0, sizeof s_smp);
    }
    memcpy(g_musicTitle, s_mod + 4, 26);
    g_musicTitle[26] = 0;
    s_loaded = true;
    DestroySongVoice = DestroyITVoice;
}

void DestroyIT()
{
    WatchCall("DestroyIT");
    if (s_loaded)
        Music_UnloadSong(kITPlayer);
}

s32 SetITState(s32 state)
{
    WatchCall("SetITState", {state});
    return Music_SetSongState(kITPlayer, state);
}

void SetITVol()
{
    WatchCall("SetITVol");
    if (!s_loaded)
        return;
    for (ITTrack& t : s_trk)
        ApplyGVol(t);
}

void SetITPitch(u32 pitch)
{
    WatchCall("SetITPitch", {s64(pitch)});
    if (!s_loaded)
        return;
    s_song.pitch = pitch;
    for (ITTrack& t : s_trk)
        for (s8 i = t.head; i >= 0; i = g_voice[i].next2)
            if (g_voice[i].state) {
                g_voice[i].pitch = pitch;
                SetVoiceRate_(&g_voice[i]);
            }
}

void SetITTempo(u32 scale)
{
    WatchCall("SetITTempo", {s64(scale)});
    if (!s_loaded)
        return;
    // The scale stays just below double speed; 0x10000 is normal and 0x8000 half.
    s_song.tempoScale = scale < 0x1FFFF ? scale : 0x1FFFF;
    s_song.tickStep = TickStep(s_song.tempoScale, s_song.tempo);
}

void SetITOrder(s32 order, s32 deferred)
{
    WatchCall("SetITOrder", {order, deferred});
    if (!s_loaded || order < 0 || u32(order) >= s_numOrders)
        return;
    s_song.nextOrder = order;
    // An immediate change waits for the next row, a deferred one for the end of the pattern.
    if (!deferred)
        s_song.rowsLeft = 1;
}

void SetITTrackPriority(s32 track, s32 p)
{
    WatchCall("SetITTrackPriority", {track, p});
    if (!s_loaded)
        return;
    if (track < 0 || u32(track) >= kTracks)
        return;
    ITTrack& t = s_trk[track];
    // Doubling leaves odd values for voices that are no longer active: for p = 8 the active voice
    // gets 16, while a track without one gives its remaining voices 15.
    t.priority = u32(2 * p);
    if (t.active) {
        t.active->priority = u8(2 * p);
        SetVoicePriority_(t.active);
        return;
    }
    for (s8 i = t.head; i >= 0; i = g_voice[i].next2) {
        g_voice[i].priority = u8(2 * p - 1);
        SetVoicePriority_(&g_voice[i]);
    }
}

void SetITTrackOn(u32 mask, s32 deferred)
{
    WatchCall("SetITTrackOn", {s64(mask), deferred});
    if (!s_loaded)
        return;
    if (deferred) {
        g_trkOn |= mask;
        return;
    }
    // Switching on starts nothing by itself; the track sounds again from its next note. Switching
    // off stops its voices at once.
    for (u32 i = 0; i < kTracks; i++)
        if (mask >> i & 1)
            s_trk[i].state |= 1;
}

void SetITTrackOff(u32 mask, s32 deferred)
{
    WatchCall("SetITTrackOff", {s64(mask), deferred});
    if (!s_loaded)
        return;
    if (deferred) {
        g_trkOff |= mask;
        return;
    }
    for (u32 i = 0; i < kTracks; i++)
        if (mask >> i & 1)
            SwitchOff(s_trk[i]);
}

void SetITTrackVol(s32 track, s32 vol)
{
    WatchCall("SetITTrackVol", {track, vol});
    if (!s_loaded)
        return;
    if (track < 0 || u32(track) >= kTracks)
        return;
    s_trk[track].vol = u32(vol);
    ApplyGVol(s_trk[track]);
}

const MusicHooks g_itHooks = {DestroyIT,  SetITState,         SetITVol,     SetITPitch,     SetITTempo,
                              SetITOrder, SetITTrackPriority, SetITTrackOn, SetITTrackOff, SetITTrackVol};
