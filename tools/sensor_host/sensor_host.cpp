// Loads a sensor plug-in and drives it the way a capture host does: factory, driver check,
// sensor list, initialisation, stream enabling, streaming for a while (optionally recording a
// TVX take per sensor), stop, uninitialisation and deletion. Prints one JSON summary line.
//
// sensor_host --plugin <library> [--seconds 2] [--streams color,ir,depth,points,bodies]
//             [--record <take prefix>] [--keep-points n] [--destination 0] [--until-frames n] [--cycles n]
//             [--markers] [--ir-markers] [--until-markers n] [--app-type 1] [--thread-guard 2] [--verbose]
// --until-frames ends the run early once every sensor has shown a stream, every stream seen has n
// frames and every take n frames (--seconds stays the limit).
// A take starts with a sensor's first points frame; --keep-points also writes the live points of
// the first n frames after that beside the take.
// --cycles repeats initialise, stream and uninitialise n times (each cycle with its own limits) and
// reports every cycle's frames; it does not record.
// --markers turns colour marker detection on and reports the markers each sensor announced;
// --ir-markers seeks them in the infrared frames instead;
// --until-markers ends the run once every sensor announced valid markers n times (and, when
// recording, every take was handed two more frames, which carry the markers stored by then).
// --app-type is the host application type the plug-in is created for (0, 1 or 2).
// After the plug-in's stop the host waits for the threads it started to end, at most
// --thread-guard seconds (a plug-in joins its threads in its stop, so they are gone by then);
// library worker pools (OpenMP, TBB), which live until the process ends, are not waited for.
// The summary names the threads ignored, waited for and left running.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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
#include "Take_Starter.h"
#include "Thread_Census.h"
#include "zLogger.h"

namespace {

struct Host_Options {
    QString plugin;
    double seconds = 2.0;
    QStringList streams{"color", "ir", "depth", "points", "bodies"};
    QString record_prefix;
    int keep_points = 0;
    int destination = 0;
    int until_frames = 0;  // 0: run for the whole time
    int cycles = 1;        // initialise, stream and uninitialise this many times
    bool verbose = false;  // log lines and the names of threads left over on standard error
    bool markers = false;
    bool ir_markers = false;  // markers sought in the infrared frames, not the colour ones
    int until_markers = 0;  // 0: run for the whole time
    int app_type = 1;
    double thread_guard = 2.0;  // seconds to wait for the plug-in's threads after its stop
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
        } else if (arg == "--keep-points" && has_value) {
            options.keep_points = args[++i].toInt();
        } else if (arg == "--cycles" && has_value) {
            options.cycles = args[++i].toInt();
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--markers") {
            options.markers = true;
        } else if (arg == "--ir-markers") {
            options.markers = options.ir_markers = true;
        } else if (arg == "--until-markers" && has_value) {
            options.markers = true;
            options.until_markers = args[++i].toInt();
        } else if (arg == "--app-type" && has_value) {
            options.app_type = args[++i].toInt();
        } else if (arg == "--thread-guard" && has_value) {
            options.thread_guard = args[++i].toDouble();
        } else {
            return false;
        }
    }
    // A take per cycle would overwrite the one before.
    if (options.cycles > 1 && !options.record_prefix.isEmpty()) return false;
    return !options.plugin.isEmpty() && options.seconds >= 0.0 && options.cycles >= 1 && options.app_type >= App_Type_None &&
           options.app_type <= App_Type_2 && options.thread_guard >= 0.0;
}

// Thread ids of every thread of this process.
std::set<QString> Thread_Ids() {
    std::set<QString> ids;
    for (const Thread_Entry& thread : Current_Threads()) ids.insert(thread.id);
    return ids;
}

QStringList Thread_Names() {
    QStringList names;
    for (const Thread_Entry& thread : Current_Threads()) names.append(thread.name);
    return names;
}

