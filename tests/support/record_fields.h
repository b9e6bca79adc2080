// record_fields.h -- every pack record the test writers store, described once
// by its members in order. A member's width comes from its type; arrays and
// nested records are followed. Each description must name distinct members
// whose sizes add up to the whole record, so a member left out (or a record
// grown by one) fails to build. The blob writer walks these descriptions to
// store each field with its own width, which is what lets one blob be emitted
// in either byte order.
//
// These descriptions belong to the tests alone: any byte-order converter of
// the game is checked against them, never against itself.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "ai_car.h"
#include "common.h"
#include "data_pack.h"
#include "game_settings.h"
#include "progression.h"
#include "collision.h"
#include "creature.h"
#include "emitter.h"
#include "nav.h"
#include "sound_sequence.h"
#include "thing_kinds.h"
#include "world.h"

namespace RecordFields {

/** The description of T: `members`, the Members of T in order. */
template <class T> struct Of {
    // The fallback for types without a description. RECORD_FIELDS and the H32 specialization
    // replace it, so asking about an unknown type answers false instead of failing to compile.
    static constexpr bool described = false;
};
template <class T> constexpr bool kDescribed = Of<T>::described;

// Splits a pointer to member into the record it belongs to and the member's type. The general
// template is left undefined, so that anything else given in a member list fails to build.
template <class M> struct MemberType;
template <class T, class M> struct MemberType<M T::*> {
    using type = M;
    using owner = T;
};

/** A record's members in order, as pointers to members. */
template <auto... P> struct Members {};

// Turns a member pointer into a type. Pointers to members of different types cannot be compared
// with ==, but their tags can be compared as types, whatever they point to.
template <auto P> struct Tag {};
/** How many of P... are Q. */
template <auto Q, auto... P> constexpr int kCount = (0 + ... + int(std::is_same_v<Tag<Q>, Tag<P>>));

/**
 * True when the members belong to T, are distinct and their sizes add up to
 * sizeof(T): together they cover T. Kept to type comparisons and sums, as
 * every source that includes this header checks every description.
 */
template <class T, auto... P> constexpr bool Covers(Members<P...>)
{
    // An array member counts with its whole size. Alignment gaps belong to sizeof(T) but to no
    // member, so a record with a u8 followed directly by a u32 adds up to 5 against 8 and is
    // turned down; padding has to be a named member and listed.
    constexpr size_t total = (size_t(0) + ... + sizeof(typename MemberType<decltype(P)>::type));
    // The sum alone could be fooled by one member named twice and another of the same size left
    // out, hence the count of each. The owner test turns down members inherited from a base, whose
    // pointers belong to the base. Order is not seen here: a list with two members swapped passes,
    // and Walk catches it at run time.
    return total == sizeof(T) && (std::is_same_v<typename MemberType<decltype(P)>::owner, T> && ...) &&
           ((kCount<P, P...> == 1) && ...);
}

/** Where member `m` lies in a T. */
template <class T, class M> size_t OffsetOf(M T::* m)
{
    // Measured on a real object because offsetof takes a member's name, not a pointer to it. T
    // must be default-constructible; the object is made once per T and M, and only its addresses
    // are used.
    static const T t{};
    return size_t(reinterpret_cast<const unsigned char*>(&(t.*m)) - reinterpret_cast<const unsigned char*>(&t));
}

// Fields stored as one number, with bool, floats and enums included. Raw pointers are not among
// them, so a record holding one is stopped by WalkValue's check for a description.
template <class M> constexpr bool kLeaf = std::is_arithmetic_v<M> || std::is_enum_v<M>;

/**
 * Calls leaf(offset, pointer, width) for every leaf field of `r` in order,
 * and record(offset, type_index-able tag) for `r` and each nested record.
 * Throws when a description lists its members out of order.
 */
template <class T, class Leaf, class Nested> void Walk(const T& r, size_t base, Leaf&& leaf, Nested&& nested);

// Sorts a value into number, array or nested record and calls itself or Walk until only numbers
// are left. Walk and this function call each other, which is why Walk is declared first. The
// callbacks are passed on as the same objects throughout, so state they hold builds up over the
// whole record.
template <class M, class Leaf, class Nested> void WalkValue(const M& v, size_t at, Leaf&& leaf, Nested&& nested)
{
    if constexpr (kLeaf<M>) {
        // A double or 64-bit integer member stops the build here, so a leaf callback has just the
        // widths 1, 2 and 4 to deal with.
        static_assert(sizeof(M) == 1 || sizeof(M) == 2 || sizeof(M) == 4, "fields are 8, 16 or 32 bits wide");
        leaf(at, static_cast<const void*>(&v), u32(sizeof(M)));
    } else if constexpr (std::is_array_v<M>) {
        using E = std::remove_extent_t<M>;
        // Strips one dimension at a time, so a float[3][2] is walked as three float[2] at offsets
        // 0, 8 and 16 from its start, then number by number.
        for (size_t i = 0; i < std::extent_v<M>; i++)
            WalkValue<E>(v[i], at + i * sizeof(E), leaf, nested);
    } else {
        // Covers accepts a nested record by its size alone, so a missing description shows up
        // here, when a Walk over the outer record is first compiled.
        static_assert(kDescribed<M>, "a nested record has no description in record_fields.h");
        Walk(v, at, leaf, nested);
    }
}

// Goes over the bytes of r itself; what a handle in it names is not followed and needs a Walk of
// its own. Offsets handed out are base plus the position in r: for a nested record at 0x10 in a
// record walked with base 0x40, a field at 4 is reported at 0x54.
template <class T, class Leaf, class Nested> void Walk(const T& r, size_t base, Leaf&& leaf, Nested&& nested)
{
    static_assert(kDescribed<T>, "this record has no description in record_fields.h");
    // Comes before the record's own fields, so a caller hears of an outer record before the ones
    // inside it. The pointer is null and serves just to carry the type.
    nested(base, static_cast<const T*>(nullptr));
    size_t next = 0;
    // Handles one member. next is where the previous one ended, and this one must begin exactly
    // there.
    auto one = [&](auto p) {
        using M = typename MemberType<decltype(p)>::type;
        const size_t off =
            size_t(reinterpret_cast<const unsigned char*>(&(r.*p)) - reinterpret_cast<const unsigned char*>(&r));
        // For members a, b and c of 4, 2 and 2 bytes listed as a, c, b, the sizes still add up to
        // 8, but c lies at 6 where 4 is expected, and this throws. The fields before the wrong one
        // have already been handed to leaf by then.
        if (off != next)
            throw std::logic_error("a record description lists its members out of order");
        WalkValue<M>(r.*p, base + off, leaf, nested);
        next = off + sizeof(M);
    };
    // The empty members object is there to let the compiler deduce P. The comma fold runs the
    // lambda from left to right, in the order listed, which the check against next depends on.
    [&]<auto... P>(Members<P...>) { (one(P), ...); }(typename Of<T>::members{});
}

/** Calls f(static_cast<T*>(nullptr)) for every described record type, for tests that cover them all. */
template <class F> void ForEachRecord(F&& f);

} // namespace RecordFields

