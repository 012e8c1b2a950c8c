// Sensor_Orbbec: frame sets from the SDK thread, clock offset, frame conversion, points and the
// colour-pixel lookup.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Device_Common.h"
#include "Orbbec_Rules.h"
#include "Sensor_Orbbec.h"

namespace {

template <class Frame>
bool Is_Frame(const std::shared_ptr<Frame>& frame, OBFrameType type, OBFormat format) {
    return frame && frame->type() == type && frame->format() == format;
}

}  // namespace

void Sensor_Orbbec::On_New_FrameSet(std::shared_ptr<ob::FrameSet> frame_set) {
    const double t0 = Device_Frame_Time(*this);
    if (!frame_set) return;
    if (Calibration_Request.exchange(false)) Acquire_Calibration_Data();
    Update_Clock_Offset(t0, *frame_set);
    Handle_Color_Frame(*frame_set);
    Handle_IR_Frame(*frame_set);
    Handle_Depth_Frame(*frame_set);
    Handle_Points_Frame(frame_set);
}

void Sensor_Orbbec::Update_Clock_Offset(double host_time, const ob::FrameSet& frame_set) {
    std::shared_ptr<ob::Frame> reference = frame_set.depthFrame();
    if (!reference) reference = frame_set.colorFrame();
    if (!reference) reference = frame_set.irFrame();
    if (!reference) return;
    Clock.Add_Sample(host_time - reference->timeStampUs() * 0.000001);
    // No stream's frames go back where a late frame set's sample leaves the estimate.
    const std::pair<Orbbec_Clock::Stream, std::shared_ptr<ob::Frame>> frames[] = {
        {Orbbec_Clock::Color, frame_set.colorFrame()},
        {Orbbec_Clock::IR, frame_set.irFrame()},
        {Orbbec_Clock::Depth, frame_set.depthFrame()}};
    for (const auto& frame : frames) {
        if (frame.second) Clock.Keep_After_Last_Stamp(frame.first, frame.second->timeStampUs(), Global_Time_Offset);
    }
}

void Sensor_Orbbec::Handle_Color_Frame(const ob::FrameSet& frame_set) {
    if (!Is_Stream_Enabled_Anywhere(zStream_Color)) return;
    std::shared_ptr<ob::ColorFrame> frame = frame_set.colorFrame();
    if (!Is_Frame(frame, OB_FRAME_COLOR, OB_FORMAT_RGB)) return;
    {
        QMutexLocker guard(&Lock);
        Color.Resize(static_cast<int>(frame->width()), static_cast<int>(frame->height()));
        const double before = Device_Frame_Time(*this);
        Color.Timestamp = Clock.Stamp(Orbbec_Clock::Color, frame->timeStampUs());
        const size_t capacity = static_cast<size_t>(Color.Width) * Color.Height * 3;
        std::memcpy(Color.RGB, frame->data(), std::min<size_t>(frame->dataSize(), capacity));
        Color.Processing_Time = Device_Conversion_Ms(before, Device_Frame_Time(*this));
        if (Marker_Detector != nullptr && Markers_On_Color) Send_Frames_To_Aruco();
    }
    Internal_On_Color();
}

void Sensor_Orbbec::Handle_IR_Frame(const ob::FrameSet& frame_set) {
    if (!Is_Stream_Enabled_Anywhere(zStream_IR)) return;
    std::shared_ptr<ob::IRFrame> frame = frame_set.irFrame();
    if (!Is_Frame(frame, OB_FRAME_IR, OB_FORMAT_Y8)) return;
    {
        QMutexLocker guard(&Lock);
        IR.Resize(static_cast<int>(frame->width()), static_cast<int>(frame->height()));
        const double before = Device_Frame_Time(*this);
        IR.Timestamp = Clock.Stamp(Orbbec_Clock::IR, frame->timeStampUs());
        const size_t count = std::min<size_t>(static_cast<size_t>(IR.Width) * IR.Height, frame->dataSize());
        const auto* grey = static_cast<const uint8_t*>(frame->data());
        // Locals: byte stores could otherwise alias the buffers' pointers and reload them.
        auto* const ir_raw = IR.Raw;
        uint8_t* const rgb = IR.RGB;
        for (size_t i = 0; i < count; ++i) {
            ir_raw[i] = grey[i];
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
        }
        IR.Processing_Time = Device_Conversion_Ms(before, Device_Frame_Time(*this));
    }
    Internal_On_IR();
}

