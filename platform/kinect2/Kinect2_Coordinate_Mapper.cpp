#include "Kinect2_Coordinate_Mapper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kinect2 {
namespace {

constexpr float Invalid = -std::numeric_limits<float>::infinity();

bool Frame_Counts_Fit(UINT depth_count, const void* depth, UINT out_count, UINT wanted, const void* out) {
    return depth && out && depth_count == Depth_Pixels && out_count == wanted;
}

// The colour pixels' rays in depth-camera coordinates: origin + direction(u, v), with the
// direction linear in the pixel position. The rotation's columns are taken from points 1 m out,
// so the translation does not swamp them in single precision.
struct Color_Rays {
    double origin[3];
    double base[3], per_u[3], per_v[3];

    explicit Color_Rays(const simcam::Pinhole_Geometry& g) {
        const simcam::Lens& c = g.Color_Lens();
        const float zero[3] = {0, 0, 0};
        float o[3];
        g.Color_Point_To_Depth_Point(zero, o);
        double column[3][3];
        for (int axis = 0; axis < 3; ++axis) {
            float unit[3] = {0, 0, 0}, p[3];
            unit[axis] = 1000.0f;
            g.Color_Point_To_Depth_Point(unit, p);
            for (int k = 0; k < 3; ++k) column[axis][k] = (double(p[k]) - o[k]) / 1000.0;
        }
        for (int k = 0; k < 3; ++k) {
            origin[k] = o[k];
            per_u[k] = column[0][k] / c.fx;
            per_v[k] = column[1][k] / c.fy;
            base[k] = column[2][k] - c.cx * per_u[k] - c.cy * per_v[k];
        }
    }

    // The point on the ray of colour pixel (u, v) whose depth-camera z is z_mm.
    bool At_Depth(double u, double v, double z_mm, float out[3]) const {
        double direction[3];
        for (int k = 0; k < 3; ++k) direction[k] = base[k] + u * per_u[k] + v * per_v[k];
        if (!(direction[2] > 1e-9)) return false;
        const double s = (z_mm - origin[2]) / direction[2];
        for (int k = 0; k < 3; ++k) out[k] = float(origin[k] + s * direction[k]);
        return s > 0.0;
    }
};

}  // namespace

Coordinate_Mapper::Coordinate_Mapper(std::shared_ptr<Camera> camera)
    : m_camera(std::move(camera)), m_geometry(m_camera->Geometry()) {}

CameraSpacePoint Coordinate_Mapper::Depth_To_Camera(float x, float y, UINT16 depth) const {
    if (depth == 0) return {Invalid, Invalid, Invalid};
    float mm[3];
    simcam::Pinhole_Geometry::Deproject(m_geometry.Depth_Lens(), x, y, float(depth), mm);
    return To_Camera_Space(mm);
}

ColorSpacePoint Coordinate_Mapper::Depth_To_Color(float x, float y, UINT16 depth) const {
    float pixel[2];
    if (depth == 0 || !m_geometry.Depth_To_Color(x, y, float(depth), pixel)) return {Invalid, Invalid};
    return {pixel[0], pixel[1]};
}

DepthSpacePoint Coordinate_Mapper::Camera_To_Depth(const CameraSpacePoint& point) const {
    float mm[3], pixel[2];
    From_Camera_Space(point, mm);
    if (!simcam::Pinhole_Geometry::Project(m_geometry.Depth_Lens(), mm, pixel)) return {Invalid, Invalid};
    return {pixel[0], pixel[1]};
}

ColorSpacePoint Coordinate_Mapper::Camera_To_Color(const CameraSpacePoint& point) const {
    float mm[3], in_color[3], pixel[2];
    From_Camera_Space(point, mm);
    m_geometry.Depth_Point_To_Color_Point(mm, in_color);
    if (!simcam::Pinhole_Geometry::Project(m_geometry.Color_Lens(), in_color, pixel)) return {Invalid, Invalid};
    return {pixel[0], pixel[1]};
}

