// emitter_writer.cpp -- emitter descriptions and sound sequences in a blob.
#include "emitter_writer.h"

#include "emitter.h"
#include "sound_sequence.h"

namespace EmitterWriter {

using PackWriter::Blob;

// Links need both ends, so records go in from the leaves up: sounds, one-word lists, keys, then
// the info. A silent key pushes zeros to both vectors, which keeps sounds[i] and lists[i] in step
// with keys[i].
SoundSeqAt Write(Blob& b, const SoundSeqSpec& s)
{
    SoundSeqAt at;
    std::vector<u32> lists;
    for (const SoundKey& k : s.keys) {
        if (!k.sound) {
            at.sounds.push_back(0);
            lists.push_back(0);
            continue;
        }
        SoundSeqSound sound{};
        sound.type = k.type;
        sound.owner = k.owner;
        sound.volume = 1.0f;
        sound.pitch = 1.0f;
        sound.sample = k.sample;
        const u32 soundAt = b.Record(sound);
        // The two floats must follow each other directly, as only the first is linked.
        if (k.type == 0 && k.ranged) {
            const u32 range = b.F32(100.0f);
            b.F32(500.0f);
            b.Link(soundAt, &SoundSeqSound::range, range);
        }
        at.sounds.push_back(soundAt);
        const u32 list = b.U32(0);
        b.LinkSlot(list, soundAt);
        lists.push_back(list);
    }
    // Keys are collected first and written together so that they form one array; writing them
    // among the sounds would scatter them.
    std::vector<SoundSeqKey> keys;
    for (const SoundKey& k : s.keys) {
        SoundSeqKey key{};
        key.duration = k.ms;
        key.loopStart = k.loopStart ? 1 : 0;
        key.numSounds = k.sound ? 1 : 0;
        keys.push_back(key);
    }
    const u32 keysAt = b.Records(keys);
    // A zero offset marks a silent key, whose sounds word stays unlinked to match its count of 0.
    for (size_t i = 0; i < keys.size(); i++)
        if (lists[i])
            b.Link(keysAt + u32(i * sizeof(SoundSeqKey)), &SoundSeqKey::sounds, lists[i]);
    SoundSeqInfo info{};
    info.duration = s.duration;
    info.allPlayers = s.allPlayers;
    info.maxInstances = s.maxInstances;
    info.durationRange = s.durationRange;
    info.track.count = u32(keys.size());
    at.info = b.Record(info);
    if (!keys.empty())
        b.Link(at.info, &SoundSeqInfo::track, &KeyTrack::keys, keysAt);
    return at;
}

u32 Write(Blob& b, const EmitterSpec& e)
{
    std::vector<u32> scripts;
    for (u32 i = 0; i < e.effects; i++) {
        // A given script is shared by all entries. Without one, each entry gets its own two zero
        // words, so the offsets differ.
        if (e.script) {
            scripts.push_back(e.script);
            continue;
        }
        scripts.push_back(b.U32(0)); // count
        b.U32(0);                    // entries
    }
    // The id words get a loop to themselves so that they lie side by side: the description links
    // just the first and relies on fxCount for the rest.
    std::vector<u32> ids;
    for (u32 i = 0; i < e.effects; i++)
        ids.push_back(b.U32(0));
    for (u32 i = 0; i < e.effects; i++)
        b.LinkSlot(ids[i], scripts[i]);
    EmitterDesc d{};
    d.hasRange = e.range > 0.0f ? 1 : 0;
    d.pickMode = e.pickMode;
    d.limited = e.count > 0 ? 1 : 0;
    d.count = e.count;
    d.delayBase = e.delayBase;
    d.delayRange = e.delayRange;
    d.range = e.range;
    d.speedScale = e.speedScale;
    d.fxCount = e.effects;
    const u32 at = b.Record(d);
    if (!ids.empty())
        b.Link(at, &EmitterDesc::fxIds, ids[0]);
    if (e.soundSeq)
        b.Link(at, &EmitterDesc::soundSeq, e.soundSeq);
    return at;
}

} // namespace EmitterWriter
