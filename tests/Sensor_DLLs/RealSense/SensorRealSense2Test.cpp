// The RealSense device class on simulated devices: discovery and naming, model tables,
// initialisation, the frame loop's timestamps, filters, points and the colour-pixel lookup.
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include "Log_Capture.h"
#include "Realsense_Notifier.h"
#include "Sensor_RealSense2.h"
#include "Simulated_Realsense.h"
#include "librealsense2/rs.hpp"

using realsense_test::Simulated_Devices;

namespace {

// Takes over the raw pointers that Find_Sensors hands out, so that each sensor is deleted when the
// vector goes. The tests declare their Simulated_Devices before this vector; locals are destroyed
// in reverse order, so the sensors go while their devices still exist.
std::vector<std::unique_ptr<Sensor_Base>> Own(const QVector<Sensor_Base*>& sensors) {
    std::vector<std::unique_ptr<Sensor_Base>> owned;
    for (Sensor_Base* s : sensors) owned.emplace_back(s);
    return owned;
}

// Matches the end of the name: "RealSense_ D435_111" ends with "_111". The underscore belongs to
// the match, so a serial "11" would not hit "111". The result is borrowed from the vector, and is
// null when no name fits. The cast relies on the list coming from RealSense discovery.
Sensor_RealSense2* Find_By_Serial(const std::vector<std::unique_ptr<Sensor_Base>>& sensors, const char* serial) {
    for (const auto& s : sensors) {
        if (s->Name.endsWith(QString("_") + serial)) return static_cast<Sensor_RealSense2*>(s.get());
    }
    return nullptr;
}

// Polls until the condition holds or the time is up, and handles Qt events on every round, so that
// calls queued to this thread by a sensor's thread are delivered while the test waits.
template <class Condition>
bool Wait_For(Condition condition, int seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (condition()) return true;
        std::this_thread::yield();
    }
    // One last look after the deadline: the condition may have come true during the final yield,
    // and with a limit of zero seconds this is the sole evaluation.
    return condition();
}

// To be called before Initialize, which otherwise takes the model's default size. The width of 424
// fixed here is what the row and pixel arithmetic of the frame loop test counts on.
void Use_Small_Streams(Sensor_RealSense2& sensor) {
    sensor.Requested_Depth = Sensor_Resolution{424, 240, 30};
    sensor.Requested_IR = Sensor_Resolution{424, 240, 30};
    sensor.Requested_Color = Sensor_Resolution{424, 240, 30};
}

// Looks the device up through a context of its own, apart from the one the sensor class uses. A
// value read here therefore shows what reached the device, not what the class remembers. An
// unknown serial throws, which fails the test instead of giving an empty handle.
rs2::depth_sensor Depth_Sensor_Of(const std::string& serial) {
    for (const rs2::device& d : rs2::context().query_devices()) {
        if (d.get_info(RS2_CAMERA_INFO_SERIAL_NUMBER) == serial) return d.first<rs2::depth_sensor>();
    }
    throw rs2::error("no such device");
}

// Counts instead of searching, because the same kind can stand in the list more than once after
// repeated initialisation.
int Count_Kind(const Sensor_Base& sensor, int kind) {
    int count = 0;
    for (const Sensor_Setting& s : sensor.Settings) count += s.Kind == kind ? 1 : 0;
    return count;
}

}  // namespace

TEST(SensorRealSense2, FindSensorsSkipsTrackingAndPlatformCamerasAndIndexesByEnumeration) {
    tarnel_test::Log_Capture log;
    Sensor_RealSense2 probe(0, 0, QString(), false);
    {
        // With the variable unset, discovery returns an empty list. This runs before the simulated
        // devices are set up below.
        unsetenv("SIMCAM_CONFIG");
        EXPECT_TRUE(probe.Find_Sensors(0, false).isEmpty());
    }
    Simulated_Devices devices(realsense_test::Four_Devices());
    // The first argument is the number given to the first sensor found: 3 leads to the IDs 3 and
    // 4, while Device_Index starts from 0 whatever that argument is.
    const auto sensors = Own(probe.Find_Sensors(3, true));
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0]->Name, "RealSense_ D435_111");
    EXPECT_EQ(sensors[1]->Name, "RealSense_ D415_222");
    EXPECT_EQ(sensors[0]->Sensor_ID, 3);
    EXPECT_EQ(sensors[1]->Sensor_ID, 4);
    EXPECT_EQ(sensors[0]->Device_Index, 0);
    EXPECT_EQ(sensors[1]->Device_Index, 1);
    EXPECT_TRUE(sensors[0]->Constructor_Flag);
    EXPECT_EQ(sensors[0]->Type, 9);
    EXPECT_EQ(log.Count("T265"), 1);
    // The model number is still 0 after discovery; Initialize fills it in, as the 435 in the model
    // table test shows.
    EXPECT_EQ(sensors[0]->Get_Model_Number(), 0);
}

