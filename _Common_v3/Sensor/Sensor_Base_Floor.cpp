// Floor alignment of Sensor_Base: fits the floor in a copy of the newest point frame and moves
// the sensor so that the floor becomes the y = 0 plane.

#include "Sensor_Base.h"

#include "Floor_Plane.h"
#include "Plugin_Globals.h"

#include <QMutexLocker>

#include <vector>

namespace {

constexpr int kAzureKinectType = 12;
constexpr float kEulerTolerance = 0.0001f;

// The newest points slot that the host holds (announced and not yet handed back) is copied
// while Buffer_Lock keeps it from being handed back and refilled. The slot the points handler
// is filling is off the free list too but is never copied. Without a held slot the current
// frame is copied.
bool Copy_Newest_Points(Sensor_Base& sensor, std::vector<float>& grid, int& width, int& height) {
    QMutexLocker guard(&sensor.Buffer_Lock);
    const Points_Buffer* newest = nullptr;
    for (int i = 0; i < Sensor_Ring_Size; ++i) {
        const Points_Buffer& slot = sensor.Points_Ring[i];
        if (sensor.Free_Points.contains(i) || i == sensor.Points_Slot_Filling) continue;
        if (slot.XYZ == nullptr || slot.Width < 1 || slot.Height < 1) continue;
        if (newest == nullptr || slot.Timestamp > newest->Timestamp) newest = &slot;
    }
    if (newest == nullptr) newest = &sensor.Points;
    if (newest->XYZ == nullptr || newest->Width < 1 || newest->Height < 1) return false;
    width = newest->Width;
    height = newest->Height;
    grid.assign(newest->XYZ, newest->XYZ + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    return true;
}

}  // namespace

void Sensor_Base::Internal_Align_To_Floor() {
    std::vector<float> grid;
    int width = 0, height = 0;
    if (!Copy_Newest_Points(*this, grid, width, height)) return;

    cml::matrix44f_c identity;
    identity.identity();
    Floor_Plane plane;
    std::vector<cml::vector3f> floor_points;
    if (!Find_Floor_Plane(grid.data(), width, height, identity, Type == kAzureKinectType, plane, floor_points))
        return;

    const cml::vector3f position = cml::matrix_get_translation(Get_Transform());
    cml::matrix44f_c pose;
    if (!Floor_Alignment_Transform(plane, position, pose)) return;

    QMutexLocker guard(&Lock);
    Transform = pose;
    float sx = 0, sy = 0, sz = 0;
    cml::vector3f angles, translation;
    cml::matrix_decompose_SRT(pose, sx, sy, sz, angles[0], angles[1], angles[2], Host_Euler_Order, translation,
                              kEulerTolerance);
    emit ToGUI_New_Transform(Sensor_ID, translation, angles);
}
