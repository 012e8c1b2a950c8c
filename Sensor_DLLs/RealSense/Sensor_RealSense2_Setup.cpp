// Initialisation, stream configuration and camera settings of the RealSense device class.
#include <algorithm>
#include <cmath>

#include "Plugin_Globals.h"
#include "Realsense_Notifier.h"
#include "Sensor_RealSense2.h"
#include "zLogger.h"

namespace {

// Messages are dropped when no logger is set, so callers need no null check of their own.
template <typename... Args>
void Log(int level, const char* format, Args... args) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, format, args...);
}

// The text goes in as an argument of "%s", so a percent sign in it is printed and not read as a
// format directive.
void Log_Text(int level, const char* text) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

// Start values for one model: the resolution Set_Default_Resolutions uses when nothing was
// requested yet, and the depth range Set_Depth_Range copies into min_depth and max_depth.
struct Model_Defaults {
    Sensor_Resolution resolution;
    float min_depth;
    float max_depth;
};

// By model code 0 to 6.
const Model_Defaults Defaults[] = {
    {{0, 0, 0}, 0.0f, 0.0f},          {{640, 480, 60}, 0.2f, 2.0f},    {{1280, 720, 30}, 0.01f, 5.0f},
    {{1280, 720, 30}, 0.16f, 10.0f},  {{848, 480, 30}, 0.11f, 10.0f},  {{848, 480, 30}, 0.4f, 20.0f},
    {{640, 480, 30}, 0.25f, 9.0f}};

// All three parts must be non-zero. A partly filled resolution, such as 1280 x 720 with 0 fps, is
// ignored by Initialize.
bool Complete(const Sensor_Resolution& r) { return r.Width != 0 && r.Height != 0 && r.FPS != 0; }

// Limits the value to the range the device reports, because librealsense throws for a value
// outside it. The step of the range is not applied. With a range of 0 to 360, a value of 400 gives
// 360 and -5 gives 0.
float Clamp_To(const rs2::sensor& sensor, rs2_option option, float value) {
    const rs2::option_range range = sensor.get_option_range(option);
    return std::min(std::max(value, range.min), range.max);
}

// Field of view in degrees along one image axis: the angle from the principal point to one edge
// plus the angle to the other, so an off-centre principal point is handled. For size 640,
// principal 319.5 and focal 320 both parts are atan2(320, 320), 45 degrees each, and the result is
// 90.
float Angle(int size, float principal, float focal) {
    return static_cast<float>((std::atan2(size - (principal + 0.5f), focal) + std::atan2(principal + 0.5f, focal)) *
                              57.29578);
}

}  // namespace

bool Sensor_RealSense2::Initialize() {
    return Initialize(true, true, Stream_Choices[0], Stream_Choices[1], Stream_Choices[2], Stream_Choices[3],
                      Stream_Choices[7]);
}

