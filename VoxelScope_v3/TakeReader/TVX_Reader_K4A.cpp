// Raw Azure Kinect depth: millimetre depth grids turned into points with the take's calibration.
#include "TVX_Reader.h"

#include "TVX_Log.h"

#include <k4a/k4a.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// Releases an image when it goes out of scope.
struct Image_Holder
{
    k4a_image_t image = nullptr;
    ~Image_Holder() { k4a_image_release(image); }
    // Call it once per holder: a second call would overwrite the handle of the first image, which
    // would then not be released.
    bool Create(k4a_image_format_t format, int width, int height, int stride)
    {
        return k4a_image_create(format, width, height, stride, &image) == K4A_RESULT_SUCCEEDED;
    }
    // The memory belongs to the image, so the pointer is valid only while the holder lives.
    uint8_t *Buffer() const { return k4a_image_get_buffer(image); }
};

// Matches the exact grid size against the camera's depth modes, for example 640 x 576 gives
// NFOV_UNBINNED. Any other size gives OFF, which Set_Up_K4A takes as a refusal.
int Depth_Mode_For(int width, int height)
{
    if (width == 320 && height == 288)
        return K4A_DEPTH_MODE_NFOV_2X2BINNED;
    if (width == 640 && height == 576)
        return K4A_DEPTH_MODE_NFOV_UNBINNED;
    if (width == 512 && height == 512)
        return K4A_DEPTH_MODE_WFOV_2X2BINNED;
    if (width == 1024 && height == 1024)
        return K4A_DEPTH_MODE_WFOV_UNBINNED;
    return K4A_DEPTH_MODE_OFF;
}

int Color_Resolution_For(int width, int height)
{
    // The order follows the SDK's colour resolution enum, whose first real value is 1, so the
    // index plus one is the enum value. 2048 x 1536 sits at index 3 and gives 4,
    // K4A_COLOR_RESOLUTION_1536P. Reordering the rows would select wrong resolutions.
    static const int sizes[][2] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {2048, 1536}, {3840, 2160}, {4096, 3072}};
    for (int i = 0; i < 6; ++i)
        if (sizes[i][0] == width && sizes[i][1] == height)
            return i + 1;
    return K4A_COLOR_RESOLUTION_OFF;
}

float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Colour-to-depth matrix of the reader from the calibration's extrinsics.
cml::matrix44f_c Color_To_Depth_Matrix(const k4a_calibration_extrinsics_t &e)
{
    // The rotation is a row-major 3 x 3 matrix, so R[r * 3 + c] is row r, column c. The
    // translation is in millimetres.
    const float *R = e.rotation;
    const float *t = e.translation;
    cml::matrix44f_c m;
    m.identity();
    if (t[0] >= 0.01f || t[1] >= 0.01f || t[2] >= 0.01f)
    {
        // The rotation is taken apart into three angles, so that single angles can change sign for
        // the reader's turned axes. s is the cosine of beta.
        const float s = std::sqrt(R[1 * 3 + 2] * R[1 * 3 + 2] + R[2 * 3 + 2] * R[2 * 3 + 2]);
        const float beta = std::atan2(-R[0 * 3 + 2], s);
        float alpha = 0.0f, gamma;
        if (s > 0.0001f)
        {
            alpha = std::atan2(R[0 * 3 + 1], R[0 * 3 + 0]);
            gamma = std::atan2(R[1 * 3 + 2], R[2 * 3 + 2]);
        }
        else
        {
            // With s near zero, two of the rotation axes coincide and only their combined angle
            // can be found. It all goes into gamma while alpha stays 0.
            gamma = std::atan2(-R[1 * 3 + 0], R[1 * 3 + 1]) * Sign(R[0 * 3 + 2]);
        }
        cml::matrix_rotation_euler(m, -alpha, -beta, gamma, cml::euler_order_zyx);
        // Millimetres become metres here, because the points this matrix is applied to are in
        // metres already.
        cml::matrix_set_translation(m, -t[0] / 1000.0f, t[1] / 1000.0f, t[2] / 1000.0f);
        return m;
    }
    // Fallback when the extrinsics give no usable translation. The values are in column-major
    // order, so the last four are the translation column, in metres.
    const float fixed[16] = {0.999838f, -0.001642f, -0.017938f, 0.0f,  -0.000262f, 0.994403f,
                             -0.105649f, 0.0f,      0.018011f,  0.105637f, 0.994242f, 0.0f,
                             -0.032073f, 0.002618f, -0.00438f,  1.0f};
    std::memcpy(m.data(), fixed, sizeof(fixed));
    return m;
}