// Names serve as QSettings groups, where a slash opens a nested group and a backslash can act as
// one on Windows. Both characters have to become underscores, in the model name as well as in the
// serial.
TEST(SensorRealSense2, DeviceNamesCannotNestSettingsGroups) {
    // After the C++ and the JSON escapes the name reads D435/x\y and the serial 7/8, which gives
    // D435_x_y and 7_8.
    Simulated_Devices devices(
        "{ \"devices\": [ { \"family\": \"realsense\", \"name\": \"Intel RealSense D435/x\\\\y\", "
        "\"serial\": \"7/8\" } ] }");
    // The probe is a temporary that is gone at the end of this statement, so the sensors it found
    // must live on without it.
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_EQ(sensors[0]->Name, "RealSense_ D435_x_y_7_8");
}

// The result depends on the order of the checks, not on the position in the name: "D415 305" holds
// two known numbers, 305 (code 1) and D415 (code 3), and gives 3 although 305 stands last. A name
// without a match keeps the current code, as "Camera" keeps 4.
TEST(SensorRealSense2, ModelCodesFollowTheNameAndTheLastMatchWins) {
    struct Case {
        const char* name;
        int current;
        int code;
    };
    const Case cases[] = {{"Intel RealSense SR305", 0, 1}, {"Intel RealSense D430", 0, 1},
                          {"Intel RealSense D405", 0, 2},  {"Intel RealSense D415", 0, 3},
                          {"Intel RealSense D435", 0, 4},  {"Intel RealSense D455", 0, 5},
                          {"Intel RealSense L515", 0, 6},  {"Camera", 4, 4},
                          {"D415 305", 0, 3}};
    for (const Case& c : cases) EXPECT_EQ(Sensor_RealSense2::Model_Code_Of(c.name, c.current), c.code) << c.name;
}

TEST(SensorRealSense2, InitializeAppliesTheModelTablesAndAddsDeviceSettingsEachTime) {
    Simulated_Devices devices(realsense_test::Four_Devices());
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    Sensor_RealSense2* d435 = Find_By_Serial(sensors, "111");
    ASSERT_NE(d435, nullptr);
    // Preset and depth unit are first set to values that Initialize must replace; otherwise the
    // checks for 1.0 and 0.001 further down could pass without Initialize writing anything.
    Depth_Sensor_Of("111").set_option(RS2_OPTION_VISUAL_PRESET, 0.0f);
    Depth_Sensor_Of("111").set_option(RS2_OPTION_DEPTH_UNITS, 0.0001f);
    ASSERT_TRUE(d435->Initialize(false, false, false, false, true, false, false));
    // No requested depth or IR size: the model's default.
    EXPECT_EQ(d435->Get_Current_Resolution(zStream_Depth), (Sensor_Resolution{848, 480, 30}));
    EXPECT_EQ(d435->Get_Model_Number(), 435);
    // A scale of 0.001 metres per step makes one raw step a millimetre. It is checked in the class
    // and on the device, since the two must agree for depth to be right.
    EXPECT_FLOAT_EQ(d435->Depth_Scale(), 0.001f);
    EXPECT_FLOAT_EQ(Depth_Sensor_Of("111").get_depth_scale(), 0.001f);
    EXPECT_FLOAT_EQ(Depth_Sensor_Of("111").get_option(RS2_OPTION_VISUAL_PRESET), 1.0f);
    EXPECT_FLOAT_EQ(d435->Get_Min_Depth(), 0.11f);
    EXPECT_FLOAT_EQ(d435->Get_Max_Depth(), 10.0f);
    EXPECT_EQ(d435->Get_FoV_Horizontal(zStream_Color), 0.0f);
    EXPECT_GT(d435->Get_FoV_Horizontal(zStream_Depth), 40.0f);
    EXPECT_EQ(Count_Kind(*d435, 9), 1);
    EXPECT_EQ(Count_Kind(*d435, 7), 1);
    EXPECT_EQ(Count_Kind(*d435, 2), 1);
    // Resolution lists: 640 x 480 or larger, by rate, then height, then width; portrait depth removed.
    const QVector<Sensor_Resolution> depth_list = d435->Get_Supported_Resolutions(zStream_Depth);
    // The rate is the first key, so 640 x 480 at 60 leads although it is the smallest. The list
    // does not bound what can be requested: the frame loop test runs this model at 424 x 240,
    // which is below the floor of the list.
    EXPECT_EQ(depth_list, (QVector<Sensor_Resolution>{{640, 480, 60}, {1280, 720, 30}, {848, 480, 30}}));
    const QVector<Sensor_Resolution> color_list = d435->Get_Supported_Resolutions(zStream_Color);
    EXPECT_EQ(color_list, (QVector<Sensor_Resolution>{{1920, 1080, 30}, {1280, 720, 30}, {640, 480, 30}}));

    // A second Initialize without Uninitialize in between must succeed. It appends another setting
    // of kind 7, so that count goes from 1 to 2, while kind 9 stays single. Code that looks a
    // setting up by kind has to expect duplicates.
    ASSERT_TRUE(d435->Initialize(false, false, false, false, true, false, false));
    EXPECT_EQ(Count_Kind(*d435, 7), 2);
    EXPECT_EQ(Count_Kind(*d435, 9), 1);
    d435->Uninitialize();
    EXPECT_FALSE(d435->isRunning());
}

