// Tracker: a bounded queue of captures turned into body results on a worker thread.
#include <k4abt/k4abt.h>

#include <k4a/k4a_simulated.h>
#include <simcam/Types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// Turns captures into body-tracking results: a caller enqueues a capture, one worker thread per
// tracker builds a frame from it, and the caller pops frames in the order queued. One mutex and
// one condition variable guard both queues, and a shared limit covers work from enqueue to pop, so
// a caller that stops popping eventually blocks its own enqueues. Frames are reference counted and
// keep their capture and index map alive until the last release. Shutdown stops the worker and
// wakes waiters; destroy also joins the thread and releases whatever is still queued.
struct k4abt_frame_s
{
    std::vector<k4abt_body_t> bodies;
    k4a_image_t body_index_map = nullptr;
    k4a_capture_t capture = nullptr;
    uint64_t timestamp_usec = 0;
    std::atomic<int> references{1};
};

namespace
{
constexpr size_t kQueueCapacity = 3;

// Guards both records below together, because after a creation g_last_config.model_path points
// into the string held by g_last_creation.
std::mutex g_config_mutex;
k4abt_tracker_configuration_t g_last_config = K4ABT_TRACKER_CONFIG_DEFAULT;
k4abt_simulated_creation_t g_last_creation;

// Empty when getcwd fails, for instance when the path and its NUL do not fit in 4096 bytes.
std::string Current_Directory()
{
    std::vector<char> buffer(4096);
    return getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

// Joint of the 31-joint simulated skeleton feeding each tracker joint; the hand sits between
// the wrist and the hand tip.
constexpr int kSourceJoint[K4ABT_JOINT_COUNT] = {
    0, 1, 2, 3,                 // pelvis, navel, chest, neck
    19, 20, 21, 22, -1, 23, 24,  // left clavicle, shoulder, elbow, wrist, hand, tip, thumb
    25, 26, 27, 28, -2, 29, 30,  // right
    11, 12, 13, 14,             // left hip, knee, ankle, foot
    15, 16, 17, 18,             // right
    4, 6, 7, 9, 8, 10};         // head, nose, left eye, left ear, right eye, right ear

// Orientation is always the identity quaternion. Confidence is clamped to the range 0 to 3, so -1
// becomes 0 and 5 becomes 3.
k4abt_joint_t Joint_From(const simcam::Joint &j)
{
    k4abt_joint_t out;
    out.position = {j.position_mm[0], j.position_mm[1], j.position_mm[2]};
    out.orientation.wxyz = {1.0f, 0.0f, 0.0f, 0.0f};
    out.confidence_level = k4abt_joint_confidence_level_t(j.confidence < 0 ? 0 : j.confidence > 3 ? 3 : j.confidence);
    return out;
}

// Averages each coordinate, so x values of 100 and 140 give 120, and takes the lower confidence,
// since the derived joint is no surer than its weaker end.
k4abt_joint_t Midpoint(const simcam::Joint &a, const simcam::Joint &b)
{
    k4abt_joint_t out = Joint_From(a);
    out.position = {(a.position_mm[0] + b.position_mm[0]) * 0.5f, (a.position_mm[1] + b.position_mm[1]) * 0.5f,
                    (a.position_mm[2] + b.position_mm[2]) * 0.5f};
    out.confidence_level = k4abt_joint_confidence_level_t(std::min(a.confidence, b.confidence));
    return out;
}

k4abt_body_t Body_From(const simcam::Body &body, uint32_t id_offset)
{
    k4abt_body_t out;
    out.id = uint32_t(body.id) + id_offset;
    for (int i = 0; i < K4ABT_JOINT_COUNT; ++i)
    {
        // Negative entries mark the two hands, which have no source joint: i = 8 reads -1 and
        // blends joints 22 and 23, i = 15 reads -2 and blends 28 and 29. They must be handled
        // before the value is used as an index.
        const int source = kSourceJoint[i];
        if (source == -1)
            out.skeleton.joints[i] = Midpoint(body.joints[22], body.joints[23]);
        else if (source == -2)
            out.skeleton.joints[i] = Midpoint(body.joints[28], body.joints[29]);
        else
            out.skeleton.joints[i] = Joint_From(body.joints[size_t(source)]);
    }
    return out;
}

// Runs on the worker without the tracker's lock. It relies on enqueue having refused captures
// without a depth image, and takes its own capture reference because the worker drops the queue's
// one afterwards. Returns null only if the frame cannot be allocated; a failed map leaves
// body_index_map null in an otherwise usable frame.
k4abt_frame_s *Result_Of(k4a_capture_t capture)
{
    k4abt_frame_s *frame = new (std::nothrow) k4abt_frame_s;
    if (!frame)
        return nullptr;
    k4a_capture_reference(capture);
    frame->capture = capture;
    k4a_image_t depth = k4a_capture_get_depth_image(capture);
    frame->timestamp_usec = k4a_image_get_device_timestamp_usec(depth);
    const int w = k4a_image_get_width_pixels(depth), h = k4a_image_get_height_pixels(depth);
    k4a_image_release(depth);
    const std::shared_ptr<const simcam::Frame_Set> frames = k4a_capture_simulated_frames(capture);
    if (frames)
        for (const simcam::Body &body : frames->bodies)
            frame->bodies.push_back(Body_From(body, k4a_capture_simulated_body_id_offset(capture)));
    if (k4a_image_create(K4A_IMAGE_FORMAT_CUSTOM8, w, h, 0, &frame->body_index_map) == K4A_RESULT_SUCCEEDED)
    {
        uint8_t *map = k4a_image_get_buffer(frame->body_index_map);
        // One byte per pixel at packed stride makes the buffer exactly w x h bytes.
        std::memset(map, K4ABT_BODY_INDEX_MAP_BACKGROUND, size_t(w) * h);
        // Without bodies, or when the scripted map's size differs from the depth image, the map
        // stays all background; the size test also keeps the copy inside the buffer.
        if (frames && !frame->bodies.empty() && frames->body_index.size() == size_t(w) * h)
            for (size_t i = 0; i < frames->body_index.size(); ++i)
                map[i] = frames->body_index[i] == 255 ? K4ABT_BODY_INDEX_MAP_BACKGROUND : uint8_t(0);
    }
    return frame;
}
}  // namespace

struct k4abt_tracker_s
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<k4a_capture_t> input;
    std::deque<k4abt_frame_s *> output;
    size_t in_flight = 0;  // taken from the input, result not yet queued
    bool shut_down = false;
    std::thread worker;

