// testland_mod.cpp -- uid://testland, the mod that make-testland packs as
// testland.qmod beside the data folder's archives: its manifest and readme,
// and whatever content the mods read, as they come to read it.
#include "mods_writer.h"

ModsWriter::Mod ModsWriter::TestlandMod(const std::string& level)
{
    Mod m;
    m.id = "uid://testland";
    m.name = "Testland";
    // A car, an item and a track of its own, each on the data of a base one:
    // started, they are numbered in ids.lock after the base content.
    m.members = "\"version\": \"1.0\",\n  \"description\": \"The synthetic world's own mod.\",\n"
                "  \"cars\": {\"uid://testland-racer\": {\"extends\": \"base://FK_Cars/car_1\", \"name\": \"Test Racer\"}},\n"
                "  \"items\": {\"uid://testland-item\": {\"extends\": \"base://mcp/item/2\"}},\n"
                "  \"tracks\": {\"uid://testland-track\": {\"extends\": \"base://mcp/track/0\"" +
                std::string(level.empty() ? "" : ", \"level\": \"good.json\"") + "}}";
    if (!level.empty())
        m.files.push_back({"good.json", level});
    m.files.push_back({"readme.md", "# Testland\n\nA mod made by make-testland for the tests and for runs by hand.\n"});
    return m;
}
