// Loads a sensor plug-in and drives it the way a capture host does: factory, driver check,
// sensor list, initialisation, stream enabling, streaming for a while (optionally recording a
// TVX take per sensor), stop, uninitialisation and deletion. Prints one JSON summary line.
//
// sensor_host --plugin <library> [--seconds 2] [--streams color,ir,depth,points,bodies]
//             [--record <take prefix>] [--destination 0] [--until-frames n] [--verbose]
// --until-frames ends the run early once every sensor has shown a stream and every stream seen has n
// frames (--seconds stays the limit).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include "Sensor_Base.h"
#include "Sensor_Plugin_Interface.h"
#include "Stream_Monitor.h"
#include "TVX_Host_Header.h"
#include "recorder_TVX.h"
#include "zLogger.h"

namespace {

struct Host_Options {
    QString plugin;
    double seconds = 2.0;
    QStringList streams{"color", "ir", "depth", "points", "bodies"};
    QString record_prefix;
    int destination = 0;
    int until_frames = 0;  // 0: run for the whole time
    bool verbose = false;  // log lines and the names of threads left over on standard error
};

const struct {
    const char* name;
    int stream;
} Stream_Names[] = {{"color", 1}, {"ir", 2}, {"depth", 4}, {"points", 5}, {"bodies", 7}};

bool Parse_Options(const QStringList& args, Host_Options& options) {
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--plugin" && has_value) {
            options.plugin = args[++i];
        } else if (arg == "--seconds" && has_value) {
            options.seconds = args[++i].toDouble();
        } else if (arg == "--streams" && has_value) {
            options.streams = args[++i].split(',', Qt::SkipEmptyParts);
        } else if (arg == "--record" && has_value) {
            options.record_prefix = args[++i];
        } else if (arg == "--destination" && has_value) {
            options.destination = args[++i].toInt();
        } else if (arg == "--until-frames" && has_value) {
            options.until_frames = args[++i].toInt();
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            return false;
        }
    }
    return !options.plugin.isEmpty() && options.seconds >= 0.0;
}

QStringList Thread_Names() {
    QStringList names;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QString("/proc/self/task/%1/comm").arg(task));
        names.append(comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : task);
    }
    return names;
}

std::vector<float> Flatten(const std::vector<cml::vector3f>& vectors) {
    std::vector<float> values;
    values.reserve(vectors.size() * 3);
    for (const cml::vector3f& v : vectors) {
        values.push_back(v[0]);
        values.push_back(v[1]);
        values.push_back(v[2]);
    }
    return values;
}

// Opens a take for the sensor and heads it; the sensor's points handler then records into it.
bool Start_Take(Sensor_Base& sensor, const QString& path) {
    TVX_Host_Header header;
    header.calibration = sensor.Calibration.Data;
    header.frame_rate = static_cast<float>(sensor.Max_FPS_Depth);
    header.dir_vecs = Flatten(sensor.Points.Direction_Vectors);
    header.depth_min = sensor.Get_Min_Depth();
    header.depth_max = sensor.Get_Max_Depth();
    header.compress_tables = false;  // plain tables: a full-size direction table is above one compressed block
    if (!Begin_TVX_Recording(*sensor.TVX_Recorder, path.toStdString(), header, true)) return false;
    sensor.TVX_On = true;
    return true;
}

