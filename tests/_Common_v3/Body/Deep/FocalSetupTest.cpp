// Focal set-up of the NVIDIA body engine and the face trackers.
#include "Deep_Body_Fixture.h"
#include "zBody_HumanPose_Nvidia.h"

#include <Log_Capture.h>
#include <Sensor_Calibration.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace deep_test;

namespace {

// A detector with an NVIDIA engine (no SDK needed for the focal bookkeeping).
class FocalSetup : public testing::Test {
protected:
    FocalSetup() {
        // The engine is put in place directly, so the set-up has an object to write the focal
        // length and the offsets to.
        detector.Nvidia_Engine.reset(new zBody_HumanPose_Nvidia(nullptr, 1, 1, 1, 0));
        detector.Face_Factory = faces;
    }

    // A focal length or field of view of 0 means that the job offers no such source. The state is
    // returned as a copy, so a later set-up does not change what a test already holds.
    Focal_State Set_Up_Focal(int width, int height, bool infrared, int sensor_type, Sensor_Calibration* calibration,
                             float focal_length = 0.0f, float fov = 0.0f, int sensor_id = 0) {
        Deep_Detector_Job job;
        job.width = width;
        job.height = height;
        job.infrared = infrared;
        job.sensor_type = sensor_type;
        job.calibration = calibration;
        job.focal_length = focal_length;
        job.horizontal_fov = fov;
        job.sensor_id = sensor_id;
        detector.Setup_Body_Focal(job);
        return detector.Get_Focal_State();
    }

    static Sensor_Calibration Colour_Calibration(int width, int height, double fx, double cx, double cy) {
        Sensor_Calibration calibration;
        calibration.Data.color_valid = true;
        calibration.Data.color_width = width;
        calibration.Data.color_height = height;
        calibration.Data.color_fx = fx;
        calibration.Data.color_cx = cx;
        calibration.Data.color_cy = cy;
        return calibration;
    }

    tarnel_test::Log_Capture log;
    std::shared_ptr<Face_Factory_Double> faces = std::make_shared<Face_Factory_Double>();
    zDeep_Detector detector{"", "RTX"};
};

}  // namespace

TEST_F(FocalSetup, CalibratedColourLensIsRescaledToTheStream) {
    Sensor_Calibration calibration = Colour_Calibration(1920, 1080, 1400.0, 960.0, 540.0);
    const Focal_State state = Set_Up_Focal(1280, 720, false, 12, &calibration);
    ASSERT_TRUE(state.valid);
    // 1400 scaled from 1920 to 1280 px of width is 933.33, and the fit of 0.75 into the model box
    // gives 700. The calibrated centre (960, 540) scales to (640, 360), the middle of the stream,
    // hence no offset.
    EXPECT_NEAR(state.fx, 933.333f, 1e-3f);
    EXPECT_FLOAT_EQ(state.fit, 0.75f);
    EXPECT_NEAR(state.focal, 700.0f, 1e-3f);
    EXPECT_EQ(state.stage, 1);
    EXPECT_EQ(state.lens, "color");
    EXPECT_TRUE(state.principal_point_known);
    EXPECT_TRUE(state.correction_applied);
    EXPECT_NEAR(state.offset_x, 0.0f, 1e-3f);
    EXPECT_NEAR(state.offset_y, 0.0f, 1e-3f);
    EXPECT_NEAR(detector.Nvidia_Engine->focal_length, 700.0f, 1e-3f);
    EXPECT_TRUE(log.Contains(1,
                             "NVAR_FOCAL_SRC  sensor=0  1280x720  lens=color  calib=1920x1080  fx=933.33  fit=0.7500  "
                             "fl=700.00  stage=1 (calibrated fx)"));
    float fx = 0, fit = 0, focal = 0;
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int32_t mode = -1;
    detector.Get_Focal_Info(fx, mode, fit, focal);
    EXPECT_EQ(mode, 0);
    EXPECT_NEAR(focal, 700.0f, 1e-3f);
}

