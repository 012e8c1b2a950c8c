/*
 * Turns camera images into body poses and hands them out as signals. Add_Frame copies an image
 * into a free slot; the worker thread then picks the newest slot or, when unthreaded, the caller
 * runs Process_Frame at once. Process_Frame starts the engine on first use, letterboxes the image,
 * runs the model, gates doubtful people and converts the key points. `lock` guards the slots and
 * Body_SDK_Mutex guards engine setup, runs and release; where both are needed, `lock` is taken
 * first.
 */
#include "zBody_HumanPose_Nvidia.h"

#include "Quiet_Standard_Output.h"
#include "zLogger.h"

#include <nvar/NvAR_Loader.h>

#include <opencv2/imgproc.hpp>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>

QMutex Body_SDK_Mutex;

namespace {

// Changes the environment of the whole process. The folder is appended to PATH only when PATH does
// not contain it yet, so a second tracker with the same folder does not lengthen it again.
void Set_Environment(const QString& model_folder) {
    const QByteArray folder = model_folder.toLocal8Bit();
    for (const char* name : {"NV_AR_SDK_PATH", "USE_APP_PATH", "NVAR_MODEL_DIR"}) qputenv(name, folder);
    const QByteArray path = qgetenv("PATH");
    if (!path.contains(folder)) qputenv("PATH", path.isEmpty() ? folder : path + ":" + folder);
}

}  // namespace

// The mode flag is inverted: a non-zero sdk_mode_flag selects SDK mode 0, and zero selects mode 1.
// The engine is not created here but on the first processed frame or by a call to Initialize.
zBody_HumanPose_Nvidia::zBody_HumanPose_Nvidia(QObject* parent, uint8_t multi, uint8_t sdk_mode_flag,
                                               uint8_t temporal_flag, uint8_t threaded_flag)
    : QThread(parent),
      threaded(threaded_flag != 0),
      sdk_mode(sdk_mode_flag ? 0 : 1),
      temporal(temporal_flag != 0),
      multi_person(multi != 0) {
    Register_Body_Metatypes();
    depth_centroid_joints = {0, 2, 1, 3, 4, 20, 26, 11, 15};
    model_folder = QString::fromStdString(nvar::SDK_Model_Folder());
    Set_Environment(model_folder);
}

zBody_HumanPose_Nvidia::~zBody_HumanPose_Nvidia() {
    // Both flags are set before the wait because run() tests them on each pass. The wait must come
    // before the engine is released, since the thread may still be in the middle of a run.
    destroying = true;
    stopped = true;
    if (threaded) wait();
    // Also what a failed initialisation left behind.
    Release_Engine();
}

void zBody_HumanPose_Nvidia::Release_Engine() {
    QMutexLocker sdk(&Body_SDK_Mutex);
    needs_sizing = true;
    initialised = false;
    engine.Release();
}

// Also switches the NV body output off, whichever value is passed.
void zBody_HumanPose_Nvidia::Set_Outputs(bool unified) {
    nv_body_output = false;
    unified_output = unified;
}

// True means that the engine was already running or that a start was attempted; `initialised`
// holds the outcome. False means that the SDK or the model folder is not available. Takes
// Body_SDK_Mutex itself, so the caller must not hold it.
bool zBody_HumanPose_Nvidia::Initialize(bool multi) {
    QMutexLocker sdk(&Body_SDK_Mutex);
    if (initialised) return true;
    if (!Is_AR_SDK_Available(false) || model_folder.isEmpty()) return false;
    initialised = false;
    needs_sizing = true;
    multi_person = multi;
    if (Global_Logger)
        Global_Logger->Print(1, multi ? "Initializing NVIDIA AR Body Tracking SDK (multi-person)\n"
                                      : "Initializing NVIDIA AR Body Tracking SDK (single-person)\n");
    {
        // The inner block ends the redirection as soon as the engine setup returns, before a
        // failure is reported.
        Quiet_Standard_Output quiet;
        initialised = Internal_Initialize_Body_Engine();
    }
    if (!initialised) Report_Failed_Initialization();
    return true;
}

