// Whether the engines may run: SDK folder and version, RTX adapter, the detector's engine
// check with its warnings (no other engine takes over) and failed initialisations.
#include "Deep_Body_Fixture.h"
#include "zBody_HumanPose_Nvidia.h"

#include <Fake_NvAR_Control.h>
#include <Log_Capture.h>

#include <nvar/NvAR_Loader.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>

using fake_nvar::Fake_SDK;
using namespace deep_test;

namespace {

// Display adapters answered from a list; no OpenGL query.
class Adapters {
public:
    // The lambda holds its own copy of the list, so the source stays valid after the constructor
    // returns. Both settings belong to the nvar namespace and not to this object, which is why the
    // destructor has to undo them before another test runs.
    explicit Adapters(std::vector<std::string> list) {
        nvar::Skip_GL_GPU_Query = true;
        nvar::Set_Adapter_List_Source([list] { return list; });
    }
    ~Adapters() {
        nvar::Set_Adapter_List_Source(nullptr);
        nvar::Skip_GL_GPU_Query = false;
    }
};

}  // namespace

TEST(ArSdkChecks, VersionTable) {
    struct Case {
        const char* version;
        bool available;
        float value;
    };
    // The three parts are read as digits of one decimal number: 0.8.2 becomes 0.82 and 1.0.0
    // becomes 1.0. The first two rows sit on either side of the limit, 0.82 being accepted and
    // 0.81 refused.
    const Case cases[] = {
        {"0.8.2", true, 0.82f}, {"0.8.1", false, 0.81f}, {"0.9.0", true, 0.9f}, {"1.0.0", true, 1.0f}};
    for (const Case& c : cases) {
        Fake_SDK sdk(true, c.version);
        EXPECT_EQ(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(false), c.available) << c.version;
        EXPECT_FLOAT_EQ(zBody_HumanPose_Nvidia::Stored_SDK_Version(), c.value) << c.version;
    }
    Fake_SDK no_numbers(true, "");
    // The macro is there but its text holds no digits, so the version comes out as 0 and fails the
    // check.
    no_numbers.Write_Version_File("#define NVIDIA_AR_SDK_VERSION_STRING_SHORT \"x\"\n");
    EXPECT_FALSE(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(false));
    EXPECT_EQ(zBody_HumanPose_Nvidia::Stored_SDK_Version(), 0.0f);
}

TEST(ArSdkChecks, FolderWithoutLibrariesIsNotAvailable) {
    // Version 0.9.0 passes in the table above, so the refusal here comes from the libraries alone.
    Fake_SDK sdk(false, "0.9.0");
    EXPECT_FALSE(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(false));
}

TEST(ArSdkChecks, MissingFolderAndUnreadableVersionFile) {
    tarnel_test::Log_Capture log;
    {
        Fake_SDK sdk(true, "0.9.0");
        EXPECT_TRUE(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(true));
        // The file goes away after one successful check. Reading it now returns 0 and warns, yet
        // the availability check still succeeds with the version read before.
        std::remove((sdk.Folder() + "/version.h").c_str());
        EXPECT_EQ(zBody_HumanPose_Nvidia::Read_AR_SDK_Version(true), 0.0f);
        EXPECT_TRUE(log.Contains(2, "Could not verify NVIDIA AR SDK version"));
        EXPECT_TRUE(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(false));  // earlier version in force
    }
    nvar::Set_Program_Files_Root("/nonexistent-program-files");
    // The first part logged the "Could not verify" warning, so without clearing the log the last
    // check on it would fail. With no SDK folder there is a single message at level 1 and no
    // attempt to judge a version.
    log.Clear();
    EXPECT_FALSE(zBody_HumanPose_Nvidia::Is_AR_SDK_Available(true));
    EXPECT_TRUE(log.Contains(1, "NVIDIA AR SDK not found (no worries if you do not need GPU deep tracker)"));
    EXPECT_FALSE(log.Contains("Could not verify"));
    nvar::Set_Program_Files_Root(std::string());
}

