/*
 * Translates SDK numbers and stream choices into the program's own values: reader bits, skeleton
 * joints, hand states, confidences and frame sizes. These lookups keep no state between calls, and
 * unknown input gets a fallback value instead of an error. The driver check differs in that it
 * reads the environment and the disk.
 */
#include "Kinect2_Tables.h"

#include <QDir>

#include "Joint_Type.h"
#include "Sensor_Base.h"
#include "zLogger.h"

namespace kinect2 {

uint32_t Multi_Source_Bits(bool color, bool infrared, bool depth, bool points, bool body_ids, bool bodies) {
    uint32_t bits = 0;
    if (color) bits |= Source_Color;
    if (infrared) bits |= Source_Infrared;
    // Points are computed from depth, so they need the depth source even when depth itself is not
    // wanted. Points alone give 0x8; colour with bodies gives 0x21.
    if (depth || points) bits |= Source_Depth;
    if (body_ids) bits |= Source_Body_Index;
    if (bodies) bits |= Source_Body;
    return bits;
}

int Joint_Map(int sdk_joint) {
    // Indexed by the SDK's joint number. A joint maps to the bone that starts there, so the elbow
    // (5) gives the forearm and the wrist (6) the hand. Joint_Count marks the entries without a
    // counterpart, 7 and 11, and must be tested for before it is used as an index.
    static const int table[Sdk_Joint_Count] = {
        Joint_Waist,      Joint_Spine,      Joint_Neck,       Joint_Head,         Joint_UpperArm_L,
        Joint_ForeArm_L,  Joint_Hand_L,     Joint_Count,      Joint_UpperArm_R,   Joint_ForeArm_R,
        Joint_Hand_R,     Joint_Count,      Joint_UpperLeg_L, Joint_LowerLeg_L,   Joint_Foot_L,
        Joint_Toes_L,     Joint_UpperLeg_R, Joint_LowerLeg_R, Joint_Foot_R,       Joint_Toes_R,
        Joint_Chest,      Joint_FingerTips_L, Joint_Thumb_L,  Joint_FingerTips_R, Joint_Thumb_R};
    if (sdk_joint < 0 || sdk_joint >= Sdk_Joint_Count) return Joint_Count;
    return table[sdk_joint];
}

// The SDK's unknown (0) and not tracked (1) both become 0.
int Hand_State(int sdk_state) {
    switch (sdk_state) {
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        default: return 0;
    }
}

float Joint_Confidence(int tracking_state, float current) {
    switch (tracking_state) {
        case 0: return 0.0f;
        case 1: return 0.35f;
        case 2: return 1.0f;
        default: return current;
    }
}

QVector<Sensor_Resolution> Supported_Resolutions(int stream) {
    QVector<Sensor_Resolution> list;
    if (stream == zStream_Color) list.append(Sensor_Resolution{Color_Width, Color_Height, Frame_Rate});
    if (stream == zStream_IR || stream == zStream_Depth || stream == zStream_Bodies)
        list.append(Sensor_Resolution{Depth_Width, Depth_Height, Frame_Rate});
    Remove_Duplicate_Resolutions(list);
    return list;
}

// Bodies follow the depth stream's open flag. A closed stream and an unknown one look the same,
// all zeros, so callers must allow for that before dividing by a size or rate.
Sensor_Resolution Current_Resolution(int stream, bool color_open, bool ir_open, bool depth_open) {
    if (stream == zStream_Color && color_open) return Sensor_Resolution{Color_Width, Color_Height, Frame_Rate};
    if ((stream == zStream_IR && ir_open) || ((stream == zStream_Depth || stream == zStream_Bodies) && depth_open))
        return Sensor_Resolution{Depth_Width, Depth_Height, Frame_Rate};
    return Sensor_Resolution{0, 0, 0};
}

QString Sensor_Name(const QString& device_id) { return QString("Kinect_v2_%1").arg(device_id); }

QString Sdk_Folder(const QString& program_files) { return program_files + "/Microsoft SDKs/Kinect/v2.0_1409"; }

bool Driver_Installed(float& version) {
    // A variable that is set but empty counts as missing. This test ends the check without giving
    // a version, so a caller that reads one must set it beforehand.
    if (!qEnvironmentVariable("KINECTSDK20_DIR").isEmpty()) return true;
    const QString program_files = qEnvironmentVariable("PROGRAMFILES");
    // With PROGRAMFILES missing, the path would start at the root of the current drive, so the
    // folder test is skipped.
    if (!program_files.isEmpty() && QDir(Sdk_Folder(program_files)).exists()) {
        version = Sdk_Version;
        if (Global_Logger != nullptr) Global_Logger->Print(1, "Found Kinect v2 drivers: v2.0.1409f\n");
        return true;
    }
    version = 0.0f;
    return false;
}

}  // namespace kinect2
