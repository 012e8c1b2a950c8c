// Takes written by the recorder and writer read back through the take reader, frame by frame.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <Imath/half.h>
#include <QString>
#include <gtest/gtest.h>

#include "TVX_Reader.h"
#include "Log_Capture.h"
#include "TVX_Test_Support.h"
#include "TempDir.h"
#include "recorder_TVX.h"

using namespace tvx_test;
using tarnel_test::Log_Capture;
using tarnel_test::Log_Line;
using tarnel_test::TempDir;

namespace {

// The point grid and the colour image share this one size: 16 x 12 = 192 cells, which is also 192
// pixels or 576 colour bytes.
constexpr int W = 16;
constexpr int H = 12;
constexpr int Frames = 3;

// One combination of take settings. `compress_points` also picks the route: true sends the frames
// through the recorder, false hands them straight to its writer.
struct Case {
    int version;
    bool half;
    bool compress_points;
    bool jpeg;
    bool compress_color;
    bool threaded;
};

// Gives names such as "v9 float qlz jpeg". With jpeg on, `compress_color` does not show, so a name
// alone need not tell two cases apart.
std::string Name(const Case& c) {
    return "v" + std::to_string(c.version) + (c.half ? " half" : " float") + (c.compress_points ? " qlz" : " raw") +
           (c.jpeg ? " jpeg" : (c.compress_color ? " qlz-colour" : " raw-colour")) + (c.threaded ? " threaded" : "");
}

// What a frame of the take holds, kept to compare with what is read.
struct Written_Frame {
    // The buffers are owned here and stay unchanged after the frame is handed over, so they can
    // serve as the expected values when the take is read.
    Frame_Data data;
    std::vector<uint8_t> audio;
    QVector<zBody_raw> bodies;
    QVector<zFace_raw> faces;
    QVector<zAruco_Marker> markers;
    zArUco_Board board;
    cml::matrix44f_c transform;
    double time = 0;
};

// Nearly every part depends on `i`, so frames that are swapped or repeated in the take show up as
// differences. The audio length changes too: 100, 110 and 120 bytes for frames 0 to 2.
Written_Frame Make_Written_Frame(int i) {
    Written_Frame w;
    w.data = Make_Frame_Data(W, H, i);
    w.audio.resize(size_t(100 + 10 * i));
    for (size_t k = 0; k < w.audio.size(); ++k) w.audio[k] = uint8_t(k * 7 + size_t(i));
    // This body keeps all its values while only `is_tracked` is cleared. Expect_Body compares
    // every field of it as well, so an untracked body has to survive in full.
    zBody_raw untracked = Make_Body(i + 5);
    untracked.is_tracked = false;
    w.bodies = {Make_Body(i), untracked};
    w.faces = {Make_Face(i, 5 + i)};
    // The second marker is default-constructed, so the list mixes a filled entry with one that
    // carries no detection, and the order of the two is checked as well.
    w.markers = {Make_Marker(i), zAruco_Marker()};
    w.board = Make_Board(i);
    w.transform.identity();
    // The matrix is column-major, so element 12 is the translation in x. Frame 0 is the identity,
    // and later frames differ from it in elements 0, 2 and 12.
    w.transform.data()[12] = 0.5f * float(i);
    w.transform.data()[0] = std::cos(0.1f * float(i));
    w.transform.data()[2] = -std::sin(0.1f * float(i));
    // The spacing of 1/30 s matches the frame rate of 30 in Test_Header, so the writer sees no
    // timing gaps between these frames.
    w.time = 50.0 + i / 30.0;
    return w;
}

// Compares exactly, without a tolerance: a value narrowed on its way through the file fails here.
// The two overloads let Expect_List serve both 2D and 3D lists.
void Expect_Vec(const cml::vector2f& a, const cml::vector2f& b) {
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}
void Expect_Vec(const cml::vector3f& a, const cml::vector3f& b) {
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(a[2], b[2]);
}
template <typename V>
void Expect_List(const std::vector<V>& a, const std::vector<V>& b) {
    // The size check guards the indexing below. A failing ASSERT leaves only this function, so the
    // caller goes on with its next comparison.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) Expect_Vec(a[i], b[i]);
}
void Expect_Matrix(const cml::matrix44f_c& a, const cml::matrix44f_c& b) {
    for (int k = 0; k < 16; ++k) EXPECT_EQ(a.data()[k], b.data()[k]) << "element " << k;
}

// The reader gives every body its own sensor transform; the stored one is not compared.
void Expect_Body(const zBody_raw& w, const zBody_raw& r, int version) {
    EXPECT_EQ(r.is_tracked, w.is_tracked);
    EXPECT_EQ(r.sensor_id, w.sensor_id);
    EXPECT_EQ(r.sensor_type, w.sensor_type);
    // This field is expected only from version 7 on. Make_Body sets 2, so a version 6 take must
    // give 0 and a version 7 take must give 2.
    EXPECT_EQ(r.skeleton_source, version >= 7 ? w.skeleton_source : 0);
    EXPECT_EQ(r.face_is_seen, w.face_is_seen);
    EXPECT_EQ(r.LeftRight_known, w.LeftRight_known);
    // Also kept from version 7 on. Make_Body sets it to true, so the false expected of older
    // versions cannot pass by chance.
    EXPECT_EQ(r.LeftRight_known_from_SDK, version >= 7 ? w.LeftRight_known_from_SDK : false);
    EXPECT_EQ(r.trackingID, w.trackingID);
    EXPECT_EQ(r.timestamp, w.timestamp);
    EXPECT_EQ(r.previous_timestamp, w.previous_timestamp);
    EXPECT_EQ(r.total_confidence, w.total_confidence);
    EXPECT_EQ(r.hand_state_left, w.hand_state_left);
    EXPECT_EQ(r.hand_state_right, w.hand_state_right);
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        EXPECT_EQ(r.conf[j], w.conf[j]);
        Expect_Vec(r.pos_depth_2D[j], w.pos_depth_2D[j]);
        Expect_Vec(r.pos_color_2D[j], w.pos_color_2D[j]);
        Expect_Vec(r.pos[j], w.pos[j]);
        Expect_Vec(r.pos_reference[j], w.pos_reference[j]);
        EXPECT_EQ(r.movement[j], w.movement[j]);
    }
    for (int k = 0; k < zBody_Tail_Count; ++k) EXPECT_EQ(r.tail_values[k], w.tail_values[k]);
}

