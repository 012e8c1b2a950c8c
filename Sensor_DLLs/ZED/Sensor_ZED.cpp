/*
 * Drives a ZED stereo camera through its SDK and turns its measures into colour, points, depth and
 * body frames. Initialize opens the camera, sizes the points grid, prepares calibration and
 * direction vectors and then starts the thread, whose loop grabs and converts until Stop_Requested
 * is set. Colour and points share one measure, and a stream is converted only when it is enabled
 * somewhere. Depth mode, body model and resolution are fixed at opening, so changing them closes
 * and reopens the camera. Uninitialize joins the thread before it releases what the loop uses.
 */
#include "Sensor_ZED.h"

#include <cmath>
#include <cstring>

#include <QMutexLocker>
#include <QSettings>

#include "Device_Common.h"
#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Plugin_Globals.h"
#include "Sensor_Base_Bodies_Lock.h"
#include "Sensor_Body_Ops.h"
#include "Zed_Frames.h"
#include "Zed_Tables.h"
#include "zLogger.h"

namespace {

// A fixed number that Is_Driver_Installed reports; the installed SDK is not asked.
constexpr float Driver_Version = 5.07f;
// Far limit given to the depth view. It is not passed to the SDK when the camera is opened.
constexpr float Max_Depth_Metres = 20.0f;

template <class... Args>
void Log(int level, const char* format, Args... args) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, format, args...);
}

// A call with nothing but a text prefers this overload to the template, so a percent sign in the
// text is printed as it stands.
void Log(int level, const char* text) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

// Setting value of a depth mode (1 to 3) and of a body detection model (0 or 2).
int Depth_Mode_Setting(int mode) { return mode - 1; }
// Maps model 2 to setting 1 and any other model to setting 0.
int Body_Model_Setting(int model) { return model == 2 ? 1 : 0; }

}  // namespace

// The order matters: Init_Sensor_Settings comes before Read_Persisted_Settings, which only updates
// existing entries, and the host defaults come before it too, so that stored values win over them.
Sensor_ZED::Sensor_ZED(int sensor_index, int device_index, QString name, bool flag) {
    Sensor_ID = sensor_index;
    Device_Index = device_index;
    Name = name;
    Device_Name = name;
    Constructor_Flag = flag;
    Type = Sensor_Type_ZED;
    Depth.Gamma = 1.0f;
    IR_Is_8Bit = true;
    Backend_Flag_6 = true;
    Backend_Flag_7 = true;
    Color_View_Mirrored = true;   // colour frames are stored mirrored left to right
    Init_Sensor_Settings();
    // Both hosts get colour, depth and points at 1280 x 720. Type 1 adds bodies and uses depth
    // mode 2, type 2 uses depth mode 3; for other hosts these members keep their earlier values.
    if (Host_App_Type == 1 || Host_App_Type == 2) {
        Stream_Choices[Choice_Color] = true;
        Stream_Choices[Choice_IR] = false;
        Stream_Choices[Choice_Depth] = true;
        Stream_Choices[Choice_Points] = true;
        Stream_Choices[Choice_Bodies] = Host_App_Type == 1;
        Stream_Choices[Choice_Registration] = false;
        Face_Detection_On = false;
        Requested_Color = Requested_IR = Requested_Depth = Sensor_Resolution{1280, 720, 30};
        Depth_Mode = Host_App_Type == 1 ? 2 : 3;
        Body_Detection_Model = 2;
    }
    Device_Connect_Marker_Results(*this);
    Read_Persisted_Settings();
}

// The join stands outside the condition because a QThread must not be destroyed while it runs,
// whatever Initialized says.
Sensor_ZED::~Sensor_ZED() {
    if (Initialized) Uninitialize();
    Join_Sensor_Thread();
    Clock.Clear();
}

