// Orbbec Astra plug-in rules: status texts and the SDK hold of each sensor.
#include <gtest/gtest.h>

#include "Astra_Rules.h"
#include "Astra_Sdk_Session.h"

TEST(AstraRules, StatusToString) {
    const struct {
        int status;
        const char* text;
    } cases[] = {{0, "Success"},         {1, "Invalid parameter"},       {2, "Device error"},
                 {3, "Timeout"},         {4, "Invalid parameter token"}, {5, "Invalid operation"},
                 {6, "Internal error"},  {7, "Uninitialized"},           {8, "Unknown"},
                 {-1, "Unknown"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Astra_Status_To_String(static_cast<astra_status_t>(c.status)), c.text) << c.status;
    }
}

TEST(AstraSdkSession, OneSensorGoingLeavesTheSdkToTheOthers) {
    ASSERT_EQ(astra_stand_in_is_initialized(), 0);
    {
        Astra_Sdk_Session streaming;
        ASSERT_TRUE(streaming.Open());
        EXPECT_TRUE(streaming.Open()) << "opening twice holds once";
        {
            Astra_Sdk_Session probe;
            ASSERT_TRUE(probe.Open());
        }
        EXPECT_EQ(astra_stand_in_is_initialized(), 1) << "a probe's end keeps the SDK up";
        streaming.Close();
        streaming.Close();
        EXPECT_EQ(astra_stand_in_is_initialized(), 0);
        EXPECT_TRUE(streaming.Open()) << "a closed holder can open again";
    }
    EXPECT_EQ(astra_stand_in_is_initialized(), 0);
    EXPECT_EQ(astra_terminate(), ASTRA_STATUS_UNINITIALIZED);
}
