#pragma once
// Starts a sensor's take once the sensor has shown it can fill one: on its first points frame,
// when its calibration and direction table are in place. A sensor that never delivers points
// frames, or whose direction table does not fit its points grid, gets no take and a reason.
// Optionally keeps the live points of the first frames of each take beside it.

#include <QFile>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "Sensor_Base.h"

class Take_Starter : public QObject {
    Q_OBJECT

public:
    // Takes are written to "<prefix>_<sensor id>.tvx"; with `keep_frames` above 0 the live points
    // of that many frames after the start go to "<prefix>_<sensor id>.points".
    Take_Starter(QString prefix, int keep_frames) : prefix(std::move(prefix)), keep_frames(keep_frames) {}

    // Connect before anything that hands the points slots back (queued slots run in connection order).
    void Watch(Sensor_Base* sensor);
    void Forget_All();

    QStringList Takes() const;
    // True when every watched sensor's take is open and has been handed `frames` points frames.
    bool Every_Take_Has(int frames) const;
    // Points frames each open take has been handed so far, by sensor id.
    std::map<int, int> Recorded() const;
    // True when every take counted in `before` has been handed `frames` points frames more.
    bool Every_Take_Has_More(const std::map<int, int>& before, int frames) const;
    // One line per watched sensor without a take.
    QStringList Refusals() const;
    // Per open take, once its sensor stopped recording (before Forget_All): the path, the frames
    // its recorder accepted and refused, and those its writer put in the file.
    QJsonArray Frame_Counts() const;

public slots:
    void On_Points(int sensor_id, int buffer_id, int texture_buffer_id, double timestamp, float* points, float* uvs,
                   BYTE* rgb, int width_points, int height_points, int width_rgb, int height_rgb, float ms);

private:
    struct Take {
        Sensor_Base* sensor = nullptr;
        QString path;
        QString refusal = "it delivered no points frames";
        bool started = false;
        bool keeping = false;  // the frames queued before the take opened have been passed
        int kept = 0;
        int recorded = 0;      // points frames handled after the take opened
        std::unique_ptr<QFile> points_file;
    };

    bool Start(Take& take, int width, int height);
    void Keep_Points(Take& take, double timestamp, const float* points, int width, int height);

    QString prefix;
    int keep_frames = 0;
    std::map<int, Take> takes;  // by sensor id
};
