// Per-frame records: body-ID image, audio, bodies, faces, markers and board.
#include "TVX_Reader_Test_Util.h"

using namespace tvx_test;

namespace {

// Each take in these tests uses this 8 by 8 grid, so a body-ID image has N = 64 bytes, one per
// point.
constexpr int W = 8, H = 8, N = W * H;

// A take of one frame whose points lie at distance `d` (0: no depth) and whose records
// the caller writes after the Points chunk.
template <typename Records>
std::vector<uint8_t> Take_With_Records(int version, Records records, float d = 1.0f, int frames = 1) {
    // The record writer is called once for each frame with the builder and the frame number, so
    // frames of one take can carry different records.
    Take_Header header;
    header.version = version;
    Take_Builder take(header);
    for (int f = 0; f < frames; ++f) {
        take.Begin_Frame(f);
        const std::vector<float> distances(N, d);
        // The form of the Points chunk has to match the version in the header: takes from version
        // 6 on get the v6 form, older ones the v4 form. Timestamps are 1.0, 2.0 and so on.
        if (version >= 6)
            take.Points_v6(1.0 + f, W, H, distances, false, nullptr, nullptr);
        else
            take.Points_v4(1.0 + f, W, H, distances, false, false, nullptr);
        // This must stay between the Points chunk and End_Frame, so that what the caller writes
        // belongs to the frame and follows the points.
        records(take, f);
        take.End_Frame();
    }
    return take.Finish();
}

// Turns on the five record options and leaves the other options at their defaults, so a test that
// needs more, such as the depth image, sets it itself.
TVX_Load_Options Load_Everything() {
    TVX_Load_Options o;
    o.load_body_ids = o.load_audio = o.load_bodies = o.load_faces = o.load_markers = 1;
    return o;
}

}  // namespace

TEST(TVXReaderRecords, BodyIdImageRawAndCompressed) {
    std::vector<uint8_t> ids(N);
    // The IDs cycle through 0, 1, 2 so that an image read from a shifted position does not compare
    // equal, as a constant image could.
    for (int i = 0; i < N; ++i) ids[size_t(i)] = uint8_t(i % 3);
    // The image is written raw in one pass and compressed in the other. Each pass has its own
    // reader, so nothing loaded in the first can satisfy the checks of the second.
    for (bool quicklz : {false, true}) {
        TVX_Reader reader;
        reader.load_options = Load_Everything();
        ASSERT_EQ(0, Open(reader, Take_With_Records(6, [&](Take_Builder& t, int) {
                              t.Body_IDs(W, H, ids, quicklz);
                              t.Audio({9, 8, 7}, false);
                              // Four zero bytes stand in for the Bodies, Faces and Markers calls
                              // of the other tests and leave the frame without those records.
                              t.w.u8(0).u8(0).u8(0).u8(0);
                          })));
        const TVX_Frame_Data& f = Load(reader, 0);
        // The size is asserted first because the memcmp below reads all 64 bytes of the loaded
        // image.
        ASSERT_EQ(uint64_t(N), f.body_ids_size);
        EXPECT_EQ(0, std::memcmp(ids.data(), f.body_ids.data(), ids.size()));
        // the audio block still follows the image
        ASSERT_EQ(3u, f.audio_size);
        EXPECT_EQ(7, f.audio[2]);
        // the points are untouched: the grid has depth
        EXPECT_NE(0.001f, f.points[0]);
    }
}