QJsonArray Stream_Summary(const Stream_Monitor& monitor) {
    QJsonArray streams;
    for (const auto& entry : monitor.Statistics) {
        const Stream_Statistics& s = entry.second;
        const double span = s.last_time - s.first_time;
        QJsonObject item;
        item["sensor"] = entry.first.first;
        item["stream"] = QString::fromStdString(entry.first.second);
        item["frames"] = s.frames;
        item["width"] = s.width;
        item["height"] = s.height;
        item["sizes_constant"] = s.sizes_constant;
        item["rising"] = s.rising;
        item["max_gap_ms"] = s.max_gap * 1000.0;
        item["fps"] = span > 0.0 ? (s.frames - 1) / span : 0.0;
        QJsonArray first_times;
        for (double t : s.first_times) first_times.append(t);
        item["first_times"] = first_times;
        streams.append(item);
    }
    return streams;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Host_Options options;
    if (!Parse_Options(app.arguments(), options)) {
        std::fprintf(stderr, "usage: sensor_host --plugin <library> [--seconds s] [--streams a,b] "
                             "[--record prefix] [--destination d] [--until-frames n] [--verbose]\n");
        return 2;
    }

    zLogger logger("sensor_host");
    logger.Console_Output = false;
    int dropped = 0;
    QObject::connect(&logger, &zLogger::LogToWidget, [&dropped, &options](Log_Level, QString line) {
        if (line.contains("Dropped")) ++dropped;
        if (options.verbose) std::fprintf(stderr, "%s\n", qPrintable(line));
    });
    Global_Logger = &logger;  // the host's own lines (take headers); the plug-in gets it through the factory
    const int threads_before = Thread_Names().size();

    QLibrary library(options.plugin);
    const auto create = reinterpret_cast<Create_Wrapper_Function>(library.resolve("Create_Wrapper"));
    if (create == nullptr) {
        std::fprintf(stderr, "sensor_host: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    v3_App_Type app_type = App_Type_1;
    cml::EulerOrder euler_order = cml::euler_order_xyz;
    double time_offset = 0.0;
    zDebug_Render_Data debug_data;
    Sensor_Plugin_Interface* wrapper =
        create(&app_type, true, QStringLiteral("sensor_host"), &logger, &euler_order, &time_offset, &debug_data);

    float driver_version = 0.0f;
    const bool drivers = wrapper->Find_Drivers(driver_version);
    QVector<Sensor_Base*> sensors = wrapper->Find_Sensors(0, false);

    Stream_Monitor monitor;
    QJsonArray takes;
    int initialized = 0;
    for (Sensor_Base* sensor : sensors) {
        if (!sensor->Initialize()) continue;
        ++initialized;
        sensor->Drop_Warnings = true;
        for (const auto& s : Stream_Names) {
            if (options.streams.contains(s.name)) sensor->Set_Stream_Enabled(s.stream, options.destination, true, true);
        }
        monitor.Watch(sensor);
        if (!options.record_prefix.isEmpty()) {
            const QString path = QString("%1_%2.tvx").arg(options.record_prefix).arg(sensor->Sensor_ID);
            if (Start_Take(*sensor, path)) takes.append(path);
        }
        sensor->start();
    }

    QTimer::singleShot(static_cast<int>(options.seconds * 1000.0), &app, &QCoreApplication::quit);
    QTimer enough_frames;
    if (options.until_frames > 0) {
        QObject::connect(&enough_frames, &QTimer::timeout, [&] {
            if (monitor.Every_Stream_Has(options.until_frames)) app.quit();
        });
        enough_frames.start(50);
    }
    if (!sensors.isEmpty()) app.exec();

    for (Sensor_Base* sensor : sensors) {
        sensor->Stop_All();
        sensor->Uninitialize();
    }
    QCoreApplication::processEvents();
    monitor.Forget_All();
    for (Sensor_Base* sensor : sensors) delete sensor;
    const int sensor_count = sensors.size();
    sensors.clear();
    delete wrapper;
    QCoreApplication::processEvents();
    // A joined thread can stay listed for a moment while it exits.
    QElapsedTimer settle;
    settle.start();
    while (Thread_Names().size() > threads_before && settle.elapsed() < 2000) QThread::msleep(10);
    const QStringList threads_left = Thread_Names();
    const int threads_after = threads_left.size();
    if (options.verbose) std::fprintf(stderr, "threads: %s\n", qPrintable(threads_left.join(", ")));

    QJsonObject summary;
    summary["plugin"] = options.plugin;
    summary["drivers"] = drivers;
    summary["driver_version"] = driver_version;
    summary["sensors"] = sensor_count;
    summary["initialized"] = initialized;
    summary["seconds"] = options.seconds;
    summary["dropped"] = dropped;
    summary["threads_before"] = threads_before;
    summary["threads_after"] = threads_after;
    summary["thread_names"] = QJsonArray::fromStringList(threads_left);
    summary["streams"] = Stream_Summary(monitor);
    summary["takes"] = takes;
    Global_Logger = nullptr;
    std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}
