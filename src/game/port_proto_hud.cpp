// port_proto_hud.cpp -- the position readout of a prototype car's heads-up
// display.
#include <cstdio>

#include "cara.h"
#include "data_span.h"

namespace {
// One text and the cell that names it, for every prototype car alike.
char s_text[64];
u32 s_cell;
} // namespace

void Port_ProtoHudInfo(CarA* car, InterfaceHudInfo* info)
{
    const CarAInfo* carInfo = DataSpan_At<CarAInfo>(DataSpan{}, car->vehicleIface, 1);
    const CarAHud* hud = carInfo ? DataSpan_At<CarAHud>(DataSpan_Of(carInfo), carInfo->hud, 1) : nullptr;
    if (!hud || hud->prototype != PROTOTYPE_HUD_WORD)
        return;
    if (!s_cell) {
        s_cell = Port_PtrToHandle(s_text);
        DataSpan_AddBuilt(&s_cell, sizeof s_cell); // named from a screen that lies in a pack
    }
    const Vector4& p = car->base.pos();
    snprintf(s_text, sizeof s_text, "X: %.1f |Y: %.1f |Z: %.1f", double(p.x), double(p.y), double(p.z));
    info->message19 = Port_PtrToHandle(&s_cell);
}
