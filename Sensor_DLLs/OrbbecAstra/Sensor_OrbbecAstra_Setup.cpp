// Sensor_OrbbecAstra: opening the device, stream start-up, resolutions, fields of view, calibration,
// direction vectors, UVs and the colour-pixel lookup.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <QMutexLocker>

#include "Astra_Rules.h"
#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Plugin_Globals.h"
#include "Sensor_OrbbecAstra.h"
#include "zLogger.h"

namespace {

void Log(int level, const char* text) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

void Log_Stream(const char* label, const Sensor_Resolution& r) {
    if (Global_Logger != nullptr) Global_Logger->Print(1, "%s(%d x %d - %d fps)  ", label, r.Width, r.Height, r.FPS);
}

bool All_Set(const Sensor_Resolution& r) { return r.Width != 0 && r.Height != 0 && r.FPS != 0; }

// Starts a stream as the SDK's stream class does; a start the device refuses leaves with the
// SDK's status text, so opening fails with an error instead of reporting success.
void Start_Stream(astra::DataStream stream) {
    if (!stream.is_available()) throw std::logic_error("Cannot start a stream that is not available");
    const astra_status_t status = astra_stream_start(stream.get_handle());
    if (status != ASTRA_STATUS_SUCCESS) throw std::runtime_error(Astra_Status_To_String(status).toStdString());
}

// A resolution change stops the other image stream too; on a device without it that must not throw
// and leave the changed stream stopped.
void Stop_If_Available(astra::DataStream stream) {
    if (stream.is_available()) stream.stop();
}

constexpr float Degrees_Per_Radian = 57.29578f;

}  // namespace

astra_streamconnection_t Sensor_OrbbecAstra::Stream_Handle(int stream) const {
    if (!Reader) return nullptr;
    switch (stream) {
        case 1: return Reader->stream<astra::ColorStream>().get_handle();
        case 2: return Reader->stream<astra::InfraredStream>().get_handle();
        case 4:
        case 7: return Reader->stream<astra::DepthStream>().get_handle();
        default: return nullptr;
    }
}

astra_status_t Sensor_OrbbecAstra::Set_Mode(astra_streamconnection_t stream, const Sensor_Resolution& r,
                                            int pixel_format) {
    const astra_imagestream_mode_t mode{static_cast<uint32_t>(r.Width), static_cast<uint32_t>(r.Height), pixel_format,
                                        static_cast<uint8_t>(r.FPS)};
    return astra_imagestream_set_mode(stream, &mode);
}

// The stream's modes of the pixel format, as the device lists them.
QVector<Sensor_Resolution> Sensor_OrbbecAstra::Listed_Modes(astra_streamconnection_t stream, int pixel_format) const {
    QVector<Sensor_Resolution> list;
    astra_result_token_t token = 0;
    uint32_t count = 0;
    if (stream == nullptr || astra_imagestream_request_modes(stream, &token, &count) != ASTRA_STATUS_SUCCESS) return list;
    std::vector<astra_imagestream_mode_t> modes(count);
    if (astra_imagestream_get_modes_result(stream, token, modes.data(), count) != ASTRA_STATUS_SUCCESS) return list;
    for (const astra_imagestream_mode_t& m : modes) {
        if (m.pixel_format == pixel_format)
            list.append(Sensor_Resolution{static_cast<int>(m.width), static_cast<int>(m.height), static_cast<int>(m.fps)});
    }
    return list;
}

// Sets the requested mode; a device that does not offer it streams the requested size at the
// nearest frame rate it lists (the size is the one the lens table has), and `requested` says so.
void Sensor_OrbbecAstra::Open_Mode(int stream, Sensor_Resolution& requested, int pixel_format) {
    const astra_streamconnection_t handle = Stream_Handle(stream);
    if (Set_Mode(handle, requested, pixel_format) == ASTRA_STATUS_SUCCESS) return;
    const Sensor_Resolution* nearest = nullptr;
    const QVector<Sensor_Resolution> listed = Listed_Modes(handle, pixel_format);
    for (const Sensor_Resolution& m : listed) {
        if (m.Width != requested.Width || m.Height != requested.Height) continue;
        if (nearest == nullptr || std::abs(m.FPS - requested.FPS) < std::abs(nearest->FPS - requested.FPS)) nearest = &m;
    }
    if (nearest == nullptr || Set_Mode(handle, *nearest, pixel_format) != ASTRA_STATUS_SUCCESS) return;
    if (Global_Logger != nullptr)
        Global_Logger->Print(2, "Orbbec Astra: %d x %d at %d fps not offered, using %d fps\n", requested.Width,
                             requested.Height, requested.FPS, nearest->FPS);
    requested = *nearest;
}