TEST(SensorRealSense2, SettingsReachTheDeviceRoundedAndClamped) {
    Simulated_Devices devices(realsense_test::Four_Devices());
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    Sensor_RealSense2* d415 = Find_By_Serial(sensors, "222");
    Use_Small_Streams(*d415);
    ASSERT_TRUE(d415->Initialize(false, false, true, false, true, false, false));
    // Index 1 is the D415 with serial 222, in the same order as the discovery test finds it.
    const rs2::color_sensor color = rs2::context().query_devices()[1].first<rs2::color_sensor>();
    struct Case {
        Sensor_Setting setting;
        rs2_option option;
        float expected;
    };
    // 4567 arrives as 4560, rounded down and not to the nearer 4570. Values above the maximum are
    // cut to it: 9999 becomes 6500 and 20000 becomes 10000. With the last flag set, the exposure
    // case switches the automatic on.
    const Case cases[] = {
        {{2, 4567, 2800, 6500, 4500, true, false}, RS2_OPTION_WHITE_BALANCE, 4560.0f},
        {{2, 9999, 2800, 6500, 4500, true, false}, RS2_OPTION_WHITE_BALANCE, 6500.0f},
        {{1, 20000, 1, 10000, 166, true, false}, RS2_OPTION_EXPOSURE, 10000.0f},
        {{1, 300, 1, 10000, 166, true, true}, RS2_OPTION_ENABLE_AUTO_EXPOSURE, 1.0f},
        {{7, 0, 0, 100, 100, false, false}, RS2_OPTION_EMITTER_ENABLED, 0.0f},
    };
    for (const Case& c : cases) {
        d415->Apply_Setting(c.setting);
        // The emitter is an option of the depth sensor; the other options here are read from the
        // colour sensor.
        const float value = c.option == RS2_OPTION_EMITTER_ENABLED
                                ? Depth_Sensor_Of("222").get_option(c.option)
                                : color.get_option(c.option);
        EXPECT_FLOAT_EQ(value, c.expected) << c.setting.Kind << " " << c.setting.Value;
    }
    // Setting a white balance by hand has to switch its automatic off, or the device would go on
    // overriding the value.
    EXPECT_FLOAT_EQ(color.get_option(RS2_OPTION_ENABLE_AUTO_WHITE_BALANCE), 0.0f);
}

TEST(SensorRealSense2, UsbTwoGivesTheNoticeAndNoStreams) {
    tarnel_test::Log_Capture log;
    QStringList notices;
    Set_Realsense_Notifier([&notices](const QString& text) { notices << text; });
    Simulated_Devices devices(realsense_test::Usb2_Device());
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_FALSE(sensors[0]->Initialize());
    // The callback refers to the local list, so it is removed as soon as Initialize has returned.
    Set_Realsense_Notifier(nullptr);
    EXPECT_EQ(notices, QStringList{"USB found: 2.1\nRealSense needs a USB 3.2 cable/interface"});
    EXPECT_TRUE(log.Contains(Log_Level(3), "RealSense needs a USB 3.2 cable/interface"));
    EXPECT_FALSE(sensors[0]->isRunning());
    EXPECT_FALSE(sensors[0]->Initialized);
}

