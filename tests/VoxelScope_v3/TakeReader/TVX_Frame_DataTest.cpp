// The frame record, its shared buffers, the clip settings and the load options.
#include "Clip_Processing_Settings.h"
#include "TVX_Frame_Data.h"
#include "TVX_Load_Options.h"

#include <gtest/gtest.h>

TEST(TVXFrameData, DefaultsAndReset) {
    TVX_Frame_Data f;
    // A fresh record holds an all-zero transform, not an identity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0.0f, f.transform.data()[i]);
    EXPECT_EQ(-1.0, f.load_time);
    EXPECT_TRUE(f.quads);
    EXPECT_TRUE(f.consumed);
    EXPECT_TRUE(f.active);
    EXPECT_EQ(-1, f.slot_index);
    EXPECT_FLOAT_EQ(100.0f, f.box[5]);
    EXPECT_FALSE(f.points);
    EXPECT_EQ("Unknown", f.calibration.sensor_name);

    // The fields below get values that differ from their defaults, so the checks after Reset
    // cannot pass just because nothing was changed. The take name, sensor code and slot index are
    // set to show that they survive.
    f.take_name = "take";
    f.sensor_code = 30;
    f.slot_index = 4;
    f.frame_number = 9;
    f.load_time = 5.0;
    f.consumed = false;
    f.transform.identity();
    f.grid_width = f.grid_height = 2;
    f.points.allocate_zeroed(12);
    f.audio.allocate_zeroed(3);
    f.audio_size = 3;
    f.audio_format_3 = 16;
    f.bodies.resize(2);
    f.mesh_faces = {0, 1, 2, 3};
    f.box[0] = 1.0f;
    f.board.value = 2.0;
    // Reset keeps what ties the record to its take, sensor and slot, and returns the other checked
    // fields to their defaults, including the all-zero transform and the released buffers.
    f.Reset();
    EXPECT_EQ("take", f.take_name.toStdString());
    EXPECT_EQ(30, f.sensor_code);
    EXPECT_EQ(4, f.slot_index);
    EXPECT_EQ(0, f.frame_number);
    EXPECT_EQ(-1.0, f.load_time);
    EXPECT_TRUE(f.consumed);
    EXPECT_EQ(0.0f, f.transform.data()[0]);
    EXPECT_FALSE(f.points);
    EXPECT_FALSE(f.audio);
    EXPECT_EQ(0u, f.audio_size);
    EXPECT_EQ(0, f.audio_format_3);
    EXPECT_EQ(0, f.grid_width);
    EXPECT_TRUE(f.bodies.isEmpty());
    EXPECT_TRUE(f.mesh_faces.empty());
    EXPECT_FLOAT_EQ(-100.0f, f.box[0]);
    EXPECT_EQ(0.0, f.board.value);
}

// Copying a record shares the storage of its buffers, so a write through one record shows in the
// other. Code that refills a record in place must call Detach_Buffers first if a copy has to keep
// its contents.
TEST(TVXFrameData, CopiesShareBuffersUntilTheOwnerDetaches) {
    TVX_Frame_Data owner;
    owner.points.allocate_zeroed(6);
    owner.points[0] = 1.5f;
    owner.markers.resize(1);

    TVX_Frame_Data copy = owner;
    EXPECT_EQ(owner.points.data(), copy.points.data());
    owner.points[1] = 2.5f;  // written in place: the copy sees it
    EXPECT_EQ(2.5f, copy.points[1]);
    EXPECT_EQ(1, copy.markers.size());

    // the owner gets storage of its own before it is refilled
    owner.Detach_Buffers();
    EXPECT_NE(owner.points.data(), copy.points.data());
    // Detaching carries the contents over: the new storage starts with the 2.5 written before it,
    // and only later writes part the two records.
    EXPECT_EQ(2.5f, owner.points[1]);
    owner.points[1] = 9.0f;
    EXPECT_EQ(2.5f, copy.points[1]);

    // replaced storage stays alive for the copy
    TVX_Frame_Data second = owner;
    // Allocating gives the owner new storage instead of resizing the shared one, so the second
    // record still has 6 values, with 9.0 at index 1.
    owner.points.allocate_zeroed(3);
    EXPECT_EQ(9.0f, second.points[1]);
    EXPECT_EQ(6u, second.points.size());

    // unshared buffers are not copied
    TVX_Frame_Data alone;
    alone.points.allocate_zeroed(3);
    const float* before = alone.points.data();
    alone.Detach_Buffers();
    // The same pointer proves that a sole owner keeps its storage and pays for no copy.
    EXPECT_EQ(before, alone.points.data());
}