TEST_F(FocalSetup, PrincipalPointOffsetInTheModelBox) {
    Sensor_Calibration calibration = Colour_Calibration(1280, 720, 900.0, 700.0, 380.0);
    const Focal_State state = Set_Up_Focal(1280, 720, false, 12, &calibration);
    // The centre lies 60 px right of the middle at 640, which is 45 px in the model box.
    // Vertically the scaled image starts 2 px down in a box whose middle is 272, so 2 + 285 - 272
    // gives 15.
    EXPECT_NEAR(state.offset_x, 60.0f * 0.75f, 1e-3f);
    EXPECT_NEAR(state.offset_y, 2.0f + 380.0f * 0.75f - 272.0f, 1e-3f);
    EXPECT_FLOAT_EQ(detector.Nvidia_Engine->pp_correction_x, state.offset_x);
    detector.principal_point_correction = false;
    // Sensor 1 instead of 0: a repeated set-up with the same key is skipped, and the switched-off
    // correction would not reach the engine.
    Set_Up_Focal(1280, 720, false, 12, &calibration, 0.0f, 0.0f, 1);
    EXPECT_EQ(detector.Nvidia_Engine->pp_correction_x, 0.0f);
    EXPECT_TRUE(log.Contains(1, "correction=off"));
}

TEST_F(FocalSetup, AspectThatDiffersKeepsFxAndWarns) {
    Sensor_Calibration calibration;
    calibration.Data.depth_valid = true;
    calibration.Data.depth_width = 1024;
    calibration.Data.depth_height = 1024;
    calibration.Data.depth_fx = 504.0;
    const Focal_State state = Set_Up_Focal(640, 576, true, 12, &calibration);
    // Rescaling by width would have given 504 * 640 / 1024 = 315. A square calibration cannot be a
    // plain resize of a 640x576 stream, so fx stays as it is.
    EXPECT_FLOAT_EQ(state.fx, 504.0f);
    EXPECT_EQ(state.lens, "depth");
    EXPECT_TRUE(state.aspect_differs);
    EXPECT_TRUE(log.Contains(2,
                             "zDeep_Detector: sensor 0 calibration is 1024x1024 but the stream is 640x576 - aspect "
                             "differs, treating as a crop and not rescaling fx"));
}

TEST_F(FocalSetup, SourcesInOrder) {
    struct Case {
        int width, height;
        bool infrared;
        int sensor_type;
        float focal_length, fov;
        int fit_mode;
        int stage;
        float fx;
        float focal;
    };
    const double tan60 = std::tan(60.0 * 0.017453292519944444);
    // No row has a calibration. The first three offer nothing else either and fall to the default
    // angle of the sensor type, stage 4. The fourth offers a focal length and an angle, and the
    // focal length wins as stage 2. The fifth has just the angle: 320 / tan(45°) = 320, stage 3.
    // The last two also vary the fit mode: mode 2 turns 320 into 160 and mode 1 turns 600 into
    // 900.
    const Case cases[] = {
        {1024, 1024, true, 12, 0.0f, 0.0f, 0, 4, static_cast<float>(512.0 / tan60), 0.0f},
        {1280, 720, false, 12, 0.0f, 0.0f, 0, 4, static_cast<float>(640.0 / std::tan(29.5 * 0.017453292519944444)),
         0.0f},
        {1920, 1080, false, 2, 0.0f, 0.0f, 0, 4, static_cast<float>(960.0 / std::tan(42.05f * 0.017453292519944444)),
         0.0f},
        {640, 480, false, 1, 500.0f, 90.0f, 0, 2, 500.0f, 0.0f},
        {640, 480, false, 0, 0.0f, 90.0f, 2, 3, 320.0f, 160.0f},
        {640, 480, false, 0, 600.0f, 0.0f, 1, 2, 600.0f, 900.0f},
    };
    int sensor = 10;
    for (const Case& c : cases) {
        detector.focal_fit_mode = c.fit_mode;
        const Focal_State state =
            Set_Up_Focal(c.width, c.height, c.infrared, c.sensor_type, nullptr, c.focal_length, c.fov, sensor++);
        EXPECT_EQ(state.stage, c.stage) << sensor;
        EXPECT_NEAR(state.fx, c.fx, 0.01f) << sensor;
        // A focal of 0 in the table means that the row does not check it.
        if (c.focal > 0.0f) {
            EXPECT_NEAR(state.focal, c.focal, 0.01f) << sensor;
        }
        EXPECT_FALSE(state.principal_point_known);
    }
}