// With every distance at 0 the grid has no depth, yet a body-ID image is present. The reader then
// puts 0.001 into the first point, and into the first depth pixel too, and leaves the next point
// at zero.
TEST(TVXReaderRecords, BodyIdImageGivesAnEmptyGridOnePoint) {
    TVX_Reader reader;
    reader.load_options = Load_Everything();
    // Load_Everything does not set this option, and the check of depth_image[0] needs the image to
    // be built.
    reader.load_options.build_depth_image = 1;
    ASSERT_EQ(0, Open(reader, Take_With_Records(5, [&](Take_Builder& t, int) {
                          t.Body_IDs(W, H, std::vector<uint8_t>(N, 1), false);
                          t.No_Audio();
                          t.w.u8(0).u8(0).u8(0).u8(0);
                      }, 0.0f)));
    const TVX_Frame_Data& f = Load(reader, 0);
    EXPECT_FLOAT_EQ(0.001f, f.points[0]);
    EXPECT_FLOAT_EQ(0.001f, f.points[2]);
    EXPECT_FLOAT_EQ(0.001f, f.depth_image[0]);
    // Index 5 is the z of point 1 (1 * 3 + 2), which shows that only the first point was given a
    // value here.
    EXPECT_EQ(0.0f, f.points[5]);
}

// Slots are reused between frames. Frame 0 fills a slot with 300 audio bytes, then frame 1, which
// has none, is loaded into that same slot, where nothing of the old audio may remain visible.
TEST(TVXReaderRecords, AudioOfLengthZeroLeavesTheFrameWithoutTheSlotsAudio) {
    TVX_Reader reader;
    reader.load_options = Load_Everything();
    ASSERT_EQ(0, Open(reader, Take_With_Records(9, [&](Take_Builder& t, int f) {
                          t.No_Body_IDs();
                          // Only frame 0 has audio. The 3 and 44 passed here come back as
                          // audio_format_1 and audio_format_3, so they are values that a later
                          // reset to 0 can be told from.
                          if (f == 0)
                              t.Audio(std::vector<uint8_t>(300, 5), true, 3, 44);
                          else
                              t.No_Audio();
                          t.w.u8(0).u8(0).u8(0).u8(0);
                      }, 1.0f, 2)));
    const TVX_Frame_Data& f = Load(reader, 0);
    ASSERT_EQ(300u, f.audio_size);
    EXPECT_EQ(5, f.audio[299]);
    EXPECT_EQ(3, f.audio_format_1);
    EXPECT_EQ(44, f.audio_format_3);
    EXPECT_EQ(5, f.audio_format_5);
    // frame 1 lands in another slot; load it into the same slot by loading it twice
    const int slot_0 = f.slot_index;
    // The frame is marked as used so that its slot can be handed out again; the loop does the same
    // after each load, or the slots would stay occupied.
    reader.Mark_Frame_Used(slot_0);
    int slot = -1;
    // Which slot a load gets is the reader's choice, so frame 1 is loaded up to 12 times until it
    // lands in slot_0.
    for (int tries = 0; tries < 12 && slot != slot_0; ++tries) {
        ASSERT_EQ(0, reader.Load_Frame(1, true, slot, false));
        reader.Mark_Frame_Used(slot);
    }
    // Without this check the lines below could inspect a slot that never held audio and pass for
    // the wrong reason.
    ASSERT_EQ(slot_0, slot);
    EXPECT_EQ(1, reader.Slot(slot).frame_number);
    EXPECT_EQ(0u, reader.Slot(slot).audio_size);
    EXPECT_FALSE(reader.Slot(slot).audio);
    // The format fields must go back to 0 along with the size and the data, or frame 1 would
    // report the 3 and 44 of frame 0.
    EXPECT_EQ(0, reader.Slot(slot).audio_format_1);
    EXPECT_EQ(0, reader.Slot(slot).audio_format_3);
}

