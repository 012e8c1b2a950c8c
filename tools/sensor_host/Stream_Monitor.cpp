#include "Stream_Monitor.h"

#include <QJsonObject>

void Stream_Monitor::Watch(Sensor_Base* sensor) {
    sensors[sensor->Sensor_ID] = sensor;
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
    for (auto& entry : sensors) disconnect(entry.second, nullptr, this, nullptr);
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

void Stream_Monitor::Count(int sensor_id, const char* stream, double timestamp, int width, int height,
                           bool has_data) {
    Stream_Statistics& s = Statistics[{sensor_id, stream}];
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
}

void Stream_Monitor::Give_Back(int sensor_id, zStreamType stream, int buffer_id) {
    auto found = sensors.find(sensor_id);
    if (found != sensors.end()) found->second->Return_Buffer(stream, buffer_id);
}

void Stream_Monitor::On_Color(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height,
                              float) {
    Count(sensor_id, "color", timestamp, width, height, rgb != nullptr);
    Give_Back(sensor_id, zStream_Color, buffer_id);
}

void Stream_Monitor::On_IR(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height, float) {
    Count(sensor_id, "ir", timestamp, width, height, rgb != nullptr);
    Give_Back(sensor_id, zStream_IR, buffer_id);
}

void Stream_Monitor::On_Depth(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, UINT16* raw, int width,
                              int height, float) {
    Count(sensor_id, "depth", timestamp, width, height, rgb != nullptr && raw != nullptr);
    Give_Back(sensor_id, zStream_Depth, buffer_id);
}

void Stream_Monitor::On_Points(int sensor_id, int buffer_id, int texture_buffer_id, double timestamp, float* points,
                               float*, BYTE*, int width_points, int height_points, int, int, float) {
    Count(sensor_id, "points", timestamp, width_points, height_points, points != nullptr);
    Give_Back(sensor_id, zStream_Points, buffer_id);
    (void)texture_buffer_id;
}

void Stream_Monitor::On_Bodies(int sensor_id, int buffer_id, QVector<zBody_raw> bodies, float) {
    auto found = sensors.find(sensor_id);
    const double timestamp =
        found != sensors.end() && buffer_id >= 0 && buffer_id < Sensor_Ring_Size
            ? found->second->Bodies_Ring[buffer_id].Timestamp
            : 0.0;
    Count(sensor_id, "bodies", timestamp, bodies.size(), 1, true);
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
        streams.append(item);
    }
    return streams;
}
