/*
 * Sets up, describes and discovers the Kinect v2 device object. Discovery opens the default sensor
 * just long enough to see a depth frame and read its identifier, then builds a device named after
 * it. Size queries combine the object's open flags with the fixed tables. Detector results arrive
 * in the On_ methods, where markers are first moved into this camera's coordinates, and go on to
 * the Device_ functions.
 */
#include "Sensor_Kinect2.h"

#include <cwchar>

#include "Device_Common.h"
#include "Kinect2_Com.h"
#include "Kinect2_Conversion.h"
#include "Kinect2_Tables.h"
#include "Marker_Sampling.h"
#include "Plugin_Globals.h"
#include "zLogger.h"

using kinect2::Com_Ptr;

namespace {

constexpr int Discovery_Attempts = 25;
constexpr DWORD Discovery_Retry_Ms = 100;
constexpr uint32_t Setting_Exposure_Kind = 1;

// Whether the default sensor opens and gives a depth frame within 25 attempts; its identifier.
bool Probe_Default_Sensor(QString& device_id) {
    Com_Ptr<IKinectSensor> sensor;
    if (FAILED(GetDefaultKinectSensor(sensor.Out())) || !sensor) return false;
    if (FAILED(sensor->Open())) return false;  // no sensor, nothing logged
    // Open() can succeed with no camera attached, so only a delivered depth frame counts as proof.
    bool present = false;
    {
        // This block ends the life of the reader and the source before Close() is called on the
        // sensor.
        Com_Ptr<IDepthFrameSource> source;
        Com_Ptr<IDepthFrameReader> reader;
        if (SUCCEEDED(sensor->get_DepthFrameSource(source.Out())) && SUCCEEDED(source->OpenReader(reader.Out()))) {
            // A frame is not ready right after opening, so failures are retried: 25 attempts with
            // a 100 ms pause after each failure give up after about 2.5 seconds.
            for (int attempt = 0; attempt < Discovery_Attempts && !present; ++attempt) {
                Com_Ptr<IDepthFrame> frame;
                present = SUCCEEDED(reader->AcquireLatestFrame(frame.Out())) && frame;
                if (!present) Sleep(Discovery_Retry_Ms);
            }
        }
    }
    if (present) {
        WCHAR id[256];
        // The call's result is not looked at: if it writes nothing, the zeroed buffer gives an
        // empty identifier. The zero forced into the last place below bounds the string that
        // fromWCharArray reads.
        std::wmemset(id, 0, 256);
        sensor->get_UniqueKinectId(256, id);
        id[255] = 0;
        device_id = QString::fromWCharArray(id);
    }
    sensor->Close();
    return present;
}

}  // namespace

Sensor_Kinect2::Sensor_Kinect2(int sensor_index, QString name, bool flag) {
    Sensor_ID = sensor_index;
    Device_Index = 0;
    Name = name;
    Device_Name = name;
    Constructor_Flag = flag;
    Type = Sensor_Type_Kinect_v2;
    IR.Gamma = 2.0f;
    Depth.Gamma = 1.0f;
    IR_Is_8Bit = false;
    Init_Sensor_Settings();
    Requested_Color = Sensor_Resolution{kinect2::Color_Width, kinect2::Color_Height, kinect2::Frame_Rate};
    Requested_IR = Requested_Depth = Sensor_Resolution{kinect2::Depth_Width, kinect2::Depth_Height, kinect2::Frame_Rate};
    // Type 1 selects infrared, body ids, bodies and face detection, without colour and with
    // separate streams. Type 2 selects colour and synchronized streams instead. Both want depth
    // and points, and only type 1 touches the seventh choice. For other host types the choices
    // stay as they were.
    if (Host_App_Type == 1 || Host_App_Type == 2) {
        const bool capture = Host_App_Type == 1;
        Stream_Choices[Choice_Color] = !capture;
        Stream_Choices[Choice_IR] = capture;
        Stream_Choices[Choice_Depth] = true;
        Stream_Choices[Choice_Points] = true;
        Stream_Choices[Choice_Body_IDs] = capture;
        Stream_Choices[Choice_Bodies] = capture;
        if (capture) Stream_Choices[Choice_Seventh] = false;
        Stream_Choices[Choice_Synchronized] = !capture;
        Face_Detection_On = capture;
    }
    Device_Connect_Marker_Results(*this);
}