    // Call with the mutex held. One capture waiting, one being computed and one unpopped result
    // make 3, which reaches kQueueCapacity and holds back the next enqueue.
    size_t Queued() const { return input.size() + output.size() + in_flight; }

    // Returns the predicate's final value, false meaning timeout. Negative timeouts other than
    // K4A_WAIT_INFINITE count as 0, so -5 tests once without waiting. The lock is released while
    // sleeping and held again on return.
    template <class Predicate>
    bool Wait(std::unique_lock<std::mutex> &lock, int32_t timeout_ms, Predicate ready)
    {
        if (timeout_ms == K4A_WAIT_INFINITE)
        {
            changed.wait(lock, ready);
            return true;
        }
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms), ready);
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            changed.wait(lock, [this] { return shut_down || !input.empty(); });
            // Shutdown wins over pending input; captures left in the queue are released by
            // destroy.
            if (shut_down)
                return;
            k4a_capture_t capture = input.front();
            input.pop_front();
            ++in_flight;
            // Computing unlocked lets enqueue and pop proceed meanwhile; in_flight keeps the
            // capture counted while it is in neither queue.
            lock.unlock();
            k4abt_frame_s *result = Result_Of(capture);
            k4a_capture_release(capture);
            lock.lock();
            --in_flight;
            if (result)
                output.push_back(result);
            // Needed even without a result, since the lower in_flight may free a slot. All waiters
            // are woken because enqueuers, poppers and the worker share this condition variable.
            changed.notify_all();
        }
    }
};

k4a_result_t k4abt_tracker_create(const k4a_calibration_t *sensor_calibration, k4abt_tracker_configuration_t config,
                                  k4abt_tracker_t *tracker_handle)
{
    if (!tracker_handle)
        return K4A_RESULT_FAILED;
    *tracker_handle = nullptr;
    int w = 0, h = 0;
    // Passive IR is refused by name because it has an image size but no depth; the size lookup
    // refuses off and unknown modes.
    if (!sensor_calibration || sensor_calibration->depth_mode == K4A_DEPTH_MODE_PASSIVE_IR ||
        !k4a_depth_mode_size(sensor_calibration->depth_mode, &w, &h))
        return K4A_RESULT_FAILED;
    {
        std::lock_guard<std::mutex> lock(g_config_mutex);
        g_last_config = config;
        g_last_creation.model_path = config.model_path ? config.model_path : "";
        g_last_creation.current_directory = Current_Directory();
        // Repoints the record at the stored copy, so it does not depend on the caller's string. A
        // null path therefore reads back as an empty string.
        g_last_config.model_path = g_last_creation.model_path.c_str();
    }
    k4abt_tracker_s *tracker = new (std::nothrow) k4abt_tracker_s;
    if (!tracker)
        return K4A_RESULT_FAILED;
    tracker->worker = std::thread([tracker] { tracker->Work(); });
    *tracker_handle = tracker;
    return K4A_RESULT_SUCCEEDED;
}

// The flag is set under the lock so that no waiter can test it, miss the notification and then
// sleep. Repeated calls are harmless.
void k4abt_tracker_shutdown(k4abt_tracker_t tracker)
{
    if (!tracker)
        return;
    std::lock_guard<std::mutex> lock(tracker->mutex);
    tracker->shut_down = true;
    tracker->changed.notify_all();
}