// Version 5 and version 7 store bodies differently, but both must give the same values apart from
// the two fields that only the later form fills. The first body has the default joints and the
// second has 40, so both the normal and the oversized count are read.
TEST(TVXReaderRecords, BodiesInBothForms) {
    for (int version : {5, 7}) {
        SCOPED_TRACE(version);
        Body_Spec a, b;
        b.joints = 40;  // joints after the 31st are dropped
        b.tracking_id = 8;
        TVX_Reader reader;
        reader.load_options = Load_Everything();
        ASSERT_EQ(0, Open(reader, Take_With_Records(version, [&](Take_Builder& t, int) {
                              t.No_Body_IDs();
                              t.No_Audio();
                              t.Bodies({a, b});
                              t.Faces({});
                              t.Markers({}, false);
                          })));
        const TVX_Frame_Data& f = Load(reader, 0);
        ASSERT_EQ(2, f.bodies.size());
        const zBody_raw& first = f.bodies[0];
        EXPECT_TRUE(first.is_tracked);
        EXPECT_EQ(4, first.sensor_id);
        EXPECT_EQ(12, first.sensor_type);
        // A version 5 take yields 0 and false for these two fields, while version 7 yields 2 and
        // true.
        EXPECT_EQ(version >= 7 ? 2 : 0, first.skeleton_source);
        EXPECT_EQ(version >= 7, first.LeftRight_known_from_SDK);
        EXPECT_EQ(3, first.trackingID);
        EXPECT_DOUBLE_EQ(2.25, first.timestamp);
        EXPECT_DOUBLE_EQ(2.15, first.previous_timestamp);
        EXPECT_FLOAT_EQ(9.5f, first.total_confidence);
        EXPECT_EQ(1, first.hand_state_left);
        EXPECT_EQ(2, first.hand_state_right);
        EXPECT_FLOAT_EQ(0.75f, first.conf[0]);
        // Index 30 is the last of the 31 joints kept. The expected numbers are 30 * 100 plus 1, 7,
        // 10 and 11, so a value taken from another joint or field would not match.
        EXPECT_FLOAT_EQ(3001.0f, first.pos_depth_2D[30][0]);
        EXPECT_FLOAT_EQ(3007.0f, first.pos[30][2]);
        EXPECT_FLOAT_EQ(3010.0f, first.pos_reference[30][2]);
        EXPECT_FLOAT_EQ(3011.0f, first.movement[30]);
        // The tail values come after the joints, so they are right only if the joints before them
        // were read at their exact length.
        EXPECT_FLOAT_EQ(12.5f, first.tail_values[12]);
        const zBody_raw& second = f.bodies[1];
        EXPECT_EQ(8, second.trackingID);
        EXPECT_FLOAT_EQ(12.5f, second.tail_values[12]);  // 9 dropped joints read past exactly
        // the stored transform is replaced by the reader's sensor transform
        EXPECT_NE(5.0f, first.transform.data()[12]);
    }
}

// The two faces have different landmark counts, 2 and 1 for the first, 68 and 68 for the second,
// so the reader has to use each face's own counts to find where its data ends.
TEST(TVXReaderRecords, FacesWithTheirLandmarks) {
    Face_Spec a, b;
    // An invalid face still has its landmarks stored and loaded; the checks at the end expect all
    // 68 of both kinds.
    b.valid = false;
    b.landmarks = 68;
    b.points_3d = 68;
    TVX_Reader reader;
    reader.load_options = Load_Everything();
    ASSERT_EQ(0, Open(reader, Take_With_Records(8, [&](Take_Builder& t, int) {
                          t.No_Body_IDs();
                          t.No_Audio();
                          t.Bodies({});
                          t.Faces({a, b});
                          t.Markers({}, false);
                      })));
    const TVX_Frame_Data& f = Load(reader, 0);
    ASSERT_EQ(2, f.faces.size());
    EXPECT_TRUE(f.faces[0].is_valid);
    EXPECT_DOUBLE_EQ(3.5, f.faces[0].timestamp);
    // Corner 3, coordinate 1 is flat position 3 * 2 + 1 = 7 in the first box. The rotated box
    // carries on from 8, which gives 15 for the same corner.
    EXPECT_FLOAT_EQ(7.0f, f.faces[0].box_corners[3][1]);
    EXPECT_FLOAT_EQ(15.0f, f.faces[0].rotated_box_corners[3][1]);
    ASSERT_EQ(2u, f.faces[0].landmarks_2D.size());
    EXPECT_FLOAT_EQ(1.75f, f.faces[0].landmarks_2D[1][1]);
    ASSERT_EQ(1u, f.faces[0].landmarks_3D.size());
    EXPECT_FLOAT_EQ(-3.0f, f.faces[0].landmarks_3D[0][2]);
    EXPECT_FLOAT_EQ(-0.3f, f.faces[0].face_center[2]);
    EXPECT_FALSE(f.faces[1].is_valid);
    EXPECT_EQ(68u, f.faces[1].landmarks_2D.size());
    EXPECT_EQ(68u, f.faces[1].landmarks_3D.size());
}

