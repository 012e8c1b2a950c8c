// Frame conversions of the Kinect v2: colour (BGRA to RGB, and the colour-to-camera table
// while colour lookups are in use), infrared and depth with their views, points, the UV tables,
// the direction vectors, colour-pixel lookups and the one-time adoption of the SDK's depth lens.

#include <cstring>

#include "Kinect2_Conversion.h"
#include "Kinect2_Stream_Locks.h"
#include "Kinect2_Tables.h"
#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Sensor_Kinect2.h"
#include "zLogger.h"

namespace {

constexpr int Lookup_Miss_Limit = 100;
// Compute_UVs gives every pixel of an artificial depth frame this distance, so its colour UVs fit
// a flat wall 3 m away and are only an estimate for nearer or farther surfaces.
constexpr UINT16 UV_Plane_Depth_Mm = 3000;
// The direction of a pixel's ray is the same at any distance, so the value matters little. It must
// not be 0, though, because the SDK takes a depth of 0 as "no reading" and maps it to no valid
// point.
constexpr UINT16 Direction_Plane_Depth_Mm = 2500;

}  // namespace


void Sensor_Kinect2::Process_Color_Frame(IColorFrame* frame) {
    const double start = Timer.Get_Time();
    if (Color.RGB == nullptr) return;
    ColorImageFormat format = ColorImageFormat_None;
    if (FAILED(frame->get_RawColorImageFormat(&format))) return;
    TIMESPAN relative = 0;
    if (SUCCEEDED(frame->get_RelativeTime(&relative))) Color.Timestamp = Device_Time(Kinect2_Clock::Color, relative, Color.Timestamp);
    // Four bytes per pixel: a 1920 x 1080 image takes 8,294,400 bytes.
    const size_t bytes = static_cast<size_t>(Color.Width) * Color.Height * 4;
    const uint8_t* bgra = nullptr;
    // A frame that is already BGRA is read in place. That pointer belongs to the SDK and is good
    // only while the frame is held, so it must not be kept. Other formats are converted by the SDK
    // into the BGRA member, which has to be large enough beforehand.
    if (format == ColorImageFormat_Bgra) {
        UINT capacity = 0;
        BYTE* raw = nullptr;
        if (FAILED(frame->AccessRawUnderlyingBuffer(&capacity, &raw)) || raw == nullptr || capacity < bytes) return;
        bgra = raw;
    } else {
        if (BGRA.size() < bytes ||
            FAILED(frame->CopyConvertedFrameDataToArray(static_cast<UINT>(bytes), BGRA.data(), ColorImageFormat_Bgra)))
            return;
        bgra = BGRA.data();
    }
    kinect2::Bgra_To_Rgb(bgra, Color.Width * Color.Height, Color.RGB);
    // Taken after the RGB conversion and released before the handlers run, so lookups and the
    // depth copy wait for the table rebuild alone.
    kinect2::Stream_Lock_Guard lookup(Lookup_Lock, "colour lookup");
    // The table is rebuilt either because Color_Pixel_To_3D asked for it or because real depth has
    // arrived and no table has been made from it yet. The second case gives the first lookup
    // something to read.
    const bool wanted = Color_Lookup_Requested || (!Color_Lookup_Filled && Raw_Depth_Filled);
    // The guard can come back without the lock; the old table is then kept and the image is still
    // delivered.
    if (lookup.Held() && wanted && Mapper != nullptr && !Raw_Depth.empty() && !Color_To_Camera.empty()) {
        Mapper->MapColorFrameToCameraSpace(static_cast<UINT>(Raw_Depth.size()), Raw_Depth.data(),
                                           static_cast<UINT>(Color_To_Camera.size()), Color_To_Camera.data());
        // A table mapped from the zeroed depth buffer, before the first depth frame, does not
        // count as filled, so it is built again once real depth is there.
        Color_Lookup_Filled = Raw_Depth_Filled;
        Lookup_Misses = 0;
    } else if (++Lookup_Misses >= Lookup_Miss_Limit) {
        Color_Lookup_Requested = false;
        Lookup_Misses = Lookup_Miss_Limit;
    }
    lookup.Release();
    Color.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Run_Handler([this] {
        if (Marker_Detector != nullptr && Markers_On_Color) Send_Frames_To_Aruco();
        Internal_On_Color();
    });
}

