// Sensor_OrbbecAstra: construction, driver probe, discovery, the device loop, uninitialise and slots.
#include "Sensor_OrbbecAstra.h"

#include <exception>

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QMutexLocker>
#include <QSettings>

#include "Astra_Infrared_Lookup.h"
#include "Astra_Rules.h"
#include "Device_Common.h"
#include "Plugin_Globals.h"
#include "Sensor_Base_Bodies_Lock.h"
#include "zLogger.h"

namespace {

constexpr int Serial_Buffer_Bytes = 256;

void Log(int level, const char* text) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

// The machine registry is an INI file named by ORBBEC_REGISTRY_FILE off Windows; a key is a group
// and counts when it has child groups.
bool Driver_Service_Key_Found() {
    const QString file = qEnvironmentVariable("ORBBEC_REGISTRY_FILE");
    if (file.isEmpty() || !QFile::exists(file)) return false;
    QSettings registry(file, QSettings::IniFormat);
    registry.beginGroup("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/obdrv4");
    return !registry.childGroups().isEmpty();
}

QString Program_Files() {
    const QString root = qEnvironmentVariable("PROGRAMFILES");
    return root.isEmpty() ? QStringLiteral("/opt") : root;
}

// The floor plane travels queued from the listener to the sensor.
void Register_Floor_Plane_Type() {
    static const int id = qRegisterMetaType<cml::vector4f>("cml::vector4f");
    (void)id;
}

}  // namespace

Sensor_OrbbecAstra::Sensor_OrbbecAstra(int sensor_id, int device_index, QString name, bool flag) {
    Sensor_ID = sensor_id;
    Device_Index = device_index;
    Name = name;
    Device_Name = name;
    Constructor_Flag = flag;
    Type = 3;
    Register_Floor_Plane_Type();
    IR.Gamma = 2.0f;
    Depth.Gamma = 1.0f;
    IR_Is_8Bit = false;
    TVX_Store_UVs = false;
    // The SDK mirrors its streams unless told otherwise; each frame's conversion says what it is.
    Color_View_Mirrored = true;
    IR_View_Mirrored = true;
    Infrared_Point_Lookup = [this](cml::vector2f pixel) { return Infrared_Point_At(pixel); };
    Create_Listener();
    Init_Sensor_Settings();
    Device_Preset_Orbbec_Stream_Choices(*this);
    Device_Connect_Marker_Results(*this);
    Stop_Requested = false;
    start();
}

Sensor_OrbbecAstra::~Sensor_OrbbecAstra() {
    if (Initialized) Uninitialize();
    Infrared_Point_Lookup = nullptr;  // it reaches into this object
    Join_Sensor_Thread();
    Release_Device();
    delete Listener;
    Listener = nullptr;
    // Only this sensor's hold on the SDK goes: the SDK stays up for the other sensors.
    Sdk.Close();
}

void Sensor_OrbbecAstra::Create_Listener() {
    if (Listener != nullptr) return;
    Listener = new Sensor_OrbbecAstra_FrameListener(*this);
    Listener->Copy_Body_Colors(Body_Colors);
    Listener->Set_Color_Mirroring(Color_Copy_Mirrored);
    Listener->Set_UV_Table_Cells(UV_Table_Cells);
    Listener->Set_UV_Table_Check([this] { Turn_UV_Table_With_Colour_View(); });
    connect(Listener, SIGNAL(FromListener_Init_DirVecs()), this, SLOT(FromListener_On_DirVecs()));
    connect(Listener, SIGNAL(FromListener_FloorPlane(cml::vector4f)), this, SLOT(FromListener_On_FloorPlane(cml::vector4f)));
    connect(Listener, SIGNAL(FromListener_Color()), this, SLOT(FromListener_Color()));
    connect(Listener, SIGNAL(FromListener_IR()), this, SLOT(FromListener_IR()));
    connect(Listener, SIGNAL(FromListener_Depth()), this, SLOT(FromListener_Depth()));
    connect(Listener, SIGNAL(FromListener_Points()), this, SLOT(FromListener_Points()));
    connect(Listener, SIGNAL(FromListener_Bodies(QVector<zBody_raw>)), this, SLOT(FromListener_Bodies(QVector<zBody_raw>)));
}

bool Sensor_OrbbecAstra::Is_Driver_Installed(float& version) {
    version = 0.0f;
    if (Driver_Service_Key_Found()) {
        Log(1, "Orbbec drivers found\n");
        return true;
    }
    return QDir(Program_Files() + "/Orbbec/ASTRA").exists() || QDir(Program_Files() + "/Orbbec").exists();
}

