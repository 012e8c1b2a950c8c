// Face stage of the deep detector and the body part boxes it uses.
#include "zDeep_Detector.h"

#include "zGeometry.h"
#include "zLogger.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

cv::Point2f To_Point(const cml::vector2f& p) { return cv::Point2f(p[0], p[1]); }

// The rectangle with three consecutive corners; an empty one when they span none (OpenCV
// refuses corners that are not perpendicular, e.g. of a zero-length bone).
cv::RotatedRect Rect_From_Corners(const cv::Point2f& p1, const cv::Point2f& p2, const cv::Point2f& p3) {
    try {
        return cv::RotatedRect(p1, p2, p3);
    } catch (const cv::Exception&) {
        return cv::RotatedRect();
    }
}

// A rectangle along the bone A -> B, reaching f |B - A| past both ends and to either side.
cv::RotatedRect Bone_Box(const cml::vector2f& a, const cml::vector2f& b, float factor) {
    const cv::Point2f A = To_Point(a), B = To_Point(b);
    // For A = (100, 100), B = (100, 200) and a factor of 0.5, d is (0, 50) and n is (50, 0). The
    // corners (150, 50), (150, 250) and (50, 250) span a box 100 wide and 200 high.
    const cv::Point2f d = (B - A) * factor;
    // d turned by a right angle, which keeps the corners perpendicular as OpenCV demands.
    const cv::Point2f n(d.y, -d.x);
    return Rect_From_Corners(A - d + n, B + d + n, B + d - n);
}

// Bounding box clamped to the image as the trackers expect it.
cv::Rect Clamped_Bounds(const cv::RotatedRect& box, int width, int height) {
    cv::Rect r = box.boundingRect();
    if (r.x < 0) r.x = 0;
    if (r.x > width) r.x = width - 1;
    // The position is clamped before the size because the room left depends on it: x = 600 and
    // width 100 in a 640 wide image leave a width of 40.
    if (r.x + r.width > width) r.width = width - r.x;
    if (r.y < 0) r.y = 0;
    if (r.y > height) r.y = height - 1;
    if (r.y + r.height > height) r.height = height - r.y;
    return r;
}

// Builds the rectangle only when the corners span one; degenerate bones give an empty box.
bool Can_Build(const cml::vector2f& a, const cml::vector2f& b) {
    // Two joints both left at (0, 0) for want of a 2D position count as equal, so they give no box
    // either.
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(b[0]) && std::isfinite(b[1]) &&
           (a[0] != b[0] || a[1] != b[1]);
}

cv::RotatedRect Safe_Bone_Box(const cml::vector2f& a, const cml::vector2f& b, float factor) {
    // A factor of 0 would leave the box without any width, so it is treated like a missing bone.
    if (!Can_Build(a, b) || factor == 0.0f) return cv::RotatedRect();
    return Bone_Box(a, b, factor);
}

}  // namespace