void zBody_HumanPose_Nvidia::Report_Failed_Initialization() {
    if (!Global_Logger) return;
    Global_Logger->Print_Silent(3, "\n");
    const float version = Stored_SDK_Version();
    // A sufficient version points to the installation or the graphics card as the cause; a lower
    // one, such as 0.81 against 0.82, gets the version message instead.
    if (version >= Required_SDK_Version) {
        Global_Logger->Print_Silent(3, "Could not initialize\n");
        Global_Logger->Print_Silent(3, "Note that the NVIDIA AR SDK needs to be separately installed\n");
        Global_Logger->Print_Silent(3, "(You can do so from the Drivers menu at the top of the app)\n");
        Global_Logger->Print_Silent(3, "And an NVIDIA RTX 2xxx or newer series card with TensorRT cores is required\n");
    } else {
        Global_Logger->Print_Silent(3, "New NVIDIA AR SDK required\n");
        Global_Logger->Print_Silent(3, "Found version:    %.3f\n", static_cast<double>(version));
        Global_Logger->Print_Silent(3, "Required version: %.3f\n", static_cast<double>(Required_SDK_Version));
    }
    Global_Logger->Print_Silent(3, "\n");
}

// Needs Body_SDK_Mutex held, as Initialize does. The order matters: settings go to the engine
// before the features are created, and the input image must exist before it is bound as input.
bool zBody_HumanPose_Nvidia::Internal_Initialize_Body_Engine() {
    // Written as a negated comparison so that NaN is refused as well.
    if (!(focal_length >= 0.01f)) {
        if (Global_Logger)
            Global_Logger->Print(2,
                                 "zBody_HumanPose_Nvidia::Internal_Initialize_Body_Engine - focal length not valid: %f "
                                 "for this sensor, cannot start deep tracking engine\n",
                                 static_cast<double>(focal_length));
        return false;
    }
    // A failed attempt may have left a stream and a feature: start from nothing.
    engine.Release();
    batch_size = 1;
    if (multi_person) {
        // The batch size is also the upper limit of people reported per image: 8 here, 1 in
        // single-person mode. Process_Frame sizes its result buffers from it.
        batch_size = 8;
        engine.Set_Tracking(true, static_cast<uint32_t>(shadow_tracking_age), static_cast<uint32_t>(probation_age),
                            static_cast<uint32_t>(max_targets_tracked));
    }
    engine.focal_length = focal_length;
    engine.Set_Mode(static_cast<uint32_t>(sdk_mode));
    engine.Set_Temporal(temporal);
    engine.Set_Use_Cuda_Graph(use_cuda_graph);
    engine.Set_Feature_Keypoints();
    if (engine.Create_Features(model_folder.toStdString(), static_cast<uint32_t>(batch_size)) != 0) {
        if (Global_Logger) Global_Logger->Print(3, "Could not create body engine features\n");
        return false;
    }
    const bool allocated = engine.Allocate_Input_Image();
    const bool bound = allocated && engine.Init_Keypoint_IO(engine.input_image) == 0;
    if (!bound) {
        if (allocated)
            std::printf("ERROR: An error has occured while setting input, output parmeters for KeyPoint Detection\n");
        if (Global_Logger) Global_Logger->Print(3, "Could not create body engine IO parameters\n");
        return false;
    }
    // The value read back shows what the feature really holds, which may differ from the requested
    // one; -1 means that it could not be read.
    if (Global_Logger)
        Global_Logger->Print(1, "NVAR_FOCAL  after init - requested=%f  readback=%f\n",
                             static_cast<double>(focal_length), static_cast<double>(engine.Read_Focal_Length()));
    return true;
}