bool Sensor_OrbbecAstra::Initialize() {
    return Initialize(true, true, Stream_Choices[0], Stream_Choices[1], Stream_Choices[2], Stream_Choices[3],
                      Stream_Choices[4], Stream_Choices[5], Stream_Choices[7]);
}

bool Sensor_OrbbecAstra::Initialize(bool use_stored, bool use_advanced, bool color, bool infrared, bool depth,
                                    bool points, bool, bool bodies, bool registration) {
    if (!Sdk.Open()) return false;
    if (Initialized) Uninitialize();
    bool enabled = true;
    int video_stream_type = 0;
    Sensor_Resolution advanced_color{0, 0, 0}, advanced_depth{0, 0, 0};
    if (use_advanced) {
        Get_Advanced_Sensor_Settings(enabled, video_stream_type, advanced_color, advanced_depth);
        if (!enabled) {
            Log(2, "Sensor disabled in Advanced Sensor Selection settings, skipping it\n");
            return false;
        }
    }
    Astra_Default_Resolutions(Kind, Requested_Color, Requested_IR, Requested_Depth);
    if (Kind == 2 && Host_App_Type == App_Type_1) {
        Stream_Choices[0] = false;
        Stream_Choices[1] = true;
    }
    if (use_stored) {
        color = Stream_Choices[0];
        infrared = Stream_Choices[1];
        depth = Stream_Choices[2];
        points = Stream_Choices[3];
        bodies = Stream_Choices[5];
        registration = Stream_Choices[7];
    }
    Backend_Flag_9 = registration;
    if (use_advanced) {
        if (All_Set(advanced_color)) Requested_Color = advanced_color;
        if (All_Set(advanced_depth)) Requested_Depth = advanced_depth;
        if (video_stream_type != 0) {
            Points.Texture_Stream = video_stream_type;
            color = video_stream_type == 1 || video_stream_type == 3;
            infrared = video_stream_type == 2 || video_stream_type == 3;
        }
    }
    // A sensor uninitialised before gets a new frame listener, so it streams again.
    Create_Listener();
    bool opened = false;
    try {
        opened = Open_Device(color, infrared, depth, points, bodies, registration);
    } catch (const std::exception& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec Astra sensor: %s\n", error.what());
    }
    if (!opened) {
        Has_Color = Has_IR = Has_Depth = Has_Fourth = false;
        Release_Device();
        return false;
    }
    Stream_Set_Hold = Stream_Set;
    // Initialised before the calibration reads the current resolutions (zeros otherwise).
    Initialized = true;
    Acquire_Calibration_Data();
    if (Has_Depth) Compute_Direction_Vectors();
    Create_Deep_Detector();
    Active = true;
    Pumping = true;  // the device thread pumps the SDK from here on
    Stop_Requested = false;
    start();
    return true;
}

bool Sensor_OrbbecAstra::Open_Device(bool color, bool infrared, bool depth, bool points, bool bodies,
                                     bool registration) {
    if (Global_Logger != nullptr) Global_Logger->Print(1, "Initializing Orbbec sensor with id: %d\n", Device_Index);
    Stream_Set = std::make_shared<astra::StreamSet>(QString("device/sensor%1").arg(Device_Index).toUtf8().constData());
    if (!Stream_Set->is_valid()) {
        Log(3, "ERROR getting Astra StreamSet\n");
        return false;
    }
    Reader = std::make_shared<astra::StreamReader>(Stream_Set->create_reader());
    if (!Reader->is_valid()) {
        Log(3, "ERROR getting Astra Reader\n");
        return false;
    }
    Open_Mode(1, Requested_Color, ASTRA_PIXEL_FORMAT_RGB888);
    Open_Mode(2, Requested_IR, ASTRA_PIXEL_FORMAT_GRAY16);
    Open_Mode(4, Requested_Depth, ASTRA_PIXEL_FORMAT_DEPTH_MM);
    Read_Stream_Mirroring(4);  // it carries the points along, with or without the depth stream
    if (depth) Start_Depth();
    if (color) Start_Color();
    if (infrared) Start_IR();
    if (points) Start_Stream(Reader->stream<astra::PointStream>());
    const bool registered = registration || color || bodies;
    Set_Depth_Registration(registered);
    if (registered && bodies) Start_Bodies();
    Listener->Set_Device_Kind(Kind);
    Reader->add_listener(*Listener);
    Listener_Attached = true;
    return true;
}