TEST(ArSdkChecks, RtxTable) {
    Adapters adapters({"NVIDIA GeForce RTX 2080 Ti"});
    struct Case {
        const char* description;
        bool rtx;
    };
    // The listed adapter is an RTX card, yet the GTX and Intel rows are refused: a description
    // that is given decides by itself, whatever the case of its letters. The empty description in
    // the last row falls back to the adapter list and is accepted.
    const Case cases[] = {{"NVIDIA GeForce RTX 3080", true},
                          {"quadro rtx a4000", true},
                          {"NVIDIA GeForce GTX 1080", false},
                          {"Intel(R) UHD Graphics", false},
                          {"", true}};
    for (const Case& c : cases) EXPECT_EQ(zBody_HumanPose_Nvidia::Is_RTX_GPU(c.description), c.rtx) << c.description;
    // Replaces the list of the first object, so the empty description now finds no adapter. It is
    // destroyed before the first object, and both then reset the same source.
    Adapters none({});
    EXPECT_FALSE(zBody_HumanPose_Nvidia::Is_RTX_GPU(""));
}

TEST(EngineCheck, MissingRequirementsSwitchModesOffWithWarnings) {
    Fake_SDK sdk(false, "");
    nvar::Set_Program_Files_Root("/nonexistent-program-files");
    tarnel_test::Log_Capture log;
    zDeep_Detector detector("", "NVIDIA GeForce GTX 1060");
    auto faces = std::make_shared<Face_Factory_Double>();
    // The factory double answers no to both questions, so the face side lacks the same two
    // requirements as the body side.
    faces->rtx = false;
    faces->sdk = false;
    detector.Face_Factory = faces;
    detector.body_mode = 1;
    detector.face_mode = 1;
    Test_Image image(8, 8, 1, 2, 3);
    Deep_Detector_Job job;
    Lend_Image(job, image);
    detector.Add_Frame(job);
    // The second frame must add no warning: the first has already switched both modes off, so each
    // text below is counted once. Both missing requirements are reported, not just the first one
    // found.
    detector.Add_Frame(job);
    EXPECT_EQ(detector.body_mode, 0);
    EXPECT_EQ(detector.face_mode, 0);
    for (const char* text : {"NVIDIA AR SDK not supported on this hardware, disabling deep body tracking",
                             "NVIDIA AR SDK not installed, disabling deep body tracking",
                             "NVIDIA AR SDK not supported on this hardware, disabling deep face tracking",
                             "NVIDIA AR SDK not installed, disabling deep face tracking"})
        EXPECT_EQ(log.Count(2, text), 1) << text;
    // The queue is left at its default here, so this shows that the refused frames were not left
    // waiting in it.
    EXPECT_EQ(detector.Waiting_Jobs(), 0);
}

TEST(EngineCheck, NvidiaEngineThatCannotRunSwitchesBodyTrackingOffWithoutAnotherEngine) {
    struct Case {
        const char* what;
        const char* gpu;
        bool sdk;
        const char* warning;
    };
    // Each row lacks exactly one requirement, so the warning can be tied to it.
    const Case cases[] = {
        {"no SDK", "NVIDIA GeForce RTX 3070", false, "NVIDIA AR SDK not installed, disabling deep body tracking"},
        {"no RTX adapter", "NVIDIA GeForce GTX 1060", true,
         "NVIDIA AR SDK not supported on this hardware, disabling deep body tracking"},
    };
    for (const Case& c : cases) {
        Adapters adapters({c.gpu});
        Fake_SDK sdk(c.sdk, "0.9.0");
        if (!c.sdk) nvar::Set_Program_Files_Root("/nonexistent-program-files");
        tarnel_test::Log_Capture log;
        // A CPU that could run the CPU engine, which has no model files here.
        zDeep_Detector detector("Test processor avx2", c.gpu);
        detector.queue_enabled = false;
        detector.body_mode = 1;
        // A spy records signals from its construction on, so it has to exist before the first
        // frame.
        QSignalSpy bodies(&detector, &zDeep_Detector::New_Bodies_3D);
        Test_Image image(64, 48, 10, 20, 30);
        // Thirty frames give a repeated warning, or an engine that starts late, the chance to show
        // up.
        for (int frame = 0; frame < 30; ++frame) {
            Deep_Detector_Job job;
            Lend_Image(job, image, frame + 1.0);
            detector.Add_Frame(job);
        }
        EXPECT_EQ(detector.body_mode, 0) << c.what;
        EXPECT_EQ(log.Count(2, c.warning), 1) << c.what;
        // This text is the common tail of both warnings. A count of 1 together with the check
        // above means that the expected warning came once and the other one did not come.
        EXPECT_EQ(log.Count(2, "disabling deep body tracking"), 1) << c.what;
        EXPECT_EQ(log.Count("Error loading deep tracker"), 0) << c.what;
        EXPECT_EQ(bodies.count(), 0) << c.what;
        EXPECT_FALSE(detector.Nvidia_Engine) << c.what;
        EXPECT_FALSE(detector.CPU_Engine) << c.what;
        // Done inside the loop so that the next row does not start with the missing folder of this
        // one.
        nvar::Set_Program_Files_Root(std::string());
    }
}

