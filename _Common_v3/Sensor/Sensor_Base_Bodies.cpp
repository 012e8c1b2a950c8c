// Body intake of Sensor_Base: the body frame handler that cleans, checks and merges the body
// lists of a frame and hands them to the host.

#include "Sensor_Base.h"

#include <cmath>

#include "Plugin_Globals.h"
#include "Sensor_Base_Bodies_Lock.h"
#include "zLogger.h"

QRecursiveMutex& Body_Lists_Lock(Sensor_Base& sensor) { return sensor.Body_Lock; }

namespace {

constexpr float Minimum_Body_Confidence = 1.0f;

// Seconds between the body's two timestamps, or one frame of the body stream when they do not
// advance or the tracker gave no previous timestamp (0); 0 when neither is known.
double Body_Time_Step(const zBody_raw& body, float frame_rate) {
    const double dt = body.timestamp - body.previous_timestamp;
    if (dt > 0.0 && body.previous_timestamp != 0.0) return dt;
    return frame_rate > 0.0f ? 1.0 / double(frame_rate) : 0.0;
}

// A joint's speed needs both of its positions: one that is missing (all zero) gives 0, not
// the distance from the origin over the time step.
void Set_Joint_Speeds(zBody_raw& body, double dt) {
    const cml::vector3f none;
    for (int j = 0; j < Joint_Count; ++j) {
        const bool both_known = body.pos[j] != none && body.pos_reference[j] != none;
        const float moved = cml::length(cml::vector3f(body.pos[j] - body.pos_reference[j]));
        body.movement[j] = dt > 0.0 && both_known ? float(moved / dt) : 0.0f;
    }
}

void Copy_Joint_Speeds(zBody_raw& to, const zBody_raw& from) {
    for (int j = 0; j < Joint_Count; ++j) to.movement[j] = from.movement[j];
}

// Speeds and legs of the deep lists' entries at the indices the sensor list also has.
void Align_Deep_Entries(QVector<zBody_raw>& deep, const QVector<zBody_raw>& sensor_bodies, int leg_mode) {
    for (int j = 0; j < sensor_bodies.size() && j < deep.size(); ++j) {
        Copy_Joint_Speeds(deep[j], sensor_bodies[j]);
        if (leg_mode != 0) Synthesize_Body_Legs(deep[j], leg_mode);
    }
}

void Measure_Body_Frame_Rate(Sensor_Base& s) {
    if (s.Is_Remote) return;
    QMutexLocker guard(&s.Lock);
    const double d = s.Bodies.Timestamp - s.Bodies.Previous_Timestamp;
    if (d == 0.0) return;
    float rate = float(1.0 / d);
    if (rate < 0.0f) rate = 0.0f;
    if (s.Max_FPS_Depth != 0 && rate > float(s.Max_FPS_Depth)) rate = float(s.Max_FPS_Depth);
    s.Bodies.FPS = rate;
    if (rate > 0.0f) {
        s.Bodies_Fps_History.push_back(rate);
        while (int(s.Bodies_Fps_History.size()) > s.FPS_History_Length) s.Bodies_Fps_History.pop_front();
    }
}

void Prepare_Sensor_Bodies(Sensor_Base& s) {
    const cml::matrix44f_c transform = s.Get_Transform();
    for (zBody_raw& body : s.Bodies.Sensor_Bodies) {
        if (!body.is_tracked) continue;
        Sanitize_Body(body);
        if (s.Leg_Synthesis_Mode != 0) Synthesize_Body_Legs(body, s.Leg_Synthesis_Mode);
        body.sensor_id = s.Sensor_ID;
        body.transform = transform;
        Check_Joint_Depths_Against_Parents(body);
    }
    // Previous positions of the same person from the previous body frame (a tracker's fresh
    // list carries none), so that the speeds below are speeds.
    Match_Bodies_And_Copy_Joints(s.Bodies.Sensor_Bodies, s.Previous_Sensor_Bodies, false);
    for (zBody_raw& body : s.Bodies.Sensor_Bodies) {
        if (!body.is_tracked) continue;
        Set_Joint_Speeds(body, Body_Time_Step(body, s.Bodies.FPS));
        body.total_confidence = Joint_Confidence_Sum(body);
    }
    for (zBody_raw& body : s.Bodies.Sensor_Bodies) {
        if (!body.is_tracked) continue;
        if (s.Check_Bones) Check_Body_Proportions(body);
        body.total_confidence = Joint_Confidence_Sum(body);
        if (body.total_confidence < Minimum_Body_Confidence) {
            body.is_tracked = false;
            body.total_confidence = 0.0f;
        }
    }
    if (s.Blend_Deep_Confidences) Blend_Confidences_With_Deep_Bodies(s.Bodies.Sensor_Bodies, s.Deep_Bodies);
    if (s.Correct_Left_Right) Correct_Left_Right_With_Deep_Bodies(s.Bodies.Sensor_Bodies, s.Deep_Bodies, s.Flip_History);
}

void Merge_Body_Lists(Sensor_Base& s) {
    s.Bodies.Merged_Bodies = s.Bodies.Sensor_Bodies;
    if (s.Deep_Body_Engine != 0) {
        // Lifted bodies: speeds between their two deliveries (the entries the sensor list also has
        // take the sensor bodies' speeds below).
        for (zBody_raw& body : s.Bodies.Bodies_From_2D) Set_Joint_Speeds(body, Body_Time_Step(body, s.Bodies.FPS));
        Align_Deep_Entries(s.Bodies.Bodies_From_2D, s.Bodies.Sensor_Bodies, s.Leg_Synthesis_Mode);
        Align_Deep_Entries(s.Bodies.Deep_Bodies_3D, s.Bodies.Sensor_Bodies, s.Leg_Synthesis_Mode);
        if (s.Use_Bodies_From_2D && !s.Bodies.Bodies_From_2D.isEmpty()) s.Bodies.Merged_Bodies += s.Bodies.Bodies_From_2D;
        if (s.Use_Deep_Bodies_3D && !s.Bodies.Deep_Bodies_3D.isEmpty()) s.Bodies.Merged_Bodies += s.Bodies.Deep_Bodies_3D;
    }
    Limit_Body_Count(s.Bodies.Merged_Bodies, s.Max_Bodies);
}

void Remember_Body_Frame(Sensor_Base& s) {
    Match_Bodies_And_Copy_Joints(s.Bodies.Sensor_Bodies, s.Previous_Sensor_Bodies, s.Fill_Missing_Joints);
    s.Bodies.Previous_Timestamp = s.Bodies.Timestamp;
    s.Previous_Sensor_Bodies = s.Bodies.Sensor_Bodies;
}

void Publish_Face_Hints(Sensor_Base& s) {
    QMutexLocker guard(&s.Face_Hint_Lock);
    const QVector<zBody_raw>& bodies = s.Bodies.Sensor_Bodies;
    s.Neck_Points_2D.resize(size_t(bodies.size()));
    s.Head_Points_2D.resize(size_t(bodies.size()));
    if (!s.Has_IR && !s.Has_Color) return;
    for (int i = 0; i < bodies.size(); ++i) {
        const cml::vector2f* image = s.Has_IR ? bodies[i].pos_depth_2D : bodies[i].pos_color_2D;
        s.Neck_Points_2D[size_t(i)] = image[Joint_Neck];
        s.Head_Points_2D[size_t(i)] = image[Joint_Head];
    }
}

}  // namespace