// The group is named after the sensor, so values are kept per sensor name. A missing key leaves
// the member as it is. Both members are then copied into the settings list in its own numbering:
// depth mode 3 appears there as 2, body model 2 as 1.
void Sensor_ZED::Read_Persisted_Settings() {
    QMutexLocker guard(&Lock);
    QSettings settings("Tarnel", Zed_Settings_App_Name(Host_App_Type));
    settings.beginGroup(Name);
    if (settings.contains("Depth Mode")) Depth_Mode = settings.value("Depth Mode").toInt();
    if (settings.contains("Body Detection Model")) Body_Detection_Model = settings.value("Body Detection Model").toInt();
    settings.endGroup();
    Store_Setting_Value(11, Depth_Mode_Setting(Depth_Mode));
    Store_Setting_Value(12, Body_Model_Setting(Body_Detection_Model));
}

// Changes only entries that exist; a kind that is not in the list is ignored.
void Sensor_ZED::Store_Setting_Value(int kind, int value) {
    for (Sensor_Setting& setting : Settings) {
        if (setting.Kind == kind) setting.Value = value;
    }
}

// ---- discovery ---------------------------------------------------------------------------------

bool Sensor_ZED::Is_Driver_Installed(float& version) {
    version = Driver_Version;
    return true;
}

// Makes one object per camera the SDK lists. They are created with new and not deleted here, so
// they pass to the caller. IDs continue from first_index: with 3 and two cameras they are 3 and 4,
// while the device indices are 0 and 1.
QVector<Sensor_Base*> Sensor_ZED::Find_Sensors(int first_index, bool flag) {
    QVector<Sensor_Base*> sensors;
    const std::vector<sl::DeviceProperties> devices = sl::Camera::getDeviceList();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The members of the searching object serve as working variables, so after the loop they
        // describe the last camera found.
        Model = Zed_Model_From_SDK(static_cast<int>(devices[i].camera_model), Model);
        Serial_Number = static_cast<int>(devices[i].serial_number);
        Sensor_ZED* sensor = new Sensor_ZED(first_index + sensors.size(), static_cast<int>(i),
                                            Zed_Sensor_Name(Model, Serial_Number), flag);
        // The constructor does not receive model and serial number, so they are filled in before
        // anyone can call Initialize.
        sensor->Model = Model;
        sensor->Serial_Number = Serial_Number;
        sensors.append(sensor);
    }
    return sensors;
}

// ---- life cycle --------------------------------------------------------------------------------

bool Sensor_ZED::Initialize() {
    return Initialize(true, true, Stream_Choices[Choice_Color], Stream_Choices[Choice_IR], Stream_Choices[Choice_Depth],
                      Stream_Choices[Choice_Points], false, Stream_Choices[Choice_Bodies],
                      Stream_Choices[Choice_Registration]);
}

