// Triggers, conditions and actions of any types and words, registered from a
// pack whose data is the input's blob, run through both heartbeats with every
// event fired at things inside and outside the scripts' lists. The blob's
// block is exactly its size, so a read past the pack shows as a fault.
#include "fuzz_game_heap.h"
#include "components.h"
#include "data_pack.h"
#include "file_streaming.h"
#include "thing.h"
#include "time_handler.h"
#include "trigger.h"

namespace {

constexpr u32 kMaxTriggers = 32;
constexpr u32 kFrames = 8;

// A thing-sized record at a word of the blob (the events compare handles only).
// A record inside the blob the events name, aligned and whole as the game's own things are.
void* At(u8* blob, u32 size, u32 word)
{
    const u32 off = (word % (size / 8 + 1)) * 8;
    return off + sizeof(Thing) <= size ? blob + off : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_ready = false;
    if (!s_ready) {
        fuzz::StartGameHeap();
        fuzz::StartDataFolder("trigger");
        FileStreaming_Initialize();
        Trigger_Create();
        Action_Create();
        s_ready = true;
    }
    u32 flags = 0;
    std::vector<u32> pointers;
    const size_t at = fuzz::SplitPointerForm(data, size, 0, &flags, &pointers);
    if (!at || size - at < 8)
        return 0;
    const u32 blobSize = u32(size - at) & ~3u;
    const u32 before = fuzz::HeapUsed();
    u8* blob = fuzz::PlaceRelocated(data + at, blobSize, pointers);
    // Word 0: the trigger count and the frame time; the records follow.
    u32 head;
    memcpy(&head, blob, 4);
    u32 n = (head & 0xFF) % (kMaxTriggers + 1);
    if (4 + u64(n) * sizeof(Trigger) > blobSize)
        n = (blobSize - 4) / u32(sizeof(Trigger));
    auto* triggers = reinterpret_cast<Trigger*>(blob + 4);
    DataPack pack{};
    pack.base = H32<u8>::From(blob);
    pack.dataSize = blobSize;
    for (u32 i = 0; i < n; i++)
        Trigger_AddTrigger(&triggers[i], &pack);
    g_iDeltaTimeMS = s32(head >> 8 & 0xFF);
    for (u32 f = 0; f < kFrames; f++) {
        const u32 w = f * 7 + (head >> 16);
        Trigger_Heartbeat();
        const u32* id = static_cast<const u32*>(At(blob, blobSize, w));
        Trigger_InterfaceEnd(id ? *id : w);
        Trigger_VehicleKilled(At(blob, blobSize, w + 1));
        Trigger_DestructibleKilled(At(blob, blobSize, w + 2));
        Trigger_ItemPickedUp(At(blob, blobSize, w + 3), At(blob, blobSize, w + 4));
        Trigger_ItemDropped(At(blob, blobSize, w + 5), At(blob, blobSize, w + 6));
        Trigger_CreatureDroppedOff(At(blob, blobSize, w + 1), At(blob, blobSize, w + 2));
        Trigger_GameRoundsComplete();
        Trigger_GameRoundXComplete();
        Trigger_SoundSequenceQueueEmptied();
        Port_TriggerItemWatched(At(blob, blobSize, w + 3), 1);
        Port_TriggerAtFinish(nullptr);
        Port_TriggerFireRoundComplete(f);
        Port_TriggerRoundSummary();
        Action_Heartbeat();
        Trigger_PauseTACSystem(0);
    }
    Port_TriggerDump();
    s32 saved[64];
    Trigger_SaveActions(saved, 64);
    Trigger_RestoreActions(saved, 64);
    for (u32 i = 0; i < n; i++)
        Trigger_ReleaseTrigger(&triggers[i]);
    // The actions may have rewritten the records' types: start clean.
    Trigger_Init();
    Action_ReleaseAllActions();
    Deallocate(blob);
    if (fuzz::HeapUsed() > before + 256 * 1024)
        __builtin_trap(); // only the remote-finish sets may stay
    return 0;
}