void Sensor_OrbbecAstra::Start_Depth() {
    Log_Stream("    Initializing Depth:        ", Requested_Depth);
    Listener->Set_Depth_Range(0.4f, 8.0f);
    Start_Stream(Reader->stream<astra::DepthStream>());
    Has_Depth = true;
    Max_FPS_Depth = Requested_Depth.FPS;
    Current_Depth = Requested_Depth;
    Log(0, "OK\n");
}

void Sensor_OrbbecAstra::Start_Color() {
    Log_Stream("    Initializing Color:        ", Requested_Color);
    Start_Stream(Reader->stream<astra::ColorStream>());
    Has_Color = true;
    Max_FPS_Color = Requested_Color.FPS;
    Current_Color = Requested_Color;
    Log(0, "OK\n");
    astra_usb_info_t usb{0, 0};
    astra_imagestream_get_usb_info(Stream_Handle(1), &usb);
    Kind = Astra_Kind_From_Product(usb.pid, Kind);
    if (Kind == 2) astra_imagestream_set_mirroring(Stream_Handle(1), 0);
    Read_Stream_Mirroring(1);
}

void Sensor_OrbbecAstra::Start_IR() {
    Log_Stream("    Initializing InfraRed:     ", Requested_IR);
    Start_Stream(Reader->stream<astra::InfraredStream>());
    Has_IR = true;
    Max_FPS_IR = Requested_IR.FPS;
    Current_IR = Requested_IR;
    Log(0, "OK\n");
    Read_Stream_Mirroring(2);
}

// Tells the listener whether the SDK delivers the image stream (1 colour, 2 infrared, 4 depth)
// mirrored; the depth stream's also orients the points grid.
void Sensor_OrbbecAstra::Read_Stream_Mirroring(int stream) {
    int mirroring = 1;
    if (astra_imagestream_get_mirroring(Stream_Handle(stream), &mirroring) != ASTRA_STATUS_SUCCESS) return;
    if (stream == 4) {
        QMutexLocker guard(&Lock);
        Depth_Mirrored = mirroring != 0;
    }
    if (Listener != nullptr) Listener->Set_Stream_Mirroring(stream, mirroring != 0);
}

void Sensor_OrbbecAstra::Start_Bodies() {
    Log(1, "    Initializing Body Tracker: ");
    astra::BodyStream body = Reader->stream<astra::BodyStream>();
    Start_Stream(body);
    Has_Fourth = true;
    if (Kind == 1) astra_bodystream_set_skeleton_optimization(body.get_handle(), 9);
    Log(0, "OK\n");
}

// ---- resolutions and fields of view ----------------------------------------------------------------

Sensor_Resolution Sensor_OrbbecAstra::Get_Current_Resolution(int stream) {
    const bool open = (stream == 1 && Has_Color) || (stream == 2 && Has_IR) || ((stream == 4 || stream == 7) && Has_Depth);
    if (!Initialized || !Reader || !open) return Sensor_Resolution{0, 0, 0};
    astra_imagestream_mode_t mode{};
    if (astra_imagestream_get_mode(Stream_Handle(stream), &mode) != ASTRA_STATUS_SUCCESS) return Sensor_Resolution{0, 0, 0};
    return Sensor_Resolution{static_cast<int>(mode.width), static_cast<int>(mode.height), static_cast<int>(mode.fps)};
}

