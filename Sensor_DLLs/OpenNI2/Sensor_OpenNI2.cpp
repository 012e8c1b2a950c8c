#include "Sensor_OpenNI2.h"

#include <atomic>

#include <QMutexLocker>
#include <QRegularExpression>

#include "Device_Common.h"
#include "Plugin_Globals.h"
#include "Sensor_OpenNI2_FrameListener.h"
#include "Sensor_Type.h"
#include "zLogger.h"

namespace {

// Shared by every sensor of the plug-in.
bool Runtime_Initialized = false;
// Sensor objects alive (probes included); the runtime is shut down only when none is.
std::atomic<int> Live_Sensors{0};

enum Choice { Choice_Color = 0, Choice_IR = 1, Choice_Depth = 2, Choice_Points = 3, Choice_Bodies = 4,
              Choice_Between = 5, Choice_Seventh = 6, Choice_Registration = 7 };

void Preset_Stream_Choices(bool choices[8], bool& face_detection) {
    if (Host_App_Type == App_Type_1) {
        choices[Choice_Color] = choices[Choice_Depth] = choices[Choice_Points] = true;
        choices[Choice_Bodies] = choices[Choice_Seventh] = true;
        choices[Choice_IR] = choices[Choice_Registration] = choices[Choice_Between] = false;
        face_detection = true;
    } else if (Host_App_Type == App_Type_2) {
        choices[Choice_Color] = choices[Choice_Depth] = choices[Choice_Points] = true;
        choices[Choice_Registration] = true;
        choices[Choice_IR] = choices[Choice_Bodies] = choices[Choice_Seventh] = false;
        face_detection = false;
    }
}

QString Safe_Name_Part(const char* text) {
    QString part = QString::fromUtf8(text);
    part.replace(QRegularExpression(QStringLiteral("[/\\\\]")), QStringLiteral("_"));
    return part;
}

}  // namespace

bool OpenNI2_Initialize_Runtime() {
    if (Runtime_Initialized) return true;
    if (openni::OpenNI::initialize() == openni::STATUS_OK) {
        Runtime_Initialized = true;
        return true;
    }
    if (Global_Logger != nullptr) Global_Logger->Print(3, "Error initializing OpenNI v2 drivers\n");
    return false;
}

void OpenNI2_Shutdown_Runtime_If_Unused() {
    if (!Runtime_Initialized || Live_Sensors.load() > 0) return;
    openni::OpenNI::shutdown();
    Runtime_Initialized = false;
}

QVector<openni::DeviceInfo> OpenNI2_Device_List() {
    QVector<openni::DeviceInfo> devices;
    if (!Runtime_Initialized) return devices;
    openni::Array<openni::DeviceInfo> list;
    openni::OpenNI::enumerateDevices(&list);
    for (int i = 0; i < list.getSize(); ++i) devices.append(list[i]);
    return devices;
}

QString OpenNI2_Sensor_Name(const char* vendor, const char* name, int index) {
    return QString("OpenNI_%1_%2_%3").arg(Safe_Name_Part(vendor), Safe_Name_Part(name)).arg(index);
}

Sensor_OpenNI2::Sensor_OpenNI2(int sensor_index, int device_index, QString name, bool flag) {
    ++Live_Sensors;
    Sensor_ID = sensor_index;
    Device_Index = device_index;
    Name = name;
    Device_Name = name;
    Constructor_Flag = flag;
    Type = Sensor_Type_OpenNI;
    IR_Is_8Bit = false;
    Init_Sensor_Settings();
    IR.Gamma = 2.0f;
    Depth.Gamma = 2.0f;
    Requested_Color = Requested_IR = Requested_Depth = Sensor_Resolution{640, 480, 30};
    Preset_Stream_Choices(Stream_Choices, Face_Detection_On);

    color_listener = new Sensor_OpenNI2_FrameListener(sensor_index, Sensor_OpenNI2_FrameListener::Kind_Color, &Color,
                                                      nullptr, nullptr, &Lock);
    ir_listener = new Sensor_OpenNI2_FrameListener(sensor_index, Sensor_OpenNI2_FrameListener::Kind_IR, nullptr, &IR,
                                                   nullptr, &Lock);
    depth_listener = new Sensor_OpenNI2_FrameListener(sensor_index, Sensor_OpenNI2_FrameListener::Kind_Depth, nullptr,
                                                      nullptr, &Depth, &Lock);
    connect(color_listener, &Sensor_OpenNI2_FrameListener::New_Color, this, &Sensor_OpenNI2::FromListener_Color);
    connect(ir_listener, &Sensor_OpenNI2_FrameListener::New_IR, this, &Sensor_OpenNI2::FromListener_IR);
    connect(depth_listener, &Sensor_OpenNI2_FrameListener::New_Depth, this, &Sensor_OpenNI2::FromListener_Depth);
}

Sensor_OpenNI2::~Sensor_OpenNI2() {
    if (Initialized) Uninitialize();
    Close_Streams_And_Device();
    delete color_listener;
    delete ir_listener;
    delete depth_listener;
    --Live_Sensors;
}

const Sensor_OpenNI2_FrameListener* Sensor_OpenNI2::Listener(int kind) const {
    if (kind == Sensor_OpenNI2_FrameListener::Kind_Color) return color_listener;
    if (kind == Sensor_OpenNI2_FrameListener::Kind_IR) return ir_listener;
    if (kind == Sensor_OpenNI2_FrameListener::Kind_Depth) return depth_listener;
    return nullptr;
}

