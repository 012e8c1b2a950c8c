#pragma once
// Counts the plug-ins' "Dropped <stream> frame" log lines as they are printed (on the dropping
// thread): per phase of the run, per stream, per sensor and per second.

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

class Drop_Tally {
public:
    enum Phase { Initialising, Starting, Steady, Stopping, Phase_Count };

    Drop_Tally();
    // Drops counted from now on belong to `phase`.
    void Enter(Phase phase) { current.store(phase); }
    // Counts `line` when it is a drop warning; safe from any thread.
    void Count_Line(const QString& line);
    int Total() const;
    // Drops per second since construction; seconds without drops are 0.
    std::vector<int> Per_Second() const;
    // {"total", "<phase>": {"<stream>": n}, "by_sensor": {"<id>": n}}
    QJsonObject Summary() const;

private:
    std::atomic<int> current{Initialising};
    QElapsedTimer clock;
    mutable std::mutex lock;
    int total = 0;
    std::map<QString, int> by_stream[Phase_Count];
    std::map<int, int> by_sensor;  // -1: dropped on a thread that is not a sensor's
    std::vector<int> per_second;
};
