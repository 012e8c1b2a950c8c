// The NVIDIA body engine and tracker through the stand-in SDK library: call sequence and
// site numbers, refusals, letterboxing and the key points to 31 joints.
#include "Deep_Body_Fixture.h"
#include "Nv_Body_Engine.h"
#include "zBody_HumanPose_Nvidia.h"

#include <Fake_NvAR_Control.h>
#include <Log_Capture.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>

using fake_nvar::Fake_SDK;

namespace {

// The configuration and binding calls in order, with the site number each one reports.
struct Expected_Call {
    // Function name, followed for parameter calls by a space and the parameter name. The same text
    // is compared with the recorded calls and passed to Refuse, so it must match the fake's
    // spelling exactly.
    const char* call;
    // The number after "line" in the engine's error text; 0 where the test expects no such number.
    int site;
    int result;  // result of Create_Features (1..3 digits) or of the binding (6); 0: not refusable here
};

// The order is part of the test: refusing entry i must leave exactly entries 0 to i in the record.
// A call added, removed or moved in the engine needs the same change here, together with its site
// number.
const Expected_Call Create_Sequence[] = {
    {"NvAR_CudaStreamCreate", 0, 3},
    {"NvAR_Create BodyPoseEstimation", 91, 5},
    {"NvAR_SetString NvAR_Parameter_Config_ModelDir", 99, 6},
    {"NvAR_SetCudaStream NvAR_Parameter_Config_CUDAStream", 103, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_BatchSize", 106, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_Mode", 109, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_Temporal", 112, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_UseCudaGraph", 115, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_FullBodyOnly", 117, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_PostprocessJointAngle", 120, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_TrackPeople", 123, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_ShadowTrackingAge", 126, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_ProbationAge", 129, 6},
    {"NvAR_SetU32 NvAR_Parameter_Config_MaxTargetsTracked", 132, 6},
    {"NvAR_Load", 134, 3},
};

// Covers Allocate_Input_Image and Init_Keypoint_IO with people tracking on. Without tracking the
// sequence ends with a bounding box and a box confidence output instead of the tracking boxes.
const Expected_Call Bind_Sequence[] = {
    {"NvCVImage_Alloc", 146, 0},
    {"NvAR_SetObject NvAR_Parameter_Input_Image", 195, 6},
    {"NvAR_SetF32 NvAR_Parameter_Input_FocalLength", 198, 6},
    {"NvAR_GetU32 NvAR_Parameter_Config_NumKeyPoints", 201, 6},
    {"NvAR_GetObject NvAR_Parameter_Config_ReferencePose", 213, 6},
    {"NvAR_SetObject NvAR_Parameter_Output_KeyPoints", 217, 6},
    {"NvAR_SetObject NvAR_Parameter_Output_KeyPoints3D", 221, 6},
    {"NvAR_SetObject NvAR_Parameter_Output_JointAngles", 225, 6},
    {"NvAR_SetF32Array NvAR_Parameter_Output_KeyPointsConfidence", 229, 6},
    {"NvAR_SetObject NvAR_Parameter_Output_TrackingBoundingBoxes", 239, 6},
};

std::vector<std::string> Calls_Of(const Expected_Call* begin, const Expected_Call* end) {
    std::vector<std::string> calls;
    for (const Expected_Call* c = begin; c != end; ++c) calls.push_back(c->call);
    return calls;
}

// Has to run before Create_Features. The tests that compare against the two tables all use it,
// since the tables describe the engine with tracking enabled.
void Configure_Multi_Person(Nv_Body_Engine& engine) {
    engine.Set_Tracking(true, 90, 30, 30);
    engine.Set_Mode(0);
}

// K key points per person: 2D (100 + 10 k + 400 p, 50 + 10 k), 3D (10 k, -20 k, 2000), confidence 0.9.
struct Script {
    // Flat arrays with the persons one after another, holding 2, 3 and 1 floats per key point.
    // Script(2) therefore has 136, 204 and 68 values.
    std::vector<float> keypoints, keypoints_3D, confidences;
    Script(int persons, int K = 34) {
        for (int p = 0; p < persons; ++p)
            for (int k = 0; k < K; ++k) {
                keypoints.insert(keypoints.end(), {100.0f + 10.0f * k + 400.0f * p, 50.0f + 10.0f * k});
                keypoints_3D.insert(keypoints_3D.end(), {10.0f * k, -20.0f * k, 2000.0f});
                confidences.push_back(0.9f);
            }
    }
    // Overwrites one key point, including its confidence, which returns to 0.9 unless given. K
    // must equal the constructor's K, or the index lands on another person's data; person and k
    // must lie within the constructed range.
    void Set(int person, int k, float x, float y, float X, float Y, float Z, float confidence = 0.9f, int K = 34) {
        // Example: person 0, key point 18 writes keypoints 36 and 37, keypoints_3D 54 to 56 and
        // confidences 18.
        const size_t i = static_cast<size_t>(person) * K + k;
        keypoints[i * 2] = x;
        keypoints[i * 2 + 1] = y;
        keypoints_3D[i * 3] = X;
        keypoints_3D[i * 3 + 1] = Y;
        keypoints_3D[i * 3 + 2] = Z;
        confidences[i] = confidence;
    }
};

}  // namespace

TEST(NvBodyEngine, CreateBindAndRunSequence) {
    Fake_SDK sdk;
    {
        // The engine lives in an inner scope so that its destructor runs while the fake still
        // exists and its release calls can be read below.
        Nv_Body_Engine engine;
        Configure_Multi_Person(engine);
        ASSERT_EQ(engine.Create_Features("models/", 8), 0);
        ASSERT_TRUE(engine.Allocate_Input_Image());
        ASSERT_EQ(engine.Init_Keypoint_IO(engine.input_image), 0);
        EXPECT_EQ(engine.keypoints.size(), 272u);  // 34 key points x batch 8
        EXPECT_EQ(engine.joint_angles[5].w, 1.0f);
        // The reference pose has one entry per key point, 34, and does not grow with the batch as
        // the key point buffer does.
        EXPECT_EQ(engine.reference_pose.size(), 34u);
        EXPECT_EQ(engine.reference_pose[3].y, 0.5f);

        std::vector<std::string> expected = Calls_Of(std::begin(Create_Sequence), std::end(Create_Sequence));
        for (const std::string& call : Calls_Of(std::begin(Bind_Sequence), std::end(Bind_Sequence)))
            expected.push_back(call);
        // Comparing whole lists also catches an additional or repeated call, not just a missing
        // one.
        EXPECT_EQ(sdk.Calls(), expected);

        // Clears the record so that the next comparison sees only the calls made by the run.
        sdk.Reset();
        Script script(1);
        sdk.Script(script.keypoints, script.keypoints_3D, script.confidences, 1, {7});
        // The caller supplies the output buffers, sized for the whole batch: 8 x 34 = 272, even
        // though one person is scripted.
        std::vector<nvar::NvAR_Point2f> points(272);
        std::vector<nvar::NvAR_Point3f> points_3D(272);
        std::vector<nvar::NvAR_Quaternion> angles(272);
        nvar::NvAR_TrackingBBoxes tracking{nullptr, 0, 0};
        // cv::Mat takes rows first, so this is an image 960 wide and 544 high, the size of the
        // model box.
        cv::Mat image(544, 960, CV_8UC3, cv::Scalar(1, 2, 3));
        ASSERT_TRUE(engine.Run_Keypoints(image, points.data(), points_3D.data(), angles.data(), tracking));
        // The deallocation here belongs to the run. The engine's input image stays allocated
        // between runs and is released only by the destructor, checked at the end.
        EXPECT_EQ(sdk.Calls(), (std::vector<std::string>{"NvCVImage_Transfer", "NvAR_Run", "NvCVImage_Dealloc"}));
        EXPECT_EQ(tracking.num_boxes, 1);
        EXPECT_EQ(tracking.boxes[0].tracking_id, 7);
        // From the script formula: key point 2 has x = 100 + 10 * 2 = 120, and key point 1 has Y =
        // -20 * 1.
        EXPECT_FLOAT_EQ(points[2].x, 120.0f);
        EXPECT_FLOAT_EQ(points_3D[1].y, -20.0f);
        // Without the box output the average confidence has no persons to average.
        EXPECT_TRUE(std::isnan(engine.Get_Average_Confidence()));
        sdk.Reset();
    }
    // Release at destruction: image, feature, stream.
    EXPECT_EQ(sdk.Calls(), (std::vector<std::string>{"NvCVImage_Dealloc", "NvAR_Destroy", "NvAR_CudaStreamDestroy"}));
}

TEST(NvBodyEngine, EachRefusalStopsTheSequenceAndNamesItsSite) {
    Fake_SDK sdk;
    const std::vector<std::string> all = Calls_Of(std::begin(Create_Sequence), std::end(Create_Sequence));
    for (size_t i = 0; i < all.size(); ++i) {
        // Reset must also lift the refusal of the previous round, otherwise the sequence would
        // stop at that earlier call. It drops the release calls of the previous round's engine as
        // well.
        sdk.Reset();
        sdk.Refuse(all[i]);
        // A new engine per round, so nothing configured before an earlier refusal carries over.
        Nv_Body_Engine engine;
        Configure_Multi_Person(engine);
        testing::internal::CaptureStdout();
        const int result = engine.Create_Features("models/", 8);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, Create_Sequence[i].result) << all[i];
        // Nothing after the refused call: a refused setting never reaches the model load.
        EXPECT_EQ(sdk.Calls(), std::vector<std::string>(all.begin(), all.begin() + i + 1)) << all[i];
        // Refusals with a site give two messages, the numbered one and the general one. A refused
        // stream creation gives a single message of its own, compared as a whole.
        if (Create_Sequence[i].site > 0) {
            EXPECT_NE(output.find("ERROR: fake: refused, line " + std::to_string(Create_Sequence[i].site) + "\n"),
                      std::string::npos)
                << output;
            EXPECT_NE(output.find("ERROR: An error has occured while initializing KeyPoint Detection\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(output, "Cannot create a cuda stream: fake: refused\n");
        }
    }
}

TEST(NvBodyEngine, EachBindingRefusalNamesItsSite) {
    Fake_SDK sdk;
    for (const Expected_Call& step : Bind_Sequence) {
        // The image allocation is marked 0 and is skipped, as it takes place before
        // Init_Keypoint_IO.
        if (step.result == 0) continue;
        sdk.Reset();
        Nv_Body_Engine engine;
        Configure_Multi_Person(engine);
        ASSERT_EQ(engine.Create_Features("models/", 8), 0);
        ASSERT_TRUE(engine.Allocate_Input_Image());
        // Refused only after creation and allocation have succeeded, so the failure can come from
        // the binding alone.
        sdk.Refuse(step.call);
        testing::internal::CaptureStdout();
        EXPECT_EQ(engine.Init_Keypoint_IO(engine.input_image), 6) << step.call;
        const std::string output = testing::internal::GetCapturedStdout();
        // Compared as a whole: a refused binding prints just its numbered line, without the
        // general initialisation message that Create_Features adds.
        EXPECT_EQ(output, "ERROR: fake: refused, line " + std::to_string(step.site) + "\n");
        // The refused call is the last one recorded, so no later output is bound after a failure.
        EXPECT_EQ(sdk.Calls().back(), step.call);
    }
}

TEST(NvBodyEngine, OwnModelFolderOnlyWithItsSwitchAndAnEmptyFolder) {
    Fake_SDK sdk;
    struct Case {
        bool own;
        const char* given;
        int site;
    };
    // The switch alone is not enough: a given folder still wins (99), and an empty given folder
    // without the switch is passed on as it is (99). Only the switch together with an empty folder
    // reaches site 95.
    for (const Case c : {Case{true, "", 95}, Case{true, "given/", 99}, Case{false, "", 99}}) {
        sdk.Reset();
        // The folder setting is refused on purpose, because the site number in the error text
        // reveals which of the two branches set the folder.
        sdk.Refuse("NvAR_SetString NvAR_Parameter_Config_ModelDir");
        Nv_Body_Engine engine;
        engine.own_model_folder_switch = c.own;
        engine.own_model_folder = "own/";
        testing::internal::CaptureStdout();
        engine.Create_Features(c.given, 1);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("line " + std::to_string(c.site)), std::string::npos) << output;
    }
}

// Skips Configure_Multi_Person and uses batch 1, so the key point buffer holds 1 x 34 entries and
// the last two bindings are the plain box outputs.
TEST(NvBodyEngine, SingleBoxOutputsWithoutPeopleTracking) {
    Fake_SDK sdk;
    Nv_Body_Engine engine;
    ASSERT_EQ(engine.Create_Features("models/", 1), 0);
    ASSERT_TRUE(engine.Allocate_Input_Image());
    ASSERT_EQ(engine.Init_Keypoint_IO(engine.input_image), 0);
    const std::vector<std::string> calls = sdk.Calls();
    EXPECT_EQ(calls[calls.size() - 2], "NvAR_SetObject NvAR_Parameter_Output_BoundingBoxes");
    EXPECT_EQ(calls.back(), "NvAR_SetF32Array NvAR_Parameter_Output_BoundingBoxesConfidence");
    EXPECT_EQ(engine.keypoints.size(), 34u);
    EXPECT_EQ(engine.box_list.max_boxes, 25);
}

TEST(NvBodyTracker, LetterboxTable) {
    struct Case {
        int width, height;
        float scale;
        int offset_x, offset_y;
    };
    // The scale is the smaller of 960 / width and 544 / height, and the offsets are half of what
    // is left. 1280 x 720: 0.75 gives 960 x 540, and 4 spare rows make offset 2. 640 x 480: 544 /
    // 480 gives a width of about 725.3, leaving about 117.3 columns on either side, reported as
    // 117. 1920 x 1088 has the ratio of the box and needs no border.
    const Case cases[] = {
        {1280, 720, 0.75f, 0, 2}, {640, 480, 544.0f / 480.0f, 117, 0}, {1920, 1080, 0.5f, 0, 2}, {960, 544, 1.0f, 0, 0},
        {1920, 1088, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        cv::Mat image(c.height, c.width, CV_8UC3, cv::Scalar(200, 200, 200));
        // Start values that no case expects, so an output left unwritten would fail the
        // comparison.
        int ox = -1, oy = -1;
        float scale = 0.0f;
        const cv::Mat boxed =
            zBody_HumanPose_Nvidia::Letterbox_Image(image, 960, 544, cv::Scalar(0, 0, 0), ox, oy, scale);
        EXPECT_EQ(boxed.cols, 960);
        EXPECT_EQ(boxed.rows, 544);
        EXPECT_FLOAT_EQ(scale, c.scale) << c.width << "x" << c.height;
        EXPECT_EQ(ox, c.offset_x) << c.width << "x" << c.height;
        EXPECT_EQ(oy, c.offset_y) << c.width << "x" << c.height;
        // Border black, picture inside.
        EXPECT_EQ(boxed.at<cv::Vec3b>(0, 0)[0], (c.offset_x || c.offset_y) ? 0 : 200);
        // Row 272, column 480 is the centre of the box and lies inside the picture for all of the
        // sizes above.
        EXPECT_EQ(boxed.at<cv::Vec3b>(272, 480)[0], 200);
    }
    // An empty image gives an empty result and leaves the outputs as they were, so a caller has to
    // check the result before using offset or scale.
    int ox = 5, oy = 6;
    float scale = 7.0f;
    EXPECT_TRUE(zBody_HumanPose_Nvidia::Letterbox_Image(cv::Mat(), 960, 544, cv::Scalar(), ox, oy, scale).empty());
    EXPECT_EQ(ox, 5);
    EXPECT_EQ(scale, 7.0f);
}

// A picture of one grey value has no range to stretch; the result is defined as black instead of
// depending on a division by a zero range.
TEST(NvBodyTracker, UniformInfraredBecomesBlack) {
    cv::Mat grey(20, 20, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat stretched = zBody_HumanPose_Nvidia::Stretch_Contrast_Clip_One_Percent(grey);
    // countNonZero accepts single-channel data only, so reshape(1) lays the three channels out
    // side by side.
    EXPECT_EQ(cv::countNonZero(stretched.reshape(1)), 0);
}

namespace {

class NvidiaTracker : public testing::Test {
protected:
    // Smoothing is off so that the expected positions follow from the scripted frame alone.
    NvidiaTracker() { tracker.depth_smoothing = false; }

    // Runs one 1280 x 720 frame through the tracker (synchronous).
    void Run_Frame(const Script& script, int tracked = 0, std::vector<uint16_t> ids = {}, int reported_boxes = 1) {
        // The script has to be in place before Add_Frame, because the frame is processed inside
        // that call. With tracked left at 0 the SDK reports no tracked persons.
        sdk.Script(script.keypoints, script.keypoints_3D, script.confidences, tracked, ids, reported_boxes);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // 3 and 12 come back as the sensor_id and sensor_type of the bodies, and 5.0 is the time
        // stamp.
        tracker.Add_Frame(3, 12, 5.0, image.pixels.data(), image.width, image.height, false, identity);
    }

    // Declared before the tracker, so it is built first and destroyed last and the tracker has the
    // fake for its whole life.
    Fake_SDK sdk;
    // The last argument, 0, makes Add_Frame process the frame itself; the thread test below passes
    // 1.
    zBody_HumanPose_Nvidia tracker{nullptr, 1, 1, 1, 0};
    // The first channel value, 50, is what the letterbox check looks for in the transferred
    // picture.
    deep_test::Test_Image image{1280, 720, 50, 60, 70};
};

}  // namespace

TEST_F(NvidiaTracker, InitialisesThroughTheSdkAndLetterboxesFrames) {
    // Must exist before Initialize, whose messages are checked below.
    tarnel_test::Log_Capture log;
    ASSERT_TRUE(tracker.Initialize(true));
    ASSERT_TRUE(tracker.initialised);
    EXPECT_EQ(tracker.batch_size, 8);
    const std::vector<std::string> calls = sdk.Calls();
    EXPECT_EQ(calls.front(), "NvAR_CudaStreamCreate");
    // Initialisation ends by reading the focal length back, which supplies the readback value in
    // the log line.
    EXPECT_EQ(calls.back(), "NvAR_GetF32 NvAR_Parameter_Input_FocalLength");
    EXPECT_TRUE(log.Contains(1, "Initializing NVIDIA AR Body Tracking SDK (multi-person)"));
    EXPECT_TRUE(log.Contains(1, "NVAR_FOCAL  after init - requested=800.790405  readback=800.790405"));

    Run_Frame(Script(1));
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Fetches the picture last handed to the SDK, which shows the letterboxed frame and not the
    // 1280 x 720 source.
    sdk.Last_Transfer(width, height, pixels);
    EXPECT_EQ(width, 960u);
    EXPECT_EQ(height, 544u);
    EXPECT_EQ(pixels[0], 0);                    // top border row
    // Byte index of row 2, column 10 with 3 bytes per pixel: (1920 + 10) * 3 = 5790. Rows 0 and 1
    // are border because the offset is 2.
    EXPECT_EQ(pixels[(2 * 960 + 10) * 3], 50);  // first picture row
    EXPECT_TRUE(
        log.Contains(1, "NVAR_RESIZE  src=1280x720  dst=960x544  (model box 960x544)  offset=0,2  scale=0.750000"));
    ASSERT_EQ(tracker.bodies_3D.size(), 1);
}

TEST_F(NvidiaTracker, KeyPointsMapToTheSkeleton) {
    tracker.Initialize(true);
    Script script(1);
    // Chosen for round results: x = (495 - 0) / 0.75 = 660 and y = (362 - 2) / 0.75 = 480.
    script.Set(0, 0, 495.0f, 362.0f, 100.0f, -200.0f, 2000.0f);    // Waist
    // The head is the mean of both ears: box x (300 + 400) / 2 = 350, depth (1000 + 3000) / 2 =
    // 2000 mm.
    script.Set(0, 18, 300.0f, 100.0f, 0.0f, 0.0f, 1000.0f);        // Ear L
    script.Set(0, 19, 400.0f, 200.0f, 100.0f, 100.0f, 3000.0f);    // Ear R
    script.Set(0, 16, 350.0f, 150.0f, 1.0f, 1.0f, 2000.0f, 0.5f);  // Eye L, unsure
    // Only X is not a number, yet the joint must lose its whole 3D position and its confidence, so
    // that no NaN gets into the body.
    script.Set(0, 15, 360.0f, 150.0f, NAN, 1.0f, 2000.0f);         // Nose without depth
    script.Set(0, 6, 480.0f, 200.0f, 0.0f, 0.0f, 2000.0f);         // Chest and Neck
    script.Set(0, 20, 500.0f, 210.0f, 100.0f, 0.0f, 2000.0f);      // UpperArm L
    // 15 / 0.75 = 20 pixels in the frame, inside the border margin of 24.
    script.Set(0, 7, 15.0f, 400.0f, 0.0f, 0.0f, 2000.0f);          // Foot L near the left edge
    Run_Frame(script);
    ASSERT_EQ(tracker.bodies_3D.size(), 1);
    const zBody_raw& body = tracker.bodies_3D[0];
    const zBody_2D& flat = tracker.bodies_2D[0];
    EXPECT_EQ(body.skeleton_source, 3);
    EXPECT_EQ(body.sensor_id, 3);
    EXPECT_EQ(body.sensor_type, 12);
    // 2D: (box point - offset) / scale.
    EXPECT_FLOAT_EQ(flat.points[Joint_Waist][0], 660.0f);
    EXPECT_FLOAT_EQ(flat.points[Joint_Waist][1], 480.0f);
    EXPECT_FLOAT_EQ(flat.points[Joint_Head][0], 350.0f / 0.75f);
    // 3D: SDK millimetres to metres with the axes turned.
    EXPECT_FLOAT_EQ(body.pos[Joint_Waist][0], -0.1f);
    // All three axes change sign on the way to metres: (100, -200, 2000) mm becomes (-0.1, 0.2,
    // -2.0).
    EXPECT_FLOAT_EQ(body.pos[Joint_Waist][1], 0.2f);
    EXPECT_FLOAT_EQ(body.pos[Joint_Waist][2], -2.0f);
    EXPECT_FLOAT_EQ(body.pos[Joint_Head][2], -2.0f);       // mean of the ears
    // 0.9 * 0 + 0.1 * 100 = 10 mm, which is -0.01 m after the sign change.
    EXPECT_FLOAT_EQ(body.pos[Joint_Collar_L][0], -0.01f);  // 0.9 chest + 0.1 upper arm
    EXPECT_EQ(body.pos[Joint_Nose], cml::vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(body.conf[Joint_Nose], 0.0f);
    EXPECT_EQ(body.conf[Joint_Eye_L], 0.0f);  // below the joint threshold
    EXPECT_EQ(flat.conf[Joint_Eye_L], 0.0f);  // 2D takes the 3D confidences
    EXPECT_FLOAT_EQ(body.conf[Joint_Waist], 0.9f);
    // Border margin of 24 pixels at 1280 x 720: the foot at x = 20 loses its confidence.
    EXPECT_FLOAT_EQ(flat.points[Joint_Foot_L][0], 20.0f);
    // Only the confidence is cleared, in 3D and 2D alike; the 2D point itself stays at x = 20.
    // Code that reads points must therefore look at the confidence first.
    EXPECT_EQ(body.conf[Joint_Foot_L], 0.0f);
    EXPECT_EQ(flat.conf[Joint_Foot_L], 0.0f);
    // Normalised image points in both sets; head tip derived.
    EXPECT_FLOAT_EQ(body.pos_color_2D[Joint_Waist][0], 660.0f / 1280.0f);
    // The colour and depth sets hold the same values here, since the points come from a single
    // image.
    EXPECT_EQ(body.pos_depth_2D[Joint_Waist], body.pos_color_2D[Joint_Waist]);
    EXPECT_EQ(body.conf[Joint_Head_Tip], body.conf[Joint_Head]);
}

TEST_F(NvidiaTracker, NegateXCorrectionAndUnifiedPoints) {
    tracker.Initialize(true);
    tracker.Set_Outputs(true);
    Script script(1);
    script.Set(0, 0, 495.0f, 362.0f, 100.0f, -200.0f, 2000.0f);
    tracker.negate_x = true;
    Run_Frame(script);
    // The same key point gives -0.1 without negate_x, as in the mapping test above.
    EXPECT_FLOAT_EQ(tracker.bodies_3D[0].pos[Joint_Waist][0], 0.1f);
    ASSERT_EQ(tracker.unified.persons.size(), 1u);
    const Unified_Keypoint& point = tracker.unified.persons[0].keypoints[0];
    // The unified point keeps the signs of the SDK and changes only the unit: (100, -200, 2000) mm
    // becomes (0.1, -0.2, 2.0). Its image point is in frame pixels, not in box pixels.
    EXPECT_FLOAT_EQ(point.X, 0.1f);
    EXPECT_FLOAT_EQ(point.Y, -0.2f);
    EXPECT_FLOAT_EQ(point.Z, 2.0f);
    EXPECT_FLOAT_EQ(point.x, 660.0f);
    EXPECT_EQ(tracker.unified.persons[0].kind, 4);

    // Switched back off so that the sign of the next result shows the correction alone.
    tracker.negate_x = false;
    tracker.focal_length = 1000.0f;
    // The shift grows with depth: 10 pixels * 2000 mm / focal length 1000 = 20 mm. X becomes 100 -
    // 20 = 80 mm, stored as -0.08 m.
    tracker.Set_Principal_Point_Correction(10.0f, 0.0f);
    Run_Frame(script);
    EXPECT_FLOAT_EQ(tracker.bodies_3D[0].pos[Joint_Waist][0], -0.08f);  // x moved by -20 before scaling
}

TEST_F(NvidiaTracker, TrackedPersonsCarryTheSdkIds) {
    tracker.Initialize(true);
    Run_Frame(Script(2), 2, {5, 9});
    ASSERT_EQ(tracker.bodies_3D.size(), 2);
    EXPECT_EQ(tracker.bodies_3D[0].trackingID, 5);
    EXPECT_EQ(tracker.bodies_3D[1].trackingID, 9);
    // The script moves the second person by 400 in x, so its waist is at (100 + 400) / 0.75 in the
    // frame.
    EXPECT_FLOAT_EQ(tracker.bodies_2D[1].points[Joint_Waist][0], 500.0f / 0.75f);
    // A run without tracked boxes gives one person from the first batch entry.
    Run_Frame(Script(1));
    EXPECT_EQ(tracker.bodies_3D.size(), 1);
    // The ids 5 and 9 of the previous run must not linger: an untracked person gets id 0.
    EXPECT_EQ(tracker.bodies_3D[0].trackingID, 0);
}

TEST_F(NvidiaTracker, DoubtfulPersonsLoseTheirConfidencesAndShortLegsAreDropped) {
    tracker.Initialize(true);
    Script script(2);
    // Entries from 34 on belong to the second person, who is left with a low confidence of 0.3
    // throughout.
    for (int k = 0; k < 34; ++k) script.confidences[34 + k] = 0.3f;
    // The shoulders end up 4000 mm apart while the legs keep their short scripted lengths. All
    // confidences of this person are 0.9, so the legs are dropped for their proportions and not
    // for a low score.
    script.Set(0, 20, 500.0f, 210.0f, -2000.0f, 0.0f, 2000.0f);  // very wide shoulders
    script.Set(0, 21, 520.0f, 210.0f, 2000.0f, 0.0f, 2000.0f);
    Run_Frame(script, 2, {1, 2});
    // A doubtful person stays in the list with total confidence 0, so the count and the positions
    // in the list do not change.
    ASSERT_EQ(tracker.bodies_3D.size(), 2);
    EXPECT_EQ(tracker.bodies_3D[1].total_confidence, 0.0f);
    EXPECT_EQ(tracker.bodies_3D[0].conf[Joint_UpperLeg_L], 0.0f);
    EXPECT_EQ(tracker.bodies_3D[0].conf[Joint_Toes_R], 0.0f);
    EXPECT_GT(tracker.bodies_3D[0].conf[Joint_Chest], 0.0f);
}

TEST_F(NvidiaTracker, FocalOperations) {
    tarnel_test::Log_Capture log;
    tracker.Initialize(true);
    // Far too small for a focal length in pixels; the value from initialisation stays in force.
    tracker.Set_Focal_Length(0.005f);
    EXPECT_FLOAT_EQ(tracker.Get_Focal_Length(), 800.7904f);
    tracker.Set_Focal_Length(700.0f);
    // Repeating the current value must not log again, which the count of 1 below checks.
    tracker.Set_Focal_Length(700.0f);
    EXPECT_EQ(log.Count(1, "NVAR_FOCAL  requested=700.000000  readback=700.000000  err=0  initialized=1"), 1);
    EXPECT_FLOAT_EQ(tracker.Get_Focal_Length(), 700.0f);
    sdk.Refuse("NvAR_SetF32 NvAR_Parameter_Input_FocalLength");
    tracker.Set_Focal_Length(650.0f);
    // After a refusal the log shows the requested value next to the one still active in the SDK,
    // 700, and the error code 6.
    EXPECT_TRUE(log.Contains(1, "NVAR_FOCAL  requested=650.000000  readback=700.000000  err=6"));
}

TEST(NvidiaTrackerFailedRun, EmitsNothingWhateverTheLastGoodRunTracked) {
    // Persons tracked by the last good run (0: one untracked person).
    const uint16_t all_ids[] = {4, 8};
    for (int tracked : {0, 2}) {
        Fake_SDK sdk;
        zBody_HumanPose_Nvidia tracker(nullptr, 1, 1, 1, 0);
        tracker.depth_smoothing = false;
        tracker.Initialize(true);
        deep_test::Test_Image image(1280, 720, 50, 60, 70);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const Script script(2);
        // Takes the first tracked ids: none for 0, both for 2.
        const std::vector<uint16_t> ids(std::begin(all_ids), std::begin(all_ids) + tracked);
        sdk.Script(script.keypoints, script.keypoints_3D, script.confidences, tracked, ids);
        tracker.Add_Frame(3, 12, 1.0, image.pixels.data(), image.width, image.height, false, identity);
        // Without tracked boxes the tracker still takes one person from the first batch entry,
        // although two are scripted.
        const int persons = tracked > 0 ? tracked : 1;
        ASSERT_EQ(tracker.bodies_3D.size(), persons) << tracked;

        // Attached after the good run, so the spies count only signals sent by the failing one.
        QSignalSpy bodies_3D(&tracker, &zBody_HumanPose_Nvidia::New_Bodies_3D);
        QSignalSpy bodies_2D(&tracker, &zBody_HumanPose_Nvidia::New_Bodies_2D);
        sdk.Refuse("NvAR_Run");
        tracker.Add_Frame(3, 12, 2.0, image.pixels.data(), image.width, image.height, false, identity);
        EXPECT_EQ(bodies_3D.count(), 0) << tracked;
        EXPECT_EQ(bodies_2D.count(), 0) << tracked;
        // The lists keep the last good run, stamped with its time.
        ASSERT_EQ(tracker.bodies_3D.size(), persons) << tracked;
        for (const zBody_raw& body : tracker.bodies_3D) EXPECT_EQ(body.timestamp, 1.0) << tracked;
        // An id of -1 marks a free slot. A failed run has to free its slot too, or the slots would
        // fill up and new frames would be dropped.
        for (const auto& slot : tracker.frame_slots) EXPECT_EQ(slot.id, -1) << tracked;
    }
}

TEST(NvidiaTrackerShortModel, JointsTakeOnlyKeyPointsTheModelHas) {
    // Joint, its key point and the second key point of its blend with weight w (k2 -1: none).
    struct Joint_Case {
        int joint, k, k2;
        float w;
    };
    // The joints are picked around the tested model sizes. With K = 20 the head (18, 19) still
    // exists but both collars do not; K = 21 adds key point 20 and so the left collar and upper
    // arm; K = 22 adds the right collar.
    const Joint_Case joints[] = {{Joint_Head, 18, 19, 0.5f},      {Joint_Toes_L, 9, 11, 0.5f},
                                 {Joint_Collar_L, 6, 20, 0.1f},   {Joint_Collar_R, 6, 21, 0.1f},
                                 {Joint_UpperArm_L, 20, -1, 0.0f}, {Joint_ForeArm_R, 23, -1, 0.0f},
                                 {Joint_Thumb_R, 33, -1, 0.0f}};
    for (int K : {20, 21, 22, 34}) {
        Fake_SDK sdk;
        // Set before Initialize, because the engine asks the SDK for the number of key points
        // while binding its outputs.
        sdk.Set_Keypoint_Count(static_cast<uint32_t>(K));
        zBody_HumanPose_Nvidia tracker(nullptr, 1, 1, 1, 0);
        tracker.depth_smoothing = false;
        ASSERT_TRUE(tracker.Initialize(false));  // one person: the key-point arrays hold exactly K entries
        const Script script(1, K);
        sdk.Script(script.keypoints, script.keypoints_3D, script.confidences);
        deep_test::Test_Image image(1280, 720, 50, 60, 70);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        tracker.Add_Frame(3, 12, 1.0, image.pixels.data(), image.width, image.height, false, identity);
        ASSERT_EQ(tracker.bodies_2D.size(), 1u) << K;
        const zBody_2D& flat = tracker.bodies_2D[0];
        for (const Joint_Case& c : joints) {
            // A blended joint needs both of its key points. A k2 of -1 passes the second test for
            // all K, so single joints depend on k alone.
            const bool in_model = c.k < K && c.k2 < K;
            // Script key point k sits at x = 100 + 10 k in the box, x / 0.75 in the frame.
            const float k = c.k2 < 0 ? c.k : (1.0f - c.w) * c.k + c.w * c.k2;
            const float x = (100.0f + 10.0f * k) / 0.75f;
            // A joint with a missing key point stays at 0; it is not built from the remaining one.
            EXPECT_FLOAT_EQ(flat.points[c.joint][0], in_model ? x : 0.0f) << "K " << K << " joint " << c.joint;
        }
    }
}

TEST(NvidiaTrackerThread, RunsOnlyTheNewestStoredFrame) {
    Fake_SDK sdk;
    Script script(1);
    sdk.Script(script.keypoints, script.keypoints_3D, script.confidences, 1, {3});
    zBody_HumanPose_Nvidia tracker(nullptr, 1, 1, 1, 1);
    tracker.depth_smoothing = false;
    deep_test::Test_Image image(640, 480, 50, 60, 70);
    // Ten occupied slots, one of them without a time stamp (never picked).
    for (int i = 0; i < zBody_HumanPose_Nvidia::Slot_Count; ++i) {
        auto& slot = tracker.frame_slots[i];
        // The id doubles as a label: the body's sensor_id of 104 shows below that slot 4 was the
        // one processed.
        slot.id = 100 + i;
        slot.timestamp = (i == 7) ? 0.0 : 1.0 + i;
        slot.pixels = image.pixels;
        slot.width = image.width;
        slot.height = image.height;
    }
    tracker.frame_slots[7].timestamp = 0.0;
    tracker.frame_slots[4].timestamp = 50.0;  // the newest
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With time 99 this frame would be the newest if it were stored, so a wrongly replaced slot
    // would show up in the results.
    tracker.Add_Frame(1, 12, 99.0, image.pixels.data(), image.width, image.height, false, identity);
    EXPECT_EQ(tracker.frame_slots[9].timestamp, 10.0);  // the eleventh frame was dropped
    EXPECT_FALSE(tracker.isRunning());

    // Connected before the thread starts, so the first result cannot be missed.
    QSignalSpy bodies(&tracker, &zBody_HumanPose_Nvidia::New_Bodies_3D);
    tracker.stopped = false;
    tracker.start();
    // The count is tested first because wait only reacts to a further signal; a result that had
    // already arrived would otherwise run into the timeout.
    ASSERT_TRUE(bodies.count() > 0 || bodies.wait(20000));
    const auto results = bodies.at(0).at(0).value<QVector<zBody_raw>>();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].sensor_id, 104);
    EXPECT_EQ(results[0].timestamp, 50.0);
    // The thread may still be running, so the slots are read under its lock. The guard is declared
    // after the tracker and thus releases the lock before the tracker is destroyed.
    QMutexLocker guard(&tracker.lock);
    // Choosing the newest frame frees all slots, including the older frames and the one without a
    // time stamp, so no backlog builds up.
    for (int i = 0; i < zBody_HumanPose_Nvidia::Slot_Count; ++i) EXPECT_EQ(tracker.frame_slots[i].id, -1) << i;
}