// The landmark lists differ in length from frame to frame, so the comparison covers the stored
// counts as well as the values.
void Expect_Face(const zFace_raw& w, const zFace_raw& r) {
    EXPECT_EQ(r.is_valid, w.is_valid);
    EXPECT_EQ(r.timestamp, w.timestamp);
    for (int k = 0; k < 4; ++k) {
        Expect_Vec(r.box_corners[k], w.box_corners[k]);
        Expect_Vec(r.rotated_box_corners[k], w.rotated_box_corners[k]);
    }
    Expect_List(r.landmarks_2D, w.landmarks_2D);
    Expect_List(r.landmarks_3D, w.landmarks_3D);
    Expect_Vec(r.face_center, w.face_center);
}

// What each marker form keeps; the rest reads back as the defaults.
void Expect_Marker(const zAruco_Marker& w, const zAruco_Marker& r, int version) {
    // Supplies the expected value of each field that the take's version does not store.
    const zAruco_Marker d;
    EXPECT_EQ(r.valid, w.valid);
    // For an invalid marker only the flag and the id of -1 are defined after reading, so the
    // remaining fields are not looked at.
    if (!w.valid) {
        EXPECT_EQ(r.id, -1);
        return;
    }
    EXPECT_EQ(r.timestamp, w.timestamp);
    EXPECT_EQ(r.detection_time, version >= 9 ? w.detection_time : d.detection_time);
    // From version 7 on only the low byte of the id is expected back: an id of 300 would read as
    // 300 & 0xFF = 44. The ids used here, 17 to 19, fit and stay as they are.
    EXPECT_EQ(r.id, version >= 7 ? (w.id & 0xFF) : w.id);
    EXPECT_EQ(r.marker_length, w.marker_length);
    EXPECT_EQ(r.side_pixels, version >= 7 ? w.side_pixels : d.side_pixels);
    EXPECT_EQ(r.view_angle, version >= 9 ? w.view_angle : d.view_angle);
    EXPECT_EQ(r.value_B, version >= 9 ? w.value_B : d.value_B);
    EXPECT_EQ(r.value_C, version >= 9 ? w.value_C : d.value_C);
    EXPECT_EQ(r.detector_flag_1, version >= 7 ? w.detector_flag_1 : d.detector_flag_1);
    EXPECT_EQ(r.detector_flag_2, version >= 9 ? w.detector_flag_2 : d.detector_flag_2);
    // Older versions must give zeros here, while Make_Marker fills both vectors with non-zero
    // values, so a wrongly chosen form is noticed.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.rvec[k], version >= 9 ? w.rvec[k] : 0.0);
        EXPECT_EQ(r.tvec[k], version >= 9 ? w.tvec[k] : 0.0);
    }
    Expect_Matrix(r.transform, w.transform);
    Expect_List(r.corners, w.corners);
    Expect_List(r.projected_points, w.projected_points);
    Expect_List(r.sample_points, version >= 9 ? w.sample_points : d.sample_points);
    Expect_List(r.sample_points_3D, version >= 9 ? w.sample_points_3D : d.sample_points_3D);
}

