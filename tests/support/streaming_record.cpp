// streaming_record.cpp -- the recording quadrant streaming (see the header).
#include "streaming_record.h"

#include "file_streaming.h"

namespace StreamingRecord {

namespace {
std::vector<std::string> s_calls;
std::vector<WorldQuad*> s_active;
std::function<void(WorldQuad*)> s_loader;

// Joins the ids with commas and no trailing one: ids 1 and 2 give "1,2", a count of 0 gives "",
// hence "active()".
std::string Ids(QuadPack** quads, u32 count)
{
    std::string out;
    for (u32 i = 0; i < count; i++)
        out += (i ? "," : "") + std::to_string(quads[i]->id);
    return out;
}
} // namespace

std::vector<std::string>& Calls() { return s_calls; }
const std::vector<WorldQuad*>& Active() { return s_active; }

void Reset()
{
    s_calls.clear();
    s_active.clear();
    s_loader = nullptr;
}

void SetLoader(std::function<void(WorldQuad*)> loader) { s_loader = std::move(loader); }

} // namespace StreamingRecord

using namespace StreamingRecord;

// Loads on the spot whether threaded or not; the flag changes the recorded text alone.
void FileStreaming_LoadQuadPacks(QuadPack** quads, u32 count, s8 threaded)
{
    s_calls.push_back("load(" + Ids(quads, count) + (threaded ? ") threaded" : ") now"));
    for (u32 i = 0; i < count; i++) {
        // A set loader replaces the default marking, so it must set flag34 itself where the test
        // needs it.
        if (s_loader)
            s_loader(quads[i]);
        else
            quads[i]->flag34 = 1;
    }
}

void FileStreaming_SetActiveQuadrants(QuadPack** quads, u32 count)
{
    s_calls.push_back("active(" + Ids(quads, count) + ")");
    // Copies the pointers, not the quadrants, which must outlive any use of Active().
    s_active.assign(quads, quads + count);
}