void Sensor_Base::Internal_On_Bodies(QVector<zBody_raw> bodies) {
    Handler_Scope scope(*this);
    if (!scope.Entered()) return;
    {
        QMutexLocker body_guard(&Body_Lists_Lock(*this));
        QMutexLocker guard(&Lock);
        Bodies.Sensor_Bodies.swap(bodies);
    }
    Internal_On_Bodies_From_DeepOnly();
}

void Sensor_Base::Internal_On_Bodies_From_DeepOnly() {
    int slot = -1;
    QVector<zBody_raw> announced;
    float processing_time = 0.0f;
    {
        QMutexLocker body_guard(&Body_Lists_Lock(*this));
        Measure_Body_Frame_Rate(*this);
        Prepare_Sensor_Bodies(*this);
        Merge_Body_Lists(*this);
        Remember_Body_Frame(*this);
        Publish_Face_Hints(*this);
        slot = Take_Free_Buffer(zStream_Bodies);
        if (slot >= 0) {
            Bodies_Ring[slot].Copy_From(Bodies);
            announced = Bodies_Ring[slot].Merged_Bodies;
            processing_time = Bodies_Ring[slot].Processing_Time;
        }
    }
    if (slot < 0) {
        if (Drop_Warnings && Global_Logger != nullptr)
            Global_Logger->Print_Silent(2, "Dropped Bodies frame, no free internal buffer available\n");
        return;
    }
    emit ToGUI_New_Bodies_Raw(Sensor_ID, slot, announced, processing_time);
}

