// Sensor_Kinect1: points, UV tables, direction vectors and the colour-pixel lookup.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QMutexLocker>
#include <opencv2/core.hpp>

#include "Device_Common.h"
#include "Kinect1_Views.h"
#include "Sensor_Kinect1.h"

namespace {

// Builds the 3D points and the tables that link depth pixels to colour pixels and back. After each
// new depth frame one of the two point builders fills Points.XYZ, refreshes the texture
// coordinates if colour is the texture, and ends in Finish_Points, which updates the colour table
// and tells the receivers. Compute_UVs and Compute_Direction_Vectors prepare tables during
// Initialize. Color_Pixel_To_3D answers lookups from the colour table, which it shares with
// Finish_Points under a lock.
float Reciprocal(int size) { return size != 0 ? 1.0f / static_cast<float>(size) : 0.0f; }

}  // namespace

// Asks the mapper for the colour pixel of each depth pixel and divides by the colour size, so x
// 320 in a 640 wide image gives 0.5. With fixed set, an axis whose flag is on takes its value from
// UV_Table instead. If the sizes do not fit or the mapping fails, the previous coordinates stay.
void Sensor_Kinect1::Fill_UVs_From_Mapper(bool fixed) {
    const std::size_t depth_cells = static_cast<std::size_t>(Depth.Width) * Depth.Height;
    const std::size_t color_cells = static_cast<std::size_t>(Color.Width) * Color.Height;
    // The mapper reads one depth pixel and the loop one colour point per depth cell, so both
    // tables have to be large enough.
    if (Mapper_Pixels.size() != depth_cells || Color_Points.size() < depth_cells) return;
    if (kinect1::Failed(Mapper->Map_Depth_Frame_To_Color_Frame(
            static_cast<kinect1::Image_Resolution>(Depth_Code), static_cast<std::uint32_t>(depth_cells),
            Mapper_Pixels.data(), kinect1::Image_Color, static_cast<kinect1::Image_Resolution>(Color_Code),
            static_cast<std::uint32_t>(Color_Points.size()), Color_Points.data()))) {
        return;
    }
    // The tables are sized for the depth image: never more entries than it has.
    const int count = static_cast<int>(std::min({color_cells, depth_cells, Color_Points.size()}));
    const float rw = Reciprocal(Color.Width), rh = Reciprocal(Color.Height);
    const bool fixed_u = fixed && Points.UV_Flag_U && Points.UV_Table != nullptr;
    const bool fixed_v = fixed && Points.UV_Flag_V && Points.UV_Table != nullptr;
    Kinect1_For_Each(Parallel_UV, count, [&](int a) {
        const kinect1::Color_Point& c = Color_Points[static_cast<std::size_t>(a)];
        Points.UVs[2 * a] = fixed_u ? Points.UV_Table[2 * a] : static_cast<float>(c.x) * rw;
        Points.UVs[2 * a + 1] = fixed_v ? Points.UV_Table[2 * a + 1] : static_cast<float>(c.y) * rh;
    });
}

// Builds points from extended depth through the mapper. It returns false, with XYZ unchanged, when
// points are not wanted, the sizes differ or the mapping fails.
bool Sensor_Kinect1::Process_Points() {
    if (!Is_Stream_Enabled_Anywhere(zStream_Points) || Mapper == nullptr || Points.XYZ == nullptr) return false;
    const double start = Host_Time();
    // Points carry the time of the depth frame they come from, so the two can be paired.
    Points.Timestamp = Depth.Timestamp;
    const std::size_t cells = static_cast<std::size_t>(Points.Width) * Points.Height;
    // Both images are indexed by the same i below. The test also fails while no extended frame has
    // been read.
    if (Extended_Pixels.size() != cells) return false;
    if (Camera_Points.size() != cells) Camera_Points.assign(cells, kinect1::Vector4());
    if (kinect1::Failed(Mapper->Map_Depth_Frame_To_Camera(static_cast<kinect1::Image_Resolution>(Depth_Code),
                                                          static_cast<std::uint32_t>(cells), Extended_Pixels.data(),
                                                          static_cast<std::uint32_t>(cells), Camera_Points.data()))) {
        return false;
    }
    if (Points.Texture_Stream == zStream_Color && Color.Width != 0 && Color.Height != 0) Fill_UVs_From_Mapper(false);
    const bool body_only = Points.Flag_A, drop_bodies = Points.Flag_B;
    Kinect1_For_Each(Parallel_Points, static_cast<int>(cells), [&](int i) {
        float* out = Points.XYZ + 3 * static_cast<std::size_t>(i);
        const bool body = Extended_Pixels[static_cast<std::size_t>(i)].player_index != 0;
        if (Kinect1_Dropped_By_Body_Filter(body_only, drop_bodies, body)) {
            // A filtered pixel becomes the origin rather than being removed, so point i still
            // belongs to depth pixel i.
            out[0] = out[1] = out[2] = 0.0f;
            return;
        }
        const kinect1::Vector4& p = Camera_Points[static_cast<std::size_t>(i)];
        // X and Z change sign: a camera point (0.5, 0.2, 2.0) is stored as (-0.5, 0.2, -2.0).
        // Color_Pixel_To_3D does the same, so both give positions in the same axes.
        out[0] = -p.x;
        out[1] = p.y;
        out[2] = -p.z;
    });
    Finish_Points(start);
    return true;
}