// The unnamed arguments have no effect. Returns false when the sensor is disabled in the settings
// or the camera does not open, and the thread is not started then.
bool Sensor_ZED::Initialize(bool use_stored, bool use_advanced, bool color, bool, bool depth, bool points, bool,
                            bool bodies, bool) {
    if (Initialized) Uninitialize();
    // Remembered so that Reinitialize and Set_Resolution can reopen with the same choice.
    Advanced = use_advanced;
    Sensor_Resolution advanced_video, advanced_depth;
    if (use_advanced) {
        bool use_sensor = true;
        int video_stream_type = 0;
        Get_Advanced_Sensor_Settings(use_sensor, video_stream_type, advanced_video, advanced_depth);
        if (!use_sensor) {
            Log(2, "Sensor disabled in Advanced Sensor Selection settings, skipping it\n");
            return false;
        }
    }
    // Reinitialize and Set_Resolution pass false for every stream and depend on this block to
    // bring the stored choices back.
    if (use_stored) {
        color = Stream_Choices[Choice_Color];
        depth = Stream_Choices[Choice_Depth];
        points = Stream_Choices[Choice_Points];
        bodies = Stream_Choices[Choice_Bodies];
    }
    Log(1, Zed_Initializing_Text(Model), Device_Index, Serial_Number);
    // One size serves colour and depth, because the camera is opened in a single mode.
    if (advanced_depth.Width != 0 && advanced_depth.Height != 0 && advanced_depth.FPS != 0) {
        Requested_Color = Requested_Depth = advanced_depth;
    }
    const int code = Zed_Resolution_Code(Requested_Color);

    sl::InitParameters init;
    init.camera_resolution = static_cast<sl::RESOLUTION>(code);
    init.camera_fps = Requested_Color.FPS;
    init.camera_image_flip = 0;
    init.camera_disable_self_calib = false;
    init.enable_right_side_measure = false;
    init.svo_real_time_mode = false;
    init.depth_mode = Depth_Mode;
    init.depth_stabilization = 1;
    // A value of -1 leaves the limit to the SDK.
    init.depth_minimum_distance = -1.0f;
    init.depth_maximum_distance = -1.0f;
    // Metres and right-handed y-up axes are what the depth limits and Compute_Direction_Vectors
    // count on; changing either one here means changing those too.
    init.coordinate_units = sl::UNIT::METER;
    init.coordinate_system = sl::COORDINATE_SYSTEM::RIGHT_HANDED_Y_UP;
    init.sdk_gpu_id = -1;
    init.sdk_verbose = 0;
    init.sdk_cuda_ctx = nullptr;
    init.input.setFromCameraID(Device_Index, 2, 1);
    // The camera may open even when its motion sensors are not available.
    init.sensors_required = false;
    init.enable_image_enhancement = true;
    init.open_timeout_sec = 5.0f;
    Runtime = sl::RuntimeParameters();
    Runtime.enable_depth = true;
    Runtime.remove_saturated_areas = true;
    Runtime.confidence_threshold = 100;
    Runtime.texture_confidence_threshold = 100;

    const sl::ERROR_CODE opened = Camera.open(init);
    if (opened != sl::ERROR_CODE::SUCCESS) {
        // Reported as a failure: no stream is open and no thread runs.
        Log(1, "ERROR: %s\n", sl::toString(opened));
        return false;
    }
    // Comes before Acquire_Calibration, which reads the size that is stored here in
    // Extra_Resolutions[0].
    Open_Streams(color, depth, points, bodies);
    // The points frame takes the camera's size now, so the direction vectors (and a take
    // started before the first grab) match the grid.
    const Sensor_Resolution opened_size = Get_Current_Resolution(zStream_Color);
    Prepare_Points(opened_size.Width, opened_size.Height);
    Acquire_Calibration();
    // Needs Points.Width and Points.Height, so Prepare_Points has to run before it.
    Compute_Direction_Vectors();
    Compute_UVs();
    Create_Deep_Detector();
    Active = true;
    Stop_Requested = false;
    // Both are set whichever streams were chosen, because Grab_Once asks separately whether a
    // stream is enabled. Has_Fourth, for bodies, is set only when body tracking has started.
    Has_Color = true;
    Has_Depth = true;
    Initialized = true;
    // The thread comes last, as its loop uses the grid, the calibration and the flags from its
    // first grab on.
    start();
    return true;
}

// Records size and rate for the chosen streams and zeros for the others. Body tracking is the only
// part that calls the camera, and its failure does not make the opening fail.
void Sensor_ZED::Open_Streams(bool color, bool depth, bool points, bool bodies) {
    const Sensor_Resolution r = Requested_Color;
    Extra_Resolutions[0] = color ? r : Sensor_Resolution{};
    Color.FPS = color ? static_cast<float>(r.FPS) : 0.0f;
    Max_FPS_Color = color ? r.FPS : 0;
    if (color) Log(1, "    Color    resolution: %d x %d (%d fps)\n", r.Width, r.Height, r.FPS);
    Extra_Resolutions[2] = depth ? r : Sensor_Resolution{};
    Depth.FPS = depth ? static_cast<float>(r.FPS) : 0.0f;
    Max_FPS_Depth = depth ? r.FPS : 0;
    if (depth) {
        Max_Depth_M = Max_Depth_Metres;
        Min_Depth_M = Zed_Min_Depth(Model);
        Log(1, "    Depth    resolution: %d x %d (%d fps)\n", r.Width, r.Height, r.FPS);
    }
    // Points borrow the depth rate set just above, so points without depth get a rate of 0.
    Points.FPS = points ? Depth.FPS : 0.0f;
    Points.Texture_Stream = zStream_Color;
    if (bodies) {
        Enable_Body_Tracking();
    } else {
        Bodies.FPS = 0.0f;
    }
    Log(1, "OK\n");
}

