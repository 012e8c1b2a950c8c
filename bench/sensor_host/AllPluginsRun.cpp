// Loads several sensor plug-ins into one process, the way the capture host does, and runs every
// sensor they find at once: the time to load, list and initialise them all, the time until every
// sensor has delivered a depth frame, resident memory, dropped-frame warnings while the host hands
// every ring slot back at once, and each stream's rate. Prints one JSON line.
//
//   all_plugins_run [--seconds 30] <plug-in library>...
//
// SIMCAM_CONFIG names the simulated devices of every family (host_bench.py all writes it).

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QRegularExpression>
#include <QTimer>

#include "Sensor_Base.h"
#include "Sensor_Plugin_Interface.h"
#include "Stream_Monitor.h"
#include "zLogger.h"

namespace {

// A field of /proc/self/status in megabytes (VmRSS, VmHWM).
double Status_MB(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0.0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ')[0].toDouble() / 1024.0;
    }
    return 0.0;
}

// Bytes the sensor's rings hold (slots allocated so far), in megabytes.
double Ring_MB(const Sensor_Base& s) {
    double bytes = 0.0;
    for (int i = 0; i < Sensor_Ring_Size; ++i) {
        const double color = double(s.Color_Ring[i].Width) * s.Color_Ring[i].Height;
        if (s.Color_Ring[i].RGB != nullptr) bytes += 3 * color;
        if (s.Color_Ring[i].Encoded != nullptr) bytes += s.Color_Ring[i].Encoded_Length;
        const double ir = double(s.IR_Ring[i].Width) * s.IR_Ring[i].Height;
        bytes += (s.IR_Ring[i].Raw != nullptr ? 2 * ir : 0.0) + (s.IR_Ring[i].RGB != nullptr ? 3 * ir : 0.0);
        const double depth = double(s.Depth_Ring[i].Width) * s.Depth_Ring[i].Height;
        bytes += (s.Depth_Ring[i].Raw != nullptr ? 2 * depth : 0.0) + (s.Depth_Ring[i].RGB != nullptr ? 3 * depth : 0.0);
        const Points_Buffer& p = s.Points_Ring[i];
        const double cells = double(p.Width) * p.Height;
        bytes += cells * ((p.XYZ ? 12 : 0) + (p.UVs ? 8 : 0) + (p.Grid_2 ? 12 : 0) + (p.Mask ? 1 : 0) +
                          (p.UV_Table ? 8 : 0));
    }
    return bytes / (1024.0 * 1024.0);
}

struct Plugin {
    std::unique_ptr<QLibrary> library;
    Sensor_Plugin_Interface* wrapper = nullptr;
};

bool Every_Sensor_Has_Depth(const Stream_Monitor& monitor, const QVector<Sensor_Base*>& sensors) {
    for (Sensor_Base* sensor : sensors) {
        const auto found = monitor.Statistics.find({sensor->Sensor_ID, "depth"});
        if (found == monitor.Statistics.end() || found->second.frames == 0) return false;
    }
    return true;
}

