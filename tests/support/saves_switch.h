// saves_switch.h -- the save store's test switch (Port_SavesStopAfterTemp)
// in the programs that link this file: off until a test turns it on.
#pragma once

/**
 * With `on` non-zero every write of the save store stops once the new text is
 * in "<name>.json.tmp", leaving the current text and backups as they are, and
 * answers 0 (logged as "saves: test: the write stops after %s").
 */
void Port_SavesTestFailAfterTemp(int on);
