// Whether the AR SDK can run on this computer for the body tracker: RTX adapter, SDK folder
// and version (kept apart from the face tracker's).
#include "zBody_HumanPose_Nvidia.h"

#include "AR_SDK_Check.h"
#include "systemInfo.h"

#include <nvar/NvAR_Loader.h>

namespace {

AR_SDK_Check& Body_Check() {
    static AR_SDK_Check check;
    return check;
}

}  // namespace

bool zBody_HumanPose_Nvidia::Is_RTX_GPU(QString description) {
    if (Description_Names_RTX(description)) return true;
    // The body tracker asks once more, through OpenGL unless the host said not to.
    if (nvar::Skip_GL_GPU_Query) return false;
    return systemInfo::Get_GPU_Info(true).toLower().contains("rtx");
}

float zBody_HumanPose_Nvidia::Read_AR_SDK_Version(bool log_version) { return Body_Check().Read_Version(log_version); }

float zBody_HumanPose_Nvidia::Stored_SDK_Version() { return Body_Check().Stored_Version(); }

bool zBody_HumanPose_Nvidia::Is_AR_SDK_Available(bool log_version) { return Body_Check().Is_Available(log_version); }