void Sensor_Orbbec::Handle_Depth_Frame(const ob::FrameSet& frame_set) {
    const bool depth_wanted = Is_Stream_Enabled_Anywhere(zStream_Depth);
    if (!depth_wanted && Is_Stream_Enabled_Anywhere(zStream_Points)) return;
    std::shared_ptr<ob::DepthFrame> frame = frame_set.depthFrame();
    if (!Is_Frame(frame, OB_FRAME_DEPTH, OB_FORMAT_Y16)) return;
    {
        QMutexLocker guard(&Lock);
        Depth.Resize(static_cast<int>(frame->width()), static_cast<int>(frame->height()));
        const double before = Device_Frame_Time(*this);
        Depth.Timestamp = Clock.Stamp(Orbbec_Clock::Depth, frame->timeStampUs());
        const size_t count =
            std::min<size_t>(static_cast<size_t>(Depth.Width) * Depth.Height, frame->dataSize() / sizeof(uint16_t));
        const auto* raw = static_cast<const uint16_t*>(frame->data());
        if (count > 0) std::memcpy(Depth.Raw, raw, count * sizeof(uint16_t));
        const unsigned char* grey = Depth_Grey.Levels(Min_Depth, Max_Depth);
        uint8_t* const rgb = Depth.RGB;
        for (size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[raw[i]];
        Depth.Processing_Time = Device_Conversion_Ms(before, Device_Frame_Time(*this));
    }
    Internal_On_Depth();
}

void Sensor_Orbbec::Handle_Points_Frame(const std::shared_ptr<ob::FrameSet>& frame_set) {
    if (!Point_Cloud || !Is_Stream_Enabled_Anywhere(zStream_Points)) return;
    std::shared_ptr<ob::DepthFrame> depth = frame_set->depthFrame();
    if (!depth) return;
    const bool new_directions = Direction_Request.exchange(false);
    {
        QMutexLocker guard(&Lock);
        const double before = Device_Frame_Time(*this);
        Resize_Points(static_cast<int>(depth->width()), static_cast<int>(depth->height()));
        Fit_UV_Table(Points.Width, Points.Height);
        if (new_directions) Build_Direction_Vectors(frame_set);
        std::shared_ptr<ob::Frame> result = Point_Cloud->process(frame_set);
        const size_t count = static_cast<size_t>(Points.Width) * Points.Height;
        if (result && result->dataSize() >= count * 3 * sizeof(float))
            Orbbec_Filter_To_Points(static_cast<const float*>(result->data()), count, Depth_View_Mirrored, Points.XYZ);
        Write_Point_UVs();
        // The depth frame's own time, also when the depth step did not run for this frame set.
        Points.Timestamp = Clock.Stamp(Orbbec_Clock::Depth, depth->timeStampUs());
        Points.Processing_Time = Device_Conversion_Ms(before, Device_Frame_Time(*this));
    }
    Internal_On_Points();
    if (new_directions) {
        Points.Flag_D = true;
        Internal_On_New_DirVecs();
    }
}

void Sensor_Orbbec::Resize_Points(int width, int height) {
    const float* uvs = Points.UVs;
    const bool same_grid = Points.Width == width && Points.Height == height;
    Points.Resize(width, height);
    if (!same_grid || Points.UVs != uvs) Point_UVs_Stale = true;
}

// Each point's texture coordinate is its place in the grid: written once per grid, as nothing
// else writes them.
void Sensor_Orbbec::Write_Point_UVs() {
    if (!Point_UVs_Stale) return;
    const bool other_way = Color_Mirrored_Other_Way();
    for (int y = 0; y < Points.Height; ++y) {
        for (int x = 0; x < Points.Width; ++x) {
            const size_t i = static_cast<size_t>(y) * Points.Width + x;
            Points.UVs[2 * i] =
                static_cast<float>(Orbbec_Color_Column(x, Points.Width, other_way)) / static_cast<float>(Points.Width);
            Points.UVs[2 * i + 1] = static_cast<float>(y) / static_cast<float>(Points.Height);
        }
    }
    Point_UVs_Stale = false;
}

// A take rebuilds a point as (-x, y, -z) of its direction times its distance, and the points
// are the filter's (x along the depth image's columns, y down, z forward) with y and z negated,
// and x too on a mirrored depth image: the direction keeps z and turns y over, and keeps x on a
// mirrored image (turns it over on an unmirrored one), so the take reads back like the live points.
cml::vector3f Sensor_Orbbec::Take_Direction(const cml::vector3f& filter_point) const {
    const float length = filter_point.length();
    if (!(length > 0.0f)) return cml::vector3f(0.0f, 0.0f, 0.0f);
    const float x = Depth_View_Mirrored ? filter_point[0] : -filter_point[0];
    return cml::vector3f(x, -filter_point[1], filter_point[2]) / length;
}

// Direction vectors from a flat 2.5 m depth run through the filter; the frame set's own depth
// is put back afterwards so the points of this frame set are the measured ones.
void Sensor_Orbbec::Build_Direction_Vectors(const std::shared_ptr<ob::FrameSet>& frame_set) {
    std::shared_ptr<ob::DepthFrame> depth = frame_set->depthFrame();
    auto* raw = static_cast<uint16_t*>(depth->data());
    const size_t count = std::min<size_t>(static_cast<size_t>(depth->width()) * depth->height(),
                                          depth->dataSize() / sizeof(uint16_t));
    const std::vector<uint16_t> measured(raw, raw + count);
    std::fill(raw, raw + count, static_cast<uint16_t>(2500));
    std::shared_ptr<ob::Frame> flat = Point_Cloud->process(frame_set);
    std::copy(measured.begin(), measured.end(), raw);
    if (!flat || flat->dataSize() < count * 3 * sizeof(float)) return;
    const auto* xyz = static_cast<const float*>(flat->data());
    Points.Direction_Vectors.resize(count);
    for (size_t i = 0; i < count; ++i)
        Points.Direction_Vectors[i] = Take_Direction(cml::vector3f(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]));
}

