// The deep detector's job queue, worker, timing windows, preprocessing and signals.
#include "Deep_Body_Fixture.h"

#include <Log_Capture.h>
#include <Sensor_Calibration.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace deep_test;

namespace {

// An upper bound for the waits, not a delay: they end as soon as their condition holds, so a
// passing run does not spend this time.
constexpr auto Timeout = std::chrono::seconds(120);

// What the face trackers saw, with an optional gate that holds the worker inside a frame.
struct Frame_Recorder {
    // Guards the members below while the worker may be recording. Both sides wait on the same
    // condition variable, so each wait checks its own predicate.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<double> timestamps;
    std::vector<std::vector<uint8_t>> images;
    std::vector<std::thread::id> threads;
    bool hold = false;
    bool holding = false;

    // Runs on whichever thread delivers the frame, and blocks that thread while hold is set, for
    // at most Timeout. The pixels are copied, three bytes each, because the tracker is lent the
    // image just for the call.
    void Record(double timestamp, const uint8_t* image, int width, int height) {
        std::unique_lock<std::mutex> guard(lock);
        timestamps.push_back(timestamp);
        images.emplace_back(image, image + static_cast<size_t>(width) * height * 3);
        threads.push_back(std::this_thread::get_id());
        holding = true;
        // The lock is still held here. If hold is false, the wait returns without giving the lock
        // up, so a woken waiter sees the frame with holding already false again.
        changed.notify_all();
        changed.wait_for(guard, Timeout, [this] { return !hold; });
        holding = false;
    }
    bool Wait_Holding() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, Timeout, [this] { return holding; });
    }
    // Also requires that no frame is being held, so the last counted frame has left Record. False
    // means the time ran out, which is why the tests assert the result.
    bool Wait_Frames(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, Timeout, [&] { return timestamps.size() >= count && !holding; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        hold = false;
        changed.notify_all();
    }
};

class Recording_Tracker : public Face_Tracker_Double {
public:
    Recording_Tracker(std::shared_ptr<Face_Call_Log> log, std::shared_ptr<Frame_Recorder> recorder)
        : Face_Tracker_Double(std::move(log), 0), recorder(std::move(recorder)) {}
    void Add_Frame(int32_t sensor_id, int32_t sensor_type, double timestamp, const uint8_t* image, int32_t width,
                   int32_t height, bool infrared, const cv::Rect& box, int32_t occlusion,
                   const float* transform) override {
        // The base class logs the call first, so the entry is already there when a test is woken
        // by the recorder or while the frame is held.
        Face_Tracker_Double::Add_Frame(sensor_id, sensor_type, timestamp, image, width, height, infrared, box,
                                       occlusion, transform);
        recorder->Record(timestamp, image, width, height);
    }

private:
    std::shared_ptr<Frame_Recorder> recorder;
};

class Recording_Factory : public Face_Factory_Double {
public:
    std::unique_ptr<Deep_Face_Tracker> Create() override { return std::make_unique<Recording_Tracker>(log, recorder); }
    // One recorder per factory, shared by all the trackers it creates, so frames from different
    // trackers land in a single list.
    std::shared_ptr<Frame_Recorder> recorder = std::make_shared<Frame_Recorder>();
};

// A detector whose face stage records every frame (face mode on, no body engine).
class DeepDetectorQueue : public testing::Test {
protected:
    // The greyscale check is switched off so that images reach the recorder as they were given;
    // the test of the enhancement turns it back on.
    DeepDetectorQueue() {
        detector.Face_Factory = factory;
        detector.face_mode = 1;
        detector.greyscale_check = false;
    }

    void Add(double timestamp, Test_Image& image) {
        Deep_Detector_Job job;
        Lend_Image(job, image, timestamp);
        detector.Add_Frame(job);
    }

    // The order of these members matters. The recorder reference needs the factory to exist, and
    // the detector, declared last, is destroyed first, while the recorder its worker may still use
    // is alive.
    std::shared_ptr<Recording_Factory> factory = std::make_shared<Recording_Factory>();
    Frame_Recorder& recorder = *factory->recorder;
    zDeep_Detector detector{"", "NVIDIA GeForce RTX 4070"};
};

}  // namespace