// Switches on positional tracking and then body tracking, which depends on it. Each failure is
// logged and returns before Has_Fourth is set, so the camera goes on without bodies.
void Sensor_ZED::Enable_Body_Tracking() {
    Log(1, "    Initializing Body Tracker\n");
    if (Model != 3 && Model != 4) {
        Log(2, "\tSorry, native SDK/driver body tracking is only supported on ZED v2 models, you can still use "
               "Tarnel's Deep Tracking\n");
        return;
    }
    sl::PositionalTrackingParameters positional;
    positional.enable_area_memory = true;
    positional.enable_pose_smoothing = false;
    positional.set_floor_as_origin = false;
    positional.enable_imu_fusion = true;
    positional.set_as_static = false;
    positional.depth_min_range = -1.0f;
    positional.set_gravity_as_origin = true;
    positional.mode = 0;
    positional.enable_2d_ground_mode = true;
    sl::ERROR_CODE result = Camera.enablePositionalTracking(positional);
    if (result != sl::ERROR_CODE::SUCCESS) {
        Log(2, "Error enabling ZED positional tracking module, required for body tracking\n%s\n", sl::toString(result));
        return;
    }
    sl::BodyTrackingParameters body;
    body.enable_tracking = true;
    body.enable_segmentation = true;
    body.detection_model = Body_Detection_Model;
    body.enable_body_fitting = false;
    body.max_range = -1.0f;
    body.body_format = sl::BODY_FORMAT::BODY_34;
    body.body_selection = 0;
    body.prediction_timeout_s = 0.2f;
    body.allow_reduced_precision_inference = true;
    body.instance_module_id = 0;
    result = Camera.enableBodyTracking(body);
    if (result != sl::ERROR_CODE::SUCCESS) {
        Log(2, "Error enabling ZED object detection module, required for body tracking\n%s\n", sl::toString(result));
        return;
    }
    // Takes the depth rate, so Open_Streams has to set that before it calls here.
    Bodies.FPS = Depth.FPS;
    Has_Fourth = true;
}

// Ends the session and clears the stream flags, leaving the object ready for another Initialize.
// The points grid is not released here, so Color_Pixel_To_3D can still look up the last points.
void Sensor_ZED::Uninitialize() {
    Log(1, "Uninitializing ZED sensor with id: %d  ", Device_Index);
    // The device thread leaves the camera and the matrices before they are freed.
    Join_Sensor_Thread();
    Depth_Matrix.free();
    Cloud_Matrix.free();
    if (Camera.isOpened()) Camera.close();
    Has_Color = Has_IR = Has_Depth = Has_Fourth = false;
    Registration_Request = false;
    Initialized = false;
    // The null pointer makes the next Convert_Color_And_Points allocate the frame again. The sizes
    // are zeroed with it so that they do not describe a buffer that is gone.
    delete[] Color.RGB;
    Color.RGB = nullptr;
    Color.Width = Color.Height = 0;
    Delete_Deep_Detector();
    Log(1, "OK\n");
}

// Closes and reopens the camera so that parameters read only at opening take effect. The false
// stream flags do not matter, since use_stored is true.
void Sensor_ZED::Reinitialize() {
    Uninitialize();
    Initialize(true, Advanced, false, false, false, false, false, false, false);
}

// ---- calibration and geometry ----------------------------------------------------------------

void Sensor_ZED::Acquire_Calibration() {
    // The left lens is used because the frames are built from its view. Runs at opening and again
    // from Grab_Once when Calibration_Refresh is set.
    const sl::CameraParameters left = Camera.getCameraInformation().camera_configuration.calibration_parameters.left_cam;
    const double* d = left.disto;
    const Sensor_Resolution& color = Extra_Resolutions[0];
    Calibration.No_Conversion = Marker_Detector != nullptr && !Marker_Detector->Standalone_Mode;
    Calibration.Set_Defaults(Sensor_Type_ZED, Zed_Calibration_Model(Model), color.Width, color.Height, color.Width,
                             color.Height);
    // The SDK orders the distortion as k1, k2, p1, p2, k3. The tangential pair is passed first
    // here, hence the indices 2, 3, 0, 1, 4.
    Calibration.Set_Lens_Intrinsics(Zed_Calibration_Name(Model).toStdString(), "SDK", color.Width, color.Height,
                                    left.cx, left.cy, left.fx, left.fy, static_cast<float>(d[2]),
                                    static_cast<float>(d[3]), static_cast<float>(d[0]), static_cast<float>(d[1]),
                                    static_cast<float>(d[4]), 0);
    Send_Calibration_To_Detector(Marker_Detector, Calibration);
}

