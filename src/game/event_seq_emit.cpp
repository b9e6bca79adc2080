// event_seq_emit.cpp -- where an effect script's spawns start: an offset
// shape around the sequence, then a direction mode for speed and spin. The
// order of the random draws is part of the behaviour: replays and online
// peers draw the same table entries.
#include <cmath>

#include "event_seq.h"
#include "math3d.h"
#include "thing_kinds.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;

// Returns the sequence's position and leaves its rotation in rows, starting from identity so that
// any cell the quaternion conversion does not write is still defined.
Vector4 Rows(const EventSeq* seq, Matrix4* rows)
{
    *rows = g_identity;
    QuaternionToSubMatrix(&seq->base.quat, rows);
    return seq->base.pos();
}

Vector4 Turn(const Matrix4& m, const Vector4& v)
{
    Vector4 out;
    XformVecOrientation(&m, &v, &out);
    out.w = 0.0f;
    return out;
}

Vector4 Scaled(const Vector4& v, f32 s) { return Vector4{v.x * s, v.y * s, v.z * s, 0.0f}; }

// The offset o is in the sequence's own axes: it is turned by r before p is added, so a shape
// follows the sequence as it rotates.
Vector4 Placed(const Vector4& p, const Matrix4& r, const Vector4& o)
{
    const Vector4 t = Turn(r, o);
    return Vector4{p.x + t.x, p.y + t.y, p.z + t.z, 1.0f};
}

// Index of the component a half-space axis bounds (x 0, y 1, z 2) and whether
// it must be non-negative; false for an axis that names no half.
bool HalfAxis(u8 axis, u32* comp, bool* positive)
{
    // Axes pair up as +z, -z, +y, -y, +x, -x, the even one being the positive half. Axis 3 gives
    // component 1 and positive false, the half below zero in y.
    static const u32 kComp[6] = {2, 2, 1, 1, 0, 0};
    if (axis > 5)
        return false;
    *comp = kComp[axis];
    *positive = (axis & 1) == 0;
    return true;
}