// Expects tightly packed rows of three bytes per pixel, since the image is copied as one block.
// The pixels are copied, so the caller may reuse its buffer on return. Unthreaded, the call
// returns only after the frame has been processed.
void zBody_HumanPose_Nvidia::Add_Frame(int32_t sensor_id, int32_t sensor_type, double timestamp, const uint8_t* image,
                                       int32_t width, int32_t height, bool infrared, const float* transform) {
    if (!image || width <= 0 || height <= 0) return;
    QMutexLocker guard(&lock);
    int free_slot = -1;
    for (int i = 0; i < Slot_Count; ++i)
        if (frame_slots[i].id == -1) {
            free_slot = i;
            break;
        }
    // With all ten slots taken the new frame is dropped; waiting frames are not overwritten.
    if (free_slot < 0) return;
    last_frame_width = width;
    last_frame_height = height;
    Body_Frame_Slot& slot = frame_slots[free_slot];
    slot.id = sensor_id;
    slot.sensor_type = sensor_type;
    if (transform) std::copy(transform, transform + 16, slot.transform);
    slot.timestamp = timestamp;
    slot.infrared = infrared;
    // Casting first makes the product size_t and avoids int overflow; 1920 x 1080 gives 6220800
    // bytes. The buffer is replaced only when this size changes, so a steady stream does not
    // allocate per frame.
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    if (slot.pixels.size() != bytes) std::vector<uint8_t>(bytes).swap(slot.pixels);
    std::memcpy(slot.pixels.data(), image, bytes);
    slot.width = width;
    slot.height = height;
    if (threaded) {
        // `stopped` starts out true, so the first frame launches the worker and later ones find it
        // running.
        if (stopped) {
            stopped = false;
            start(QThread::LowestPriority);
        }
    } else {
        Process_Frame(free_slot);
    }
}

// Slots are filled by first free index, not by time, so the timestamps have to be compared.
// Returns -1 when nothing waits; a frame with a timestamp of 0 or less is not picked. The caller
// holds `lock`.
int zBody_HumanPose_Nvidia::Newest_Slot() const {
    int best = -1;
    double newest = 0.0;
    for (int i = 0; i < Slot_Count; ++i)
        if (frame_slots[i].id != -1 && frame_slots[i].timestamp > newest) {
            newest = frame_slots[i].timestamp;
            best = i;
        }
    return best;
}

// Add_Frame calls start() while holding `lock`, so taking the lock once makes the thread wait
// until that call has finished storing its frame.
void zBody_HumanPose_Nvidia::run() {
    { QMutexLocker guard(&lock); }
    while (!stopped && !destroying) {
        {
            QMutexLocker guard(&lock);
            const int picked = Newest_Slot();
            if (picked >= 0) {
                const Body_Frame_Slot& slot = frame_slots[picked];
                if (slot.timestamp != 0.0 && !slot.pixels.empty() && slot.width > 0 && slot.height > 0) {
                    // Older waiting frames are discarded, so a slow model skips frames instead of
                    // falling further behind.
                    for (int i = 0; i < Slot_Count; ++i)
                        if (i != picked) frame_slots[i].id = -1;
                    Process_Frame(picked);
                }
            }
        }
        // Sleeps outside the lock; Add_Frame has to wait while a frame is being processed, and
        // this pause gives it room to deliver the next one.
        msleep(static_cast<unsigned long>(loop_sleep));
    }
}