// The sensor pointer is tested as well as the flag, so a start that got the sensor but did not
// finish is torn down too.
Sensor_Kinect2::~Sensor_Kinect2() {
    // The stream threads use the buffers, readers and the deep detector: stop them first.
    if (Initialized || Sensor != nullptr) Uninitialize();
    for (IBody*& body : Body_Slots) kinect2::Safe_Release(body);
    Color_Control.Close();
}

// ---- queries ---------------------------------------------------------------------------------------

float Sensor_Kinect2::Get_FoV_Horizontal(int stream) {
    // The angles start at 0, so a query before they are filled gives the same answer as an unknown
    // stream.
    if (stream == zStream_Color) return Color_FoV[0];
    if (stream == zStream_IR || stream == zStream_Depth || stream == zStream_Bodies) return Depth_FoV[0];
    return 0.0f;
}

float Sensor_Kinect2::Get_FoV_Vertical(int stream) {
    if (stream == zStream_Color) return Color_FoV[1];
    if (stream == zStream_IR || stream == zStream_Depth || stream == zStream_Bodies) return Depth_FoV[1];
    return 0.0f;
}

Sensor_Resolution Sensor_Kinect2::Get_Current_Resolution(int stream) {
    // The Has_ flags decide, not the requested sizes, so a stream that is not open reports zeros.
    return kinect2::Current_Resolution(stream, Has_Color, Has_IR, Has_Depth);
}

QVector<Sensor_Resolution> Sensor_Kinect2::Get_Supported_Resolutions(int stream) {
    return kinect2::Supported_Resolutions(stream);
}

// ---- discovery ---------------------------------------------------------------------------------------

bool Sensor_Kinect2::Is_Driver_Installed(float& version) { return kinect2::Driver_Installed(version); }

QVector<Sensor_Base*> Sensor_Kinect2::Find_Sensors(int first_index, bool flag) {
    QVector<Sensor_Base*> sensors;
    QString device_id;
    // The probe runs on the calling thread, which can block for about 2.5 seconds when the sensor
    // opens but no frame comes.
    if (!Probe_Default_Sensor(device_id)) return sensors;
    // Only the default sensor is probed, so the list holds at most one entry, with index
    // first_index. The object is handed out as a raw pointer and not kept here.
    sensors.append(new Sensor_Kinect2(first_index + sensors.size(), kinect2::Sensor_Name(device_id), flag));
    return sensors;
}

// ---- settings and detectors ----------------------------------------------------------------------

void Sensor_Kinect2::Apply_Setting(Sensor_Setting setting) {
    // Settings of another kind, or sent while the control is closed, are dropped and not kept for
    // later. The exposure value is sent even when Auto is set.
    if (static_cast<uint32_t>(setting.Kind) != Setting_Exposure_Kind || !Color_Control.Is_Open()) return;
    // Each setting goes as a list of its own; a refused list is not reported or sent again.
    Color_Control.Set_Auto_Exposure(setting.Auto);
    Color_Control.Set_Exposure(static_cast<float>(setting.Value));
}

void Sensor_Kinect2::Create_Deep_Detector() { Device_Create_Deep_Detector(*this); }

void Sensor_Kinect2::On_Board_Found(zArUco_Board board, bool isRGB) { Device_On_Board_Found(*this, board, isRGB); }

void Sensor_Kinect2::On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time) {
    Device_On_New_Bodies_2D(*this, bodies, processing_time);
}

void Sensor_Kinect2::On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB) {
    // Taken by reference, so the corrections change the entries that are passed on after the loop.
    for (zAruco_Marker& marker : markers) {
        // A marker without corners has no centre to look up; it skips the corrections but is still
        // passed on. For the others, reflection comes before placement, because the measured point
        // already has its x in the target direction.
        if (marker.corners.empty()) continue;
        // The detector's x runs to the camera's left, the x of these points to its right.
        Device_Reflect_Marker_X(marker);
        // Colour markers sit on the measured depth under their centre.
        if (isRGB) kinect2::Place_Marker_At(marker, Color_Pixel_To_3D(Marker_Centre(marker.corners)));
    }
    Device_On_Markers_Found(*this, markers, isRGB);
}