// Computes each point from its column, row and packed value, so the mapper is needed just for the
// texture coordinates and may be null.
bool Sensor_Kinect1::Process_Packed_Points() {
    if (!Is_Stream_Enabled_Anywhere(zStream_Points) || Points.XYZ == nullptr || Depth_Image == nullptr) return false;
    const double start = Host_Time();
    Points.Timestamp = Depth.Timestamp;
    if (Mapper != nullptr && Points.Texture_Stream == zStream_Color) Fill_UVs_From_Mapper(true);
    const int width = Points.Width;
    const int cells = Points.Width * Points.Height;
    // Compares bytes, two per packed pixel, before the loop reads the buffer.
    if (Depth_Image->Buffer_Size() < static_cast<std::size_t>(cells) * 2) return false;
    const std::uint16_t* packed = reinterpret_cast<const std::uint16_t*>(Depth_Image->Buffer());
    const bool body_only = Points.Flag_A, drop_bodies = Points.Flag_B;
    Kinect1_For_Each(Parallel_Points, cells, [&](int p) {
        // Index 645 in a 640 wide image is column 5 of row 1.
        Kinect1_Packed_Point(p % width, p / width, packed[p], body_only, drop_bodies, Points.XYZ + 3 * static_cast<std::size_t>(p));
    });
    Finish_Points(start);
    return true;
}

// Common end of both point builders. The shared tables are brought up to date before the receivers
// run.
void Sensor_Kinect1::Finish_Points(double start) {
    // Color_Table_Refresh is set by the first valid lookup and is not cleared here, so from then
    // on the table follows each points frame. A changed calibration causes a single rebuild.
    if (Color_Table_Refresh || Calibration_Changed) {
        QMutexLocker guard(&Color_Table_Lock);
        const std::size_t depth_cells = Mapper_Pixels.size();
        if (Mapper != nullptr && !Color_Table.empty() && depth_cells != 0) {
            Mapper->Map_Color_Frame_To_Camera(kinect1::Image_Color, static_cast<kinect1::Image_Resolution>(Color_Code),
                                              static_cast<kinect1::Image_Resolution>(Depth_Code),
                                              static_cast<std::uint32_t>(depth_cells), Mapper_Pixels.data(),
                                              static_cast<std::uint32_t>(Color_Table.size()), Color_Table.data());
        }
        Calibration_Changed = false;
    }
    // Compute_Direction_Vectors sets Flag_E when it is done, so a rebuild happens here when the
    // flag has been cleared since.
    if (!Points.Flag_E) Compute_Direction_Vectors();
    // Marks this depth as used. Loop_Once has already passed its test, so the skeleton step of
    // this pass still runs.
    New_Depth = false;
    Points.Processing_Time = Device_Conversion_Ms(start, Host_Time());
    Internal_On_Points();
}

