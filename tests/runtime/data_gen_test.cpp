// The tables of handles filled before main.
#include <gtest/gtest.h>

#include "ai.h"
#include "data_gen.h"
#include "thing_manager.h"
#include "thing_ops.h"

namespace {

// Checks that the operation tables and trigger labels hold handles in the registry's range, then
// that chosen entries lead to the right function or text. The first test sweeps for range only;
// the second compares handles with each other and resolves them back to pointers. IsRegistryHandle
// serves the first: zero lies below 0x01000000, so an entry left empty fails.
bool IsRegistryHandle(u32 h)
{
    return h >= 0x01000000u && h < 0x80000000u;
}

TEST(DataGen, EverySlotIsARegistryHandle)
{
    const u32* tables[] = {g_carAVTable, g_creatureVTable, g_droneVTable, g_emitterVTable,
                           g_eventSeqVTable, g_podVTable, g_projectileVTable, g_soundSeqVTable};
    for (const u32* t : tables)
        for (u32 slot = 0; slot < THING_V_COUNT; slot++)
            EXPECT_TRUE(IsRegistryHandle(t[slot])) << std::hex << t[slot] << " slot " << std::dec << slot;
    for (u32 h : triggerLabelsArray)
        EXPECT_TRUE(IsRegistryHandle(h));
    EXPECT_TRUE(IsRegistryHandle(g_AI_AsyncProcess.func));
}

TEST(DataGen, HandlesNameTheirTargets)
{
    // One handle per address: kinds that share an operation share its handle.
    const u32 preMove = Port_PtrToHandle(reinterpret_cast<const void*>(&Thing_PreMove));
    EXPECT_EQ(g_creatureVTable[THING_V_PRE_MOVE], preMove);
    EXPECT_EQ(g_emitterVTable[THING_V_PRE_MOVE], preMove);
    EXPECT_EQ(g_soundSeqVTable[THING_V_PRE_MOVE], preMove);
    // The car has a pre-move of its own, so this goes the other way, from the handle back to the
    // function's address.
    EXPECT_EQ(Port_HandleToPtr(g_carAVTable[THING_V_PRE_MOVE]), reinterpret_cast<void*>(&CarA_PreMove));
    EXPECT_EQ(Port_HandleToPtr(g_droneVTable[THING_V_GET_INV_INERTIA_TENSOR]),
              reinterpret_cast<void*>(&PhysicalObject_GetInverseLocalInertiaTensor));
    EXPECT_EQ(Port_HandleToPtr(g_AI_AsyncProcess.func), reinterpret_cast<void*>(&AI_AsyncProcess_80006C80));

    EXPECT_STREQ(Port_Resolve<const char>(triggerLabelsArray[0]), "Trigger True");
    EXPECT_STREQ(Port_Resolve<const char>(triggerLabelsArray[8]), "Trigger Level Start");
    EXPECT_STREQ(Port_Resolve<const char>(triggerLabelsArray[27]), "Trigger Creature Volume Entered");
    EXPECT_STREQ(Port_Resolve<const char>(g_stunt1localString), "spin");
    // These compare addresses, not text: the handle must lead to the buffer itself, whatever it
    // holds at the moment.
    EXPECT_EQ(Port_Resolve<char>(g_stuntLossString), stunt_msg_buffer);
    EXPECT_EQ(Port_Resolve<char>(g_stuntMessageLocalString), stunt_msg_buffer_second);
}

} // namespace