// Keeps rotated regions for the occlusion count in Run_Face_Stage, and upright boxes clamped to
// the image for hands and head. All are in pixels of the job's image, so the 2D points must be
// too.
void zDeep_Detector::Compute_Body_Boxes(const Deep_Detector_Job& job, const std::vector<zBody_2D>& bodies_2D) {
    const int width = job.width, height = job.height;
    for (size_t i = 0; i < Deep_Bodies.size() && i < bodies_2D.size(); ++i) {
        const zBody_2D& body = bodies_2D[i];
        if (!body.is_tracked) continue;
        zDeepBody_Data& deep = Deep_Bodies[i];
        auto& regions = deep.regions;
        regions[zDeepBody_Data::region_hand_left] = Safe_Bone_Box(body.points[22], body.points[23], 0.5f);
        regions[zDeepBody_Data::region_hand_right] = Safe_Bone_Box(body.points[28], body.points[29], 0.5f);
        deep.hand_box_left = Clamped_Bounds(regions[zDeepBody_Data::region_hand_left], width, height);
        deep.hand_box_right = Clamped_Bounds(regions[zDeepBody_Data::region_hand_right], width, height);

        const cv::Point2f neck = To_Point(body.points[Joint_Neck]);
        const cv::Point2f head = To_Point(body.points[Joint_Head]);
        // Unlike the bone boxes, this one is centred on the head joint, and the neck gives only
        // direction and size. With neck (100, 200), head (100, 100), scale 0.5 and width 0.8 the
        // box is 80 wide and 100 high around (100, 100).
        const cv::Point2f d = (head - neck) * head_box_scale;
        const cv::Point2f n = cv::Point2f(d.y, -d.x) * head_box_width;
        if (Can_Build(body.points[Joint_Neck], body.points[Joint_Head]) && head_box_scale != 0.0f &&
            head_box_width != 0.0f)
            regions[zDeepBody_Data::region_head] = Rect_From_Corners(head - d + n, head + d + n, head + d - n);
        else
            regions[zDeepBody_Data::region_head] = cv::RotatedRect();
        deep.head_box = Clamped_Bounds(regions[zDeepBody_Data::region_head], width, height);

        // Arms get a narrower margin than hands, 0.2 of the bone length instead of 0.5, and no
        // upright box.
        regions[zDeepBody_Data::region_forearm_left] = Safe_Bone_Box(body.points[21], body.points[22], 0.2f);
        regions[zDeepBody_Data::region_forearm_right] = Safe_Bone_Box(body.points[27], body.points[28], 0.2f);
        regions[zDeepBody_Data::region_upper_arm_left] = Safe_Bone_Box(body.points[20], body.points[21], 0.2f);
        regions[zDeepBody_Data::region_upper_arm_right] = Safe_Bone_Box(body.points[26], body.points[27], 0.2f);
    }
}

// Returns false without a factory or when it creates nothing; callers then do without the tracker
// for this frame.
bool zDeep_Detector::Add_Face_Tracker() {
    std::unique_ptr<Deep_Face_Tracker> tracker = Face_Factory ? Face_Factory->Create() : nullptr;
    if (!tracker) return false;
    Face_Trackers.push_back(std::move(tracker));
    // Both lists grow together and share their index. Starting at the current frame keeps a new
    // tracker from counting as idle.
    Face_Last_Used.push_back(Face_Frame_Counter);
    Apply_Tracker_Settings(static_cast<int>(Face_Trackers.size()) - 1);
    return true;
}

void zDeep_Detector::Apply_Tracker_Settings(int index) {
    if (index < 0 || index >= static_cast<int>(Face_Trackers.size()) || !Face_Trackers[index]) return;
    Deep_Face_Tracker& tracker = *Face_Trackers[index];
    Focal_State state = Get_Focal_State();
    // A tracker created during the face stage missed the update by Setup_Face_Focal, which ran
    // earlier in the same frame, so it gets its focal length here.
    if (state.valid && state.fx > 0.0f) tracker.Update_Focal_Length(state.fx);
    tracker.Set_Smoothing(face_smoothing, face_smoothing_values[0], face_smoothing_values[1], face_smoothing_values[2]);
}

