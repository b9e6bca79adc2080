// cara.cpp -- the car thing.
#include "components.h"
#include "thing_kinds.h"

void CarA_SetSlavePlayers(CarA* car)
{
    for (u32 h = car->motionState.slaves.head; h;) {
        Thing* slave = Port_Resolve<Thing>(h);
        slave->player = car->base.player;
        h = slave->next;
    }
}
