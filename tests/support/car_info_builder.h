// car_info_builder.h -- a car's data record and everything it names, laid in
// memory for tests: box or hull cars with wheels, gears, sound and slave sets,
// a start item, a drop pod and breakable parts; and the MotionAnim writer
// (skeleton, phases, events, parts) that cars, weapons and creatures share.
#pragma once

#include <memory>

#include "anim.h"
#include "motion.h"
#include "thing_kinds.h"
#include "components.h"
#include "world.h"

namespace TestEnv {

/**
 * Records laid back to back, 16-byte aligned, in memory that lives as long as
 * the owner. In the game heap they lie in one block, as a loaded pack does, so
 * records the game checks against their pack take them.
 */
class RecordBlock {
public:
    explicit RecordBlock(u32 size = 64 * 1024, bool gameHeap = false);
    ~RecordBlock();
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;
    template <class T> T* New(u32 count = 1)
    {
        T* p = static_cast<T*>(Lay(u32(sizeof(T) * count)));
        for (u32 i = 0; i < count; i++)
            new (p + i) T{};
        return p;
    }
    static u32 Handle(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

private:
    void* Lay(u32 bytes);
    std::unique_ptr<u8[]> m_mem;
    void* m_heap = nullptr;
    u8* m_base = nullptr;
    u32 m_size = 0, m_used = 0;
};

/** What a test model has: a chain of bones at rest, one loop phase, events and parts. */
struct MotionAnimSpec {
    u32 bones = 5;
    f32 fps = 30.0f;
    f32 loopEnd = 10.0f;
    u32 events = 0;      // triggers of type 4 (a rack) at time 0 on bone 0
    u32 parts = 0;       // CarParts on bones 0, 1, ...
    bool introOutro = false; // an intro [0, 1] before the loop and an outro [loopEnd, loopEnd + 5] after it
};
MotionAnim* WriteMotionAnim(RecordBlock& b, const MotionAnimSpec& s);

struct CarSpec {
    u8 colliderType = 0; // 0 box, 1 hull
    u8 driveMode = 1;
    u32 wheels = 4;
    u32 gears = 4;
    u32 bones = 5;
    u32 parts = 0;
    bool sounds = true;    // wind (gear 1), engine (sound set 1), rolling
    bool rack = true;      // slave set 0 makes the weapon rack
    u32 extraSlaveSets = 0; // sets 1.. (empty lists)
    bool startItem = true;
    bool pod = false;
    f32 mass = 10.0f;
    f32 gravityScale = -100.0f;
    f32 maxRpm = 6000.0f;
    f32 torqueCurve[4] = {200.0f, 100.0f, 0.01f, -0.02f};
    bool gameHeap = false; // the records in one game-heap block (the heap must exist)
};

/** One car record and its parts, each reachable for a test to spoil. */
struct CarInfoBuilder {
    explicit CarInfoBuilder(const CarSpec& s = {});
    RecordBlock block;
    CarAInfo* info = nullptr;
    CarAEngine* engine = nullptr;
    CarACollider* collider = nullptr;
    CarAAccel* accel = nullptr;
    CarAModelRef* modelRef = nullptr;
    MotionAnim* model = nullptr;
    CarTrailBone* wheels = nullptr;
    CarAGear* gears = nullptr;
    Vector4* box = nullptr; // min, max, then the radius in the next word
    CarAHull* hull = nullptr;
    CarASoundSet* soundSets[3] = {}; // wind, engine, rolling
    CarASlaveSet* slaveSets = nullptr;
    ItemRecord* item = nullptr;
    WeaponInfo* weapon = nullptr;
    CarAStartSlave* pod = nullptr;
    u32 Handle() const { return RecordBlock::Handle(info); }
};

} // namespace TestEnv

namespace TestEnv {

/** The handle of one working box car record, made on first use and kept for the program. */
u32 TestCarInfo();
/** Parameters of that car at `pos` for `player` (0 none); the matrix cache is made when missing. */
CarAParams* TestCarParams(Vector4 pos = {0, 0, 0, 1}, u32 player = 0);

} // namespace TestEnv