QVector<Sensor_Base*> Sensor_OrbbecAstra::Find_Sensors(int first_index, bool flag) {
    QVector<Sensor_Base*> sensors;
    if (Backend_Flag_2) return sensors;  // Orbbec devices are left to the OpenNI plug-in
    if (!Sdk.Open()) return sensors;
    try {
        for (int i = 0; i < Backend_Value; ++i) {
            astra::StreamSet stream_set(QString("device/sensor%1").arg(i).toUtf8().constData());
            if (!stream_set.is_valid()) continue;
            astra::StreamReader reader = stream_set.create_reader();
            if (!reader.is_valid()) continue;
            const astra_streamconnection_t depth = reader.stream<astra::DepthStream>().get_handle();
            char serial[Serial_Buffer_Bytes] = {};
            astra_depthstream_get_serialnumber(depth, serial, sizeof(serial));
            astra_chip_id_t chip = ASTRA_CHIP_ID_UNKNOWN;
            astra_depthstream_get_chip_id(depth, &chip);
            if (serial[0] == '\0') continue;
            astra_usb_info_t usb{0, 0};
            astra_imagestream_get_usb_info(depth, &usb);
            if (usb.vid == 0 || usb.pid == 0) continue;
            auto* sensor = new Sensor_OrbbecAstra(first_index + sensors.size(), i,
                                                  QString("Orbbec_%1").arg(QString::fromUtf8(serial)), flag);
            if (chip == ASTRA_CHIP_ID_UNKNOWN) Log(3, "Unknown Orbbec sensor\n");
            if (chip >= 1 && chip <= 3) sensor->Kind = chip;
            sensors.append(sensor);
        }
    } catch (const std::exception& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec Astra device list: %s\n", error.what());
    }
    return sensors;
}

void Sensor_OrbbecAstra::run() {
    while (!Stop_Requested) {
        if (Pumping) {
            Update_Wants();
            astra_update();
        }
        msleep(static_cast<unsigned long>(std::max(0, Backend_Value_2)));
    }
}

void Sensor_OrbbecAstra::Update_Wants() {
    const bool depth = Is_Stream_Enabled_Anywhere(zStream_Depth) || Is_Stream_Enabled_Anywhere(zStream_Points);
    Listener->Set_Wants(Is_Stream_Enabled_Anywhere(zStream_Color), Is_Stream_Enabled_Anywhere(zStream_IR), depth,
                        Is_Stream_Enabled_Anywhere(zStream_Points), Is_Stream_Enabled_Anywhere(zStream_Bodies));
}

void Sensor_OrbbecAstra::Uninitialize() {
    if (!Initialized) return;
    const bool bodies_open = Has_Fourth, depth_open = Has_Depth, ir_open = Has_IR, color_open = Has_Color;
    Pumping = false;
    Device_Uninitialize(*this, "Uninitializing Orbbec sensor    ", [&] {
        try {
            if (Reader && Listener != nullptr) Reader->remove_listener(*Listener);
            if (Reader) {
                if (bodies_open) Reader->stream<astra::BodyStream>().stop();
                if (depth_open) {
                    Reader->stream<astra::PointStream>().stop();
                    Reader->stream<astra::DepthStream>().stop();
                }
                if (ir_open) Reader->stream<astra::InfraredStream>().stop();
                if (color_open) Reader->stream<astra::ColorStream>().stop();
            }
        } catch (const std::exception& error) {
            if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec Astra stop: %s\n", error.what());
        }
        Release_Device();
    });
    Listener_Attached = false;
    // Pending queued frame signals of the old listener must not reach the handlers.
    delete Listener;
    Listener = nullptr;
}

void Sensor_OrbbecAstra::Release_Device() {
    if (Reader && Listener != nullptr && Listener_Attached) Reader->remove_listener(*Listener);
    Listener_Attached = false;
    Reader.reset();
    Stream_Set.reset();
    Stream_Set_Hold.reset();
}

void Sensor_OrbbecAstra::Set_Time_Offset(double offset) { Global_Time_Offset = offset; }

void Sensor_OrbbecAstra::Create_Deep_Detector() { Device_Create_Deep_Detector(*this); }

void Sensor_OrbbecAstra::Align_To_Floor() { Internal_Align_To_Floor(); }

float Sensor_OrbbecAstra::Get_Min_Depth() { return Listener != nullptr ? Listener->Min_Depth() : 0.0f; }

float Sensor_OrbbecAstra::Get_Max_Depth() { return Listener != nullptr ? Listener->Max_Depth() : 0.0f; }