// Versions 6, 8 and 9 each use another marker form. One list holds a valid marker, an invalid one
// and one at the origin, so that the treatment of each can be compared between the forms.
TEST(TVXReaderRecords, MarkersAndBoardInTheirThreeForms) {
    for (int version : {6, 8, 9}) {
        SCOPED_TRACE(version);
        Marker_Spec valid, invalid, at_origin;
        invalid.valid = false;
        // All three components have to be zero for this case; the other specs keep their default
        // translation.
        at_origin.translation[0] = at_origin.translation[1] = at_origin.translation[2] = 0.0f;
        at_origin.id = 300;  // the one-byte forms keep the low byte
        TVX_Reader reader;
        reader.load_options = Load_Everything();
        ASSERT_EQ(0, Open(reader, Take_With_Records(version, [&](Take_Builder& t, int) {
                              t.No_Body_IDs();
                              t.No_Audio();
                              t.Bodies({});
                              t.Faces({});
                              t.Markers({valid, invalid, at_origin}, true);
                          })));
        const TVX_Frame_Data& f = Load(reader, 0);
        ASSERT_EQ(3, f.markers.size());
        const zAruco_Marker& m = f.markers[0];
        EXPECT_TRUE(m.valid);
        EXPECT_DOUBLE_EQ(1.5, m.timestamp);
        EXPECT_EQ(7, m.id);
        EXPECT_FLOAT_EQ(0.1f, m.marker_length);
        EXPECT_FLOAT_EQ(-1.0f, m.transform.data()[14]);
        ASSERT_EQ(4u, m.corners.size());
        EXPECT_FLOAT_EQ(13.0f, m.corners[3][1]);
        // The version 6 form leaves these two at 0 and false; the later forms fill them.
        EXPECT_FLOAT_EQ(version >= 7 ? 11.0f : 0.0f, m.side_pixels);
        EXPECT_EQ(version >= 7, m.detector_flag_1);
        // These fields are checked for version 9 alone, as the two earlier forms are not expected
        // to provide them.
        if (version == 9) {
            EXPECT_FLOAT_EQ(2.5f, m.detection_time);
            EXPECT_FLOAT_EQ(12.0f, m.view_angle);
            EXPECT_FLOAT_EQ(14.0f, m.value_C);
            EXPECT_TRUE(m.detector_flag_2);
            EXPECT_DOUBLE_EQ(5.5, m.tvec[2]);
            ASSERT_EQ(1u, m.sample_points_3D.size());
            EXPECT_FLOAT_EQ(7.0f, m.sample_points_3D[0][2]);
        }
        // An invalid marker keeps its place in the list, so the size stays 3 and the indices still
        // follow the order of writing. Its id becomes -1.
        EXPECT_FALSE(f.markers[1].valid);
        EXPECT_EQ(-1, f.markers[1].id);
        // a zero translation is not a valid pose in the later forms
        EXPECT_EQ(version >= 7 ? -1 : 300, f.markers[2].id);
        // The board follows the markers in every form, so these values also show that the whole
        // marker list was read at its exact length.
        EXPECT_TRUE(f.board.valid);
        EXPECT_DOUBLE_EQ(4.75, f.board.value);
        EXPECT_FLOAT_EQ(0.25f, f.board.further_value_1);
        EXPECT_EQ(9, f.board.further_value_2);
    }
}

