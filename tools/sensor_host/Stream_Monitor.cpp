#include "Stream_Monitor.h"

#include <chrono>

#include <QJsonObject>

namespace {

int64_t Now_Ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* Stream_Name(zStreamType type) {
    switch (type) {
        case zStream_Color: return "color";
        case zStream_IR: return "ir";
        case zStream_Depth: return "depth";
        case zStream_Points: return "points";
        default: return "bodies";
    }
}

bool Valid_Slot(int buffer_id) { return buffer_id >= 0 && buffer_id < Sensor_Ring_Size; }

}  // namespace

void Stream_Monitor::Mark_Announced(Announce_Times& times, zStreamType stream, int buffer_id) {
    if (Valid_Slot(buffer_id)) times[size_t(stream) * Sensor_Ring_Size + size_t(buffer_id)].store(Now_Ns());
}

void Stream_Monitor::Watch(Sensor_Base* sensor) {
    sensors[sensor->Sensor_ID].sensor = sensor;
    std::unique_ptr<Announce_Times>& slot_times = announced[sensor->Sensor_ID];
    if (!slot_times) {
        slot_times = std::make_unique<Announce_Times>();
        for (auto& t : *slot_times) t.store(0);
    }
    Announce_Times* times = slot_times.get();
    // Direct: runs on the announcing thread, before the queued slot below is even posted.
    connect(sensor, &Sensor_Base::ToGUI_New_Color, this,
            [times](int, int buffer_id) { Mark_Announced(*times, zStream_Color, buffer_id); }, Qt::DirectConnection);
    connect(sensor, &Sensor_Base::ToGUI_New_IR, this,
            [times](int, int buffer_id) { Mark_Announced(*times, zStream_IR, buffer_id); }, Qt::DirectConnection);
    connect(sensor, &Sensor_Base::ToGUI_New_Depth, this,
            [times](int, int buffer_id) { Mark_Announced(*times, zStream_Depth, buffer_id); }, Qt::DirectConnection);
    connect(sensor, &Sensor_Base::ToGUI_New_Points, this,
            [times](int, int buffer_id) { Mark_Announced(*times, zStream_Points, buffer_id); }, Qt::DirectConnection);
    connect(sensor, &Sensor_Base::ToGUI_New_Bodies_Raw, this,
            [times](int, int buffer_id) { Mark_Announced(*times, zStream_Bodies, buffer_id); }, Qt::DirectConnection);
    connect(sensor, SIGNAL(ToGUI_New_Color(int, int, double, BYTE*, int, int, float)), this,
            SLOT(On_Color(int, int, double, BYTE*, int, int, float)), Qt::QueuedConnection);
    connect(sensor, SIGNAL(ToGUI_New_IR(int, int, double, BYTE*, int, int, float)), this,
            SLOT(On_IR(int, int, double, BYTE*, int, int, float)), Qt::QueuedConnection);
    connect(sensor, SIGNAL(ToGUI_New_Depth(int, int, double, BYTE*, UINT16*, int, int, float)), this,
            SLOT(On_Depth(int, int, double, BYTE*, UINT16*, int, int, float)), Qt::QueuedConnection);
    connect(sensor,
            SIGNAL(ToGUI_New_Points(int, int, int, double, float*, float*, BYTE*, int, int, int, int, float)), this,
            SLOT(On_Points(int, int, int, double, float*, float*, BYTE*, int, int, int, int, float)),
            Qt::QueuedConnection);
    connect(sensor, SIGNAL(ToGUI_New_Bodies_Raw(int, int, QVector<zBody_raw>, float)), this,
            SLOT(On_Bodies(int, int, QVector<zBody_raw>, float)), Qt::QueuedConnection);
    connect(sensor, SIGNAL(ToGUI_New_Markers(int, QVector<zAruco_Marker>)), this,
            SLOT(On_Markers(int, QVector<zAruco_Marker>)), Qt::QueuedConnection);
}

void Stream_Monitor::Forget_All() {
    for (auto& entry : sensors) disconnect(entry.second.sensor, nullptr, this, nullptr);
    sensors.clear();
}

bool Stream_Monitor::Every_Stream_Has(int frames, const Frame_Counts& before) const {
    if (Statistics.empty()) return false;
    for (const auto& sensor : sensors) {
        const auto first = Statistics.lower_bound({sensor.first, std::string()});
        if (first == Statistics.end() || first->first.first != sensor.first) return false;  // nothing seen yet
    }
    for (const auto& entry : Statistics) {
        const auto counted = before.find(entry.first);
        const int earlier = counted == before.end() ? 0 : counted->second;
        if (entry.second.frames - earlier < frames) return false;
    }
    return true;
}

Stream_Monitor::Frame_Counts Stream_Monitor::Counts() const {
    Frame_Counts counts;
    for (const auto& entry : Statistics) counts[entry.first] = entry.second.frames;
    return counts;
}

bool Stream_Monitor::Every_Sensor_Has_Valid_Markers(int sensors, int announcements) const {
    if (sensors < 1 || static_cast<int>(Markers.size()) < sensors) return false;
    for (const auto& entry : Markers)
        if (entry.second.valid_announcements < announcements) return false;
    return true;
}