// The threads started since the plug-in loaded, as found after its stop, by thread id.
struct Thread_Wait {
    std::map<QString, Thread_Entry> pool;        // library worker pools: not waited for
    std::map<QString, Thread_Entry> waited_for;  // the others: the plug-in's own
    std::map<QString, Thread_Entry> left;        // of those, the ones still running at the guard
};

// Waits until no thread is left but those there before the plug-in loaded and library pool workers.
// A pool worker lives until the process ends whoever started it; a plug-in's joined thread can stay
// listed for a moment while it exits, and the guard keeps one that never ends from hanging the host.
Thread_Wait Wait_For_Plugin_Threads_To_End(const std::set<QString>& before, double guard_seconds) {
    Thread_Wait wait;
    QElapsedTimer guard;
    guard.start();
    for (;;) {
        std::map<QString, Thread_Entry> running;
        for (const Thread_Entry& thread : Current_Threads()) {
            if (before.count(thread.id) != 0) continue;
            (thread.pool ? wait.pool : running)[thread.id] = thread;
            // Seen before it recorded its start routine, a pool worker was not one waited for.
            if (thread.pool) wait.waited_for.erase(thread.id);
        }
        wait.waited_for.insert(running.begin(), running.end());
        if (running.empty()) return wait;
        if (guard.elapsed() >= guard_seconds * 1000.0) {
            wait.left = running;
            return wait;
        }
        QThread::msleep(10);
    }
}

QJsonArray Thread_List(const std::map<QString, Thread_Entry>& threads) {
    QJsonArray list;
    for (const auto& entry : threads) list.append(QJsonObject{{"name", entry.second.name}, {"start", entry.second.start}});
    return list;
}

QString Thread_Line(const std::map<QString, Thread_Entry>& threads) {
    QStringList items;
    for (const auto& entry : threads)
        items.append(QString("%1 %2 (%3)").arg(entry.first, entry.second.name, entry.second.start));
    return items.join(", ");
}

// Runs the event loop until the time limit, or until every stream has `until_frames` frames more
// than `before` counted and every take (when recording) `until_frames` frames, and (with
// `until_markers`) every one of `sensors` sensors announced valid markers that often.
void Stream_For(const Host_Options& options, const Stream_Monitor& monitor, const Stream_Monitor::Frame_Counts& before,
                const Take_Starter* takes, int sensors) {
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(static_cast<int>(options.seconds * 1000.0));
    QTimer enough_frames;
    std::map<int, int> recorded_at_markers;  // take frames when every sensor had its markers
    bool markers_seen = false;
    if (options.until_frames > 0 || options.until_markers > 0) {
        QObject::connect(&enough_frames, &QTimer::timeout, [&] {
            const bool frames = options.until_frames <= 0 || (monitor.Every_Stream_Has(options.until_frames, before) &&
                                                              (!takes || takes->Every_Take_Has(options.until_frames)));
            if (!markers_seen && options.until_markers > 0 &&
                monitor.Every_Sensor_Has_Valid_Markers(sensors, options.until_markers)) {
                markers_seen = true;
                if (takes) recorded_at_markers = takes->Recorded();
            }
            const bool markers = options.until_markers <= 0 ||
                                 (markers_seen && (!takes || takes->Every_Take_Has_More(recorded_at_markers, 2)));
            if (frames && markers) loop.quit();
        });
        enough_frames.start(50);
    }
    loop.exec();
}

// Frames of every stream since `before`.
QJsonArray Cycle_Summary(const Stream_Monitor& monitor, const Stream_Monitor::Frame_Counts& before) {
    QJsonArray streams;
    for (const auto& entry : monitor.Counts()) {
        const auto counted = before.find(entry.first);
        QJsonObject item;
        item["sensor"] = entry.first.first;
        item["stream"] = QString::fromStdString(entry.first.second);
        item["frames"] = entry.second - (counted == before.end() ? 0 : counted->second);
        streams.append(item);
    }
    return streams;
}

