// The field only Orbbec devices of the simulated-device configuration have: "mirror_refused",
// the views ("color", "ir", "depth") whose mirror property the device reports but refuses to set.
#include <cstdlib>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Internals.h"
#include "simcam/Registry.h"

namespace ob {

namespace {

const struct {
    const char* view;
    OBPropertyID property;
} Mirror_Views[] = {
    {"color", OB_PROP_COLOR_MIRROR_BOOL}, {"ir", OB_PROP_IR_MIRROR_BOOL}, {"depth", OB_PROP_DEPTH_MIRROR_BOOL}};

}  // namespace

std::vector<OBPropertyID> Refused_Mirrors(const std::string& serial) {
    std::vector<OBPropertyID> refused;
    const char* path = std::getenv(simcam::Config_Variable);
    if (path == nullptr || *path == '\0') return refused;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) return refused;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonArray list = doc.isArray() ? doc.array() : doc.object().value("devices").toArray();
    for (const QJsonValue& entry : list) {
        const QJsonObject o = entry.toObject();
        if (o.value("family").toString() != "orbbec" || o.value("serial").toString().toStdString() != serial) continue;
        const QJsonArray views = o.value("mirror_refused").toArray();
        for (const auto& v : Mirror_Views)
            if (views.contains(QString(v.view))) refused.push_back(v.property);
    }
    return refused;
}

}  // namespace ob
