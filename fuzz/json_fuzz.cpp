// Fuzzes the JSON reader; every tree it accepts must survive a copy and a
// trip through the writer and back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jsonc.h"

namespace {

bool SameText(const char* a, const char* b)
{
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

// `exactNumbers`: a copy keeps every field; text written with "%.17g" may come
// back with the other number form, so only the value is compared then.
bool Same(const JsonNode* a, const JsonNode* b, bool exactNumbers)
{
    for (; a && b; a = a->next, b = b->next) {
        if (a->type != b->type || a->count != b->count || !SameText(a->key, b->key))
            return false;
        switch (a->type) {
        case JSON_BOOL:
            if (a->boolean != b->boolean)
                return false;
            break;
        case JSON_NUMBER:
            if (exactNumbers || a->isInteger) {
                if (a->isInteger != b->isInteger || a->integer != b->integer)
                    return false;
                if (exactNumbers && memcmp(&a->number, &b->number, sizeof a->number) != 0)
                    return false;
            } else if (a->number != b->number) {
                return false;
            }
            break;
        case JSON_STRING:
            if (!SameText(a->string, b->string))
                return false;
            break;
        default:
            break;
        }
        if (!Same(a->child, b->child, exactNumbers))
            return false;
    }
    return !a && !b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char err[128];
    JsonNode* root = Json_Parse(reinterpret_cast<const char*>(data), size, err, sizeof err);
    if (!root) {
        if (strncmp(err, "line ", 5) != 0)
            abort();
        return 0;
    }

    JsonNode* copy = Json_Clone(root);
    if (!copy || !Same(root, copy, true))
        abort();
    Json_Free(copy);

    JsonWriter w;
    Jw_Init(&w);
    Jw_Node(&w, nullptr, root);
    if (w.failed)
        abort();
    JsonNode* back = Json_Parse(w.buf, w.len, err, sizeof err);
    if (!back || !Same(root, back, false))
        abort();
    Json_Free(back);
    Jw_Free(&w);

    // Lookups on whatever came out.
    if (root->type == JSON_OBJECT && root->child)
        (void)Json_GetString(root, root->child->key, nullptr);
    (void)Json_At(root, root->count - 1);
    Json_Free(root);
    return 0;
}