// (X, Y, Z) millimetres of the camera to the grid's metres, y and z turned.
inline void Point_From_Millimetres(const int16_t *xyz, float *p)
{
    // For example (100, -200, 1500) becomes (0.1, 0.2, -1.5).
    p[0] = float(xyz[0]) * 0.001f;
    p[1] = -float(xyz[1]) * 0.001f;
    p[2] = -float(xyz[2]) * 0.001f;
}
}  // namespace

// Builds the SDK transformation and the colour-to-depth matrix for the sizes of the given frame.
// Returns 0 when ready and 18 when this take or frame cannot be set up; after a failure the next
// call tries again.
int TVX_Reader::Set_Up_K4A(const TVX_Frame_Data &frame)
{
    if (k4a_set_up)
        return 0;
    // Without the take's calibration no frame's depth can be turned into points.
    if (lens_calibration.Data.raw_calibration.empty())
    {
        Note_Take_Cause("its raw depth comes without the calibration text that turns it into points");
        return 18;
    }
    k4a_depth_mode = Depth_Mode_For(frame.grid_width, frame.grid_height);
    // An unknown colour size gives OFF and is not refused here. The two readers test the colour
    // size again before they map anything.
    k4a_color_resolution = Color_Resolution_For(frame.color_width, frame.color_height);
    if (k4a_depth_mode == K4A_DEPTH_MODE_OFF)
        return 18;  // the frame's grid is no depth mode of the camera
    k4a_calibration_t k4a_calibration;
    // The SDK wants the terminating zero of the text counted in its size, hence the + 1. The
    // transformation is created only once the calibration has been filled in, because || stops at
    // the first failure.
    if (k4a_calibration_get_from_raw(lens_calibration.Data.raw_calibration.data(), lens_calibration.Data.raw_calibration.size() + 1,
                                     k4a_depth_mode_t(k4a_depth_mode), k4a_color_resolution_t(k4a_color_resolution),
                                     &k4a_calibration) != K4A_RESULT_SUCCEEDED ||
        !(k4a_transformation = k4a_transformation_create(&k4a_calibration)))
    {
        Note_Take_Cause("its calibration text cannot turn its raw depth into points");
        return 18;
    }
    // The first index is the source camera and the second the target, so this is the step from
    // colour to depth.
    color_to_depth_m = Color_To_Depth_Matrix(k4a_calibration.extrinsics[K4A_CALIBRATION_TYPE_COLOR][K4A_CALIBRATION_TYPE_DEPTH]);
    // Set last, so that an early return above leaves the reader marked as not set up.
    k4a_set_up = true;
    return 0;
}

// Shared first part of both raw readers; on success `depth` holds the grid's depth
// image in camera orientation.
int TVX_Reader::Read_Raw_Depth_Block(TVX_Frame_Data &frame, uint64_t count, bool skip, const char *warning)
{
    const int width = frame.grid_width, height = frame.grid_height;
    const size_t cells = frame.cell_count();
    // The count is in cells, not bytes: a 640 x 576 grid must announce 368640.
    if (count != cells)
    {
        TVX_Log::Print(3, "Points buffer length incorrect\n");
        return 12;
    }
    // The scratch buffer is kept between frames of one size and rebuilt only when the grid
    // changes.
    if (raw_depth_width != width || raw_depth_height != height || raw_depth_buffer.size() != cells)
    {
        raw_depth_buffer.assign(cells, 0xFFFF);
        raw_depth_width = uint16_t(width);
        raw_depth_height = uint16_t(height);
    }
    // A frame walked for its extent needs no calibration; without a calibration text there is
    // nothing to set up, and a block that is skipped needs none.
    const bool no_text = lens_calibration.Data.raw_calibration.empty();
    // A skipped block still runs the setup when the take has a calibration text, so skipping can
    // return 18 too.
    const int setup = passing_over || (skip && no_text) ? 0 : Set_Up_K4A(frame);
    if (setup != 0)
        return setup;
    if (skip)
    {
        Skip_Sized_Block();
        return 0;
    }
    // Each cell is a 16-bit depth, so 640 x 576 cells need 737280 bytes.
    const Block_Result r = Read_Sized_QuickLZ_Block(raw_depth_buffer.data(), cells * 2, warning);
    if (r == Block_Corrupt)
    {
        TVX_Log::Print(3, "Points buffer length incorrect\n");
        return 12;
    }
    // A refused block does not fail the frame: its depths become 0, which means no measurement,
    // and the reading goes on.
    if (r == Block_Refused)
        Refuse_Points_Block(raw_depth_buffer.data(), cells * 2);
    return 0;
}

