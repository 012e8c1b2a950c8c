// Takes written by the take writer, read back through the loader thread and the time lookup.
#include "TVX_Host_Header.h"
#include "TVX_Reader_Test_Util.h"
#include "TVX_Writer.h"

#include "TempDir.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace tvx_test;

namespace {

constexpr int W = 12, H = 10, N = W * H;
constexpr int Frames = 6;
// colour large enough for the writer's JPEG to be smaller than its raw pixels
constexpr int CW = 64, CH = 48;

// Guards the list, which the reader's callback fills on the loader thread while the test waits on
// it, reads it and clears it; each access takes this lock.
std::mutex report_mutex;
std::condition_variable report_arrived;
std::vector<int> reported;

// The inner scope ends the lock before notify_all, so the woken test does not run straight into a
// mutex that is still held.
void On_Frame(int, int frame) {
    {
        std::lock_guard<std::mutex> lock(report_mutex);
        reported.push_back(frame);
    }
    report_arrived.notify_all();
}

// In the same cell, successive frames differ by 0.05, far above the 0.002 tolerance of the length
// check, so a mixed-up frame shows. Frame 5, cell 119 lies at 1 + 0.25 + 0.238 = 1.488.
float Distance(int frame, int i) { return 1.0f + 0.05f * float(frame) + 0.002f * float(i); }
double Time(int frame) { return 100.0 + frame / 15.0; }

// A take of `version` written by the threaded writer: points at known distances along the
// header's rays, colour, audio and one body per frame.
std::string Write_Take(const tarnel_test::TempDir& dir, int version) {
    TVX_Host_Header header;
    header.version = version;
    header.sensor_code = 20;
    header.frame_rate = 15.0f;
    header.dir_vecs = Pinhole_Dir_Vecs(W, H, 10.0, 10.0, W / 2.0, H / 2.0);
    const std::string path = dir.file("take_v" + std::to_string(version) + ".tvx");
    TVX_Writer writer;
    EXPECT_TRUE(Begin_TVX_Take(writer, path, header, true));
    for (int f = 0; f < Frames; ++f) {
        std::vector<float> points(size_t(N) * 3);
        for (int i = 0; i < N; ++i)
            for (int k = 0; k < 3; ++k)
                points[size_t(i) * 3 + k] = header.dir_vecs[size_t(i) * 3 + k] * Distance(f, i);
        std::vector<uint8_t> rgba(size_t(CW) * CH * 4);
        // Gives each pixel the same colour: R 40, G 70, B 100, A 130, plus 20 per frame. Frame 5
        // peaks at 130 + 100 = 230, so no byte wraps.
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(40 + 20 * f + 30 * (i % 4));
        std::vector<uint8_t> audio(64, uint8_t(f));
        TVX_Writer_Frame frame;
        // The frame takes plain pointers into points, rgba and audio, which die with this
        // iteration; the test relies on Add_Frame needing none of them once it has returned.
        frame.points = points.data();
        frame.points_width = W;
        frame.points_height = H;
        frame.points_time = Time(f);
        frame.color_rgba = rgba.data();
        frame.color_width = CW;
        frame.color_height = CH;
        frame.color_time = Time(f);
        frame.audio = audio.data();
        frame.audio_length = audio.size();
        zBody_raw body;
        body.is_tracked = true;
        body.trackingID = f;
        body.timestamp = Time(f);
        frame.bodies = {body};
        EXPECT_TRUE(writer.Add_Frame(&frame));
    }
    EXPECT_TRUE(writer.Stop());
    return path;
}

}  // namespace

TEST(TVXReaderRoundTrip, WrittenTakesLoadOnTheLoaderThreadAtTheirTimes) {
    tarnel_test::TempDir dir;
    for (int version : {5, 9}) {
        SCOPED_TRACE(version);
        const std::string path = Write_Take(dir, version);
        TVX_Reader reader;
        reader.load_options.load_bodies = 1;
        reader.load_options.filters_on = 0;  // the points as written
        int frames = 0;
        ASSERT_EQ(0, reader.Open_File(QString::fromStdString(path), frames, true));
        ASSERT_EQ(Frames, frames);
        EXPECT_FLOAT_EQ(15.0f, reader.Frame_Rate());
        reader.callback = &On_Frame;
        {
            std::lock_guard<std::mutex> lock(report_mutex);
            reported.clear();
        }
        // Runs from frame 5 down to frame 1, against playback order, and finishes one frame before
        // requesting the next, so the newest frame is the one just asked for.
        for (int f = Frames - 1; f >= 1; --f) {
            // Frames lie 1/15 s, about 67 ms, apart, so 10 ms past frame f still has f both as the
            // nearest frame and as the latest one begun.
            const int index = reader.Find_Frame_At_Time(Time(f) + 0.01);
            ASSERT_EQ(f, index);
            int slot = -1;
            ASSERT_EQ(0, reader.Load_Frame(unsigned(index), true, slot, false));
            std::unique_lock<std::mutex> lock(report_mutex);
            // The predicate is tested before the first wait, so a report that came in before the
            // lock was taken is not missed; the time limit turns a lost report into a failure
            // instead of a hang.
            ASSERT_TRUE(report_arrived.wait_for(lock, std::chrono::seconds(120), [] { return !reported.empty(); }));
            EXPECT_EQ(f, reported.back());
            reported.clear();
            lock.unlock();

            const TVX_Frame_Data frame = reader.Get_Newest_Frame();
            EXPECT_EQ(f, frame.frame_number);
            EXPECT_DOUBLE_EQ(Time(f), frame.points_timestamp);
            ASSERT_EQ(W, frame.grid_width);
            for (int i = 0; i < N; i += 7) {
                // the rays are the header's, not the fixture's: compare lengths
                const float* p = &frame.points[size_t(i) * 3];
                const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                // Length equals distance only because the header's rays are expected to have unit
                // length.
                EXPECT_NEAR(Distance(f, i), length, 2e-3f);
                EXPECT_LT(p[2], 0.0f);
            }
            ASSERT_EQ(CW, frame.color_width);
            ASSERT_TRUE(frame.color_rgb);
            // Index 4 is pixel 1, channel 1; for frame 5 that is 40 + 100 + 30 = 170. JPEG is
            // lossy, hence the margin of 4, while the audio byte below must match exactly.
            EXPECT_NEAR(40 + 20 * f + 30, frame.color_rgb[4], 4);  // green of the second pixel
            ASSERT_EQ(64u, frame.audio_size);
            EXPECT_EQ(uint8_t(f), frame.audio[63]);
            ASSERT_EQ(1, frame.bodies.size());
            EXPECT_EQ(f, frame.bodies[0].trackingID);
            reader.Mark_Frame_Used(frame.slot_index);
        }
        EXPECT_TRUE(reader.Close_File());
    }
}
