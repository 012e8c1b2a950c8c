// Sensor_Kinect1: Initialize and Uninitialize.

#include <cstring>

#include "Device_Common.h"
#include "Kinect1_Tables.h"
#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Sensor_Kinect1.h"
#include "zLogger.h"

namespace {

// Brings the sensor up and takes it down again. Initialize settles which streams to use, creates
// and starts the device, opens the streams with their buffers, prepares the mapping tables and
// calibration, and starts the device thread last. A stream that cannot be opened ends in
// Fail_Stream, which gives the device back and makes Initialize return false. Uninitialize goes
// the other way, waiting for the thread before it releases what the thread uses.
template <class... Args>
void Log(int level, const char* format, Args... args) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, format, args...);
}

// A call without extra arguments picks this overload over the template. The text goes through
// "%s", so a percent sign in it is printed and not read as a format.
void Log(int level, const char* text) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

constexpr std::uint32_t Frame_Limit = 2;

// A partly filled resolution counts as not set: 640 by 480 with FPS 0 leaves the earlier request
// in place.
bool All_Set(const Sensor_Resolution& r) { return r.Width != 0 && r.Height != 0 && r.FPS != 0; }

// Taking the pointer by reference lets it be nulled here, so a second Release of the same member
// does nothing.
template <class T>
void Release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

}  // namespace

// The false stream arguments have no effect, because use_stored replaces them with Stream_Choices.
// Registration is not replaced there, so it is passed in directly.
bool Sensor_Kinect1::Initialize() {
    return Initialize(true, true, false, false, false, false, false, false, Stream_Choices[Choice_Registration]);
}

// Video type 0 keeps the choices made so far. Type 1 selects colour, 2 infrared and 3 both, while
// another value such as 4 switches both off.
void Sensor_Kinect1::Read_Advanced(Sensor_Resolution& video, Sensor_Resolution& depth, int video_type, bool& color,
                                   bool& infrared) {
    if (All_Set(video)) Requested_Color = video;
    if (All_Set(depth)) Requested_Depth = depth;
    if (video_type == 0) return;
    Points.Texture_Stream = video_type;
    color = video_type == 1 || video_type == 3;
    infrared = video_type == 2 || video_type == 3;
}

