// iface_slot_fixture.h -- opens a screen laid in a ScriptBlock into a slot as
// interface creation fills it (slot fields, one object per definition, the
// first selection), without what creation adds around it: callbacks,
// variables, sounds, the drawing order and the load state.
#pragma once

#include <string>
#include <vector>

#include "interface_manager.h"
#include "script_writer.h"

namespace IfaceFixture {

/** A header of `defs` laid in `block`, with the load times and no sounds. */
InterfaceHeader* Header(ScriptBlock& block, const std::vector<IfaceObjectDef>& defs, u32 loadIn = 0, u32 loadOut = 0);
/** `header` opened into free slot `slot`; its objects come from the shared list. -1 when none are left. */
s32 Open(s32 slot, const InterfaceHeader* header);
/** Slot `child` becomes the child screen of object `obj` of slot `parent`, following it when `sync`. */
void Adopt(s32 parent, u32 obj, s32 child, bool sync);
/** Object `i` of slot `slot`. */
InterfaceObject& Obj(s32 slot, u32 i);
/**
 * What list text `i` of slot `slot` shows for each entry of its string list,
 * in order: the list's variable set to the entry and the object moved as a
 * frame moves it (shown, no heads-up information); "" where no string shows.
 */
std::vector<std::string> ListShown(s32 slot, u32 i);

} // namespace IfaceFixture