// Builds one unit direction per cell of the points grid. It has to run again whenever the grid
// changes size, as Convert_Color_And_Points does.
void Sensor_ZED::Compute_Direction_Vectors() {
    const sl::CameraParameters left = Camera.getCameraInformation().camera_configuration.calibration_parameters.left_cam;
    const int width = Points.Width;
    const int height = Points.Height;
    // Negative sizes count as 0; cast to size_t they would become a huge number of cells.
    Points.Direction_Vectors.resize(static_cast<std::size_t>(std::max(0, width)) * std::max(0, height));
    // A focal length of zero would cause a division by zero, so the vector is then only sized and
    // not computed.
    if (left.fx != 0.0f && left.fy != 0.0f) {
        // Cell (i, j) holds the point of image column width - 1 - j (the grid is mirrored), in
        // y-up axes with z towards the viewer; a take rebuilds (-x, y, -z) of the direction
        // times the distance, so the direction is that point's ray with x and z turned over.
        for (int i = 0; i < height; ++i) {
            for (int j = 0; j < width; ++j) {
                // With width 1280, cx 640 and fx 700, cell j = 639 stands for column 640 and gets
                // x = 0. Cell j = 0 stands for column 1279 and gets x = -639 / 700, about -0.91
                // before normalising.
                const float column = static_cast<float>(width - 1 - j);
                cml::vector3f v(-(column - left.cx) / left.fx, -(i - left.cy) / left.fy, 1.0f);
                v.normalize();
                Points.Direction_Vectors[static_cast<std::size_t>(i) * width + j] = v;
            }
        }
    }
    Points.Flag_E = true;
    Internal_On_New_DirVecs();
}

// Reads the point from the latest grid and answers (0, 0, 0) when there is no grid or the pixel
// lies outside it. Fractions are cut off: pixel (10.7, 2.2) at width 1280 gives index (2 * 1280 +
// 10) * 3 = 7710.
cml::vector3f Sensor_ZED::Color_Pixel_To_3D(cml::vector2f pixel) {
    const float x = pixel[0];
    const float y = pixel[1];
    // The range test is written as a negated "inside", so that a NaN coordinate, which fails every
    // comparison, is rejected as well.
    if (Points.XYZ == nullptr || !(x >= 0.0f && x < Points.Width && y >= 0.0f && y < Points.Height)) {
        return cml::vector3f(0.0f, 0.0f, 0.0f);
    }
    // Rows of the points grid (the colour frame's size may be cleared by a stop meanwhile).
    const std::size_t index = (static_cast<std::size_t>(y) * Points.Width + static_cast<std::size_t>(x)) * 3;
    if (index + 2 >= static_cast<std::size_t>(Points.Width) * Points.Height * 3) return cml::vector3f(0.0f, 0.0f, 0.0f);
    return cml::vector3f(Points.XYZ[index], Points.XYZ[index + 1], Points.XYZ[index + 2]);
}

float Sensor_ZED::Get_FoV_Horizontal(int) {
    return Camera.getCameraInformation().camera_configuration.calibration_parameters.left_cam.h_fov;
}

float Sensor_ZED::Get_FoV_Vertical(int) {
    return Camera.getCameraInformation().camera_configuration.calibration_parameters.left_cam.v_fov;
}

// Reports the mode the camera was opened in, which may differ from the requested one. The stream
// number is ignored because all streams share that mode.
Sensor_Resolution Sensor_ZED::Get_Current_Resolution(int) {
    const sl::CameraConfiguration c = Camera.getCameraInformation().camera_configuration;
    return Sensor_Resolution{static_cast<int>(c.resolution.width), static_cast<int>(c.resolution.height),
                             static_cast<int>(c.fps)};
}

QVector<Sensor_Resolution> Sensor_ZED::Get_Supported_Resolutions(int stream) { return Zed_Supported_Resolutions(stream); }

