// Payloads built again in place: a payload recycled from an earlier frame comes out exactly as a
// new one built from the same frame set, with nothing left of the parts not asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Kinect2_Device_Setup.h"
#include "Kinect2_Payload_Builder.h"
#include "simcam/Device.h"
#include "simcam/Registry.h"

namespace {

simcam::Frame_Set Render(const simcam::Device_Description& description) {
    simcam::Device device(description);
    simcam::Frame_Set frames;
    EXPECT_EQ(device.Open(), simcam::Status_OK);
    EXPECT_EQ(device.Start(simcam::Stream_Selection{{kinect2::Depth_Width, kinect2::Depth_Height, 30},
                                                    {kinect2::Color_Width, kinect2::Color_Height, 30}, true, false, true}),
              simcam::Status_OK);
    EXPECT_TRUE(device.Step(frames));
    return frames;
}

void Expect_Same(const kinect2::Payload& a, const kinect2::Payload& b) {
    EXPECT_EQ(a.types, b.types);
    EXPECT_EQ(a.relative_time, b.relative_time);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.color_format, b.color_format);
    EXPECT_TRUE(a.color == b.color);
    EXPECT_TRUE(a.depth == b.depth);
    EXPECT_TRUE(a.infrared == b.infrared);
    EXPECT_TRUE(a.body_index == b.body_index);
    EXPECT_EQ(0, std::memcmp(&a.floor_clip_plane, &b.floor_clip_plane, sizeof a.floor_clip_plane));
    for (std::size_t s = 0; s < a.bodies.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(a.bodies[s].tracked, b.bodies[s].tracked);
        EXPECT_EQ(a.bodies[s].tracking_id, b.bodies[s].tracking_id);
        EXPECT_EQ(0, std::memcmp(a.bodies[s].joints.data(), b.bodies[s].joints.data(), sizeof a.bodies[s].joints));
    }
}

}  // namespace

TEST(Kinect2Payload, ARecycledPayloadIsBuiltAsANewOne) {
    kinect2::Device_Setup setup = kinect2::Setup_From(simcam::Default_Device("kinect2", "PAYLOAD1"));
    setup.description.body_tracking = true;
    const simcam::Frame_Set frames = Render(setup.description);
    ASSERT_FALSE(frames.bodies.empty());
    const kinect2::Payload_Builder builder(setup);
    const DWORD all = FrameSourceTypes_Color | FrameSourceTypes_Depth | FrameSourceTypes_Infrared |
                      FrameSourceTypes_BodyIndex | FrameSourceTypes_Body;
    for (const DWORD types : {all, DWORD(FrameSourceTypes_Depth), DWORD(FrameSourceTypes_Color),
                              DWORD(FrameSourceTypes_Body | FrameSourceTypes_BodyIndex), DWORD(0)}) {
        SCOPED_TRACE(types);
        kinect2::Payload fresh, recycled;
        builder.Build(types, frames, fresh);
        builder.Build(all, frames, recycled);
        builder.Build(types, frames, recycled);
        EXPECT_EQ(fresh.types, types);
        Expect_Same(fresh, recycled);
    }
}
