// Sensor_Orbbec: construction, driver probe, discovery, uninitialise and the detector slots.
#include "Sensor_Orbbec.h"

#include <atomic>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "Device_Common.h"
#include "Orbbec_Driver_Probe.h"
#include "Orbbec_Rules.h"
#include "Plugin_Globals.h"
#include "zLogger.h"

namespace {

// Covers a sensor's life outside streaming: construction with the SDK's logging silenced, the
// listing of connected cameras, and teardown. Find_Sensors runs on one instance and creates a
// further Sensor_Orbbec for each device listed; none of them holds an open device until
// Initialize. Uninitialize hands Close_Device to the shared Device_Uninitialize, and the
// destructor calls Close_Device once more, which finds null pointers if the work is already done.
// On both paths the SDK context is released last, after the pipeline and device made from it. The
// slots at the end only forward to shared code.
QString Sdk_Log_Path() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Tarnel/OrbbecSDK.log";
}

// Switches the SDK's own logging off. The log of an earlier run is removed once per process, so
// probes constructed later do not delete the log of a sensor that is streaming.
void Switch_Sdk_Logging_Off() {
    static std::atomic<bool> old_log_removed{false};
    const QString path = Sdk_Log_Path();
    ob::Context::setLoggerSeverity(OB_LOG_SEVERITY_OFF);
    ob::Context::setLoggerToFile(OB_LOG_SEVERITY_OFF, path.toUtf8().constData());
    ob::Context::setLoggerToConsole(OB_LOG_SEVERITY_OFF);
    // exchange returns the previous value, so when several threads construct sensors exactly one
    // sees false and goes on to the file check.
    if (!old_log_removed.exchange(true) && QFile::exists(path)) QFile::remove(path);
}

}  // namespace

Sensor_Orbbec::Sensor_Orbbec(int sensor_id, int device_index, QString name, bool flag) {
    Switch_Sdk_Logging_Off();
    Sensor_ID = sensor_id;
    Device_Index = device_index;
    Name = name;
    Device_Name = name;
    Constructor_Flag = flag;
    Type = 0;
    IR.Gamma = 2.0f;
    Depth.Gamma = 0.3f;
    IR_Is_8Bit = false;
    TVX_Store_UVs = false;
    // The device mirrors its images (Enable_Mirroring, which marks each view as it is).
    Color_View_Mirrored = true;
    IR_View_Mirrored = true;
    Init_Sensor_Settings();
    Device_Preset_Orbbec_Stream_Choices(*this);
    Device_Connect_Marker_Results(*this);
}

Sensor_Orbbec::~Sensor_Orbbec() {
    if (Initialized) Uninitialize();
    // Still needed when Initialized is false: a failed restart in Set_Resolution leaves it false
    // with Pipeline set, so the branch above is skipped and the pipeline is stopped here.
    Close_Device();
    Context.reset();
}

// The probe answers only whether a driver is there, so version is 0 even when the result is true.
bool Sensor_Orbbec::Is_Driver_Installed(float& version) {
    version = 0.0f;
    if (!Orbbec_Driver_Probe::Driver_Found()) return false;
    if (Global_Logger != nullptr) Global_Logger->Print(1, "Orbbec drivers found\n");
    return true;
}

// Sensor ids continue from first_index, while the device index is the position in this list, by
// which Open_Streams later picks the device. With first_index 3 and two cameras the ids are 3 and
// 4 and the device indices 0 and 1. The objects come from new and are not deleted here. An SDK
// error part way returns the sensors appended so far.
QVector<Sensor_Base*> Sensor_Orbbec::Find_Sensors(int first_index, bool flag) {
    QVector<Sensor_Base*> sensors;
    try {
        if (!Context) Context = std::make_unique<ob::Context>("");
        std::shared_ptr<ob::DeviceList> list = Context->queryDeviceList();
        for (uint32_t i = 0; i < list->deviceCount(); ++i) {
            std::shared_ptr<ob::DeviceInfo> info = list->getDevice(i)->getDeviceInfo();
            const std::string device_name = info->name();
            const QString name = QString("Orbbec_%1_%2").arg(QString::fromStdString(device_name), info->serialNumber());
            auto* sensor = new Sensor_Orbbec(first_index + sensors.size(), static_cast<int>(i), name, flag);
            {
                QMutexLocker guard(&sensor->Lock);
                sensor->Type = Orbbec_Type_From_Name(device_name);
            }
            if (Orbbec_Needs_Usb3_Hint(info->usbType()) && Global_Logger != nullptr) {
                Global_Logger->Print(
                    2, "For best performance connect your Orbbec sensor to a USB3 port using an appropriate cable\n");
            }
            sensors.append(sensor);
        }
    } catch (const ob::Error& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec device list: %s\n", error.getMessage());
    }
    return sensors;
}

void Sensor_Orbbec::Uninitialize() {
    if (!Initialized) return;
    Device_Uninitialize(*this, "Uninitializing Orbbec sensor    ", [this] { Close_Device(); });
    Filter_Has_Param = false;
    Clock.Reset();
    Color_Resolutions.clear();
    Depth_Resolutions.clear();
    Context.reset();
}

// The stop comes before the resets because the frame callback holds this object's pointer and uses
// these members. A stop that throws is logged and the resets still run. It also serves a
// half-finished open, where some of the pointers are null.
void Sensor_Orbbec::Close_Device() {
    try {
        if (Pipeline) Pipeline->stop();
    } catch (const ob::Error& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec pipeline stop: %s\n", error.getMessage());
    }
    Pipeline.reset();
    Config.reset();
    Point_Cloud.reset();
    Device.reset();
    Color_Profile.reset();
}

void Sensor_Orbbec::Set_Time_Offset(double offset) { Global_Time_Offset = offset; }

void Sensor_Orbbec::Create_Deep_Detector() { Device_Create_Deep_Detector(*this); }

void Sensor_Orbbec::Align_To_Floor() { Internal_Align_To_Floor(); }

void Sensor_Orbbec::On_Board_Found(zArUco_Board board, bool isRGB) { Device_On_Board_Found(*this, board, isRGB); }

void Sensor_Orbbec::On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time) {
    Device_On_New_Bodies_2D(*this, bodies, processing_time);
}