TEST(SensorRealSense2, UsbTwoNoticeIsAModalCriticalBoxInAWidgetsHost) {
    ASSERT_TRUE(Realsense_Notice_Shows_Box());  // this binary runs a widgets application
    // With no notifier installed, the notice goes to a message box. Initialize then does not
    // return until that box is closed.
    Set_Realsense_Notifier(nullptr);
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    // Answers the box once it shows; polled from the box's own event loop.
    QTimer answer;
    // Runs inside Initialize, in the event loop of the box. Without it nobody would close the box
    // and the test would hang. The texts are copied out here because the box is not available once
    // Initialize is back.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer may fire before the box is up; it then simply tries again 10 ms later.
        if (box == nullptr) return;
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        modal = box->isModal();
        answer.stop();
        box->done(QMessageBox::Ok);
    });
    answer.start(10);
    Simulated_Devices devices(realsense_test::Usb2_Device());
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_FALSE(sensors[0]->Initialize());
    EXPECT_EQ(text, "USB found: 2.1\nRealSense needs a USB 3.2 cable/interface");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(title.isEmpty());
}

TEST(SensorRealSense2, AFailedPipelineStartReportsFailureWithoutAThread) {
    tarnel_test::Log_Capture log;
    // USB 3.2 gets the device past the cable check, so that the failure comes from the pipeline
    // start itself.
    Simulated_Devices devices(
        "{ \"devices\": [ { \"family\": \"realsense\", \"name\": \"Intel RealSense D435\", \"serial\": \"9\", "
        "\"usb\": \"3.2\", \"depth_modes\": [[424, 240, 30]], \"failures\": {\"start_error\": -7} } ] }");
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_FALSE(sensors[0]->Initialize());
    EXPECT_TRUE(log.Contains("Sensor_RealSense2::Initialize - Error creating pipeline"));
    EXPECT_FALSE(sensors[0]->isRunning());
}

TEST(SensorRealSense2, FrameLoopStampsFiltersAndBuildsPointsInMillimetresWhateverTheUnits) {
    Simulated_Devices devices(realsense_test::Four_Devices());
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    Sensor_RealSense2* d435 = Find_By_Serial(sensors, "111");
    Use_Small_Streams(*d435);
    // Has to come before Initialize, which appends further settings for the device.
    for (Sensor_Setting& s : d435->Settings) s.Value = 1;  // both filters on
    d435->Set_Stream_Enabled(zStream_Depth, 0, true, false);
    d435->Set_Stream_Enabled(zStream_Points, 0, true, false);
    ASSERT_TRUE(d435->Initialize(false, false, true, true, true, true, false));
    ASSERT_TRUE(Wait_For([d435] { return d435->Clock().Ready() && d435->Frame_Sets_Handled() > 65; }));
    EXPECT_EQ(d435->Last_Depth_Filters(), (std::vector<std::string>{"spatial", "temporal"}));
    // Device clock (500 s offset) mapped onto host time, give or take the arrival delays the
    // mapping averages, which stay far below that offset on a loaded machine.
    EXPECT_NEAR(d435->Depth.Timestamp, d435->Timer.Get_Time(), 10.0);
    // The direction vectors are built once and reused: more than 65 frame sets have passed and the
    // count is still 1.
    EXPECT_EQ(d435->Direction_Vector_Builds(), 1);

    // The same wall in millimetres at every device unit.
    rs2::depth_sensor depth_sensor = Depth_Sensor_Of("111");
    std::vector<double> walls;
    for (float units : {0.001f, 0.000125f, 0.0001f}) {
        // Set while streaming, because Initialize puts the unit back to 0.001. A wall at 2 m is
        // 2000 raw steps at 0.001, 16000 at 0.000125 and 20000 at 0.0001; Depth.Raw must hold
        // about 2000 in each case.
        depth_sensor.set_option(RS2_OPTION_DEPTH_UNITS, units);
        // Waits for at least four more frame sets (from 70 to 74, say), so that frames taken in
        // the old unit have passed through before the buffer is read.
        const int after = d435->Frame_Sets_Handled() + 3;
        ASSERT_TRUE(Wait_For([d435, after] { return d435->Frame_Sets_Handled() > after; }));
        // Ends the frame loop, so that nothing writes to the buffers while they are examined.
        // Their last contents stay readable.
        d435->Uninitialize();
        std::vector<uint16_t> row(d435->Depth.Raw + 424 * 5, d435->Depth.Raw + 424 * 6);
        std::vector<uint16_t> valid;
        for (uint16_t v : row) {
            // Zero means that no depth was measured; counted in, such pixels would pull the median
            // down.
            if (v != 0) valid.push_back(v);
        }
        ASSERT_FALSE(valid.empty());
        std::nth_element(valid.begin(), valid.begin() + valid.size() / 2, valid.end());
        walls.push_back(valid[valid.size() / 2]);
        // Colour pixel to 3D lands on the point cloud's point (metres, x, -y, -z).
        const cml::vector3f outside = d435->Color_Pixel_To_3D(cml::vector2f(-5000.0f, -5000.0f));
        // The zero vector is the answer when no depth point lies near the colour pixel.
        EXPECT_EQ(outside, cml::vector3f(0.0f, 0.0f, 0.0f));
        const int x = 300, y = 5;
        // Depth.Raw is mirrored left to right: x = 300 is read from column 123, at index 5 * 424 +
        // 123 = 2243. The points further down are not mirrored, so the same x is found at point
        // 2420.
        const float mm = d435->Depth.Raw[y * 424 + (423 - x)];
        if (mm > 0) {
            const float vx = mm * 0.001f * (x - 211.5f) / 213.0f;
            const float vy = mm * 0.001f * (y - 119.5f) / 213.0f;
            // Moves the point 15 mm sideways into the colour camera and projects it with focal
            // length 308. At 2000 mm, vx = 0.831 gives cx = 341.8, which mirrors to 81.2. Row 5
            // gives cy = -46, above the image, and the lookup is still expected to find the point.
            const float cx = 308.0f * (vx + 0.015f) / (mm * 0.001f) + 211.5f;
            const float cy = 308.0f * vy / (mm * 0.001f) + 119.5f;
            const cml::vector3f p = d435->Color_Pixel_To_3D(cml::vector2f(423.0f - cx, cy));
            EXPECT_NEAR(p[0], vx, 0.02f);
            EXPECT_NEAR(p[1], -vy, 0.02f);
            EXPECT_NEAR(p[2], -mm * 0.001f, 0.02f);
            const float* point = d435->Points.XYZ + 3 * (y * 424 + x);
            EXPECT_LT(point[2], 0.0f);
        }
        // Starts the sensor again for the next unit, but not after the last one, so it stays
        // stopped when the loop ends.
        if (units != 0.0001f) {
            ASSERT_TRUE(d435->Initialize(false, false, true, true, true, true, false));
        }
    }
    EXPECT_NEAR(walls[1], walls[0], 15.0);
    EXPECT_NEAR(walls[2], walls[0], 15.0);
    depth_sensor.set_option(RS2_OPTION_DEPTH_UNITS, 0.001f);
}

