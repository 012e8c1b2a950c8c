// The ZED device class on simulated cameras: discovery and names, persisted settings per host
// type, opening (rate limits, failures), body tracking, re-initialisation and teardown.
#include <fstream>

#include <gtest/gtest.h>

#include <QSettings>

#include "Log_Capture.h"
#include "Plugin_Globals.h"
#include "Joint_Type.h"
#include "Sensor_ZED.h"
#include "TempDir.h"

namespace {

// The order matters, since tests pick a camera by its index: 0 is the ZED 2, 1 the Mini, and 2 has
// a name that is no listed model.
const char* const kDevices = R"({ "devices": [
  { "family": "zed", "name": "ZED 2", "serial": "12345", "body_tracking": true, "clock": {"unit": "ns"} },
  { "family": "zed", "name": "ZED Mini", "serial": "777", "body_tracking": true },
  { "family": "zed", "name": "ZED Prototype", "serial": "9" } ] })";

// Gives each test its own device list in a temporary directory and a captured log. Host type,
// simulated failures and stored settings outlive a single sensor, so they are set or cleared
// around every test.
class Sensor_Zed_Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before discovery reads it.
        std::ofstream(dir.file("devices.json")) << kDevices;
        setenv("SIMCAM_CONFIG", dir.file("devices.json").c_str(), 1);
        // This host type decides the defaults that later tests count on: depth mode 2 and bodies
        // switched on. With another type, Has_Fourth would not be expected after a plain
        // Initialize.
        Host_App_Type = App_Type_1;
        Settings_App_Name = "zed_tests";
    }
    void TearDown() override {
        unsetenv("SIMCAM_CONFIG");
        // Failures are set for the whole simulator and not per camera; left in place they would
        // reach the next test.
        sl_sim::Set_Failures(sl_sim::Failures());
        Host_App_Type = App_Type_None;
        // QSettings values persist beyond the process. They are cleared for every application name
        // used here, so that neither the next test nor the next run starts from stored choices.
        for (const char* app : {"Kinemo v3", "VoxelScope v3", "Trialo v3", "zed_tests"}) QSettings("Tarnel", app).clear();
    }

    // Sensor of device `index` as discovery makes it.
    static std::unique_ptr<Sensor_ZED> Sensor(int index) {
        // Discovery allocates every sensor and leaves deleting them to the caller. The one asked
        // for is kept, the others are deleted at once, and an index outside the list gives a null
        // pointer.
        Sensor_ZED probe(0, 0, QString(), false);
        QVector<Sensor_Base*> found = probe.Find_Sensors(0, false);
        std::unique_ptr<Sensor_ZED> kept;
        for (int i = 0; i < found.size(); ++i) {
            if (i == index) {
                kept.reset(static_cast<Sensor_ZED*>(found[i]));
            } else {
                delete found[i];
            }
        }
        return kept;
    }

    tarnel_test::TempDir dir;
    tarnel_test::Log_Capture log;
};

// Returns the first setting of the kind. The -100 stands for "not found" and differs from every
// value the tests expect, so a missing setting fails the comparison.
int Setting_Value(const Sensor_ZED& sensor, int kind) {
    for (const Sensor_Setting& s : sensor.Settings) {
        if (s.Kind == kind) return s.Value;
    }
    return -100;
}

}  // namespace

// The model is carried along the enumeration: "ZED Prototype" matches nothing and takes name and
// number from the Mini before it, giving ZED_Mini_9 with model 2. The order of the device list
// therefore affects the result.
TEST_F(Sensor_Zed_Test, DiscoveryNamesEveryDeviceAndUnlistedModelsInheritThePrevious) {
    Sensor_ZED probe(0, 0, QString(), false);
    float version = 0.0f;
    EXPECT_TRUE(probe.Is_Driver_Installed(version));
    EXPECT_FLOAT_EQ(5.07f, version);
    QVector<Sensor_Base*> found = probe.Find_Sensors(3, true);
    // Fatal on a mismatch, because the loop below indexes both lists up to 3.
    ASSERT_EQ(3, found.size());
    const struct {
        const char* name;
        int model;
        int serial;
    } expected[] = {{"ZED2_12345", 3, 12345}, {"ZED_Mini_777", 2, 777}, {"ZED_Mini_9", 2, 9}};
    for (int i = 0; i < 3; ++i) {
        auto* sensor = static_cast<Sensor_ZED*>(found[i]);
        EXPECT_EQ(expected[i].name, sensor->Name.toStdString());
        EXPECT_EQ(expected[i].model, sensor->Get_Model_Number());
        EXPECT_EQ(expected[i].serial, sensor->Serial_Number);
        EXPECT_EQ(3 + i, sensor->Sensor_ID);
        EXPECT_EQ(i, sensor->Device_Index);
        EXPECT_TRUE(sensor->Constructor_Flag);
        EXPECT_EQ(13, sensor->Type);
        EXPECT_TRUE(sensor->Get_Supported_Resolutions(1).isEmpty());
        EXPECT_EQ(10, sensor->Get_Supported_Resolutions(4).size());
        delete sensor;
    }
    // The same probe is used again: the device list is looked up at each call and not remembered
    // from the first.
    unsetenv("SIMCAM_CONFIG");
    EXPECT_TRUE(probe.Find_Sensors(0, false).isEmpty());
}