QVector<Sensor_Resolution> Sensor_OrbbecAstra::Get_Supported_Resolutions(int stream) {
    QVector<Sensor_Resolution> list;
    const astra_streamconnection_t handle = Initialized ? Stream_Handle(stream) : nullptr;
    if (handle == nullptr) return list;
    const int format = stream == 1 ? ASTRA_PIXEL_FORMAT_RGB888
                                   : (stream == 2 ? ASTRA_PIXEL_FORMAT_GRAY16 : ASTRA_PIXEL_FORMAT_DEPTH_MM);
    list = Listed_Modes(handle, format);
    Astra_Filter_Resolutions(list, Kind, stream);
    return list;
}

float Sensor_OrbbecAstra::Get_FoV_Horizontal(int stream) {
    const astra_streamconnection_t handle = Initialized ? Stream_Handle(stream) : nullptr;
    float radians = 0.0f;
    if (handle == nullptr || astra_imagestream_get_hfov(handle, &radians) != ASTRA_STATUS_SUCCESS) return 0.0f;
    return radians * Degrees_Per_Radian;
}

float Sensor_OrbbecAstra::Get_FoV_Vertical(int stream) {
    const astra_streamconnection_t handle = Initialized ? Stream_Handle(stream) : nullptr;
    float radians = 0.0f;
    if (handle == nullptr || astra_imagestream_get_vfov(handle, &radians) != ASTRA_STATUS_SUCCESS) return 0.0f;
    return radians * Degrees_Per_Radian;
}

void Sensor_OrbbecAstra::Set_Resolution(int stream, Sensor_Resolution r) {
    if (r.Width < 1 || r.Height <= 0 || r.FPS <= 0 || !Initialized || !Reader) return;
    if (r == Get_Current_Resolution(stream)) return;
    Points.Flag_D = false;
    try {
        if (stream == 1 && Has_Color) {
            Reader->stream<astra::ColorStream>().stop();
            Stop_If_Available(Reader->stream<astra::InfraredStream>());
            Set_Mode(Stream_Handle(1), r, ASTRA_PIXEL_FORMAT_RGB888);
            Current_Color = r;
            Max_FPS_Color = r.FPS;
            Set_Depth_Registration(true);
            Reader->stream<astra::ColorStream>().start();
            Read_Stream_Mirroring(1);
        } else if (stream == 2 && Has_IR) {
            Stop_If_Available(Reader->stream<astra::ColorStream>());
            Reader->stream<astra::InfraredStream>().stop();
            Set_Mode(Stream_Handle(2), r, ASTRA_PIXEL_FORMAT_GRAY16);
            Current_IR = r;
            Max_FPS_IR = r.FPS;
            Set_Depth_Registration(false);
            Reader->stream<astra::InfraredStream>().start();
            Read_Stream_Mirroring(2);
        } else if (stream == 4 && Has_Depth) {
            Reader->stream<astra::DepthStream>().stop();
            {
                QMutexLocker guard(&Lock);
                Points.Flag_D = false;
                Points.Direction_Vectors.clear();
            }
            Set_Mode(Stream_Handle(4), r, ASTRA_PIXEL_FORMAT_DEPTH_MM);
            Current_Depth = r;
            Max_FPS_Depth = r.FPS;
            Reader->stream<astra::DepthStream>().start();
            // The listener asks for direction vectors only once: rebuild them for the new grid here.
            Compute_Direction_Vectors();
        } else if (stream == 7 && Has_Depth) {
            Reader->stream<astra::DepthStream>().stop();
            Set_Mode(Stream_Handle(4), r, ASTRA_PIXEL_FORMAT_DEPTH_MM);
            Reader->stream<astra::DepthStream>().start();
        }
    } catch (const std::exception& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec Astra resolution: %s\n", error.what());
    }
}

// ---- calibration, direction vectors, UVs ------------------------------------------------------------

