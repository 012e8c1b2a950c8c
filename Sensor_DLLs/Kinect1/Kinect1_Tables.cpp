#include "Kinect1_Tables.h"

#include <QStringList>

#include "Joint_Type.h"

namespace {

struct Status_Text {
    std::uint32_t status;
    const char* text;
};

const Status_Text Status_Texts[] = {
    {0x80070015, "    Device not ready\n"},
    {0x80070103, "    No more items\n"},
    {0x8007048F, "    Device not connected\n"},
    {0x800704DF, "    Already initialized\n"},
    {0x83010001, "    No frame data\n"},
    {0x83010002, "    Stream not enabled\n"},
    {0x83010003, "    Image stream in use\n"},
    {0x83010004, "    Frame limit exceeded\n"},
    {0x83010005, "    Feature not initialized\n"},
    {0x83010006, "    Sensor is not a valid Kinect device\n"},
    {0x83010007, "    Not enough USB bandwidth\n"},
    {0x83010008, "    Sensor is an unsupported model\n"},
    {0x83010009, "    Device in use\n"},
    {0x8301000D, "    Database not found\n"},
    {0x8301000E, "    Database version mismatch\n"},
    {0x8301000F, "    Hardware feature unavailable\n"},
    {0x83010014, "    Sensor not connected\n"},
    {0x83010015, "    Not ready\n"},
    {0x830100AA, "    Skeletal engine busy\n"},
    {0x8301027F, "    Sensor connected but not powered\n"},
    {0x83010585, "    Bad index\n"},
};

const int Joint_Map[kinect1::Skeleton_Joints] = {
    Joint_Waist,      Joint_Spine,       Joint_Neck,       Joint_Head,     Joint_UpperArm_L,
    Joint_ForeArm_L,  Joint_Hand_L,      Joint_FingerTips_L, Joint_UpperArm_R, Joint_ForeArm_R,
    Joint_Hand_R,     Joint_FingerTips_R, Joint_UpperLeg_L, Joint_LowerLeg_L, Joint_Foot_L,
    Joint_Toes_L,     Joint_UpperLeg_R,  Joint_LowerLeg_R, Joint_Foot_R,   Joint_Toes_R,
};

}  // namespace

const char* Kinect1_Error_Message(kinect1::Result status) {
    for (const Status_Text& entry : Status_Texts) {
        if (static_cast<std::uint32_t>(status) == entry.status) return entry.text;
    }
    return nullptr;
}

QString Kinect1_Index_Name(int index) { return QString("Kinect_v1_%1").arg(index); }

QString Kinect1_Name_From_Connection_Id(const std::wstring& id) {
    // The text as the system's code page has it: characters outside Latin-1 become "?".
    const QString text = QString::fromLatin1(QString::fromStdWString(id).toLatin1());
    const QStringList parts = text.split('\\', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QString();
    QString last = parts.last();
    last.remove('&');
    if (last.isEmpty()) return QString();
    return QString("Kinect_v1_%1").arg(last);
}

int Kinect1_Color_Code(const Sensor_Resolution& r) {
    if (r.Width == 1280 && r.Height == 960) return 3;
    return Kinect1_Depth_Code(r);
}

int Kinect1_Depth_Code(const Sensor_Resolution& r) {
    if (r.Width == 80 && r.Height == 60) return 0;
    if (r.Width == 320 && r.Height == 240) return 1;
    if (r.Width == 640 && r.Height == 480) return 2;
    return -1;
}

Sensor_Resolution Kinect1_Code_Resolution(int code) {
    int width = 0, height = 0;
    if (!kinect1::Resolution_Size(code, width, height)) return Sensor_Resolution{0, 0, 0};
    return Sensor_Resolution{width, height, 30};
}

Sensor_Setting Kinect1_Setting(int kind, int value, int minimum, int maximum, int fallback, bool automatic) {
    Sensor_Setting s;
    s.Kind = kind;
    s.Value = value;
    s.Min = minimum;
    s.Max = maximum;
    s.Default = fallback;
    s.Has_Auto = automatic;
    s.Auto = automatic;
    return s;
}

int Kinect1_Joint_Map(int joint) {
    return joint >= 0 && joint < kinect1::Skeleton_Joints ? Joint_Map[joint] : Joint_Count;
}

Kinect1_Projection Kinect1_Projection_For(int depth_code) {
    switch (depth_code) {
        case 0: return {40.0f, 30.0f, 0.25f, 40.5f};
        case 1: return {160.0f, 120.0f, 1.0f, 160.5f};
        case 2: return {320.0f, 240.0f, 2.0f, 320.5f};
        case 3: return {640.0f, 480.0f, 4.0f, 640.5f};
        default: return {0.0f, 0.0f, 0.0f, 0.5f};
    }
}