TEST_F(Sensor_Zed_Test, PersistedKeysAreReadFromTheHostTypesApplication) {
    struct Case {
        v3_App_Type host;
        const char* app;
        int default_mode;
        bool bodies;
    };
    const Case cases[] = {{App_Type_1, "Kinemo v3", 2, true}, {App_Type_2, "VoxelScope v3", 3, false},
                          {App_Type_None, "Trialo v3", 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        // Has to be set before a sensor is constructed, since the constructor picks the
        // application to read from and the defaults by it.
        Host_App_Type = c.host;
        {
            Sensor_ZED plain(0, 0, "ZED2_1", false);
            EXPECT_EQ(c.default_mode, plain.Depth_Mode);
            EXPECT_EQ(2, plain.Body_Detection_Model);
            EXPECT_EQ(c.bodies, plain.Stream_Choices[Sensor_ZED::Choice_Bodies]);
            // The setting counts from 0 and Depth_Mode from 1, so mode 2 is shown as 1 and mode 3
            // as 2.
            EXPECT_EQ(c.default_mode - 1, Setting_Value(plain, 11));
            if (c.host != App_Type_None) {
                EXPECT_EQ((Sensor_Resolution{1280, 720, 30}), plain.Requested_Color);
                EXPECT_FALSE(plain.Face_Detection_On);
            }
        }
        {
            // The writer lives in its own block: its destructor flushes the values before the next
            // sensor is constructed and reads them.
            QSettings settings("Tarnel", c.app);
            settings.beginGroup("ZED2_1");
            settings.setValue("Depth Mode", 1);
            settings.setValue("Body Detection Model", 0);
            settings.endGroup();
        }
        Sensor_ZED sensor(0, 0, "ZED2_1", false);
        EXPECT_EQ(1, sensor.Depth_Mode);
        EXPECT_EQ(0, sensor.Body_Detection_Model);
        EXPECT_EQ(0, Setting_Value(sensor, 11));
        // Unlike the depth mode, the body model has no offset: a stored 0 is 0 in the member and
        // in the setting.
        EXPECT_EQ(0, Setting_Value(sensor, 12));
        // Another sensor's group is not read.
        Sensor_ZED other(0, 0, "ZED2_2", false);
        EXPECT_EQ(c.default_mode, other.Depth_Mode);
        QSettings("Tarnel", c.app).clear();
    }
}

TEST_F(Sensor_Zed_Test, OpeningLimitsTheRateAndRecordsTheInitialisation) {
    struct Case {
        Sensor_Resolution requested;
        sl::RESOLUTION code;
        int fps;
    };
    // At 672 x 376 the rate is held between 15 and 100, so 10 becomes 15 and 200 becomes 100. A
    // size that is no camera mode, such as 800 x 600, opens as HD720.
    const Case cases[] = {{{672, 376, 10}, sl::RESOLUTION::VGA, 15}, {{672, 376, 200}, sl::RESOLUTION::VGA, 100},
                          {{800, 600, 15}, sl::RESOLUTION::HD720, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested.Width);
        std::unique_ptr<Sensor_ZED> sensor = Sensor(0);
        sensor->Requested_Color = c.requested;
        ASSERT_TRUE(sensor->Initialize());
        const sl::InitParameters& p = sensor->Camera.Opened_With();
        EXPECT_EQ(c.code, p.camera_resolution);
        EXPECT_EQ(c.fps, p.camera_fps);
        // The limited rate is written back to the request, so that a later comparison with it uses
        // the rate really opened.
        EXPECT_EQ(c.fps, sensor->Requested_Color.FPS);
        // No mode was chosen here; 2 is the default of the host type set in SetUp.
        EXPECT_EQ(2, p.depth_mode);
        EXPECT_EQ(sl::UNIT::METER, p.coordinate_units);
        EXPECT_EQ(sl::COORDINATE_SYSTEM::RIGHT_HANDED_Y_UP, p.coordinate_system);
        EXPECT_EQ(0, p.input.id);
        EXPECT_EQ(2, p.input.bus_type);
        EXPECT_EQ(1, p.input.camera_type);
        EXPECT_EQ(0, p.camera_image_flip);
        EXPECT_FLOAT_EQ(5.0f, p.open_timeout_sec);
        EXPECT_EQ(c.fps, sensor->Get_Current_Resolution(1).FPS);
        EXPECT_FLOAT_EQ(0.2f, sensor->Get_Min_Depth());
        EXPECT_FLOAT_EQ(20.0f, sensor->Get_Max_Depth());
        EXPECT_GT(sensor->Get_FoV_Horizontal(4), sensor->Get_FoV_Vertical(4));
        EXPECT_TRUE(sensor->Has_Color && sensor->Has_Depth && sensor->Initialized);
        EXPECT_TRUE(sensor->isRunning());
        EXPECT_FALSE(sensor->Calibration.Get_Camera_Matrix(0).empty());
        // The points frame and its direction vectors take the opened size before the first grab.
        const Sensor_Resolution opened = sensor->Get_Current_Resolution(1);
        EXPECT_EQ(opened.Width, sensor->Points.Width);
        EXPECT_EQ(opened.Height, sensor->Points.Height);
        // One vector per pixel, 672 * 376 = 252672 for the small mode. The cast makes the product
        // a size_t, the type it is compared with.
        EXPECT_EQ(static_cast<std::size_t>(opened.Width) * opened.Height, sensor->Points.Direction_Vectors.size());
        EXPECT_GT(sensor->Points.Direction_Vectors.front()[1], 0.0f);  // top row looks up
        // Direction vectors have a positive z, while tracked bodies in front of the camera have a
        // negative one, as the grab test checks. The two must not be mixed without a change of
        // sign.
        EXPECT_GT(sensor->Points.Direction_Vectors.front()[2], 0.0f);
        // Has to undo everything Initialize did: the thread ends, the camera closes and all stream
        // flags drop.
        sensor->Uninitialize();
        EXPECT_FALSE(sensor->isRunning());
        EXPECT_FALSE(sensor->Camera.isOpened());
        EXPECT_FALSE(sensor->Has_Color || sensor->Has_Depth || sensor->Has_Fourth || sensor->Initialized);
        sensor->Uninitialize();  // twice is harmless
    }
    EXPECT_TRUE(log.Contains("Initializing ZED 2 sensor with id: 0  (serial: 12345)"));
}

TEST_F(Sensor_Zed_Test, ACameraThatDoesNotOpenIsReportedAsAFailure) {
    // Replaces the list written by SetUp, which works because discovery has not run yet. The
    // camera is still found; it fails when it is opened.
    std::ofstream(dir.file("devices.json"))
        << R"({ "devices": [ { "family": "zed", "name": "ZED 2", "serial": "5", "failures": {"open": true} } ] })";
    std::unique_ptr<Sensor_ZED> sensor = Sensor(0);
    ASSERT_TRUE(sensor);
    EXPECT_FALSE(sensor->Initialize());
    EXPECT_TRUE(log.Contains(1, "ERROR: CAMERA NOT DETECTED")) << "at the level of an information line";
    EXPECT_FALSE(sensor->Initialized);
    EXPECT_FALSE(sensor->Has_Color || sensor->Has_Depth || sensor->Has_Fourth);
    EXPECT_FALSE(sensor->isRunning());
    // After a failed opening, size and field of view read as zero, so a caller can tell that there
    // is no stream.
    EXPECT_EQ(0, sensor->Get_Current_Resolution(1).Width);
    EXPECT_FLOAT_EQ(0.0f, sensor->Get_FoV_Horizontal(1));
}

// Losing body tracking does not fail the opening: Initialize returns true in all four cases, and
// only Has_Fourth, a body rate of 0 and a logged message tell the difference. In the third case
// body tracking itself would succeed, yet it stays off because positional tracking failed.
TEST_F(Sensor_Zed_Test, BodyTrackingOnlyOnZed2AndOnlyWhenTheSdkAgrees) {
    struct Case {
        int device;
        sl::ERROR_CODE positional;
        sl::ERROR_CODE body;
        bool open;
        const char* message;
    };
    const Case cases[] = {
        {0, sl::ERROR_CODE::SUCCESS, sl::ERROR_CODE::SUCCESS, true, nullptr},
        {1, sl::ERROR_CODE::SUCCESS, sl::ERROR_CODE::SUCCESS, false, "only supported on ZED v2 models"},
        {0, sl::ERROR_CODE::FAILURE, sl::ERROR_CODE::SUCCESS, false, "Error enabling ZED positional tracking module"},
        {0, sl::ERROR_CODE::SUCCESS, sl::ERROR_CODE::FAILURE, false, "Error enabling ZED object detection module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Otherwise a message from an earlier case could satisfy the check of this one.
        log.Clear();
        sl_sim::Failures failures;
        failures.positional_tracking = c.positional;
        failures.body_tracking = c.body;
        // Set before Initialize, which is where both tracking modules are enabled.
        sl_sim::Set_Failures(failures);
        std::unique_ptr<Sensor_ZED> sensor = Sensor(c.device);
        sensor->Requested_Color = Sensor_Resolution{672, 376, 15};
        ASSERT_TRUE(sensor->Initialize());
        EXPECT_EQ(c.open, sensor->Has_Fourth);
        EXPECT_FLOAT_EQ(c.open ? 15.0f : 0.0f, sensor->Bodies.FPS);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.Contains(2, c.message)) << c.message;
        }
        if (c.open) {
            EXPECT_EQ(sl::BODY_FORMAT::BODY_34, sensor->Camera.Body_Tracking_With().body_format);
            EXPECT_EQ(2, sensor->Camera.Body_Tracking_With().detection_model);
            EXPECT_TRUE(sensor->Camera.Positional_Tracking_With().set_gravity_as_origin);
        }
    }
}

