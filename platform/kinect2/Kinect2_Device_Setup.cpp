#include "Kinect2_Device_Setup.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdlib>

#include "Kinect2_Payload.h"
#include "simcam/Registry.h"

namespace kinect2 {
namespace {

constexpr const char* Family = "kinect2";

// The first device entry of the family in the configuration file, as JSON text.
std::string Own_Device_Entry() {
    const char* path = std::getenv(simcam::Config_Variable);
    if (!path || !*path) return {};
    QFile file(QString::fromUtf8(path));
    if (file.size() > 16 * 1024 * 1024 || !file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonArray list = doc.isArray() ? doc.array() : doc.object().value("devices").toArray();
    for (const QJsonValue& entry : list)
        if (entry.toObject().value("family").toString() == Family)
            return QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact).toStdString();
    return {};
}

}  // namespace

Device_Setup Setup_From(const simcam::Device_Description& description) {
    Device_Setup setup;
    simcam::Device_Description& d = setup.description;
    d = description;
    d.depth_modes = {{Depth_Width, Depth_Height, 30}};
    d.ir_modes = d.depth_modes;
    d.color_modes = {{Color_Width, Color_Height, 30}};
    // A device's own lenses unless the configuration gives lenses of the device's sizes.
    if (!d.depth_lens_configured || d.depth_lens.width != Depth_Width || d.depth_lens.height != Depth_Height)
        d.depth_lens = simcam::Lens{Depth_Width, Depth_Height, 391.775336, 399.397186, 238.11022, 167.157844};
    if (!d.color_lens_configured || d.color_lens.width != Color_Width || d.color_lens.height != Color_Height)
        d.color_lens = simcam::Lens{Color_Width, Color_Height, 1053.307606, 1054.782083, 958.943328, 549.67445,
                                    {{0.029913, -0.009526, 0.000564, 0.000951, -0.038108}}};
    const simcam::Device_Description generic = simcam::Default_Device(Family, d.serial);
    if (d.min_depth_mm == generic.min_depth_mm && d.max_depth_mm == generic.max_depth_mm) {
        d.min_depth_mm = 500.0;
        d.max_depth_mm = 8000.0;
    }
    if (d.depth_to_color.translation == generic.depth_to_color.translation)
        d.depth_to_color.translation = {{-52.0, 0.0, 0.0}};
    d.body_tracking = true;
    d.clock.unit = simcam::Clock_Unit::Hundred_Nanosecond;
    return setup;
}

void Read_Own_Settings(const std::string& device_json, Device_Setup& setup) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(device_json)).object();
    const QString format = o.value("color_raw_format").toString().toLower();
    if (format == "bgra") setup.raw_color_format = ColorImageFormat_Bgra;
    if (format == "yuy2") setup.raw_color_format = ColorImageFormat_Yuy2;
    setup.intrinsics_after_frames = std::max(0, o.value("intrinsics_after_frames").toInt(setup.intrinsics_after_frames));
    const int slot = o.value("body_slot").toInt(setup.body_slot);
    if (slot >= 0 && slot < BODY_COUNT) setup.body_slot = slot;
}

std::optional<Device_Setup> Find_Default_Device() {
    const std::vector<simcam::Device_Description> devices = simcam::Devices_Of_Family(Family);
    if (devices.empty()) return std::nullopt;
    Device_Setup setup = Setup_From(devices.front());
    Read_Own_Settings(Own_Device_Entry(), setup);
    return setup;
}

}  // namespace kinect2