TEST(EngineCheck, FailedInitialisationsAreCountedAndGivenUp) {
    Fake_SDK sdk;
    // The SDK passes the checks but loading the feature fails, so the detector gets as far as
    // initialising the engine.
    sdk.Refuse("NvAR_Load");
    tarnel_test::Log_Capture log;
    zDeep_Detector detector("Test processor avx2", "NVIDIA GeForce RTX 3070");
    detector.queue_enabled = false;
    detector.body_mode = 1;
    Test_Image image(64, 48, 10, 20, 30);
    // Eight frames against a limit of five attempts: frames 1 to 5 try to load and fail, frames 6
    // to 8 find body tracking switched off and do not try again.
    for (int frame = 0; frame < 8; ++frame) {
        Deep_Detector_Job job;
        Lend_Image(job, image, frame + 1.0);
        detector.Add_Frame(job);
    }
    int loads = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const std::string& call : sdk.Calls()) loads += call == "NvAR_Load";
    EXPECT_EQ(loads, 5);
    EXPECT_EQ(log.Count(2, "zDeep_Detector: NVIDIA body engine failed to initialise"), 5);
    EXPECT_TRUE(log.Contains(2, "(5 of 5)"));
    EXPECT_EQ(detector.body_mode, 0);
    EXPECT_FALSE(detector.CPU_Engine);
    EXPECT_EQ(log.Count(3, "Could not create body engine features"), 5);
}

TEST(EngineCheck, NvidiaBodyStageThroughTheSdk) {
    Fake_SDK sdk;
    std::vector<float> keypoints, keypoints_3D, confidences;
    // Flat arrays, person after person: two floats per 2D keypoint, three per 3D keypoint and one
    // confidence, for 34 keypoints each. Keypoint 2 of the second person is (506, 120) in the
    // image and (520, -40, 2000) in 3D.
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 34; ++k) {
            keypoints.insert(keypoints.end(), {200.0f + 300.0f * p + 3.0f * k, 100.0f + 10.0f * k});
            keypoints_3D.insert(keypoints_3D.end(), {500.0f * p + 10.0f * k, -20.0f * k, 2000.0f});
            confidences.push_back(0.9f);
        }
    // The ids 40 and 41 differ from the detector's own 0 and 1, so the check on the track ids can
    // tell which of them arrived.
    sdk.Script(keypoints, keypoints_3D, confidences, 2, {40, 41});
    zDeep_Detector detector("", "NVIDIA GeForce RTX 3070");
    detector.queue_enabled = false;
    detector.body_mode = 1;
    // Lend_Image supplies a colour image and no depth, so lifting with depth is switched off.
    detector.lift_with_depth = false;
    QSignalSpy deep(&detector, &zDeep_Detector::New_Deep_Bodies);
    Test_Image image(1280, 720, 10, 20, 30);
    for (int frame = 0; frame < 2; ++frame) {
        Deep_Detector_Job job;
        Lend_Image(job, image, 1.0 + frame / 30.0);
        job.sensor_type = 12;
        detector.Add_Frame(job);
    }
    ASSERT_EQ(deep.count(), 2);
    // The second emission and its first argument, that is, the bodies of the second frame. Reading
    // the second frame is what shows that the ids persist.
    const auto bodies = deep.at(1).at(0).value<std::vector<zDeepBody_Data>>();
    ASSERT_EQ(bodies.size(), 2u);
    // The detector's own track ids replace the SDK's and stay across the two frames.
    EXPECT_EQ(bodies[0].body_3D.trackingID, 0);
    EXPECT_EQ(bodies[1].body_3D.trackingID, 1);
    EXPECT_EQ(bodies[0].body_3D.skeleton_source, 3);
    EXPECT_FALSE(bodies[0].head_box.empty());
    // Azure Kinect colour at 1280 wide: 59 degrees; the engine got the letterboxed focal.
    EXPECT_EQ(detector.Get_Focal_State().stage, 4);
    // Half the width over the tangent of half the angle is 640 / tan(29.5°), about 1131 px. The
    // 1280 wide image is scaled by 0.75 for the model, so the engine holds about 848.
    EXPECT_NEAR(detector.Nvidia_Engine->focal_length, detector.Get_Focal_State().fx * 0.75f, 0.01f);
}
