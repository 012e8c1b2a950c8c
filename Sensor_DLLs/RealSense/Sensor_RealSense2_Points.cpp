// Point cloud, direction vectors, calibration and colour-pixel lookup of the RealSense device class.
#include <cmath>

#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Sensor_RealSense2.h"
#include "zLogger.h"

namespace {

// Depth of the flat scene the direction vectors and initial texture positions are taken at.
constexpr float Flat_Scene_Depth = 2.5f;

struct Calibration_Identity {
    const char* name;
    int model_number;
};

Calibration_Identity Identity_Of(int model_code) {
    const Calibration_Identity table[] = {{"Intel RealSense", 0},       {"Intel RealSense SR305", 305},
                                          {"Intel RealSense D405", 405}, {"Intel RealSense D415", 415},
                                          {"Intel RealSense D435", 435}, {"Intel RealSense D455", 455},
                                          {"Intel RealSense L515", 515}};
    return model_code >= 1 && model_code <= 6 ? table[model_code] : table[0];
}

// The colour-to-depth extrinsics (camera axes: x right, y down, z forward) in the axes of the
// points, (x, -y, -z), which the marker detector reports the mirrored colour view's poses in.
cml::matrix44f_c Color_To_Depth_In_Point_Axes(const rs2_extrinsics& color_to_depth) {
    const float sign[3] = {1.0f, -1.0f, -1.0f};
    cml::matrix44f_c m;
    m.identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = sign[i] * color_to_depth.rotation[3 * j + i] * sign[j];
        m(i, 3) = sign[i] * color_to_depth.translation[i];
    }
    return m;
}

}  // namespace

void Sensor_RealSense2::Make_Points(const rs2::depth_frame& depth, const rs2::frame& texture) {
    const double start = Timer.Get_Time();
    cloud->map_to(texture);
    const rs2::points points = cloud->calculate(depth);
    const int width = depth.get_width(), height = depth.get_height();
    const size_t count = static_cast<size_t>(width) * height;
    Ensure_Points_Grid(width, height);
    const rs2::vertex* vertices = points.get_vertices();
    const rs2::texture_coordinate* uvs = points.get_texture_coordinates();
    for (size_t i = 0; i < count && i < points.size(); ++i) {
        Points.XYZ[3 * i] = vertices[i].x;
        Points.XYZ[3 * i + 1] = -vertices[i].y;
        Points.XYZ[3 * i + 2] = -vertices[i].z;
        Points.UVs[2 * i] = 1.0f - uvs[i].u;
        Points.UVs[2 * i + 1] = uvs[i].v;
    }
    if (!Points.Flag_D) Build_Direction_Vectors(depth.get_profile(), texture.get_profile());
    Points.Timestamp = Depth.Timestamp;
    Points.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Internal_On_Points();
}

void Sensor_RealSense2::Ensure_Points_Grid(int width, int height) {
    if (Points.XYZ != nullptr && Points.Width == width && Points.Height == height && Points.UV_Table != nullptr) return;
    Points.Resize(width, height);
    delete[] Points.UV_Table;
    Points.UV_Table = new float[static_cast<size_t>(width) * height * 2]();
}

void Sensor_RealSense2::Build_Started_Direction_Vectors() {
    // Built as soon as the pipeline runs, so a take opened before the first frame has its table.
    // The texture is the one the frame loop maps the points to; the table is kept while it fits.
    const bool textured = video_stream_type == 1 ? Has_Color : Has_IR;
    if (!Has_Depth || !textured || !profile) return;
    try {
        const rs2::stream_profile depth = profile.get_stream(RS2_STREAM_DEPTH);
        const rs2::stream_profile texture =
            profile.get_stream(video_stream_type == 1 ? RS2_STREAM_COLOR : RS2_STREAM_INFRARED);
        const rs2_intrinsics lens = depth.as<rs2::video_stream_profile>().get_intrinsics();
        if (Points.Flag_D && Points.Width == lens.width && Points.Height == lens.height) return;
        Ensure_Points_Grid(lens.width, lens.height);
        Build_Direction_Vectors(depth, texture);
    } catch (const rs2::error&) {
    }
}

void Sensor_RealSense2::Build_Direction_Vectors(const rs2::stream_profile& depth, const rs2::stream_profile& texture) {
    // Computed from the lenses for a flat scene; the library's depth frame is left as it is.
    Points.Flag_D = false;
    const rs2_intrinsics depth_lens = depth.as<rs2::video_stream_profile>().get_intrinsics();
    const rs2_intrinsics texture_lens = texture.as<rs2::video_stream_profile>().get_intrinsics();
    const rs2_extrinsics to_texture = depth.get_extrinsics_to(texture);
    const int width = depth_lens.width, height = depth_lens.height;
    const size_t count = static_cast<size_t>(width) * height;
    {
        std::lock_guard<std::mutex> guard(lookup_mutex);
        Points.Direction_Vectors.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const float pixel[2] = {static_cast<float>(i % width), static_cast<float>(i / width)};
            float v[3], seen[3], texture_pixel[2];
            rs2_deproject_pixel_to_point(v, &depth_lens, pixel, Flat_Scene_Depth);
            cml::vector3f direction(-v[0], -v[1], v[2]);
            direction.normalize();
            Points.Direction_Vectors[i] = direction;
            rs2_transform_point_to_point(seen, &to_texture, v);
            rs2_project_point_to_pixel(texture_pixel, &texture_lens, seen);
            Points.UV_Table[2 * i] = 1.0f - texture_pixel[0] / texture_lens.width;
            Points.UV_Table[2 * i + 1] = texture_pixel[1] / texture_lens.height;
        }
    }
    Points.Flag_E = true;
    Points.UV_Flag_U = false;
    Points.UV_Flag_V = false;
    Points.Flag_D = true;
    ++direction_vector_builds;
    Internal_On_New_DirVecs();
}