// Takes effect at the next grab, where it is passed to Clock.Frame_Time. Convert_Bodies does not
// pass it on.
void Sensor_ZED::Set_Time_Offset(double offset) { Global_Time_Offset = offset; }

// Applies to all streams at once, so the stream number is ignored. A request made while the camera
// is not initialised is dropped and not kept for later.
void Sensor_ZED::Set_Resolution(int, Sensor_Resolution r) {
    if (r.Width < 1 || r.Height <= 0 || r.FPS <= 0 || !Initialized) return;
    // A resolution that opens the camera as it is now changes nothing.
    if (Zed_Same_Opening(r, Get_Current_Resolution(zStream_Color))) return;
    Uninitialize();
    // Has to be set before Initialize, which derives the opening mode from Requested_Color.
    Requested_Color = Requested_IR = Requested_Depth = r;
    Initialize(true, Advanced, false, false, false, false, false, false, false);
}

// Kinds 1 and 2 go straight to the open camera, 11 and 12 are read only at opening, and 13 just
// sets a member. An unknown kind, or a value of 11 or 12 that maps to no mode, returns before
// anything is stored.
void Sensor_ZED::Apply_Setting(Sensor_Setting setting) {
    bool changed = false;
    switch (setting.Kind) {
        case 1:
            Camera.setCameraSettings(sl::VIDEO_SETTINGS::EXPOSURE, setting.Value);
            Camera.setCameraSettings(sl::VIDEO_SETTINGS::AEC_AGC, setting.Auto ? 1 : 0);
            break;
        case 2:
            // Integer division rounds down to steps of 100: 4650 becomes 4600.
            Camera.setCameraSettings(sl::VIDEO_SETTINGS::WHITEBALANCE_TEMPERATURE, setting.Value / 100 * 100);
            Camera.setCameraSettings(sl::VIDEO_SETTINGS::WHITEBALANCE_AUTO, setting.Auto ? 1 : 0);
            break;
        case 11: {
            const int mode = Zed_Depth_Mode_From_Setting(setting.Value);
            if (mode < 0) return;
            changed = mode != Depth_Mode;
            Depth_Mode = mode;
            break;
        }
        case 12: {
            const int model = Zed_Body_Model_From_Setting(setting.Value);
            if (model < 0) return;
            changed = model != Body_Detection_Model;
            Body_Detection_Model = model;
            break;
        }
        case 13: Detection_Confidence = setting.Value; break;
        default: return;
    }
    // Stores the value in the numbering of the settings list, not the mode or model mapped from
    // it.
    Store_Setting_Value(setting.Kind, setting.Value);
    // Reopening interrupts every stream, so it happens only when the mapped value really differs.
    // On a closed camera the new value waits for the next Initialize.
    if (changed && Initialized) Reinitialize();
}

void Sensor_ZED::Create_Deep_Detector() { Device_Create_Deep_Detector(*this); }

void Sensor_ZED::Align_To_Floor() { Internal_Align_To_Floor(); }

// ---- device loop -------------------------------------------------------------------------------

void Sensor_ZED::run() {
    while (!Stop_Requested) {
        if (Camera.isOpened()) Grab_Once();
        // The pause also keeps the loop from spinning while the camera is closed or grabs fail. A
        // negative value counts as 0, since the cast to unsigned would turn it into a very long
        // sleep.
        msleep(static_cast<unsigned long>(std::max(0, Backend_Value_2)));
    }
    // Released on the thread that filled them, while the camera is still open: Uninitialize closes
    // it only after the join.
    Depth_Matrix.free();
    Cloud_Matrix.free();
}

// Fetches one frame and converts what is wanted. A failed grab changes nothing, and the loop tries
// again after its pause.
void Sensor_ZED::Grab_Once() {
    if (Camera.grab(Runtime) != sl::ERROR_CODE::SUCCESS) return;
    if (Calibration_Refresh) Acquire_Calibration();
    const bool color = Has_Color && Is_Stream_Enabled_Anywhere(zStream_Color);
    const bool points = Has_Depth && Is_Stream_Enabled_Anywhere(zStream_Points);
    const bool depth = Has_Depth && Is_Stream_Enabled_Anywhere(zStream_Depth);
    const bool bodies = Has_Fourth && Is_Stream_Enabled_Anywhere(zStream_Bodies);
    // One time is worked out per grab and shared by colour, points and depth, so frames of the
    // same grab can be matched. Bodies get theirs in Convert_Bodies.
    const double frame_time = Clock.Frame_Time(Timer.Get_Time(), Camera.getTimestamp(sl::TIME_REFERENCE::IMAGE).getNanoseconds(),
                                               Global_Time_Offset);
    if (color || points) Convert_Color_And_Points(color, points, frame_time);
    if (depth) Convert_Depth(frame_time);
    if (bodies) Convert_Bodies();
}