// Selects the device by its serial, checks the USB type, settles the requested resolutions and
// leaves the rest to Open_Pipeline. Returns false when the sensor is disabled in the settings, the
// USB type is unreadable or not 3, or the pipeline does not start; no device thread is started in
// those cases.
bool Sensor_RealSense2::Initialize(bool use_stored, bool use_advanced, bool color, bool infrared, bool depth,
                                   bool points, bool registration_request) {
    // A running session is ended first, since the pipeline and configuration it uses are replaced
    // below.
    if (Initialized) Uninitialize();
    bool use_sensor = true;
    int video_stream_type = 0;
    Sensor_Resolution video, depth_resolution;
    if (use_advanced) {
        Get_Advanced_Sensor_Settings(use_sensor, video_stream_type, video, depth_resolution);
        if (!use_sensor) {
            Log_Text(2, "Sensor disabled in Advanced Sensor Selection settings, skipping it\n");
            return false;
        }
    }
    // Stored choices override the arguments, so the caller's own selection counts only when
    // use_stored is false.
    if (use_stored) {
        color = Stream_Choices[0];
        infrared = Stream_Choices[1];
        depth = Stream_Choices[2];
        points = Stream_Choices[3];
        registration_request = Stream_Choices[7];
    } else if (Host_App_Type == App_Type_2) {
        // Without stored choices this host type gets registration whatever the caller asked for.
        registration_request = true;
    }
    (void)points;
    registration = registration_request;
    Log(1, "Initializing RealSense sensor with id: %d\n", Device_Index);
    Log(1, "Built with RealSense SDK v%d\n", RS2_API_VERSION);

    // Both objects are made anew, so no stream enabled in an earlier session is left in the
    // configuration.
    pipe = std::make_unique<rs2::pipeline>(*context);
    configuration = std::make_unique<rs2::config>();
    // Ties the configuration to one serial; otherwise the SDK could pick another connected camera
    // that fits the streams.
    configuration->enable_device(serial);
    // The name is empty when the device is not found, so the present code is passed along with it.
    model_code = Model_Code_Of(Device_Name_By_Serial(), model_code);
    calibration_pending = true;
    try {
        const std::string usb = context->query_devices()[static_cast<uint32_t>(Device_Index)].get_info(
            RS2_CAMERA_INFO_USB_TYPE_DESCRIPTOR);
        // The descriptor is text such as "3.2" or "2.1", so its first character tells the USB
        // generation. An empty descriptor is refused too.
        if (usb.empty() || usb[0] != '3') {
            Log(3, "USB found: %s (RealSense needs a USB 3.2 cable/interface)\n", usb.c_str());
            Realsense_Notify(QString("USB found: %1\nRealSense needs a USB 3.2 cable/interface")
                                 .arg(QString::fromStdString(usb)));
            return false;
        }
    } catch (const rs2::error& e) {
        Log(3, "Sensor_RealSense2::Initialize - Error reading the USB type: %s\n", e.what());
        return false;
    }
    // Defaults apply only while neither infrared nor depth has a width, so sizes that are already
    // set are kept.
    if (Requested_IR.Width == 0 && Requested_Depth.Width == 0) Set_Default_Resolutions();
    // Advanced sizes come after the defaults so that they win over them, and only complete ones
    // are taken.
    if (use_advanced && Complete(video)) Requested_Color = video;
    if (use_advanced && Complete(depth_resolution)) Requested_Depth = depth_resolution;
    // Type 0 leaves both the stream flags and the remembered video stream type as they are.
    return Open_Pipeline(color, infrared, depth, use_advanced ? video_stream_type : 0);
}

// Infrared and depth get the same size; colour is not touched. Model code 0 and codes outside 0 to
// 6 give 0 x 0 at 0 fps, which librealsense reads as "any mode".
void Sensor_RealSense2::Set_Default_Resolutions() {
    const Sensor_Resolution r = model_code >= 0 && model_code <= 6 ? Defaults[model_code].resolution
                                                                  : Sensor_Resolution{0, 0, 0};
    Requested_IR = r;
    Requested_Depth = r;
}

// Returns an empty string both when the serial is not among the connected devices and when the SDK
// reports an error.
std::string Sensor_RealSense2::Device_Name_By_Serial() const {
    try {
        for (const rs2::device& device : context->query_devices()) {
            if (device.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER) == serial) return device.get_info(RS2_CAMERA_INFO_NAME);
        }
    } catch (const rs2::error&) {
    }
    return std::string();
}

// Turns the video stream type into stream flags, enables the streams and starts the pipeline. Type
// 1 means colour alone, 2 infrared alone and 3 both, while 0 keeps the caller's flags; depth does
// not depend on the type. Streams must be enabled before the start, because the configuration is
// read there.
bool Sensor_RealSense2::Open_Pipeline(bool color, bool infrared, bool depth, int video_stream_type) {
    // The parameter hides the member of the same name. Zero does not overwrite the remembered
    // type, which the texture choice below depends on.
    if (video_stream_type != 0) this->video_stream_type = video_stream_type;
    // Points are textured with colour for video stream type 1, with infrared otherwise.
    Points.Texture_Stream = this->video_stream_type == 1 ? zStream_Color : zStream_IR;
    if (video_stream_type == 1) {
        color = true;
        infrared = false;
    } else if (video_stream_type == 3) {
        color = true;
        infrared = true;
    } else if (video_stream_type == 2) {
        color = false;
        infrared = true;
    }
    if (color) Enable_Color();
    // Depth goes before infrared, because Enable_IR copies the Max_FPS_Depth that is set here.
    if (depth) Enable_Depth();
    if (infrared) Enable_IR();
    // Without a started pipeline nothing below has a device to work on.
    if (!Start_Pipeline("Sensor_RealSense2::Initialize - Error creating pipeline: %s\n")) return false;
    // These steps work on the started device. The thread comes last, when depth scale, depth range
    // and detector are in place.
    Apply_Model_Depth_Settings();
    Set_Depth_Range();
    Append_Device_Settings();
    Create_Deep_Detector();
    Start_Device_Thread();
    return true;
}