TEST_F(DeepDetectorQueue, KeepsTwoWaitingJobsAndDropsTheOldest) {
    Test_Image image(16, 8, 40, 80, 120);
    recorder.hold = true;
    Add(1.0, image);
    // The first frame must be in work before more are added; otherwise it would still count as
    // waiting and could itself be dropped.
    ASSERT_TRUE(recorder.Wait_Holding());
    // Two jobs may wait, so adding 4.0 pushes out 2.0, and the frames seen are 1.0, 3.0 and 4.0.
    for (double t : {2.0, 3.0, 4.0}) Add(t, image);
    EXPECT_EQ(detector.Waiting_Jobs(), 2);
    recorder.Release();
    ASSERT_TRUE(recorder.Wait_Frames(3));
    EXPECT_EQ(recorder.timestamps, (std::vector<double>{1.0, 3.0, 4.0}));
    EXPECT_NE(recorder.threads[0], std::this_thread::get_id());
}

TEST_F(DeepDetectorQueue, StopFinishesTheRunningJobAndDropsTheWaitingOnes) {
    Test_Image image(16, 8, 40, 80, 120);
    recorder.hold = true;
    Add(1.0, image);
    ASSERT_TRUE(recorder.Wait_Holding());
    Add(2.0, image);
    Add(3.0, image);
    // Stop_Thread blocks until the running job ends, and that job is held by the gate, so stopping
    // needs a thread of its own while this one opens the gate.
    std::thread stopper([this] { detector.Stop_Thread(); });
    // The gate may open only after the stop request is visible. Released earlier, the worker could
    // go on to the job at 2.0 before it learns that it should stop.
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (!detector.Stopping() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    recorder.Release();
    stopper.join();
    EXPECT_TRUE(detector.isFinished());
    EXPECT_EQ(detector.Waiting_Jobs(), 0);
    EXPECT_EQ(recorder.timestamps, (std::vector<double>{1.0}));
}

TEST_F(DeepDetectorQueue, DeletingARunningDetectorJoinsItsWorker) {
    Test_Image image(16, 8, 40, 80, 120);
    auto doomed = std::make_unique<zDeep_Detector>("", "RTX");
    doomed->Face_Factory = factory;
    doomed->face_mode = 1;
    recorder.hold = true;
    Deep_Detector_Job job;
    Lend_Image(job, image, 1.0);
    doomed->Add_Frame(job);
    ASSERT_TRUE(recorder.Wait_Holding());
    // The reset below blocks this thread until the worker is done, so the gate has to be opened
    // from another one. Either order works: a release that comes first just lets the frame finish
    // sooner.
    std::thread releaser([this] {
        std::this_thread::yield();
        recorder.Release();
    });
    doomed.reset();  // waits for the frame in work; the tracker it uses is released afterwards
    releaser.join();
    // Equal counts show that every tracker made by the shared factory was also destroyed, along
    // with the detector.
    EXPECT_EQ(factory->log->created, factory->log->destroyed);
}

TEST_F(DeepDetectorQueue, SignalsInOrderAndOnlyForActiveModes) {
    detector.cpu_name = "Test processor with avx2";
    detector.body_mode = 2;
    std::mutex lock;
    std::condition_variable done;
    std::vector<QString> order;
    // The connections have no receiver object, so these lambdas run directly in the thread that
    // emits, which is the worker. The lock protects the list that this thread reads in its wait.
    auto note = [&](const char* name) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(name);
        done.notify_all();
    };
    QObject::connect(&detector, &zDeep_Detector::New_Bodies_2D, [&] { note("2D"); });
    QObject::connect(&detector, &zDeep_Detector::New_Bodies_3D, [&] { note("3D"); });
    QObject::connect(&detector, &zDeep_Detector::New_Deep_Bodies, [&] { note("deep"); });
    QObject::connect(&detector, &zDeep_Detector::New_Deep_Faces, [&] { note("faces"); });
    // Connected so that an unexpected unified signal would appear in the order; the expected list
    // has no entry for it.
    QObject::connect(&detector, &zDeep_Detector::New_Unified_Frame, [&] { note("unified"); });
    QSignalSpy faces(&detector, &zDeep_Detector::New_Deep_Faces);
    QSignalSpy bodies_2D(&detector, &zDeep_Detector::New_Bodies_2D);

    tarnel_test::Log_Capture log;
    Test_Image image(32, 16, 40, 80, 120);
    Add(1.0, image);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(done.wait_for(guard, Timeout, [&] { return order.size() >= 4; }));
    }
    // Joining the worker before the checks means that the spies and the order are no longer
    // written to, and that a late extra signal would be included.
    detector.Stop_Thread();
    EXPECT_EQ(order, (std::vector<QString>{"2D", "3D", "deep", "faces"}));
    ASSERT_EQ(faces.count(), 1);
    const auto records = faces.at(0).at(0).value<std::vector<zFace_expressions>>();
    ASSERT_EQ(records.size(), 1u);  // no bodies: the whole-image tracker's record
    EXPECT_TRUE(records[0].is_valid);
    ASSERT_EQ(bodies_2D.count(), 1);
    // The second argument of the 2D signal is the body stage's time, the same value that the
    // getter reports after the job.
    EXPECT_FLOAT_EQ(bodies_2D.at(0).at(1).toFloat(), detector.Get_Body_Time());
    EXPECT_EQ(factory->log->calls.back(), "0 frame box 0,0,0,0 occlusion 0");
}

