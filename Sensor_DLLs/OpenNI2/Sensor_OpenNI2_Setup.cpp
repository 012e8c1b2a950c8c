// Initialize and Uninitialize of the OpenNI2 device class.

#include <QByteArray>

#include "Device_Common.h"
#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Sensor_OpenNI2.h"
#include "Sensor_OpenNI2_FrameListener.h"
#include "zLogger.h"

namespace {

// The text is passed as an argument to "%s", so a percent sign in it prints as it stands. Without
// a logger the message is dropped.
void Log(int level, const char* text) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

// Belongs directly after the failing runtime call, because the extended error describes the
// runtime's latest failure.
void Log_Extended_Error() {
    if (Global_Logger != nullptr) Global_Logger->Print(3, "%s\n", openni::OpenNI::getExtendedError());
}

const char* Status_Name(openni::Status status) {
    switch (status) {
        case openni::STATUS_OK: return "ok";
        case openni::STATUS_ERROR: return "error";
        case openni::STATUS_NOT_IMPLEMENTED: return "not implemented";
        case openni::STATUS_NOT_SUPPORTED: return "not supported";
        case openni::STATUS_BAD_PARAMETER: return "bad parameter";
        case openni::STATUS_OUT_OF_FLOW: return "out of flow";
        case openni::STATUS_NO_DEVICE: return "no device";
        case openni::STATUS_TIME_OUT: return "time out";
        default: return "unknown";
    }
}

// The runtime's account of a failed call: its extended error text, or the call's status when
// that text is empty.
QByteArray Failure_Text(openni::Status status) {
    // The text is copied into a QByteArray, so it outlives later runtime calls. With an empty
    // extended error, STATUS_OUT_OF_FLOW reads "status 5 (out of flow)".
    const char* extended = openni::OpenNI::getExtendedError();
    if (extended != nullptr && extended[0] != '\0') return QByteArray(extended);
    return QByteArray("status ") + QByteArray::number(int(status)) + " (" + Status_Name(status) + ")";
}

openni::VideoMode Mode_Of(openni::PixelFormat format, const Sensor_Resolution& resolution) {
    openni::VideoMode mode;
    mode.setPixelFormat(format);
    mode.setResolution(resolution.Width, resolution.Height);
    mode.setFps(resolution.FPS);
    return mode;
}

}  // namespace

// Because use_stored is true, the full overload reads the colour, infrared, depth and registration
// choices from Stream_Choices again, whatever is passed here.
bool Sensor_OpenNI2::Initialize() {
    return Initialize(true, true, Stream_Choices[0], Stream_Choices[1], Stream_Choices[2], Stream_Choices[3],
                      Stream_Choices[6], Stream_Choices[4], Stream_Choices[7]);
}

