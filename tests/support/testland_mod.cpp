// testland_mod.cpp -- uid://testland, the mod that make-testland packs as
// testland.qmod beside the data folder's archives: its manifest and readme,
// and whatever content the mods read, as they come to read it.
#include "mods_writer.h"

ModsWriter::Mod ModsWriter::TestlandMod()
{
    Mod m;
    m.id = "uid://testland";
    m.name = "Testland";
    m.members = "\"version\": \"1.0\",\n  \"description\": \"The synthetic world's own mod.\"";
    m.files.push_back({"readme.md", "# Testland\n\nA mod made by make-testland for the tests and for runs by hand.\n"});
    return m;
}