int TVX_Reader::Read_Points_v7_K4A_Low(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip)
{
    // Builds the points at the resolution of the depth grid: colour is mapped into the depth
    // camera's view, then the depth image is turned into a point cloud. The stream has passed the
    // block before any of this can fail.
    const int result =
        Read_Raw_Depth_Block(frame, count, skip, "TVX_Reader::Read_Points_v7_K4A_Low - can't decompress frame\n");
    if (result != 0 || skip)
        return result;
    // Copies are taken because frame.color_width and frame.color_height are replaced by the grid
    // size further down.
    const int w = frame.grid_width, h = frame.grid_height;
    const int cw = frame.color_width, ch = frame.color_height;
    // Without a transformation for these sizes the mapping fails; nothing is allocated for it.
    if (!k4a_transformation || Color_Resolution_For(cw, ch) == K4A_COLOR_RESOLUTION_OFF)
    {
        TVX_Log::Print(2, "TVX_Reader::Read_Points_v7_K4A_Low - Failed to compute transformed color\n");
        return 18;
    }
    // The holders release their images on every return below.
    Image_Holder depth, color, color_in_depth, xyz;
    // Strides are bytes per row without padding: 2 for a depth, 4 for a BGRA pixel, and 6 for a
    // point of three int16 values. The loops below index the buffers on that basis.
    if (!depth.Create(K4A_IMAGE_FORMAT_DEPTH16, w, h, w * 2) ||
        !color.Create(K4A_IMAGE_FORMAT_COLOR_BGRA32, cw, ch, cw * 4) ||
        !color_in_depth.Create(K4A_IMAGE_FORMAT_COLOR_BGRA32, w, h, w * 4) ||
        !xyz.Create(K4A_IMAGE_FORMAT_CUSTOM, w, h, w * 6))
        return 18;
    // The stored grid is mirrored left to right against the camera image, so each row is reversed.
    // With w = 640, column 0 goes to column 639.
    uint16_t *depth_pixels = reinterpret_cast<uint16_t *>(depth.Buffer());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            depth_pixels[r * w + (w - 1 - c)] = raw_depth_buffer[size_t(r) * w + c];

    // Colour is copied only when its buffer has exactly four bytes for each pixel of the announced
    // size, so the loops cannot read past its end.
    if (frame.color_rgba && frame.color_rgba.size() == size_t(cw) * ch * 4)
    {
        // From version 9 on, colour that is not marked as mirrored has its rows reversed here,
        // like the depth.
        const bool mirror = version >= 9 && !lens_calibration.Data.color_mirrored;
        const uint8_t *source = frame.color_rgba.data();
        uint8_t *target = color.Buffer();
        // Three bytes per pixel are copied in their given order. No channels are swapped here or
        // in the copy to color_rgb, whatever the format's name says.
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c)
                std::memcpy(target + (size_t(r) * cw + (mirror ? cw - 1 - c : c)) * 4,
                            source + (size_t(r) * cw + c) * 4, 3);
    }
    if (k4a_transformation_color_image_to_depth_camera(k4a_transformation, depth.image, color.image,
                                                       color_in_depth.image) != K4A_RESULT_SUCCEEDED)
    {
        TVX_Log::Print(2, "TVX_Reader::Read_Points_v7_K4A_Low - Failed to compute transformed color\n");
        return 18;
    }
    if (k4a_transformation_depth_image_to_point_cloud(k4a_transformation, depth.image, K4A_CALIBRATION_TYPE_DEPTH,
                                                      xyz.image) != K4A_RESULT_SUCCEEDED)
    {
        TVX_Log::Print(2, "TVX_Reader::Read_Points_v7_K4A_Low - Failed to compute pointcloud\n");
        return 18;
    }

    const size_t cells = frame.cell_count();
    // From here on the frame's colour is the mapped image, one RGB triple per grid cell, and its
    // size fields must say so.
    frame.color_rgb.allocate_zeroed(cells * 3);
    frame.color_width = uint16_t(w);
    frame.color_height = uint16_t(h);
    frame.points.zero();
    frame.uvs.zero();
    frame.depth_image.zero();
    const int16_t *points_mm = reinterpret_cast<const int16_t *>(xyz.Buffer());
    const uint8_t *colors = color_in_depth.Buffer();
    float *points = frame.points.data();
    float *uvs = frame.uvs.data();
    uint8_t *rgb = frame.color_rgb.data();
    // Read once before the loop. The rows can run in parallel because each cell writes only to its
    // own slots.
    const bool flip = flip_x_and_z != 0;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < h; ++r)
    {
        for (int c = 0; c < w; ++c)
        {
            const size_t i = size_t(r) * w + c;
            float *p = points + i * 3;
            Point_From_Millimetres(points_mm + i * 3, p);
            if (flip)
            {
                p[0] = -p[0];
                p[2] = -p[2];
            }
            std::memcpy(rgb + i * 3, colors + i * 4, 3);
            // The colour now has the shape of the grid, so a cell's UV is its own position: column
            // 320 of 640 gives 0.5. The last column stays below 1.
            uvs[i * 2] = float(c) / float(w);
            uvs[i * 2 + 1] = float(r) / float(h);
        }
    }
    uvs_present = 1;
    if (depth_image)
    {
        // Filled from the stored grid, not from the reversed camera image, so it keeps the grid's
        // orientation. A raw 1500 becomes 1.5 metres; cells without depth keep the zero set above.
        float *depth_out = frame.depth_image.data();
        for (size_t i = 0; i < cells; ++i)
            if (raw_depth_buffer[i] != 0)
                depth_out[i] = float(raw_depth_buffer[i]) * 0.001f;
    }
    return 0;
}

