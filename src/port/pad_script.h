// pad_script.h -- the two unattended-input scripts: button presses timed in
// frames (ZOLT_AUTOINPUT) and mouse motion (ZOLT_MOUSE_INJECT). Each keeps its
// own position, so a run reads its script once and a test may run its own.
#pragma once

#include <string>

#include "sdk_pad.h"

/** Timed button presses: entries "[+]N:NAME[*HOLD]" separated by ",". */
class PadAutoInput {
public:
    explicit PadAutoInput(const char* script);

    /** The ports (bit per port) that the script's names mark as connected. */
    u32 Ports() const { return ports_; }
    /**
     * Runs at the end of one pad read.
     *
     * \param frame the retrace count.
     * \param discReads the disc layer's read count; frames without a change are quiet.
     * \param status the four records just read; scripted buttons are ORed in.
     * \param stickX, stickY out: -1, 0 or 1, the direction of the scripted stick on port 0.
     * \param reading the disc path last read, or null; named in the log when a press waits
     *        long for quiet frames.
     */
    void Apply(u32 frame, u32 discReads, PADStatus* status, int* stickX, int* stickY,
               const char* reading = nullptr);

    /** Frames past its own count of quiet frames that a "+N" press waits before the log says why (at least). */
    static constexpr u32 kStuckFrames = 600;

private:
    bool Start(u32 frame, const char* reading);

    std::string script_;
    size_t next_ = 0;   // offset of the next entry; npos when the script has ended
    u32 ports_ = 0;
    bool active_ = false;
    std::string name_;  // the press's name without its port digit
    u32 port_ = 0;
    u32 end_ = 0;
    u32 quiet_ = 0;
    u32 lastFrame_ = 0;
    u32 lastDiscReads_ = 0;
    // The wait of the next entry: since when, its longest quiet run, and whether the log said why it waits.
    u32 waitFrom_ = 0;
    bool waiting_ = false;
    u32 longestQuiet_ = 0;
    bool told_ = false;
};

/** Scripted mouse: entries "DX,DY,BUTTONS[*FRAMES]" separated by ";", BUTTONS of "l", "r" or "-". */
class PadMouseInject {
public:
    explicit PadMouseInject(const char* script);

    struct Step {
        bool move = false;
        int dx = 0, dy = 0;
        u32 buttons = 0; // bit 0 left, bit 1 right
        u32 changed = 0; // buttons that differ from the previous step
    };
    /** The next frame's motion and buttons while captured; `frame` only names the frame in the log. */
    Step Next(u32 frame);

private:
    std::string script_;
    size_t next_ = 0;
    bool ended_ = false;
    int dx_ = 0, dy_ = 0;
    u32 buttons_ = 0;
    u32 framesLeft_ = 0;
    u32 prevButtons_ = 0;
};
