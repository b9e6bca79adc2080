/*
 * Assembles a level document as text, with no JSON library and no checking of the result. The
 * static helpers return JSON fragments, which callers pass to Part, Append and Patch; these wrap
 * them into objects kept in call order. Text joins the header fields and the three lists, and
 * Write stores that text in a file.
 */
#include "level_writer.h"

#include <cstdio>

#include "test_env.h"

namespace TestEnv {

namespace {

// Nothing is escaped, so the string must hold no quotes, backslashes or control characters.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

} // namespace

// Follows memory order, high digit first within a byte: on a little-endian machine the 32-bit
// value 18 gives "12000000".
std::string LevelDoc::Hex(const void* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; i++) {
        const unsigned char b = static_cast<const unsigned char*>(data)[i];
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Steps p 12 and a 8 become [["p", 12], ["a", 8]] after the root name. The index is written for
// the root "trigger" and ignored otherwise; no steps gives an empty list.
std::string LevelDoc::Root(const std::vector<std::pair<std::string, long long>>& steps, const std::string& root, int index)
{
    std::string s = "{\"root\": " + Quote(root);
    if (root == "trigger")
        s += ", \"index\": " + std::to_string(index);
    s += ", \"steps\": [";
    for (size_t i = 0; i < steps.size(); i++)
        s += (i ? ", [" : "[") + Quote(steps[i].first) + ", " + std::to_string(steps[i].second) + "]";
    return s + "]}";
}

std::string LevelDoc::PartLink(const std::string& id, long long add)
{
    return "{\"part\": " + Quote(id) + ", \"add\": " + std::to_string(add) + "}";
}

std::string LevelDoc::AppendLink(int append, int elem, long long add)
{
    return "{\"append\": " + std::to_string(append) + ", \"elem\": " + std::to_string(elem) +
           ", \"add\": " + std::to_string(add) + "}";
}

std::string LevelDoc::Slot(const std::string& id) { return "{\"slot\": " + Quote(id) + "}"; }

// The second half of a link is inserted unquoted, so it must already be a JSON object such as
// PartLink returns: offset 4 to part b gives [4, {"part": "b", "add": 0}]. Without links the key
// is left out.
void LevelDoc::Part(const std::string& id, const std::string& kind, const std::string& hex,
                    const std::vector<std::pair<long long, std::string>>& links)
{
    std::string s = "{\"id\": " + Quote(id) + ", \"kind\": " + Quote(kind) + ", \"hex\": " + Quote(hex);
    if (!links.empty()) {
        s += ", \"links\": [";
        for (size_t i = 0; i < links.size(); i++)
            s += (i ? ", [" : "[") + std::to_string(links[i].first) + ", " + links[i].second + "]";
        s += "]";
    }
    parts.push_back(s + "}");
}

// The record and the elements are inserted as raw JSON, while `what` is quoted and dropped when
// empty. An empty `elems` is still written as an empty list.
void LevelDoc::Append(const std::string& record, int pointer, int count, int elemSize,
                      const std::vector<std::string>& elems, const std::string& what)
{
    std::string s = "{\"record\": " + record + ", \"pointer\": " + std::to_string(pointer) +
                    ", \"count\": " + std::to_string(count) + ", \"elemSize\": " + std::to_string(elemSize);
    if (!what.empty())
        s += ", \"what\": " + Quote(what);
    s += ", \"elems\": [";
    for (size_t i = 0; i < elems.size(); i++)
        s += (i ? ", " : "") + elems[i];
    appends.push_back(s + "]}");
}

// The target is raw JSON like the links, so a plain name passed here would not be quoted.
void LevelDoc::Patch(const std::string& target, long long offset, const std::string& hex)
{
    patches.push_back("{\"target\": " + target + ", \"offset\": " + std::to_string(offset) + ", \"hex\": " +
                      Quote(hex) + "}");
}

// The text opens with a comment line, so a reader has to accept comments as well as JSON.
// baseTriggers goes in unquoted, unlike name and world.
std::string LevelDoc::Text() const
{
    std::string s = "// a level written by the tests\n{\n  \"format\": \"zolt-level\",\n  \"format_version\": " +
                    std::to_string(formatVersion) + ",\n  \"id\": " + Quote(id);
    if (!name.empty())
        s += ",\n  \"name\": " + Quote(name);
    if (!world.empty())
        s += ",\n  \"world\": " + Quote(world);
    if (!baseTriggers.empty())
        s += ",\n  \"baseTriggers\": " + baseTriggers;
    // A list can start with a comma because format, version and id are always written before it.
    // An empty list leaves its key out.
    auto list = [&](const char* key, const std::vector<std::string>& v) {
        if (v.empty())
            return;
        s += ",\n  \"" + std::string(key) + "\": [";
        for (size_t i = 0; i < v.size(); i++)
            s += (i ? ",\n    " : "\n    ") + v[i];
        s += "\n  ]";
    };
    list("parts", parts);
    list("appends", appends);
    list("patches", patches);
    return s + "\n}\n";
}

bool LevelDoc::Write(const std::string& path) const
{
    const std::string t = Text();
    return WriteFile(path, t.data(), t.size());
}

} // namespace TestEnv
