/*
 * Supplies the deep detector with NVIDIA trackers: once the factory is installed as default,
 * Create gives a new tracker per call, owned by the caller, and the checks go to zFace_Nvidia.
 */
#include "Nvidia_Face_Tracker_Factory.h"

#include "Nvidia_Face_Tracker.h"

std::unique_ptr<Deep_Face_Tracker> Nvidia_Face_Tracker_Factory::Create()
{
    return std::make_unique<Nvidia_Face_Tracker>();
}

bool Nvidia_Face_Tracker_Factory::Is_RTX_GPU(const QString &description)
{
    return zFace_Nvidia::Is_RTX_GPU(description);
}

bool Nvidia_Face_Tracker_Factory::Is_AR_SDK_Available(bool log_version)
{
    return zFace_Nvidia::Is_AR_SDK_Available(log_version);
}

void Install_Nvidia_Face_Trackers()
{
    Set_Default_Face_Tracker_Factory(std::make_shared<Nvidia_Face_Tracker_Factory>());
}