// The XYZRGBA measure holds position and packed colour for each pixel, so a single retrieval
// serves both frames, and it is needed even if only one of them is wanted.
void Sensor_ZED::Convert_Color_And_Points(bool color, bool points, double frame_time) {
    if (Camera.retrieveMeasure(Cloud_Matrix, sl::MEASURE::XYZRGBA) != sl::ERROR_CODE::SUCCESS) return;
    // Taken after the retrieval, so Processing_Time covers the conversion alone.
    const double start = Timer.Get_Time();
    // Buffers follow the measure's size, so a requested size the camera does not have can
    // never make a conversion write past them.
    const int width = static_cast<int>(Cloud_Matrix.getWidth());
    const int height = static_cast<int>(Cloud_Matrix.getHeight());
    const float* cloud = Cloud_Matrix.getPtr<float>();
    if (cloud == nullptr) return;
    if (Color.RGB == nullptr || Color.Width != width || Color.Height != height) Color.Resize(width, height);
    if (Points.XYZ == nullptr || Points.Width != width || Points.Height != height) {
        // UVs and direction vectors are stored per cell, so both have to follow the new size.
        Prepare_Points(width, height);
        Compute_Direction_Vectors();
    }
    // One pass over the cloud for both frames.
    Zed_Cloud_To_Frames(cloud, width, height, Min_Depth_M, color ? Color.RGB : nullptr, points ? Points.XYZ : nullptr);
    const float conversion_ms = Device_Conversion_Ms(start, Timer.Get_Time());
    if (color) {
        Color.Timestamp = frame_time;
        Color.Processing_Time = conversion_ms;
        // Runs after the timestamp is set, so the detector does not get the new picture with the
        // previous frame's time.
        if (Marker_Detector != nullptr && Markers_On_Color) Send_Frames_To_Aruco();
        Internal_On_Color();
    }
    if (points) {
        Points.Timestamp = frame_time;
        Points.Processing_Time = conversion_ms;
        Internal_On_Points();
    }
}

// Zeroes the coordinates so that a reader before the first conversion finds (0, 0, 0) and not
// leftover memory. The UVs depend on the grid size alone, so they are filled here and not for
// every frame.
void Sensor_ZED::Prepare_Points(int width, int height) {
    Points.Resize(width, height);
    const std::size_t cells = static_cast<std::size_t>(width) * height;
    if (Points.XYZ != nullptr) std::memset(Points.XYZ, 0, cells * 3 * sizeof(float));
    if (Points.UVs != nullptr) Zed_Grid_UVs(width, height, Points.UVs);
}

// Fills the raw depth and its coloured picture in one pass. Buffers follow the size of the
// measure, as for colour, and a failed retrieval keeps the previous frame.
void Sensor_ZED::Convert_Depth(double frame_time) {
    if (Camera.retrieveMeasure(Depth_Matrix, sl::MEASURE::DEPTH) != sl::ERROR_CODE::SUCCESS) return;
    const double start = Timer.Get_Time();
    const float* depth = Depth_Matrix.getPtr<float>();
    if (depth == nullptr) return;
    const int width = static_cast<int>(Depth_Matrix.getWidth());
    const int height = static_cast<int>(Depth_Matrix.getHeight());
    if (Depth.Raw == nullptr || Depth.RGB == nullptr || Depth.Width != width || Depth.Height != height) {
        Depth.Resize(width, height);
    }
    // A gamma of 0 is treated as not set and gets the constructor's value.
    if (Depth.Gamma == 0.0f) Depth.Gamma = 1.0f;
    Zed_Depth_View view;
    view.gamma = Depth.Gamma;
    view.min_depth = Min_Depth_M;
    view.max_depth = Max_Depth_M;
    Zed_Depth_To_Frame(depth, width, height, view, Depth.Raw, Depth.RGB);
    Depth.Timestamp = frame_time;
    Depth.Processing_Time = Device_Conversion_Ms(start, Timer.Get_Time());
    Internal_On_Depth();
}

