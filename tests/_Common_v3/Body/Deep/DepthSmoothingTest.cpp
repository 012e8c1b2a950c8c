// Depth smoothing of the NVIDIA tracker's bodies per track and its centroid filter.
#include "Body_Centroid_Filter.h"
#include "Deep_Body_Fixture.h"
#include "zBody_HumanPose_Nvidia.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace deep_test;

TEST(CentroidFilter, FirstSamplePassesAndCloseSamplesAreReturnedRaw) {
    Body_Centroid_Filter filter;
    const cml::vector3f first(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(filter.Filter(first, 1.0), first);
    const cml::vector3f soon(5.0f, 5.0f, 5.0f);
    EXPECT_EQ(filter.Filter(soon, 1.0005), soon);  // under 1 ms: raw, nothing changes
    // The skipped sample leaves the time at 1.0, so the next one at 1.1 is filtered over a step of
    // 0.1 s.
    EXPECT_EQ(filter.last_time, 1.0);
    const cml::vector3f later = filter.Filter(soon, 1.1);
    EXPECT_GT(later[0], 1.0f);
    EXPECT_LT(later[0], 5.0f);
    EXPECT_EQ(filter.Filter(cml::vector3f(NAN, 0.0f, 0.0f), 2.0), cml::vector3f(0.0f, 0.0f, 0.0f));
    filter.Set_Min_Cutoff(-1.0);
    EXPECT_EQ(filter.min_cutoff, 1e-6);
}

TEST(CentroidFilter, LowPassClampsAlpha) {
    Low_Pass_3D low_pass;
    low_pass.Filter(cml::vector3f(0.0f, 0.0f, 0.0f), 0.5);
    // Half of the new 2.0 plus half of the previous 0.0.
    EXPECT_FLOAT_EQ(low_pass.Filter(cml::vector3f(2.0f, 0.0f, 0.0f), 0.5)[0], 1.0f);
    low_pass.Filter(cml::vector3f(2.0f, 0.0f, 0.0f), -3.0);
    EXPECT_EQ(low_pass.alpha, 1e-4);
    low_pass.Filter(cml::vector3f(2.0f, 0.0f, 0.0f), 7.0);
    EXPECT_EQ(low_pass.alpha, 1.0);
}

TEST(DepthSmoothing, NewIdsSmoothNothingAndLargeIdsSwitchItOff) {
    // The joints of a body share one depth z, so the depth of its centroid is z as well.
    zBody_HumanPose_Nvidia tracker(nullptr, 1, 1, 1, 0);
    auto body = [](int id, float z, double t) {
        zBody_raw b = Sensor_Body(0.2f, 0.2f, 1.0f, t, 0.0f, z);
        b.trackingID = id;
        return b;
    };
    tracker.bodies_3D = {body(1, 2.0f, 1.0)};
    tracker.Smooth_Body_Depth();  // lists grow: no body is moved
    EXPECT_FLOAT_EQ(tracker.bodies_3D[0].pos[0][2], 2.0f);
    // Two entries for the single id 1: the lists are long enough to be indexed by the id itself.
    EXPECT_EQ(tracker.filtered_centroids.size(), 2u);

    tracker.bodies_3D = {body(1, 3.0f, 1.1)};
    tracker.Smooth_Body_Depth();  // pulled half way back towards the filtered centroid
    // Midway between the 2.0 of the first frame and the 3.0 of this one.
    EXPECT_NEAR(tracker.bodies_3D[0].pos[0][2], 2.5f, 1e-4f);

    // The large id stands first and body 1 second, which shows that the whole frame is skipped and
    // not just the body with the large id. The lists do not grow for it either.
    tracker.bodies_3D = {body(300, 3.0f, 1.2), body(1, 3.0f, 1.2)};
    tracker.Smooth_Body_Depth();  // an id above 256: nothing this frame
    EXPECT_FLOAT_EQ(tracker.bodies_3D[1].pos[0][2], 3.0f);
    EXPECT_EQ(tracker.filtered_centroids.size(), 2u);
}
