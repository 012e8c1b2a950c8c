#include "Scene_Planes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "DataFuser.h"
#include "TVX_Reader.h"

namespace host_takes {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double Wall_Z_M = 4.0;  // the scene's back wall; the floor is y = 0

// Camera (x right, y down, z forward) to world (y up) rotation of a pose, row by row: yaw about
// the vertical, then the pitch (negative looks down), with the camera's y turned up.
std::array<double, 9> Camera_To_World(const Pose& pose) {
    const double yaw = pose.yaw_deg * Pi / 180.0, pitch = -pose.pitch_deg * Pi / 180.0;
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    // Ry(yaw) * Rx(pitch) * diag(1, -1, 1)
    return {cy, -sy * sp, sy * cp,  //
            0.0, -cp, -sp,          //
            -sy, -cy * sp, cy * cp};
}

// Take points (metres, the family's axes, in the camera `camera_mm` from the device's depth
// camera) to world metres.
cml::matrix44f_c Clip_Transform(const Pose& pose, const std::array<float, 3>& take_to_camera,
                                const std::array<double, 3>& camera_mm) {
    const std::array<double, 9> r = Camera_To_World(pose);
    cml::matrix44f_c m;
    m.identity();
    float* c = m.data();  // column-major
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) c[4 * col + row] = float(r[3 * row + col] * take_to_camera[col]);
        const double offset = r[3 * row] * camera_mm[0] + r[3 * row + 1] * camera_mm[1] + r[3 * row + 2] * camera_mm[2];
        c[12 + row] = float((pose.position_mm[row] + offset) / 1000.0);
    }
    return m;
}

bool Near_Person(double x, double z) { return std::fabs(x) < 0.7 && z > 1.9 && z < 3.3; }

// Opens a take placed at `pose` with Take Converter's clip transform and loads its first frame;
// the reader's result code, 0 on success.
int Load_First_Frame(TVX_Reader& reader, const QString& take, const Pose& pose, const Family& family,
                     std::vector<TVX_Frame_Data>& frames) {
    reader.transform_override_on = true;
    reader.transform_override = Clip_Transform(pose, family.take_to_camera, family.points_camera_mm);
    reader.clip_settings.dark_pixel_removal_on = 0;  // geometry only: no cell is dropped by its colour
    int frame_count = 0;
    int slot = -1;
    const int opened = reader.Open_File(take, frame_count, false);
    if (opened != 0) return opened;
    const int loaded = reader.Load_Frame(0, true, slot, false);
    if (loaded != 0 && loaded != 5) return loaded;
    frames.push_back(reader.Slot(slot));
    return 0;
}

}  // namespace

Plane_Error Fuse_Onto_Scene_Planes(const QStringList& takes, const Family& family) {
    Plane_Error result;
    std::vector<std::unique_ptr<TVX_Reader>> readers;
    std::vector<TVX_Frame_Data> frames;
    for (int i = 0; i < takes.size() && i < 2; ++i) {
        readers.push_back(std::make_unique<TVX_Reader>());
        result.code = Load_First_Frame(*readers.back(), takes[i], Device_Poses[i], family, frames);
        if (result.code != 0) return result;
    }
    DataFuser fuser;
    fuser.Fuse_Frame(0, frames, 1.0f, true, false, false, false);
    std::vector<double> errors;
    for (const cml::vector3f& p : fuser.Get_Fused_Data().Points) {
        const double x = p[0], y = p[1], z = p[2];
        if (y < 0.25 && z < Wall_Z_M - 0.4 && !Near_Person(x, z)) {
            ++result.floor_points;
            errors.push_back(std::fabs(y) * 1000.0);
        } else if (z > Wall_Z_M - 0.25 && y > 0.25) {
            ++result.wall_points;
            errors.push_back(std::fabs(z - Wall_Z_M) * 1000.0);
        }
    }
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        result.max_mm = errors.back();
        result.p99_mm = errors[errors.size() * 99 / 100];
        result.median_mm = errors[errors.size() / 2];
    }
    return result;
}

Person_Place Find_Person(const QString& take, const Pose& pose, const Family& family) {
    Person_Place result;
    TVX_Reader reader;
    std::vector<TVX_Frame_Data> frames;
    result.code = Load_First_Frame(reader, take, pose, family, frames);
    if (result.code != 0) return result;
    DataFuser fuser;
    fuser.Fuse_Frame(0, frames, 1.0f, true, false, false, false);
    double x = 0.0, z = 0.0;
    for (const cml::vector3f& p : fuser.Get_Fused_Data().Points) {
        // Knee to head height, nearer than the wall, within the room's width of the person.
        if (p[1] < 0.5 || p[1] > 1.6 || p[2] > Wall_Z_M - 0.5 || std::fabs(p[0]) > 3.0) continue;
        ++result.points;
        x += p[0];
        z += p[2];
    }
    if (result.points > 0) {
        result.x = x / result.points;
        result.z = z / result.points;
    }
    return result;
}

}  // namespace host_takes