// Needs the body stage to have run first, since it reads the regions and head boxes in
// Deep_Bodies. Body i is served by tracker i and fills Faces[i]. Without bodies, mode 1 lets the
// first tracker search the whole image.
void zDeep_Detector::Run_Face_Stage(const Deep_Detector_Job& job) {
    if (face_mode == 0) return;
    ++Face_Frame_Counter;
    Setup_Face_Focal(job);
    const int n = static_cast<int>(Deep_Bodies.size());
    if (n > 0) {
        Faces.resize(n);
        for (int i = 0; i < n; ++i) {
            zDeepBody_Data& deep = Deep_Bodies[i];
            const cv::RotatedRect face_box =
                Shrink_Rotated_Rect(deep.regions[zDeepBody_Data::region_head], job.width, job.height);
            int occlusion = 0;
            static const int covering[6] = {
                zDeepBody_Data::region_hand_left,      zDeepBody_Data::region_hand_right,
                zDeepBody_Data::region_forearm_left,   zDeepBody_Data::region_forearm_right,
                zDeepBody_Data::region_upper_arm_left, zDeepBody_Data::region_upper_arm_right};
            for (int region : covering) {
                std::vector<cv::Point2f> overlap;
                // The call returns 0 for no overlap, 1 for a partial one and 2 when one box
                // contains the other, so the sum over six regions runs from 0 to 12. A hand and a
                // forearm each partly over the face give 2.
                occlusion += cv::rotatedRectangleIntersection(face_box, deep.regions[region], overlap);
            }
            if (face_mode == 1) {
                // One tracker per body. The break prevents an endless loop when no tracker can be
                // created, and the index test below covers the bodies left without one.
                while (static_cast<int>(Face_Trackers.size()) < n) {
                    if (face_log && Global_Logger)
                        Global_Logger->Print(1, "Initializing new NVIDIA Face Tracker (%d)\n",
                                             static_cast<int>(Face_Trackers.size()));
                    if (!Add_Face_Tracker()) break;
                }
            }
            if (i < static_cast<int>(Face_Trackers.size())) {
                Deep_Face_Tracker& tracker = *Face_Trackers[i];
                Face_Last_Used[i] = Face_Frame_Counter;
                tracker.Set_Deform_Mesh(face_deform_mesh);
                tracker.Set_Mirror_Expressions(engine_mirror);
                tracker.Add_Frame(job.sensor_id, job.sensor_type, job.timestamp, job.image, job.width, job.height,
                                  job.infrared, deep.head_box, occlusion, job.transform);
                // The body owns its own record, so the result doesn't depend on the tracker living
                // on; reset frees the one from the previous frame.
                deep.face.reset(new GL_Render_Record(tracker.Face_Result()));
                cml::matrix44f_c transform;
                std::copy(job.transform, job.transform + 16, transform.data());
                // The head position is the body's 3D head joint moved by the job's transform,
                // replacing whatever the face tracker put there.
                deep.face->head_position = cml::transform_point(transform, deep.body_3D.pos[Joint_Head]);
            }
            Faces[i] = zFace_expressions::From_Render_Record(deep.face.get());
            Faces[i].sensor_id = face_sensor_tag;
        }
    } else if (face_mode == 1) {
        if (Face_Trackers.empty()) Add_Face_Tracker();
        // Tested again because the creation just above can fail.
        if (!Face_Trackers.empty()) {
            Deep_Face_Tracker& tracker = *Face_Trackers[0];
            Face_Last_Used[0] = Face_Frame_Counter;
            // An empty head box and an occlusion of 0 are passed because there is no body to
            // derive them from.
            tracker.Add_Frame(job.sensor_id, job.sensor_type, job.timestamp, job.image, job.width, job.height,
                              job.infrared, cv::Rect(0, 0, 0, 0), 0, job.transform);
            Whole_Image_Face = tracker.Face_Result();
            Faces.resize(1);
            Faces[0] = zFace_expressions::From_Render_Record(&Whole_Image_Face);
            Faces[0].sensor_id = face_sensor_tag;
        }
    }
    // Comes last, when the trackers used in this frame are already marked and have an idle count
    // of 0.
    Prune_Face_Trackers();
}

// Removes trackers only from the end, because their index ties them to a body; taking one from the
// middle would shift all later ones. It stops at the first tracker still in use, even if earlier
// ones are idle.
void zDeep_Detector::Prune_Face_Trackers() {
    for (;;) {
        if (Face_Trackers.empty()) return;
        if (Face_Last_Used.size() < Face_Trackers.size()) {
            // Trackers without a usage entry are taken as used just now, so they get the full idle
            // time before removal.
            Face_Last_Used.resize(Face_Trackers.size(), Face_Frame_Counter);
            return;
        }
        const int last = static_cast<int>(Face_Trackers.size()) - 1;
        const int idle = Face_Frame_Counter - Face_Last_Used[last];
        // With a limit of 30 at frame 100, a tracker last used at frame 70 stays and one last used
        // at 69 goes.
        if (idle <= face_idle_limit) return;
        if (face_log && Global_Logger)
            Global_Logger->Print(1, "Pruning idle NVIDIA Face Tracker (%d, idle %d frames)\n", last, idle);
        Face_Trackers.pop_back();
        Face_Last_Used.resize(last);
    }
}
