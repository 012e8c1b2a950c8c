// Lifting of engine bodies into the depth sensor's space and agreement with the sensor's
// own bodies.
#include "zDeep_Detector.h"

#include "Body_Lifting.h"
#include "zGeometry.h"

#include <algorithm>
#include <cfloat>

using namespace Body_Lifting;

namespace {

// Index of the body whose 3D Neck is nearest to the point and closer than the limit; -1 for none.
int Nearest_Deep_Body(const std::vector<zDeepBody_Data>& deep, const cml::vector3f& neck, float limit) {
    int best = -1;
    float best_distance = limit;
    for (size_t i = 0; i < deep.size(); ++i) {
        const float distance = (deep[i].body_3D.pos[Joint_Neck] - neck).length();
        // Strictly closer, so a body exactly at the limit is no match and of two equally near ones
        // the first wins. A NaN distance never matches.
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Anchor of a list from its Waist and Neck entries (-1 when absent); false without both.
bool List_Anchor(const std::vector<cml::vector3f>& list, int waist, int neck, cml::vector3f& anchor) {
    if (waist < 0 && neck < 0) return false;
    if (waist < 0)
        anchor = list[neck];
    else if (neck < 0)
        anchor = list[waist];
    else
        anchor = (list[waist] + list[neck]) * 0.5f;
    return true;
}

// x doubled and z pulled half way to the centroid's z, around the list's own centroid.
void Flatten_List(std::vector<cml::vector3f>& list) {
    // Taken before any point changes. With a centroid z of 3.0, a point at 2.0 moves to 2.5. Depth
    // spread is halved while x spread is doubled, so depth differences weigh less in the plane
    // fitted afterwards.
    const cml::vector3f centroid = Centroid_Of_Points(list);
    for (cml::vector3f& p : list) {
        p[0] *= 2.0f;
        p[2] = 0.5f * p[2] + 0.5f * centroid[2];
    }
}

}  // namespace

// Moves the engine body as a whole onto the sensor body with the nearest neck. On false the body
// is unchanged, and Run_Body_Stage may try the depth image instead.
bool zDeep_Detector::Align_To_Sensor_Body(const QVector<zBody_raw>& sensor_bodies, zBody_raw& body) {
    if (!body.is_tracked || sensor_bodies.isEmpty()) return false;
    const zBody_raw* partner = nullptr;
    float best_distance = FLT_MAX;
    for (const zBody_raw& candidate : sensor_bodies) {
        // An untracked candidate is ruled out only if its skeleton_source is 1; from other sources
        // it can still become the partner.
        if (!candidate.is_tracked && candidate.skeleton_source == 1) continue;
        if (!(body.conf[Joint_Neck] > 0.3f) || !(candidate.conf[Joint_Neck] > 0.3f)) continue;
        const float distance = (candidate.pos[Joint_Neck] - body.pos[Joint_Neck]).length();
        if (!partner || distance < best_distance) {
            partner = &candidate;
            best_distance = distance;
        }
    }
    // Also rejects a NaN distance, which the first candidate could have brought in unchecked.
    if (!partner || !(best_distance < max_align_distance)) return false;
    const cml::vector3f& engine_neck = body.pos[Joint_Neck];
    const cml::vector3f& sensor_neck = partner->pos[Joint_Neck];
    if (!Is_Valid_Point_3D(engine_neck) || !Is_Valid_Point_3D(sensor_neck)) return false;

    cml::matrix44f_c transform;
    // Orientation can be matched only if both bodies have a confident and valid waist besides the
    // neck.
    const bool waists = body.conf[Joint_Waist] > 0.3f && partner->conf[Joint_Waist] > 0.3f &&
                        Is_Valid_Point_3D(body.pos[Joint_Waist]) && Is_Valid_Point_3D(partner->pos[Joint_Waist]);
    if (waists) {
        const cml::matrix44f_c engine_frame = Build_Look_At_Frame(engine_neck, body.pos[Joint_Waist], engine_neck);
        const cml::matrix44f_c sensor_frame = Build_Look_At_Frame(sensor_neck, partner->pos[Joint_Waist], sensor_neck);
        // The inverse takes points into the engine body's own frame and the sensor frame places
        // them in the sensor's space, so position and orientation are both corrected.
        transform = sensor_frame * cml::inverse(engine_frame);
    } else {
        // Without waists only the position is corrected: the engine neck lands on the sensor neck
        // and the body keeps its orientation.
        transform.identity();
        cml::matrix_set_translation(transform, sensor_neck - engine_neck);
    }
    Transform_Body(transform, body);
    return true;
}

// Finds the body's place by lifting its 2D keypoints with the depth grid and comparing them with
// the engine's 3D joints. Each set gives an anchor and a plane normal, and the body is moved from
// one frame to the other. On false it is unchanged.
bool zDeep_Detector::Align_To_Depth(const Deep_Detector_Job& job, zBody_raw& body, const zBody_2D& body_2D) {
    if (!body.is_tracked || !body_2D.is_tracked || !job.points || !job.uvs || job.points_width < 1 ||
        job.points_height < 1)
        return false;
    std::vector<cml::vector2f> keypoints;
    std::vector<cml::vector3f> engine_points;
    int waist = -1, neck = -1;
    for (int j = 0; j < zBody_Joint_Count; ++j) {
        // A joint counts only if it is confident and valid in both 2D and 3D, so entry k of both
        // lists is the same joint.
        if (!(body_2D.conf[j] >= 0.3f) || !(body.conf[j] >= 0.3f) || !Is_Valid_Point_2D(body_2D.points[j]) ||
            !Is_Valid_Point_3D(body.pos[j]))
            continue;
        // Stores the place in the list, not the joint number: if the waist is the third joint
        // accepted, this is 2. It must be read before the push_back.
        if (j == Joint_Waist) waist = static_cast<int>(keypoints.size());
        if (j == Joint_Neck) neck = static_cast<int>(keypoints.size());
        keypoints.push_back(body_2D.points[j]);
        engine_points.push_back(body.pos[j]);
    }
    if (keypoints.empty()) return false;
    const Depth_Grid grid{job.points, job.uvs, job.points_width, job.points_height};
    std::vector<cml::vector3f> depth_points = Lift_Keypoints_With_Depth(keypoints, grid, job.width, job.height);
    // waist and neck index both lists, so a different length would pair the wrong joints or read
    // past the end.
    if (depth_points.size() != engine_points.size()) return false;

    // Both lists are distorted in the same way to keep their planes comparable. Only these copies
    // change; the body itself is moved by the final transform.
    Flatten_List(engine_points);
    Flatten_List(depth_points);
    cml::vector3f engine_centroid, depth_centroid;
    cml::vector3f engine_normal(0.0f, 1.0f, 0.0f), depth_normal(0.0f, 1.0f, 0.0f);
    // Only the normals are used further on; the frames are placed at the waist and neck anchors,
    // not at the centroids.
    FindLLSQPlane(engine_points, &engine_centroid, &engine_normal);
    FindLLSQPlane(depth_points, &depth_centroid, &depth_normal);

    cml::vector3f engine_anchor, depth_anchor;
    if (!List_Anchor(engine_points, waist, neck, engine_anchor) ||
        !List_Anchor(depth_points, waist, neck, depth_anchor))
        return false;
    const cml::vector3f up(0.0f, 1.0f, 0.0f);
    const cml::matrix44f_c engine_frame = Build_Look_At_Frame(engine_anchor, engine_normal, up);
    const cml::matrix44f_c depth_frame = Build_Look_At_Frame(depth_anchor, depth_normal, up);
    Transform_Body(depth_frame * cml::inverse(engine_frame), body);
    return true;
}

void zDeep_Detector::Blend_Sensor_Confidences(QVector<zBody_raw>& sensor_bodies,
                                              const std::vector<zDeepBody_Data>& deep) {
    for (zBody_raw& sensor : sensor_bodies) {
        if (!sensor.is_tracked) continue;
        const int partner = Nearest_Deep_Body(deep, sensor.pos[Joint_Neck], 0.2f);
        if (partner < 0) continue;
        const zBody_raw& engine = deep[partner].body_3D;
        // The factor runs from 0.3 to 1 for engine confidences from 0 to 1, so the engine can
        // lower a sensor confidence but not erase it. A sensor value of 0.8 with an engine value
        // of 0.5 becomes 0.8 * 0.65 = 0.52.
        for (int j = 0; j < zBody_Joint_Count; ++j) sensor.conf[j] *= 0.3f + 0.7f * engine.conf[j];
    }
}

// Compares one limb of each sensor body with its engine partner and swaps the sides when they
// point in opposite directions. When no comparison is possible, the latest decision made near the
// same neck position is repeated.
void zDeep_Detector::Fix_Sensor_Left_Right(QVector<zBody_raw>& sensor_bodies, const std::vector<zDeepBody_Data>& deep) {
    for (zBody_raw& sensor : sensor_bodies) {
        if (!sensor.is_tracked) continue;
        const int partner = Nearest_Deep_Body(deep, sensor.pos[Joint_Neck], 0.1f);
        int anchor = No_Joint, limb = No_Joint;
        if (partner >= 0) Pick_Side_Reference_Joints(sensor, deep[partner].body_3D, anchor, limb);
        if (anchor != No_Joint && limb != No_Joint) {
            const zBody_raw& engine = deep[partner].body_3D;
            const cml::vector3f engine_limb = engine.pos[limb] - engine.pos[anchor];
            const cml::vector3f sensor_limb = sensor.pos[limb] - sensor.pos[anchor];
            Side_Entry entry;
            entry.timestamp = sensor.timestamp;
            entry.neck = engine.pos[Joint_Neck];
            // An engine limb of (0.3, 0, 0) against a sensor limb of (-0.3, 0, 0) gives a dot
            // product of -0.09, so the sides count as swapped.
            entry.swapped = cml::dot(engine_limb, sensor_limb) < 0.0f;
            if (entry.swapped) Swap_Left_Right(sensor);
            // Unswapped results are stored too, so that a later frame without a partner can also
            // learn that no swap is needed.
            Side_History.push_back(entry);
            continue;
        }
        // Searched from the newest entry back. The first one within 0.1 decides and ends the
        // search, even if it says not swapped.
        for (auto it = Side_History.rbegin(); it != Side_History.rend(); ++it) {
            if (!((it->neck - sensor.pos[Joint_Neck]).length() < 0.1f)) continue;
            if (it->swapped) Swap_Left_Right(sensor);
            break;
        }
    }
    // The age limit is measured from the first sensor body's timestamp, so without one there is
    // nothing to compare with and the history stays.
    if (sensor_bodies.isEmpty()) return;
    // At a timestamp of 100.0 entries before 97.0 are dropped, which keeps the history short and
    // old decisions from being applied.
    const double oldest = sensor_bodies[0].timestamp - 3.0;
    Side_History.erase(std::remove_if(Side_History.begin(), Side_History.end(),
                                      [oldest](const Side_Entry& e) { return e.timestamp < oldest; }),
                       Side_History.end());
}
