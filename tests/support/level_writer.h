// level_writer.h -- "zolt-level" documents for the tests, make-testland and
// the viewer: parts, appends and patches written as the level reader takes them.
#pragma once

#include <string>
#include <vector>

namespace TestEnv {

struct LevelDoc {
    std::string id = "test";
    std::string name;
    std::string world;            // empty: no "world"
    std::string baseTriggers;     // JSON value; empty: absent
    int formatVersion = 1;
    std::vector<std::string> parts, appends, patches; // JSON objects

    /** Bytes as two hex digits each. */
    static std::string Hex(const void* data, size_t size);
    template <class T> static std::string HexOf(const T& v) { return Hex(&v, sizeof v); }
    /** A link from the world record (or trigger `index` when root is "trigger") through steps like {"p",12},{"a",8}. */
    static std::string Root(const std::vector<std::pair<std::string, long long>>& steps, const std::string& root = "world",
                            int index = 0);
    static std::string PartLink(const std::string& id, long long add = 0);
    static std::string AppendLink(int append, int elem, long long add = 0);
    static std::string Slot(const std::string& id);

    /** A part; `links` are [offset, link] pairs. */
    void Part(const std::string& id, const std::string& kind, const std::string& hex,
              const std::vector<std::pair<long long, std::string>>& links = {});
    /** An append of `elems` (JSON objects) to the array at (pointer, count, elemSize) of the record `record` links. */
    void Append(const std::string& record, int pointer, int count, int elemSize, const std::vector<std::string>& elems,
                const std::string& what = "");
    void Patch(const std::string& target, long long offset, const std::string& hex);

    std::string Text() const;
    bool Write(const std::string& path) const;
};

} // namespace TestEnv
