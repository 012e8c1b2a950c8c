// Which point frame the floor alignment fits: never the points slot a handler is filling.
#include "Deviceless_Sensor.h"
#include "Floor_Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class Floor_Test_Sensor : public Deviceless_Sensor {
public:
    Floor_Test_Sensor() {
        Sensor_ID = 4;
        Active = true;
        connect(this, &Sensor_Base::ToGUI_New_Transform, this,
                [this](int, cml::vector3f position, cml::vector3f) { heights.push_back(position[1]); });
    }
    void Align_To_Floor() override { Internal_Align_To_Floor(); }
    std::vector<float> heights;  // sensor height of every announced pose
};

void Put_Grid(Points_Buffer& points, const marker_test::Floor_Scene& scene, double timestamp) {
    points.Resize(scene.width, scene.height);
    std::copy(scene.grid.begin(), scene.grid.end(), points.XYZ);
    points.Timestamp = timestamp;
}

}  // namespace

TEST(FloorAlignmentSlot, SlotBeingFilledIsNeverCopied) {
    // The camera stands 1.5 m above the floor in the frames the host holds (or in the current
    // frame); a frame with a floor 0.8 m below is in the ring at the newest time.
    const marker_test::Floor_Scene held = marker_test::Make_Floor_Scene(200, 180, 1.5f, 35.0f, 0.0f);
    const marker_test::Floor_Scene newer = marker_test::Make_Floor_Scene(160, 144, 0.8f, 35.0f, 0.0f);
    struct Case {
        const char* what;
        bool host_holds_a_frame;  // the handler has announced one frame before
        bool handler_done;        // the handler finished storing the newer frame
        float height;
    };
    const Case cases[] = {
        {"only the slot being filled is off the free list", false, false, 1.5f},
        {"a held frame and a newer one being filled", true, false, 1.5f},
        {"the newer frame stored and announced", true, true, 0.8f},
    };
    for (const Case& c : cases) {
        Floor_Test_Sensor sensor;
        Put_Grid(sensor.Points, held, 1.0);
        if (c.host_holds_a_frame) sensor.Internal_On_Points();
        if (c.handler_done) {
            Put_Grid(sensor.Points, newer, 2.0);
            sensor.Internal_On_Points();
        } else {
            // The handler has taken a slot and is part way through a frame of another size.
            const int slot = sensor.Take_Free_Buffer(zStream_Points);
            ASSERT_GE(slot, 0);
            Put_Grid(sensor.Points_Ring[slot], newer, 2.0);
        }
        sensor.Align_To_Floor();
        ASSERT_EQ(sensor.heights.size(), 1u) << c.what;
        EXPECT_NEAR(sensor.heights[0], c.height, 0.02f) << c.what;
    }
}