HRESULT Coordinate_Mapper::MapCameraPointToDepthSpace(CameraSpacePoint camera_point, DepthSpacePoint* depth_point) {
    if (!depth_point) return E_POINTER;
    *depth_point = Camera_To_Depth(camera_point);
    return S_OK;
}

HRESULT Coordinate_Mapper::MapCameraPointToColorSpace(CameraSpacePoint camera_point, ColorSpacePoint* color_point) {
    if (!color_point) return E_POINTER;
    *color_point = Camera_To_Color(camera_point);
    return S_OK;
}

HRESULT Coordinate_Mapper::MapDepthPointToCameraSpace(DepthSpacePoint depth_point, UINT16 depth,
                                                      CameraSpacePoint* camera_point) {
    if (!camera_point) return E_POINTER;
    *camera_point = Depth_To_Camera(depth_point.X, depth_point.Y, depth);
    return S_OK;
}

HRESULT Coordinate_Mapper::MapDepthPointToColorSpace(DepthSpacePoint depth_point, UINT16 depth,
                                                     ColorSpacePoint* color_point) {
    if (!color_point) return E_POINTER;
    *color_point = Depth_To_Color(depth_point.X, depth_point.Y, depth);
    return S_OK;
}

HRESULT Coordinate_Mapper::MapCameraPointsToDepthSpace(UINT camera_point_count, const CameraSpacePoint* camera_points,
                                                       UINT depth_point_count, DepthSpacePoint* depth_points) {
    if (!camera_points || !depth_points) return E_POINTER;
    if (depth_point_count < camera_point_count) return E_INVALIDARG;
    for (UINT i = 0; i < camera_point_count; ++i) depth_points[i] = Camera_To_Depth(camera_points[i]);
    return S_OK;
}

HRESULT Coordinate_Mapper::MapCameraPointsToColorSpace(UINT camera_point_count, const CameraSpacePoint* camera_points,
                                                       UINT color_point_count, ColorSpacePoint* color_points) {
    if (!camera_points || !color_points) return E_POINTER;
    if (color_point_count < camera_point_count) return E_INVALIDARG;
    for (UINT i = 0; i < camera_point_count; ++i) color_points[i] = Camera_To_Color(camera_points[i]);
    return S_OK;
}

HRESULT Coordinate_Mapper::MapDepthFrameToCameraSpace(UINT depth_point_count, const UINT16* depth_frame_data,
                                                      UINT camera_point_count, CameraSpacePoint* camera_space_points) {
    if (!Frame_Counts_Fit(depth_point_count, depth_frame_data, camera_point_count, Depth_Pixels, camera_space_points))
        return depth_frame_data && camera_space_points ? E_INVALIDARG : E_POINTER;
    for (UINT p = 0; p < Depth_Pixels; ++p)
        camera_space_points[p] = Depth_To_Camera(float(p % Depth_Width), float(p / Depth_Width), depth_frame_data[p]);
    return S_OK;
}

HRESULT Coordinate_Mapper::MapDepthFrameToColorSpace(UINT depth_point_count, const UINT16* depth_frame_data,
                                                     UINT color_point_count, ColorSpacePoint* color_space_points) {
    if (!Frame_Counts_Fit(depth_point_count, depth_frame_data, color_point_count, Depth_Pixels, color_space_points))
        return depth_frame_data && color_space_points ? E_INVALIDARG : E_POINTER;
    for (UINT p = 0; p < Depth_Pixels; ++p)
        color_space_points[p] = Depth_To_Color(float(p % Depth_Width), float(p / Depth_Width), depth_frame_data[p]);
    return S_OK;
}

