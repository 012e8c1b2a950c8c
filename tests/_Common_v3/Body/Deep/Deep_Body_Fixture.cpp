/*
 * Builds the inputs and doubles that the deep detector's tests share: synthetic bodies, one-colour
 * images lent to jobs, and a face tracker that writes down calls instead of tracking. A test fills
 * a job or the detector's body list here, runs the detector and then reads the result back. The
 * face doubles made by one factory share one call log through a shared pointer, so the log can
 * still be read after the detector has destroyed its trackers.
 */
#include "Deep_Body_Fixture.h"

#include <sstream>

namespace deep_test {

// The track id is not set here; a test that needs one assigns it to the returned body.
zBody_raw Sensor_Body(float x, float y, float confidence, double timestamp, float x3, float z) {
    zBody_raw body;
    body.is_tracked = true;
    body.skeleton_source = 1;
    body.timestamp = timestamp;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        body.conf[j] = confidence;
        body.pos_depth_2D[j] = cml::vector2f(x + 0.01f * j, y + 0.02f * j);
        body.pos_color_2D[j] = body.pos_depth_2D[j];
        body.pos[j] = cml::vector3f(x3 + 0.01f * j, 1.0f - 0.05f * j, z);
    }
    // The sum of the joint confidences, kept in step with the values written in the loop.
    body.total_confidence = confidence * zBody_Joint_Count;
    return body;
}

void Shift_2D(zBody_raw& body, float dx, float dy) {
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        body.pos_depth_2D[j] += cml::vector2f(dx, dy);
        body.pos_color_2D[j] += cml::vector2f(dx, dy);
    }
}

Test_Image::Test_Image(int w, int h, uint8_t b, uint8_t g, uint8_t r) : width(w), height(h) {
    // The cast comes first so that the whole product is computed as size_t and not as int.
    pixels.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
    }
}

void Lend_Image(Deep_Detector_Job& job, Test_Image& image, double timestamp) {
    // The job just borrows the pixels: the image must outlive the job's use of them, and its
    // vector must not be resized meanwhile.
    job.owns_buffers = false;
    job.image = image.pixels.data();
    job.width = image.width;
    job.height = image.height;
    job.timestamp = timestamp;
}

void Set_Deep_Bodies(zDeep_Detector& detector, const std::vector<zBody_raw>& bodies) {
    // Resizing alone would keep the old entries with their 2D data and boxes; clearing first gives
    // fresh ones.
    detector.Deep_Bodies.clear();
    detector.Deep_Bodies.resize(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) detector.Deep_Bodies[i].body_3D = bodies[i];
}

std::vector<int> Track_Ids(const zDeep_Detector& detector) {
    std::vector<int> ids;
    for (const zDeepBody_Data& deep : detector.Deep_Bodies) ids.push_back(deep.body_3D.trackingID);
    return ids;
}

// The body uses the member log, because the parameter has been moved from by then.
Face_Tracker_Double::Face_Tracker_Double(std::shared_ptr<Face_Call_Log> shared_log, int tracker_index)
    : index(tracker_index), log(std::move(shared_log)) {
    ++log->created;
}

Face_Tracker_Double::~Face_Tracker_Double() { ++log->destroyed; }

void Face_Tracker_Double::Note(const std::string& text) {
    // The tracker index leads the line, as in "0 intrinsics ...", so tests can pick out one
    // tracker's calls.
    std::ostringstream line;
    line << index << " " << text;
    log->calls.push_back(line.str());
}

void Face_Tracker_Double::Update_Focal_Length(float fx) { Note("focal " + std::to_string(fx)); }

void Face_Tracker_Double::Update_Camera_Intrinsics(float fx, float cx, float cy) {
    Note("intrinsics " + std::to_string(fx) + " " + std::to_string(cx) + " " + std::to_string(cy));
}

void Face_Tracker_Double::Set_Smoothing(bool on, float, float, float) { Note(on ? "smoothing on" : "smoothing off"); }

void Face_Tracker_Double::Set_Deform_Mesh(bool) {}

void Face_Tracker_Double::Set_Mirror_Expressions(bool) {}

void Face_Tracker_Double::Add_Frame(int32_t, int32_t, double, const uint8_t*, int32_t, int32_t, bool,
                                    const cv::Rect& face_box, int32_t occlusion, const float*) {
    ++frames;
    std::ostringstream line;
    line << "frame box " << face_box.x << "," << face_box.y << "," << face_box.width << "," << face_box.height
         << " occlusion " << occlusion;
    Note(line.str());
}

GL_Render_Record Face_Tracker_Double::Face_Result() {
    GL_Render_Record record;
    record.is_valid = true;
    record.sensor_id = index;
    // The timestamp carries the number of frames added so far, not a time.
    record.timestamp = frames;
    return record;
}

// The index is read before the constructor raises the counter, so the first tracker gets 0.
// Destroyed trackers do not lower it, so an index is not used twice.
std::unique_ptr<Deep_Face_Tracker> Face_Factory_Double::Create() {
    return std::make_unique<Face_Tracker_Double>(log, log->created);
}

bool Face_Factory_Double::Is_RTX_GPU(const QString&) { return rtx; }

bool Face_Factory_Double::Is_AR_SDK_Available(bool) { return sdk; }

}  // namespace deep_test