TEST_F(Sensor_Zed_Test, ResolutionAndDepthModeChangesReinitialiseOnlyWhenTheyChangeSomething) {
    std::unique_ptr<Sensor_ZED> sensor = Sensor(0);
    sensor->Requested_Color = Sensor_Resolution{672, 376, 15};
    ASSERT_TRUE(sensor->Initialize());
    // Every opening logs this line once, so counting it shows whether a call really reopened the
    // camera.
    const auto openings = [this] { return log.Count("Initializing ZED 2 sensor"); };
    ASSERT_EQ(1, openings());

    sensor->Set_Resolution(1, Sensor_Resolution{672, 376, 15});
    sensor->Set_Resolution(1, Sensor_Resolution{672, 376, 5});  // limited to 15: the same opening
    // A zero width or a zero rate must not lead to a new opening either.
    sensor->Set_Resolution(1, Sensor_Resolution{0, 376, 30});
    sensor->Set_Resolution(1, Sensor_Resolution{672, 376, 0});
    EXPECT_EQ(1, openings());
    sensor->Set_Resolution(1, Sensor_Resolution{672, 376, 30});
    EXPECT_EQ(2, openings());
    // Asked for stream 4, though the change was made on stream 1: both follow the one size the
    // camera was opened with.
    EXPECT_EQ((Sensor_Resolution{672, 376, 30}), sensor->Get_Current_Resolution(4));
    EXPECT_TRUE(sensor->Initialized);

    Sensor_Setting mode;
    mode.Kind = 11;
    mode.Value = 1;  // depth mode 2, as now
    sensor->Apply_Setting(mode);
    EXPECT_EQ(2, openings());
    // Setting value 0 means depth mode 1. That differs from the current mode 2, and the mode is
    // fixed when the camera opens, so this costs a third opening.
    mode.Value = 0;
    sensor->Apply_Setting(mode);
    EXPECT_EQ(3, openings());
    EXPECT_EQ(1, sensor->Camera.Opened_With().depth_mode);
    EXPECT_EQ(0, Setting_Value(*sensor, 11));
    mode.Value = 7;  // out of range: nothing
    sensor->Apply_Setting(mode);
    EXPECT_EQ(1, sensor->Depth_Mode);

    Sensor_Setting exposure;
    exposure.Kind = 1;
    exposure.Value = 40;
    exposure.Auto = false;
    sensor->Apply_Setting(exposure);
    Sensor_Setting white;
    white.Kind = 2;
    // Arrives as 4500, rounded down to a full hundred and not to the nearer 4600. The temperature
    // is written although the automatic is on; for the exposure, the manual value goes together
    // with AEC_AGC at 0.
    white.Value = 4567;
    white.Auto = true;
    sensor->Apply_Setting(white);
    const struct {
        sl::VIDEO_SETTINGS setting;
        int value;
    } expected[] = {{sl::VIDEO_SETTINGS::EXPOSURE, 40},
                    {sl::VIDEO_SETTINGS::AEC_AGC, 0},
                    {sl::VIDEO_SETTINGS::WHITEBALANCE_TEMPERATURE, 4500},
                    {sl::VIDEO_SETTINGS::WHITEBALANCE_AUTO, 1}};
    for (const auto& e : expected) {
        // Starts at a value that none of the settings expects, so a read that leaves it unchanged
        // is noticed.
        int value = -1;
        EXPECT_EQ(sl::ERROR_CODE::SUCCESS, sensor->Camera.getCameraSettings(e.setting, value));
        EXPECT_EQ(e.value, value);
    }
    // Exposure and white balance go to the open camera and need no new opening.
    EXPECT_EQ(3, openings());
}