// Predicts the texture coordinate read back for a cell. The value is rounded to steps of 0.0001:
// 0.03125 becomes 312.5, rounds to 313 and gives 0.0313. A cell without a point (z of 0) has its
// coordinate read back as 0 whatever was written.
float Stored_UV(float u, float z, const Case& c) {
    if (z == 0.0f) return 0.0f;
    const float rounded = std::round(u * 10000.0f) * 0.0001f;
    // Compressed points up to version 5 hold the pair as binary16 even when distances are floats.
    // The rounding to 0.0001 comes first, and swapping the two steps would give other values.
    if (c.half || (c.version <= 5 && c.compress_points)) return float(Imath::half(rounded));
    return rounded;
}

// Checks each cell of the grid against the written point. Points are rebuilt from a distance along
// a ray, so they are compared with a tolerance that grows with the distance, while the texture
// coordinates must match exactly.
void Expect_Points(const Written_Frame& w, const TVX_Frame_Data& r, const Case& c) {
    ASSERT_EQ(r.grid_width, W);
    ASSERT_EQ(r.grid_height, H);
    const std::vector<float>& p = w.data.points;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        const float x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
        // At a distance of 1.5 the tolerance is 0.0015 with half distances and about 0.0000031
        // with floats. An empty cell has distance 0, so in the half case it must come back as
        // exactly zero.
        const float distance = std::sqrt(x * x + y * y + z * z);
        // Distances along the take's rays; binary16 keeps 11 bits.
        const float tolerance = c.half ? distance * 1e-3f : distance * 2e-6f + 1e-7f;
        // The reader returns x and z with their signs turned and y unchanged, which is a half turn
        // about the y axis.
        EXPECT_NEAR(r.points[3 * i], -x, tolerance) << "cell " << i;
        EXPECT_NEAR(r.points[3 * i + 1], y, tolerance) << "cell " << i;
        EXPECT_NEAR(r.points[3 * i + 2], -z, tolerance) << "cell " << i;
        // Texture coordinates are checked from version 4 on; for older takes only the points are
        // compared.
        if (c.version >= 4) {
            // In this one form the pairs are stored as given: no rounding, and empty cells keep
            // their coordinates too, so Stored_UV must not be applied.
            const bool raw_pairs = c.version <= 5 && !c.compress_points && !c.half;
            const float* uv = &w.data.uvs[2 * i];
            EXPECT_EQ(r.uvs[2 * i], raw_pairs ? uv[0] : Stored_UV(uv[0], z, c)) << "cell " << i;
            EXPECT_EQ(r.uvs[2 * i + 1], raw_pairs ? uv[1] : Stored_UV(uv[1], z, c)) << "cell " << i;
        }
    }
}