void Sensor_OrbbecAstra::Acquire_Calibration_Data() {
    const float model = Kind == 1 ? 20.0f : (Kind == 2 ? 30.0f : (Kind == 3 ? 40.0f : 0.0f));
    const Sensor_Resolution color = Get_Current_Resolution(1);
    const Sensor_Resolution depth = Get_Current_Resolution(4);
    Calibration.No_Conversion = Marker_Detector != nullptr && !Marker_Detector->Standalone_Mode;
    Calibration.Set_Defaults(static_cast<Sensor_Type>(Type), model, color.Width, color.Height, depth.Width,
                             depth.Height);
    {
        QMutexLocker guard(&Lock);
        Baseline = Astra_Color_To_Infrared_Camera(Kind, Calibration.Data.color_to_depth);
    }
    // Depth registered into the colour camera: the points, and so the markers, are in its frame.
    int registered = 0;
    const astra_streamconnection_t depth_stream = Stream_Handle(4);
    if (depth_stream != nullptr && astra_depthstream_get_registration(depth_stream, &registered) == ASTRA_STATUS_SUCCESS &&
        registered != 0)
        Calibration.Data.color_to_depth.identity();
    Send_Calibration_To_Detector(Marker_Detector, Calibration);
    Log_Views_Without_Lens(color, depth);
}

// Markers on a view whose lens the table lacks cannot be posed: said once when the device opens.
void Sensor_OrbbecAstra::Log_Views_Without_Lens(const Sensor_Resolution& color, const Sensor_Resolution& depth) const {
    if (Global_Logger == nullptr) return;
    if (Has_Color && !Calibration.Data.color_valid)
        Global_Logger->Print(2, "Orbbec Astra: no lens calibration for colour at %d x %d, colour markers cannot be posed\n",
                             color.Width, color.Height);
    if ((Has_IR || Has_Depth) && !Calibration.Data.depth_valid)
        Global_Logger->Print(2, "Orbbec Astra: no lens calibration for depth at %d x %d, infrared markers cannot be posed\n",
                             depth.Width, depth.Height);
}

void Sensor_OrbbecAstra::Set_Depth_Registration(bool on) {
    astra_depthstream_set_registration(Stream_Handle(4), on ? 1 : 0);
    QMutexLocker guard(&Lock);
    Depth_Registered = on;
}

// The depth grid the device streams now (the stream's mode; the current frame's size before Initialize).
Sensor_Resolution Sensor_OrbbecAstra::Depth_Grid() const {
    astra_imagestream_mode_t mode{};
    const astra_streamconnection_t handle = Stream_Handle(4);
    if (handle != nullptr && astra_imagestream_get_mode(handle, &mode) == ASTRA_STATUS_SUCCESS && mode.width > 0)
        return Sensor_Resolution{static_cast<int>(mode.width), static_cast<int>(mode.height), mode.fps};
    return Sensor_Resolution{Depth.Width, Depth.Height, 0};
}

void Sensor_OrbbecAstra::Compute_Direction_Vectors() {
    if (!Reader) return;
    const astra_streamconnection_t depth = Stream_Handle(4);
    const Sensor_Resolution grid = Depth_Grid();
    // Takes rebuild a point as (-x, y, -z) of its direction: x the camera's left, as the SDK's
    // world x is on a mirrored depth stream.
    bool mirrored = true;
    {
        QMutexLocker guard(&Lock);
        mirrored = Depth_Mirrored;
    }
    const float x_sign = mirrored ? 1.0f : -1.0f;
    std::vector<cml::vector3f> directions(static_cast<size_t>(grid.Width) * grid.Height);
    for (int y = 0; y < grid.Height; ++y) {
        for (int x = 0; x < grid.Width; ++x) {
            float wx = 0.0f, wy = 0.0f, wz = 0.0f;
            astra_convert_depth_to_world(depth, static_cast<float>(x), static_cast<float>(y), 2.5f, &wx, &wy, &wz);
            cml::vector3f v(x_sign * wx, wy, wz);
            const float length = v.length();
            directions[static_cast<size_t>(y) * grid.Width + x] = length > 0.0f ? v / length : v;
        }
    }
    {
        QMutexLocker guard(&Lock);
        // The grid the vectors belong to, so the take writer and the first frame agree with them.
        if (Points.Width != grid.Width || Points.Height != grid.Height) Points.Resize(grid.Width, grid.Height);
        Drop_Stale_UV_Table(grid.Width * grid.Height);
        Points.Direction_Vectors.swap(directions);
        Points.Flag_D = true;
    }
    Internal_On_New_DirVecs();
    Compute_UVs();
}

