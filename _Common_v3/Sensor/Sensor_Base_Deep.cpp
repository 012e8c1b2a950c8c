// Deep-detector results, 2D-to-3D bodies and joint depth statistics of Sensor_Base.

#include "Sensor_Base.h"

#include <cmath>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "Plugin_Globals.h"
#include "Sensor_Base_Bodies_Lock.h"

namespace {

// Takes over the deep detector's bodies and faces, lifts 2D bodies into 3D and collects rows of
// joint depth statistics. Results are stored under the body list lock, while the signals are
// emitted outside it. The lifting step reads the stored deep bodies by list position, so their
// confidences count only if they were delivered first. Both statistics methods append to the same
// row list and write files when trimming that list returns true. Where the sensor's Lock is needed
// as well, it is taken after the list lock.
constexpr float Tip_Extension = 0.15f;  // metres beyond the last bone
constexpr float Error_Row_Confidence = 0.9f;
constexpr float Difference_Row_Confidence = 0.5f;
constexpr int Difference_Row_Minimum_Joints = 11;

// Three joint indices: the tip lies on the line from parent through joint, beyond joint.
struct Tip_Joint {
    int tip, joint, parent;
};
const Tip_Joint Extrapolated_Tips[] = {{Joint_Head_Tip, Joint_Head, Joint_Neck},
                                       {Joint_FingerTips_L, Joint_Hand_L, Joint_ForeArm_L},
                                       {Joint_FingerTips_R, Joint_Hand_R, Joint_ForeArm_R}};

// Places the tips 0.15 m beyond their bone. A bone without length has no direction: its tip keeps
// what the image gave it instead of becoming not-a-number.
void Extrapolate_Tips(zBody_raw& body) {
    for (const Tip_Joint& t : Extrapolated_Tips) {
        const cml::vector3f bone = body.pos[t.joint] - body.pos[t.parent];
        const float length = cml::length(bone);
        if (!(length > 0.0f) || !std::isfinite(length)) continue;
        // Scales the bone to 0.15 m: a forearm-to-hand bone of 0.30 m gives a factor of 0.5, so
        // the fingertips land half a bone length past the hand.
        body.pos[t.tip] = body.pos[t.joint] + bone * (Tip_Extension / length);
        body.conf[t.tip] = body.conf[t.joint];
    }
}

// Confidence of joint k of a lifted body i: the deep body's own when it has a valid 3D body.
float Lifted_Joint_Confidence(const std::vector<zDeepBody_Data>& deep, size_t i, int k) {
    // Bodies are matched by index alone; a missing or untracked deep body yields full confidence,
    // 1.0.
    if (i < deep.size() && deep[i].body_3D.is_tracked) return deep[i].body_3D.conf[k];
    return 1.0f;
}

int Source_Kind_Of_Engine(int engine, int cleared) {
    // Any engine other than 1 or 2 keeps the value that the caller read after Clear().
    if (engine == 1) return 3;
    if (engine == 2) return 2;
    return cleared;
}

// Folder and name start of the statistics files of a sensor.
std::string Statistics_Path_Start(const QString& sensor_name) {
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Tarnel";
    const QString folder =
        QSettings("Tarnel", Settings_App_Name).value("Body Statistics Folder", fallback).toString();
    QDir().mkpath(folder);
    return (folder + "/Front_" + sensor_name).toStdString();
}

}  // namespace

void Sensor_Base::Internal_On_Deep_Bodies_3D(QVector<zBody_raw> bodies) {
    {
        QMutexLocker guard(&Body_Lists_Lock(*this));
        if (Use_Deep_Bodies_3D)
            Bodies.Deep_Bodies_3D = bodies;
        else
            Bodies.Deep_Bodies_3D.clear();
    }
    // Sent even when Use_Deep_Bodies_3D is off, so alignment does not depend on the stored list.
    if (!bodies.isEmpty()) emit ToGUI_New_Deep_Body_For_Alignment(Sensor_ID, Most_Confident_Body(bodies));
}

void Sensor_Base::Internal_On_Deep_Bodies(std::vector<zDeepBody_Data> bodies, QVector<zBody_raw> depthsensor_bodies,
                                          float processing_time) {
    (void)depthsensor_bodies;
    (void)processing_time;
    // The signal has to come before the move below, which takes the contents out of bodies.
    emit ToGUI_New_Deep_Bodies(Sensor_ID, bodies);
    QMutexLocker guard(&Body_Lists_Lock(*this));
    Deep_Bodies = std::move(bodies);
}

void Sensor_Base::Internal_On_Deep_Faces(std::vector<zFace_expressions> faces) {
    {
        QMutexLocker guard(&Body_Lists_Lock(*this));
        Deep_Faces = faces;
    }
    emit ToGUI_New_Deep_Faces(Sensor_ID, faces);
}