// The colour copy shares the 3-byte image's storage: detaching counts it as the record's own,
// so an unshared record copies nothing and a shared one gets one image that the copy follows.
TEST(TVXFrameData, AColourCopyThatIsTheImageFollowsItThroughDetaching) {
    TVX_Frame_Data owner;
    owner.color_rgb.allocate(6);
    // Bytes 10 to 15 differ from each other, so a later check can tell which byte it reads.
    for (size_t i = 0; i < 6; ++i) owner.color_rgb[i] = uint8_t(10 + i);
    owner.color_copy = owner.color_rgb;
    const uint8_t* image = owner.color_rgb.data();

    // Two handles refer to the image here, but both belong to this record, so it does not count as
    // shared with another one.
    owner.Detach_Buffers();
    EXPECT_EQ(image, owner.color_rgb.data());
    EXPECT_EQ(image, owner.color_copy.data());

    // Now a second record holds the same image, so the next detach has to copy it.
    const TVX_Frame_Data held = owner;
    owner.Detach_Buffers();
    EXPECT_NE(image, owner.color_rgb.data());
    // Both handles must move to the same new image; two separate copies would cost memory and stop
    // the colour copy from following the image.
    EXPECT_EQ(owner.color_rgb.data(), owner.color_copy.data());
    EXPECT_EQ(6u, owner.color_copy.size());
    owner.color_rgb[0] = 99;
    // The held record keeps 10 in both of its handles, since the 99 went into the owner's new
    // image.
    EXPECT_EQ(10, held.color_rgb[0]);
    EXPECT_EQ(10, held.color_copy[0]);

    // separated before the image changes in place: the copy keeps the bytes
    owner.Separate_Color_Copy();
    // After the separation this write reaches the image only: the copy still has the 99 written
    // while they shared storage, and 11 at index 1, not 77.
    owner.color_rgb[1] = 77;
    EXPECT_EQ(99, owner.color_copy[0]);
    EXPECT_EQ(11, owner.color_copy[1]);
}

// The pinned default-chain test builds its settings and options from these defaults, so changing
// one here can also change its fingerprints.
TEST(TVXFrameData, ClipSettingsAndLoadOptionDefaults) {
    const Clip_Processing_Settings s;
    EXPECT_EQ(1, s.dark_pixel_removal_on);
    EXPECT_EQ(1, s.dark_pixel_border_only);
    EXPECT_EQ(0, s.hole_fill_passes);
    EXPECT_EQ(1, s.edge_filter_passes);
    EXPECT_EQ(2, s.smoothing_passes);
    EXPECT_FLOAT_EQ(255.0f, s.key_color[1]);
    EXPECT_EQ(190, s.key_tolerance);
    EXPECT_EQ(30, s.despill_percent);
    EXPECT_EQ(1, s.mask_erosion);
    EXPECT_FLOAT_EQ(0.0f, s.crop_box_min[2]);
    EXPECT_FLOAT_EQ(10.0f, s.world_crop_box_max[0]);
    EXPECT_FLOAT_EQ(1.0f, s.cylinder_b[1]);
    EXPECT_FLOAT_EQ(0.1f, s.cylinder_radius);
    // Two diagonal elements of 1 and an off-diagonal 0 sample the identity, unlike the frame
    // record's transform, which starts as zeros.
    EXPECT_FLOAT_EQ(1.0f, s.clip_transform.data()[0]);
    EXPECT_FLOAT_EQ(1.0f, s.offset_transform.data()[15]);
    EXPECT_FLOAT_EQ(0.0f, s.offset_transform.data()[1]);

    const TVX_Load_Options o;
    EXPECT_EQ(1, o.filters_on);
    EXPECT_EQ(1, o.keep_recorded_transform);
    EXPECT_EQ(1, o.convert_color);
    EXPECT_EQ(1, o.decode_color);
    EXPECT_EQ(1, o.load_points);
    EXPECT_EQ(1, o.load_audio);
    EXPECT_EQ(0, o.load_bodies);
    EXPECT_EQ(1, o.quads);
    EXPECT_EQ(1, o.winding);
    EXPECT_EQ(3, o.segmentation_erosion);
    EXPECT_FLOAT_EQ(0.65f, o.segmentation_threshold);
    EXPECT_FLOAT_EQ(0.075f, o.max_edge);
    EXPECT_FLOAT_EQ(1.0f, o.scale);
}