// The caller holds `lock`, which keeps the slot unchanged during the run, but not Body_SDK_Mutex,
// which is taken here and in Initialize.
void zBody_HumanPose_Nvidia::Process_Frame(int slot_index) {
    if (!initialised) {
        if (attempts > attempt_limit) return;
        if (!Initialize(multi_person)) {
            ++attempts;
            return;
        }
    }
    // The key-point count is known only once the features exist, so the buffers are sized on the
    // first frame after a start. A count outside 1 to 1000 is treated as a model that failed to
    // load.
    if (needs_sizing) {
        keypoint_count = engine.Keypoint_Count();
        if (keypoint_count == 0 || keypoint_count > 1000) {
            if (Global_Logger)
                Global_Logger->Print(3, "ERROR loading model, num keypoints invalid (%d)\n",
                                     static_cast<int>(keypoint_count));
            initialised = false;
            return;
        }
        // People lie one after another: person p starts at p * keypoint_count, and there is room
        // for batch_size of them.
        const size_t count = static_cast<size_t>(keypoint_count) * batch_size;
        raw_keypoints.assign(count, nvar::NvAR_Point2f{0.0f, 0.0f});
        raw_keypoints_3D.assign(count, nvar::NvAR_Point3f{0.0f, 0.0f, 0.0f});
        raw_joint_angles.assign(count, nvar::NvAR_Quaternion{0.0f, 0.0f, 0.0f, 1.0f});
        raw_confidences.assign(count, 0.0f);
        needs_sizing = false;
    }
    const double start_time = timer.Get_Time();
    Body_Frame_Slot& slot = frame_slots[slot_index];
    // Wraps the slot's pixels without copying, so the slot must stay occupied while this image is
    // in use. The contrast stretch returns a new image and leaves the slot's pixels alone.
    cv::Mat image(slot.height, slot.width, CV_8UC3, slot.pixels.data());
    if (slot.infrared) image = Stretch_Contrast_Clip_One_Percent(image);
    int offset_x = 0, offset_y = 0;
    float scale = 0.0f;
    // A source point x lands at x * scale + offset_x in the box, and y likewise; the conversions
    // to bodies receive these values along with the key points.
    const cv::Mat boxed =
        Letterbox_Image(image, model_box_width, model_box_height, cv::Scalar(0, 0, 0), offset_x, offset_y, scale);
    if (slot.width != last_logged_width || slot.height != last_logged_height) {
        last_logged_width = slot.width;
        last_logged_height = slot.height;
        if (Global_Logger)
            Global_Logger->Print(1, "NVAR_RESIZE  src=%dx%d  dst=%dx%d  (model box %dx%d)  offset=%d,%d  scale=%f\n",
                                 slot.width, slot.height, boxed.cols, boxed.rows, model_box_width, model_box_height,
                                 offset_x, offset_y, static_cast<double>(scale));
    }

    int found = 0;
    {
        QMutexLocker sdk(&Body_SDK_Mutex);
        // A good run with no tracking boxes counts as one person, and the confidence gate then
        // decides whether that person is kept.
        const bool ok = engine.Run_Keypoints(boxed, raw_keypoints.data(), raw_keypoints_3D.data(),
                                             raw_joint_angles.data(), tracking_list);
        // A refused run leaves the tracking list of the last good run behind: it counts nobody.
        if (ok) found = tracking_list.num_boxes > 0 ? tracking_list.num_boxes : 1;
        // A refused run frees the slot and emits nothing. A person dropped by the gate below is
        // different: the count becomes 0 and empty body lists are still emitted, so receivers
        // learn that nobody is there.
        if (found == 0) {
            slot.id = -1;
            return;
        }
        // Stays under the SDK mutex because it reads the engine's confidence buffer, which the
        // next run may change.
        Gate_Person_Confidences(found);
    }
    const int n = found;
    bodies_2D.resize(n);
    bodies_3D.resize(n);
    for (int p = 0; p < n; ++p) {
        Keypoints_To_Body_2D(p, slot.id, slot.sensor_type, slot.timestamp, offset_x, offset_y, scale);
        Keypoints_To_Body_3D(p, slot.id, slot.sensor_type, slot.timestamp, slot.transform, slot.width, slot.height);
    }
    if (multi_person && n > 0) {
        // Tracking box i belongs to body i, so the order of people must not change between the run
        // and this loop.
        for (int i = 0; i < bodies_3D.size() && i < n; ++i)
            if (tracking_list.boxes && i < tracking_list.num_boxes)
                bodies_3D[i].trackingID = static_cast<int32_t>(tracking_list.boxes[i].tracking_id);
    }
    // The 2D bodies take over the confidences of the 3D bodies, so both lists agree for the same
    // person.
    if (bodies_2D.size() == static_cast<size_t>(bodies_3D.size()))
        for (size_t i = 0; i < bodies_2D.size(); ++i)
            std::memcpy(bodies_2D[i].conf, bodies_3D[static_cast<int>(i)].conf, sizeof(bodies_2D[i].conf));
    if (depth_smoothing) Smooth_Body_Depth();
    if (nv_body_output) Fill_NV_Bodies(n);
    if (unified_output) Fill_Unified_Persons(n, slot.id, slot.timestamp, offset_x, offset_y, scale);
    // Freed only after the last read of the slot. The signals below are emitted with `lock` still
    // held, so a directly connected receiver must not call a method of this object that takes it.
    slot.id = -1;
    processing_time = (timer.Get_Time() - start_time) * 1000.0;
    emit New_Bodies_2D(bodies_2D, static_cast<float>(processing_time));
    emit New_Bodies_3D(bodies_3D);
    if (nv_body_output) emit New_Bodies_NV(nv_bodies);
    if (unified_output) emit New_Bodies_Unified(unified);
}

