#pragma once
#include <initializer_list>
#include <utility>

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tarnel_test {

// The system environment with SIMCAM_CONFIG pointing at `devices_config`, or removed when it is empty.
QProcessEnvironment Host_Environment(const QString& devices_config);

// Host arguments that stream until every stream has `frames` frames. The run's time limit, well
// below the one of Run_Sensor_Host, only guards against a hang.
QStringList Until_Frames(int frames);

// Runs `host` with `--plugin plugin` and `arguments`; returns the JSON summary on its last output
// line (empty object when it does not finish within `timeout_ms`, when given) and expects exit code 0.
QJsonObject Run_Sensor_Host(const QString& host, const QString& plugin, const QStringList& arguments,
                            const QProcessEnvironment& environment, int timeout_ms = 0);

// The summary's entry for `stream` of `sensor`; empty when the host did not report it.
QJsonObject Stream_Of(const QJsonObject& summary, int sensor, const QString& stream);

struct Expected_Stream {
    const char* stream;
    int width, height;
};

// Expects each stream of sensors 0 .. sensors - 1 reported with at least `min_frames` frames,
// rising timestamps, constant sizes and the given size.
void Expect_Streams(const QJsonObject& summary, int sensors, std::initializer_list<Expected_Stream> expected,
                    int min_frames);

// Expects `sensors` sensors found and initialised, and the host's count of dropped frames
// reported. Whether a host keeps up without drops depends on the machine's load: a bench figure.
void Expect_Sensors_Initialized(const QJsonObject& summary, int sensors);

// Whether `file` (a shared object's file name) is an OpenMP, TBB or OpenCV core runtime, whose
// worker pools live until the process ends.
bool Is_Pool_Runtime_File(const QString& file);

// Expects the host's report on the threads started since the plug-in loaded: pool threads (not
// waited for) all started in a pool runtime, no thread of a pool runtime among those waited for.
void Expect_Host_Thread_Report(const QJsonObject& summary);

// Expects the thread report, and no thread but library worker pools left after the plug-in's stop,
// but for at most one thread of each name in `kept` (a plug-in's thread kept for the process).
void Expect_Only_Host_Threads(const QJsonObject& summary, const QStringList& kept = {});

// Expects a summary without sensors or streams whose run left no thread behind.
void Expect_No_Sensor_And_No_Thread_Left(const QJsonObject& summary);

// Advanced sensor settings of the host under the configuration folder `home`: the same values in
// the group of each sensor named.
void Write_Host_Settings(const QString& home, std::initializer_list<const char*> sensors,
                         std::initializer_list<std::pair<const char*, int>> values);

// Writes `text` to `path`; false when the file cannot be written.
bool Write_Text_File(const QString& path, const char* text);

}  // namespace tarnel_test
