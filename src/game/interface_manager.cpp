// interface_manager.cpp -- the 18 screen slots and their drawing order.
#include "interface_manager.h"
#include "services.h"

Interface g_interface[IFACE_MAX_SLOTS];
u32 g_interfaceRenderOrder[IFACE_MAX_SLOTS];
u32 g_numInterfacesToRender;
u32 g_pInterfaceToEnd; // handle of an InterfaceHeader that is ended the moment it is opened

void InterfaceManager_Init()
{
    g_numInterfaceObjectAllocations = 0;
    g_numInterfaceObjectsAllocated = 0;
    g_numInterfacesToRender = 0;
    g_pInterfaceToEnd = 0;
    for (u32 i = 0; i < IFACE_MAX_SLOTS; i++) {
        g_interface[i].count = 0;
        g_interface[i].index = u8(i);
    }
}
