#pragma once
// The host side of a sensor's ToGUI signals: counts the frames of every stream per sensor,
// checks their sizes and timestamps and hands each ring slot back at once.

#include <map>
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
    // One entry per stream: frames, size, whether sizes stayed and stamps rose, rate, largest gap.
    QJsonArray Summary() const;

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
    void On_Bodies(int sensor_id, int buffer_id, QVector<zBody_raw> bodies, float ms);
    void On_Markers(int sensor_id, QVector<zAruco_Marker> markers);

private:
    void Count(int sensor_id, const char* stream, double timestamp, int width, int height, bool has_data);
    void Give_Back(int sensor_id, zStreamType stream, int buffer_id);

    std::map<int, Sensor_Base*> sensors;
};
