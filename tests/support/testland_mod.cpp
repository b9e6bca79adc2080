// testland_mod.cpp -- uid://testland, the mod that make-testland packs as
// testland.qmod beside the data folder's archives: its manifest and readme,
// and whatever content the mods read, as they come to read it.
#include <cmath>

#include "audio_fixtures.h"
#include "mods_writer.h"

namespace {

// A sine of `hz` at `rate`, `frames` long, at half of full scale.
std::string Tone(float hz, uint32_t rate, uint32_t frames)
{
    std::vector<int16_t> s(frames);
    for (uint32_t i = 0; i < frames; i++)
        s[i] = int16_t(std::lround(16000.0 * std::sin(2.0 * M_PI * hz * i / rate)));
    const std::vector<uint8_t> wav = AudioFixtures::Wav16(rate, 1, s);
    return std::string(wav.begin(), wav.end());
}

} // namespace

ModsWriter::Mod ModsWriter::TestlandMod(const std::string& level)
{
    Mod m;
    m.id = "uid://testland";
    m.name = "Testland";
    // A car, an item and a track of its own, each on the data of a base one:
    // started, they are numbered in ids.lock after the base content. The car
    // revs higher than its alias; the world's ground texture turns by 120
    // degrees of hue, its speaker's 440 Hz tone becomes 1,320 Hz (a pitch no
    // other testland sound has) and its song a track of the mod.
    m.members = "\"version\": \"1.0\",\n  \"description\": \"The synthetic world's own mod.\",\n"
                "  \"cars\": {\"uid://testland-racer\": {\"extends\": \"base://FK_Cars/car_1\", \"name\": \"Test Racer\",\n"
                "    \"patch\": {\"CarAInfo/0\": {\"maxRpm\": 6500}}}},\n"
                "  \"items\": {\"uid://testland-item\": {\"extends\": \"base://mcp/item/2\"}},\n"
                "  \"tracks\": {\"uid://testland-track\": {\"extends\": \"base://mcp/track/0\", \"name\": \"Testland Changed\"" +
                std::string(level.empty() ? "" : ", \"level\": \"good.json\"") + "}},\n"
                "  \"recipes\": {\"base://testland/world_texture_0/texture/1\": [{\"op\": \"hue_shift\", \"degrees\": 120}]},\n"
                "  \"sounds\": {\"base://testland/world_0/sound/1\": \"sounds/tone1320.wav\"},\n"
                "  \"music\": {\"base://testland/world_0\": \"music/theme.wav\"}";
    if (!level.empty())
        m.files.push_back({"good.json", level});
    m.files.push_back({"readme.md", "# Testland\n\nA mod made by make-testland for the tests and for runs by hand.\n"});
    // 100 whole periods, so the replacement loops without a click.
    m.files.push_back({"sounds/tone1320.wav", Tone(1320.0f, 26400, 2000)});
    m.files.push_back({"music/theme.wav", Tone(770.0f, 22050, 11025)}); // half a second, looped
    return m;
}
