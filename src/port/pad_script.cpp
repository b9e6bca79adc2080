// pad_script.cpp -- the unattended-input scripts: timed button presses and
// scripted mouse motion.
#include "pad_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
struct ButtonName {
    const char* name;
    u16 bits;
};
// Apply looks names up here and handles the stick names itself. A name found in neither presses
// nothing, yet still takes up its time.
const ButtonName kButtons[] = {
    {"a", PAD_BUTTON_A},     {"b", PAD_BUTTON_B},   {"x", PAD_BUTTON_X},         {"y", PAD_BUTTON_Y},
    {"start", PAD_BUTTON_START}, {"z", PAD_TRIGGER_Z}, {"l", PAD_TRIGGER_L},     {"r", PAD_TRIGGER_R},
    {"up", PAD_BUTTON_UP},   {"down", PAD_BUTTON_DOWN}, {"left", PAD_BUTTON_LEFT}, {"right", PAD_BUTTON_RIGHT},
};

// One entry of a script: the text from `at` up to the separator.
std::string EntryAt(const std::string& script, size_t at, char separator)
{
    const size_t end = script.find(separator, at);
    return script.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

size_t After(const std::string& script, size_t at, char separator)
{
    // npos means the last entry has been taken. A trailing separator gives the script's length
    // instead, and the empty entry found there ends the script at the next parse.
    const size_t end = script.find(separator, at);
    return end == std::string::npos ? std::string::npos : end + 1;
}
} // namespace

PadAutoInput::PadAutoInput(const char* script) : script_(script ? script : "")
{
    if (script_.empty())
        next_ = std::string::npos;
    // A digit 2 to 4 right after a lowercase letter is a port: "a2" sets bit 1, while the 2 of
    // "120:a" follows a digit and is left alone. The whole script is scanned up front, so a port
    // is connected before its first press.
    for (size_t i = 1; i < script_.size(); i++)
        if (script_[i] >= '2' && script_[i] <= '4' && script_[i - 1] >= 'a' && script_[i - 1] <= 'z')
            ports_ |= 1u << (script_[i] - '1');
}

// Called on each read until the entry is due. The entry is parsed anew each time, and the wait's
// state is kept in the members.
bool PadAutoInput::Start(u32 frame, const char* reading)
{
    const std::string entry = EntryAt(script_, next_, ',');
    const bool relative = !entry.empty() && entry[0] == '+';
    const char* body = entry.c_str() + (relative ? 1 : 0);
    unsigned n = 0, hold = 10;
    char name[16] = {};
    int used = -1;
    // %u would also take leading spaces or a sign, hence the digit test. %n is not counted in
    // sscanf's result, so `used` staying -1 shows that the scan stopped early.
    bool ok = std::isdigit(static_cast<unsigned char>(body[0])) &&
              std::sscanf(body, "%u:%15[a-z0-9]%n", &n, name, &used) == 2 && used > 0;
    if (ok && body[used] == '*') {
        int more = -1;
        const char* h = body + used + 1;
        ok = std::isdigit(static_cast<unsigned char>(h[0])) && std::sscanf(h, "%u%n", &hold, &more) == 1 && more > 0;
        // For "30:a*5" `used` goes from 4 to 4 + 1 + 1 = 6, the length of the entry.
        used += 1 + more;
    }
    // The entry must be consumed to its last character. One that is not ends the whole script,
    // since the entries after it may depend on its timing.
    if (!ok || body[used] != '\0') {
        Port_Log("ZOLT_AUTOINPUT: can't parse \"%s\"", script_.c_str() + next_);
        next_ = std::string::npos;
        return false;
    }
    if (!waiting_) {
        waiting_ = true;
        waitFrom_ = frame;
        longestQuiet_ = 0;
        told_ = false;
    }
    if (relative && quiet_ > longestQuiet_)
        longestQuiet_ = quiet_;
    // A "+N" entry needs N quiet frames in a row, a plain one just needs the frame count to reach
    // N. A plain N that has already passed starts at once.
    if (relative ? quiet_ < n : frame < n) {
        // A press that waits for quiet frames while the game keeps reading
        // would wait for good without a word: once, the log says where it is.
        const u32 waited = frame - waitFrom_;
        // With n = 60 the message comes after 660 frames, with n = 900 after 1800.
        if (relative && !told_ && waited >= n + std::max(n, kStuckFrames)) {
            told_ = true;
            Port_Log("autoinput: \"%s\" has waited %u frames for %u frames without disc reads (the longest "
                     "quiet run: %u): the game keeps reading the disc, last %s",
                     entry.c_str(), waited, n, longestQuiet_, reading ? reading : "(a file it did not name)");
        }
        return false;
    }
    waiting_ = false;

    name_ = name;
    port_ = 0;
    // The name has at least one character, since the scan needs one to match. "a3" becomes the
    // name "a" on port 2.
    const char last = name_.back();
    if (last >= '2' && last <= '4') {
        port_ = u32(last - '1');
        name_.pop_back();
    }
    end_ = frame + hold;
    next_ = After(script_, next_, ',');
    Port_Log("autoinput: %s at frame %u for %u frames", name, frame, hold);
    return true;
}