void Sensor_Kinect2::Process_IR_Frame(IInfraredFrame* frame) {
    const double start = Timer.Get_Time();
    if (IR.Raw == nullptr || IR.RGB == nullptr) return;
    UINT size = 0;
    UINT16* source = nullptr;
    const int pixels = IR.Width * IR.Height;
    // The SDK counts this buffer in 16-bit values, not bytes, so its size compares directly with
    // the pixel count.
    if (FAILED(frame->AccessUnderlyingBuffer(&size, &source)) || source == nullptr || size < static_cast<UINT>(pixels))
        return;
    TIMESPAN relative = 0;
    if (SUCCEEDED(frame->get_RelativeTime(&relative))) IR.Timestamp = Device_Time(Kinect2_Clock::IR, relative, IR.Timestamp);
    IR.Gamma = kinect2::Usable_Gamma(IR.Gamma);
    kinect2::View_Tint tint;
    // The index table must cover the whole image before it may be used; otherwise the tint stays
    // as constructed.
    if (IR.Flag_A && Body_IDs_Running && Body_Index.size() >= static_cast<size_t>(pixels)) {
        tint.body_index = Body_Index.data();
        tint.colors = Body_Colors;
    }
    kinect2::Infrared_View(source, pixels, IR.Gamma, tint, IR.Raw, IR.RGB);
    // Tries again for as long as the UV table is not built. With a Video_Stream_Type other than 1
    // or 2 the call does nothing and Flag_D stays as it is.
    if (!Points.Flag_D) Compute_UVs();
    IR.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Run_Handler([this] {
        if (Marker_Detector != nullptr && Markers_On_IR) Send_Frames_To_Aruco();
        Internal_On_IR();
    });
}

void Sensor_Kinect2::Process_Depth_Frame(IDepthFrame* frame) {
    Update_Stall_Watchdog(true);
    // Done before the clock is read, so the one-time calibration work and its logging do not count
    // as processing time.
    Adopt_SDK_Depth_Intrinsics();
    const double start = Timer.Get_Time();
    if (Depth.Raw == nullptr || Depth.RGB == nullptr || Raw_Depth.empty()) return;
    {
        // The colour thread maps colour pixels through this buffer.
        kinect2::Stream_Lock_Guard lookup(Lookup_Lock, "colour lookup");
        // Copied instead of read in place, because the colour and points conversions use the depth
        // after this SDK frame is gone. Only the copy needs the lock: the colour thread merely
        // reads the buffer, so the view below can read it at the same time.
        if (!lookup.Held() || FAILED(frame->CopyFrameDataToArray(static_cast<UINT>(Raw_Depth.size()), Raw_Depth.data())))
            return;
        Raw_Depth_Filled = true;
    }
    TIMESPAN relative = 0;
    if (SUCCEEDED(frame->get_RelativeTime(&relative))) {
        // The sample has to be added first: it pairs the Depth.Timestamp that came in with the
        // device's own time, and the next line overwrites that field.
        Clock.Add_Sample(Depth.Timestamp, static_cast<uint64_t>(relative), Global_Time_Offset);
        Depth.Timestamp = Device_Time(Kinect2_Clock::Depth, relative, Depth.Timestamp);
    }
    Depth.Gamma = kinect2::Usable_Gamma(Depth.Gamma);
    kinect2::View_Tint tint;
    if (Depth.Flag_A && Body_IDs_Running && Body_Index.size() >= Raw_Depth.size()) {
        tint.body_index = Body_Index.data();
        tint.colors = Body_Colors;
    }
    // The smaller count bounds the loop, as the image and the raw buffer are sized separately.
    const int pixels = std::min(Depth.Width * Depth.Height, static_cast<int>(Raw_Depth.size()));
    kinect2::Depth_View(Raw_Depth.data(), pixels, Depth.Gamma, Min_Depth_M, Max_Depth_M, tint, Depth.Raw, Depth.RGB);
    Depth.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Run_Handler([this] { Internal_On_Depth(); });
}

