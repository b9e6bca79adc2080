/*
 * Turns a Mod description into the bytes a mod ships with and puts them on disk or into a zip held
 * in memory. Both routes start at Files, which builds the manifest first and the digest list last,
 * since the list covers everything before it. WriteFolder stores that list as a directory tree,
 * while Entries and Zip turn it into an archive. The functions that switch mods on or off keep no
 * state here: they change ZOLT_MODS_DIR, then call Port_ModsScan, and the scan must come last.
 */
#include "mods_writer.h"

#include <mbedtls/sha256.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mods.h"
#include "test_env.h"

namespace ModsWriter {

namespace {

std::string Quoted(const std::string& s)
{
    std::string q = "\"";
    // The unsigned type matters: bytes of 0x80 and above would be negative as signed chars and
    // fall into the escape branch, while here UTF-8 text passes through unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20) {
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", c);
            q += u;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

std::string Sha256(const std::string& bytes)
{
    unsigned char sum[32];
    // The last argument, 0, selects SHA-256 rather than SHA-224, which fills all 32 bytes of sum.
    mbedtls_sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum, 0);
    std::string hex;
    for (unsigned char b : sum) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Appends the low 16 bits with the low byte first, as zip fields need; higher bits are dropped, so
// callers keep v below 65536.
void Put16(std::vector<u8>& out, u32 v)
{
    out.push_back(u8(v));
    out.push_back(u8(v >> 8));
}
void Put32(std::vector<u8>& out, u32 v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Compresses in a single call: deflateBound gives room for the worst case, so Z_FINISH can
// complete without a loop, and total_out then trims the buffer to the real length.
std::string Deflate(const std::string& bytes)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); // raw, as zip holds it
    std::string out(deflateBound(&z, uLong(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

// A manifest given whole wins over id, name and members. Otherwise members is pasted in as it
// stands, so it must be valid JSON members without a leading comma.
std::string Manifest(const Mod& mod)
{
    if (!mod.manifest.empty())
        return mod.manifest;
    std::string m = "// written by the mods writer\n{\n  \"id\": " + Quoted(mod.id) + ",\n  \"format_version\": 1";
    if (!mod.name.empty())
        m += ",\n  \"name\": " + Quoted(mod.name);
    if (!mod.members.empty())
        m += ",\n  " + mod.members;
    return m + "\n}\n";
}

std::string CheckJson(const std::string& id, const std::vector<File>& files)
{
    std::string c = "{\n  \"tool\": \"tools/qdl_mod.py\",\n  \"format_version\": 1,\n  \"tool_version\": 2,\n"
                    "  \"mod\": " +
                    Quoted(id) + ",\n  \"result\": \"no game data found\",\n  \"files\": {";
    for (size_t i = 0; i < files.size(); i++)
        c += std::string(i ? "," : "") + "\n    " + Quoted(files[i].name) +
             ": {\"size\": " + std::to_string(files[i].bytes.size()) + ", \"sha256\": \"" + Sha256(files[i].bytes) +
             "\"}";
    return c + "\n  }\n}\n";
}

std::vector<File> Files(const Mod& mod)
{
    // The manifest goes first so that CheckJson sees it among the files.
    std::vector<File> files = {{"mod.jsonc", Manifest(mod)}};
    files.insert(files.end(), mod.files.begin(), mod.files.end());
    // CheckJson runs before push_back adds its result, so check.json doesn't list itself.
    files.push_back({"check.json", CheckJson(mod.id, files)});
    return files;
}

// Stops at the first file that can't be written and leaves the earlier ones in place. Directory
// errors go into ec without throwing.
bool WriteFolder(const std::string& dir, const std::vector<File>& files)
{
    std::error_code ec;
    for (const File& f : files) {
        const std::filesystem::path path = std::filesystem::path(dir) / f.name;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (!TestEnv::WriteFile(path.string(), f.bytes.data(), f.bytes.size()))
            return false;
    }
    return true;
}

// Fills two buffers in one pass: out takes each local header with its data, dir the matching
// central records. The directory can only be appended after the loop, as its position depends on
// the size of all the data.
std::vector<u8> Zip(const std::vector<Entry>& entries, size_t trailing)
{
    constexpr u32 kDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01, 00:00
    std::vector<u8> out, dir;
    for (const Entry& e : entries) {
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const std::string data = e.deflate ? Deflate(e.bytes) : e.bytes;
        // The checksum covers the uncompressed bytes even for a deflated entry, because readers
        // check it after unpacking.
        const u32 crc = u32(crc32(0, reinterpret_cast<const Bytef*>(e.bytes.data()), uInt(e.bytes.size())));
        // Folders and deflated entries need zip version 2.0 (20) to extract; a plain stored file
        // needs 1.0 (10).
        const u32 method = e.deflate ? 8 : 0, need = e.deflate || folder ? 20 : 10;
        // Offset of this entry's local header, taken before anything is written; the central
        // record points back to it.
        const u32 at = u32(out.size());
        Put32(out, 0x04034B50);
        // In order: version needed, flags, method, time and date. The central record repeats these
        // after its own "made by" field, and both copies must agree.
        for (u32 v : {need, 0u, method, 0u, kDate})
            Put16(out, v);
        for (u32 v : {crc, u32(data.size()), u32(e.bytes.size())})
            Put32(out, v);
        Put16(out, u32(e.name.size()));
        Put16(out, 0);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), data.begin(), data.end());

        Put32(dir, 0x02014B50);
        for (u32 v : {0x031Eu, need, 0u, method, 0u, kDate}) // made on Unix
            Put16(dir, v);
        for (u32 v : {crc, u32(data.size()), u32(e.bytes.size())})
            Put32(dir, v);
        for (u32 v : {u32(e.name.size()), 0u, 0u, 0u, 0u})
            Put16(dir, v);
        // The upper 16 bits hold the Unix mode, a directory with 0755 or a regular file with 0644;
        // 0x10 is the DOS directory attribute.
        Put32(dir, folder ? (040755u << 16) | 0x10 : 0100644u << 16);
        Put32(dir, at);
        dir.insert(dir.end(), e.name.begin(), e.name.end());
    }
    const u32 dirAt = u32(out.size());
    out.insert(out.end(), dir.begin(), dir.end());
    Put32(out, 0x06054B50);
    // Two disk numbers, then the entry count for this disk and for the whole archive, equal
    // because there is one disk.
    for (u32 v : {0u, 0u, u32(entries.size()), u32(entries.size())})
        Put16(out, v);
    Put32(out, u32(dir.size()));
    Put32(out, dirAt);
    Put16(out, u32(std::min<size_t>(trailing, 0xFFFF)));
    out.insert(out.end(), trailing, 'x');
    return out;
}

std::vector<Entry> Entries(const std::vector<File>& files)
{
    std::vector<Entry> entries;
    for (const File& f : files)
        entries.push_back({f.name, f.bytes});
    return entries;
}

std::vector<u8> Package(const Mod& mod) { return Zip(Entries(Files(mod))); }

std::string TurnOnAMod()
{
    const std::string dir = TestEnv::MakeTempDir("mods");
    Mod m;
    m.name = "Sample";
    WriteFolder(dir + "/sample", Files(m));
    setenv("ZOLT_MODS_DIR", dir.c_str(), 1);
    Port_ModsScan();
    return dir;
}

// Copies the tracks in as track0, track1 and so on, builds one JSON list of them, and gives that
// same list to each id.
std::string MusicMod(const std::string& archive, u32 type, const std::vector<u32>& ids,
                     const std::vector<PortModMusic>& tracks)
{
    static const char* const kTypes[] = {"car",   "interface",     "item",     "link",  "world", "collision",
                                         "world_texture", "geometry", "share", "audio", "music"};
    Mod m;
    m.id = "uid://music";
    std::string list;
    std::string intro;
    for (size_t i = 0; i < tracks.size(); i++) {
        const PortModMusic& t = tracks[i];
        const std::string path = t.path ? t.path : "";
        const size_t dot = path.rfind('.');
        // The index keeps names unique even when two tracks share a source file name; only the
        // extension is kept, so "a/song.ogg" at index 2 becomes "track2.ogg".
        const std::string name = "track" + std::to_string(i) + (dot == std::string::npos ? "" : path.substr(dot));
        const std::vector<u8> bytes = TestEnv::ReadFile(path);
        m.files.push_back({name, std::string(bytes.begin(), bytes.end())});
        // A side file of loop points goes with its track.
        const std::vector<u8> side = TestEnv::ReadFile(path + ".loop.txt");
        if (!side.empty())
            m.files.push_back({name + ".loop.txt", std::string(side.begin(), side.end())});
        // An intro gets no list entry of its own. Its name waits for the next ordinary track,
        // which uses it once and clears it; of two intros in a row the later one counts.
        if (t.intro) {
            intro = name;
            continue;
        }
        std::string e = "{\"file\": \"" + name + "\"";
        if (!intro.empty())
            e += ", \"intro\": \"" + intro + "\"";
        intro.clear();
        // Zero is a real loop start, so only negative values are left out, whereas a loop end of
        // zero is left out too.
        if (t.loopStart >= 0)
            e += ", \"loopStart\": " + std::to_string(t.loopStart);
        if (t.loopEnd > 0)
            e += ", \"loopEnd\": " + std::to_string(t.loopEnd);
        if (!t.loop)
            e += ", \"loop\": false";
        e += ", \"volume\": " + std::to_string(t.volume) + "}";
        list += (list.empty() ? "" : ", ") + e;
    }
    std::string members;
    for (u32 id : ids)
        members += std::string(members.empty() ? "" : ", ") + "\"base://" + archive + "/" + kTypes[type < 11 ? type : 0] +
                   "_" + std::to_string(id) + "\": [" + list + "]";
    m.members = "\"music\": {" + members + "}";
    const std::string dir = TestEnv::MakeTempDir("mods");
    WriteFolder(dir + "/music", Files(m));
    setenv("ZOLT_MODS_DIR", dir.c_str(), 1);
    Port_ModsScan();
    return dir;
}

void TurnOffMods()
{
    unsetenv("ZOLT_MODS_DIR");
    Port_ModsScan();
}

} // namespace ModsWriter
