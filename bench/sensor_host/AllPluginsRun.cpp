// Loads several sensor plug-ins into one process, the way the capture host does, and runs every
// sensor they find at once: the time to load, list and initialise them all, the time until every
// sensor has delivered a depth frame, resident memory and where it is (rings, heap, files),
// dropped-frame warnings while the host hands every ring slot back at once (per phase, stream,
// sensor and second), how long announcements wait in the main thread's queue, the main thread's
// CPU time and run-queue wait, and each stream's rate. Prints one JSON line.
//
//   all_plugins_run [--seconds 30] <plug-in library>...
//
// SIMCAM_CONFIG names the simulated devices of every family (host_bench.py all writes it).

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QTimer>

#include "Drop_Tally.h"
#include "Process_Probe.h"
#include "Sensor_Base.h"
#include "Sensor_Plugin_Interface.h"
#include "Stream_Monitor.h"
#include "zLogger.h"

namespace {

using process_probe::Status_MB;

constexpr double MB = 1024.0 * 1024.0;

// Bytes a sensor's rings hold (slots allocated so far), by what they hold.
struct Ring_Bytes {
    double color = 0.0;       // RGB and encoded images
    double ir = 0.0;          // raw and displayable
    double depth = 0.0;       // raw and displayable
    double points = 0.0;      // XYZ, UVs, second grid, mask, UV table
    double directions = 0.0;  // per-cell direction vectors
    double bodies = 0.0;      // body-index images