// Works on the Raw_Depth and the timestamp that Process_Depth_Frame left behind, so the depth
// frame has to be processed before its points.
void Sensor_Kinect2::Process_Points_Frame() {
    if (Camera_Space.empty() || Points.XYZ == nullptr || Points.Width < 1 || Points.Height < 1) return;
    const double start = Timer.Get_Time();
    Points.Timestamp = Depth.Timestamp;
    // Only colour texturing needs new UVs per frame. Infrared and depth come from the same camera,
    // so their UVs do not change with distance.
    if (Video_Stream_Type == 1) Map_Depth_To_Color();
    const int pixels = static_cast<int>(Camera_Space.size());
    // Points.XYZ is filled for as many points as Camera_Space holds, so the two sizes must agree
    // before anything is written.
    if (Mapper == nullptr || Points.Width * Points.Height != pixels ||
        FAILED(Mapper->MapDepthFrameToCameraSpace(static_cast<UINT>(Raw_Depth.size()), Raw_Depth.data(),
                                                  static_cast<UINT>(pixels), Camera_Space.data())))
        return;
    const bool filter = Points.Flag_A && Body_IDs_Running && Body_Index.size() >= static_cast<size_t>(pixels);
    kinect2::Points_From_Camera_Space(Camera_Space.data(), pixels, filter ? Body_Index.data() : nullptr, Points.Flag_B,
                                      Points.XYZ);
    if (!Points.Flag_E) Compute_Direction_Vectors();
    Points.Processing_Time = static_cast<float>((Timer.Get_Time() - start) * 1000.0);
    Run_Handler([this] { Internal_On_Points(); });
}

void Sensor_Kinect2::Map_Depth_To_Color() {
    const int pixels = static_cast<int>(Depth_To_Color.size());
    // BGRA is not read here; an empty one shows that the colour buffers are not allocated.
    if (Mapper == nullptr || pixels == 0 || BGRA.empty() || Raw_Depth.empty() || Points.UVs == nullptr ||
        Points.UV_Table == nullptr || Depth.Width < 1 || Depth.Height < 1 || Points.Width * Points.Height != pixels)
        return;
    if (FAILED(Mapper->MapDepthFrameToColorSpace(static_cast<UINT>(Raw_Depth.size()), Raw_Depth.data(),
                                                 static_cast<UINT>(pixels), Depth_To_Color.data())))
        return;
    // Starts from the fixed table, which supplies any coordinate that is not renewed below.
    std::memcpy(Points.UVs, Points.UV_Table, static_cast<size_t>(pixels) * 2 * sizeof(float));
    // In colour mode Compute_UVs leaves UV_Flag_U false and UV_Flag_V true, so U is renewed from
    // this frame while V stays that of the 3 m plane. The two cameras sit side by side, so
    // distance shifts a point mainly along the row.
    const bool new_u = !Points.UV_Flag_U && Color.Width != 0;
    const bool new_v = !Points.UV_Flag_V && Color.Height != 0;
    kinect2::Renew_Color_UVs(Depth_To_Color.data(), pixels, Color.Width, Color.Height, new_u, new_v, Points.UVs);
}

void Sensor_Kinect2::Compute_UVs() {
    if (Depth.Width < 1 || Depth.Height < 1 || Points.UV_Table == nullptr) return;
    // The constant is used because Prepare_Points_Frame allocates UV_Table for exactly this many
    // pixels, two floats each.
    const int pixels = kinect2::Depth_Pixels;
    if (Video_Stream_Type == 1) {
        if (Color.Width < 1 || Color.Height < 1) return;
        // Without a mapper, or when the mapping fails, the UVs are 0 rather than left over from
        // before, and the table still counts as built.
        std::memset(Points.UV_Table, 0, static_cast<size_t>(pixels) * 2 * sizeof(float));
        if (Mapper != nullptr) {
            const std::vector<UINT16> plane(pixels, UV_Plane_Depth_Mm);
            std::vector<ColorSpacePoint> positions(pixels);
            if (SUCCEEDED(Mapper->MapDepthFrameToColorSpace(pixels, plane.data(), pixels, positions.data())))
                kinect2::Color_UVs_From_Plane(positions.data(), pixels, Points.UV_Table);
        }
        Points.Flag_D = true;
        Points.UV_Flag_U = false;
        Points.UV_Flag_V = true;
    } else if (Video_Stream_Type == 2) {
        if (IR.Width < 1 || IR.Height < 1) return;
        kinect2::Fill_Infrared_UVs(Points.UV_Table, kinect2::Depth_Width, kinect2::Depth_Height);
        if (Points.UVs != nullptr && Points.Width * Points.Height == pixels)
            std::memcpy(Points.UVs, Points.UV_Table, static_cast<size_t>(pixels) * 2 * sizeof(float));
        // Nothing depends on distance here, so both coordinates are marked final along with the
        // table.
        Points.Flag_D = Points.UV_Flag_U = Points.UV_Flag_V = true;
    }
}