// Stored choices override the stream arguments, and the advanced settings then override colour and
// infrared, so the order of those two steps matters. The unnamed parameter is ignored. False means
// that the sensor is disabled or that a required step failed, and the device thread is then not
// started.
bool Sensor_Kinect1::Initialize(bool use_stored, bool use_advanced, bool color, bool infrared, bool depth, bool points,
                                bool, bool bodies, bool registration) {
    // A running thread and its device objects have to go before the members they use are filled
    // again.
    if (Initialized) Uninitialize();
    bool use_sensor = true;
    int video_type = 0;
    Sensor_Resolution advanced_video, advanced_depth;
    if (use_advanced) {
        Get_Advanced_Sensor_Settings(use_sensor, video_type, advanced_video, advanced_depth);
        if (!use_sensor) {
            Log(2, "Sensor disabled in Advanced Sensor Selection settings, skipping it\n");
            return false;
        }
    }
    Registration_Request = registration;
    Log(1, "Initializing Kinect v1 sensor with id: %d\n", Device_Index);
    if (use_stored) {
        color = Stream_Choices[Choice_Color];
        infrared = Stream_Choices[Choice_IR];
        depth = Stream_Choices[Choice_Depth];
        points = Stream_Choices[Choice_Points];
        bodies = Stream_Choices[Choice_Bodies];
    }
    if (use_advanced) Read_Advanced(advanced_video, advanced_depth, video_type, color, infrared);

    if (kinect1::Failed(kinect1::Create_Sensor_By_Index(Device_Index, &Device)) || Device == nullptr) {
        Log(3, "    Creating sensor\n");
        Device = nullptr;
        return false;
    }
    const kinect1::Result status = Device->Status();
    // The runtime has not been started on this device yet, so releasing the reference is enough
    // and no Shutdown is needed.
    if (kinect1::Failed(status)) {
        if (const char* text = Kinect1_Error_Message(status)) Log(3, text);
        Release(Device);
        return false;
    }
    const QString name = Kinect1_Name_From_Connection_Id(Device->Connection_Id());
    if (!name.isEmpty()) Name = Device_Name = name;
    // Player numbers in the depth pixels need the combined depth-and-player mode. Open_Depth gets
    // the same bodies value, so the stream type agrees with these flags.
    const std::uint32_t flags = bodies ? kinect1::Init_Depth_And_Player | kinect1::Init_Color | kinect1::Init_Skeleton
                                       : kinect1::Init_Color | kinect1::Init_Depth;
    if (kinect1::Failed(Device->Initialize(flags))) {
        Log(3, "Error initializing sensor\n");
        Release(Device);
        return false;
    }
    if (color && !Open_Color(false)) return false;
    // Colour and infrared share Color_Image and Color_Stream, so one of them is opened. When both
    // are requested, as with video type 3, colour wins.
    if (infrared && !color && !Open_Color(true)) return false;
    if (depth && !Open_Depth(bodies)) return false;
    // Points take their size from Depth, which is why the depth stream is opened first.
    if (points) Open_Points();
    if (bodies && !Open_Body_Tracker()) return false;
    Collect_Camera_Settings();
    // The mapper has to exist before Compute_UVs, which returns without a table when Mapper is
    // null. Both need the image sizes set by the open calls above.
    Prepare_Mapper();
    Compute_UVs();
    // The direction table exists before the first frame, so a take started right after
    // Initialize carries it.
    if (points) Compute_Direction_Vectors();
    Refresh_Calibration();
    Create_Deep_Detector();
    Active = true;
    // run() leaves its loop as soon as this flag is set, so it is cleared before the thread
    // starts.
    Stop_Requested = false;
    Initialized = true;  // before the device thread reads it
    start(QThread::TimeCriticalPriority);
    return true;
}

// Returns false so that a failing open step can log, give up the device and leave in one
// statement. The image buffers stay allocated; the open methods release an old image before
// creating a new one.
bool Sensor_Kinect1::Fail_Stream(const char* text) {
    Log(3, text);
    if (Device != nullptr) Device->Shutdown();
    Release_Device();
    return false;
}

// Serves colour and infrared through the same image and stream members, with the resolution code,
// pixel format and stream type chosen by the argument. The Has_ flag is set at the end, so
// Loop_Once does not pump a stream that failed to open.
bool Sensor_Kinect1::Open_Color(bool infrared) {
    Log(1, infrared ? "    Initializing InfraRed:     " : "    Initializing Color:        ");
    Release(Color_Image);
    Color_Image = kinect1::Create_Image();
    if (Color_Image == nullptr) return Fail_Stream("Error opening video stream\n");
    const int code = infrared ? IR_Code : Color_Code;
    // The same code sizes the buffer and is passed to the stream, which keeps the two in
    // agreement.
    const Sensor_Resolution r = Kinect1_Code_Resolution(code);
    if (kinect1::Failed(Color_Image->Allocate(r.Width, r.Height,
                                              infrared ? kinect1::Format_Infrared_16 : kinect1::Format_Color_32))) {
        return Fail_Stream("Error creating video buffer (probably out of memory)\n");
    }
    const kinect1::Image_Type type = infrared ? kinect1::Image_Infrared
                                     : Raw_Color ? kinect1::Image_Raw_Bayer
                                                 : kinect1::Image_Color;
    if (kinect1::Failed(Device->Open_Image_Stream(type, static_cast<kinect1::Image_Resolution>(code), 0, Frame_Limit,
                                                  nullptr, &Color_Stream))) {
        return Fail_Stream("Error opening video stream\n");
    }
    if (infrared) {
        IR.FPS = 30.0f;
        Max_FPS_IR = 30;
        IR.Resize(r.Width, r.Height);
        // The images stay black until the first frame arrives.
        std::memset(IR.Raw, 0, static_cast<std::size_t>(r.Width) * r.Height * sizeof(std::uint16_t));
        std::memset(IR.RGB, 0, static_cast<std::size_t>(r.Width) * r.Height * 3);
        Extra_Resolutions[1] = r;
        Has_IR = true;
    } else {
        Color.FPS = 30.0f;
        Max_FPS_Color = 30;
        Color.Resize(r.Width, r.Height);
        std::memset(Color.RGB, 0, static_cast<std::size_t>(r.Width) * r.Height * 3);
        Extra_Resolutions[0] = r;
        // The getter overwrites the pointer, so the old reference is released first. If the call
        // yields nothing, Color_Settings stays null and Collect_Camera_Settings skips the camera
        // controls.
        Release(Color_Settings);
        Device->Get_Color_Camera_Settings(&Color_Settings);
        Has_Color = true;
    }
    Log(1, "OK\n");
    return true;
}

