#include "Process_Probe.h"

#include <malloc.h>
#include <unistd.h>

#include <cstring>

#include <QDir>
#include <QFile>

namespace process_probe {

namespace {

constexpr double MB = 1024.0 * 1024.0;

QByteArray Read_All(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "<field>:   <n> kB" of a /proc text in megabytes.
double Field_MB(const QByteArray& text, const char* field) {
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(field)) return line.mid(int(std::strlen(field))).trimmed().split(' ')[0].toDouble() / 1024.0;
    }
    return 0.0;
}

}  // namespace

double Status_MB(const char* field) { return Field_MB(Read_All(QStringLiteral("/proc/self/status")), field); }

QJsonObject Memory() {
    const QByteArray rollup = Read_All(QStringLiteral("/proc/self/smaps_rollup"));
    const struct mallinfo2 heap = mallinfo2();
    QJsonObject memory;
    memory["rss_mb"] = Field_MB(rollup, "Rss:");
    memory["anonymous_mb"] = Field_MB(rollup, "Anonymous:");
    memory["file_mb"] = Field_MB(rollup, "Rss:") - Field_MB(rollup, "Anonymous:");
    memory["heap_in_use_mb"] = double(heap.uordblks + heap.hblkhd) / MB;
    memory["heap_mmapped_mb"] = double(heap.hblkhd) / MB;
    memory["heap_free_held_mb"] = double(heap.fordblks) / MB;
    return memory;
}

Thread_Times Main_Thread() {
    // run time, wait time (ns), time slices
    const QList<QByteArray> fields =
        Read_All(QStringLiteral("/proc/self/task/%1/schedstat").arg(getpid())).trimmed().split(' ');
    Thread_Times times;
    if (fields.size() >= 2) {
        times.cpu = fields[0].toDouble() * 1e-9;
        times.wait = fields[1].toDouble() * 1e-9;
    }
    return times;
}

std::map<QString, double> Cpu_By_Thread_Name() {
    std::map<QString, double> by_name;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = Read_All(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() < 13) continue;
        by_name[QString::fromUtf8(stat.mid(open + 1, close - open - 1))] += (rest[11].toDouble() + rest[12].toDouble()) / tick;
    }
    return by_name;
}

}  // namespace process_probe