// Compares the image byte for byte unless the take holds JPEG, where only the average error is
// bounded. The channel order must be the same on both sides.
void Expect_Color(const Written_Frame& w, const TVX_Frame_Data& r, const Case& c) {
    ASSERT_EQ(r.color_width, W);
    ASSERT_EQ(r.color_height, H);
    ASSERT_TRUE(r.color_rgb);
    double error = 0;
    for (size_t k = 0; k < size_t(W) * H * 3; ++k) {
        error += std::abs(int(r.color_rgb[k]) - int(w.data.color[k]));
        // Versions 1 and 2 must return the exact bytes even with the jpeg setting on. ASSERT stops
        // at the first wrong byte instead of reporting up to 576 of them.
        if (!(c.jpeg && c.version >= 3)) {
            ASSERT_EQ(r.color_rgb[k], w.data.color[k]) << "byte " << k;
        }
    }
    // The mean is taken over 576 bytes, so the summed difference has to stay below 6912. For the
    // exact forms the sum is 0 and this check holds by itself.
    EXPECT_LT(error / (W * H * 3), 12.0);  // a small, colourful image at quality 75
    EXPECT_EQ(r.color_timestamp, w.time);
}

class ReadBackTest : public testing::TestWithParam<Case> {};

TEST_P(ReadBackTest, EveryFrameReadsBackAsWritten) {
    const Case c = GetParam();
    Log_Capture log;
    TempDir dir;
    const std::string path = dir.file("take.tvx");
    recorder_TVX recorder;
    // The storage settings belong to the writer inside the recorder, so they apply on both routes,
    // through the recorder and directly.
    recorder.writer->half_distances = c.half ? 1 : 0;
    recorder.writer->jpeg_color = c.jpeg ? 1 : 0;
    recorder.writer->compress_raw_color = c.compress_color ? 1 : 0;
    // These reach the frames that go through the recorder. The direct route sets the same numbers
    // on each frame, and the fourth one is left alone on both routes and expected to read as 0.
    recorder.audio_format_1 = 2;
    recorder.audio_format_2 = 1;
    recorder.audio_format_3 = 16;
    recorder.audio_format_5 = 4;
    ASSERT_TRUE(Begin_TVX_Recording(recorder, path, Test_Header(c.version, W, H), c.threaded));

    std::vector<Written_Frame> written;
    // All frames are built before the first is handed over, and they are kept until the end as the
    // reference for reading.
    for (int i = 0; i < Frames; ++i) written.push_back(Make_Written_Frame(i));
    for (Written_Frame& w : written) {
        // Comes before Add_Frame because the recorder attaches the audio gathered so far to the
        // next frame. On the direct route the frame brings its own audio pointer instead.
        recorder.Append_Audio(w.audio.data(), w.audio.size());
        if (c.compress_points) {
            // Through the recorder, as a sensor records (it always compresses points).
            recorder.Add_Frame(9, w.transform.data(), w.data.color.data(), W, H, nullptr, 0, w.time,
                               w.data.points.data(), W, H, w.time, 0.0, w.data.uvs.data(), w.data.body_ids.data(),
                               w.bodies, w.faces, w.markers, w.board, w.data.depth.data());
            continue;
        }
        TVX_Writer_Frame frame;
        // Sets only the image, points, depth, ids and times. The remaining fields have to be
        // filled below.
        Point_Frame_At(w.data, w.time, frame);
        frame.sensor_id = 9;
        frame.transform = w.transform;
        frame.compress_points = 0;
        frame.compress_audio = 0;
        frame.audio = w.audio.data();
        frame.audio_length = w.audio.size();
        frame.audio_format_1 = 2;
        frame.audio_format_2 = 1;
        frame.audio_format_3 = 16;
        frame.audio_format_5 = 4;
        frame.bodies = w.bodies;
        frame.faces = w.faces;
        frame.markers = w.markers;
        frame.board = w.board;
        // Three frames are far below the writer's queue limit of 100, so a refusal here is an
        // error and not a writer that fell behind.
        ASSERT_TRUE(recorder.writer->Add_Frame(&frame));
    }
    // Must come before the file is opened for reading: in a threaded take this lets the queued
    // frames reach the file, and the frame list is written at the end.
    recorder.Stop_Recording();
    ASSERT_FALSE(recorder.writer->Has_Write_Error());
    EXPECT_EQ(log.Count("Saving TVX file: " + QString::fromStdString(path)), 1);

    TVX_Reader reader;
    // Filters stay off because the comparisons below expect the values as they were stored.
    reader.load_options.filters_on = 0;
    reader.load_options.load_body_ids = 1;
    reader.load_options.load_bodies = 1;
    reader.load_options.load_faces = 1;
    reader.load_options.load_markers = 1;
    int frame_count = 0;
    ASSERT_EQ(reader.Open_File(QString::fromStdString(path), frame_count, false), 0);
    ASSERT_EQ(frame_count, Frames);
    EXPECT_EQ(reader.Version(), c.version);

    for (int i = 0; i < Frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Load_Frame reports through this variable which of the reader's slots received the frame.
        int slot = -1;
        const int result = reader.Load_Frame(unsigned(i), true, slot, false);
        // Both 0 and 5 count as loaded here. Any other result ends the test before the slot is
        // used.
        ASSERT_TRUE(result == 0 || result == 5) << result;
        const TVX_Frame_Data& r = reader.Slot(slot);
        const Written_Frame& w = written[size_t(i)];
        EXPECT_EQ(r.frame_number, i);
        Expect_Matrix(r.transform, w.transform);
        EXPECT_EQ(r.points_timestamp, w.time);
        // An ASSERT that fails inside a helper ends only that helper, so the rest of the frame is
        // still compared.
        Expect_Points(w, r, c);
        Expect_Color(w, r, c);
        if (c.version >= 4) {
            // The sizes are asserted first because memcmp reads that many bytes from both buffers.
            ASSERT_EQ(r.body_ids_size, size_t(W) * H);
            EXPECT_EQ(0, std::memcmp(r.body_ids.data(), w.data.body_ids.data(), size_t(W) * H));
            ASSERT_EQ(r.audio_size, w.audio.size());
            EXPECT_EQ(0, std::memcmp(r.audio.data(), w.audio.data(), w.audio.size()));
            EXPECT_EQ(r.audio_format_1, 2);
            EXPECT_EQ(r.audio_format_2, 1);
            EXPECT_EQ(r.audio_format_3, 16);
            EXPECT_EQ(r.audio_format_4, 0);
            EXPECT_EQ(r.audio_format_5, 4);
        }
        // Bodies, faces, markers and the board are checked from version 5 on. Which of their
        // fields come back is decided inside the Expect functions by version.
        if (c.version >= 5) {
            ASSERT_EQ(r.bodies.size(), w.bodies.size());
            for (int b = 0; b < w.bodies.size(); ++b) Expect_Body(w.bodies[b], r.bodies[b], c.version);
            ASSERT_EQ(r.faces.size(), w.faces.size());
            Expect_Face(w.faces[0], r.faces[0]);
            ASSERT_EQ(r.markers.size(), w.markers.size());
            for (int m = 0; m < w.markers.size(); ++m) Expect_Marker(w.markers[m], r.markers[m], c.version);
            EXPECT_EQ(r.board.valid, true);
            EXPECT_EQ(r.board.value, w.board.value);
            Expect_Matrix(r.board.transform, w.board.transform);
            EXPECT_EQ(r.board.settings_value, w.board.settings_value);
            EXPECT_EQ(r.board.further_value_1, w.board.further_value_1);
            EXPECT_EQ(r.board.further_value_2, w.board.further_value_2);
        }
    }
    // From version 6 on the times can be had for the whole take at once, without loading frames,
    // and must equal the points times handed in.
    if (c.version >= 6) {
        const std::vector<double> times = reader.Get_Timestamps();
        ASSERT_EQ(times.size(), size_t(Frames));
        for (int i = 0; i < Frames; ++i) EXPECT_EQ(times[size_t(i)], written[size_t(i)].time);
    }
}