// Only records the request: a mode the device lacks shows up later as an error in Start_Pipeline,
// so the logged OK does not mean that the stream runs. The index of -1 leaves the choice of stream
// index to the SDK.
void Sensor_RealSense2::Enable_Video_Stream(const char* label, rs2_stream stream, rs2_format format,
                                           const Sensor_Resolution& requested, QVector<Sensor_Resolution>& resolutions,
                                           int& max_fps) {
    Log(1, "    Initializing %-14s(%d x %d - %d fps)  ", label, requested.Width, requested.Height, requested.FPS);
    resolutions = List_Resolutions(stream, format);
    max_fps = requested.FPS;
    configuration->enable_stream(stream, -1, requested.Width, requested.Height, format, requested.FPS);
    Log_Text(1, "OK\n");
}

void Sensor_RealSense2::Enable_Color() {
    Enable_Video_Stream("Color:", RS2_STREAM_COLOR, color_format, Requested_Color, color_resolutions, Max_FPS_Color);
    Has_Color = true;
}

void Sensor_RealSense2::Enable_Depth() {
    Enable_Video_Stream("Depth:", RS2_STREAM_DEPTH, depth_format, Requested_Depth, depth_resolutions, Max_FPS_Depth);
    Has_Depth = true;
}

// Infrared follows depth: it takes the depth rate, and Requested_IR becomes a copy of
// Requested_Depth. Width and height are passed as 0, so the SDK chooses the actual size, which
// Get_Current_Resolution reads back. Model code 3 delivers infrared as RGB8, the others as Y8.
void Sensor_RealSense2::Enable_IR() {
    Log(1, "    Initializing InfraRed:     (%d x %d - %d fps)  ", Requested_Depth.Width, Requested_Depth.Height,
        Requested_Depth.FPS);
    Requested_IR = Requested_Depth;
    configuration->enable_stream(RS2_STREAM_INFRARED, -1, 0, 0, model_code == 3 ? RS2_FORMAT_RGB8 : RS2_FORMAT_Y8,
                                 Requested_Depth.FPS);
    Max_FPS_IR = Max_FPS_Depth;
    Has_IR = true;
    Log_Text(1, "OK\n");
}

// Starts the pipeline with the configuration built so far and turns SDK errors into false. The
// error text must contain exactly one %s, which receives the SDK's message.
bool Sensor_RealSense2::Start_Pipeline(const char* error_text) {
    try {
        profile = pipe->start(*configuration);
        // Inside the try block, so an SDK error raised here counts as a failed start as well.
        Build_Started_Direction_Vectors();
        return true;
    } catch (const rs2::error& e) {
        Log(3, error_text, e.what());
        // An empty profile tests as false, which Set_Depth_Range and Apply_Setting rely on. With
        // the flags cleared too, resolution and field of view queries answer zero.
        profile = rs2::pipeline_profile();
        Has_Color = Has_IR = Has_Depth = false;
        return false;
    }
}

// For codes 2 to 5 the device's depth unit is set to the same 0.001 as depth_scale, so a raw value
// of 1500 means 1.5 metres. Code 1 uses 0.000125, where 8000 means 1 metre. Other codes keep the
// depth_scale they had.
void Sensor_RealSense2::Apply_Model_Depth_Settings() {
    try {
        const rs2::depth_sensor sensor = profile.get_device().first<rs2::depth_sensor>();
        if (model_code == 1) depth_scale = 0.000125f;
        if (model_code >= 2 && model_code <= 5) {
            depth_scale = 0.001f;
            sensor.set_option(RS2_OPTION_VISUAL_PRESET, 1.0f);
            sensor.set_option(RS2_OPTION_DEPTH_UNITS, 0.001f);
        }
    } catch (const rs2::error&) {
    }
}

// Code 0 is excluded because its table row holds only zeros. Whenever a condition fails, the
// earlier range stays in force. Code 3, for example, gives 0.16 to 10.
void Sensor_RealSense2::Set_Depth_Range() {
    if (!Has_Depth || !profile || model_code < 1 || model_code > 6) return;
    min_depth = Defaults[model_code].min_depth;
    max_depth = Defaults[model_code].max_depth;
}