// The join must precede draining, because the worker may still append a result after shutdown. No
// other call may be using the tracker by then, as its mutex is deleted with it.
void k4abt_tracker_destroy(k4abt_tracker_t tracker)
{
    if (!tracker)
        return;
    k4abt_tracker_shutdown(tracker);
    tracker->worker.join();
    for (k4a_capture_t capture : tracker->input)
        k4a_capture_release(capture);
    for (k4abt_frame_s *frame : tracker->output)
        k4abt_frame_release(frame);
    delete tracker;
}

void k4abt_tracker_set_temporal_smoothing(k4abt_tracker_t, float) {}

k4a_wait_result_t k4abt_tracker_enqueue_capture(k4abt_tracker_t tracker, k4a_capture_t capture, int32_t timeout_ms)
{
    if (!tracker || !capture)
        return K4A_WAIT_RESULT_FAILED;
    k4a_image_t depth = k4a_capture_get_depth_image(capture);
    k4a_image_release(depth);
    if (!depth)
        return K4A_WAIT_RESULT_FAILED;
    std::unique_lock<std::mutex> lock(tracker->mutex);
    const bool room = tracker->Wait(lock, timeout_ms, [tracker] {
        return tracker->shut_down || tracker->Queued() < kQueueCapacity;
    });
    // Tested before room, because shutdown also satisfies the wait.
    if (tracker->shut_down)
        return K4A_WAIT_RESULT_FAILED;
    if (!room)
        return K4A_WAIT_RESULT_TIMEOUT;
    // The queue holds its own reference, so the caller may release the capture right after this
    // call.
    k4a_capture_reference(capture);
    tracker->input.push_back(capture);
    tracker->changed.notify_all();
    return K4A_WAIT_RESULT_SUCCEEDED;
}

k4a_wait_result_t k4abt_tracker_pop_result(k4abt_tracker_t tracker, k4abt_frame_t *frame, int32_t timeout_ms)
{
    if (!tracker || !frame)
        return K4A_WAIT_RESULT_FAILED;
    *frame = nullptr;
    std::unique_lock<std::mutex> lock(tracker->mutex);
    // The wait's return value is not needed: the output queue decides, so results finished before
    // shutdown can still be popped.
    tracker->Wait(lock, timeout_ms, [tracker] { return tracker->shut_down || !tracker->output.empty(); });
    if (tracker->output.empty())
        return tracker->shut_down ? K4A_WAIT_RESULT_FAILED : K4A_WAIT_RESULT_TIMEOUT;
    *frame = tracker->output.front();
    tracker->output.pop_front();
    // Popping frees a slot, which a blocked enqueue may be waiting for.
    tracker->changed.notify_all();
    return K4A_WAIT_RESULT_SUCCEEDED;
}

void k4abt_frame_reference(k4abt_frame_t frame)
{
    if (frame)
        frame->references.fetch_add(1);
}

// fetch_sub yields the count before the decrement, so 1 identifies the last holder. A popped frame
// starts with one reference, which belongs to the caller.
void k4abt_frame_release(k4abt_frame_t frame)
{
    if (!frame || frame->references.fetch_sub(1) != 1)
        return;
    k4a_image_release(frame->body_index_map);
    k4a_capture_release(frame->capture);
    delete frame;
}

uint32_t k4abt_frame_get_num_bodies(k4abt_frame_t frame) { return frame ? uint32_t(frame->bodies.size()) : 0; }

k4a_result_t k4abt_frame_get_body_skeleton(k4abt_frame_t frame, uint32_t index, k4abt_skeleton_t *skeleton)
{
    if (!frame || !skeleton || index >= frame->bodies.size())
        return K4A_RESULT_FAILED;
    *skeleton = frame->bodies[index].skeleton;
    return K4A_RESULT_SUCCEEDED;
}

uint32_t k4abt_frame_get_body_id(k4abt_frame_t frame, uint32_t index)
{
    return frame && index < frame->bodies.size() ? frame->bodies[index].id : K4ABT_INVALID_BODY_ID;
}

uint64_t k4abt_frame_get_device_timestamp_usec(k4abt_frame_t frame) { return frame ? frame->timestamp_usec : 0; }

k4a_image_t k4abt_frame_get_body_index_map(k4abt_frame_t frame)
{
    if (!frame || !frame->body_index_map)
        return nullptr;
    k4a_image_reference(frame->body_index_map);
    return frame->body_index_map;
}

k4a_capture_t k4abt_frame_get_capture(k4abt_frame_t frame)
{
    if (!frame || !frame->capture)
        return nullptr;
    k4a_capture_reference(frame->capture);
    return frame->capture;
}

k4abt_tracker_configuration_t k4abt_simulated_last_configuration(void)
{
    std::lock_guard<std::mutex> lock(g_config_mutex);
    return g_last_config;
}

k4abt_simulated_creation_t k4abt_simulated_last_creation(void)
{
    std::lock_guard<std::mutex> lock(g_config_mutex);
    return g_last_creation;
}

// Leaves out captures still pending or being computed, so it can be lower than Queued().
size_t k4abt_simulated_results_waiting(k4abt_tracker_t tracker)
{
    if (!tracker)
        return 0;
    std::lock_guard<std::mutex> lock(tracker->mutex);
    return tracker->output.size();
}
