// plane.cpp -- planes as (a, b, c, d) with a.x + b.y + c.z + d = 0.
#include "math3d.h"

#include <cmath>

void Create_Plane3(Vector4* plane, const Vector4* normal, const Vector4* point)
{
    const f32 d = -(normal->x * point->x + normal->y * point->y + normal->z * point->z);
    *plane = {normal->x, normal->y, normal->z, d};
}

void Create_Plane(Vector4* plane, const Vector4* normal, const Vector4* point)
{
    Create_Plane3(plane, normal, point);
    const f32 len = MagnitudeVector(normal);
    // A unit normal needs no division and a zero one cannot take it.
    if (len != 1.0f && len != 0.0f) {
        plane->x /= len;
        plane->y /= len;
        plane->z /= len;
        plane->w /= len;
    }
}

void Reverse_Plane(Vector4* plane)
{
    *plane = {-plane->x, -plane->y, -plane->z, -plane->w};
}

f32 Distance_Plane(const Vector4* plane, const Vector4* point)
{
    return plane->x * point->x + plane->y * point->y + plane->z * point->z + plane->w;
}

void Distance_Plane_4(const Vector4* planes, const Vector4* point, f32* out)
{
    for (int i = 0; i < 4; i++)
        out[i] = Distance_Plane(&planes[i], point);
}