// Maps a flat image with depth 3000 in each pixel, which gives texture coordinates that do not
// depend on the scene. It needs the mapper and both image sizes, and returns without touching the
// old table when one is missing.
void Sensor_Kinect1::Compute_UVs() {
    if (Depth.Width == 0 || Depth.Height == 0 || Color.Width == 0 || Color.Height == 0 || Points.UVs == nullptr ||
        Mapper == nullptr) {
        return;
    }
    const std::size_t depth_cells = static_cast<std::size_t>(Depth.Width) * Depth.Height;
    const std::size_t color_cells = static_cast<std::size_t>(Color.Width) * Color.Height;
    delete[] Points.UV_Table;
    // The trailing parentheses zero the table, so entries that are not mapped, or all of them if
    // the mapping fails, read as 0.
    Points.UV_Table = new float[depth_cells * 2]();
    const std::vector<kinect1::Depth_Pixel> constant(depth_cells, kinect1::Depth_Pixel{0, 3000});
    // Sized for the larger image, so the loop below stays inside it.
    std::vector<kinect1::Color_Point> mapped(std::max(depth_cells, color_cells));
    if (kinect1::Succeeded(Mapper->Map_Depth_Frame_To_Color_Frame(
            static_cast<kinect1::Image_Resolution>(Depth_Code), static_cast<std::uint32_t>(depth_cells), constant.data(),
            kinect1::Image_Color, static_cast<kinect1::Image_Resolution>(Color_Code),
            static_cast<std::uint32_t>(mapped.size()), mapped.data()))) {
        const std::size_t count = std::min(color_cells, depth_cells);
        for (std::size_t j = 0; j < count; ++j) {
            Points.UV_Table[2 * j] = static_cast<float>(mapped[j].x) / static_cast<float>(Color.Width);
            Points.UV_Table[2 * j + 1] = static_cast<float>(mapped[j].y) / static_cast<float>(Color.Height);
        }
    }
    // UVs is sized by Points, so the copy is made just when that matches the depth image.
    if (static_cast<std::size_t>(Points.Width) * Points.Height == depth_cells) {
        std::memcpy(Points.UVs, Points.UV_Table, depth_cells * 2 * sizeof(float));
    }
    Points.Flag_D = true;
    // From here on Process_Packed_Points takes V from this table, while U is still mapped for each
    // frame unless UV_Flag_U is set.
    Points.UV_Flag_V = true;
    std::printf("Initialized UVs\n");
}

// Stores one direction per depth pixel, row by row: row 2, column 5 at width 640 is entry 1285.
// Flag_E is off while the table is being rebuilt and on again before the receivers are told.
void Sensor_Kinect1::Compute_Direction_Vectors() {
    Points.Flag_E = false;
    const int width = Depth.Width, height = Depth.Height;
    // Clamping to 0 keeps a negative size from turning into a huge unsigned one.
    Points.Direction_Vectors.resize(static_cast<std::size_t>(std::max(0, width)) * std::max(0, height));
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) Points.Direction_Vectors[static_cast<std::size_t>(r) * width + c] = Kinect1_Direction(c, r);
    }
    Points.Flag_E = true;
    Internal_On_New_DirVecs();
}

// Looks up the 3D position behind a colour pixel, with the origin as the answer when there is
// none. The lock keeps Finish_Points from rewriting the table during the read.
cml::vector3f Sensor_Kinect1::Color_Pixel_To_3D(cml::vector2f pixel) {
    const float x = pixel[0], y = pixel[1];
    QMutexLocker guard(&Color_Table_Lock);
    // The range tests are negated, so a NaN coordinate is rejected as well.
    if (Mapper == nullptr || Mapper_Pixels.empty() || Color_Table.empty() || !(x >= 0.0f && x < Points.Width) ||
        !(y >= 0.0f && y < Points.Height)) {
        return cml::vector3f(0.0f, 0.0f, 0.0f);
    }
    // The first lookup requests the refresh, so it may still find the zeros the table starts with.
    Color_Table_Refresh = true;
    // Fractions are cut off: pixel (10.7, 2.3) at colour width 640 reads entry 1290.
    const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(Color.Width) + static_cast<std::size_t>(x);
    if (index >= Color_Table.size()) return cml::vector3f(0.0f, 0.0f, 0.0f);
    const kinect1::Vector4& p = Color_Table[index];
    return cml::vector3f(-p.x, p.y, -p.z);
}
