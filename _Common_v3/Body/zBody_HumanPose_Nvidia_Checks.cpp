// Whether the AR SDK can run on this computer: RTX adapter, SDK folder and version.
#include "zBody_HumanPose_Nvidia.h"

#include "systemInfo.h"
#include "zLogger.h"

#include <nvar/NvAR_Loader.h>
#include <nvar/NvAR_Version.h>

#include <QDir>

#include <atomic>

namespace {

std::atomic<float> Stored_Version{0.0f};

QString First_Display_Adapter() {
    const std::vector<std::string> adapters = nvar::Display_Adapters();
    if (adapters.empty()) return QStringLiteral("Windows Display Info: N/A (EnumDisplayDevices failed)");
    return QString::fromStdString(adapters.front());
}

}  // namespace

bool zBody_HumanPose_Nvidia::Is_RTX_GPU(QString description) {
    if (description.isEmpty()) {
        description = First_Display_Adapter();
        if (description.isEmpty()) description = systemInfo::Get_GPU_Info(!nvar::Skip_GL_GPU_Query);
    }
    if (description.toLower().contains("rtx")) return true;
    if (nvar::Skip_GL_GPU_Query) return false;
    return systemInfo::Get_GPU_Info(true).toLower().contains("rtx");
}

float zBody_HumanPose_Nvidia::Read_AR_SDK_Version(bool log_version) {
    nvar::SDK_Version version;
    if (!nvar::Read_Version_File(nvar::SDK_Folder() + "/version.h", version)) {
        if (Global_Logger) Global_Logger->Print(2, "Could not verify NVIDIA AR SDK version\n");
        return 0.0f;
    }
    Stored_Version = version.version;
    if (log_version && version.version != 0.0f && Global_Logger && nvar::Take_Version_Log_Once())
        Global_Logger->Print(1, "Found NVIDIA AR SDK version: %s\n", version.text.c_str());
    return version.version;
}

float zBody_HumanPose_Nvidia::Stored_SDK_Version() { return Stored_Version; }

bool zBody_HumanPose_Nvidia::Is_AR_SDK_Available(bool log_version) {
    if (!QDir(QString::fromStdString(nvar::SDK_Folder())).exists()) {
        if (Global_Logger)
            Global_Logger->Print(1, "NVIDIA AR SDK not found (no worries if you do not need GPU deep tracker)\n");
        return false;
    }
    Read_AR_SDK_Version(log_version);
    if (!(Stored_Version.load() >= Required_SDK_Version)) return false;
    // A folder without loadable libraries cannot run the engine.
    return nvar::All_Functions_Available();
}