// Opens the device, then creates, configures and attaches each chosen stream, and starts them
// together at the end. A chosen stream whose sensor the device lacks is skipped, while one that
// has the sensor but fails to open ends the call with false.
bool Sensor_OpenNI2::Initialize(bool use_stored, bool /*use_advanced*/, bool color, bool infrared, bool depth,
                                bool /*points*/, bool /*seventh*/, bool /*bodies*/, bool registration) {
    OpenNI2_Initialize_Runtime();
    // A second call closes the running sensor first, so the streams below are created anew.
    if (Initialized) Uninitialize();
    if (use_stored) {
        color = Stream_Choices[0];
        infrared = Stream_Choices[1];
        depth = Stream_Choices[2];
        registration = Stream_Choices[7];
    }
    Registration_Request = registration;
    if (Global_Logger != nullptr) Global_Logger->Print(1, "Initializing OpenNI sensor with id: %d\n", Device_Index);

    // Device_Index is a position in this list, so the list is read again and the index checked
    // before it is used to pick the URI.
    const QVector<openni::DeviceInfo> devices = OpenNI2_Device_List();
    if (devices.isEmpty()) {
        Log(3, "No OpenNI2 sensors found\n");
        return false;
    }
    // A device unplugged since enumeration may leave the index outside the list.
    if (Device_Index < 0 || Device_Index >= devices.size()) {
        Log(3, "OpenNI2 sensor no longer present\n");
        return false;
    }
    if (device.open(devices[Device_Index].getUri()) != openni::STATUS_OK) {
        Log_Extended_Error();
        return false;
    }
    color_available = device.hasSensor(openni::SENSOR_COLOR);
    ir_available = device.hasSensor(openni::SENSOR_IR);
    depth_available = device.hasSensor(openni::SENSOR_DEPTH);
    // Synchronisation is optional: a refusal is logged as a warning and the streams open without
    // it.
    if (device.setDepthColorSyncEnabled(true) != openni::STATUS_OK && Global_Logger != nullptr) {
        Global_Logger->Print(2, "can't enable Depth-Color sync for device: %s\n", Device_Name.toUtf8().constData());
    }

    if (color && color_available &&
        !Open_Video_Stream(openni::SENSOR_COLOR, "    Initializing Color:        ", "sensor can't provide color\n",
                           Requested_Color, openni::PIXEL_FORMAT_RGB888, color_stream, color_listener)) {
        return false;
    }
    // Tests the stream and not the request, since a requested colour stream may have been skipped
    // for lack of a sensor. The "OK" ends the line that Open_Video_Stream began with its title.
    if (color_stream.isValid()) {
        Extra_Resolutions[0] = Requested_Color;  // current resolutions: colour, IR, depth
        Max_FPS_Color = Requested_Color.FPS;
        Has_Color = true;
        Log(1, "OK\n");
    }
    // Infrared opens only when colour was not chosen: with both requested, colour wins. The test
    // looks at the choice, not at whether a colour stream is open.
    if (infrared && ir_available && !color &&
        !Open_Video_Stream(openni::SENSOR_IR, "    Initializing InfraRed:     ", "sensor can't provide infrared\n",
                           Requested_IR, openni::PIXEL_FORMAT_GRAY16, ir_stream, ir_listener)) {
        return false;
    }
    if (ir_stream.isValid()) {
        Extra_Resolutions[1] = Requested_IR;
        Max_FPS_IR = Requested_IR.FPS;
        Has_IR = true;
        Log(1, "OK\n");
    }
    // Depth does not depend on the other two and can run beside either colour or infrared.
    if (depth && depth_available &&
        !Open_Video_Stream(openni::SENSOR_DEPTH, "    Initializing Depth:        ", "sensor can't provide depth\n",
                           Requested_Depth, openni::PIXEL_FORMAT_DEPTH_1_MM, depth_stream, depth_listener)) {
        return false;
    }
    if (depth_stream.isValid()) {
        Extra_Resolutions[2] = Requested_Depth;
        Max_FPS_Depth = Requested_Depth.FPS;
        Has_Depth = true;
        Log(1, "OK\n");
    }
    if (!Has_Color && !Has_IR && !Has_Depth) {
        // Nothing would ever stream: report it instead of claiming success.
        Log(3, "No OpenNI2 stream chosen or available\n");
        Close_Streams_And_Device();
        return false;
    }

    // The detector gets the calibration before any stream starts, so no frame of this session
    // comes ahead of it.
    Send_Calibration_To_Detector(Marker_Detector, Calibration);
    if (!Start_Open_Streams()) {
        Close_Streams_And_Device();
        return false;
    }
    // Set last, after every open stream has started; the failing paths above return before they
    // get here.
    Active = true;
    Initialized = true;
    return true;
}

// A stream that does not start would leave the sensor counted as streaming while it delivers
// nothing: the first refusal fails the initialisation.
bool Sensor_OpenNI2::Start_Open_Streams() {
    // The table holds references, so start() below acts on the sensor's own streams. They start in
    // the order colour, infrared, depth.
    const struct {
        bool open;
        openni::VideoStream& stream;
        const char* name;
    } streams[] = {{Has_Color, color_stream, "color"}, {Has_IR, ir_stream, "infrared"}, {Has_Depth, depth_stream, "depth"}};
    for (const auto& s : streams) {
        if (!s.open) continue;
        const openni::Status status = s.stream.start();
        if (status == openni::STATUS_OK) continue;
        if (Global_Logger != nullptr) {
            Global_Logger->Print(3, "OpenNI2 %s stream of %s did not start: %s\n", s.name,
                                 Device_Name.toUtf8().constData(), Failure_Text(status).constData());
        }
        // Streams started earlier in the loop are still running here; Initialize stops them
        // through Close_Streams_And_Device.
        return false;
    }
    return true;
}