// Adds entries for the options the device supports. Set_Resolution restarts the pipeline without
// coming here, so a change of resolution does not append the same entries again.
void Sensor_RealSense2::Append_Device_Settings() {
    rs2::device device;
    try {
        device = profile.get_device();
    } catch (const rs2::error&) {
        return;
    }
    // Each sensor has its own try block: first() throws when the device lacks that sensor, and the
    // other one must still get its settings.
    try {
        const rs2::depth_sensor sensor = device.first<rs2::depth_sensor>();
        if (sensor.supports(RS2_OPTION_LASER_POWER) || sensor.supports(RS2_OPTION_EMITTER_ENABLED)) {
            // One entry serves both laser power and emitter switch; see Apply_Laser.
            Settings.append(Sensor_Setting{7, 100, 0, 100, 100, false, false});
        }
    } catch (const rs2::error&) {
    }
    try {
        const rs2::color_sensor sensor = device.first<rs2::color_sensor>();
        if (sensor.supports(RS2_OPTION_EXPOSURE)) {
            const rs2::option_range range = sensor.get_option_range(RS2_OPTION_EXPOSURE);
            // Both automatic flags follow this, so a device without auto exposure gets a purely
            // manual entry.
            const bool automatic = sensor.supports(RS2_OPTION_ENABLE_AUTO_EXPOSURE);
            Settings.append(Sensor_Setting{1, static_cast<int>(range.def), static_cast<int>(range.min),
                                           static_cast<int>(range.max), static_cast<int>(range.def), automatic,
                                           automatic});
        }
        // This range is fixed and not read from the device; Apply_White_Balance limits the value
        // to the device's own range.
        if (sensor.supports(RS2_OPTION_WHITE_BALANCE)) Settings.append(Sensor_Setting{2, 4500, 2800, 6500, 4500, true, true});
    } catch (const rs2::error&) {
    }
}

// The flags are set before start(), because the new thread may run at once and must not meet
// values left by the last stop.
void Sensor_RealSense2::Start_Device_Thread() {
    Active = true;
    Stop_Requested = false;
    Initialized = true;
    loop_ready = true;
    start(QThread::InheritPriority);
}

void Sensor_RealSense2::Stop_Device_Thread() { Join_Sensor_Thread(); }

// Collects the video modes of one stream and format, then filters, removes duplicates and sorts.
// An SDK error ends the collecting, but the modes found until then are still returned.
QVector<Sensor_Resolution> Sensor_RealSense2::List_Resolutions(rs2_stream stream, rs2_format format) const {
    QVector<Sensor_Resolution> list;
    try {
        for (const rs2::sensor& sensor : context->query_all_sensors()) {
            for (const rs2::stream_profile& p : sensor.get_stream_profiles()) {
                if (p.stream_type() != stream || p.format() != format || !p.is<rs2::video_stream_profile>()) continue;
                const auto video = p.as<rs2::video_stream_profile>();
                list.append(Sensor_Resolution{video.width(), video.height(), video.fps()});
            }
        }
    } catch (const rs2::error&) {
    }
    // 768 x 1024 would pass the minimum size test further down, so it has to be removed by name
    // here.
    if (stream == RS2_STREAM_DEPTH) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const Sensor_Resolution& r) {
                                      return (r.Width == 480 && r.Height == 640) ||
                                             (r.Width == 768 && r.Height == 1024);
                                  }),
                   list.end());
    }
    Remove_Duplicate_Resolutions(list);
    // Keeps sizes of at least 640 x 480: 848 x 480 stays, 640 x 360 goes.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Sensor_Resolution& r) { return r.Width < 640 || r.Height < 480; }),
               list.end());
    Sort_Resolutions(list);
    return list;
}

// The lists are cached, and an empty one is queried again on the next call. Infrared is answered
// with the depth list because its size follows depth.
QVector<Sensor_Resolution> Sensor_RealSense2::Get_Supported_Resolutions(int stream) {
    if (stream == zStream_Color) {
        if (color_resolutions.isEmpty()) color_resolutions = List_Resolutions(RS2_STREAM_COLOR, color_format);
        return color_resolutions;
    }
    if (stream == zStream_IR || stream == zStream_Depth) {
        if (depth_resolutions.isEmpty()) depth_resolutions = List_Resolutions(RS2_STREAM_DEPTH, depth_format);
        return depth_resolutions;
    }
    return {};
}

