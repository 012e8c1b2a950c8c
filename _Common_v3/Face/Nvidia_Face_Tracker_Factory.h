#pragma once

#include "Deep_Face_Tracker.h"

// Makes NVIDIA face trackers for the deep detector and answers its SDK checks.
class Nvidia_Face_Tracker_Factory : public Deep_Face_Tracker_Factory
{
public:
    std::unique_ptr<Deep_Face_Tracker> Create() override;
    bool Is_RTX_GPU(const QString &description) override;
    bool Is_AR_SDK_Available(bool log_version) override;
};

// Makes the NVIDIA face trackers the default of new deep detectors; called once by the
// plug-in before sensors create their detectors.
void Install_Nvidia_Face_Trackers();