// Direction vectors of the depth lens from the camera parameters, so a take started right after
// Initialize already carries them; the first points frame refines them through the filter.
void Sensor_Orbbec::Build_Lens_Directions() {
    const OBCameraIntrinsic& lens = Camera_Param.depthIntrinsic;
    if (lens.width < 1 || lens.height < 1 || lens.fx == 0.0f || lens.fy == 0.0f) return;
    {
        QMutexLocker guard(&Lock);
        Resize_Points(lens.width, lens.height);
        Points.Direction_Vectors.resize(static_cast<size_t>(lens.width) * lens.height);
        for (int v = 0; v < lens.height; ++v) {
            for (int u = 0; u < lens.width; ++u) {
                const cml::vector3f ray((u - lens.cx) / lens.fx, (v - lens.cy) / lens.fy, 1.0f);
                Points.Direction_Vectors[static_cast<size_t>(v) * lens.width + u] = Take_Direction(ray);
            }
        }
        Fit_UV_Table(lens.width, lens.height);
        Points.Flag_D = true;
    }
    Internal_On_New_DirVecs();
}

// The UV table covers the points grid, which the take writer reads it as.
void Sensor_Orbbec::Fit_UV_Table(int width, int height) {
    if (UV_Table_Width == width && UV_Table_Height == height) return;
    Build_UV_Table(width, height);
}

namespace {

Orbbec_Pinhole Scaled(Orbbec_Pinhole lens, int width, int height) {
    if (lens.width < 1 || lens.height < 1 || (lens.width == width && lens.height == height)) return lens;
    const float sx = static_cast<float>(width) / lens.width, sy = static_cast<float>(height) / lens.height;
    return Orbbec_Pinhole{lens.fx * sx, lens.fy * sy, (lens.cx + 0.5f) * sx - 0.5f, (lens.cy + 0.5f) * sy - 0.5f,
                          width, height};
}

}  // namespace

// The point under a colour pixel: at the same place of the grid where depth is aligned to the
// colour camera; through both lenses where the points are the depth camera's.
long long Sensor_Orbbec::Color_Pixel_Index(cml::vector2f pixel) {
    const long long index = Orbbec_Point_Index(pixel[0], pixel[1], Color.Width, Color.Height, Points.Width,
                                               Points.Height, Color_Mirrored_Other_Way());
    if (Points_In_Color_Camera || index < 0 || Points.XYZ == nullptr) return index;
    Orbbec_Registration registration = Registration;
    registration.color = Scaled(registration.color, Color.Width, Color.Height);
    registration.depth = Scaled(registration.depth, Points.Width, Points.Height);
    registration.color_mirrored = Color_View_Mirrored;
    registration.depth_mirrored = Depth_View_Mirrored;
    return Orbbec_Registered_Point_Index(pixel[0], pixel[1], registration, Points.XYZ, index);
}

cml::vector3f Sensor_Orbbec::Color_Pixel_To_3D(cml::vector2f pixel) {
    QMutexLocker guard(&Lock);
    const long long index = Color_Pixel_Index(pixel);
    if (index < 0 || Points.XYZ == nullptr) return cml::vector3f(0.0f, 0.0f, 0.0f);
    const float* p = Points.XYZ + 3 * index;
    return cml::vector3f(p[0], p[1], p[2]);
}

void Sensor_Orbbec::On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB) {
    QVector<zAruco_Marker> announced;
    {
        QMutexLocker guard(&Lock);
        if (isRGB) {
            Color_Markers = markers;
            for (zAruco_Marker& marker : Color_Markers) {
                if (marker.corners.empty()) continue;
                // The detector poses a marker in the view's axes; the points' x is the camera's
                // right, which is a mirrored view's (the reverse of an unmirrored one's).
                if (!Color_View_Mirrored) Device_Reflect_Marker_X(marker);
                const cml::vector3f position = Color_Pixel_To_3D(marker.corners[0]);
                marker.transform(0, 3) = position[0];
                marker.transform(1, 3) = position[1];
                marker.transform(2, 3) = position[2];
            }
        } else {
            IR_Markers = markers;
        }
        Calibrate_Marker_Length(isRGB);
        announced = isRGB ? Color_Markers : IR_Markers;
    }
    emit ToGUI_New_Markers(Sensor_ID, announced);
}