TEST_F(Sensor_Zed_Test, EachGrabConvertsOnlyTheWantedStreamsAndBodiesFollowTheHandlingSwitch) {
    std::unique_ptr<Sensor_ZED> sensor = Sensor(0);
    sensor->Requested_Color = Sensor_Resolution{672, 376, 15};
    ASSERT_TRUE(sensor->Initialize());
    ASSERT_TRUE(sensor->Has_Fourth);
    sensor->Join_Sensor_Thread();  // grabs from here on run on this thread only
    ASSERT_TRUE(sensor->Camera.isOpened());

    // Only depth wanted: depth carries the grab's frame time, colour and points stay untouched.
    sensor->Set_Stream_Enabled(zStream_Depth, Destination_Host, true, false);
    // The depth time must fall between this moment and the end of the grab, with a millisecond of
    // slack on both sides. This shows that the camera's nanosecond clock has been brought to the
    // sensor's timer.
    const double before = sensor->Timer.Get_Time();
    sensor->Grab_Once();
    EXPECT_GE(sensor->Depth.Timestamp, before - 0.001);
    EXPECT_LE(sensor->Depth.Timestamp, sensor->Timer.Get_Time() + 0.001);
    EXPECT_EQ(672, sensor->Depth.Width);
    // A timestamp of 0 shows that the stream has never been converted.
    EXPECT_DOUBLE_EQ(0.0, sensor->Color.Timestamp);
    EXPECT_DOUBLE_EQ(0.0, sensor->Points.Timestamp);
    int measured = 0;
    for (int i = 0; i < 672 * 376; ++i) measured += sensor->Depth.Raw[i] > 200;
    // More than half of the 252672 pixels must lie above 200, so an empty or mostly unmeasured
    // image fails.
    EXPECT_GT(measured, 672 * 376 / 2);

    // Bodies with the handling switch off: converted, but the sensor bodies list is kept.
    sensor->Set_Stream_Enabled(zStream_Bodies, Destination_Host, true, false);
    zBody_raw placeholder;
    // An ID set by the test marks the list: as long as 999 is in it, the sensor has not replaced
    // it.
    placeholder.trackingID = 999;
    sensor->Bodies.Sensor_Bodies = {placeholder};
    // A grab converts bodies once the camera has them for its frame, which on a busy machine may
    // take a few grabs: grab until the bodies' time moves (a bounded number of grabs).
    const auto grab_until_new_bodies = [&sensor] {
        const double previous = sensor->Bodies.Timestamp;
        // The limit of 300 grabs ends the loop when no bodies come; the checks that follow then
        // fail instead of the test hanging.
        for (int i = 0; i < 300 && sensor->Bodies.Timestamp == previous; ++i) sensor->Grab_Once();
    };
    // With the switch off the timestamp still moves on, which is why waiting for it works here,
    // but the list keeps the placeholder.
    sensor->Active = false;
    grab_until_new_bodies();
    ASSERT_EQ(1, sensor->Bodies.Sensor_Bodies.size());
    EXPECT_EQ(999, sensor->Bodies.Sensor_Bodies[0].trackingID);
    EXPECT_GT(sensor->Bodies.Timestamp, 0.0);

    sensor->Active = true;
    grab_until_new_bodies();
    ASSERT_EQ(1, sensor->Bodies.Sensor_Bodies.size());
    const zBody_raw& body = sensor->Bodies.Sensor_Bodies[0];
    EXPECT_TRUE(body.is_tracked);
    EXPECT_EQ(13, body.sensor_type);
    EXPECT_NEAR(0.99f, body.conf[Joint_Chest], 1e-5f);
    EXPECT_LT(body.pos[Joint_Chest][2], 0.0f);                      // in front: negative z
    EXPECT_GT(body.pos[Joint_Head][1], body.pos[Joint_Waist][1]);   // y up
    // The SDK takes this threshold on a scale up to 100, whereas the joint confidences checked
    // above are fractions up to 1.
    EXPECT_FLOAT_EQ(40.0f, sensor->Camera.Bodies_Retrieved_With().detection_confidence_threshold);
    EXPECT_FLOAT_EQ(0.7f, sensor->Camera.Bodies_Retrieved_With().skeleton_smoothing);

    // A failed body retrieval empties the list.
    sl_sim::Failures failures;
    failures.body_retrieval = sl::ERROR_CODE::FAILURE;
    // Takes effect on the camera that is already open. One grab is enough, and the body from
    // before must not stay in the list as if it were still seen.
    sl_sim::Set_Failures(failures);
    sensor->Grab_Once();
    EXPECT_TRUE(sensor->Bodies.Sensor_Bodies.isEmpty());
}

