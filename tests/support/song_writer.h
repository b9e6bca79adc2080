// song_writer.h -- tiny songs for the song players: RIFF "MIDI" containers
// with an instrument bank of sampled instruments, and Impulse Tracker modules
// with their sample block, written as packs hold them.
#pragma once

#include <cstdint>
#include <vector>

namespace SongWriter {

/** A track's events; starts with a tune-request so the marker scan reads in step with the player. */
struct MidiTrack {
    std::vector<uint8_t> bytes = {0x00, 0xF6};
    MidiTrack& Delta(uint32_t ticks);
    MidiTrack& Raw(std::initializer_list<uint8_t> b);
    MidiTrack& Note(uint32_t delta, uint8_t channel, uint8_t note, uint8_t velocity); // velocity 0: off
    MidiTrack& Control(uint32_t delta, uint8_t channel, uint8_t controller, uint8_t value);
    MidiTrack& Tempo(uint32_t delta, uint32_t usPerQuarter);
    MidiTrack& Title(uint32_t delta, const char* text);
    MidiTrack& End(uint32_t delta = 0);
};

/** The container: header fields big-endian, `division` ticks per quarter note. */
std::vector<uint8_t> MidiSong(const std::vector<uint8_t>& events, uint16_t division);

struct MidiInstrument {
    std::vector<int16_t> samples; // written 16-bit, or 8-bit (high bytes) when bits is 8
    uint32_t rate = 32000;        // at note 60
    int32_t loop = 0;             // sample index, -1 none
    uint8_t bits = 16;
    uint8_t program = 0, lowNote = 0, highNote = 127;
    uint16_t attack = 0, decay = 0, sustain = 32767, release = 0;
};

/** How a bank is stored: as the player sees it once a pack is loaded (big-endian header and records,
 *  samples in host order), as a GameCube pack holds it (samples big-endian too), as a PC pack holds
 *  it ("RIFF", everything little-endian), or as a PS2 pack holds it ("RIFF", little-endian, 16-bit
 *  samples as SPU ADPCM after a silent block, a loop as the ADPCM byte of its block; loops on a
 *  multiple of 28 samples). */
enum class BankForm { Loaded, GameCube, PC, PS2 };
std::vector<uint8_t> MidiBank(const std::vector<MidiInstrument>& instruments, BankForm form = BankForm::Loaded);

/** `periods` whole periods of `length` samples each at amplitude 16384. */
std::vector<int16_t> Sine(uint32_t length, uint32_t periods = 1);

struct ItSample {
    std::vector<int16_t> pcm;
    uint32_t c5 = 8000;
    uint8_t vol = 64, globalVol = 64;
    bool loop = true;
    uint32_t loopBegin = 0, loopEnd = 0; // 0: the whole sample
};

/** One channel's entry in a row; -1 leaves a field out. */
struct ItCell {
    uint8_t channel; // 0-based, up to 63
    int note = -1, instrument = -1, volume = -1;
    int command = -1, param = 0;
};
using ItRow = std::vector<ItCell>;

struct ItModule {
    uint8_t speed = 6, tempo = 125, globalVol = 128;
    std::vector<uint8_t> orders;
    std::vector<std::vector<ItRow>> patterns;
    std::vector<ItSample> samples;
    std::vector<std::vector<uint8_t>> keyboards; // 240 bytes each; instruments used when any
    uint8_t chnPan = 32, chnVol = 64;
    // The PS2 prototype's form: samples as SPU ADPCM in the bank (no silent
    // block), flagged by bit 3, a loop kept only by the blocks' loop-start and
    // repeat flags (loops on a multiple of 28 samples, to the sample's end).
    bool adpcm = false;
};

/** The module (its `size` word filled) and the sample block it refers to. */
void BuildIt(const ItModule& m, std::vector<uint8_t>* module, std::vector<uint8_t>* bank);

} // namespace SongWriter
