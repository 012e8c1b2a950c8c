// The Astra devices of the simulated-device configuration with the fields only Astra devices have:
//   "chip_id", "usb_vendor_id", "usb_product_id", "mirroring" and, under "failures",
//   "initialize_error", "streamset" and "reader". Mode lists the configuration leaves out are the Astra ones.
#include <array>
#include <cstdlib>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Internals.h"
#include "simcam/Registry.h"

namespace astra_stand_in {

namespace {

constexpr int Embedded_S_Product = 1291;

// Mode lists of an Astra device whose configuration names none: what such devices offer, small,
// portrait and 25 fps modes included (the plug-in filters those out of its choices). An Astra
// Embedded S (USB product 1291) has its depth sensor's 16:10 modes only: 640 x 400 at 30 and
// 60 fps, 1280 x 800 at 30.
void Use_Astra_Default_Modes(const QJsonObject& o, const Astra_Extras& extras, simcam::Device_Description& d) {
    const std::vector<simcam::Stream_Mode> astra{{640, 480, 30}, {320, 240, 30}, {160, 120, 30}, {640, 400, 30},
                                                 {640, 480, 25}, {400, 640, 30}, {1280, 1024, 30}, {640, 480, 60}};
    const std::vector<simcam::Stream_Mode> embedded_s{{640, 400, 30}, {640, 400, 60}, {1280, 800, 30}};
    const std::vector<simcam::Stream_Mode>& depth = extras.usb_product_id == Embedded_S_Product ? embedded_s : astra;
    if (!o.contains("depth_modes")) d.depth_modes = depth;
    if (!o.contains("ir_modes")) d.ir_modes = depth;
    if (!o.contains("color_modes"))
        d.color_modes = {{640, 480, 30}, {320, 240, 30}, {1280, 720, 30}, {1280, 960, 30}, {640, 480, 25}};
}

// The infrared image is the depth camera's own, seen through its lens's distortion (the depth image
// and the points stay pinhole).
void Use_Infrared_Distortion(simcam::Device_Description& d, const std::array<double, 5>& distortion) {
    if (d.ir_lens) return;
    simcam::Lens ir = d.depth_lens;
    ir.distortion = distortion;
    d.ir_lens = ir;
}

// An Astra Embedded S's factory lenses (depth 640 x 400; colour 640 x 480, and 1280 x 720 as
// another crop of the sensor).
void Use_Embedded_S_Lenses(simcam::Device_Description& d) {
    if (!d.depth_lens_configured) {
        d.depth_lens = simcam::Lens{640, 400, 478.58846, 480.075275, 305.667763, 207.663385};
        Use_Infrared_Distortion(d, {{0.071032, -0.505395, 0.000966, -0.004026, 0.660408}});
    }
    if (!d.color_lens_configured) {
        d.color_lens = simcam::Lens{640, 480, 449.867411, 451.811911, 319.235465, 249.038291,
                                    {{0.103406, -0.382188, 0.002624, -0.006001, 0.455273}}};
        d.other_color_lenses = {simcam::Lens{1280, 720, 907.306208, 908.33629, 649.208822, 372.305808,
                                             {{0.113629, -0.326383, 0.000375, -0.000626, 0.237137}}}};
    }
}

// An Astra's factory lenses (colour at 1280 x 720 is another crop of the sensor).
void Use_Astra_Lenses(simcam::Device_Description& d) {
    if (!d.depth_lens_configured) {
        d.depth_lens = simcam::Lens{640, 480, 566.597841, 567.726465, 321.273421, 244.424176};
        Use_Infrared_Distortion(d, {{-0.081401, 0.171532, 0.001384, 0.002846, -0.103583}});
    }
    if (!d.color_lens_configured) {
        d.color_lens = simcam::Lens{640, 480, 589.167614, 589.986752, 324.17594, 243.781416,
                                    {{0.025876, 0.385324, 0.002963, 0.005092, -1.093165}}};
        d.other_color_lenses = {simcam::Lens{1280, 720, 987.142831, 987.606953, 630.741173, 360.819953,
                                             {{0.115453, -0.182982, 0.003587, -0.001488, -0.147273}}}};
    }
}

// The model's lenses (an Embedded S, USB product 1291, has its own) and the colour camera beside
// the depth camera, where the configuration gives none.
void Use_Astra_Calibration(simcam::Device_Description& d, const Astra_Extras& extras) {
    if (extras.usb_product_id == Embedded_S_Product)
        Use_Embedded_S_Lenses(d);
    else
        Use_Astra_Lenses(d);
    if (!d.extrinsics_configured) d.depth_to_color = simcam::Rigid_Transform{{{1, 0, 0, 0, 1, 0, 0, 0, 1}}, {{-25.103, 0.596, 1.0}}};
}

// The SDK's depth-chip id of a model: an Embedded S has the MX6000 (2), other Astras the MX400 (1).
int Default_Chip_Id(int usb_product_id) { return usb_product_id == Embedded_S_Product ? 2 : 1; }

Astra_Extras Read_Extras(const QJsonObject& o) {
    Astra_Extras extras;
    extras.usb_vendor_id = o.value("usb_vendor_id").toInt(extras.usb_vendor_id);
    extras.usb_product_id = o.value("usb_product_id").toInt(extras.usb_product_id);
    extras.chip_id = o.value("chip_id").toInt(Default_Chip_Id(extras.usb_product_id));
    const QJsonObject failures = o.value("failures").toObject();
    extras.initialize_error = failures.value("initialize_error").toInt(0);
    extras.streamset_fails = failures.value("streamset").toBool(false);
    extras.reader_fails = failures.value("reader").toBool(false);
    const QJsonObject mirroring = o.value("mirroring").toObject();
    extras.color_mirrored = mirroring.value("color").toBool(extras.color_mirrored);
    extras.ir_mirrored = mirroring.value("infrared").toBool(extras.ir_mirrored);
    extras.depth_mirrored = mirroring.value("depth").toBool(extras.depth_mirrored);
    return extras;
}

}  // namespace

std::vector<Configured_Device> Configured_Devices() {
    std::vector<Configured_Device> out;
    const char* path = std::getenv(simcam::Config_Variable);
    if (path == nullptr || *path == '\0') return out;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) return out;
    const QByteArray text = file.readAll();
    std::vector<simcam::Device_Description> descriptions;
    if (!simcam::Parse_Config(text.toStdString(), descriptions)) return out;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    const QJsonArray list = doc.isArray() ? doc.array() : doc.object().value("devices").toArray();
    std::size_t next = 0;  // descriptions follow the list's objects in order
    for (const QJsonValue& entry : list) {
        if (!entry.isObject() || next >= descriptions.size()) continue;
        simcam::Device_Description description = descriptions[next++];
        if (description.family != "astra") continue;
        const Astra_Extras extras = Read_Extras(entry.toObject());
        Use_Astra_Default_Modes(entry.toObject(), extras, description);
        Use_Astra_Calibration(description, extras);
        out.push_back(Configured_Device{description, extras});
    }
    return out;
}

}  // namespace astra_stand_in