TEST_F(FocalSetup, NoSourceNoSetUpAndTheSameKeyOnlyOnce) {
    EXPECT_FALSE(Set_Up_Focal(640, 480, false, 9, nullptr).valid);
    EXPECT_FALSE(Set_Up_Focal(640, 480, false, 9, nullptr).valid);
    EXPECT_FALSE(log.Contains("NVAR_FOCAL_SRC"));
    EXPECT_TRUE(Set_Up_Focal(640, 480, false, 9, nullptr, 500.0f).valid);  // key not remembered before
    // Just the focal length differs from the call before. It is not part of the key, so no second
    // set-up is logged.
    Set_Up_Focal(640, 480, false, 9, nullptr, 700.0f);
    EXPECT_EQ(log.Count("NVAR_FOCAL_SRC"), 1);
    // Infrared is part of the key, so this counts as a new stream.
    Set_Up_Focal(640, 480, true, 9, nullptr, 700.0f);
    EXPECT_EQ(log.Count("NVAR_FOCAL_SRC"), 2);
}

TEST_F(FocalSetup, FaceTrackersGetTheBodyFocal) {
    Deep_Detector_Job job;
    job.width = 1280;
    job.height = 720;
    // No body focal has been set up yet, so there is nothing to pass on; the two calls give one
    // message.
    detector.Setup_Face_Focal(job);
    detector.Setup_Face_Focal(job);
    // Written once, without a line end: the logger holds it for the next text.
    EXPECT_EQ(log.Logger()->Pending_Line.count("has a face tracker but no NVidia body tracker"), 1);

    detector.Face_Trackers.push_back(faces->Create());
    Sensor_Calibration calibration = Colour_Calibration(1280, 720, 900.0, 700.0, 380.0);
    Set_Up_Focal(1280, 720, false, 12, &calibration);
    detector.Setup_Face_Focal(job);
    detector.Setup_Face_Focal(job);
    // The tracker gets fx in pixels of the stream, 900, and not the focal length fitted to the
    // model box.
    EXPECT_EQ(faces->log->calls.back(), "0 intrinsics 900.000000 700.000000 380.000000");
    EXPECT_EQ(log.Count(1, "NVAR_FACE_FOCAL  sensor=0  focal=900.00"), 1);
    // The delta is the calibrated centre minus the image middle, and its worth is the delta over
    // the focal length: 60 / 900 = 0.0667 and 20 / 900 = 0.0222.
    EXPECT_TRUE(log.Contains(1,
                             "NVAR_FACE_PP     sensor=0  centre=(640.0, 360.0)  calibrated=(700.0, 380.0)  "
                             "delta=(60.0, 20.0) px  worth=(0.0667, 0.0222) m per m of depth  correction=on"));
    EXPECT_FLOAT_EQ(detector.Get_Focal_State().face_focal, 900.0f);

    detector.principal_point_correction = false;
    detector.Setup_Face_Focal(job);
    // Without the correction the tracker still gets the focal length, with -1 in place of both
    // centre coordinates. The change arrives although sensor and size are the same as before.
    EXPECT_EQ(faces->log->calls.back(), "0 intrinsics 900.000000 -1.000000 -1.000000");
}