void Sensor_Base::Convert_Bodies_2D_To_3D(const std::vector<zBody_2D>& bodies) {
    // List lock first, then Lock. Get_Point_At_Pixel takes Lock again further down, so Lock must
    // be recursive.
    QMutexLocker body_guard(&Body_Lists_Lock(*this));
    QMutexLocker guard(&Lock);
    QVector<zBody_raw>& lifted = Bodies.Bodies_From_2D;
    // Resizing keeps the surviving entries, which is how entry i still holds the previous
    // delivery's values.
    lifted.resize(int(bodies.size()));
    for (size_t i = 0; i < bodies.size(); ++i) {
        const zBody_2D& source = bodies[i];
        zBody_raw& body = lifted[int(i)];
        // The entry's last delivery gives the previous timestamp and the previous joint positions.
        const double previous_timestamp = body.timestamp;
        cml::vector3f previous_positions[Joint_Count];
        for (int k = 0; k < Joint_Count; ++k) previous_positions[k] = body.pos[k];

        body.Clear();
        body.previous_timestamp = previous_timestamp;
        body.is_tracked = true;
        body.sensor_id = Sensor_ID;
        body.sensor_type = Type;
        body.skeleton_source = Source_Kind_Of_Engine(Deep_Body_Engine, body.skeleton_source);
        body.transform = Transform;
        body.LeftRight_known_from_SDK = true;  // lifted from a 2D body
        body.trackingID = int(i);
        body.timestamp = source.timestamp;
        body.LeftRight_known = source.shoulder_order;
        // The record's time only moves forward: with 5.2 stored, a body stamped 5.1 leaves it at
        // 5.2.
        if (source.timestamp > Bodies.Timestamp) Bodies.Timestamp = source.timestamp;

        // The previous delivery's final positions; the speeds follow in the body frame handler, once
        // the back-end has placed this delivery's joints too (a speed against the origin is none).
        for (int k = 0; k < Joint_Count; ++k) body.pos_reference[k] = previous_positions[k];
        for (int k = 0; k < Joint_Count; ++k) {
            const cml::vector2f& point = source.points[k];
            // A joint needs both coordinates above zero; zero, negative and not-a-number points
            // leave it as Clear() set it.
            if (!(point[0] > 0.0f && point[1] > 0.0f)) continue;
            (Has_Color ? body.pos_color_2D : body.pos_depth_2D)[k] = point;
            body.conf[k] = Lifted_Joint_Confidence(Deep_Bodies, i, k);
            if (Has_IR) body.pos[k] = Infrared_Pixel_To_3D(point);
        }
        // Runs after the joint loop because it reads the final hand, head and parent positions.
        // The sum follows because the tips' confidences change here.
        Extrapolate_Tips(body);
        body.total_confidence = Joint_Confidence_Sum(body);
    }
}

void Sensor_Base::Dump_Joint_Depth_Error_Statistics() {
    QMutexLocker body_guard(&Body_Lists_Lock(*this));
    // The joint's image pixel is used directly as a grid position, so the image and the point grid
    // must have equal size.
    if (Has_Color && (Color.Width != Points.Width || Color.Height != Points.Height)) return;
    if (Has_IR && (Depth.Width != Points.Width || Depth.Height != Points.Height)) return;
    for (const zBody_raw& body : Bodies.Sensor_Bodies) {
        if (!body.is_tracked || body.skeleton_source != 1) continue;
        // Starts at zero, so a joint skipped for low confidence reads as 0 in the row.
        Joint_Statistics_Row row{};
        for (int j = 0; j < Joint_Count; ++j) {
            if (body.conf[j] < Error_Row_Confidence) continue;
            cml::vector2f pixel;
            if (Has_Color)
                pixel = cml::vector2f(Color.Width * body.pos_color_2D[j][0], Color.Height * body.pos_color_2D[j][1]);
            if (Has_IR)
                pixel = cml::vector2f(Depth.Width * body.pos_depth_2D[j][0], Depth.Height * body.pos_depth_2D[j][1]);
            // Unsigned gap between surface and joint: a surface at 2.00 and a joint at 2.08 give
            // 0.08.
            row[size_t(j)] = std::fabs(Get_Point_At_Pixel(pixel)[2] - body.pos[j][2]);
        }
        Body_Statistics_Rows.append(row);
    }
    if (Trim_Joint_Statistics_Rows(Body_Statistics_Rows))
        Dump_Joint_Statistics_Rows(Body_Statistics_Rows, Statistics_Path_Start(Name));
}

// Compares only the first body of each list and keeps the sign: a positive value means the lifted
// joint has the larger z.
void Sensor_Base::Dump_Joint_Depth_Difference_Statistics() {
    QMutexLocker body_guard(&Body_Lists_Lock(*this));
    if (Bodies.Sensor_Bodies.isEmpty() || Bodies.Bodies_From_2D.isEmpty()) return;
    const zBody_raw& sensor = Bodies.Sensor_Bodies.first();
    const zBody_raw& lifted = Bodies.Bodies_From_2D.first();
    Joint_Statistics_Row row{};
    int joints = 0;
    for (int j = 0; j < Joint_Count; ++j) {
        if (sensor.conf[j] < Difference_Row_Confidence || lifted.conf[j] < Difference_Row_Confidence) continue;
        row[size_t(j)] = lifted.pos[j][2] - sensor.pos[j][2];
        ++joints;
    }
    // With 10 usable joints the row is discarded, with 11 it is kept.
    if (joints >= Difference_Row_Minimum_Joints) Body_Statistics_Rows.append(row);
    if (Trim_Joint_Statistics_Rows(Body_Statistics_Rows))
        Dump_Joint_Statistics_Rows(Body_Statistics_Rows, Statistics_Path_Start(Name));
}