void Sensor_OrbbecAstra::Compute_UVs() {
    const Sensor_Resolution grid = Depth_Grid();
    const Sensor_Resolution color = Has_Color ? Get_Current_Resolution(1) : Sensor_Resolution{Color.Width, Color.Height, 0};
    QMutexLocker guard(&Lock);
    const int count = grid.Width * grid.Height;
    delete[] Default_UVs;
    Default_UVs = new float[2 * static_cast<size_t>(std::max(count, 1))]();
    Default_UVs_Count = count;
    Drop_Stale_UV_Table(count);
    if (grid.Width == 0 || grid.Height == 0 || color.Width == 0 || color.Height == 0) return;
    UV_Table_View = Astra_View{color.Width, color.Height, Color_View_Mirrored};
    Astra_Fill_Grid_UVs(UV_Table_View, Astra_View{grid.Width, grid.Height, Depth_Mirrored}, Default_UVs);
    delete[] Points.UV_Table;
    Points.UV_Table = new float[2 * static_cast<size_t>(count)];
    std::copy(Default_UVs, Default_UVs + 2 * static_cast<size_t>(count), Points.UV_Table);
    UV_Table_Cells = count;
    if (Listener != nullptr) Listener->Set_UV_Table_Cells(count);
    Points.Flag_E = true;
    Points.UV_Flag_U = false;
    Points.UV_Flag_V = false;
}

// Under Lock: a colour view turned since the UV table was made (the first frame tells how the SDK
// delivers it; setting kind 6 turns the copy) turns the table's columns.
void Sensor_OrbbecAstra::Turn_UV_Table_With_Colour_View() {
    if (Points.UV_Table == nullptr || Default_UVs == nullptr || UV_Table_View.mirrored == Color_View_Mirrored) return;
    const int cells = Points.Width * Points.Height;
    if (cells != UV_Table_Cells || cells != Default_UVs_Count) return;
    UV_Table_View.mirrored = Color_View_Mirrored;
    Astra_Fill_Grid_UVs(UV_Table_View, Astra_View{Points.Width, Points.Height, Depth_Mirrored}, Default_UVs);
    std::copy(Default_UVs, Default_UVs + 2 * static_cast<size_t>(cells), Points.UV_Table);
}

// Under Lock: the take writer and the frames read the UV table as grid-sized, so a table of another
// grid goes.
void Sensor_OrbbecAstra::Drop_Stale_UV_Table(int cells) {
    if (Points.UV_Table == nullptr || UV_Table_Cells == cells) return;
    delete[] Points.UV_Table;
    Points.UV_Table = nullptr;
    UV_Table_Cells = 0;
    if (Listener != nullptr) Listener->Set_UV_Table_Cells(0);
}

// The points grid is the colour camera's when depth is registered into it, at the depth grid's
// size and in the depth stream's mirroring: a colour pixel is scaled to the grid and turned into
// its columns when the colour view is mirrored the other way. Every colour-pixel lookup of the
// sensor (markers, faces, lifted key points) comes here.
cml::vector3f Sensor_OrbbecAstra::Color_Pixel_To_3D(cml::vector2f pixel) {
    if (Listener == nullptr) return cml::vector3f(0.0f, 0.0f, 0.0f);
    QMutexLocker guard(&Lock);
    return Grid_Point_Of_View_Pixel(Astra_View{Color.Width, Color.Height, Color_View_Mirrored}, pixel);
}

// Under Lock: the current points frame's point under a pixel of a view of the grid's camera.
cml::vector3f Sensor_OrbbecAstra::Grid_Point_Of_View_Pixel(const Astra_View& view, cml::vector2f pixel) const {
    float x = 0.0f, y = 0.0f;
    if (Points.XYZ == nullptr ||
        !Astra_View_Pixel_To_Grid(view, Astra_View{Points.Width, Points.Height, Depth_Mirrored}, pixel[0], pixel[1], x, y))
        return cml::vector3f(0.0f, 0.0f, 0.0f);
    const long index = (static_cast<long>(y) * Points.Width + static_cast<long>(x)) * 3;
    return cml::vector3f(Points.XYZ[index], Points.XYZ[index + 1], Points.XYZ[index + 2]);
}