int TVX_Reader::Read_Points_v7_K4A_Hi(TVX_Frame_Data &frame, uint64_t count, bool, bool skip)
{
    // Builds the points at the resolution of the colour image: depth is mapped into the colour
    // camera's view, and the grid then takes on the colour size. The request for a depth image has
    // no effect here, as its parameter is unnamed.
    const int result =
        Read_Raw_Depth_Block(frame, count, skip, "TVX_Reader::Read_Points_v7_K4A_Hi - can't decompress frame\n");
    if (result != 0 || skip)
        return result;
    const int w = frame.grid_width, h = frame.grid_height;
    const int cw = frame.color_width, ch = frame.color_height;
    if (!k4a_transformation || Color_Resolution_For(cw, ch) == K4A_COLOR_RESOLUTION_OFF)
    {
        TVX_Log::Print(2, "TVX_Reader::Read_Points_v7_K4A_Hi - Failed to compute transformed depth\t%d x %d\t%d x %d\n",
                       w, h, cw, ch);
        return 18;
    }
    Image_Holder depth, depth_in_color, xyz;
    if (!depth.Create(K4A_IMAGE_FORMAT_DEPTH16, w, h, w * 2))
        return 18;
    // The same left-to-right reversal as in the low resolution reader, needed before the SDK can
    // match pixels to the calibration.
    uint16_t *depth_pixels = reinterpret_cast<uint16_t *>(depth.Buffer());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            depth_pixels[r * w + (w - 1 - c)] = raw_depth_buffer[size_t(r) * w + c];
    if (!depth_in_color.Create(K4A_IMAGE_FORMAT_DEPTH16, cw, ch, cw * 2) ||
        !xyz.Create(K4A_IMAGE_FORMAT_CUSTOM, cw, ch, cw * 6))
        return 18;
    if (k4a_transformation_depth_image_to_color_camera(k4a_transformation, depth.image, depth_in_color.image) !=
        K4A_RESULT_SUCCEEDED)
    {
        TVX_Log::Print(2, "TVX_Reader::Read_Points_v7_K4A_Hi - Failed to compute transformed depth\t%d x %d\t%d x %d\n", w,
                h, cw, ch);
        return 18;
    }
    // The depth now lies in the colour camera's view, so the colour camera's calibration must be
    // used to turn it into points.
    if (k4a_transformation_depth_image_to_point_cloud(k4a_transformation, depth_in_color.image,
                                                      K4A_CALIBRATION_TYPE_COLOR, xyz.image) != K4A_RESULT_SUCCEEDED)
    {
        TVX_Log::Print(2, "TVX_Reader::Read_Points_v7_K4A_Hi - Failed to compute point cloud\t%d x %d\t%d x %d\n", w, h, cw,
                ch);
        return 18;
    }

    // Done only after both mappings succeeded, so a frame that fails earlier keeps its raw grid
    // size. It may replace the buffers, so their pointers must be fetched afterwards.
    Ensure_Grid_Buffers(frame, uint16_t(cw), uint16_t(ch));
    const cml::matrix44f_c to_depth = cml::inverse(color_to_depth_m);
    const int16_t *points_mm = reinterpret_cast<const int16_t *>(xyz.Buffer());
    float *points = frame.points.data();
    float *uvs = frame.uvs.data();
    const bool flip = flip_x_and_z != 0;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < ch; ++r)
    {
        for (int c = 0; c < cw; ++c)
        {
            const size_t i = size_t(r) * cw + c;
            const int16_t *mm = points_mm + i * 3;
            float *p = points + i * 3;
            // The UVs are written before the test for missing depth, so that empty cells get
            // theirs too.
            uvs[i * 2] = float(c) / float(cw);
            uvs[i * 2 + 1] = float(r) / float(ch);
            if (mm[2] == 0)
                continue;  // no depth: the cell stays empty
            float local[3];
            Point_From_Millimetres(mm, local);
            // The matrix was built for metres and turned axes, so the conversion from millimetres
            // has to come first and the flip last.
            const cml::vector3f moved = cml::transform_point(to_depth, cml::vector3f(local[0], local[1], local[2]));
            p[0] = flip ? -moved[0] : moved[0];
            p[1] = moved[1];
            p[2] = flip ? -moved[2] : moved[2];
        }
    }
    uvs_present = 1;
    return 0;
}