// Takes one stream from creation to an attached listener but does not start it. The title has no
// line end: a failure text completes the line here, or the caller's "OK" does on success.
bool Sensor_OpenNI2::Open_Video_Stream(openni::SensorType type, const char* title, const char* missing_text,
                                       const Sensor_Resolution& requested, openni::PixelFormat format,
                                       openni::VideoStream& stream, Sensor_OpenNI2_FrameListener* listener) {
    Log(1, title);
    if (device.getSensorInfo(type) == nullptr) {
        Log(3, missing_text);
        return false;
    }
    if (stream.create(device, type) != openni::STATUS_OK) {
        Log_Extended_Error();
        return false;
    }
    // Registration is a setting of the device, but it concerns the depth image alone, so it is
    // requested only while the depth stream is being opened.
    if (type == openni::SENSOR_DEPTH) Enable_Registration();
    stream.setVideoMode(Mode_Of(format, requested));  // a device without the mode keeps its own
    // Read once the mode has been requested, so the range comes from the stream as it is then
    // configured.
    if (type == openni::SENSOR_DEPTH) Read_Depth_Range();
    // The listener is attached before Start_Open_Streams runs, because frames can arrive as soon
    // as the stream starts.
    listener->Attach(stream);
    return true;
}

// Neither refusal is an error: each logs a warning and the depth stream goes on opening without
// registration.
void Sensor_OpenNI2::Enable_Registration() {
    if (!device.isImageRegistrationModeSupported(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR)) {
        Log(2, "depth to color registration not supported by device\n");
        return;
    }
    if (device.setImageRegistrationMode(openni::IMAGE_REGISTRATION_DEPTH_TO_COLOR) != openni::STATUS_OK) {
        Log(2, "can't enable registration mode\n");
    }
}

// Needs a created depth stream. A limit that cannot be read is set back to 0, so a stream that
// reports neither passes the range 0 to 0 to the listener.
void Sensor_OpenNI2::Read_Depth_Range() {
    int min_value = 0;
    int max_value = 0;
    if (depth_stream.getProperty(openni::STREAM_PROPERTY_MIN_VALUE, &min_value) != openni::STATUS_OK) min_value = 0;
    if (depth_stream.getProperty(openni::STREAM_PROPERTY_MAX_VALUE, &max_value) != openni::STATUS_OK) max_value = 0;
    depth_listener->Set_Depth_Range(static_cast<float>(min_value), static_cast<float>(max_value));
}

// The closing work is handed over as a function, and Initialize calls the same
// Close_Streams_And_Device directly when it has to give up halfway.
void Sensor_OpenNI2::Uninitialize() {
    Device_Uninitialize(*this, "Uninitializing OpenNI sensor    ", [this] { Close_Streams_And_Device(); });
}

// Works from a partly opened state too: streams that were never created are skipped, and the
// device is closed only if it is open.
void Sensor_OpenNI2::Close_Streams_And_Device() {
    // Detaching first (and waiting for a frame in flight) means no listener runs on a stream
    // being stopped or destroyed.
    color_listener->Detach(color_stream);
    ir_listener->Detach(ir_stream);
    depth_listener->Detach(depth_stream);
    for (openni::VideoStream* stream : {&color_stream, &ir_stream, &depth_stream}) {
        if (!stream->isValid()) continue;
        stream->stop();
        stream->destroy();
    }
    // The device goes last because the streams were created on it and must be destroyed first.
    if (device.isValid()) device.close();
    // Initialize only ever sets these flags to true, so they are cleared here. A stale one would
    // make Start_Open_Streams start a stream that no longer exists.
    Has_Color = Has_IR = Has_Depth = false;
}