Stream_Statistics& Stream_Monitor::Statistics_Of(int sensor_id, zStreamType type) {
    const auto found = sensors.find(sensor_id);
    if (found == sensors.end()) return Statistics[{sensor_id, Stream_Name(type)}];
    Stream_Statistics*& cached = found->second.statistics[size_t(type)];
    if (cached == nullptr) cached = &Statistics[{sensor_id, Stream_Name(type)}];
    return *cached;
}

void Stream_Monitor::Count(int sensor_id, zStreamType type, int buffer_id, double timestamp, int width, int height,
                           bool has_data) {
    Stream_Statistics& s = Statistics_Of(sensor_id, type);
    if (s.frames == 0) {
        s.width = width;
        s.height = height;
        s.first_time = timestamp;
    } else {
        if (timestamp <= s.last_time) s.rising = false;
        if (timestamp - s.last_time > s.max_gap) s.max_gap = timestamp - s.last_time;
        if (width != s.width || height != s.height) s.sizes_constant = false;
    }
    if (!has_data || width <= 0 || height <= 0) s.sizes_constant = false;
    if (s.frames < First_Times_Kept) s.first_times.push_back(timestamp);
    s.last_time = timestamp;
    ++s.frames;
    Count_Lag(s, sensor_id, type, buffer_id);
}

void Stream_Monitor::Count_Lag(Stream_Statistics& s, int sensor_id, zStreamType type, int buffer_id) {
    const auto times = announced.find(sensor_id);
    if (times == announced.end() || !Valid_Slot(buffer_id)) return;
    const int64_t at = (*times->second)[size_t(type) * Sensor_Ring_Size + size_t(buffer_id)].load();
    if (at == 0) return;
    const double lag = double(Now_Ns() - at) * 1e-9;
    ++s.lag_frames;
    s.lag_total += lag;
    if (lag > s.lag_max) s.lag_max = lag;
    if (lag > lag_window) lag_window = lag;
}

void Stream_Monitor::Give_Back(int sensor_id, zStreamType stream, int buffer_id) {
    const auto found = sensors.find(sensor_id);
    if (found != sensors.end()) found->second.sensor->Return_Buffer(stream, buffer_id);
}

void Stream_Monitor::On_Color(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height,
                              float) {
    Count(sensor_id, zStream_Color, buffer_id, timestamp, width, height, rgb != nullptr);
    Give_Back(sensor_id, zStream_Color, buffer_id);
}

void Stream_Monitor::On_IR(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height, float) {
    Count(sensor_id, zStream_IR, buffer_id, timestamp, width, height, rgb != nullptr);
    Give_Back(sensor_id, zStream_IR, buffer_id);
}

void Stream_Monitor::On_Depth(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, UINT16* raw, int width,
                              int height, float) {
    Count(sensor_id, zStream_Depth, buffer_id, timestamp, width, height, rgb != nullptr && raw != nullptr);
    Give_Back(sensor_id, zStream_Depth, buffer_id);
}

void Stream_Monitor::On_Points(int sensor_id, int buffer_id, int, double timestamp, float* points, float*, BYTE*,
                               int width_points, int height_points, int, int, float) {
    Count(sensor_id, zStream_Points, buffer_id, timestamp, width_points, height_points, points != nullptr);
    Give_Back(sensor_id, zStream_Points, buffer_id);
}

void Stream_Monitor::On_Bodies(int sensor_id, int buffer_id, const QVector<zBody_raw>& bodies, float) {
    const auto found = sensors.find(sensor_id);
    const double timestamp =
        found != sensors.end() && Valid_Slot(buffer_id) ? found->second.sensor->Bodies_Ring[buffer_id].Timestamp : 0.0;
    Count(sensor_id, zStream_Bodies, buffer_id, timestamp, bodies.size(), 1, true);
    Give_Back(sensor_id, zStream_Bodies, buffer_id);
}

void Stream_Monitor::On_Markers(int sensor_id, QVector<zAruco_Marker> markers) {
    Marker_Statistics& s = Markers[sensor_id];
    ++s.announcements;
    bool any_valid = false;
    for (const zAruco_Marker& m : markers) {
        any_valid = any_valid || m.valid;
        auto known = s.last_by_id.find(m.id);
        if (m.valid || known == s.last_by_id.end() || !known->second.valid) s.last_by_id[m.id] = m;
    }
    if (any_valid) ++s.valid_announcements;
}

QJsonArray Stream_Monitor::Summary() const {
    QJsonArray streams;
    for (const auto& entry : Statistics) {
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
        item["lag_mean_ms"] = s.lag_frames > 0 ? 1000.0 * s.lag_total / s.lag_frames : 0.0;
        item["lag_max_ms"] = 1000.0 * s.lag_max;
        streams.append(item);
    }
    return streams;
}

double Stream_Monitor::Take_Lag_Window() {
    const double lag = lag_window;
    lag_window = 0.0;
    return lag;
}

void Stream_Monitor::Restart_Lag() {
    for (auto& entry : Statistics) {
        entry.second.lag_frames = 0;
        entry.second.lag_total = 0.0;
        entry.second.lag_max = 0.0;
    }
    lag_window = 0.0;
}