// Use it outside any namespace, with T complete, and before anything asks for Of<T>, since a
// specialization cannot follow its first use. R stands for T in the member list. A full
// specialization is checked where it stands, so a gap fails the build in each source that includes
// this header. memberNames keeps the list as written, so a reader of it must strip the &R::
// prefixes to get bare names.
#define RECORD_FIELDS(T, ...)                                                                        \
    template <> struct RecordFields::Of<T> {                                                         \
        using R = T;                                                                                 \
        static constexpr bool described = true;                                                      \
        static constexpr const char* name = #T;                                                      \
        static constexpr const char* memberNames = #__VA_ARGS__;                                     \
        using members = RecordFields::Members<__VA_ARGS__>;                                          \
        static_assert(RecordFields::Covers<T>(members{}), #T ": its described members miss a field"); \
    }

// Lets a handle be walked as a record with one member. The nested callback is given H32<X> at the
// handle's offset just before v is walked, so a caller can tell a handle from a plain number and
// see which X it was declared with.
template <class X> struct RecordFields::Of<H32<X>> {
    using R = H32<X>;
    // Written by hand because the macro makes full specializations and this one covers H32 of any
    // X. It has no name or memberNames, so code reading those must leave handles out.
    static constexpr bool described = true;
    using members = Members<&R::v>;
};

// Descriptions may stand in any order: Covers needs sizes alone, and a nested record's description
// is looked up when a Walk is compiled. What counts is the order inside each list, which must be
// that of the struct.
RECORD_FIELDS(Vector4, &R::x, &R::y, &R::z, &R::w);
RECORD_FIELDS(Quaternion, &R::x, &R::y, &R::z, &R::w);

// Pack tables.
RECORD_FIELDS(DataPackScripts, &R::count, &R::entries);
RECORD_FIELDS(DataPackScript, &R::script, &R::id);
RECORD_FIELDS(DataPackShader, &R::shader, &R::unused);

// Things, items and cars.
RECORD_FIELDS(SlaveList, &R::count, &R::slaves);
// pad1E ends the record; without it the tail bytes, which sizeof counts, would be missing from the
// sum.
RECORD_FIELDS(SlaveTrigger, &R::pos, &R::type, &R::unused11, &R::id, &R::time, &R::data, &R::unused1C, &R::holder,
              &R::pad1E);
RECORD_FIELDS(ThingRecord, &R::geometry, &R::noDraw, &R::collides, &R::hasDrawDist, &R::isStatic, &R::drawDist,
              &R::pad0C, &R::info, &R::pad14, &R::slaves);
RECORD_FIELDS(DestructibleInfo, &R::inertia, &R::pad0C, &R::type, &R::takesDamage, &R::pad12, &R::maxHealth, &R::armour,
              &R::deathTime, &R::mass, &R::gravityScale, &R::pad28, &R::angDamping, &R::material, &R::numEndDebris,
              &R::endDebris, &R::numDebris, &R::debris, &R::box, &R::hull);
RECORD_FIELDS(SharedSlaves, &R::active, &R::list);
// farAngle comes before nearAngle although minRange comes before maxRange. Follow the struct, not
// the pattern: a swap keeps the sum and shows up only when Walk runs.
RECORD_FIELDS(WeaponInfo, &R::anim, &R::unk04, &R::hudName, &R::unk14, &R::hudIcon, &R::unk1C, &R::ammo, &R::ammoPerShot,
              &R::maxAmmo, &R::aimMode, &R::aimLimit, &R::aimBone, &R::reloadTime, &R::priority, &R::unk35, &R::minRange,
              &R::maxRange, &R::aimAngle, &R::farAngle, &R::nearAngle);
RECORD_FIELDS(ItemRecord, &R::type, &R::pad01, &R::value, &R::pad04, &R::radius, &R::height, &R::pad14, &R::spinMin,
              &R::spinMax, &R::names, &R::pickupDebris, &R::spawnDebris, &R::pad2C, &R::weapon, &R::pad34, &R::slaves);
// The tail is a run of pairs, each count ahead of its list, with padF8 breaking the run after
// pickupSlaves. When a pair is added to the struct, both members go in at the same place here.
RECORD_FIELDS(CarAInfo, &R::viewOffset, &R::pad0C, &R::damagePercent, &R::driveMode, &R::pad12, &R::skidLife,
              &R::pad16, &R::damageLevel, &R::maxRpm, &R::upshiftRpm, &R::downshiftRpm, &R::pad28, &R::turboRpmScale,
              &R::turboTorqueScale, &R::pad38, &R::steerAnim, &R::pad4C, &R::skidMarkTexture, &R::reflectionGeom,
              &R::pad58, &R::rollSound, &R::pad64, &R::skidColor, &R::pad70, &R::modelRef, &R::gripScale, &R::engine,
              &R::hud, &R::accel, &R::stunt, &R::aiScripts, &R::collider, &R::forcePoints, &R::padA8,
              &R::explosionThing, &R::padB4, &R::numWheels, &R::wheels, &R::numGears, &R::gears, &R::numSlaves,
              &R::slaves, &R::numSlaveWeapons, &R::slaveWeapons, &R::numPickupSlaves, &R::pickupSlaves, &R::padF8,
              &R::numStartSlaves, &R::startSlaves, &R::numStartItems, &R::startItems, &R::numShiftSounds,
              &R::shiftSounds, &R::numSoundSets, &R::soundSets);
RECORD_FIELDS(CarAEngine, &R::bodyOffset, &R::unused0C, &R::selfRightDelay, &R::steerRate, &R::reverseDelay, &R::pad1C,
              &R::selfRightArm, &R::torqueCurve, &R::animSpeed, &R::maxImpactVel, &R::maxAngularVel,
              &R::itemDropImpact, &R::maxGrade, &R::pad48, &R::tiltForceScale, &R::damageScale, &R::pad60,
              &R::minEnginePitch, &R::soundRpmRange, &R::offsetContactFlag, &R::itemHeight, &R::pad74, &R::cameras,
              &R::splitCameras);
// Runs much like DestructibleInfo, down to box and hull at the end, but the two differ in the
// middle: damageThreshold and pad1C stand where the other has armour and deathTime, and gravity
// where it has angDamping. A change to one does not carry over.
RECORD_FIELDS(CarACollider, &R::inertiaScale, &R::pad0C, &R::type, &R::pad11, &R::maxHealth, &R::damageThreshold,
              &R::pad1C, &R::mass, &R::gravityScale, &R::pad28, &R::gravity, &R::material, &R::numEndFx, &R::endFx,
              &R::pad3C, &R::box, &R::hull);
RECORD_FIELDS(CarASoundSet, &R::type, &R::pad01, &R::pitchScale, &R::pad10, &R::sample, &R::range);
RECORD_FIELDS(CarAGear, &R::ratio, &R::soundSet);
RECORD_FIELDS(CarASlaveSet, &R::unused0, &R::count, &R::slaves);
// Only threshold is described as more than padding; pad00 is still needed ahead of it, since Walk
// starts at offset 0 and allows no gap.
RECORD_FIELDS(CarASlave, &R::pad00, &R::threshold, &R::pad18);
RECORD_FIELDS(CarAStartSlave, &R::pad00, &R::tag, &R::count, &R::pad38, &R::enabled, &R::pad40);
RECORD_FIELDS(CarAModelRef, &R::pad00, &R::data, &R::anims);
// The layout numbers jump from 2 to 4. No member is forgotten: the sizes would not add up to
// sizeof(CarAHud) if one were.
RECORD_FIELDS(CarAHud, &R::pad00, &R::layout1, &R::prototype, &R::layout2, &R::layout4, &R::pad20, &R::stats);
RECORD_FIELDS(CarAAccel, &R::pad00, &R::driveRpmScale, &R::coastRpmScale, &R::pad0C, &R::tractionLift, &R::brakeDecel,
              &R::engineBrake, &R::reverseThrottleDecel, &R::airDownforceBase, &R::airDownforceRate,
              &R::airDownforceMax, &R::airDownforceDelay, &R::spinImpulse, &R::spinDecay);
RECORD_FIELDS(CarAStuntInfo, &R::pitchRate, &R::rollRate, &R::spinRate, &R::maxTime, &R::pad10, &R::turboPerPoint,
              &R::pitchScore, &R::rollScore, &R::pad20, &R::startDelay, &R::minFailTime, &R::maxFailTime,
              &R::numRewardThings, &R::rewardThings, &R::numMessages, &R::messages, &R::pad44, &R::failMessage,
              &R::numFailThings, &R::failThings, &R::spinScore);
RECORD_FIELDS(CarAMaterial, &R::pad00, &R::restitution);
RECORD_FIELDS(CarAHull, &R::pad00, &R::numVerts, &R::pad10, &R::verts);
RECORD_FIELDS(CarAForcePoint, &R::pos, &R::ray, &R::pad11, &R::weight, &R::pad18);
RECORD_FIELDS(CarAForcePoints, &R::pad00, &R::count, &R::points);
RECORD_FIELDS(CarTrailBone, &R::offset, &R::width0, &R::width1, &R::restLength, &R::springRate, &R::driveBlend,
              &R::friction, &R::damping, &R::maxFriction, &R::handbrakeGrip, &R::pad28, &R::maxDamping, &R::driven,
              &R::pad3D, &R::skids, &R::parent, &R::bone, &R::dusts, &R::pad43);
RECORD_FIELDS(CarPart, &R::flags, &R::xform, &R::pad2, &R::mtxIndex, &R::pad6, &R::geom, &R::offset, &R::slavePos,
              &R::debris, &R::slaveInfo);
RECORD_FIELDS(CarPartList, &R::count, &R::parts);
RECORD_FIELDS(InterfaceHeader, &R::id, &R::unused2, &R::loadInTime, &R::loadOutTime, &R::numObjects, &R::objects,
              &R::events, &R::vars, &R::loadInSound, &R::activeSound, &R::loadOutSound, &R::moveSound, &R::music,
              &R::layer, &R::musicVolume, &R::mode, &R::pad3D);
RECORD_FIELDS(GeometryBox, &R::head, &R::bboxMin, &R::bboxMax);

// Collision.
RECORD_FIELDS(WorldCollision, &R::min, &R::max, &R::cells, &R::version, &R::cellSize, &R::numX, &R::numY, &R::numZ,
              &R::cellIndex, &R::reserved44, &R::numPolys, &R::polys, &R::numEdges, &R::edges, &R::mode, &R::materials);
// polys comes before numPolys, but numEdges before edges. There is no fixed rule for such pairs,
// so the struct has to be looked at.
RECORD_FIELDS(TerrainCell, &R::min, &R::max, &R::reserved20, &R::nodes, &R::reserved34, &R::polys, &R::numPolys,
              &R::numEdges, &R::edges, &R::reserved48);
RECORD_FIELDS(TerrainBSPNode, &R::plane, &R::material, &R::front, &R::back, &R::reserved18);
RECORD_FIELDS(TerrainPoly, &R::plane, &R::verts, &R::numVerts, &R::sweep, &R::material);
RECORD_FIELDS(TerrainEdge, &R::a, &R::b, &R::sweep, &R::material, &R::reserved28);
RECORD_FIELDS(SurfaceMaterial, &R::reserved, &R::friction, &R::restitution);
// Both counts come first and both lists after the padding, so numVerts is followed by reserved10,
// not by verts.
RECORD_FIELDS(ConvexHull, &R::reserved0, &R::numFaces, &R::numVerts, &R::reserved10, &R::faces, &R::verts);
RECORD_FIELDS(ConvexHullFace, &R::normal, &R::reserved10, &R::indices, &R::reserved18);

// Quadrants and their contents.
RECORD_FIELDS(QuadPack, &R::id, &R::world0, &R::enabled, &R::data, &R::vertices, &R::world1, &R::bsp,
              &R::numNeighbors, &R::neighbors, &R::gxObject, &R::gxBase, &R::contents, &R::flag34, &R::visible,
              &R::world2, &R::packId, &R::fileOffset, &R::size, &R::alloc, &R::world3);
// mode and defMode are separate members, with hasDrawDist and respawn between them. QuadFxPoint
// and QuadItem also have both, each with its own neighbours, so a list cannot be copied from one
// to another.
RECORD_FIELDS(QuadInstance, &R::pos, &R::quat, &R::editorId, &R::record, &R::drawDist, &R::thing, &R::mode,
              &R::hasDrawDist, &R::respawn, &R::defMode, &R::reserved37, &R::radius);
RECORD_FIELDS(QuadFxPoint, &R::pos, &R::quat, &R::editorId, &R::emitter, &R::corona, &R::drawDist, &R::thing,
              &R::mode, &R::hasDrawDist, &R::defMode, &R::reserved3A);
RECORD_FIELDS(QuadItem, &R::pos, &R::editorId, &R::respawn, &R::timer, &R::record, &R::drawDist, &R::thing, &R::mode,
              &R::reserved2C, &R::id, &R::reserved32, &R::hasDrawDist, &R::aiPickup, &R::lo, &R::hi, &R::spawned,
              &R::defMode, &R::reserved3A);
RECORD_FIELDS(QuadContents, &R::dirty, &R::reserved, &R::numInstances, &R::instances, &R::numFxPoints, &R::fxPoints,
              &R::numItems, &R::items);

// Start tiles and the rest of the level.
RECORD_FIELDS(TileCar, &R::pos, &R::rotX, &R::rotY, &R::rotZ, &R::unused1C, &R::editorId, &R::info, &R::car, &R::mode,
              &R::vehicle, &R::dynamic, &R::port, &R::reserved36, &R::maxVehicle, &R::nearDist, &R::farDist,
              &R::scripts, &R::item2, &R::item, &R::health, &R::respawn, &R::item2ID, &R::itemID, &R::spawned);
RECORD_FIELDS(TileCreature, &R::pos, &R::reserved10, &R::angle, &R::info, &R::creature, &R::spawnable, &R::scripts,
              &R::reserved34);
RECORD_FIELDS(CreatureAnimEntry, &R::model, &R::forward, &R::side, &R::lift, &R::start, &R::end, &R::unused18,
              &R::impulse, &R::reserved1A);
RECORD_FIELDS(CreatureInfo, &R::reserved0, &R::health, &R::reserved8, &R::numAnims, &R::anims, &R::reserved1C,
              &R::numDeathAnims, &R::deathAnims, &R::slaves, &R::numDeathFx, &R::deathFx, &R::aiScripts, &R::dropOff,
              &R::dropType, &R::reserved59, &R::damageParts);
RECORD_FIELDS(DamagePart, &R::spawned, &R::useOffset, &R::unused2, &R::bone, &R::unused6, &R::geom, &R::offset,
              &R::slavePos, &R::debris, &R::slaveInfo);
RECORD_FIELDS(DamagePartList, &R::count, &R::parts);
RECORD_FIELDS(CreatureVolumeInfo, &R::disabled, &R::reserved1, &R::maxAlive, &R::creatures, &R::numNodes, &R::nodes);
RECORD_FIELDS(CreatureList, &R::count, &R::infos);
RECORD_FIELDS(CreatureNode, &R::pos, &R::reserved10, &R::enabled, &R::numLinks, &R::links);
RECORD_FIELDS(TilePath, &R::editorId, &R::anim, &R::speed, &R::record, &R::thing, &R::enabled, &R::reserved18,
              &R::hasDrawDist, &R::reserved1A, &R::drawDist);
RECORD_FIELDS(TileSpeakerSound, &R::type, &R::reserved, &R::volume, &R::pitch, &R::reserved10, &R::sound, &R::range);
RECORD_FIELDS(TileSpeaker, &R::pos, &R::reserved10, &R::sound, &R::reserved18, &R::mode, &R::reserved20, &R::soundSeq,
              &R::reserved30);
RECORD_FIELDS(TileLight, &R::pos, &R::desc, &R::reserved);
RECORD_FIELDS(WorldVolume, &R::editorId, &R::enabled, &R::shape, &R::type, &R::center, &R::radius, &R::radiusSq,
              &R::bsp, &R::data);
RECORD_FIELDS(VolumeFog, &R::type, &R::reserved, &R::nearDistance, &R::farDistance, &R::color);
RECORD_FIELDS(VolumeReverb, &R::type, &R::volume, &R::feedback);
RECORD_FIELDS(VolumeList, &R::count, &R::volumes);
// With a single member, the sum proves that lists alone fills the record. If it is an array,
// WalkValue goes through its elements in turn.
RECORD_FIELDS(VolumeCell, &R::lists);
RECORD_FIELDS(VolumeHolder, &R::origin, &R::reserved0C, &R::cells, &R::cellIndex, &R::reserved18, &R::cellSize,
              &R::numX, &R::numY, &R::numZ);
RECORD_FIELDS(NavData, &R::nodes, &R::numNodes, &R::firstWayPoint);
// numPrev is followed by two members, prevCosts and prev, while numNext has next alone. Further
// on, parent, listNext, g, h and f are members of the stored record like the rest, so they are
// walked too.
RECORD_FIELDS(NavPoint, &R::pos, &R::numPrev, &R::prevCosts, &R::prev, &R::numNext, &R::next, &R::radius, &R::index,
              &R::speed, &R::reserved30, &R::chance, &R::reserved36, &R::pathFlags, &R::parent, &R::listNext, &R::g,
              &R::h, &R::f, &R::nextWayPoint, &R::enabled, &R::type, &R::reserved52);

// Computer drivers' scripts.
RECORD_FIELDS(AIStateInfo, &R::type, &R::subtype, &R::sortMode, &R::reserved03, &R::holdTarget, &R::uses,
              &R::reserved07, &R::minDist, &R::maxDist, &R::center, &R::range, &R::approachNear, &R::approachFar,
              &R::reserved2C, &R::retargetTime, &R::duration, &R::heartbeat, &R::cooldown, &R::reserved50, &R::stats,
              &R::debris);
// The children cannot be nodes stored inside this record, as a type cannot contain itself. A Walk
// thus covers one node, and the caller has to go on to the others.
RECORD_FIELDS(AIStateNode, &R::info, &R::numChildren, &R::children);
RECORD_FIELDS(AILocalStats, &R::health, &R::grip, &R::weapons, &R::reserved03, &R::weaponCount, &R::healthValue,
              &R::gripValue);
RECORD_FIELDS(AITargetLimits, &R::limit, &R::mode, &R::compare, &R::reserved12);
RECORD_FIELDS(AICarScript, &R::healthScale, &R::gripScale, &R::reserved08, &R::speed, &R::reserved10,
              &R::reloadScale, &R::damageScale, &R::reserved20, &R::preferredWeapon, &R::reserved27, &R::root);

// Emitters and sound sequences.
RECORD_FIELDS(EmitterDesc, &R::hasRange, &R::pickMode, &R::limited, &R::pad3, &R::count, &R::delayBase,
              &R::delayRange, &R::range, &R::speedScale, &R::fxCount, &R::fxIds, &R::soundSeq);
RECORD_FIELDS(KeyTrack, &R::count, &R::keys);
// The key records look alike but are not: KeyScale has padding after duration, KeyColor and KeyUV
// end with duration, and KeyActive has no interp. Each needs its own list even where the names
// agree.
RECORD_FIELDS(KeyScale, &R::v, &R::active, &R::interp, &R::pad, &R::duration, &R::pad2);
RECORD_FIELDS(KeyColor, &R::c, &R::active, &R::interp, &R::pad, &R::duration);
RECORD_FIELDS(KeyActive, &R::value, &R::active, &R::pad, &R::duration);
RECORD_FIELDS(KeyUV, &R::uv, &R::active, &R::interp, &R::pad, &R::duration);
RECORD_FIELDS(SoundSeqInfo, &R::duration, &R::allPlayers, &R::maxInstances, &R::durationRange, &R::track);
RECORD_FIELDS(SoundSeqKey, &R::duration, &R::loopStart, &R::pad, &R::numSounds, &R::sounds);
RECORD_FIELDS(SoundSeqSound, &R::type, &R::pad, &R::owner, &R::pad2, &R::volume, &R::pitch, &R::pitchRange,
              &R::sample, &R::range);
RECORD_FIELDS(WorldObjective, &R::arg, &R::info);
RECORD_FIELDS(WorldObjectiveInfo, &R::type, &R::mode, &R::id, &R::reserved03, &R::done, &R::value, &R::text,
              &R::doneText);
// Two camera lists close the record, cameras and camerasWide, each behind its own count. The
// reserved members in between cannot be merged or dropped: each is a member of the struct, and
// Covers wants the exact total.
RECORD_FIELDS(WorldGameData, &R::fogType, &R::reserved01, &R::mapScaleX, &R::mapScaleZ, &R::envmapX, &R::envmapY,
              &R::fogNear, &R::fogFar, &R::reserved1C, &R::farPlane, &R::reverbLevel, &R::reverbDelay,
              &R::reverbFeedback, &R::musicVol, &R::musicPitch, &R::musicTempo, &R::cameraFxLead, &R::reserved40,
              &R::mapOffsetX, &R::mapOffsetZ, &R::mapHalfW, &R::mapHalfH, &R::impactFxMinVel, &R::impactFxMaxVel,
              &R::creatureFxMinVel, &R::creatureFxMaxVel, &R::mapTexture, &R::radarBlip, &R::reserved80,
              &R::lightTexture, &R::envmapA, &R::envmapB, &R::reserved94, &R::vehiclePackList, &R::itemPack,
              &R::reservedA8, &R::fogColor, &R::cameraFx, &R::debugFont, &R::pauseInterface, &R::reservedD0,
              &R::numCreatureHitFx, &R::creatureHitFx, &R::numImpactFx, &R::impactFx, &R::numCreatureFx,
              &R::creatureFx, &R::numCameras, &R::cameras, &R::numCamerasWide, &R::camerasWide);
RECORD_FIELDS(DebugFontInfo, &R::texture, &R::width, &R::height, &R::caseMode, &R::pad, &R::spacing);
// The middle is a run of count and list pairs, interrupted by reserved18 and ended by reserved70.
// collisionPackName and quadPackName come ahead of their IDs, as name does of id.
RECORD_FIELDS(World, &R::collision, &R::volumeHolder, &R::numTileCars, &R::tileCars, &R::numTilePaths, &R::tilePaths,
              &R::reserved18, &R::numQuads, &R::quads, &R::numSpeakers, &R::speakers, &R::numTeleporters,
              &R::teleporters, &R::numTileLights, &R::tileLights, &R::numTileCreatures, &R::tileCreatures,
              &R::numVariables, &R::variables, &R::numTimers, &R::timers, &R::numObjectives, &R::objectives,
              &R::numLights, &R::lights, &R::numVolumes, &R::volumes, &R::reserved70, &R::nav, &R::collisionPackName,
              &R::collisionPackID, &R::quadPackName, &R::quadPackID, &R::name, &R::id, &R::reserved94, &R::gameData);

// The world's gates (its timers and variables: level_state_fields.h).
RECORD_FIELDS(Matrix4, &R::v);
// numDest and dest are parted by flags, so they cannot be listed side by side.
RECORD_FIELDS(Teleporter, &R::mtx, &R::editorId, &R::debris, &R::emitter, &R::radius, &R::numDest, &R::flags, &R::dest,
              &R::damage, &R::thing, &R::reserved);

// Progression scripts and the master control record.
RECORD_FIELDS(ProgStep, &R::type, &R::pad, &R::data);
// The name handle may be 0: the progression writer can store a loading pack without a name. The
// walk looks at no values, so it treats that like any other handle.
RECORD_FIELDS(ProgPack, &R::name, &R::id);
RECORD_FIELDS(ProgSequence, &R::count, &R::steps, &R::advance, &R::pad);
RECORD_FIELDS(ProgSeqList, &R::count, &R::seqs);
RECORD_FIELDS(ProgLevel, &R::count, &R::steps, &R::pack, &R::world, &R::win, &R::lose);
RECORD_FIELDS(ProgScript, &R::count, &R::levels);
RECORD_FIELDS(MCPStep, &R::type, &R::pad, &R::movie, &R::pack);
RECORD_FIELDS(MCPDemo, &R::bRandom, &R::reserved, &R::time, &R::script);
// The three pairs for steps, scripts and bindings close the record; demo stands apart from them,
// ahead of menuFile.
RECORD_FIELDS(MCP, &R::skipWorldPacks, &R::gameType, &R::reserved, &R::menuName, &R::carsPack, &R::itemsPack,
              &R::sharePack, &R::envmapX, &R::envmapY, &R::reserved2, &R::demo, &R::menuFile, &R::numSteps, &R::steps,
              &R::numScripts, &R::scripts, &R::numBindings, &R::bindings);

// Interface scripts.
RECORD_FIELDS(TextureKeyAnim, &R::numKeys, &R::keys, &R::frameTime);
RECORD_FIELDS(IfaceEventList, &R::count, &R::events);
RECORD_FIELDS(IfaceActionList, &R::count, &R::actions);
RECORD_FIELDS(IfaceObjectDef, &R::role, &R::type, &R::pad2, &R::pressable, &R::pad7, &R::active, &R::input, &R::id,
              &R::anchor, &R::unusedE, &R::linkId, &R::sub, &R::stateIndex, &R::anchorX, &R::anchorY, &R::pad38,
              &R::child, &R::query, &R::record, &R::conditions, &R::pad4C, &R::anim, &R::numStates, &R::states);
RECORD_FIELDS(IfaceRecord, &R::id, &R::next, &R::noPress, &R::pad6, &R::numSteps, &R::steps, &R::events);
RECORD_FIELDS(IfaceStep, &R::var, &R::val, &R::set, &R::pad18);
RECORD_FIELDS(IfaceEvent, &R::type, &R::pad1, &R::delay, &R::def);
RECORD_FIELDS(IfaceEventDef, &R::target, &R::flags, &R::type, &R::id, &R::args, &R::movie, &R::pad10, &R::sound,
              &R::bytes, &R::numMods, &R::mods, &R::delta);
RECORD_FIELDS(IfaceEventMod, &R::var, &R::pad1, &R::delta);
RECORD_FIELDS(IfaceVarList, &R::count, &R::vars);
RECORD_FIELDS(IfaceVar, &R::type, &R::update, &R::save, &R::pad3, &R::min, &R::max, &R::offset, &R::code, &R::pad14);
RECORD_FIELDS(IfaceCodeVar, &R::id, &R::arg);
RECORD_FIELDS(IfaceVarValue, &R::isVar, &R::var, &R::value);
RECORD_FIELDS(IfaceMusic, &R::name, &R::id);
RECORD_FIELDS(IfaceObjAnim, &R::pos, &R::rot, &R::scale, &R::color, &R::uv);
RECORD_FIELDS(IfaceStateDef, &R::type, &R::pad1, &R::value, &R::anim);
// The members run pos, color, scale, uv, rot here but pos, rot, scale, color, uv in IfaceObjAnim.
// Copying one list's order to the other would pass the size check and throw in Walk.
RECORD_FIELDS(IfaceStateAnim, &R::active, &R::pos, &R::color, &R::scale, &R::uv, &R::rot, &R::sound, &R::actions);
RECORD_FIELDS(IfaceAction, &R::type, &R::pad1, &R::data);
RECORD_FIELDS(IfaceStateAction, &R::state, &R::isConst, &R::value, &R::object);
RECORD_FIELDS(IfaceCodeAction, &R::code, &R::value);
RECORD_FIELDS(IfaceConditionList, &R::type, &R::pad1, &R::count, &R::conds);
RECORD_FIELDS(IfaceCondition, &R::type, &R::pad1, &R::value, &R::data, &R::pad0C);
RECORD_FIELDS(IfaceImageDef, &R::type, &R::blendMode, &R::pad2, &R::value, &R::pad8, &R::anim);
RECORD_FIELDS(IfaceTexAnim, &R::anim, &R::fromVar, &R::pad0D, &R::var);
RECORD_FIELDS(IfaceText, &R::strings, &R::font, &R::list, &R::pad0C, &R::blend, &R::scaled, &R::listMode, &R::align,
              &R::paragraph, &R::pad13, &R::width, &R::height, &R::lineSpacing);
// fromVar and var follow the texts with pad9 between them; IfaceTexAnim holds the same pair around
// pad0D.
RECORD_FIELDS(IfaceStringList, &R::count, &R::texts, &R::fromVar, &R::pad9, &R::var);
RECORD_FIELDS(IfaceFont, &R::texture, &R::typeSound, &R::pad8, &R::charWidth, &R::charHeight, &R::caseMode, &R::pad0C,
              &R::typeDelay, &R::size, &R::numChars, &R::chars, &R::spacing);
RECORD_FIELDS(IfaceFontChar, &R::c, &R::pad1, &R::spacingX, &R::spacingY);
RECORD_FIELDS(IfaceTypeSound, &R::pad0, &R::volume, &R::pitchMin, &R::pitchMax, &R::sample);
RECORD_FIELDS(IfaceBox, &R::width, &R::height, &R::xSteps, &R::ySteps, &R::font);
RECORD_FIELDS(IfaceLine, &R::type, &R::pad1, &R::step);
RECORD_FIELDS(IfaceDebugText, &R::unused0, &R::font);
RECORD_FIELDS(IfacePoly, &R::count, &R::points, &R::type, &R::pad9);
RECORD_FIELDS(IfacePolyPoint, &R::x, &R::y, &R::pad8, &R::rgba, &R::pad14);
RECORD_FIELDS(IfaceDialogList, &R::count, &R::entries);
// soundID comes ahead of soundName, the reverse of World, where pack names come ahead of their
// IDs.
RECORD_FIELDS(IfaceDialogEntry, &R::active, &R::id, &R::special, &R::specialKey, &R::time, &R::soundID, &R::soundName,
              &R::text, &R::chr, &R::actions);
// idle and talk each have their count in front. font and fontId are separate members that lie far
// apart, so neither is a repeat to be removed.
RECORD_FIELDS(IfaceDialogChar, &R::valueA, &R::valueB, &R::font, &R::color, &R::numIdle, &R::idle, &R::numTalk,
              &R::talk, &R::state, &R::pad21, &R::key, &R::fontId, &R::pad2C, &R::special, &R::quad);

// A list kept by hand: the macros do not register their types, so a new description must be added
// here as well before f sees it. H32 is a template and has no entry.
template <class F> void RecordFields::ForEachRecord(F&& f)
{
    // f is called with one null pointer per type, one call after another in the order listed. It
    // must accept a pointer to each of these types and may take the type from it, but must not
    // read through it.
    auto each = [&](auto*... tag) { (f(tag), ...); };
    each(static_cast<DataPackScripts*>(nullptr), static_cast<DataPackScript*>(nullptr),
         static_cast<DataPackShader*>(nullptr), static_cast<SlaveList*>(nullptr), static_cast<SlaveTrigger*>(nullptr),
         static_cast<ThingRecord*>(nullptr), static_cast<DestructibleInfo*>(nullptr), static_cast<SharedSlaves*>(nullptr), static_cast<WeaponInfo*>(nullptr),
         static_cast<ItemRecord*>(nullptr), static_cast<CarAInfo*>(nullptr), static_cast<CarAEngine*>(nullptr),
         static_cast<CarACollider*>(nullptr), static_cast<CarASoundSet*>(nullptr), static_cast<CarAGear*>(nullptr),
         static_cast<CarASlaveSet*>(nullptr), static_cast<CarASlave*>(nullptr), static_cast<CarAStartSlave*>(nullptr),
         static_cast<CarAModelRef*>(nullptr), static_cast<CarAHud*>(nullptr), static_cast<CarAAccel*>(nullptr),
         static_cast<CarAStuntInfo*>(nullptr), static_cast<CarAMaterial*>(nullptr), static_cast<CarAHull*>(nullptr),
         static_cast<CarAForcePoint*>(nullptr), static_cast<CarAForcePoints*>(nullptr),
         static_cast<CarTrailBone*>(nullptr), static_cast<CarPart*>(nullptr), static_cast<CarPartList*>(nullptr), static_cast<InterfaceHeader*>(nullptr), static_cast<GeometryBox*>(nullptr),
         static_cast<WorldCollision*>(nullptr), static_cast<QuadPack*>(nullptr), static_cast<QuadInstance*>(nullptr),
         static_cast<QuadFxPoint*>(nullptr), static_cast<QuadItem*>(nullptr), static_cast<QuadContents*>(nullptr),
         static_cast<TileCar*>(nullptr), static_cast<TileCreature*>(nullptr), static_cast<TilePath*>(nullptr),
         static_cast<CreatureAnimEntry*>(nullptr), static_cast<CreatureInfo*>(nullptr), static_cast<DamagePart*>(nullptr),
         static_cast<DamagePartList*>(nullptr), static_cast<CreatureVolumeInfo*>(nullptr),
         static_cast<CreatureList*>(nullptr), static_cast<CreatureNode*>(nullptr),
         static_cast<TileSpeakerSound*>(nullptr), static_cast<TileSpeaker*>(nullptr),
         static_cast<TileLight*>(nullptr), static_cast<WorldVolume*>(nullptr), static_cast<VolumeFog*>(nullptr),
         static_cast<VolumeReverb*>(nullptr), static_cast<VolumeList*>(nullptr), static_cast<VolumeCell*>(nullptr),
         static_cast<VolumeHolder*>(nullptr), static_cast<NavData*>(nullptr), static_cast<NavPoint*>(nullptr),
         static_cast<EmitterDesc*>(nullptr), static_cast<SoundSeqInfo*>(nullptr), static_cast<SoundSeqKey*>(nullptr),
         static_cast<SoundSeqSound*>(nullptr), static_cast<WorldObjective*>(nullptr),
         static_cast<WorldObjectiveInfo*>(nullptr), static_cast<WorldGameData*>(nullptr),
         static_cast<DebugFontInfo*>(nullptr), static_cast<World*>(nullptr), static_cast<Teleporter*>(nullptr), static_cast<ProgStep*>(nullptr),
         static_cast<ProgPack*>(nullptr), static_cast<ProgSequence*>(nullptr), static_cast<ProgSeqList*>(nullptr),
         static_cast<ProgLevel*>(nullptr), static_cast<ProgScript*>(nullptr), static_cast<MCPStep*>(nullptr),
         static_cast<MCPDemo*>(nullptr), static_cast<MCP*>(nullptr), static_cast<Vector4*>(nullptr),
         static_cast<Quaternion*>(nullptr), static_cast<IfaceEventList*>(nullptr), static_cast<IfaceActionList*>(nullptr), static_cast<IfaceObjectDef*>(nullptr), static_cast<IfaceRecord*>(nullptr), static_cast<IfaceStep*>(nullptr), static_cast<IfaceEvent*>(nullptr), static_cast<IfaceEventDef*>(nullptr), static_cast<IfaceEventMod*>(nullptr), static_cast<IfaceVarList*>(nullptr), static_cast<IfaceVar*>(nullptr), static_cast<IfaceCodeVar*>(nullptr), static_cast<IfaceVarValue*>(nullptr), static_cast<IfaceMusic*>(nullptr), static_cast<IfaceObjAnim*>(nullptr), static_cast<IfaceStateDef*>(nullptr), static_cast<IfaceStateAnim*>(nullptr), static_cast<IfaceAction*>(nullptr), static_cast<IfaceStateAction*>(nullptr), static_cast<IfaceCodeAction*>(nullptr), static_cast<IfaceConditionList*>(nullptr), static_cast<IfaceCondition*>(nullptr), static_cast<IfaceImageDef*>(nullptr), static_cast<IfaceTexAnim*>(nullptr), static_cast<IfaceText*>(nullptr), static_cast<IfaceStringList*>(nullptr), static_cast<IfaceFont*>(nullptr), static_cast<IfaceFontChar*>(nullptr), static_cast<IfaceTypeSound*>(nullptr), static_cast<IfaceBox*>(nullptr), static_cast<IfaceLine*>(nullptr), static_cast<IfaceDebugText*>(nullptr), static_cast<IfacePoly*>(nullptr), static_cast<IfacePolyPoint*>(nullptr), static_cast<IfaceDialogList*>(nullptr), static_cast<IfaceDialogEntry*>(nullptr), static_cast<IfaceDialogChar*>(nullptr));
}