void PadAutoInput::Apply(u32 frame, u32 discReads, PADStatus* status, int* stickX, int* stickY, const char* reading)
{
    *stickX = *stickY = 0;
    // Several reads may fall in one frame, and the quiet run must grow by one per frame, not per
    // read.
    if (frame != lastFrame_) {
        quiet_ = discReads == lastDiscReads_ ? quiet_ + 1 : 0;
        lastFrame_ = frame;
        lastDiscReads_ = discReads;
    }
    if (!active_ && next_ != std::string::npos)
        active_ = Start(frame, reading);
    if (!active_)
        return;

    for (const ButtonName& b : kButtons)
        if (name_ == b.name)
            status[port_].button |= b.bits;
    // The scripted stick is port 0's; its direction survives the clamp at full range.
    if (name_ == "sup" || name_ == "sdown") {
        status[0].stickY = s8(name_ == "sup" ? 100 : -100);
        *stickY = name_ == "sup" ? 1 : -1;
    } else if (name_ == "sleft" || name_ == "sright") {
        status[0].stickX = s8(name_ == "sright" ? 100 : -100);
        *stickX = name_ == "sright" ? 1 : -1;
    }
    // A press begun at frame 100 with a hold of 10 ends at 110 and is seen in frames 100 to 109.
    // Even a hold of 0 lasts one read. Clearing the quiet run makes the next "+N" count from this
    // release.
    if (frame + 1 >= end_) {
        active_ = false;
        quiet_ = 0;
    }
}

PadMouseInject::PadMouseInject(const char* script) : script_(script ? script : "")
{
    if (script_.empty())
        next_ = std::string::npos;
}

PadMouseInject::Step PadMouseInject::Next(u32 frame)
{
    // A new entry is taken when the last one has used up its frames; until then its motion and
    // buttons repeat.
    if (!ended_ && framesLeft_ == 0) {
        bool ok = false;
        if (next_ != std::string::npos) {
            const std::string entry = EntryAt(script_, next_, ';');
            int dx = 0, dy = 0, frames = 1, used = -1;
            char buttons[4] = {};
            ok = std::sscanf(entry.c_str(), "%d,%d,%3[-lr]%n", &dx, &dy, buttons, &used) == 3 && used > 0;
            // `used` may equal the length here; std::string then gives the terminating zero, so an
            // entry without a count needs no special case.
            if (ok && entry[size_t(used)] == '*') {
                int more = -1;
                ok = std::sscanf(entry.c_str() + used + 1, "%d%n", &frames, &more) == 1 && more > 0;
                used += 1 + more;
            }
            ok = ok && entry[size_t(used)] == '\0';
            if (ok) {
                dx_ = dx;
                dy_ = dy;
                buttons_ = (std::strchr(buttons, 'l') ? 1u : 0u) | (std::strchr(buttons, 'r') ? 2u : 0u);
                // A count of zero or less still runs for one frame; otherwise the entry would be
                // skipped without its buttons being seen.
                framesLeft_ = frames > 0 ? u32(frames) : 1u;
                Port_Log("mouse inject: %d,%d %s for %d frames (frame %u)", dx, dy, buttons, frames, frame);
                next_ = After(script_, next_, ';');
            } else {
                Port_Log("ZOLT_MOUSE_INJECT: can't parse \"%s\"", script_.c_str() + next_);
            }
        }
        if (!ok) {
            // The script is over: motion stops and the buttons let go.
            ended_ = true;
            dx_ = dy_ = 0;
            buttons_ = 0;
        }
    }
    if (framesLeft_)
        framesLeft_--;
    Step s;
    s.move = dx_ != 0 || dy_ != 0;
    s.dx = dx_;
    s.dy = dy_;
    s.buttons = buttons_;
    // XOR marks both edges: going from "l" to "r" gives 1 ^ 2 = 3, a release and a press. When the
    // script ends, the held buttons show up here as released.
    s.changed = buttons_ ^ prevButtons_;
    prevButtons_ = buttons_;
    return s;
}