void Sensor_OrbbecAstra::Apply_Setting(Sensor_Setting setting) {
    if (setting.Kind == 5) {
        QMutexLocker guard(&Lock);
        Color.Reserved = setting.Value;
    } else if (setting.Kind == 6) {
        Color_Copy_Mirrored = setting.Value != 0;
        if (Listener != nullptr) Listener->Set_Color_Mirroring(Color_Copy_Mirrored);
    }
}

QString Sensor_OrbbecAstra::Status_To_String(astra_status_t status) { return Astra_Status_To_String(status); }

// ---- listener slots (owner's thread) -------------------------------------------------------------------

void Sensor_OrbbecAstra::FromListener_On_FloorPlane(cml::vector4f plane) {
    Floor = plane;
    Backend_Flag_10 = plane[3] != 0.0f;
}

void Sensor_OrbbecAstra::FromListener_On_DirVecs() {
    Compute_Direction_Vectors();
    Compute_UVs();
}

// The listener may write the next frame meanwhile: the handlers read the current frames under Lock
// (taken after the body lock, the order every path of the sensor keeps).
class Sensor_OrbbecAstra::Frame_Guard {
public:
    explicit Frame_Guard(Sensor_Base& sensor) : body(&Body_Lists_Lock(sensor)), frames(&sensor.Lock) {}

private:
    QMutexLocker body;
    QMutexLocker frames;
};

void Sensor_OrbbecAstra::FromListener_Color() {
    Frame_Guard guard(*this);
    if (Listener == nullptr || !Listener->Take_New_Frame(1)) return;
    if (Markers_On_Color && Marker_Detector != nullptr) Send_Frames_To_Aruco();
    Internal_On_Color();
}

void Sensor_OrbbecAstra::FromListener_IR() {
    Frame_Guard guard(*this);
    if (Listener == nullptr || !Listener->Take_New_Frame(2)) return;
    if (Markers_On_IR && Marker_Detector != nullptr) Send_Frames_To_Aruco();
    Internal_On_IR();
}

void Sensor_OrbbecAstra::FromListener_Depth() {
    Frame_Guard guard(*this);
    if (Listener == nullptr || !Listener->Take_New_Frame(4)) return;
    Internal_On_Depth();
}

void Sensor_OrbbecAstra::FromListener_Points() {
    Frame_Guard guard(*this);
    if (Listener == nullptr || !Listener->Take_New_Frame(5)) return;
    Internal_On_Points();
}

void Sensor_OrbbecAstra::FromListener_Bodies(QVector<zBody_raw>) {
    Frame_Guard guard(*this);
    QVector<zBody_raw> bodies;
    double time = 0.0;
    float conversion_ms = 0.0f;
    if (Listener == nullptr || !Listener->Take_New_Bodies(bodies, time, conversion_ms)) return;
    Bodies.Timestamp = time;
    Bodies.Processing_Time = conversion_ms;
    Internal_On_Bodies(bodies);
}

void Sensor_OrbbecAstra::On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB) {
    bool other_way = false;
    {
        QMutexLocker guard(&Lock);
        other_way = !(isRGB ? Color_View_Mirrored : IR_View_Mirrored);
    }
    // The detector poses markers in their view's axes, whose x is the camera's right on a mirror
    // image and its left otherwise; the points' x is always the camera's right.
    if (other_way)
        for (zAruco_Marker& marker : markers) Device_Reflect_Marker_X(marker);
    Device_On_Markers_Found(*this, markers, isRGB);
}

// Every infrared-pixel lookup of the sensor (markers, faces, lifted key points) comes here.
cml::vector3f Sensor_OrbbecAstra::Infrared_Point_At(cml::vector2f pixel) {
    QMutexLocker guard(&Lock);
    if (!Depth_Registered) return Grid_Point_Of_View_Pixel(Astra_View{IR.Width, IR.Height, IR_View_Mirrored}, pixel);
    const Astra_Registered_Grid grid{Points.XYZ, Points.Width, Points.Height, Depth_Mirrored};
    const Astra_Infrared_View view{IR.Width, IR_View_Mirrored};
    return Astra_Registered_Point_Of_Infrared_Pixel(grid, view, Calibration.Data, Baseline, pixel);
}

void Sensor_OrbbecAstra::On_Board_Found(zArUco_Board board, bool isRGB) { Device_On_Board_Found(*this, board, isRGB); }

void Sensor_OrbbecAstra::On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time) {
    // Key points are pixels of the view the detector ran on (colour when it streams, else
    // infrared): lifted through that view's lookup, not read off the grid at the same index.
    Bodies_2D_Options options;
    options.run_body_path = false;
    Device_On_New_Bodies_2D(*this, bodies, processing_time, options);
}
