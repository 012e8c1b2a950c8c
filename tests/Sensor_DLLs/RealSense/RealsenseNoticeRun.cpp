// The USB-2 notice of a host without a widgets application: standard error only, nothing
// that could block. A binary of its own: the other RealSense tests run a widgets application.

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Log_Capture.h"
#include "Realsense_Notifier.h"
#include "Sensor_RealSense2.h"
#include "Simulated_Realsense.h"

TEST(RealsenseNotice, WithoutAnyApplicationTheNoticeGoesToStandardError) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_FALSE(Realsense_Notice_Shows_Box());
    testing::internal::CaptureStderr();
    Realsense_Notify("USB found: 2.0\nRealSense needs a USB 3.2 cable/interface");
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "USB found: 2.0\nRealSense needs a USB 3.2 cable/interface\n");
}

TEST(RealsenseNotice, ABatchHostsUsbTwoDeviceGivesTheNoticeOnStandardError) {
    int argc = 1;
    char name[] = "realsense_notice_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_FALSE(Realsense_Notice_Shows_Box());
    tarnel_test::Log_Capture log;
    realsense_test::Simulated_Devices devices(realsense_test::Usb2_Device());
    Sensor_RealSense2 probe(0, 0, QString(), false);
    const QVector<Sensor_Base*> found = probe.Find_Sensors(0, false);
    ASSERT_EQ(found.size(), 1);
    std::unique_ptr<Sensor_Base> sensor(found[0]);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sensor->Initialize());
    std::fflush(stderr);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("USB found: 2.1\nRealSense needs a USB 3.2 cable/interface\n"), std::string::npos) << errors;
    EXPECT_TRUE(log.Contains(3, "RealSense needs a USB 3.2 cable/interface"));
}
