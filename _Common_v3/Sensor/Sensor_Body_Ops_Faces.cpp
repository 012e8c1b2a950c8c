// Pixel-to-point lookup in a point grid and the face results placed on bodies.
#include "Sensor_Body_Ops.h"

#include <cmath>

namespace {

// Nose tip, nose bridge and the outer and inner eye corners of the 68-point layout.
const int Face_Center_Landmarks[] = {27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 42, 45};

template <int N>
bool Is_Finite_Point(const cml::vector<float, N>& v) {
    for (int i = 0; i < N; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

cml::vector3f Point_In_Grid(const float* xyz, int width, int height, bool mirrored, cml::vector2f pixel) {
    if (xyz == nullptr || width <= 0 || height <= 0 || !Is_Finite_Point(pixel)) return cml::vector3f();
    float x = pixel[0];
    const float y = pixel[1];
    if (mirrored) x = float(width - 1) - x;
    if (!(x >= 0.0f && x < float(width) && y >= 0.0f && y < float(height))) return cml::vector3f();
    const size_t index = size_t(width) * size_t(int(y)) + size_t(int(x));
    const float* p = xyz + 3 * index;
    return cml::vector3f(p[0], p[1], p[2]);
}

cml::vector3f Face_Center_From_Landmarks(const std::vector<cml::vector3f>& landmarks) {
    cml::vector3f sum;
    int count = 0;
    for (int index : Face_Center_Landmarks) {
        if (size_t(index) >= landmarks.size() || !Is_Finite_Point(landmarks[size_t(index)])) continue;
        sum += landmarks[size_t(index)];
        ++count;
    }
    return count > 0 ? sum / float(count) : cml::vector3f();
}

void Point_Nose_To_Face(zBody_raw& body, const zFace_raw* face) {
    body.face_is_seen = face != nullptr && face->is_valid;
    if (!body.face_is_seen) {
        body.pos[Joint_Nose].zero();
        body.conf[Joint_Nose] = 0.0f;
        return;
    }
    const cml::vector3f& head = body.pos[Joint_Head];
    const cml::vector3f towards_face = face->face_center - head;
    const float distance = cml::length(towards_face);
    const float neck_to_head = cml::length(cml::vector3f(head - body.pos[Joint_Neck]));
    // A face centre on the head joint gives no direction: the Nose stays on the head.
    if (distance > 0.0f && std::isfinite(distance))
        body.pos[Joint_Nose] = head + towards_face * (neck_to_head / distance);
    else
        body.pos[Joint_Nose] = head;
    body.conf[Joint_Nose] = body.conf[Joint_Head];
}
