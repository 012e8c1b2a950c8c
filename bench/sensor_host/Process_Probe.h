#pragma once
// What /proc and the allocator say about this process: resident memory, the heap's use, and
// the CPU time and run-queue wait of its threads.

#include <map>

#include <QJsonObject>
#include <QString>

namespace process_probe {

// A field of /proc/self/status in megabytes (VmRSS, VmHWM).
double Status_MB(const char* field);

// Rss, Anonymous and file-backed resident megabytes (/proc/self/smaps_rollup), and the
// allocator's view: bytes in use (arena and mmapped) and bytes it holds free.
QJsonObject Memory();

struct Thread_Times {
    double cpu = 0.0;   // seconds on a core
    double wait = 0.0;  // seconds runnable but waiting for a core
};

// The calling process's main thread (its id is the process id).
Thread_Times Main_Thread();

// CPU seconds per thread name (threads of one name summed), for the threads alive now.
std::map<QString, double> Cpu_By_Thread_Name();

}  // namespace process_probe