// Calls the slot directly, with no camera opened. The lambdas run within the emitting call, so the
// counters are up to date when it returns and no event loop is needed.
TEST_F(Sensor_Zed_Test, LiftedBodiesAreAnnouncedIn2DButNotRunThroughTheBodyPath) {
    Sensor_ZED sensor(0, 0, "ZED2_1", false);
    int announced_2d = 0, announced_raw = 0;
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Bodies_2D, [&](int, std::vector<zBody_2D>, float) { ++announced_2d; });
    QObject::connect(&sensor, &Sensor_Base::ToGUI_New_Bodies_Raw,
                     [&](int, int, QVector<zBody_raw>, float) { ++announced_raw; });
    zBody_2D body;
    body.is_tracked = true;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        // Every joint gets a high confidence and its own position, so that the body is not empty
        // when it is lifted.
        body.conf[j] = 0.9f;
        body.points[j] = cml::vector2f(10.0f + j, 20.0f);
    }
    sensor.On_New_Bodies_2D({body}, 3.0f);
    EXPECT_EQ(1, announced_2d);
    EXPECT_EQ(0, announced_raw);
    EXPECT_EQ(1, sensor.Bodies.Bodies_From_2D.size());
    // The lifted bodies are also kept as the previous ones, for the next call.
    EXPECT_EQ(1, sensor.Previous_Bodies_From_2D.size());

    // An empty list is not announced, so the counter stays at 1, but it does clear the lifted
    // bodies of the call before.
    sensor.On_New_Bodies_2D({}, 1.0f);
    EXPECT_EQ(1, announced_2d);
    EXPECT_TRUE(sensor.Bodies.Bodies_From_2D.isEmpty());
}

