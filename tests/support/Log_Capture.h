#pragma once
// A console-less logger installed as Global_Logger while it lives, keeping every line it
// hands to the log view (LogToWidget) with its level. Lines may come from any thread.

#include <memory>
#include <vector>

#include <QMutex>
#include <QString>
#include <QStringList>

#include "zLogger.h"

namespace tarnel_test {

// What the capturing logger adds to a line and where else it writes.
struct Log_Options {
    bool timestamps = true;      // "hh:mm:ss:zzz - " before lines of level 1 to 3
    bool level_prefixes = true;  // "Info:    ", "Warning: ", "ERROR:   "
    bool file_output = false;    // also the logger's file under the documents folder

    Log_Options& No_Timestamps() {
        timestamps = false;
        return *this;
    }
    Log_Options& No_Level_Prefixes() {
        level_prefixes = false;
        return *this;
    }
    Log_Options& With_File_Output() {
        file_output = true;
        return *this;
    }
};

struct Log_Line {
    Log_Level level;
    QString text;
};

class Log_Capture {
public:
    explicit Log_Capture(Log_Options options = Log_Options());
    ~Log_Capture();
    Log_Capture(const Log_Capture&) = delete;
    Log_Capture& operator=(const Log_Capture&) = delete;

    // The completed lines so far, without their line feed.
    std::vector<Log_Line> Entries() const;
    QStringList Lines() const;
    // Lines (of the level) that contain the text.
    int Count(const QString& text) const;
    int Count(Log_Level level, const QString& text) const;
    bool Contains(const QString& text) const;
    bool Contains(Log_Level level, const QString& text) const;
    void Clear();

    zLogger* Logger() const { return m_logger.get(); }

private:
    void Add(Log_Level level, const QString& text);

    mutable QMutex m_lock;
    std::vector<Log_Line> m_entries;
    zLogger* m_saved;
    std::unique_ptr<zLogger> m_logger;  // last: gone before the lines it feeds
};

}  // namespace tarnel_test