// Runs the event loop (the monitor's slots hand the slots back) until `done` or `seconds`.
template <typename Done>
void Run_Events_Until(double seconds, Done done) {
    QEventLoop loop;
    QTimer limit, check;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    limit.start(int(seconds * 1000.0));
    check.start(10);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double seconds = 30.0;
    QStringList plugins;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size())
            seconds = args[++i].toDouble();
        else
            plugins.append(args[i]);
    }
    if (plugins.isEmpty()) {
        std::fprintf(stderr, "usage: all_plugins_run [--seconds s] <plug-in library>...\n");
        return 2;
    }

    zLogger logger("all_plugins_run");
    logger.Console_Output = false;
    int dropped = 0;
    std::map<QString, int> dropped_by_stream;  // "Dropped <stream> frame" lines
    QObject::connect(&logger, &zLogger::LogToWidget, [&](Log_Level, QString line) {
        static const QRegularExpression drop("Dropped (\\w+) frame");
        const QRegularExpressionMatch match = drop.match(line);
        if (!match.hasMatch()) return;
        ++dropped;
        ++dropped_by_stream[match.captured(1)];
    });
    Global_Logger = &logger;
    const double rss_before = Status_MB("VmRSS:");

    QElapsedTimer clock;
    clock.start();
    std::vector<Plugin> loaded;
    QVector<Sensor_Base*> sensors;
    v3_App_Type app_type = App_Type_1;
    cml::EulerOrder euler_order = cml::euler_order_xyz;
    double time_offset = 0.0;
    zDebug_Render_Data debug_data;
    for (const QString& path : plugins) {
        Plugin plugin;
        plugin.library = std::make_unique<QLibrary>(path);
        const auto create = reinterpret_cast<Create_Wrapper_Function>(plugin.library->resolve("Create_Wrapper"));
        if (create == nullptr) {
            std::fprintf(stderr, "all_plugins_run: %s\n", qPrintable(plugin.library->errorString()));
            return 1;
        }
        plugin.wrapper =
            create(&app_type, true, QStringLiteral("all_plugins_run"), &logger, &euler_order, &time_offset, &debug_data);
        float version = 0.0f;
        plugin.wrapper->Find_Drivers(version);
        sensors += plugin.wrapper->Find_Sensors(sensors.size(), false);
        loaded.push_back(std::move(plugin));
    }
    const double found_seconds = clock.elapsed() / 1000.0;

    Stream_Monitor monitor;
    int initialized = 0;
    QVector<Sensor_Base*> running;
    QJsonArray per_sensor;  // what each initialisation took
    for (Sensor_Base* sensor : sensors) {
        const qint64 before = clock.elapsed();
        const double rss = Status_MB("VmRSS:");
        const bool ok = sensor->Initialize();
        QJsonObject item;
        item["sensor"] = sensor->Sensor_ID;
        item["name"] = sensor->Name;
        item["init_seconds"] = (clock.elapsed() - before) / 1000.0;
        item["rss_added_mb"] = Status_MB("VmRSS:") - rss;
        per_sensor.append(item);
        if (!ok) continue;
        ++initialized;
        sensor->Drop_Warnings = true;
        for (int stream : {1, 2, 4, 5, 7}) sensor->Set_Stream_Enabled(stream, 0, true, true);
        monitor.Watch(sensor);
        sensor->start();
        running.append(sensor);
    }
    const double init_seconds = clock.elapsed() / 1000.0;
    const double rss_after_init = Status_MB("VmRSS:");
    Run_Events_Until(seconds, [&] { return Every_Sensor_Has_Depth(monitor, running); });
    const double first_depth_seconds = Every_Sensor_Has_Depth(monitor, running) ? clock.elapsed() / 1000.0 : -1.0;
    const int dropped_at_start = dropped;
    Run_Events_Until(seconds, [] { return false; });
    const double rss_streaming = Status_MB("VmRSS:");
    double rings_mb = 0.0;
    for (int i = 0; i < sensors.size(); ++i) {
        QJsonObject item = per_sensor[i].toObject();
        item["ring_mb"] = Ring_MB(*sensors[i]);
        rings_mb += item["ring_mb"].toDouble();
        per_sensor[i] = item;
    }

    for (Sensor_Base* sensor : sensors) {
        sensor->Stop_All();
        sensor->Uninitialize();
    }
    QCoreApplication::processEvents();
    monitor.Forget_All();
    for (Sensor_Base* sensor : sensors) delete sensor;
    for (Plugin& plugin : loaded) delete plugin.wrapper;
    QCoreApplication::processEvents();

    QJsonObject summary;
    summary["plugins"] = plugins.size();
    summary["sensors"] = sensors.size();
    summary["initialized"] = initialized;
    summary["found_seconds"] = found_seconds;
    summary["init_seconds"] = init_seconds;
    summary["first_depth_seconds"] = first_depth_seconds;
    summary["streaming_seconds"] = seconds;
    summary["rss_before_mb"] = rss_before;
    summary["rss_after_init_mb"] = rss_after_init;
    summary["rss_streaming_mb"] = rss_streaming;
    summary["peak_rss_mb"] = Status_MB("VmHWM:");
    summary["rings_mb"] = rings_mb;
    summary["dropped_until_first_depth"] = dropped_at_start;
    summary["dropped"] = dropped;
    QJsonObject by_stream;
    for (const auto& entry : dropped_by_stream) by_stream[entry.first] = entry.second;
    summary["dropped_by_stream"] = by_stream;
    summary["streams"] = monitor.Summary();
    summary["initialisations"] = per_sensor;
    Global_Logger = nullptr;
    std::printf("\n%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}
