// viewer_schema_writer.cpp -- schema documents from the records' layouts.
#include "viewer_schema_writer.h"

#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <type_traits>

#include "test_env.h"
#include "level_state_fields.h"
#include "record_fields.h"

namespace ViewerSchemas {
namespace {

// Lower-case digits without a 0x prefix: 28 gives "1c".
std::string Hex(size_t v)
{
    char b[24];
    snprintf(b, sizeof b, "%zx", v);
    return b;
}

// Splits a comma-separated list of member pointers as written in source into bare member names:
// "&World::quads, &World::numQuads" gives "quads" and "numQuads". The terminating null closes the
// last name just as a comma does, so an empty list yields one empty name.
std::vector<std::string> Names(const char* list)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = list;; p++) {
        if (*p == ',' || !*p) {
            // Cuts through the first "::" only. For "World::quads" it is found at 5, and the name
            // starts at 7.
            const size_t at = cur.find("::");
            out.push_back(at == std::string::npos ? cur : cur.substr(at + 2));
            cur.clear();
            if (!*p)
                break;
        } else if (*p != ' ' && *p != '&' && *p != '\n') {
            cur += *p;
        }
    }
    return out;
}

// Tells H32 handles from described records: both are class types, but a handle is written as a
// plain u32 and has no member list to walk.
template <class M> struct IsH32 : std::false_type {};
template <class X> struct IsH32<H32<X>> : std::true_type {};

// The base of a member's type notation: a primitive, or a described record.
template <class M> std::string BaseOf(std::map<std::string, std::string>& defs);

// Declared ahead because BaseOf and Properties call each other for nested records. The default for
// links belongs to this declaration; nested records are walked without links.
template <class T> std::string Properties(std::map<std::string, std::string>& defs,
                                          std::initializer_list<Link> links = {});

// Strips array extents, reduces an enum to its underlying type and names primitives directly. A
// record gives its own name and, on first sight, gains an entry in defs, so a type used by several
// members is described once.
template <class M> std::string BaseOf(std::map<std::string, std::string>& defs)
{
    if constexpr (std::is_array_v<M>) {
        return BaseOf<std::remove_extent_t<M>>(defs);
    } else if constexpr (std::is_enum_v<M>) {
        return BaseOf<std::underlying_type_t<M>>(defs);
    } else if constexpr (std::is_floating_point_v<M>) {
        return sizeof(M) == 8 ? "f64" : "f32";
    } else if constexpr (std::is_integral_v<M>) {
        // Indexed by size in bytes, so integer members must be 1, 2 or 4 bytes wide.
        const char* u[] = {"", "u8", "u16", "", "u32"};
        const char* s[] = {"", "s8", "s16", "", "s32"};
        return std::is_signed_v<M> ? s[sizeof(M)] : u[sizeof(M)];
    } else if constexpr (IsH32<M>::value) {
        return "u32";
    } else {
        const std::string name = RecordFields::Of<M>::name;
        if (!defs.count(name)) {
            defs[name] = ""; // taken before its own members are walked
            defs[name] = "{\"x-size\": \"" + Hex(sizeof(M)) + "\", \"properties\": " + Properties<M>(defs) + "}";
        }
        return name;
    }
}

// Writes the extents outermost first, as in a C declaration: f32[4][3] gives "[4][3]", and a type
// that is no array gives an empty string.
template <class M> std::string Dims()
{
    if constexpr (std::is_array_v<M>)
        return "[" + std::to_string(std::extent_v<M>) + "]" + Dims<std::remove_extent_t<M>>();
    else
        return "";
}

// The element descriptor, nested once per dimension.
template <class M> std::string Items(const std::string& leaf)
{
    // Each level drops the leading ", " of the inner result before wrapping it. With leaf L, a
    // [2][3] array becomes ", "items": {"items": {L}}". The empty leaf is tested first, since
    // substr(2) on an empty string would throw.
    if constexpr (std::is_array_v<M>)
        return leaf.empty() ? "" : ", \"items\": {" + Items<std::remove_extent_t<M>>(leaf).substr(2) + "}";
    else
        return leaf.empty() ? "" : ", " + leaf;
}

// Walks two parallel lists, the member names as text and the member pointers as template
// arguments, and pairs them by position. Both must have the same order; a name list that is too
// short makes at() throw.
template <class T> std::string Properties(std::map<std::string, std::string>& defs, std::initializer_list<Link> links)
{
    const std::vector<std::string> names = Names(RecordFields::Of<T>::memberNames);
    std::string out = "{";
    size_t i = 0;
    auto one = [&](auto p) {
        using M = typename RecordFields::MemberType<decltype(p)>::type;
        const std::string& name = names.at(i);
        // Called for its side effect as well: a nested record is entered in defs here, before the
        // reference to it is written below.
        const std::string base = BaseOf<M>(defs);
        std::string leaf;
        using E = std::remove_all_extents_t<M>;
        if constexpr (!std::is_arithmetic_v<E> && !std::is_enum_v<E> && !IsH32<E>::value)
            leaf = "\"$ref\": \"#/$defs/" + base + "\"";
        // A link replaces any $ref, because the member's value leads to another record. The field
        // must match the member name exactly, and the count key is left out when the link names
        // none.
        for (const Link& l : links)
            if (name == l.field) {
                leaf = "\"x-link\": {\"kind\": \"object\", \"target\": \"" + std::string(l.target) + "\"" +
                       (l.count ? ", \"count\": \"" + std::string(l.count) + "\"" : "") + "}";
            }
        // A u16[4] member at byte 16 gets the type "u16[4]" and the offset "10", as offsets are
        // hexadecimal.
        std::string field = "\"" + name + "\": {\"x-c-type\": \"" + base + Dims<M>() + "\", \"x-offset\": \"" +
                            Hex(RecordFields::OffsetOf<T>(p)) + "\"";
        field += std::is_array_v<M> ? Items<M>(leaf) : (leaf.empty() ? "" : ", " + leaf);
        out += (i ? ",\n    " : "\n    ") + field + "}";
        i++;
    };
    // The comma fold runs one() strictly from left to right, which keeps i in step with the names
    // and the properties in member order.
    [&]<auto... P>(RecordFields::Members<P...>) { (one(P), ...); }(typename RecordFields::Of<T>::members{});
    return out + "\n  }";
}