void zBody_HumanPose_Nvidia::Gate_Person_Confidences(int& count) {
    // Keeps the loops below inside the buffers, which were sized for batch_size people.
    count = std::min(batch_size, count);
    const size_t copied = std::min(raw_confidences.size(), engine.keypoint_confidences.size());
    std::copy(engine.keypoint_confidences.begin(), engine.keypoint_confidences.begin() + copied,
              raw_confidences.begin());
    const size_t k = keypoint_count;
    if (multi_person) {
        for (int p = 0; p < count; ++p) {
            float mean = 0.0f;
            for (size_t i = 0; i < k; ++i) mean += raw_confidences[p * k + i] / static_cast<float>(k);
            // A doubtful person keeps the place in the list with zero confidences; removing it
            // would shift the later people against their tracking boxes. With the threshold at
            // 0.4, a mean of 0.35 is zeroed and 0.45 stays.
            if (mean < person_confidence_threshold)
                std::fill(raw_confidences.begin() + p * k, raw_confidences.begin() + (p + 1) * k, 0.0f);
        }
        return;
    }
    const float mean = engine.Get_Average_Confidence();
    // A NaN mean passes the comparison with the threshold, so it needs the separate test for a
    // finite value.
    if (mean < person_confidence_threshold || !std::isfinite(mean)) {
        std::fill(raw_confidences.begin(), raw_confidences.end(), 0.0f);
        count = 0;
    }
}

// Scales the image to fit the box with its aspect ratio kept, centres it and fills the rest with
// the border colour. On refused input the offsets and the scale are left untouched.
cv::Mat zBody_HumanPose_Nvidia::Letterbox_Image(const cv::Mat& image, int box_width, int box_height,
                                                const cv::Scalar& border, int& offset_x, int& offset_y, float& scale) {
    if (image.empty() || image.cols <= 0 || image.rows <= 0 || box_width <= 0 || box_height <= 0) return cv::Mat();
    offset_x = 0;
    offset_y = 0;
    scale = 0.0f;
    const float source_aspect = static_cast<float>(image.cols) / static_cast<float>(image.rows);
    const float box_aspect = static_cast<float>(box_width) / static_cast<float>(box_height);
    cv::Mat resized, boxed;
    if (source_aspect == box_aspect) {
        scale = static_cast<float>(box_height) / static_cast<float>(image.rows);
        cv::resize(image, boxed, cv::Size(box_width, box_height), 0, 0, cv::INTER_AREA);
    } else if (source_aspect < box_aspect) {
        // Narrower than the box, so the height decides: 640 x 480 into 960 x 544 gives scale
        // 1.1333 and width 725, with 117 columns on the left and 118 on the right. The right
        // border takes the odd column, which keeps the total exact.
        scale = static_cast<float>(box_height) / static_cast<float>(image.rows);
        int w = static_cast<int>(scale * image.cols + 0.5f);
        w = (w <= 0) ? 1 : std::min(w, box_width);
        offset_x = (box_width - w) / 2;
        cv::resize(image, resized, cv::Size(w, box_height), 0, 0, cv::INTER_AREA);
        cv::copyMakeBorder(resized, boxed, 0, 0, offset_x, box_width - offset_x - w, cv::BORDER_CONSTANT, border);
    } else {
        // Wider than the box, so the width decides: 1920 x 1080 into 960 x 544 gives scale 0.5 and
        // height 540, with 2 rows above and 2 below.
        scale = static_cast<float>(box_width) / static_cast<float>(image.cols);
        int h = static_cast<int>(scale * image.rows + 0.5f);
        h = (h <= 0) ? 1 : std::min(h, box_height);
        offset_y = (box_height - h) / 2;
        cv::resize(image, resized, cv::Size(box_width, h), 0, 0, cv::INTER_AREA);
        cv::copyMakeBorder(resized, boxed, offset_y, box_height - offset_y - h, 0, 0, cv::BORDER_CONSTANT, border);
    }
    return boxed;
}