// Follows the steps of Open_Color. With bodies on, the stream type adds a player number to each
// depth pixel, which Player_At and the body map depend on.
bool Sensor_Kinect1::Open_Depth(bool bodies) {
    Log(1, "    Initializing Depth:        ");
    Release(Depth_Image);
    Depth_Image = kinect1::Create_Image();
    if (Depth_Image == nullptr) return Fail_Stream("Error opening depth stream\n");
    const Sensor_Resolution r = Kinect1_Code_Resolution(Depth_Code);
    if (kinect1::Failed(Depth_Image->Allocate(r.Width, r.Height, kinect1::Format_Depth_16))) {
        return Fail_Stream("Error creating depth buffer (probably out of memory)\n");
    }
    const kinect1::Image_Type type = bodies ? kinect1::Image_Depth_And_Player : kinect1::Image_Depth;
    if (kinect1::Failed(Device->Open_Image_Stream(type, static_cast<kinect1::Image_Resolution>(Depth_Code),
                                                  kinect1::Frame_Flag_Distinct_Overflow, Frame_Limit, nullptr,
                                                  &Depth_Stream))) {
        return Fail_Stream("Error opening depth stream\n");
    }
    Depth.FPS = 30.0f;
    Max_FPS_Depth = 30;
    Depth.Resize(r.Width, r.Height);
    std::memset(Depth.Raw, 0, static_cast<std::size_t>(r.Width) * r.Height * sizeof(std::uint16_t));
    std::memset(Depth.RGB, 0, static_cast<std::size_t>(r.Width) * r.Height * 3);
    Extra_Resolutions[2] = r;
    Has_Depth = true;
    Log(1, "OK\n");
    return true;
}

// Opens no device stream, since points are computed from depth frames. There is one cell per depth
// pixel, with three floats for the position and two for the texture coordinate.
void Sensor_Kinect1::Open_Points() {
    Points.FPS = 30.0f;
    Points.Resize(Depth.Width, Depth.Height);
    const std::size_t cells = static_cast<std::size_t>(Depth.Width) * Depth.Height;
    if (Points.XYZ != nullptr) std::memset(Points.XYZ, 0, cells * 3 * sizeof(float));
    if (Points.UVs != nullptr) std::memset(Points.UVs, 0, cells * 2 * sizeof(float));
}

bool Sensor_Kinect1::Open_Body_Tracker() {
    if (Device == nullptr) return true;
    Log(1, "    Initializing Body Tracker: ");
    if (kinect1::Failed(Device->Enable_Skeleton_Tracking(nullptr, kinect1::Skeleton_Flag_Near_Range))) {
        return Fail_Stream("Error starting body tracker\n");
    }
    // Loop_Once calls Process_Skeleton_Frame when this is set.
    Has_Fourth = true;
    Log(1, "OK\n");
    return true;
}