void Sensor_Kinect2::Compute_Direction_Vectors() {
    Points.Flag_E = false;
    const int pixels = Depth.Width * Depth.Height;
    if (Mapper != nullptr && pixels == kinect2::Depth_Pixels) {
        const std::vector<UINT16> plane(pixels, Direction_Plane_Depth_Mm);
        std::vector<CameraSpacePoint> camera(pixels);
        if (SUCCEEDED(Mapper->MapDepthFrameToCameraSpace(pixels, plane.data(), pixels, camera.data())))
            kinect2::Direction_Vectors(camera.data(), pixels, Points.Direction_Vectors);
    }
    // Set even when no vectors could be computed; otherwise Process_Points_Frame would repeat the
    // whole mapping at every frame.
    Points.Flag_E = true;
    Internal_On_New_DirVecs();
}

cml::vector3f Sensor_Kinect2::Color_Pixel_To_3D(cml::vector2f pixel) {
    // The colour conversion rewrites the table under the lookup lock.
    kinect2::Stream_Lock_Guard lookup(Lookup_Lock, "colour lookup");
    if (!lookup.Held() || Color_To_Camera.empty()) return cml::vector3f(0.0f, 0.0f, 0.0f);
    // Asks the colour thread to renew the table with its next frames. This call still answers from
    // the table as it stands, so the first answer can rest on older depth.
    Color_Lookup_Requested = true;
    return kinect2::Color_Pixel_Point(Color_To_Camera.data(), Color.Width, Color.Height, pixel[0], pixel[1]);
}

void Sensor_Kinect2::Adopt_SDK_Depth_Intrinsics() {
    if (SDK_Intrinsics_Adopted || Mapper == nullptr || Depth.Width == 0 || Depth.Height == 0) return;
    CameraIntrinsics sdk;
    std::memset(&sdk, 0, sizeof(sdk));
    if (FAILED(Mapper->GetDepthCameraIntrinsics(&sdk))) return;
    // Written as a negated comparison so that a NaN is turned away as well as 0.
    if (!(sdk.FocalLengthX > 0.0f)) return;  // no calibration yet: the next depth frame tries again
    SDK_Intrinsics_Adopted = true;
    const Sensor_Calibration_Data& table = Calibration.Data;
    // Taken as copies before Set_Lens_Intrinsics is called, so the log can show old and new values
    // side by side.
    const float fx = static_cast<float>(table.depth_fx), fy = static_cast<float>(table.depth_fy);
    const float cx = static_cast<float>(table.depth_cx), cy = static_cast<float>(table.depth_cy);
    if (Global_Logger != nullptr) {
        Global_Logger->Print(1, "K2_DEPTH_INTRINSICS  %dx%d\n", Depth.Width, Depth.Height);
        Global_Logger->Print(1, "  SDK reports:       fx=%.2f  fy=%.2f  cx=%.2f  cy=%.2f\n", sdk.FocalLengthX,
                             sdk.FocalLengthY, sdk.PrincipalPointX, sdk.PrincipalPointY);
        Global_Logger->Print(1, "  table was:         fx=%.2f  fy=%.2f  cx=%.2f  cy=%.2f\n", fx, fy, cx, cy);
        // A principal point that is off by n pixels moves a point by n / focal length metres for
        // each metre of depth: 3.65 pixels at a focal length of 365 make 0.01 m per metre.
        Global_Logger->Print(1,
                             "  delta (SDK-table): fx=%+.2f fy=%+.2f cx=%+.2f cy=%+.2f  (the cy disagreement was worth "
                             "%+.4f m per m of depth)\n",
                             sdk.FocalLengthX - fx, sdk.FocalLengthY - fy, sdk.PrincipalPointX - cx,
                             sdk.PrincipalPointY - cy, (sdk.PrincipalPointY - cy) / sdk.FocalLengthX);
        Global_Logger->Print(1, "  using the SDK values from here on\n");
    }
    Calibration.Set_Lens_Intrinsics("Kinect v2", "SDK", Depth.Width, Depth.Height, sdk.PrincipalPointX,
                                    sdk.PrincipalPointY, sdk.FocalLengthX, sdk.FocalLengthY, 0.0f, 0.0f,
                                    sdk.RadialDistortionSecondOrder, sdk.RadialDistortionFourthOrder,
                                    sdk.RadialDistortionSixthOrder, 1);
    // The detector and the deep focal setup were given the earlier lens values, so both have to
    // hear of the change.
    Send_Calibration_To_Detector(Marker_Detector, Calibration);
    Invalidate_Deep_Focal_Setup();
}
