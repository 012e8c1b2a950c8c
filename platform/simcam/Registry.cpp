#include "simcam/Registry.h"

#include <cstdlib>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace simcam {

namespace {

void Set_Error(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

std::vector<Stream_Mode> Read_Modes(const QJsonValue& value, const std::vector<Stream_Mode>& fallback)
{
    if (!value.isArray()) return fallback;
    std::vector<Stream_Mode> modes;
    for (const QJsonValue& entry : value.toArray()) {
        const QJsonArray a = entry.toArray();
        if (a.size() < 3) continue;
        Stream_Mode m{a[0].toInt(), a[1].toInt(), a[2].toInt()};
        if (m.width > 0 && m.height > 0 && m.fps > 0) modes.push_back(m);
    }
    return modes;
}

// A lens for a size with a field of view of about 75 x 65 degrees.
Lens Default_Lens(const Stream_Mode& mode)
{
    Lens lens;
    lens.width = mode.width;
    lens.height = mode.height;
    lens.fx = lens.fy = mode.width * 0.79;
    lens.cx = (mode.width - 1) * 0.5;
    lens.cy = (mode.height - 1) * 0.5;
    return lens;
}

template <std::size_t N>
void Read_Array(const QJsonValue& value, std::array<double, N>& out)
{
    const QJsonArray a = value.toArray();
    if (a.size() != int(N)) return;
    for (std::size_t i = 0; i < N; ++i) out[i] = a[int(i)].toDouble(out[i]);
}

Lens Read_Lens(const QJsonValue& value, const Lens& fallback)
{
    if (!value.isObject()) return fallback;
    const QJsonObject o = value.toObject();
    Lens lens = fallback;
    lens.width = o.value("width").toInt(fallback.width);
    lens.height = o.value("height").toInt(fallback.height);
    lens.fx = o.value("fx").toDouble(fallback.fx);
    lens.fy = o.value("fy").toDouble(o.value("fx").toDouble(fallback.fy));
    lens.cx = o.value("cx").toDouble(fallback.cx);
    lens.cy = o.value("cy").toDouble(fallback.cy);
    lens.distortion = {};
    Read_Array(o.value("distortion"), lens.distortion);
    return lens;
}

Clock_Unit Read_Unit(const QString& text, Clock_Unit fallback)
{
    if (text == "ms") return Clock_Unit::Millisecond;
    if (text == "us") return Clock_Unit::Microsecond;
    if (text == "100ns") return Clock_Unit::Hundred_Nanosecond;
    if (text == "ns") return Clock_Unit::Nanosecond;
    return fallback;
}

// A status code as a number or as hexadecimal text ("0x8301027F").
std::uint32_t Read_Status(const QJsonValue& value)
{
    if (value.isString()) return std::uint32_t(value.toString().toULongLong(nullptr, 0));
    return std::uint32_t(std::int64_t(value.toDouble(0)));
}

Device_Description Read_Device(const QJsonObject& o, int index)
{
    const QString family = o.value("family").toString("sim");
    Device_Description d = Default_Device(family.toStdString(),
                                          o.value("serial").toString(QString("SIM%1").arg(index, 4, 10, QChar('0'))).toStdString());
    d.name = o.value("name").toString(QString::fromStdString(d.name)).toStdString();
    d.usb_type = o.value("usb").toString(QString::fromStdString(d.usb_type)).toStdString();
    d.depth_modes = Read_Modes(o.value("depth_modes"), d.depth_modes);
    d.color_modes = Read_Modes(o.value("color_modes"), d.color_modes);
    d.ir_modes = Read_Modes(o.value("ir_modes"), d.depth_modes);
    if (!d.depth_modes.empty()) d.depth_lens = Default_Lens(d.depth_modes.front());
    if (!d.color_modes.empty()) d.color_lens = Default_Lens(d.color_modes.front());
    d.depth_lens = Read_Lens(o.value("depth_lens"), d.depth_lens);
    d.color_lens = Read_Lens(o.value("color_lens"), d.color_lens);
    if (o.value("ir_lens").isObject()) d.ir_lens = Read_Lens(o.value("ir_lens"), d.depth_lens);
    d.depth_lens_configured = o.value("depth_lens").isObject();
    d.color_lens_configured = o.value("color_lens").isObject();
    d.extrinsics_configured = o.value("depth_to_color").isObject();
    const QJsonObject extrinsics = o.value("depth_to_color").toObject();
    Read_Array(extrinsics.value("rotation"), d.depth_to_color.rotation);
    Read_Array(extrinsics.value("translation_mm"), d.depth_to_color.translation);
    const QJsonArray range = o.value("depth_range_mm").toArray();
    if (range.size() == 2) {
        d.min_depth_mm = range[0].toDouble(d.min_depth_mm);
        d.max_depth_mm = range[1].toDouble(d.max_depth_mm);
    }
    d.body_tracking = o.value("body_tracking").toBool(d.body_tracking);
    const QJsonObject clock = o.value("clock").toObject();
    d.clock.unit = Read_Unit(clock.value("unit").toString(), d.clock.unit);
    d.clock.offset_seconds = clock.value("offset_s").toDouble(d.clock.offset_seconds);
    d.clock.drift_ppm = clock.value("drift_ppm").toDouble(d.clock.drift_ppm);
    d.clock.jitter_seconds = clock.value("jitter_s").toDouble(d.clock.jitter_seconds);
    const QJsonObject failures = o.value("failures").toObject();
    d.failures.open_fails = failures.value("open").toBool(false);
    d.failures.start_error = failures.value("start_error").toInt(0);
    d.failures.no_frames_ms = failures.value("no_frames_ms").toInt(0);
    d.failures.no_frames_after_ms = failures.value("no_frames_after_ms").toInt(0);
    d.failures.calibration_missing = failures.value("calibration_missing").toBool(false);
    d.failures.throw_at_frame = std::int64_t(failures.value("throw_at_frame").toDouble(-1));
    d.failures.status = Read_Status(failures.value("status"));
    const QJsonObject pose = o.value("pose").toObject();
    Read_Array(pose.value("position_mm"), d.pose.position_mm);
    d.pose.yaw_deg = pose.value("yaw_deg").toDouble(d.pose.yaw_deg);
    d.pose.pitch_deg = pose.value("pitch_deg").toDouble(d.pose.pitch_deg);
    d.pose.roll_deg = pose.value("roll_deg").toDouble(d.pose.roll_deg);
    d.seed = std::uint32_t(o.value("seed").toInt(int(d.seed) + index));
    return d;
}

}  // namespace

Device_Description Default_Device(const std::string& family, const std::string& serial)
{
    Device_Description d;
    d.family = family;
    d.name = "Simulated " + family;
    d.serial = serial;
    d.usb_type = "3.2";
    d.depth_modes = {{640, 576, 30}, {320, 288, 30}};
    d.color_modes = {{1280, 720, 30}, {1920, 1080, 30}};
    d.ir_modes = d.depth_modes;
    d.depth_lens = Default_Lens(d.depth_modes.front());
    d.color_lens = Default_Lens(d.color_modes.front());
    d.color_lens.fx = d.color_lens.fy = 1280 * 0.48;  // a wider colour lens, as on most devices
    d.depth_to_color.translation = {{-32.0, -2.0, 4.0}};
    return d;
}

bool Parse_Config(const std::string& text, std::vector<Device_Description>& devices, std::string* error)
{
    devices.clear();
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parse_error);
    if (doc.isNull()) {
        Set_Error(error, "simcam: " + parse_error.errorString().toStdString());
        return false;
    }
    const QJsonArray list = doc.isArray() ? doc.array() : doc.object().value("devices").toArray();
    int index = 0;
    for (const QJsonValue& entry : list) {
        if (!entry.isObject()) continue;
        devices.push_back(Read_Device(entry.toObject(), index++));
    }
    return true;
}

bool Read_Config(const std::string& path, std::vector<Device_Description>& devices, std::string* error)
{
    devices.clear();
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        Set_Error(error, "simcam: cannot read " + path);
        return false;
    }
    // A device list is small; refuse anything that is plainly not one.
    if (file.size() > 16 * 1024 * 1024) {
        Set_Error(error, "simcam: configuration too large");
        return false;
    }
    return Parse_Config(file.readAll().toStdString(), devices, error);
}

std::vector<Device_Description> Devices()
{
    std::vector<Device_Description> devices;
    const char* path = std::getenv(Config_Variable);
    if (path && *path) Read_Config(path, devices);
    return devices;
}

std::vector<Device_Description> Devices_Of_Family(const std::string& family)
{
    std::vector<Device_Description> out;
    for (auto& d : Devices())
        if (d.family == family) out.push_back(d);
    return out;
}

}  // namespace simcam