f32& Comp(Vector4& v, u32 i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

s32 Circle(const EventSeqCircle& c, f32 s, Vector4* out)
{
    // h is the place along the axis and f what is left of the range there: with base 2, range 4
    // and h 3, f is 0.75. Damping stretches the range by scale and narrows the radius too, so
    // scale 2 gives f = 1 - 1/8 = 0.875 and r = 0.875 * s.
    const f32 h = RandomAdd(c.base, c.range);
    f32 r = s;
    f32 f = 1.0f;
    if (c.range != 0.0f) {
        // A zero scale takes the plain branch, which avoids a division by zero.
        if (c.damped && c.scale != 0.0f) {
            f = 1.0f - (h - c.base) / (c.range * c.scale);
            r = s * f;
        } else {
            f = 1.0f - (h - c.base) / c.range;
        }
    }
    f32 angle;
    // With spin the angle follows from h and no further random draw is made; without it the angle
    // is a draw of its own. SinCos gets degrees, while SetOrientation further down gets radians.
    if (c.spin)
        angle = f * 360.0f * c.speed * (c.damped ? c.scale : 1.0f);
    else
        angle = RandomAdd(0.0f, 360.0f);
    f32 sn, cs;
    SinCos(&sn, &cs, angle);
    // These axis numbers run x, y, z, unlike those of HalfAxis. h goes on the axis and the circle
    // in the other two components.
    switch (c.axis) {
    case 0: *out = Vector4{h, cs * r, sn * r, 0.0f}; return 1;
    case 1: *out = Vector4{cs * r, h, sn * r, 0.0f}; return 1;
    case 2: *out = Vector4{cs * r, sn * r, h, 0.0f}; return 1;
    default: return 0;
    }
}

// Returns 1 with an offset, 0 for an unknown shape and -1 when the span yields no data. The size s
// is drawn before the type is looked at, so each of these outcomes uses up that draw.
s32 Shaped(const DataSpan& span, const EventSeqAdvanced& adv, Vector4* out)
{
    const f32 s = RandomAdd(adv.base, adv.range);
    switch (adv.type) {
    case EVSEQ_SHAPE_ELLIPSOID: {
        const f32* k = DataSpan_At<f32>(span, adv.data, 3);
        if (!k)
            return -1;
        Vector4 v;
        RandomNumberGenerator_GetRandomVector(&v);
        *out = Vector4{k[0] * s * v.x, k[1] * s * v.y, k[2] * s * v.z, 0.0f};
        return 1;
    }
    case EVSEQ_SHAPE_HEMISPHERE: {
        const EventSeqDir* dir = DataSpan_At<EventSeqDir>(span, adv.data, 1);
        if (!dir)
            return -1;
        Vector4 v;
        RandomNumberGenerator_GetRandomVector(&v);
        *out = Scaled(v, s);
        u32 i;
        bool positive;
        // out is already scaled by s, so the bounded component is rebuilt from the unscaled v.
        // With v.z = -0.5, s = 4, scale.x = 0.5 and axis 0, z becomes 0.5 * 4 * 0.5 = 1.
        if (HalfAxis(dir->axis, &i, &positive)) {
            const f32 c = Comp(v, i);
            Comp(*out, i) = (positive ? std::fabs(c) : -std::fabs(c)) * s * dir->scale.x;
        }
        return 1;
    }
    case EVSEQ_SHAPE_CIRCLE: {
        const EventSeqCircle* c = DataSpan_At<EventSeqCircle>(span, adv.data, 1);
        if (!c)
            return -1;
        return Circle(*c, s, out);
    }
    default: return 0;
    }
}

// Mode 4's direction: a random rotation whose forward row lies in the half.
void HalfSpaceRotation(u8 axis, Matrix4* m)
{
    RandomNumberGenerator_GetRandomSubMatrix(m);
    u32 i;
    bool positive;
    if (!HalfAxis(axis, &i, &positive))
        return;
    // Zero counts as inside either half. With axis 0, a forward z of -0.6 lies outside, so rows 2
    // and 1 are negated and z becomes 0.6.
    const f32 c = Comp(m->v[2], i);
    if (positive ? c >= 0.0f : c <= 0.0f)
        return;
    // Two rows turn over so that M stays a rotation.
    Vector4& other = i == 1 ? m->v[0] : m->v[1];
    m->v[2] = Scaled(m->v[2], -1.0f);
    other = Scaled(other, -1.0f);
}

// Returns 0 when needed data is missing, with the outputs at rest at the sequence's position. The
// offset is drawn first, then speed, spin and any direction, except that the angles mode draws its
// three angles before speed and spin.
s32 InitData(const EventSeqEmit* emit, const EventSeq* seq, Vector4* vel, Vector4* pos, Quaternion* quat,
             Vector4* angVel, const DataSpan* span, bool directional)
{
    const DataSpan s = span ? *span : DataSpan_Of(emit);
    // Every output starts defined, so a spawn dropped half-way leaves no garbage.
    *vel = Vector4{};
    *angVel = Vector4{};
    Matrix4 r;
    const Vector4 p = Rows(seq, &r);
    *pos = Vector4{p.x, p.y, p.z, 1.0f};
    if (quat)
        *quat = seq->base.quat;

    Vector4 o{};
    const s32 shape = EventSeq_Advanced_GetOffset(emit, seq, &o, &s);
    if (shape < 0)
        return 0;
    // A shape of 0 overrides the direction type and goes to the default case below. Mode data is
    // fetched here, so a spawn that lacks it is dropped before speed or spin is drawn.
    const u8 mode = shape == 0 ? 0xFF : emit->dirType;
    const f32* angles = nullptr;
    const EventSeqDir* half = nullptr;
    if (mode == EVSEQ_DIR_ANGLES && !(angles = DataSpan_At<f32>(s, emit->dirData, 6)))
        return 0;
    if (mode == EVSEQ_DIR_HALF && !(half = DataSpan_At<EventSeqDir>(s, emit->dirData, 1)))
        return 0;

    switch (mode) {
    case EVSEQ_DIR_FORWARD:
    case EVSEQ_DIR_OUTWARD: {
        const f32 speed = RandomAdd(emit->speedBase, emit->speedRange);
        const f32 w = 0.001f * RandomAdd(emit->spinBase, emit->spinRange);
        Vector4 u{0.0f, 0.0f, 1.0f, 0.0f};
        const f32 len2 = o.x * o.x + o.y * o.y + o.z * o.z;
        // A zero offset has no outward direction and would divide by zero, so it keeps +z. An
        // offset of (3, 0, 4) has len2 25 and gives (0.6, 0, 0.8).
        if (mode == EVSEQ_DIR_OUTWARD && len2 != 0.0f)
            u = Scaled(o, 1.0f / std::sqrt(len2));
        *pos = Placed(p, r, o);
        *vel = Turn(r, Scaled(u, speed));
        *angVel = Turn(r, Scaled(u, w));
        break;
    }
    case EVSEQ_DIR_RANDOM:
    case EVSEQ_DIR_HALF: {
        const f32 speed = RandomAdd(emit->speedBase, emit->speedRange);
        const f32 w = 0.001f * RandomAdd(emit->spinBase, emit->spinRange);
        Vector4 d;
        if (directional) {
            Matrix4 m = g_identity;
            if (mode == EVSEQ_DIR_HALF)
                HalfSpaceRotation(half->axis, &m);
            else
                RandomNumberGenerator_GetRandomSubMatrix(&m);
            d = m.v[2];
            // The thing starts one unit out along its flight.
            o = Vector4{o.x + d.x, o.y + d.y, o.z + d.z, 0.0f};
            if (quat)
                SubMatrixToQuaternion(&m, quat);
        } else {
            RandomNumberGenerator_GetRandomVector(&d);
            u32 i;
            bool positive;
            if (mode == EVSEQ_DIR_HALF && HalfAxis(half->axis, &i, &positive)) {
                f32& c = Comp(d, i);
                if (positive ? c < 0.0f : c > 0.0f)
                    c = -c;
            }
        }
        *vel = Turn(r, Scaled(d, speed));
        *angVel = Turn(r, Scaled(d, w));
        *pos = Placed(p, r, o);
        break;
    }
    case EVSEQ_DIR_ANGLES: {
        // The pairs are read out of order, x from entries 2 and 3 and y from 0 and 1, while the
        // draws go x, y, z.
        const f32 x = RandomDirVar(angles[2], angles[3]);
        const f32 y = RandomDirVar(angles[0], angles[1]);
        const f32 z = RandomDirVar(angles[4], angles[5]);
        *pos = Placed(p, r, o);
        Matrix4 t = g_identity;
        SetOrientation(&t, x * kDegToRad, -y * kDegToRad, z * kDegToRad);
        Matrix4 e;
        // e combines the new angles with the sequence's rotation, so quat, vel and angVel use it
        // alone; turning by r again would apply that rotation twice.
        MultiplyMatrix(&t, &r, &e);
        const f32 speed = RandomAdd(emit->speedBase, emit->speedRange);
        const f32 w = 0.001f * RandomAdd(emit->spinBase, emit->spinRange);
        if (quat)
            SubMatrixToQuaternion(&e, quat);
        *vel = Turn(e, Vector4{0.0f, 0.0f, speed, 0.0f});
        *angVel = Turn(e, Vector4{0.0f, 0.0f, w, 0.0f});
        break;
    }
    default:
        // An unknown mode or shape: at rest at the offset, turned as the sequence.
        *pos = Placed(p, r, o);
        // Returning here skips the inherited velocity, so vel stays zero.
        return 1;
    }

    if (emit->inheritVel) {
        const Vector4& sv = seq->base.vel;
        vel->x += sv.x * emit->inheritScale;
        vel->y += sv.y * emit->inheritScale;
        vel->z += sv.z * emit->inheritScale;
    }
    pos->w = 1.0f;
    return 1;
}

} // namespace

