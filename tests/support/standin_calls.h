// standin_calls.h -- the recording layer over the later components' entry
// points (component_watch.h): every test program that links it hears the
// calls the game makes, in order, and chooses the answers the stand-ins give,
// so tests check what the game handed a component without the product
// holding any of it.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "port.h"

struct CarAParams;
struct DebrisParams;
struct Camera;
struct PortModMusic;
struct Vector4;

/** The calls heard since the last reset, in their written form: "Name" or "Name(text, 1, 2)". */
std::vector<std::string>& StandIn_Calls();
/** Forgets the calls and numbers textures and shaders from 1 again; the controls below stay as set. */
void StandIn_Reset();

// Controls: the answers the stand-ins give while a test wants other than their own.
/** The answer to `question` (a stand-in's WatchAnswer) from now on; an empty function restores the stand-in's own. */
void StandIn_SetAnswer(const char* question, std::function<s64(s64 a, s64 b)> answer);
/** Runs after each call is heard, with its written form (a test's stand-in side effect); empty: none. */
void StandIn_SetCallHook(std::function<void(const std::string& call)> hook);
/** Puts online play into a session of a host alone in its lobby (1) or ends it without a word (0; offline at start). */
void StandIn_SetOnline(s32 active);
/** Whether cars and creatures take the items they pick up (1 at start). */
void StandIn_SetItemTaken(s32 taken);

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