void Coordinate_Mapper::Surface_Behind_Color_Pixels(const UINT16* depth, std::vector<float>& points_mm,
                                                    std::vector<bool>& covered) const {
    points_mm.assign(std::size_t(Color_Pixels) * 3, 0.0f);
    covered.assign(Color_Pixels, false);
    std::vector<float> nearest(Color_Pixels, std::numeric_limits<float>::max());
    const Color_Rays rays(m_geometry);
    for (int row = 0; row < Depth_Height; ++row) {
        for (int col = 0; col < Depth_Width; ++col) {
            const UINT16 d = depth[std::size_t(row) * Depth_Width + col];
            if (d == 0) continue;
            // The colour pixels inside the depth pixel's footprint at its depth.
            float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            bool corners = true;
            for (int k = 0; k < 4; ++k) {
                float pixel[2];
                if (!m_geometry.Depth_To_Color(col + (k & 1 ? 0.5f : -0.5f), row + (k & 2 ? 0.5f : -0.5f), float(d), pixel)) {
                    corners = false;
                    break;
                }
                lo[0] = std::min(lo[0], pixel[0]), lo[1] = std::min(lo[1], pixel[1]);
                hi[0] = std::max(hi[0], pixel[0]), hi[1] = std::max(hi[1], pixel[1]);
            }
            if (!corners) continue;
            const int u0 = std::max(0, int(std::ceil(lo[0]))), u1 = std::min(Color_Width - 1, int(std::floor(hi[0])));
            const int v0 = std::max(0, int(std::ceil(lo[1]))), v1 = std::min(Color_Height - 1, int(std::floor(hi[1])));
            for (int v = v0; v <= v1; ++v)
                for (int u = u0; u <= u1; ++u) {
                    float point[3];
                    if (!rays.At_Depth(u, v, d, point)) continue;
                    const std::size_t i = std::size_t(v) * Color_Width + u;
                    if (point[2] >= nearest[i]) continue;
                    nearest[i] = point[2];
                    std::copy(point, point + 3, points_mm.begin() + std::ptrdiff_t(i * 3));
                    covered[i] = true;
                }
        }
    }
}

HRESULT Coordinate_Mapper::MapColorFrameToDepthSpace(UINT depth_data_point_count, const UINT16* depth_frame_data,
                                                     UINT depth_point_count, DepthSpacePoint* depth_space_points) {
    if (!Frame_Counts_Fit(depth_data_point_count, depth_frame_data, depth_point_count, Color_Pixels, depth_space_points))
        return depth_frame_data && depth_space_points ? E_INVALIDARG : E_POINTER;
    std::vector<float> points;
    std::vector<bool> covered;
    Surface_Behind_Color_Pixels(depth_frame_data, points, covered);
    for (UINT i = 0; i < Color_Pixels; ++i) {
        float pixel[2];
        if (covered[i] && simcam::Pinhole_Geometry::Project(m_geometry.Depth_Lens(), &points[i * 3], pixel))
            depth_space_points[i] = {pixel[0], pixel[1]};
        else
            depth_space_points[i] = {Invalid, Invalid};
    }
    return S_OK;
}

HRESULT Coordinate_Mapper::MapColorFrameToCameraSpace(UINT depth_data_point_count, const UINT16* depth_frame_data,
                                                      UINT camera_point_count, CameraSpacePoint* camera_space_points) {
    if (!Frame_Counts_Fit(depth_data_point_count, depth_frame_data, camera_point_count, Color_Pixels, camera_space_points))
        return depth_frame_data && camera_space_points ? E_INVALIDARG : E_POINTER;
    std::vector<float> points;
    std::vector<bool> covered;
    Surface_Behind_Color_Pixels(depth_frame_data, points, covered);
    for (UINT i = 0; i < Color_Pixels; ++i)
        camera_space_points[i] = covered[i] ? To_Camera_Space(&points[i * 3]) : CameraSpacePoint{Invalid, Invalid, Invalid};
    return S_OK;
}

HRESULT Coordinate_Mapper::GetDepthCameraIntrinsics(CameraIntrinsics* intrinsics) {
    if (!intrinsics) return E_POINTER;
    *intrinsics = {};
    if (!m_camera->Intrinsics_Ready()) return S_OK;
    const simcam::Lens& lens = m_geometry.Depth_Lens();
    intrinsics->FocalLengthX = float(lens.fx);
    intrinsics->FocalLengthY = float(lens.fy);
    intrinsics->PrincipalPointX = float(lens.cx);
    intrinsics->PrincipalPointY = float(lens.cy);
    return S_OK;
}

}  // namespace kinect2