TEST(SensorRealSense2, TheFrameworksRefreshRequestRereadsTheCalibrationOnEveryFrameSet) {
    Simulated_Devices devices(realsense_test::One_D435());
    const auto sensors = Own(Sensor_RealSense2(0, 0, QString(), false).Find_Sensors(0, false));
    Sensor_RealSense2* d435 = Find_By_Serial(sensors, "111");
    ASSERT_NE(d435, nullptr);
    Use_Small_Streams(*d435);
    d435->Set_Stream_Enabled(zStream_Depth, 0, true, false);
    ASSERT_TRUE(d435->Initialize(false, false, true, false, true, false, false));
    ASSERT_TRUE(Wait_For([d435] { return d435->Frame_Sets_Handled() > 2; }));  // read once after the start
    // A name other than "Unknown" shows that the device's calibration has been read; otherwise the
    // comparison at the end would prove nothing.
    const std::string name = d435->Calibration.Data.sensor_name;
    ASSERT_NE(name, "Unknown");
    // Spoilt between two reads: only a refresh request brings the device's values back.
    d435->Calibration.Data.sensor_name = "stale";
    d435->Calibration.Data.depth_fx = 0.0;
    // The flag is set through the base type, as a host holds its sensors. A member of the same
    // name in the derived class would hide the base one and leave this request unseen.
    Sensor_Base& host_view = *d435;
    host_view.Calibration_Refresh = true;
    const int after = d435->Frame_Sets_Handled() + 5;
    ASSERT_TRUE(Wait_For([d435, after] { return d435->Frame_Sets_Handled() > after; }));
    // The thread is stopped first, so that the calibration is not being rewritten while it is
    // compared.
    d435->Uninitialize();
    EXPECT_EQ(d435->Calibration.Data.sensor_name, name);
    EXPECT_NEAR(d435->Calibration.Data.depth_fx, 213.0, 1.0);
    EXPECT_TRUE(host_view.Calibration_Refresh) << "the request stays until the host clears it";
}