QJsonArray Values_Of(const float* values, int count) {
    QJsonArray array;
    for (int i = 0; i < count; ++i) array.append(values[i]);
    return array;
}

// Per sensor: how often it announced markers, and the last valid marker of each id.
QJsonArray Marker_Summary(const Stream_Monitor& monitor) {
    QJsonArray sensors;
    for (const auto& entry : monitor.Markers) {
        QJsonObject item;
        item["sensor"] = entry.first;
        item["announcements"] = entry.second.announcements;
        item["valid_announcements"] = entry.second.valid_announcements;
        QJsonArray markers;
        for (const auto& found : entry.second.last_by_id) {
            const zAruco_Marker& m = found.second;
            QJsonObject marker;
            marker["id"] = m.id;
            marker["valid"] = m.valid;
            marker["view_angle"] = m.view_angle;
            marker["transform"] = Values_Of(m.transform.data(), 16);  // column-major
            QJsonArray corners;
            for (const cml::vector2f& c : m.corners) corners.append(QJsonArray{c[0], c[1]});
            marker["corners"] = corners;
            markers.append(marker);
        }
        item["markers"] = markers;
        sensors.append(item);
    }
    return sensors;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Host_Options options;
    if (!Parse_Options(app.arguments(), options)) {
        std::fprintf(stderr, "usage: sensor_host --plugin <library> [--seconds s] [--streams a,b] "
                             "[--record prefix] [--keep-points n] [--destination d] [--until-frames n] [--cycles n] "
                             "[--verbose] [--markers] [--ir-markers] [--until-markers n] [--app-type t] [--thread-guard s]\n");
        return 2;
    }
    const bool recording = !options.record_prefix.isEmpty();
    if (recording && !options.streams.contains("points")) {
        std::fprintf(stderr, "sensor_host: a take records points frames: --record needs the points stream\n");
        return 2;
    }

    zLogger logger("sensor_host");
    logger.Console_Output = false;
    std::atomic<int> dropped{0};  // counted on the dropping sensor's thread
    QObject::connect(&logger, &zLogger::LogToWidget, [&dropped, &options](Log_Level, const QString& line) {
        if (line.contains("Dropped")) ++dropped;
        if (options.verbose) std::fprintf(stderr, "%s\n", qPrintable(line));
    });
    Global_Logger = &logger;  // the host's own lines (take headers); the plug-in gets it through the factory
    const std::set<QString> threads_at_start = Thread_Ids();
    const int threads_before = int(threads_at_start.size());

    QLibrary library(options.plugin);
    const auto create = reinterpret_cast<Create_Wrapper_Function>(library.resolve("Create_Wrapper"));
    if (create == nullptr) {
        std::fprintf(stderr, "sensor_host: %s\n", qPrintable(library.errorString()));
        return 1;
    }
    v3_App_Type app_type = v3_App_Type(options.app_type);
    cml::EulerOrder euler_order = cml::euler_order_xyz;
    double time_offset = 0.0;
    zDebug_Render_Data debug_data;
    Sensor_Plugin_Interface* wrapper =
        create(&app_type, true, QStringLiteral("sensor_host"), &logger, &euler_order, &time_offset, &debug_data);

    float driver_version = 0.0f;
    const bool drivers = wrapper->Find_Drivers(driver_version);
    QVector<Sensor_Base*> sensors = wrapper->Find_Sensors(0, false);

    Stream_Monitor monitor;
    Take_Starter take_starter(options.record_prefix, options.keep_points);
    QJsonArray cycles;
    int initialized = 0;
    std::vector<bool> watched(static_cast<size_t>(sensors.size()), false);
    for (int cycle = 0; cycle < options.cycles; ++cycle) {
        const Stream_Monitor::Frame_Counts before = monitor.Counts();
        int started = 0;
        for (int i = 0; i < sensors.size(); ++i) {
            Sensor_Base* sensor = sensors[i];
            // The frames markers are sought in: colour (choice 0) or infrared (choice 1).
            if (options.markers) sensor->Stream_Choices[options.ir_markers ? 1 : 0] = true;
            if (!sensor->Initialize()) continue;
            ++started;
            sensor->Drop_Warnings = true;
            for (const auto& s : Stream_Names) {
                if (options.streams.contains(s.name))
                    sensor->Set_Stream_Enabled(s.stream, options.destination, true, true);
            }
            if (options.markers) (options.ir_markers ? sensor->Markers_On_IR : sensor->Markers_On_Color) = true;
            if (!watched[static_cast<size_t>(i)]) {
                if (recording) take_starter.Watch(sensor);  // before the monitor, which hands the slots back
                monitor.Watch(sensor);
            }
            watched[static_cast<size_t>(i)] = true;
            sensor->start();
        }
        if (cycle == 0) initialized = started;
        if (!sensors.isEmpty()) Stream_For(options, monitor, before, recording ? &take_starter : nullptr, started);
        for (Sensor_Base* sensor : sensors) {
            sensor->Stop_All();
            sensor->Uninitialize();
        }
        QCoreApplication::processEvents();  // frames announced before the stop belong to this cycle
        if (options.cycles > 1) cycles.append(Cycle_Summary(monitor, before));
    }
    QCoreApplication::processEvents();
    const QJsonArray take_frames = take_starter.Frame_Counts();
    take_starter.Forget_All();
    monitor.Forget_All();
    for (Sensor_Base* sensor : sensors) delete sensor;
    const int sensor_count = sensors.size();
    sensors.clear();
    delete wrapper;
    QCoreApplication::processEvents();
    const Thread_Wait thread_wait = Wait_For_Plugin_Threads_To_End(threads_at_start, options.thread_guard);
    const QStringList threads_left = Thread_Names();
    const int threads_after = threads_left.size();
    if (!thread_wait.left.empty())
        std::fprintf(stderr, "sensor_host: plug-in threads still running %g s after the stop: %s\n",
                     options.thread_guard, qPrintable(Thread_Line(thread_wait.left)));
    if (options.verbose) {
        std::fprintf(stderr, "threads: %s\n", qPrintable(threads_left.join(", ")));
        std::fprintf(stderr, "pool threads, not waited for: %s\n", qPrintable(Thread_Line(thread_wait.pool)));
        std::fprintf(stderr, "threads waited for: %s\n", qPrintable(Thread_Line(thread_wait.waited_for)));
    }

    QJsonObject summary;
    summary["plugin"] = options.plugin;
    summary["drivers"] = drivers;
    summary["driver_version"] = driver_version;
    summary["sensors"] = sensor_count;
    summary["initialized"] = initialized;
    summary["seconds"] = options.seconds;
    summary["dropped"] = dropped.load();
    summary["threads_before"] = threads_before;
    summary["threads_after"] = threads_after;
    summary["thread_names"] = QJsonArray::fromStringList(threads_left);
    summary["pool_threads"] = Thread_List(thread_wait.pool);
    summary["threads_waited_for"] = Thread_List(thread_wait.waited_for);
    summary["threads_left"] = Thread_List(thread_wait.left);
    summary["streams"] = monitor.Summary();
    summary["takes"] = QJsonArray::fromStringList(take_starter.Takes());
    summary["take_frames"] = take_frames;
    const QStringList refusals = take_starter.Refusals();
    for (const QString& line : refusals) std::fprintf(stderr, "sensor_host: %s\n", qPrintable(line));
    summary["takes_refused"] = QJsonArray::fromStringList(refusals);
    if (options.cycles > 1) summary["cycles"] = cycles;
    if (options.markers) summary["markers"] = Marker_Summary(monitor);
    Global_Logger = nullptr;
    // On a line of its own: plug-ins may have written to standard output without a line end.
    std::printf("\n%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}
