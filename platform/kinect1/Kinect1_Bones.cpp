// Bone orientations: each joint's absolute rotation turns +y onto the bone from its parent.

#include <cmath>

#include "Kinect1_Frames.h"
#include "kinect1/Kinect1.h"

namespace kinect1 {

namespace {

Vector4 Shortest_Arc_From_Y(float dx, float dy, float dz) {
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (length <= 0.0f) return {0.0f, 0.0f, 0.0f, 1.0f};
    dx /= length;
    dy /= length;
    dz /= length;
    if (dy < -0.999999f) return {1.0f, 0.0f, 0.0f, 0.0f};  // half turn about x
    Vector4 q{dz, 0.0f, -dx, 1.0f + dy};
    const float n = std::sqrt(q.x * q.x + q.z * q.z + q.w * q.w);
    return {q.x / n, 0.0f, q.z / n, q.w / n};
}

Vector4 Conjugate_Times(const Vector4& a, const Vector4& b) {
    // conj(a) * b
    const Vector4 c{-a.x, -a.y, -a.z, a.w};
    return {c.w * b.x + c.x * b.w + c.y * b.z - c.z * b.y, c.w * b.y - c.x * b.z + c.y * b.w + c.z * b.x,
            c.w * b.z + c.x * b.y - c.y * b.x + c.z * b.w, c.w * b.w - c.x * b.x - c.y * b.y - c.z * b.z};
}

Bone_Rotation Rotation_Of(const Vector4& q) {
    Bone_Rotation r;
    r.quaternion = q;
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float m[9] = {1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w,
                        2 * x * y - 2 * z * w, 1 - 2 * z * z - 2 * x * x, 2 * y * z + 2 * x * w,
                        2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, 1 - 2 * x * x - 2 * y * y};
    // Column-major: column c holds m[3c .. 3c + 2].
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r.matrix[c * 4 + row] = m[c * 3 + row];
    r.matrix[15] = 1.0f;
    return r;
}

}  // namespace

Result Skeleton_Bone_Orientations(const Skeleton_Data* skeleton, Bone_Orientation out[Skeleton_Joints]) {
    if (skeleton == nullptr || out == nullptr) return Error_Pointer;
    if (skeleton->tracking_state != Skeleton_Tracked) return Error_Invalid_Argument;
    Vector4 absolute[Skeleton_Joints];
    for (int k = 0; k < Skeleton_Joints; ++k) {
        const int parent = Parent_Joint(k);
        const Vector4& a = skeleton->joints[parent];
        const Vector4& b = skeleton->joints[k];
        absolute[k] = k == 0 ? Vector4{0.0f, 0.0f, 0.0f, 1.0f} : Shortest_Arc_From_Y(b.x - a.x, b.y - a.y, b.z - a.z);
        out[k].start_joint = parent;
        out[k].end_joint = k;
        out[k].absolute = Rotation_Of(absolute[k]);
        out[k].hierarchical = Rotation_Of(k == 0 ? absolute[k] : Conjugate_Times(absolute[parent], absolute[k]));
    }
    return Ok;
}

}  // namespace kinect1