// Four combinations for each of nine versions make 36 cases. Version 4, for instance, gets float
// with compressed points and jpeg, half raw, half with compressed points and compressed colour,
// and float raw with jpeg.
std::vector<Case> All_Cases() {
    std::vector<Case> cases;
    for (int v = 1; v <= 9; ++v) {
        cases.push_back({v, false, true, true, true, v % 2 == 0});
        // Half distances are asked for from version 3 on. The threaded flag is the opposite of the
        // case above, so each version runs one of the two threaded and the other direct.
        cases.push_back({v, v >= 3, false, false, false, v % 2 == 1});
        cases.push_back({v, v >= 3, true, false, true, true});
        cases.push_back({v, false, false, true, false, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllVersions, ReadBackTest, testing::ValuesIn(All_Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = Name(info.param);
                             for (char& ch : name) {
                                 // Test names may hold only letters, digits and underscores. The
                                 // cast is needed because isalnum is undefined for negative char
                                 // values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             // The index keeps the names unique, which the test framework demands.
                             // The first case becomes "v1_float_qlz_jpeg_0".
                             return name + "_" + std::to_string(info.index);
                         });

// The first frame of a take is handed over once more per lead-in copy.
TEST(RecorderTest, LeadInCopiesOfTheFirstFrame) {
    Log_Capture log;
    TempDir dir;
    recorder_TVX recorder;
    ASSERT_TRUE(Begin_TVX_Recording(recorder, dir.file("lead.tvx"), Test_Header(9, W, H), false));
    // Asks for three extra copies, so the first frame should reach the take four times in all.
    recorder.lead_in_count = 3;
    const Written_Frame w = Make_Written_Frame(0);
    const auto add = [&](double time) {
        recorder.Add_Frame(1, w.transform.data(), w.data.color.data(), W, H, nullptr, 0, time, w.data.points.data(),
                           W, H, time, 0.0, nullptr, nullptr, {}, {}, {}, zArUco_Board(), nullptr);
    };
    add(1.0);
    // One frame plus three copies. The take runs without a writer thread, so the writer's counter
    // is already final when Add_Frame returns.
    EXPECT_EQ(recorder.frame_counter, 4);
    EXPECT_EQ(recorder.writer->frame_counter, 4);
    add(1.0 + 1 / 30.0);
    // The second frame is written once: 4 + 1 = 5. The copies belong to the first frame of the
    // take only.
    EXPECT_EQ(recorder.frame_counter, 5);
    recorder.Stop_Recording();
    // The second stop is deliberate: it must do nothing, and the log below still shows a single
    // line for the take.
    recorder.Stop_Recording();
    EXPECT_EQ(log.Count("Saving TVX file: "), 1);

    TVX_Reader reader;
    int frames = 0;
    ASSERT_EQ(reader.Open_File(QString::fromStdString(dir.file("lead.tvx")), frames, false), 0);
    EXPECT_EQ(frames, 5);
}

TEST(RecorderTest, FramesOutsideARecordingAreNotWrittenButTakeTheAudio) {
    recorder_TVX recorder;
    const uint8_t audio[4] = {1, 2, 3, 4};
    // No take has been started, so the bytes can only wait in the recorder until a frame picks
    // them up.
    recorder.Append_Audio(audio, 4);
    const Written_Frame w = Make_Written_Frame(0);
    recorder.Add_Frame(1, nullptr, nullptr, 0, 0, nullptr, 0, 0.0, w.data.points.data(), W, H, 0.0, 0.0, nullptr,
                       nullptr, {}, {}, {}, zArUco_Board(), nullptr);
    EXPECT_EQ(recorder.frame_counter, 0);
    // The four bytes moved from the input to the blob of the frame, although nothing was written.
    // Audio from before a take therefore does not pile up.
    EXPECT_EQ(recorder.audio_blob_length, 4u);
    EXPECT_TRUE(recorder.audio_input.empty());
    EXPECT_EQ(recorder.writer->frame_counter, 0);
}

TEST(RecorderTest, AFrameWithoutAudioStoresLengthZeroAndOversizedImagesAreRefused) {
    Log_Capture log;
    TempDir dir;
    recorder_TVX recorder;
    ASSERT_TRUE(Begin_TVX_Recording(recorder, dir.file("a.tvx"), Test_Header(9, W, H), false));
    const Written_Frame w = Make_Written_Frame(0);
    // 70000 is more than the 65535 a 16-bit width can hold. The buffer has only W x H pixels, so
    // the size has to be turned down before any pixel is read.
    recorder.Add_Frame(1, nullptr, w.data.color.data(), 70000, H, nullptr, 0, 1.0, w.data.points.data(), W, H, 1.0,
                       0.0, nullptr, nullptr, {}, {}, {}, zArUco_Board(), nullptr);
    recorder.Stop_Recording();
    EXPECT_TRUE(log.Contains(3, "color size 70000 cannot be recorded"));
    EXPECT_TRUE(log.Contains(3, "no color frame to write"));

    TVX_Reader reader;
    int frames = 0;
    ASSERT_EQ(reader.Open_File(QString::fromStdString(dir.file("a.tvx")), frames, false), 0);
    int slot = -1;
    // The result is not checked because the frame has no colour image; a valid slot is enough for
    // the checks below.
    reader.Load_Frame(0, true, slot, false);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(reader.Slot(slot).audio_size, 0u);
    EXPECT_EQ(reader.Slot(slot).color_width, 0);
}

// One thread parks in a writer hook until the test lets it go.
class Hook_Gate {
public:
    // Called by the hooked thread: announces its arrival and waits to be let go.
    void Park() {
        // The arrival is announced under the lock, and the wait then releases it so that the other
        // thread can enter Wait_Parked or Open. If the gate is already open, the wait returns at
        // once.
        std::unique_lock<std::mutex> lock(mutex);
        parked = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    // A generous guard against a hang only.
    bool Wait_Parked() {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns true at once if the thread has already arrived, and false only when the two
        // minutes run out.
        return changed.wait_for(lock, std::chrono::minutes(2), [this] { return parked; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex and never go back to false, so a gate serves for one
    // stop only and a notification sent early is not lost.
    bool parked = false;
    bool open = false;
};

struct Recorder_Run {
    Log_Capture log;
    TempDir dir;
    // Uses `dir`, so it has to be declared after it. Members are destroyed in reverse order, which
    // also keeps the folder in place until the recorder is gone.
    std::string path = dir.file("take.tvx");
    recorder_TVX recorder;
    // The same content serves every Add, so frames differ only in their time, and that is how
    // Take_Times tells them apart.
    Written_Frame w = Make_Written_Frame(0);

    void Add(int i) {
        const double time = 1.0 + i / 30.0;
        recorder.Add_Frame(1, w.transform.data(), w.data.color.data(), W, H, nullptr, 0, time, w.data.points.data(),
                           W, H, time, 0.0, nullptr, nullptr, {}, {}, {}, zArUco_Board(), nullptr);
    }
    // Points timestamps of the frames the take holds, in order.
    std::vector<double> Take_Times() {
        TVX_Reader reader;
        int frames = 0;
        std::vector<double> times;
        // An empty list stands for a take that cannot be opened.
        if (reader.Open_File(QString::fromStdString(path), frames, false) != 0) return times;
        for (int i = 0; i < frames; ++i) {
            int slot = -1;
            reader.Load_Frame(unsigned(i), true, slot, false);
            // A frame that gets no slot is entered as -1.0, which matches no time given by Add, so
            // the positions of the other frames are kept.
            times.push_back(slot >= 0 ? reader.Slot(slot).points_timestamp : -1.0);
        }
        return times;
    }
};

// A writer that cannot keep up: while it writes the first frame, three more fill its queue and
// the rest are refused. Each refused frame gives exactly one log line (the writer's), accepted
// frames none; the recorder counts both, and the take holds exactly the frames accepted.
TEST(RecorderTest, EachRefusedFrameGivesOneLineAndIsCountedAndTheTakeHoldsTheAcceptedOnes) {
    Recorder_Run run;
    ASSERT_TRUE(Begin_TVX_Recording(run.recorder, run.path, Test_Header(9, W, H), true));
    TVX_Writer& writer = *run.recorder.writer;
    // Small enough for the test to fill while the first frame is being written.
    writer.queue_limit = 3;
    Hook_Gate first_write;
    int writes = 0;
    writer.hooks.before_write = [&] {
        // Only the first write is held up; the later ones pass straight through once the gate is
        // open.
        if (writes++ == 0) first_write.Park();
    };
    run.Add(0);
    // Frame 0 must have left the queue before more are added. Otherwise it could still take one of
    // the three places, and the frame at which refusals start would vary.
    ASSERT_TRUE(first_write.Wait_Parked());
    for (int i = 1; i < 10; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Log_Line> before = run.log.Entries();
        run.Add(i);
        const std::vector<Log_Line> after = run.log.Entries();
        // Frames 1 to 3 fill the queue silently. Frame 4 is the first one refused and must log the
        // number 1, and frame 9 logs 6.
        if (i <= 3) {
            EXPECT_EQ(after.size(), before.size());
            continue;
        }
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(after.back().level, Log_Level(2));
        EXPECT_TRUE(after.back().text.endsWith(
            QString("Can't keep up writing TVX frames! (dropped frames: %1)").arg(i - 3)))
            << after.back().text.toStdString();
    }
    // Has to come before the stop, which waits for the writer thread to finish the frames still
    // queued.
    first_write.Open();
    run.recorder.Stop_Recording();

    // The counter covers every frame handed over: 4 accepted and 6 dropped make 10.
    EXPECT_EQ(run.recorder.frame_counter, 10);
    EXPECT_EQ(run.recorder.accepted_frames.load(), 4);
    EXPECT_EQ(run.recorder.dropped_frames.load(), 6);
    EXPECT_EQ(run.log.Count(2, "Can't keep up writing TVX frames!"), 6);
    EXPECT_EQ(run.log.Count("not recorded"), 0);
    EXPECT_EQ(writer.Frames_In_File(), 4);
    const std::vector<double> times = run.Take_Times();
    ASSERT_EQ(int(times.size()), run.recorder.accepted_frames.load());
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(times[size_t(i)], 1.0 + i / 30.0);
}

// A frame handed over while the take is being stopped: either written, or refused and counted;
// never accepted and then left in the queue (where the next take would pick it up).
TEST(RecorderTest, AFrameHandedOverDuringTheStopIsRefusedNotLost) {
    Recorder_Run run;
    ASSERT_TRUE(Begin_TVX_Recording(run.recorder, run.path, Test_Header(9, W, H), true));
    TVX_Writer& writer = *run.recorder.writer;
    Hook_Gate second_queue;
    int queued = 0;
    writer.hooks.before_queue = [&] {
        // The first call comes from frame 0 and passes. The second comes from the producer, which
        // is held inside Add_Frame just before its frame would be queued.
        if (queued++ == 1) second_queue.Park();
    };
    run.Add(0);
    std::thread producer([&] { run.Add(1); });
    ASSERT_TRUE(second_queue.Wait_Parked());
    // The producer is still parked here, so the stop must not wait for it.
    run.recorder.Stop_Recording();  // the writer thread writes frame 0 and the frame list, and ends
    // The producer goes on only after the take has ended, and has to find that out when it tries
    // to queue its frame.
    second_queue.Open();
    producer.join();

    EXPECT_EQ(run.recorder.accepted_frames.load(), 1);
    EXPECT_EQ(run.recorder.dropped_frames.load(), 1);
    // An entry left here would end up in the next take.
    EXPECT_EQ(writer.Queued_Frames(), 0u);
    EXPECT_EQ(run.Take_Times(), std::vector<double>{1.0});
}

}  // namespace
