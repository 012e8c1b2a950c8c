#pragma once
// The host side of a sensor's ToGUI signals: counts the frames of every stream per sensor,
// checks their sizes and timestamps, measures how long each announcement waited in the queue
// and hands each ring slot back at once.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QObject>
#include <QVector>

#include "Sensor_Base.h"

struct Stream_Statistics {
    int frames = 0;
    int width = 0;
    int height = 0;
    bool sizes_constant = true;
    bool rising = true;
    double first_time = 0.0;
    double last_time = 0.0;
    double max_gap = 0.0;  // seconds between consecutive frames
    std::vector<double> first_times;  // timestamps of the first First_Times_Kept frames
    // Queue lag: seconds from the announcement on the sensor's thread to this monitor's slot.
    int lag_frames = 0;  // frames whose announcement time is known
    double lag_total = 0.0;
    double lag_max = 0.0;
};

constexpr int First_Times_Kept = 120;

// The marker announcements of one sensor.
struct Marker_Statistics {
    int announcements = 0;
    int valid_announcements = 0;               // announcements with at least one valid marker
    std::map<int, zAruco_Marker> last_by_id;   // the last valid marker of each id (else the last seen)
};

class Stream_Monitor : public QObject {
    Q_OBJECT

public:
    // Connects to the sensor's ToGUI signals (string-based, queued to this object's thread).
    void Watch(Sensor_Base* sensor);
    void Forget_All();
    using Stream_Key = std::pair<int, std::string>;  // (sensor id, stream name)
    using Frame_Counts = std::map<Stream_Key, int>;

    // True when every watched sensor has shown a stream and every stream seen has at least
    // `frames` frames more than `before` counted.
    bool Every_Stream_Has(int frames, const Frame_Counts& before = {}) const;
    // The frames of every stream seen so far.
    Frame_Counts Counts() const;
    // True when each of `sensors` sensors announced valid markers at least `announcements` times.
    bool Every_Sensor_Has_Valid_Markers(int sensors, int announcements) const;
    // One entry per stream: frames, size, whether sizes stayed and stamps rose, rate, largest gap,
    // mean and largest queue lag.
    QJsonArray Summary() const;
    // The largest queue lag (seconds) of any frame handled since the previous call.
    double Take_Lag_Window();
    // Starts the lag statistics of every stream afresh (frame counts stay).
    void Restart_Lag();

    std::map<Stream_Key, Stream_Statistics> Statistics;
    // sensor id -> its marker announcements.
    std::map<int, Marker_Statistics> Markers;

public slots:
    void On_Color(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height, float ms);
    void On_IR(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height, float ms);
    void On_Depth(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, UINT16* raw, int width, int height,
                  float ms);
    void On_Points(int sensor_id, int buffer_id, int texture_buffer_id, double timestamp, float* points, float* uvs,
                   BYTE* rgb, int width_points, int height_points, int width_rgb, int height_rgb, float ms);
    void On_Bodies(int sensor_id, int buffer_id, const QVector<zBody_raw>& bodies, float ms);
    void On_Markers(int sensor_id, QVector<zAruco_Marker> markers);

private:
    // When each ring slot of each stream was last announced (steady-clock ns, 0 for never);
    // written on the sensors' threads.
    using Announce_Times = std::array<std::atomic<int64_t>, Stream_Type_Count * Sensor_Ring_Size>;
    struct Watched {
        Sensor_Base* sensor = nullptr;
        std::array<Stream_Statistics*, Stream_Type_Count> statistics{};  // nodes of Statistics, found once
    };

    static void Mark_Announced(Announce_Times& times, zStreamType stream, int buffer_id);
    Stream_Statistics& Statistics_Of(int sensor_id, zStreamType type);
    void Count(int sensor_id, zStreamType type, int buffer_id, double timestamp, int width, int height,
               bool has_data);
    void Count_Lag(Stream_Statistics& s, int sensor_id, zStreamType type, int buffer_id);
    void Give_Back(int sensor_id, zStreamType stream, int buffer_id);

    std::map<int, Watched> sensors;
    // Kept until the monitor goes: a direct connection may still be writing when Forget_All returns.
    std::map<int, std::unique_ptr<Announce_Times>> announced;
    double lag_window = 0.0;
};