TEST_F(Sensor_Zed_Test, TheFrameworksRefreshRequestAcquiresTheCalibrationAtEveryGrab) {
    std::unique_ptr<Sensor_ZED> sensor = Sensor(0);
    sensor->Requested_Color = Sensor_Resolution{672, 376, 15};
    ASSERT_TRUE(sensor->Initialize());
    sensor->Join_Sensor_Thread();  // grabs from here on run on this thread only
    const std::string name = sensor->Calibration.Data.sensor_name;
    const double fx = sensor->Calibration.Data.color_fx;
    ASSERT_GT(fx, 0.0);
    // First the counter-check: without a request a grab must leave the spoilt name alone.
    // Otherwise the loop below would pass even if every grab read the calibration anyway.
    sensor->Calibration.Data.sensor_name = "stale";
    sensor->Grab_Once();
    EXPECT_EQ("stale", sensor->Calibration.Data.sensor_name) << "no request, no new calibration";
    Sensor_Base& host_view = *sensor;
    host_view.Calibration_Refresh = true;
    // Two rounds show that the request is not used up by the first grab. The values are spoilt
    // again in each round, so each grab has to restore them itself.
    for (int grab = 0; grab < 2; ++grab) {
        sensor->Calibration.Data.sensor_name = "stale";
        sensor->Calibration.Data.color_fx = 0.0;
        sensor->Grab_Once();
        EXPECT_EQ(name, sensor->Calibration.Data.sensor_name) << grab;
        EXPECT_DOUBLE_EQ(fx, sensor->Calibration.Data.color_fx) << grab;
    }
    // Joining the thread left the camera open, so it still has to be closed here.
    sensor->Uninitialize();
}
