// The face tracker's AR SDK checks stand apart from the body tracker's: own stored version,
// and no second GPU description.
#include "Log_Capture.h"
#include "zBody_HumanPose_Nvidia.h"
#include "zFace_Nvidia.h"

#include <Fake_NvAR_Control.h>
#include <nvar/NvAR_Loader.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

TEST(FaceSdkChecks, KeepTheirOwnStoredVersion)
{
    fake_nvar::Fake_SDK sdk(true, "0.9.0");
    EXPECT_TRUE(zFace_Nvidia::Is_AR_SDK_Available(false));
    sdk.Write_Version("0", "8", "1");
    EXPECT_FALSE(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(false));
    EXPECT_FLOAT_EQ(zBody_HumanPose_Nvidia::Stored_SDK_Version(), 0.81f);
    EXPECT_FLOAT_EQ(zFace_Nvidia::Stored_SDK_Version(), 0.9f);
    // An unreadable version.h leaves each check with the version it read last.
    std::remove((sdk.Folder() + "/version.h").c_str());
    EXPECT_TRUE(zFace_Nvidia::Is_AR_SDK_Available(false));
    EXPECT_FALSE(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(false));
}

TEST(FaceSdkChecks, RtxCheckAsksForNoSecondGpuDescription)
{
    nvar::Skip_GL_GPU_Query = false;
    nvar::Set_Adapter_List_Source([] { return std::vector<std::string>{"NVIDIA GeForce RTX 3080"}; });
    tarnel_test::Log_Capture log;
    struct Case { const char *description; bool rtx; };
    const Case cases[] = {
        {"NVIDIA GeForce GTX 1080", false}, {"quadro rtx a4000", true}, {"", true},   // empty: primary adapter
    };
    for (const Case &c : cases)
        EXPECT_EQ(zFace_Nvidia::Is_RTX_GPU(c.description), c.rtx) << c.description;
    EXPECT_FALSE(log.Contains("Get_GPU_Info"));
    // The body tracker's check, given no RTX name, asks the system once more.
    zBody_HumanPose_Nvidia::Is_RTX_GPU("NVIDIA GeForce GTX 1080");
    EXPECT_TRUE(log.Contains("Get_GPU_Info"));
    nvar::Set_Adapter_List_Source(nullptr);
}
