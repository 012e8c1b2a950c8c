#include "Drop_Tally.h"

#include <QThread>

#include "Sensor_Base.h"

namespace {

const char* const Phase_Names[] = {"initialising", "starting", "steady", "stopping"};

// "<stream>" of a "... Dropped <stream> frame ..." line, else empty.
QString Dropped_Stream(const QString& line) {
    static const QString marker = QStringLiteral("Dropped ");
    const int at = line.indexOf(marker);
    if (at < 0) return QString();
    const int from = at + marker.size();
    const int end = line.indexOf(QLatin1Char(' '), from);
    if (end < 0 || line.mid(end + 1, 5) != QLatin1String("frame")) return QString();
    return line.mid(from, end - from);
}

}  // namespace

Drop_Tally::Drop_Tally() { clock.start(); }

void Drop_Tally::Count_Line(const QString& line) {
    const QString stream = Dropped_Stream(line);
    if (stream.isEmpty()) return;
    const auto* sensor = dynamic_cast<const Sensor_Base*>(QThread::currentThread());
    const int sensor_id = sensor != nullptr ? sensor->Sensor_ID : -1;
    const size_t second = size_t(clock.elapsed() / 1000);
    std::lock_guard<std::mutex> guard(lock);
    ++total;
    ++by_stream[current.load()][stream];
    ++by_sensor[sensor_id];
    if (per_second.size() <= second) per_second.resize(second + 1, 0);
    ++per_second[second];
}

int Drop_Tally::Total() const {
    std::lock_guard<std::mutex> guard(lock);
    return total;
}

std::vector<int> Drop_Tally::Per_Second() const {
    std::lock_guard<std::mutex> guard(lock);
    return per_second;
}

QJsonObject Drop_Tally::Summary() const {
    std::lock_guard<std::mutex> guard(lock);
    QJsonObject summary;
    summary["total"] = total;
    for (int phase = 0; phase < Phase_Count; ++phase) {
        QJsonObject streams;
        for (const auto& entry : by_stream[phase]) streams[entry.first] = entry.second;
        summary[Phase_Names[phase]] = streams;
    }
    QJsonObject sensors;
    for (const auto& entry : by_sensor) sensors[QString::number(entry.first)] = entry.second;
    summary["by_sensor"] = sensors;
    return summary;
}