// The title and the struct name can differ: InterfaceHeader is published as "IMHeader", while
// x-c-struct keeps the name from its record description.
template <class T> Doc Schema(const char* title, std::initializer_list<Link> links = {})
{
    std::map<std::string, std::string> defs;
    // Must run before the text is put together, because it fills defs, and only then is it known
    // whether a $defs section is needed.
    const std::string props = Properties<T>(defs, links);
    std::string text = "{\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n  \"title\": \"" +
                       std::string(title) + "\",\n  \"x-c-struct\": \"" + RecordFields::Of<T>::name +
                       "\",\n  \"x-size\": \"" + Hex(sizeof(T)) + "\",\n  \"type\": \"object\",\n  \"properties\": " +
                       props;
    if (!defs.empty()) {
        text += ",\n  \"$defs\": {";
        bool first = true;
        // The map iterates in name order, so the same records give the same text on each run.
        for (const auto& [name, def] : defs) {
            text += (first ? "\n    \"" : ",\n    \"") + name + "\": " + def;
            first = false;
        }
        text += "\n  }";
    }
    return {std::string(title) + ".schema.json", title, text + "\n}\n"};
}

} // namespace

// Links refer to documents by title, not by C++ type: QuadPack carries the title "WorldQuad",
// which is what World's quads link names. Apart from "void", each target here is the title of
// another document in this list, so renaming a title means changing the links to it too.
std::vector<Doc> Testland()
{
    return {
        Schema<CarAInfo>("CarAInfo", {{"rollSound", "CarASoundSet"},
                                      {"modelRef", "CarAModelRef"},
                                      {"engine", "CarAEngine"},
                                      {"hud", "CarAHud"},
                                      {"accel", "CarAAccel"},
                                      {"stunt", "CarAStuntInfo"},
                                      {"collider", "CarACollider"},
                                      {"forcePoints", "CarAForcePoints"},
                                      {"wheels", "CarTrailBone", "numWheels"},
                                      {"gears", "CarAGear", "numGears"},
                                      {"slaves", "CarASlaveSet", "numSlaves"}}),
        Schema<CarAEngine>("CarAEngine"),
        Schema<CarACollider>("CarACollider"),
        Schema<CarASoundSet>("CarASoundSet"),
        Schema<CarAGear>("CarAGear", {{"soundSet", "CarASoundSet"}}),
        Schema<CarASlaveSet>("CarASlaveSet"),
        Schema<CarAModelRef>("CarAModelRef"),
        Schema<CarAHud>("CarAHud"),
        Schema<CarAAccel>("CarAAccel"),
        Schema<CarAStuntInfo>("CarAStuntInfo"),
        Schema<CarAForcePoints>("CarAForcePoints"),
        Schema<CarTrailBone>("CarTrailBone"),
        Schema<ItemRecord>("ItemRecord"),
        Schema<WeaponInfo>("WeaponInfo"),
        Schema<InterfaceHeader>("IMHeader"),
        Schema<SoundSeqInfo>("SoundSeq"),
        // The world's records, by the titles the level commands read them with;
        // timers and variables are reached through the slots of their lists.
        Schema<World>("World", {{"tileCars", "TileCar", "numTileCars"},
                                {"tilePaths", "TilePath", "numTilePaths"},
                                {"quads", "WorldQuad", "numQuads"},
                                {"teleporters", "Teleporter", "numTeleporters"},
                                {"tileCreatures", "TileCreature", "numTileCreatures"},
                                {"variables", "void", "numVariables"},
                                {"timers", "void", "numTimers"},
                                {"objectives", "WorldObjective", "numObjectives"},
                                {"volumes", "WorldVolume", "numVolumes"},
                                {"gameData", "WorldGameData"}}),
        Schema<WorldGameData>("WorldGameData"),
        Schema<TileCar>("TileCar"),
        Schema<TilePath>("TilePath"),
        Schema<QuadPack>("WorldQuad", {{"contents", "QuadContents"}}),
        Schema<Teleporter>("Teleporter"),
        Schema<TileCreature>("TileCreature"),
        Schema<WorldVariable>("WorldVariable"),
        Schema<WorldTimer>("WorldTimer"),
        Schema<WorldObjective>("WorldObjective"),
        Schema<WorldVolume>("WorldVolume"),
        Schema<QuadContents>("QuadContents", {{"instances", "QuadInstance", "numInstances"},
                                              {"fxPoints", "QuadFxPoint", "numFxPoints"},
                                              {"items", "QuadItem", "numItems"}}),
        Schema<QuadInstance>("QuadInstance"),
        Schema<QuadFxPoint>("QuadFxPoint"),
        Schema<QuadItem>("QuadItem"),
    };
}

// The result of mkdir is ignored so that an existing directory is no error. It creates one level
// only, so the parent must exist. Writing stops at the first failure and leaves the earlier
// documents in place.
bool Write(const std::string& dir, const std::vector<Doc>& docs)
{
    mkdir(dir.c_str(), 0755);
    for (const Doc& d : docs)
        if (!TestEnv::WriteFile(dir + "/" + d.file, d.text.data(), d.text.size()))
            return false;
    return true;
}

} // namespace ViewerSchemas
