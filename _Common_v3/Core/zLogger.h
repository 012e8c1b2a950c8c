// The process logger: printf-style lines with a level, written to the console, the log
// file and the log view (LogToWidget), with a sound request for warnings and errors.
#pragma once

#include <climits>
#include <cstdarg>
#include <vector>

#include <QFile>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include "Win_Console.h"

// 0 plain text, 1 info, 2 warning, 3 error.
typedef int Log_Level;

class zLogger : public QObject {
    Q_OBJECT

public:
    // Opens "<documents>/Tarnel/<name>.log" (blanks in the name become "_"), after moving
    // the previous run's file to "<documents>/Tarnel/old/".
    explicit zLogger(QString program_name);
    ~zLogger() override;

    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // As Print, without a sound request.
    void Print_Silent(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Write_Line(int level, bool sound_allowed, QString text);

    // Keeps the lines the calling thread prints (Print, Print_Silent) from its making until
    // Stop, in their order, instead of writing them; Release writes them (on any thread), as
    // does the destructor. Lets work done side by side log as if it was done in turn.
    class Hold {
    public:
        explicit Hold(zLogger* logger);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // On the thread that made it: later lines are written again.
        void Stop();
        // Stop (where still on), then writes the lines kept.
        void Release();
        // Stop (where still on), and the lines kept are forgotten.
        void Drop();

    private:
        friend class zLogger;
        struct Line {
            int level;
            bool sound_allowed;
            QString text;
        };
        zLogger* logger_;
        std::vector<Line> lines_;
        bool holding_ = false;
    };

    // The members are read directly by code built into other modules; keep their order.
    QRecursiveMutex Lock;
    win::Console_Handle Console_Handle = nullptr;
    bool Disabled = false;
    bool Console_Setup_Pending = true;
    bool Console_Output = true;
    bool File_Output = true;
    bool Timestamps = true;
    bool Level_Prefixes = true;
    bool Sounds = true;
    bool Widget_Output = true;  // set, not consulted by the print path
    QString Pending_Line;
    QString Log_File_Path;
    QFile Log_File;
    int Console_Threshold = INT_MAX;
    int File_Threshold = INT_MAX;
    int Widget_Threshold = INT_MAX;

signals:
    void LogToWidget(Log_Level log_level, QString msg);
    void On_Play_Sound(QString filename);

private:
    // The hold of the calling thread, or null; true when the line went to it.
    static bool Held(int level, bool sound_allowed, const char* format, va_list args);
    bool Has_Destination() const;
    void Print_Formatted(int level, bool sound_allowed, const char* format, va_list args);
    // The earlier print path (built with TARNEL_EARLY_CORE): one lock over the whole call, the
    // sound before any output and the log-view signal inside the lock, no per-output thresholds.
    void Print_Formatted_Early(int level, bool from_print, const char* format, va_list args);
    // Prefix and timestamp of a line's first piece; the sound it asks for (empty for none).
    QString Start_Line(int level, bool sound_allowed, QString& text) const;
    // Joins a pending piece; true when text is a completed line (its newline removed).
    bool Complete_Line(QString& text);
    void Write_Console(int level, const QString& text);
    void Write_File(const QString& text);
};

// The module's logger; null until the program creates it or the host hands it over.
// Callers test it before printing.
extern zLogger* Global_Logger;

// Prints count empty lines at the level on Global_Logger (silently).
void Print_Newlines(int level, int count);