// Finds the grey levels that cut off about 0.5 percent of the pixels at either end and stretches
// the range between them to 0 to 255. One mapping serves the colour channels alike. The input
// image is not modified.
cv::Mat zBody_HumanPose_Nvidia::Stretch_Contrast_Clip_One_Percent(const cv::Mat& image) {
    cv::Mat grey;
    if (image.channels() == 1)
        grey = image;
    else if (image.channels() == 3)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
    int histogram_size = 256;
    float range[] = {0.0f, 256.0f};
    const float* ranges[] = {range};
    cv::Mat histogram;
    cv::calcHist(&grey, 1, nullptr, cv::Mat(), histogram, 1, &histogram_size, ranges);
    std::vector<float> running(256);
    float sum = 0.0f;
    for (int i = 0; i < 256; ++i) {
        sum += histogram.at<float>(i);
        running[i] = sum;
    }
    const float total = running[255];
    // For 10000 pixels this is 50: `low` is the first level with at least 50 pixels at or below
    // it, `high` the last level with fewer than 9950.
    const float clip = total * 0.005f;
    int low = 0;
    while (low < 255 && !(running[low] >= clip)) ++low;
    int high = 255;
    while (high > 0 && !(running[high] < total - clip)) --high;
    double alpha = 0.0, beta = 0.0;
    if (high != low) {
        // With low = 20 and high = 220, alpha is 1.275 and beta -25.5, so 20 maps to 0 and 220 to
        // 255. Levels outside the range saturate in convertTo.
        alpha = 255.0 / (high - low);
        beta = -alpha * low;
    }
    cv::Mat result;
    if (image.channels() == 4) {
        std::vector<cv::Mat> channels;
        cv::split(image, channels);
        // The fourth channel is left as it is.
        for (int c = 0; c < 3; ++c) channels[c].convertTo(channels[c], -1, alpha, beta);
        cv::merge(channels, result);
    } else {
        image.convertTo(result, -1, alpha, beta);
    }
    return result;
}

void zBody_HumanPose_Nvidia::Set_Focal_Length(float focal) {
    // The negated test also refuses NaN. An unchanged value returns before the locks, so repeated
    // calls do not wait for a running frame.
    if (!(focal >= 0.01f) || focal == focal_length) return;
    QMutexLocker guard(&lock);
    QMutexLocker sdk(&Body_SDK_Mutex);
    // Stored whether or not the engine accepts it, so the next engine start uses this value.
    focal_length = focal;
    const int err = engine.Set_Focal_Length(focal);
    const float read_back = engine.Read_Focal_Length();
    if (Global_Logger)
        Global_Logger->Print(1, "NVAR_FOCAL  requested=%f  readback=%f  err=%d  initialized=%d\n",
                             static_cast<double>(focal), static_cast<double>(read_back), err, initialised ? 1 : 0);
}

void zBody_HumanPose_Nvidia::Set_Principal_Point_Correction(float dx, float dy) {
    if (destroying || (dx == pp_correction_x && dy == pp_correction_y)) return;
    QMutexLocker guard(&lock);
    pp_correction_x = dx;
    pp_correction_y = dy;
    if (Global_Logger)
        Global_Logger->Print(1, "NVAR_FOCAL_PP   correction offset set to (%.1f, %.1f) model-box px\n",
                             static_cast<double>(dx), static_cast<double>(dy));
}

// Prefers the value held by the running feature and falls back to the stored setting when there is
// no feature or the reading is not above 0.01, which covers the -1 of a failed read. May wait for
// a model run to finish.
float zBody_HumanPose_Nvidia::Get_Focal_Length() {
    if (destroying) return focal_length;
    QMutexLocker sdk(&Body_SDK_Mutex);
    if (engine.feature) {
        const float value = engine.Read_Focal_Length();
        if (value > 0.01f) return value;
    }
    return focal_length;
}