TEST_F(DeepDetectorQueue, BodyModeOffEmitsOnlyFaces) {
    QSignalSpy faces(&detector, &zDeep_Detector::New_Deep_Faces);
    QSignalSpy bodies(&detector, &zDeep_Detector::New_Bodies_3D);
    Test_Image image(16, 8, 40, 80, 120);
    Add(1.0, image);
    ASSERT_TRUE(recorder.Wait_Frames(1));
    // The recorder wakes this thread from inside the tracker call, before the face result has been
    // emitted. Stopping waits for the rest of that job, so the count of one can be relied on.
    detector.Stop_Thread();
    EXPECT_EQ(faces.count(), 1);
    EXPECT_EQ(bodies.count(), 0);
}

TEST_F(DeepDetectorQueue, JobsWithoutImageAreSkippedAndNoModesQueueNothing) {
    // A width of 0 makes an image without pixels. Jobs run in order, so once the frame at 2.0 has
    // arrived, the one at 1.0 must have been passed over.
    Test_Image empty(0, 8, 0, 0, 0);
    Add(1.0, empty);
    Test_Image image(16, 8, 40, 80, 120);
    Add(2.0, image);
    ASSERT_TRUE(recorder.Wait_Frames(1));
    EXPECT_EQ(recorder.timestamps, (std::vector<double>{2.0}));

    // With neither face nor body mode set there is nothing to compute, so the job is not queued
    // and the total time stays 0.
    zDeep_Detector idle("", "");
    Deep_Detector_Job job;
    Lend_Image(job, image, 3.0);
    idle.Add_Frame(job);
    EXPECT_EQ(idle.Waiting_Jobs(), 0);
    idle.Stop_Thread();
    EXPECT_EQ(idle.Get_Total_Time(), 0.0f);
}

TEST_F(DeepDetectorQueue, MirroredOnceWithTheQueueOnAndOff) {
    Test_Image image(3, 1, 0, 0, 0);
    for (int i = 0; i < 9; ++i) image.pixels[i] = static_cast<uint8_t>(i + 1);
    // Whole pixels change places while the channels inside each keep their order: (1,2,3) (4,5,6)
    // (7,8,9) becomes (7,8,9) (4,5,6) (1,2,3). Mirroring twice would give the input back, so this
    // also catches a second pass.
    const std::vector<uint8_t> mirrored = {7, 8, 9, 4, 5, 6, 1, 2, 3};
    for (bool queue : {true, false}) {
        // The queue is switched off only once the worker has finished its job.
        if (!queue) detector.Stop_Thread();
        detector.queue_enabled = queue;
        // A fresh copy for each pass, so that pixels changed in the first could not affect the
        // second.
        Test_Image copy = image;
        Deep_Detector_Job job;
        Lend_Image(job, copy, 1.0);
        job.mirror_image = true;
        detector.Add_Frame(job);
        ASSERT_TRUE(recorder.Wait_Frames(queue ? 1 : 2));
        EXPECT_EQ(recorder.images.back(), mirrored) << "queue " << queue;
        // With the queue on, the frame arrives on the worker; with it off, Add_Frame does the work
        // in the caller's own thread.
        EXPECT_EQ(recorder.threads.back() == std::this_thread::get_id(), !queue);
    }
}

