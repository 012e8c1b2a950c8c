#include "Take_Starter.h"

#include <cstdint>
#include <vector>

#include <QJsonObject>

#include "TVX_Host_Header.h"
#include "recorder_TVX.h"

namespace {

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

TVX_Host_Header Header_Of(Sensor_Base& sensor) {
    TVX_Host_Header header;
    header.sensor_code = Sensor_Code_Of_Type(sensor.Type);
    header.calibration = sensor.Calibration.Data;
    header.frame_rate = static_cast<float>(sensor.Max_FPS_Depth);
    header.dir_vecs = Flatten(sensor.Points.Direction_Vectors);
    header.depth_min = sensor.Get_Min_Depth();
    header.depth_max = sensor.Get_Max_Depth();
    header.compress_tables = false;  // plain tables: a full-size direction table is above one compressed block
    return header;
}

}  // namespace

void Take_Starter::Watch(Sensor_Base* sensor) {
    Take& take = takes[sensor->Sensor_ID];
    take.sensor = sensor;
    take.path = QString("%1_%2.tvx").arg(prefix).arg(sensor->Sensor_ID);
    connect(sensor,
            SIGNAL(ToGUI_New_Points(int, int, int, double, float*, float*, BYTE*, int, int, int, int, float)), this,
            SLOT(On_Points(int, int, int, double, float*, float*, BYTE*, int, int, int, int, float)),
            Qt::QueuedConnection);
}

void Take_Starter::Forget_All() {
    for (auto& entry : takes) {
        disconnect(entry.second.sensor, nullptr, this, nullptr);
        entry.second.sensor = nullptr;
        entry.second.points_file.reset();
    }
}

QStringList Take_Starter::Takes() const {
    QStringList paths;
    for (const auto& entry : takes)
        if (entry.second.started) paths.append(entry.second.path);
    return paths;
}

bool Take_Starter::Every_Take_Has(int frames) const {
    for (const auto& entry : takes)
        if (!entry.second.started || entry.second.recorded < frames) return false;
    return true;
}

std::map<int, int> Take_Starter::Recorded() const {
    std::map<int, int> counts;
    for (const auto& entry : takes)
        if (entry.second.started) counts[entry.first] = entry.second.recorded;
    return counts;
}

bool Take_Starter::Every_Take_Has_More(const std::map<int, int>& before, int frames) const {
    for (const auto& counted : before) {
        const auto take = takes.find(counted.first);
        if (take != takes.end() && take->second.recorded < counted.second + frames) return false;
    }
    return true;
}

QStringList Take_Starter::Refusals() const {
    QStringList lines;
    for (const auto& entry : takes) {
        if (!entry.second.started)
            lines.append(QString("No take recorded for sensor %1: %2").arg(entry.first).arg(entry.second.refusal));
    }
    return lines;
}

QJsonArray Take_Starter::Frame_Counts() const {
    QJsonArray counts;
    for (const auto& entry : takes) {
        const Take& take = entry.second;
        if (!take.started || take.sensor == nullptr || take.sensor->TVX_Recorder == nullptr) continue;
        const recorder_TVX& recorder = *take.sensor->TVX_Recorder;
        QJsonObject item;
        item["path"] = take.path;
        item["accepted"] = int(recorder.accepted_frames);
        item["refused"] = int(recorder.dropped_frames);
        item["written"] = recorder.writer->Frames_In_File();
        counts.append(item);
    }
    return counts;
}

void Take_Starter::On_Points(int sensor_id, int, int, double timestamp, float* points, float*, BYTE*,
                             int width_points, int height_points, int, int, float) {
    auto found = takes.find(sensor_id);
    if (found == takes.end() || found->second.sensor == nullptr || points == nullptr) return;
    Take& take = found->second;
    if (!take.started) {
        take.started = Start(take, width_points, height_points);
        return;  // this frame was handled before the take was open
    }
    if (take.keeping) ++take.recorded;
    Keep_Points(take, timestamp, points, width_points, height_points);
}

// The frame that arrives here was handled by the sensor after its calibration and direction
// table were set, so both are read as they will stay for the take.
bool Take_Starter::Start(Take& take, int width, int height) {
    Sensor_Base& sensor = *take.sensor;
    const size_t cells = size_t(width) * size_t(height);
    if (sensor.Points.Direction_Vectors.size() != cells) {
        take.refusal = QString("its direction table holds %1 directions for a %2 x %3 points grid")
                           .arg(sensor.Points.Direction_Vectors.size())
                           .arg(width)
                           .arg(height);
        return false;
    }
    if (!Begin_TVX_Recording(*sensor.TVX_Recorder, take.path.toStdString(), Header_Of(sensor), true)) {
        take.refusal = QString("the take file %1 could not be started").arg(take.path);
        return false;
    }
    if (keep_frames > 0) {
        QString points_path = take.path;
        points_path.replace(points_path.size() - 4, 4, ".points");
        take.points_file = std::make_unique<QFile>(points_path);
        if (!take.points_file->open(QIODevice::WriteOnly)) take.points_file.reset();
    }
    sensor.TVX_On = true;
    // Points frames already queued here were handled before the take opened: keep only those
    // that arrive after this call, which is queued behind them.
    const int sensor_id = sensor.Sensor_ID;
    QMetaObject::invokeMethod(
        this,
        [this, sensor_id] {
            auto found = takes.find(sensor_id);
            if (found != takes.end()) found->second.keeping = true;
        },
        Qt::QueuedConnection);
    return true;
}

// Per frame: f64 timestamp, i32 width, i32 height, width x height x 3 f32 (host byte order).
void Take_Starter::Keep_Points(Take& take, double timestamp, const float* points, int width, int height) {
    if (!take.points_file || !take.keeping || take.kept >= keep_frames) return;
    const int32_t size[2] = {width, height};
    take.points_file->write(reinterpret_cast<const char*>(&timestamp), sizeof timestamp);
    take.points_file->write(reinterpret_cast<const char*>(size), sizeof size);
    take.points_file->write(reinterpret_cast<const char*>(points), qint64(width) * height * 3 * qint64(sizeof(float)));
    if (++take.kept == keep_frames) take.points_file.reset();
}