void Sensor_Kinect1::Collect_Camera_Settings() {
    if (Device == nullptr) return;
    // The call itself requests near mode, and its success decides whether the setting is listed.
    if (kinect1::Succeeded(Device->Set_Image_Frame_Flags(Depth_Stream, kinect1::Frame_Flag_Near_Mode))) {
        Settings.append(Kinect1_Setting(4, 0, 0, 1, 0, false));
    }
    if (Color_Settings == nullptr) return;
    double minimum = 0.0, maximum = 0.0, current = 0.0;
    Color_Settings->Get_Min_Exposure_Time(&minimum);
    Color_Settings->Get_Max_Exposure_Time(&maximum);
    Color_Settings->Get_Exposure_Time(&current);
    // The casts drop the fraction, so an exposure of 33.7 is listed as 33.
    Settings.append(Kinect1_Setting(1, static_cast<int>(current), static_cast<int>(minimum), static_cast<int>(maximum),
                                    static_cast<int>(current), true));
    std::int32_t low = 0, high = 0;
    Color_Settings->Get_Min_White_Balance(&low);
    Color_Settings->Get_Max_White_Balance(&high);
    // Just the limits are read from the camera; 4500 is passed where the exposure entry has its
    // current value.
    Settings.append(Kinect1_Setting(2, 4500, low, high, 4500, true));
}

// Sizes the tables by image: colour at 640 by 480 with depth at 320 by 240 gives 307200 colour
// entries and 76800 depth entries. Mapper can stay null here, so its users test it.
void Sensor_Kinect1::Prepare_Mapper() {
    Release(Mapper);
    if (Device != nullptr) Device->Get_Coordinate_Mapper(&Mapper);
    const std::size_t depth_cells = static_cast<std::size_t>(Depth.Width) * Depth.Height;
    const std::size_t color_cells = static_cast<std::size_t>(Color.Width) * Color.Height;
    Mapper_Pixels.assign(depth_cells, kinect1::Depth_Pixel());
    Color_Points.assign(color_cells, kinect1::Color_Point());
    // Color_Pixel_To_3D reads this table under the same lock, so it cannot see it half resized.
    QMutexLocker guard(&Color_Table_Lock);
    Color_Table.assign(color_cells, kinect1::Vector4());
}

void Sensor_Kinect1::Refresh_Calibration() {
    Calibration.No_Conversion = Marker_Detector != nullptr && !Marker_Detector->Standalone_Mode;
    Calibration.Set_Defaults(Sensor_Type_Kinect_v1, 0.0f, Color.Width, Color.Height, Depth.Width, Depth.Height);
    Send_Calibration_To_Detector(Marker_Detector, Calibration);
    // Makes the next Finish_Points rebuild the colour table once for the new calibration.
    Calibration_Changed = true;
}

// Shuts the device down first, then releases the objects obtained from it, then the device itself.
// Stream handles are just cleared. Since the pointers end up null, calling it again does no harm.
void Sensor_Kinect1::Release_Device() {
    if (Device != nullptr) Device->Shutdown();
    Release(Color_Settings);
    Release(Mapper);
    Release(Device);
    Color_Stream = nullptr;
    Depth_Stream = nullptr;
}

void Sensor_Kinect1::Release_Buffers() {
    Release(Color_Image);
    Release(Depth_Image);
    Release(Extended_Texture);
    Mapper_Pixels.clear();
    Color_Points.clear();
    // The guard lasts to the end of the method and covers the clearing of the shared table.
    QMutexLocker guard(&Color_Table_Lock);
    Color_Table.clear();
}

void Sensor_Kinect1::Uninitialize() {
    // The device thread ends (however long that takes) before the flags it reads change and
    // before the runtime's objects go.
    Join_Sensor_Thread();
    // The device goes before the buffers that its frames are copied into.
    Device_Uninitialize(*this, "Uninitializing Kinect v1 sensor    ", [this] {
        Release_Device();
        Release_Buffers();
    });
}
