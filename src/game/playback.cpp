// playback.cpp -- the input recorder: every reader that records writes its
// sticks as 32-bit elements in the order the readers run, in blocks of 4,096
// through the game's file layer, and a playback hands them back in the same
// order until the recording ends, which pauses the game.
#include <cstring>

#include "file_manager.h"
#include "game_states.h"
#include "player.h"

s32 g_playbackStatus;
s32 g_playbackCache[PLAYBACK_BLOCK];
u32 g_playbackPos;
u32 g_playbackFinish;
u32 g_fileIOHandle = ~0u;

namespace {

// A finish no position within a block reaches.
constexpr u32 kNoFinish = PLAYBACK_BLOCK;

u32 s_recorded;   // elements put since the recording started
u32 s_remaining;  // elements of the playback not yet read from the file
bool s_writeFailed;

bool FileOpen() { return g_fileIOHandle != ~0u; }

void CloseFile()
{
    if (FileOpen())
        File_Close(s32(g_fileIOHandle));
    g_fileIOHandle = ~0u;
}

void WriteBlock(u32 elements)
{
    if (File_Write(s32(g_fileIOHandle), s32(elements * 4), g_playbackCache) || s_writeFailed)
        return;
    // Once per recording: the rest of it is lost the same way.
    s_writeFailed = true;
    Port_Log("playback: a block of %u elements could not be written; the recording is lost", elements);
}

// Reads the next block: all of it, or the rest of the playback when that is
// shorter (the file layer delivers a read whole or not at all). Answers the
// elements read.
u32 ReadBlock()
{
    const u32 want = s_remaining < PLAYBACK_BLOCK ? s_remaining : PLAYBACK_BLOCK;
    if (!want || !File_Read(s32(g_fileIOHandle), s32(want * 4), g_playbackCache))
        return 0;
    s_remaining -= want;
    return want;
}

// Where the block just read ends the playback: its last element when it is the last block.
u32 FinishOf(u32 read) { return s_remaining == 0 ? read - 1 : kNoFinish; }

} // namespace

void Playback_PutElement(s32 element)
{
    g_playbackCache[g_playbackPos % PLAYBACK_BLOCK] = element;
    s_recorded++;
    if (++g_playbackPos >= PLAYBACK_BLOCK) {
        WriteBlock(PLAYBACK_BLOCK);
        g_playbackPos = 0;
    }
}

s32 Playback_GetElement()
{
    const u32 pos = g_playbackPos % PLAYBACK_BLOCK;
    if (pos == g_playbackFinish) {
        CloseFile();
        g_playbackStatus = PLAYBACK_OFF;
        g_pauseState = 1;
        return g_playbackCache[pos];
    }
    const s32 element = g_playbackCache[pos];
    if (++g_playbackPos < PLAYBACK_BLOCK)
        return element;
    g_playbackPos = 0;
    if (const u32 read = ReadBlock()) {
        g_playbackFinish = FinishOf(read);
    } else {
        // Nothing more could be read: the element just given is the last.
        g_playbackCache[0] = element;
        g_playbackFinish = 0;
    }
    return element;
}

bool Playback_StartRecording(s32 device, const char* name)
{
    if (g_playbackStatus != PLAYBACK_OFF)
        return false;
    const s32 h = File_Open(device, name, FILE_FLAG_CREATE, nullptr);
    if (h == -1) {
        Port_Log("playback: cannot open \"%s\" to record", name);
        return false;
    }
    g_fileIOHandle = u32(h);
    g_playbackPos = 0;
    s_recorded = 0;
    s_writeFailed = false;
    g_playbackStatus = PLAYBACK_RECORDING;
    return true;
}

u32 Playback_StopRecording()
{
    if (g_playbackStatus != PLAYBACK_RECORDING)
        return 0;
    if (g_playbackPos)
        WriteBlock(g_playbackPos);
    CloseFile();
    g_playbackPos = 0;
    g_playbackStatus = PLAYBACK_OFF;
    return s_recorded;
}

bool Playback_StartPlayback(s32 device, const char* name, u32 elements)
{
    if (g_playbackStatus != PLAYBACK_OFF || !elements)
        return false;
    const s32 h = File_Open(device, name, 0, nullptr);
    if (h == -1) {
        Port_Log("playback: cannot open \"%s\" to play back", name);
        return false;
    }
    g_fileIOHandle = u32(h);
    s_remaining = elements;
    const u32 read = ReadBlock();
    if (!read) {
        Port_Log("playback: \"%s\" holds no recording of %u elements", name, elements);
        CloseFile();
        return false;
    }
    g_playbackPos = 0;
    g_playbackFinish = FinishOf(read);
    g_playbackStatus = PLAYBACK_PLAYING;
    return true;
}