TEST_F(DeepDetectorQueue, GreyImagesAreEnhancedColourImagesKept) {
    detector.greyscale_check = true;
    Test_Image grey(40, 30, 0, 0, 0);
    for (int i = 0; i < 40 * 30; ++i) {
        // The greys cover just 100 to 139. After enhancement they must span the full 0 to 255
        // while the channels stay equal.
        const uint8_t value = static_cast<uint8_t>(100 + (i % 40));
        grey.pixels[i * 3] = grey.pixels[i * 3 + 1] = grey.pixels[i * 3 + 2] = value;
    }
    Add(1.0, grey);
    // Red and blue are close but green is far off, so a grey test that looked at those two alone
    // with a small tolerance could take this image for grey. It must come through byte for byte.
    Test_Image colour(40, 30, 103, 50, 100);  // B = R + 3 everywhere
    Add(2.0, colour);
    ASSERT_TRUE(recorder.Wait_Frames(2));
    const std::vector<uint8_t>& enhanced = recorder.images[0];
    uint8_t low = 255, high = 0;
    for (size_t i = 0; i < enhanced.size(); i += 3) {
        EXPECT_EQ(enhanced[i], enhanced[i + 2]);
        low = std::min(low, enhanced[i]);
        high = std::max(high, enhanced[i]);
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    EXPECT_EQ(recorder.images[1], colour.pixels);
}

TEST_F(DeepDetectorQueue, EngineFlagsFromTheModes) {
    Sensor_Calibration mirrored;
    mirrored.Data.color_mirrored = true;
    struct Case {
        int mode;
        bool calibration;
        bool expected;
    };
    // Mode 1 turns the flags on by itself, mode 2 follows the calibration's mirrored state and
    // mode 3 takes its opposite. Without a calibration, modes 2 and 3 both give false, as do 0 and
    // 4.
    const Case cases[] = {{1, false, true},  {2, true, true},  {3, true, false}, {2, false, false},
                          {3, false, false}, {0, true, false}, {4, true, false}};
    Test_Image image(4, 4, 1, 2, 3);
    for (const Case& c : cases) {
        Deep_Detector_Job job;
        Lend_Image(job, image, 1.0);
        job.mirror_mode = c.mode;
        job.negate_x_mode = c.mode;
        job.calibration = c.calibration ? &mirrored : nullptr;
        detector.Add_Frame(job);
        // Read straight after Add_Frame with no wait for the worker, so the call itself has to set
        // the flags before it returns.
        EXPECT_EQ(detector.engine_mirror, c.expected) << c.mode << " " << c.calibration;
        EXPECT_EQ(detector.engine_negate_x, c.expected) << c.mode << " " << c.calibration;
    }
}

TEST(DeepDetectorTiming, WindowsKeepThirtySamplesAndReportTheMedian) {
    struct Case {
        std::deque<float> window;
        float median;
    };
    // An empty window gives 0, and an even count gives the mean of the two middle values: 4, 1, 3,
    // 2 sorts to 1, 2, 3, 4 and yields 2.5.
    const Case cases[] = {{{}, 0.0f}, {{7.0f}, 7.0f}, {{3.0f, 1.0f, 2.0f}, 2.0f}, {{4.0f, 1.0f, 3.0f, 2.0f}, 2.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(zDeep_Detector::Median_Of_Window(c.window), c.median);
    std::deque<float> window;
    // Forty pushes into a window of thirty drop the oldest ten from the front. That leaves 11 to
    // 40, whose middle values 25 and 26 give 25.5.
    for (int i = 1; i <= 40; ++i) zDeep_Detector::Push_Timing(window, i);
    ASSERT_EQ(window.size(), 30u);
    EXPECT_EQ(window.front(), 11.0f);
    EXPECT_FLOAT_EQ(zDeep_Detector::Median_Of_Window(window), 25.5f);
}
