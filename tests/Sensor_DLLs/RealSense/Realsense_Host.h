#pragma once
// sensor_host with the RealSense plug-in: the advanced settings file the host reads and one run.

#include <QDir>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSettings>

#include "Sensor_Host_Run.h"

namespace realsense_test {

// Advanced sensor settings as the host's settings file holds them.
inline void Write_Advanced_Settings(const QString& config_home) {
    QDir().mkpath(config_home + "/Tarnel");
    QSettings settings(config_home + "/Tarnel/sensor_host.conf", QSettings::IniFormat);
    const struct {
        const char* name;
        int video_stream_type;
    } sensors[] = {{"RealSense_ D435_111", 1}, {"RealSense_ D415_222", 3}};
    for (const auto& s : sensors) {
        settings.beginGroup(s.name);
        settings.setValue("Video Stream Type", s.video_stream_type);
        settings.setValue("Video Width", 424);
        settings.setValue("Video Height", 240);
        settings.setValue("Video FPS", 30);
        settings.setValue("Depth Width", 424);
        settings.setValue("Depth Height", 240);
        settings.setValue("Depth FPS", 30);
        settings.endGroup();
    }
    settings.sync();
}

inline QJsonObject Run_Host(const QStringList& arguments, const QString& config_path, const QString& config_home) {
    QProcessEnvironment environment = tarnel_test::Host_Environment(config_path);
    if (!config_home.isEmpty()) environment.insert("XDG_CONFIG_HOME", config_home);
    return tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, REALSENSE_PLUGIN_PATH, arguments, environment);
}

}  // namespace realsense_test
