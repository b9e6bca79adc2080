// jsonc.h -- the JSON reader and writer behind every JSON text of the system.
//
// The reader takes JSON with comments ("//" and "/* */") and one trailing
// comma per container, nested up to 64 deep, and builds a tree of plain
// nodes. The writer builds indented or one-line JSON text, with comments, in a
// growing buffer. Trees and buffers belong to the caller: Json_Free releases
// trees, Jw_Free (or free on a taken-over buffer) writers. A parsed tree keeps
// its nodes and texts in one block of memory that goes when its last node is
// released, so its texts are never handed to free(). No state is shared, so
// any thread may use its own.
#pragma once

#include <cstddef>

#include "port.h"

enum JsonType {
    JSON_NULL = 0,
    JSON_BOOL = 1,
    JSON_NUMBER = 2,
    JSON_STRING = 3,
    JSON_ARRAY = 4,
    JSON_OBJECT = 5,
};

/**
 * One value. Children form a singly linked list in document order; duplicate
 * member names are kept and lookups find the first.
 */
struct JsonNode {
    JsonType type;
    char* key;      ///< member name when the node is an object member, else null (owned)
    int boolean;
    double number;
    s64 integer;    ///< the number as an integer, saturated for huge values
    int isInteger;  ///< 1 when the number was written without '.', 'e' or 'E'
    char* string;   ///< UTF-8 text of a string (owned)
    JsonNode* child; ///< first element or member
    JsonNode* next;  ///< next sibling
    int count;       ///< number of children
    u32 chunkOffset; ///< the reader's: nonzero for a node of a parsed tree, whose memory goes with the tree
};

constexpr int JSON_MAX_DEPTH = 64;
constexpr int JSONW_MAX_DEPTH = 80;

/**
 * Writer state. buf is always terminated once anything was written; it may be
 * taken over (and later freed with free()) instead of calling Jw_Free.
 */
struct JsonWriter {
    char* buf;
    size_t len;
    size_t cap;
    int depth;   ///< 0 at the top level
    int failed;  ///< sticky: out of memory, too deep or an unbalanced end
    u8 count[JSONW_MAX_DEPTH];   ///< per depth: 0 nothing yet, 1 element written, 2 comment after it
    u8 inlined[JSONW_MAX_DEPTH]; ///< per depth: 1 when that container is on one line
};

// ---------------------------------------------------------------------------
// Reading and querying.

/**
 * Parse `length` bytes of text (no terminator needed).
 *
 * \returns the tree, to be freed with Json_Free; null on failure with
 *          "line %d: %s" in `err` (when err is given).
 * \threadsafety Any thread.
 */
JsonNode* Json_Parse(const char* text, size_t length, char* err, size_t errSize);
/** Frees the node, all its following siblings and their descendants. */
void Json_Free(JsonNode* node);

/** The first member named `key` (exact); null when `object` is not an object. */
JsonNode* Json_Get(const JsonNode* object, const char* key);
/** The element at `index`; null for a non-array, a negative index or past the end. */
JsonNode* Json_At(const JsonNode* array, int index);
/** The first member named `key` when it is a number, else `fallback`. */
s64 Json_GetInt(const JsonNode* object, const char* key, s64 fallback);
double Json_GetNumber(const JsonNode* object, const char* key, double fallback);
/** The text stays owned by the tree. */
const char* Json_GetString(const JsonNode* object, const char* key, const char* fallback);
int Json_GetBool(const JsonNode* object, const char* key, int fallback);
/** Exactly 2 * size hex digits into `size` bytes; FALSE otherwise (dst may be partly written). */
BOOL Json_HexDecode(const char* text, u8* dst, size_t size);

// ---------------------------------------------------------------------------
// Building trees.

/** A deep copy without the node's siblings; null on a null node or no memory. */
JsonNode* Json_Clone(const JsonNode* node);
JsonNode* Json_NewObject();
JsonNode* Json_NewBool(int value);
JsonNode* Json_NewInt(s64 value);
/** A string node holding a copy of `text`; null on no memory. */
JsonNode* Json_NewString(const char* text);
/**
 * Appends `child` (taking ownership) as the last child of `container`; a key
 * replaces the child's key with a copy. With a null container the child and
 * its following siblings are freed.
 */
void Json_Append(JsonNode* container, JsonNode* child, const char* key);
/** The first member named `key`, else a new empty object appended under that name. */
JsonNode* Json_ObjectMember(JsonNode* object, const char* key);
/** Unlinks and frees the first member named `key`. */
BOOL Json_RemoveMember(JsonNode* object, const char* key);

// ---------------------------------------------------------------------------
// Writing. Every value call takes a key: with one the value is written as an
// object member, without one (null) as an array element or the top value.

void Jw_Init(JsonWriter* w);
void Jw_Free(JsonWriter* w);
/** Appends text unchanged: no separator, no indentation. */
void Jw_Raw(JsonWriter* w, const char* text);
/** A "// " comment on a line of its own; meant for containers written over several lines. */
void Jw_Comment(JsonWriter* w, const char* text);
void Jw_BeginObject(JsonWriter* w, const char* key, int inlined);
void Jw_BeginArray(JsonWriter* w, const char* key, int inlined);
void Jw_EndObject(JsonWriter* w);
void Jw_EndArray(JsonWriter* w);
void Jw_Int(JsonWriter* w, const char* key, s64 value);
/** "%.9g"; an infinity or NaN as the quoted hex of its 32 bits. */
void Jw_Float(JsonWriter* w, const char* key, f32 value);
void Jw_Bool(JsonWriter* w, const char* key, int value);
void Jw_String(JsonWriter* w, const char* key, const char* text);
/** Two lower-case hex digits per byte, quoted. */
void Jw_Hex(JsonWriter* w, const char* key, const void* bytes, size_t size);
/** A whole tree; containers nested inside it are written on one line. */
void Jw_Node(JsonWriter* w, const char* key, const JsonNode* node);
