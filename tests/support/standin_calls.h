// standin_calls.h -- the recording layer over the components' entry-point
// reports (component_watch.h): every test program that links it hears the
// calls the game makes, in order, with the records some of them are handed,
// so tests check what the game handed a component.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "port.h"

struct CarAParams;
struct DebrisParams;

/** The calls heard since the last reset, in their written form: "Name" or "Name(text, 1, 2)". */
std::vector<std::string>& StandIn_Calls();
/** Forgets the calls and records and empties the texture table (textures number from 1 again); the hook stays as set. */
void StandIn_Reset();

/** Runs after each call is heard, with its written form (a test's side effect of the call); empty: none. */
void StandIn_SetCallHook(std::function<void(const std::string& call)> hook);
/** Puts online play into a session of a host alone in its lobby (1) or ends it without a word (0; offline at start). */
void StandIn_SetOnline(s32 active);
/** Holds the session's stage at its start (1), as before a stage's go, or lets it go (0). */
void StandIn_SetOnlineHold(s32 hold);

// What the calls told.
/** A creation record handed to the thing manager, as it was at the call. */
struct StandInSpawn {
    s32 type;
    bool slave;
    std::vector<u8> bytes; // empty for a kind whose record the recorder does not know
    template <class T> T As() const
    {
        T t{};
        if (bytes.size() >= sizeof(T))
            std::memcpy(&t, bytes.data(), sizeof(T));
        return t;
    }
};
/** The creation records since the last reset, in order. */
const std::vector<StandInSpawn>& StandIn_Spawns();

/** The creation record of the last car the thing manager was asked for. */
const CarAParams& StandIn_LastCarParams();
/** The item record and ammunition of the last item a weapon rack was given (0 and 0 before any). */
void StandIn_LastRackItem(u32* item, s32* ammo);
/** The creation records of the event sequences asked for since the last reset, in order. */
const std::vector<DebrisParams>& StandIn_EventSeqParams();
