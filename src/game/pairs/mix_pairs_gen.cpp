// mix_pairs_gen.cpp -- build step: reads the pairing table's text form,
// checks it and writes the C++ source that carries it in the program.
//
// Text form, one statement a line, "#" to the end of a line is a comment:
//   pack ARCHIVE TYPE ID TEXTURES SOUNDS
//   GC PC PS2 PROTO        (one row per texture, then per sound; "-" where a release lacks it)
// Each pack's rows follow its pack line and must number TEXTURES + SOUNDS.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One pack line of the table. Its first member counts whole rows, not values, so the pack owns
// rows first to first + textures + sounds - 1 of the list shared by the packs.
struct Pack {
    std::string archive;
    unsigned long type = 0, id = 0, first = 0, textures = 0, sounds = 0;
};

int Fail(const char* file, int line, const std::string& why)
{
    fprintf(stderr, "%s:%d: %s\n", file, line, why.c_str());
    return 1;
}

// Base 0 lets strtoull take decimal, 0x hex and octal, so "010" reads as 8. The first character
// must be a digit because strtoull itself would skip blanks and accept a sign, turning "-1" into a
// huge value. The output is written only on success.
bool Number(const std::string& s, unsigned long max, unsigned long* out)
{
    if (s.empty() || !isdigit(static_cast<unsigned char>(s[0])))
        return false;
    // strtoull sets errno on overflow but does not clear it, so a stale error would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno || *end || v > max)
        return false;
    *out = static_cast<unsigned long>(v);
    return true;
}

// The name is pasted unescaped into a C++ string literal further down; the permitted characters
// include no quote or backslash that could break it.
bool PlainArchive(const std::string& s)
{
    if (s.empty() || s.size() > 63)
        return false;
    // The cast matters: isalnum is undefined for a negative char.
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: mix-pairs-gen TABLE.txt OUT.cpp\n");
        return 2;
    }
    const char* in = argv[1];
    std::ifstream f(in);
    if (!f)
        return Fail(in, 0, "cannot read");
    std::vector<Pack> packs;
    std::vector<unsigned long> rows; // four a row
    std::string text;
    int lineNo = 0;
    // Checks the newest pack's row count. It has to run before another pack is added and once more
    // after the last line, and it reports the line where the shortage or excess was noticed, not
    // the pack line.
    auto packDone = [&](int at) -> bool {
        if (packs.empty())
            return true;
        const Pack& p = packs.back();
        // With first at 10 and 60 values stored, 60 / 4 - 10 gives 5 rows for this pack.
        const unsigned long have = rows.size() / 4 - p.first;
        if (have != p.textures + p.sounds) {
            Fail(in, at, p.archive + ": " + std::to_string(have) + " rows, the pack line counts " +
                             std::to_string(p.textures + p.sounds));
            return false;
        }
        return true;
    };
    while (std::getline(f, text)) {
        lineNo++;
        const size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.empty())
            continue;
        if (w[0] == "pack") {
            if (!packDone(lineNo))
                return 1;
            Pack p;
            if (w.size() != 6)
                return Fail(in, lineNo, "a pack line is: pack ARCHIVE TYPE ID TEXTURES SOUNDS");
            if (!PlainArchive(w[1]))
                return Fail(in, lineNo, "archive name \"" + w[1] + "\" is not 1 to 63 letters, digits, _ - .");
            p.archive = w[1];
            if (!Number(w[2], 255, &p.type) || !Number(w[3], 0xFFFFFFFFul, &p.id) ||
                !Number(w[4], 0xFFFFul, &p.textures) || !Number(w[5], 0xFFFFul, &p.sounds))
                return Fail(in, lineNo, "type 0-255, id 32-bit, texture and sound counts 0-65535");
            // The same type and id may occur under another archive. Names that differ just in case
            // count as equal.
            for (const Pack& o : packs)
                if (o.type == p.type && o.id == p.id && strcasecmp(o.archive.c_str(), p.archive.c_str()) == 0)
                    return Fail(in, lineNo, "pack " + p.archive + " listed twice");
            p.first = rows.size() / 4;
            packs.push_back(p);
            continue;
        }
        if (packs.empty())
            return Fail(in, lineNo, "a row before any pack line");
        if (w.size() != 4)
            return Fail(in, lineNo, "a row is four indices: gc pc ps2 proto");
        // A "-" keeps 0xFFFF, the mark for a missing index, which is why a real index must stop at
        // 65534.
        for (const std::string& s : w) {
            unsigned long v = 0xFFFF;
            if (s != "-" && !Number(s, 0xFFFE, &v))
                return Fail(in, lineNo, "index \"" + s + "\" is not 0-65534 or -");
            rows.push_back(v);
        }
        if (rows.size() / 4 > 0xFFFFFFul)
            return Fail(in, lineNo, "too many rows");
    }
    // The last pack has no pack line after it to trigger its check.
    if (!packDone(lineNo))
        return 1;

    std::string out = "// Generated from src/game/pairs at build time; edit the table's text there.\n"
                      "#include \"port_mix_pairs.h\"\n\n";
    // Both counts stay 0 for an empty table, although each array then holds one filler element, so
    // readers must go by the counts.
    out += "const u32 g_portMixNumPairPacks = " + std::to_string(packs.size()) + ";\n";
    out += "const u32 g_portMixNumPairs = " + std::to_string(rows.size() / 4) + ";\n";
    // An empty table still needs one element: C++ has no arrays of none.
    out += "const PortMixPairPack g_portMixPairPacks[] = {\n";
    for (const Pack& p : packs)
        out += "    {\"" + p.archive + "\", " + std::to_string(p.type) + ", " + std::to_string(p.id) + "u, " +
               std::to_string(p.first) + ", " + std::to_string(p.textures) + ", " + std::to_string(p.sounds) + "},\n";
    if (packs.empty())
        out += "    {\"\", 0, 0, 0, 0, 0},\n";
    out += "};\nconst u16 g_portMixPairs[][4] = {\n";
    for (size_t i = 0; i < rows.size(); i += 4)
        out += "    {" + std::to_string(rows[i]) + ", " + std::to_string(rows[i + 1]) + ", " +
               std::to_string(rows[i + 2]) + ", " + std::to_string(rows[i + 3]) + "},\n";
    if (rows.empty())
        out += "    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},\n";
    out += "};\n";

    // Written only when changed, so an unchanged table rebuilds nothing.
    const std::string outPath = argv[2];
    // Binary mode on both the read and the write keeps the comparison byte for byte.
    std::ifstream old(outPath, std::ios::binary);
    if (old) {
        std::stringstream have;
        have << old.rdbuf();
        if (have.str() == out)
            return 0;
    }
    // Writing beside the target and renaming leaves the old output in place when the write fails.
    std::ofstream o(outPath + ".tmp", std::ios::binary);
    o << out;
    // Closing flushes the buffer, and that can fail too, so the stream is tested after the close.
    o.close();
    if (!o || std::rename((outPath + ".tmp").c_str(), outPath.c_str()) != 0)
        return Fail(outPath.c_str(), 0, "cannot write");
    return 0;
}