// Reads the started profile and not the requested values, so it reports what the SDK really
// opened. A closed or unknown stream and an SDK error all give 0 x 0 at 0 fps.
Sensor_Resolution Sensor_RealSense2::Get_Current_Resolution(int stream) {
    struct Query {
        int type;
        bool open;
        rs2_stream stream;
        const char* name;
    };
    const Query queries[] = {{zStream_Color, Has_Color, RS2_STREAM_COLOR, "color"},
                             {zStream_IR, Has_IR, RS2_STREAM_INFRARED, "infrared"},
                             {zStream_Depth, Has_Depth, RS2_STREAM_DEPTH, "depth"}};
    for (const Query& q : queries) {
        if (q.type != stream || !q.open) continue;
        rs2::stream_profile handle;
        try {
            handle = profile.get_stream(q.stream);
        } catch (const rs2::error& e) {
            Log(3, "Sensor_RealSense2::Get_Current_Resolution - Error getting handle to %s stream: %s\n", q.name,
                e.what());
            return Sensor_Resolution{0, 0, 0};
        }
        try {
            const auto video = handle.as<rs2::video_stream_profile>();
            return Sensor_Resolution{video.width(), video.height(), video.fps()};
        } catch (const rs2::error& e) {
            Log(3, "Sensor_RealSense2::Get_Current_Resolution - Error getting handle to %s video stream profile: %s\n",
                q.name, e.what());
            return Sensor_Resolution{0, 0, 0};
        }
    }
    return Sensor_Resolution{0, 0, 0};
}

// Changes the mode by stopping the thread and the pipeline, editing the configuration and starting
// both again. Invalid sizes and the mode already in use return early, without interrupting the
// streams.
void Sensor_RealSense2::Set_Resolution(int stream, Sensor_Resolution r) {
    if (r.Width < 1 || r.Height < 1 || r.FPS < 1) return;
    if (Get_Current_Resolution(stream) == r) return;
    // Nothing to reconfigure without a pipeline.
    if (!pipe || !configuration) return;
    // The thread has to be finished before pipe->stop(), so that it is not working on the pipeline
    // while that is stopped.
    Initialized = false;
    loop_ready = false;
    Stop_Device_Thread();
    // librealsense throws when the pipeline was not running; that must not prevent the restart.
    try {
        pipe->stop();
    } catch (const rs2::error&) {
    }
    if (stream == zStream_Color && Has_Color) {
        Requested_Color = r;
        configuration->disable_stream(RS2_STREAM_COLOR);
        configuration->enable_stream(RS2_STREAM_COLOR, -1, r.Width, r.Height, color_format, r.FPS);
        Max_FPS_Color = r.FPS;
    }
    // Depth and infrared change together, whichever of the two was asked for, and only while depth
    // is open.
    if ((stream == zStream_IR || stream == zStream_Depth) && Has_Depth) {
        {
            // The direction vectors belong to the old grid size. They are dropped under the mutex,
            // so a reader holding it never sees them half cleared.
            std::lock_guard<std::mutex> guard(lookup_mutex);
            Points.Flag_D = false;
            Points.Direction_Vectors.clear();
        }
        Requested_Depth = r;
        configuration->disable_stream(RS2_STREAM_DEPTH);
        if (Has_IR) {
            configuration->disable_stream(RS2_STREAM_INFRARED);
            Requested_IR = r;
        }
        configuration->enable_stream(RS2_STREAM_DEPTH, -1, r.Width, r.Height, depth_format, r.FPS);
        Max_FPS_Depth = r.FPS;
        if (Has_IR && model_code >= 1 && model_code <= 6) {
            configuration->enable_stream(RS2_STREAM_INFRARED, -1, 0, 0,
                                         model_code == 3 ? RS2_FORMAT_RGB8 : RS2_FORMAT_Y8, r.FPS);
            Max_FPS_IR = Max_FPS_Depth;
        }
    }
    const bool had_color = Has_Color, had_ir = Has_IR, had_depth = Has_Depth;
    // On failure the stream flags are already cleared, Initialized stays false and no thread is
    // started.
    if (!Start_Pipeline("Sensor_RealSense2::Set_Resolution - Error creating pipeline: %s\n")) return;
    Has_Color = had_color;
    Has_IR = had_ir;
    Has_Depth = had_depth;
    // Intrinsics depend on the stream size, so the calibration has to be renewed.
    calibration_pending = true;
    Start_Device_Thread();
}

// Gives false for a closed stream, an unknown stream number or an SDK error, and the field of view
// getters then return 0. An unknown number maps to depth in kind, but the open test rejects it
// before kind is used.
bool Sensor_RealSense2::Stream_Intrinsics(int stream, rs2_intrinsics& intrinsics) {
    const rs2_stream kind = stream == zStream_Color ? RS2_STREAM_COLOR
                            : stream == zStream_IR  ? RS2_STREAM_INFRARED
                                                    : RS2_STREAM_DEPTH;
    const bool open = (stream == zStream_Color && Has_Color) || (stream == zStream_IR && Has_IR) ||
                      (stream == zStream_Depth && Has_Depth);
    if (!open) return false;
    try {
        intrinsics = profile.get_stream(kind).as<rs2::video_stream_profile>().get_intrinsics();
        return true;
    } catch (const rs2::error&) {
        return false;
    }
}

