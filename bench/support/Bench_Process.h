// Process helpers shared by the benches: one offscreen Qt application and the resident memory.
#pragma once

#include <QApplication>
#include <fstream>
#include <string>
#include <unistd.h>

// The process's QApplication, made on first use under `name` (offscreen unless a platform is set).
inline QApplication& Bench_App(const char* name) {
    static int argc = 1;
    static std::string stored_name = name;
    static char* argv[] = {&stored_name[0], nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Resident memory of this process in MB.
inline double Bench_Resident_MB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