    double Total() const { return color + ir + depth + points + directions + bodies; }
    void Add(const Ring_Bytes& o) {
        color += o.color;
        ir += o.ir;
        depth += o.depth;
        points += o.points;
        directions += o.directions;
        bodies += o.bodies;
    }
    QJsonObject Json_MB() const {
        QJsonObject parts;
        parts["color"] = color / MB;
        parts["ir"] = ir / MB;
        parts["depth"] = depth / MB;
        parts["points"] = points / MB;
        parts["directions"] = directions / MB;
        parts["bodies"] = bodies / MB;
        return parts;
    }
};

double Image_Bytes(int width, int height, const void* raw, const void* rgb) {
    const double cells = double(width) * height;
    return (raw != nullptr ? 2 * cells : 0.0) + (rgb != nullptr ? 3 * cells : 0.0);
}

Ring_Bytes Ring_Usage(const Sensor_Base& s) {
    Ring_Bytes bytes;
    for (int i = 0; i < Sensor_Ring_Size; ++i) {
        const Color_Buffer& c = s.Color_Ring[i];
        bytes.color += Image_Bytes(c.Width, c.Height, nullptr, c.RGB) + (c.Encoded != nullptr ? c.Encoded_Length : 0);
        bytes.ir += Image_Bytes(s.IR_Ring[i].Width, s.IR_Ring[i].Height, s.IR_Ring[i].Raw, s.IR_Ring[i].RGB);
        bytes.depth +=
            Image_Bytes(s.Depth_Ring[i].Width, s.Depth_Ring[i].Height, s.Depth_Ring[i].Raw, s.Depth_Ring[i].RGB);
        const Points_Buffer& p = s.Points_Ring[i];
        bytes.points += double(p.Width) * p.Height *
                        ((p.XYZ ? 12 : 0) + (p.UVs ? 8 : 0) + (p.Grid_2 ? 12 : 0) + (p.Mask ? 1 : 0) + (p.UV_Table ? 8 : 0));
        bytes.directions += double(p.Direction_Vectors.capacity()) * sizeof(cml::vector3f);
        const cv::Mat& image = s.Bodies_Ring[i].Image;
        bytes.bodies += double(image.total()) * image.elemSize();
    }
    return bytes;
}

// Queue lag over every stream the monitor has seen: mean and largest, in milliseconds.
QJsonObject Lag_Figures(const Stream_Monitor& monitor) {
    int frames = 0;
    double total = 0.0;
    double largest = 0.0;
    for (const auto& entry : monitor.Statistics) {
        frames += entry.second.lag_frames;
        total += entry.second.lag_total;
        largest = std::max(largest, entry.second.lag_max);
    }
    QJsonObject lag;
    lag["frames"] = frames;
    lag["mean_ms"] = frames > 0 ? 1000.0 * total / frames : 0.0;
    lag["max_ms"] = 1000.0 * largest;
    return lag;
}

QJsonObject Main_Thread_Figures(const process_probe::Thread_Times& from, const process_probe::Thread_Times& to,
                                double seconds) {
    QJsonObject main;
    main["wall_seconds"] = seconds;
    main["cpu_seconds"] = to.cpu - from.cpu;
    main["runqueue_wait_seconds"] = to.wait - from.wait;
    return main;
}

// CPU seconds per thread name between two readings (threads alive at the second one).
QJsonObject Cpu_Between(const std::map<QString, double>& from, const std::map<QString, double>& to) {
    QJsonObject cpu;
    for (const auto& entry : to) {
        const auto earlier = from.find(entry.first);
        cpu[entry.first] = entry.second - (earlier == from.end() ? 0.0 : earlier->second);
    }
    return cpu;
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
    if (done()) return;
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
    Drop_Tally drops;
    // Direct: counted on the dropping thread, when the drop happens.
    QObject::connect(
        &logger, &zLogger::LogToWidget, &logger, [&drops](Log_Level, const QString& line) { drops.Count_Line(line); },
        Qt::DirectConnection);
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
    const process_probe::Thread_Times main_at_init = process_probe::Main_Thread();
    for (Sensor_Base* sensor : sensors) {
        // As in the host, events run between initialisations: the sensors already streaming get
        // their slots back while the next one starts.
        QCoreApplication::processEvents();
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
    const process_probe::Thread_Times main_at_start = process_probe::Main_Thread();
    drops.Enter(Drop_Tally::Starting);

    // Once a second: the longest queue wait of the second and the resident memory.
    QJsonArray timeline;
    QTimer every_second;
    QObject::connect(&every_second, &QTimer::timeout, [&] {
        QJsonObject sample;
        sample["t"] = clock.elapsed() / 1000.0;
        sample["lag_max_ms"] = 1000.0 * monitor.Take_Lag_Window();
        sample["rss_mb"] = Status_MB("VmRSS:");
        timeline.append(sample);
    });
    monitor.Take_Lag_Window();
    every_second.start(1000);

    Run_Events_Until(seconds, [&] { return Every_Sensor_Has_Depth(monitor, running); });
    const double first_depth_seconds = Every_Sensor_Has_Depth(monitor, running) ? clock.elapsed() / 1000.0 : -1.0;
    const int dropped_at_start = drops.Total();
    drops.Enter(Drop_Tally::Steady);
    const QJsonObject lag_starting = Lag_Figures(monitor);
    monitor.Restart_Lag();
    const process_probe::Thread_Times main_at_steady = process_probe::Main_Thread();
    const std::map<QString, double> cpu_at_steady = process_probe::Cpu_By_Thread_Name();
    const double steady_from = clock.elapsed() / 1000.0;

    Run_Events_Until(seconds, [] { return false; });
    every_second.stop();
    const process_probe::Thread_Times main_at_end = process_probe::Main_Thread();
    const QJsonObject cpu_steady = Cpu_Between(cpu_at_steady, process_probe::Cpu_By_Thread_Name());
    const double steady_seconds = clock.elapsed() / 1000.0 - steady_from;
    const QJsonObject lag_steady = Lag_Figures(monitor);
    const double rss_streaming = Status_MB("VmRSS:");
    const QJsonObject memory = process_probe::Memory();
    Ring_Bytes rings;
    for (int i = 0; i < sensors.size(); ++i) {
        QJsonObject item = per_sensor[i].toObject();
        const Ring_Bytes ring = Ring_Usage(*sensors[i]);
        item["ring_mb"] = ring.Total() / MB;
        per_sensor[i] = item;
        rings.Add(ring);
    }

    const QJsonArray streams = monitor.Summary();  // the streaming time's figures

    drops.Enter(Drop_Tally::Stopping);
    for (Sensor_Base* sensor : sensors) {
        sensor->Stop_All();
        sensor->Uninitialize();
        QCoreApplication::processEvents();  // the sensors still streaming get their slots back
    }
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
    summary["rings_mb"] = rings.Total() / MB;
    summary["ring_parts_mb"] = rings.Json_MB();
    summary["memory"] = memory;
    summary["dropped_until_first_depth"] = dropped_at_start;
    summary["dropped"] = drops.Total();
    const QJsonObject drop_summary = drops.Summary();
    QJsonObject by_stream;
    for (const char* phase : {"initialising", "starting", "steady", "stopping"}) {
        const QJsonObject streams = drop_summary[phase].toObject();
        for (auto it = streams.begin(); it != streams.end(); ++it)
            by_stream[it.key()] = by_stream[it.key()].toInt() + it.value().toInt();
    }
    summary["dropped_by_stream"] = by_stream;
    summary["drops"] = drop_summary;
    QJsonArray drops_per_second;
    for (int n : drops.Per_Second()) drops_per_second.append(n);
    summary["drops_per_second"] = drops_per_second;
    summary["lag_starting"] = lag_starting;
    summary["lag_steady"] = lag_steady;
    summary["main_thread_initialising"] = Main_Thread_Figures(main_at_init, main_at_start, init_seconds);
    summary["main_thread_starting"] =
        Main_Thread_Figures(main_at_start, main_at_steady, steady_from - init_seconds);
    summary["main_thread_steady"] = Main_Thread_Figures(main_at_steady, main_at_end, steady_seconds);
    summary["cpu_steady_by_thread"] = cpu_steady;
    summary["timeline"] = timeline;
    summary["streams"] = streams;
    summary["initialisations"] = per_sensor;
    Global_Logger = nullptr;
    std::printf("\n%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}