// An offset type not listed counts as success with a zero offset, so the direction mode still
// applies. An unknown shape inside the shaped type returns 0 instead, and InitData then leaves the
// spawn at rest.
s32 EventSeq_Advanced_GetOffset(const EventSeqEmit* emit, const EventSeq*, Vector4* out, const DataSpan* span)
{
    *out = Vector4{};
    const DataSpan s = span ? *span : DataSpan_Of(emit);
    switch (emit->offsetType) {
    case EVSEQ_OFFSET_BOX: {
        const f32* b = DataSpan_At<f32>(s, emit->offsetData, 6);
        if (!b)
            return -1;
        out->x = RandomAdd(b[0], b[1]);
        out->y = RandomAdd(b[2], b[3]);
        out->z = RandomAdd(b[4], b[5]);
        return 1;
    }
    case EVSEQ_OFFSET_SHAPED: {
        const EventSeqAdvanced* adv = DataSpan_At<EventSeqAdvanced>(s, emit->offsetData, 1);
        if (!adv)
            return -1;
        const s32 r = Shaped(s, *adv, out);
        if (r <= 0)
            *out = Vector4{};
        return r;
    }
    default: return 1;
    }
}

s32 EventSeq_Advanced_GetInitData(const EventSeqEmit* emit, const EventSeq* seq, Vector4* vel, Vector4* pos,
                                  Quaternion* quat, Vector4* angVel, const DataSpan* span)
{
    return InitData(emit, seq, vel, pos, quat, angVel, span, true);
}

s32 EventSeq_Advanced_GetInitData_NonDirectional(const EventSeqEmit* emit, const EventSeq* seq, Vector4* vel,
                                                 Vector4* pos, Quaternion* quat, Vector4* angVel,
                                                 const DataSpan* span)
{
    return InitData(emit, seq, vel, pos, quat, angVel, span, false);
}

// Without rows the random offset stays in world axes. pos is set before the data is looked up, so
// a return of 0 still leaves the sequence's position there.
s32 EventSeq_FixedPlacement(const EventSeqEmit* emit, const EventSeq* seq, const Matrix4* rows, Vector4* pos,
                            const DataSpan* span)
{
    const Vector4& p = seq->base.pos();
    *pos = Vector4{p.x, p.y, p.z, 1.0f};
    if (!emit->randomOffset)
        return 1;
    const DataSpan s = span ? *span : DataSpan_Of(emit);
    const f32* b = DataSpan_At<f32>(s, emit->offsetRange, 6);
    if (!b)
        return 0;
    // Values in braces are evaluated left to right, so the draws run x, y, z; as ordinary function
    // arguments their order would be unspecified.
    Vector4 o{RandomAdd(b[0], b[1]), RandomAdd(b[2], b[3]), RandomAdd(b[4], b[5]), 0.0f};
    if (rows)
        o = Turn(*rows, o);
    *pos = Vector4{p.x + o.x, p.y + o.y, p.z + o.z, 1.0f};
    return 1;
}