// Skipping passes every block over exactly: whatever the options, the records after
// a skipped one are read right.
TEST(TVXReaderRecords, SkippedRecordsArePassedOverExactly) {
    Marker_Spec marker;
    marker.projected = 0;
    Body_Spec body;
    // With 40 stored joints, skipping a body must go by the count in the file and not by the 31
    // joints the reader keeps.
    body.joints = 40;
    Face_Spec face;
    for (int version : {5, 7, 9}) {
        // The take holds every record and is built once per version; the five readers below open
        // the same bytes with different options.
        auto bytes = Take_With_Records(version, [&](Take_Builder& t, int) {
            t.Body_IDs(W, H, std::vector<uint8_t>(N, 2), true);
            t.Audio(std::vector<uint8_t>(64, 3), true);
            t.Bodies({body, body});
            t.Faces({face});
            t.Markers({marker, marker}, true);
        });
        // each record in turn is the only one loaded
        for (int only = 0; only < 5; ++only) {
            SCOPED_TRACE(std::to_string(version) + " record " + std::to_string(only));
            TVX_Reader reader;
            TVX_Load_Options& o = reader.load_options;
            // The numbers follow the order of the records in the frame. With `only` at 4, for
            // example, four records have to be skipped before the markers are reached.
            o.load_body_ids = only == 0;
            o.load_audio = only == 1;
            o.load_bodies = only == 2;
            o.load_faces = only == 3;
            o.load_markers = only == 4;
            ASSERT_EQ(0, Open(reader, bytes));
            const TVX_Frame_Data& f = Load(reader, 0);
            EXPECT_EQ(only == 2 ? 2 : 0, f.bodies.size());
            EXPECT_EQ(only == 3 ? 1 : 0, f.faces.size());
            EXPECT_EQ(only == 4 ? 2 : 0, f.markers.size());
            // The board has no option of its own: it is loaded and skipped together with the
            // markers.
            EXPECT_EQ(only == 4, f.board.valid);
            if (only == 0) {
                // The last byte is checked, so the compressed image must have been unpacked to its
                // full length.
                EXPECT_EQ(2, f.body_ids[N - 1]);
            }
            if (only == 1) {
                EXPECT_EQ(3, f.audio[63]);
            }
        }
    }
}

// A length in the file may be damaged. The record is then left empty, but the frame still loads
// with what was read before it.
TEST(TVXReaderRecords, CorruptRecordLengthsDoNotStopTheFrame) {
    TVX_Reader reader;
    reader.load_options = Load_Everything();
    // The stated size agrees with the stated dimensions, 60000 * 60000 = 3600000000, so comparing
    // those two alone would not reveal the damage.
    ASSERT_EQ(0, Open(reader, Take_With_Records(9, [&](Take_Builder& t, int) {
                          // a body-ID image that claims far more than the file holds
                          t.w.u8(1).u16(60000).u16(60000).u8(0).u64(3600000000ull);
                      })));
    const TVX_Frame_Data& f = Load(reader, 0);
    EXPECT_FALSE(f.body_ids);
    // The grid comes from the Points chunk, which lies before the damaged record and must survive
    // it.
    EXPECT_EQ(W, f.grid_width);
    TVX_Reader audio;
    audio.load_options = Load_Everything();
    // The same for audio: the record claims 2^40 bytes, far more than could be allocated or read
    // here.
    ASSERT_EQ(0, Open(audio, Take_With_Records(9, [&](Take_Builder& t, int) {
                          t.No_Body_IDs();
                          t.w.u64(1ull << 40).u8(0).u8(0).u16(0).u8(0).u8(0).u8(1).u64(20);
                      })));
    EXPECT_FALSE(Load(audio, 0).audio);
}
