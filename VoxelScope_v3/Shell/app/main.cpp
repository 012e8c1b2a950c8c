// Take Converter: the batch program's start-up.
// Usage: Take_Converter [timeline.zSettings...] - the files are added to the list.
#include "CrashpadManager.h"
#include "Program_Names.h"
#include "Shared_Meta_Types.h"
#include "Take_Converter.h"
#include "Take_Converter_Startup.h"
#include "zLogger.h"

#include <QApplication>
#include <cstdlib>

namespace {

// Runs before every other initialiser of the program (the logger opens and rotates its file),
// so a restart for the OpenMP wait policy leaves no trace. glibc passes the arguments to
// initialisers.
__attribute__((constructor(101))) void Passive_Omp_Wait_Before_Start(int, char** argv) {
    Restart_With_Passive_Omp_Wait(argv);
}

// The one logger of the process, made before main runs.
zLogger& Process_Logger() {
    static zLogger logger(Program_Title);
    return logger;
}
const bool Logger_Installed = (Global_Logger = &Process_Logger(), true);

}  // namespace

CrashpadManager* Crash_Manager = nullptr;

int main(int argc, char** argv) {
    (void)Logger_Installed;
    Apply_High_Dpi_Setting();
    QApplication app(argc, argv);
    Crash_Manager = Start_Crash_Reporting();
    Register_Shared_Meta_Types();

    auto* window = new Take_Converter();
    window->Add_Timeline_Files(Timeline_Files_From_Arguments(QApplication::arguments()));
    window->show();
    const int status = app.exec();

    delete window;
    delete Crash_Manager;
    Crash_Manager = nullptr;
    std::exit(status);
}
