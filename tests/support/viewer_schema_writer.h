// viewer_schema_writer.h -- schema documents for the asset viewer, made from
// the records' own layouts (offsets and member types from record_fields.h),
// so a schema cannot drift from the record it describes.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace ViewerSchemas {

/** A member that holds a pointer: the title of the record it points to, and the sibling holding the count. */
struct Link {
    const char* field;
    const char* target; // "void" or "" for untyped
    const char* count = nullptr;
};

struct Doc {
    std::string file;  // "<title>.schema.json"
    std::string title;
    std::string text;
};

/** Testland's schemas: the car's records, items, interface and sound-sequence roots, and the world's records. */
std::vector<Doc> Testland();

/** Writes each document into `dir` (created); false when one cannot be written. */
bool Write(const std::string& dir, const std::vector<Doc>& docs);

} // namespace ViewerSchemas