void Sensor_RealSense2::Acquire_Calibration_Data() {
    try {
        // Infrared alone (video stream type 2) leaves colour out of the profile: the depth lens,
        // which the infrared markers are posed through, is still read.
        const bool color_open = Has_Color;
        const auto depth = profile.get_stream(RS2_STREAM_DEPTH).as<rs2::video_stream_profile>();
        const rs2_intrinsics di = depth.get_intrinsics();
        rs2_intrinsics ci{};
        rs2::video_stream_profile color;
        if (color_open) {
            color = profile.get_stream(RS2_STREAM_COLOR).as<rs2::video_stream_profile>();
            ci = color.get_intrinsics();
        }
        const Calibration_Identity identity = Identity_Of(model_code);
        Calibration.No_Conversion = Marker_Detector != nullptr && !Marker_Detector->Standalone_Mode;
        Calibration.Set_Defaults(Sensor_Type_RealSense, static_cast<float>(identity.model_number), ci.width,
                                 ci.height, di.width, di.height);
        if (color_open) Set_Lens_From(identity.name, ci, 0);
        Set_Lens_From(identity.name, di, 1);
        // The infrared and depth views are stored mirrored, the points in the library's order: a
        // pixel of those views is looked up in the points at its mirrored column.
        Calibration.Data.depth_mirrored = true;
        if (color_open) Calibration.Data.color_to_depth = Color_To_Depth_In_Point_Axes(color.get_extrinsics_to(depth));
        Send_Calibration_To_Detector(Marker_Detector, Calibration);
        Calibration.Print_Calibration();
    } catch (const rs2::error& e) {
        if (Global_Logger != nullptr) {
            Global_Logger->Print(3, "DEDO_Sensor_RealSense2::Acquire_Calibration_Data - Error getting calibration "
                                    "data: %s\n", e.what());
        }
    }
    calibration_pending = false;
}

void Sensor_RealSense2::Set_Lens_From(const char* name, const rs2_intrinsics& i, int lens) {
    Calibration.Set_Lens_Intrinsics(name, "SDK", i.width, i.height, i.ppx, i.ppy, i.fx, i.fy, i.coeffs[2], i.coeffs[3],
                                    i.coeffs[0], i.coeffs[1], i.coeffs[4], lens);
}

void Sensor_RealSense2::Keep_Lookup_Geometry() {
    lookup_geometry = false;
    try {
        const auto depth = profile.get_stream(RS2_STREAM_DEPTH).as<rs2::video_stream_profile>();
        const auto color = profile.get_stream(RS2_STREAM_COLOR).as<rs2::video_stream_profile>();
        lookup_depth_intrinsics = depth.get_intrinsics();
        lookup_color_intrinsics = color.get_intrinsics();
        lookup_depth_to_color = depth.get_extrinsics_to(color);
        lookup_color_to_depth = color.get_extrinsics_to(depth);
        lookup_geometry = true;
    } catch (const rs2::error&) {
    }
}

cml::vector3f Sensor_RealSense2::Color_Pixel_To_3D(cml::vector2f pixel) {
    const cml::vector3f none(0.0f, 0.0f, 0.0f);
    std::lock_guard<std::mutex> guard(lookup_mutex);
    const rs2_intrinsics& di = lookup_depth_intrinsics;
    if (!lookup_geometry || lookup_depth.size() != static_cast<size_t>(di.width) * di.height) return none;
    // The host's colour image is mirrored; the library's is not.
    const float device_pixel[2] = {static_cast<float>(lookup_color_intrinsics.width - 1) - pixel[0], pixel[1]};
    float found[2];
    rs2_project_color_pixel_to_depth_pixel(found, lookup_depth.data(), 0.001f, min_depth, max_depth, &di,
                                           &lookup_color_intrinsics, &lookup_color_to_depth, &lookup_depth_to_color,
                                           device_pixel);
    const long index = static_cast<long>(di.width) * static_cast<int>(found[1]) + static_cast<int>(found[0]);
    if (found[0] < 0.0f || found[1] < 0.0f || index < 0 || index >= static_cast<long>(lookup_depth.size())) return none;
    const float depth_pixel[2] = {std::floor(found[0]), std::floor(found[1])};
    float q[3];
    rs2_deproject_pixel_to_point(q, &di, depth_pixel, lookup_depth[static_cast<size_t>(index)] * 0.001f);
    // The point cloud's axes.
    return cml::vector3f(q[0], -q[1], -q[2]);
}
