/*
 * Builds small songs and their instrument data as byte vectors in memory. MidiTrack's calls append
 * to one vector and return the track, so they chain in playing order; its bytes then go into
 * MidiSong as the single track. MidiBank encodes the sample data first, because its records need
 * the offsets, and then writes a big-endian header that it turns round for the little-endian
 * forms. BuildIt writes a module front to back with zeros where later positions belong, and fills
 * them in through PutLE32 as each part is placed, while the samples collect in a separate bank.
 */
#include "song_writer.h"

#include "adpcm_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace SongWriter {

namespace {

void BE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}
void BE16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void LE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 0; s < 32; s += 8)
        v.push_back(uint8_t(x >> s));
}
void LE16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
// Overwrites four bytes already in the vector; it doesn't grow it, so `at` + 4 must lie within its
// size.
void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[at + i] = uint8_t(x >> (8 * i));
}

} // namespace

// Writes a MIDI variable-length number: seven bits a byte, highest group first, with the top bit
// set on every byte but the last. The groups come out lowest first, so they are stored in tmp and
// pushed in reverse: 200 gives 0x48 then 0x81, written as 81 48. Five bytes are enough for 32
// bits.
MidiTrack& MidiTrack::Delta(uint32_t t)
{
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = uint8_t(t & 0x7F);
    while (t >>= 7)
        tmp[n++] = uint8_t(0x80 | (t & 0x7F));
    while (n)
        bytes.push_back(tmp[--n]);
    return *this;
}
MidiTrack& MidiTrack::Raw(std::initializer_list<uint8_t> b)
{
    bytes.insert(bytes.end(), b);
    return *this;
}
MidiTrack& MidiTrack::Note(uint32_t delta, uint8_t channel, uint8_t note, uint8_t velocity)
{
    // The channel is merged into the status byte, so it must stay below 16.
    return Delta(delta).Raw({uint8_t(0x90 | channel), note, velocity});
}
MidiTrack& MidiTrack::Control(uint32_t delta, uint8_t channel, uint8_t controller, uint8_t value)
{
    return Delta(delta).Raw({uint8_t(0xB0 | channel), controller, value});
}
MidiTrack& MidiTrack::Tempo(uint32_t delta, uint32_t us)
{
    // Only the low 24 bits are kept; 500000 is written as 07 A1 20.
    return Delta(delta).Raw({0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
}
MidiTrack& MidiTrack::Title(uint32_t delta, const char* text)
{
    // The length is written as one byte where MIDI reads a variable-length number, so the text
    // must stay under 128 characters.
    Delta(delta).Raw({0xFF, 0x03, uint8_t(strlen(text))});
    bytes.insert(bytes.end(), text, text + strlen(text));
    return *this;
}
MidiTrack& MidiTrack::End(uint32_t delta) { return Delta(delta).Raw({0xFF, 0x2F, 0x00}); }

std::vector<uint8_t> MidiSong(const std::vector<uint8_t>& events, uint16_t division)
{
    std::vector<uint8_t> s = {'R', 'I', 'F', 'F'};
    // 26 counts what follows the size besides the events: the "MIDI" tag (4), the MThd chunk (8 +
    // 6) and the MTrk tag and length (8).
    BE32(s, uint32_t(26 + events.size()));
    s.insert(s.end(), {'M', 'I', 'D', 'I', 'M', 'T', 'h', 'd'});
    BE32(s, 6);
    // Format 0, which holds exactly one track.
    BE16(s, 0);
    BE16(s, 1);
    BE16(s, division);
    s.insert(s.end(), {'M', 'T', 'r', 'k'});
    BE32(s, uint32_t(events.size()));
    s.insert(s.end(), events.begin(), events.end());
    return s;
}

std::vector<uint8_t> MidiBank(const std::vector<MidiInstrument>& ins, BankForm form)
{
    std::vector<uint8_t> data;
    std::vector<uint32_t> starts, adpcmLengths;
    for (const MidiInstrument& i : ins) {
        // Each instrument starts on an even byte, which matters after an 8-bit one of odd length.
        while (data.size() % 2)
            data.push_back(0);
        starts.push_back(uint32_t(data.size()));
        if (form == BankForm::PS2) {
            const std::vector<uint8_t> a = AdpcmWriter::Encode(i.samples);
            data.insert(data.end(), a.begin(), a.end());
            adpcmLengths.push_back(uint32_t(a.size()));
            continue;
        }
        for (int16_t s : i.samples) {
            if (i.bits == 8) {
                data.push_back(uint8_t(s >> 8));
            } else if (form == BankForm::GameCube) {
                data.push_back(uint8_t(uint16_t(s) >> 8));
                data.push_back(uint8_t(s));
            } else {
                data.push_back(uint8_t(s));
                data.push_back(uint8_t(uint16_t(s) >> 8));
            }
        }
    }
    // The header and each record take 32 bytes, so with two instruments the samples start at 96.
    const uint32_t sampleData = uint32_t(32 + 32 * ins.size());
    std::vector<uint8_t> b = {'R', 'I', 'F', 'X'};
    BE32(b, uint32_t(sampleData + data.size() - 8));
    b.insert(b.end(), {'s', 'n', 'd', 'b'});
    BE32(b, 0);
    BE32(b, uint32_t(ins.size()));
    BE32(b, sampleData);
    BE32(b, 1); // unused; as a PC bank's conversion leaves them
    BE32(b, 0);
    for (size_t k = 0; k < ins.size(); k++) {
        const MidiInstrument& i = ins[k];
        const uint32_t width = i.bits == 8 ? 1 : 2;
        BE32(b, starts[k]);
        BE32(b, uint32_t(i.samples.size() * width));
        // Loops are given in samples but stored in bytes: sample 100 becomes 200 at 16 bits. No
        // loop is stored as all ones.
        BE32(b, i.loop < 0 ? 0xFFFFFFFFu : uint32_t(i.loop) * width);
        BE32(b, i.rate);
        b.insert(b.end(), {0, i.bits, 0, 0, i.program, 0, i.lowNote, i.highNote});
        BE16(b, i.attack);
        BE16(b, i.decay);
        BE16(b, i.sustain);
        BE16(b, i.release);
    }
    if (form == BankForm::PS2) {
        // The ADPCM lengths and loops, and the PC form's byte order.
        for (size_t k = 0; k < ins.size(); k++) {
            const size_t e = 32 + 32 * k;
            // Each ADPCM block packs 28 samples into 16 bytes, and one silent block comes first: a
            // loop at sample 56 is block 2, byte 48. The value is stored big-endian here because
            // the flip below reverses it.
            const uint32_t loop = ins[k].loop < 0 ? 0xFFFFFFFFu : 16 + 16 * uint32_t(ins[k].loop / 28);
            for (int s = 0; s < 4; s++) {
                b[e + 4 + s] = uint8_t(adpcmLengths[k] >> (24 - 8 * s));
                b[e + 8 + s] = uint8_t(loop >> (24 - 8 * s));
            }
        }
        const uint32_t total = uint32_t(sampleData + data.size() - 8);
        for (int s = 0; s < 4; s++)
            b[4 + s] = uint8_t(total >> (24 - 8 * s));
    }
    if (form == BankForm::PC || form == BankForm::PS2) {
        // Every header word and record field the other way round, tagged "RIFF".
        auto flip = [&b](size_t at, size_t n) { std::reverse(b.begin() + long(at), b.begin() + long(at + n)); };
        memcpy(b.data(), "RIFF", 4);
        // The tag at 8 is text and keeps its order, as do the single-byte fields at 16 to 23 of
        // each record.
        for (size_t w : {4, 12, 16, 20, 24, 28})
            flip(w, 4);
        for (size_t k = 0; k < ins.size(); k++) {
            const size_t e = 32 + 32 * k;
            for (size_t w = 0; w < 16; w += 4)
                flip(e + w, 4);
            for (size_t h = 24; h < 32; h += 2)
                flip(e + h, 2);
        }
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<int16_t> Sine(uint32_t length, uint32_t periods)
{
    std::vector<int16_t> s(size_t(length) * periods);
    // The phase restarts every `length` samples, so all periods are identical and loop without
    // drift. A length of 4 gives 0, 16384, 0, -16384.
    for (size_t i = 0; i < s.size(); i++)
        s[i] = int16_t(std::lround(16384.0 * std::sin(2.0 * M_PI * double(i % length) / double(length))));
    return s;
}

void BuildIt(const ItModule& m, std::vector<uint8_t>* module, std::vector<uint8_t>* bankOut)
{
    std::vector<uint8_t> v = {'I', 'M', 'P', 'M'};
    v.resize(30, 0);
    memcpy(v.data() + 4, "test module", 11);
    const bool ins = !m.keyboards.empty();
    LE16(v, 0);
    LE16(v, uint16_t(m.orders.size()));
    LE16(v, uint16_t(m.keyboards.size()));
    LE16(v, uint16_t(m.samples.size()));
    LE16(v, uint16_t(m.patterns.size()));
    LE16(v, 0x214);
    LE16(v, 0x214);
    LE16(v, ins ? 4 : 0);
    LE16(v, 0);
    v.insert(v.end(), {m.globalVol, 48, m.speed, m.tempo, 128, 0});
    LE16(v, 0);
    LE32(v, 0); // size, below
    LE32(v, 0);
    // Fills 64 channel pans up to byte 128, then 64 channel volumes up to 192; the orders must
    // start right there.
    v.resize(128, m.chnPan);
    v.resize(192, m.chnVol);
    v.insert(v.end(), m.orders.begin(), m.orders.end());
    const size_t table = v.size();
    // One offset per instrument, sample and pattern, in that order; `slot` walks the table through
    // all three loops below.
    v.resize(table + 4 * (m.keyboards.size() + m.samples.size() + m.patterns.size()), 0);
    size_t slot = table;
    for (const std::vector<uint8_t>& k : m.keyboards) {
        PutLE32(v, slot, uint32_t(v.size()));
        slot += 4;
        v.resize(v.size() + 64, 0);
        v.insert(v.end(), k.begin(), k.end());
        // A keyboard may hold at most 240 bytes, since this padding is computed unsigned. Shorter
        // ones are filled with zeros.
        v.resize(v.size() + (240 - k.size()), 0);
    }
    std::vector<uint8_t> bank;
    for (const ItSample& s : m.samples) {
        PutLE32(v, slot, uint32_t(v.size()));
        slot += 4;
        const size_t at = v.size();
        v.resize(at + 80, 0);
        memcpy(v.data() + at, "IMPS", 4);
        v[at + 17] = s.globalVol;
        // Bit 0 marks sample data, bit 1 16-bit, bit 4 a loop. ADPCM samples set no loop bit,
        // because their blocks carry the loop.
        v[at + 18] = m.adpcm ? uint8_t(1 | 0x08) : uint8_t(1 | 2 | (s.loop ? 0x10 : 0));
        v[at + 19] = s.vol;
        PutLE32(v, at + 48, uint32_t(s.pcm.size()));
        PutLE32(v, at + 52, s.loopBegin);
        PutLE32(v, at + 56, s.loopEnd ? s.loopEnd : uint32_t(s.pcm.size()));
        PutLE32(v, at + 60, s.c5);
        // An offset into the bank, not the module, taken before this sample's data is appended.
        PutLE32(v, at + 72, uint32_t(bank.size()));
        if (m.adpcm) {
            const std::vector<uint8_t> a = AdpcmWriter::EncodeBank(s.pcm, s.loop ? int(s.loopBegin / 28) : -1);
            bank.insert(bank.end(), a.begin(), a.end());
            continue;
        }
        for (int16_t x : s.pcm) {
            bank.push_back(uint8_t(x));
            bank.push_back(uint8_t(uint16_t(x) >> 8));
        }
    }
    for (const std::vector<ItRow>& p : m.patterns) {
        PutLE32(v, slot, uint32_t(v.size()));
        slot += 4;
        std::vector<uint8_t> packed;
        for (const ItRow& row : p) {
            for (const ItCell& c : row) {
                uint8_t mask = 0;
                mask |= c.note >= 0 ? 1 : 0;
                mask |= c.instrument >= 0 ? 2 : 0;
                mask |= c.volume >= 0 ? 4 : 0;
                mask |= c.command >= 0 ? 8 : 0;
                // The channel is stored from 1, and the top bit announces a mask byte: channel 0
                // gives 0x81. The mask then tells which fields follow.
                packed.push_back(uint8_t((c.channel + 1) | 0x80));
                packed.push_back(mask);
                if (c.note >= 0)
                    packed.push_back(uint8_t(c.note));
                if (c.instrument >= 0)
                    packed.push_back(uint8_t(c.instrument));
                if (c.volume >= 0)
                    packed.push_back(uint8_t(c.volume));
                if (c.command >= 0) {
                    packed.push_back(uint8_t(c.command));
                    packed.push_back(uint8_t(c.param));
                }
            }
            // A zero ends the row, even an empty one; it can't be mistaken for a channel byte,
            // which has its top bit set.
            packed.push_back(0);
        }
        LE16(v, uint16_t(packed.size()));
        LE16(v, uint16_t(p.size()));
        LE32(v, 0);
        v.insert(v.end(), packed.begin(), packed.end());
    }
    // The size word at 56 can be filled only now that everything is appended.
    PutLE32(v, 56, uint32_t(v.size()));
    *module = v;
    *bankOut = bank;
}

} // namespace SongWriter