// ---- slots: the frame handlers copy the current frame under the lock the listeners write it under.
// Two signals may arrive for one current frame when the listener wrote twice before the first
// slot ran; the frame is handed on once (its timestamp is then the handled one).

void Sensor_OpenNI2::FromListener_Color() {
    QMutexLocker guard(&Lock);
    if (Color.Timestamp != Color.Previous_Timestamp) Internal_On_Color();
}

void Sensor_OpenNI2::FromListener_IR() {
    QMutexLocker guard(&Lock);
    if (IR.Timestamp != IR.Previous_Timestamp) Internal_On_IR();
}

void Sensor_OpenNI2::FromListener_Depth() {
    QMutexLocker guard(&Lock);
    if (Depth.Timestamp != Depth.Previous_Timestamp) Internal_On_Depth();
}

// ---- discovery ------------------------------------------------------------------------------------

bool Sensor_OpenNI2::Is_Driver_Installed(float& version) {
    version = 2.3055f;
    return true;
}

QVector<Sensor_Base*> Sensor_OpenNI2::Find_Sensors(int first_index, bool flag) {
    QVector<Sensor_Base*> sensors;
    OpenNI2_Initialize_Runtime();
    const QVector<openni::DeviceInfo> devices = OpenNI2_Device_List();
    for (int i = 0; i < devices.size(); ++i) {
        const QString vendor = QString::fromUtf8(devices[i].getVendor());
        const QString name = QString::fromUtf8(devices[i].getName());
        if (!Orbbec_Via_OpenNI && vendor.startsWith(QStringLiteral("Orbbec"))) continue;
        if (!Kinect_Via_OpenNI && name.startsWith(QStringLiteral("Kinect"))) continue;
        sensors.append(new Sensor_OpenNI2(first_index + sensors.size(), i,
                                          OpenNI2_Sensor_Name(devices[i].getVendor(), devices[i].getName(), i), flag));
    }
    return sensors;
}

// ---- queries ----------------------------------------------------------------------------------------

openni::VideoStream* Sensor_OpenNI2::Open_Stream(int stream) {
    if (stream == zStream_Color && color_available && color_stream.isValid()) return &color_stream;
    if (stream == zStream_IR && ir_available && ir_stream.isValid()) return &ir_stream;
    if (stream == zStream_Depth && depth_available && depth_stream.isValid()) return &depth_stream;
    return nullptr;
}

float Sensor_OpenNI2::Stream_Float_Property(int stream, int property) {
    openni::VideoStream* s = Open_Stream(stream);
    float value = 0.0f;
    if (s == nullptr || s->getProperty(property, &value) != openni::STATUS_OK) return 0.0f;
    return value;
}

// Radians, as the runtime reports them.
float Sensor_OpenNI2::Get_FoV_Horizontal(int stream) {
    return Stream_Float_Property(stream, openni::STREAM_PROPERTY_HORIZONTAL_FOV);
}

float Sensor_OpenNI2::Get_FoV_Vertical(int stream) {
    return Stream_Float_Property(stream, openni::STREAM_PROPERTY_VERTICAL_FOV);
}

Sensor_Resolution Sensor_OpenNI2::Get_Current_Resolution(int stream) {
    openni::VideoStream* s = Open_Stream(stream);
    if (s == nullptr) return Sensor_Resolution{0, 0, 0};
    const openni::VideoMode mode = s->getVideoMode();
    return Sensor_Resolution{mode.getResolutionX(), mode.getResolutionY(), mode.getFps()};
}

QVector<Sensor_Resolution> Sensor_OpenNI2::Get_Supported_Resolutions(int stream) {
    struct Stream_Kind {
        int stream;
        bool available;
        openni::SensorType type;
        openni::PixelFormat format;
    };
    const Stream_Kind kinds[] = {
        {zStream_Color, color_available, openni::SENSOR_COLOR, openni::PIXEL_FORMAT_RGB888},
        {zStream_IR, ir_available, openni::SENSOR_IR, openni::PIXEL_FORMAT_GRAY16},
        {zStream_Depth, depth_available, openni::SENSOR_DEPTH, openni::PIXEL_FORMAT_DEPTH_1_MM},
    };
    QVector<Sensor_Resolution> list;
    if (!device.isValid()) return list;
    for (const Stream_Kind& kind : kinds) {
        if (kind.stream != stream || !kind.available) continue;
        const openni::SensorInfo* info = device.getSensorInfo(kind.type);
        if (info == nullptr) return list;
        const openni::Array<openni::VideoMode>& modes = info->getSupportedVideoModes();
        for (int i = 0; i < modes.getSize(); ++i) {
            if (modes[i].getPixelFormat() != kind.format) continue;
            list.append(Sensor_Resolution{modes[i].getResolutionX(), modes[i].getResolutionY(), modes[i].getFps()});
        }
    }
    Remove_Duplicate_Resolutions(list);
    return list;
}

void Sensor_OpenNI2::Set_Time_Offset(double offset) { Global_Time_Offset = offset; }

void Sensor_OpenNI2::Align_To_Floor() { Internal_Align_To_Floor(); }