// Builds the new list without holding a lock and then exchanges it for the published one in a
// single step.
void Sensor_ZED::Convert_Bodies() {
    const double start = Timer.Get_Time();
    sl::Bodies found;
    sl::BodyTrackingRuntimeParameters parameters;
    parameters.detection_confidence_threshold = 40.0f;
    parameters.minimum_keypoints_threshold = 0;
    parameters.skeleton_smoothing = 0.7f;
    // A failed retrieval counts as "nobody seen": the empty list is still published, so old bodies
    // do not stay on display.
    if (Camera.retrieveBodies(found, parameters) != sl::ERROR_CODE::SUCCESS) found.body_list.clear();
    QVector<zBody_raw> list(static_cast<int>(found.body_list.size()));
    // With no body found, the last timestamp and processing time remain.
    if (!list.isEmpty()) {
        const double time = Clock.Bodies_Time(found.timestamp.getNanoseconds(), Timer.Get_Time());
        for (int i = 0; i < list.size(); ++i) Zed_Convert_Body(found.body_list[static_cast<std::size_t>(i)], time, list[i]);
        Bodies.Processing_Time = Device_Conversion_Ms(start, Timer.Get_Time());
        Bodies.Timestamp = time;
    }
    // The sensor may have been deactivated during the conversion, and the result is then dropped.
    if (!Active) return;
    {
        // The body lists lock is taken before Lock. Code that needs both must keep this order, or
        // two threads could block each other. Swapping instead of copying keeps the locked time
        // short.
        QMutexLocker body_guard(&Body_Lists_Lock(*this));
        QMutexLocker guard(&Lock);
        Bodies.Sensor_Bodies.swap(list);
    }
    // Called after both locks are released, so the handler can take them itself.
    Internal_On_Bodies_From_DeepOnly();
}

// ---- detector slots ----------------------------------------------------------------------------

void Sensor_ZED::On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB) {
    Device_On_Markers_Found(*this, markers, isRGB);
}

void Sensor_ZED::On_Board_Found(zArUco_Board board, bool isRGB) { Device_On_Board_Found(*this, board, isRGB); }

void Sensor_ZED::On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time) {
    // As the shared slot, but joints are lifted through Get_Point_At_Pixel and the lifted
    // bodies are not handed to the body path.
    QMutexLocker body_guard(&Body_Lists_Lock(*this));
    QVector<zBody_raw>& lifted = Bodies.Bodies_From_2D;
    // Empties all three lists so that no old result remains, and returns without sending the
    // signal. Previous_Bodies_From_2D is kept for matching when bodies appear again.
    if (bodies.empty()) {
        lifted.clear();
        Bodies.Deep_Bodies_3D.clear();
        Deep_Bodies.clear();
        return;
    }
    emit ToGUI_New_Bodies_2D(Sensor_ID, bodies, processing_time);
    if (Use_Bodies_From_2D) {
        Convert_Bodies_2D_To_3D(bodies);
        if (Has_Color) {
            // The two lists may differ in length, so the shorter one sets the limit: 3 lifted
            // bodies and 2 flat ones give 2 rounds. Entry i has to be the same body in both.
            const int count = std::min<int>(lifted.size(), static_cast<int>(bodies.size()));
            for (int i = 0; i < count; ++i) {
                for (int j = 0; j < zBody_Joint_Count; ++j) lifted[i].pos[j] = Get_Point_At_Pixel(bodies[i].points[j]);
            }
        }
        Adjust_Body_Joint_Depths(lifted);
    }
    // Matching needs the list of the previous call, so that list is replaced only afterwards; the
    // other way round, the bodies would be compared with themselves.
    Match_Bodies_And_Copy_Joints(lifted, Previous_Bodies_From_2D, Fill_Missing_Joints);
    Previous_Bodies_From_2D = lifted;
}