float Sensor_RealSense2::Get_FoV_Horizontal(int stream) {
    rs2_intrinsics i{};
    return Stream_Intrinsics(stream, i) ? Angle(i.width, i.ppx, i.fx) : 0.0f;
}

float Sensor_RealSense2::Get_FoV_Vertical(int stream) {
    rs2_intrinsics i{};
    return Stream_Intrinsics(stream, i) ? Angle(i.height, i.ppy, i.fy) : 0.0f;
}

float Sensor_RealSense2::Get_Min_Depth() { return min_depth; }
float Sensor_RealSense2::Get_Max_Depth() { return max_depth; }

// Passes the setting on by its Kind and ignores other kinds. An open depth stream is required even
// for the colour settings 1 and 2. SDK errors are swallowed, so the caller is not told when the
// device refuses a value.
void Sensor_RealSense2::Apply_Setting(Sensor_Setting setting) {
    if (!Initialized || !Has_Depth || !profile) return;
    try {
        const rs2::device device = profile.get_device();
        if (setting.Kind == 7) Apply_Laser(device, setting);
        if (setting.Kind == 1) Apply_Exposure(device, setting);
        if (setting.Kind == 2) Apply_White_Balance(device, setting);
    } catch (const rs2::error&) {
    }
}

// One value drives both options: 0 asks for the lowest power and turns the emitter off, a positive
// value turns it on. The power is in device units and not a percentage, so 100 on a range of 0 to
// 360 sets 100.
void Sensor_RealSense2::Apply_Laser(const rs2::device& device, const Sensor_Setting& setting) {
    const rs2::depth_sensor sensor = device.first<rs2::depth_sensor>();
    if (sensor.supports(RS2_OPTION_LASER_POWER)) {
        sensor.set_option(RS2_OPTION_LASER_POWER, Clamp_To(sensor, RS2_OPTION_LASER_POWER, setting.Value));
    }
    if (sensor.supports(RS2_OPTION_EMITTER_ENABLED)) {
        sensor.set_option(RS2_OPTION_EMITTER_ENABLED, setting.Value > 0 ? 1.0f : 0.0f);
    }
}

void Sensor_RealSense2::Apply_Exposure(const rs2::device& device, const Sensor_Setting& setting) {
    const rs2::color_sensor sensor = device.first<rs2::color_sensor>();
    if (sensor.supports(RS2_OPTION_ENABLE_AUTO_EXPOSURE)) {
        // In automatic mode the manual value is not written at all. Otherwise automatic control is
        // turned off first, so that it cannot replace the value written afterwards.
        if (setting.Auto) {
            sensor.set_option(RS2_OPTION_ENABLE_AUTO_EXPOSURE, 1.0f);
            return;
        }
        sensor.set_option(RS2_OPTION_ENABLE_AUTO_EXPOSURE, 0.0f);
    }
    if (sensor.supports(RS2_OPTION_EXPOSURE)) {
        sensor.set_option(RS2_OPTION_EXPOSURE, Clamp_To(sensor, RS2_OPTION_EXPOSURE, setting.Value));
    }
}

void Sensor_RealSense2::Apply_White_Balance(const rs2::device& device, const Sensor_Setting& setting) {
    const rs2::color_sensor sensor = device.first<rs2::color_sensor>();
    // Integer division rounds down to steps of 10, which Clamp_To does not do: 4507 becomes 4500.
    const float value = static_cast<float>(setting.Value / 10 * 10);
    if (sensor.supports(RS2_OPTION_ENABLE_AUTO_WHITE_BALANCE)) {
        if (setting.Auto) {
            sensor.set_option(RS2_OPTION_ENABLE_AUTO_WHITE_BALANCE, 1.0f);
            return;
        }
        sensor.set_option(RS2_OPTION_ENABLE_AUTO_WHITE_BALANCE, 0.0f);
    }
    if (sensor.supports(RS2_OPTION_WHITE_BALANCE)) {
        sensor.set_option(RS2_OPTION_WHITE_BALANCE, Clamp_To(sensor, RS2_OPTION_WHITE_BALANCE, value));
    }
}
