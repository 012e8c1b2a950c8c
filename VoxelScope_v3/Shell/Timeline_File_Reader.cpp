#include "Timeline_File_Reader.h"

#include <QFile>
#include <QHash>
#include <algorithm>

#include "Output_Settings_Reader.h"
#include "Settings_File_Lines.h"

namespace {

// Setters answer whether every value read as what the key takes.
using Scalar_Setter = bool (*)(Timeline_Settings&, Timeline_Clip&, const QString&);
using Vector_Setter = bool (*)(Timeline_Clip&, const QStringList&);

bool Assign(bool& field, const QString& v) {
    field = zsettings::Parse_Switch(v);
    return zsettings::Is_Int(v);
}
bool Assign(int& field, const QString& v) {
    field = zsettings::Parse_Int(v);
    return zsettings::Is_Int(v);
}
bool Assign(float& field, const QString& v) {
    field = float(zsettings::Parse_Double(v));
    return zsettings::Is_Double(v);
}
bool Assign(double& field, const QString& v) {
    field = zsettings::Parse_Double(v);
    return zsettings::Is_Double(v);
}
bool Assign(QString& field, const QString& v) {
    field = v;
    return true;
}

template <auto Member>
bool Store_Timeline(Timeline_Settings& t, Timeline_Clip&, const QString& v) { return Assign(t.*Member, v); }

template <auto Member>
bool Store_Clip(Timeline_Settings&, Timeline_Clip& c, const QString& v) { return Assign(c.*Member, v); }

bool Store_Mute_Track(Timeline_Settings& t, Timeline_Clip&, const QString& v) {
    t.Mute_Tracks.append(zsettings::Parse_Int(v));
    return zsettings::Is_Int(v);
}

// Colour components are 8 bits; values outside 0..255 are clamped.
int Color_Component(const QString& v) { return std::clamp(zsettings::Parse_Int(v), 0, 255); }
bool Store_Color_R(Timeline_Settings&, Timeline_Clip& c, const QString& v) {
    c.Clip_color.setRed(Color_Component(v));
    return zsettings::Is_Int(v);
}
bool Store_Color_G(Timeline_Settings&, Timeline_Clip& c, const QString& v) {
    c.Clip_color.setGreen(Color_Component(v));
    return zsettings::Is_Int(v);
}
bool Store_Color_B(Timeline_Settings&, Timeline_Clip& c, const QString& v) {
    c.Clip_color.setBlue(Color_Component(v));
    return zsettings::Is_Int(v);
}

// parts holds the key and three values.
template <auto Member>
bool Store_Vector(Timeline_Clip& c, const QStringList& parts) {
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        (c.*Member)[size_t(i)] = zsettings::Parse_Float(parts[i + 1]);
        ok = ok && zsettings::Is_Double(parts[i + 1]);
    }
    return ok;
}

using T = Timeline_Settings;
using C = Timeline_Clip;

const QHash<QString, Scalar_Setter>& Scalar_Keys() {
    static const QHash<QString, Scalar_Setter> table = [] {
        const std::pair<const char*, Scalar_Setter> entries[] = {
            {"Timeline Num Tracks:", Store_Timeline<&T::Timeline_Num_Tracks>},
            {"Timeline Snap To Frames:", Store_Timeline<&T::Timeline_Snap_To_Frames>},
            {"Timeline Allow Clip Overlap:", Store_Timeline<&T::Timeline_Allow_Clip_Overlap>},
            {"Export Start Frame:", Store_Timeline<&T::Export_Start_Frame>},
            {"Export End Frame:", Store_Timeline<&T::Export_End_Frame>},
            {"Mute Track:", Store_Mute_Track},
            {"Solo Track:", Store_Timeline<&T::Solo_Track>},
            {"Clip track:", Store_Clip<&C::Clip_track>},
            {"Clip name:", Store_Clip<&C::Clip_name>},
            {"Clip sensor name:", Store_Clip<&C::Clip_sensor_name>},
            {"Clip file path:", Store_Clip<&C::Clip_file_path>},
            {"Clip color R:", Store_Color_R},
            {"Clip color G:", Store_Color_G},
            {"Clip color B:", Store_Color_B},
            {"Clip offset:", Store_Clip<&C::Clip_offset>},
            {"Clip in point:", Store_Clip<&C::Clip_in_point>},
            {"Clip out point:", Store_Clip<&C::Clip_out_point>},
            {"Clip hold first:", Store_Clip<&C::Clip_hold_first>},
            {"Clip hold last:", Store_Clip<&C::Clip_hold_last>},
            {"Hirez Points:", Store_Clip<&C::Hirez_Points>},
            {"Z Tweak Multiplier:", Store_Clip<&C::Z_Tweak_Multiplier>},
            {"Remove Points Outside Color:", Store_Clip<&C::Remove_Points_Outside_Color>},
            {"Edge Filter:", Store_Clip<&C::Edge_Filter>},
            {"Smooth Points:", Store_Clip<&C::Smooth_Points>},
            {"Green Screen Enable:", Store_Clip<&C::Green_Screen_Enable>},
            {"Green Screen Threshold:", Store_Clip<&C::Green_Screen_Threshold>},
            {"Green Screen Spill Suppression:", Store_Clip<&C::Green_Screen_Spill_Suppression>},
            {"Green Screen Erode:", Store_Clip<&C::Green_Screen_Erode>},
            {"Crop pre transform use:", Store_Clip<&C::Crop_pre_transform_use>},
            {"Offset transform use:", Store_Clip<&C::Offset_transform_use>},
        };
        QHash<QString, Scalar_Setter> t;
        for (const auto& e : entries)
            t.insert(QString::fromLatin1(e.first), e.second);
        return t;
    }();
    return table;
}

const QHash<QString, Vector_Setter>& Vector_Keys() {
    static const QHash<QString, Vector_Setter> table = [] {
        const std::pair<const char*, Vector_Setter> entries[] = {
            {"Transform pos:", Store_Vector<&C::Transform_pos>},
            {"Transform rot:", Store_Vector<&C::Transform_rot>},
            {"Crop pre transform min:", Store_Vector<&C::Crop_pre_transform_min>},
            {"Crop pre transform max:", Store_Vector<&C::Crop_pre_transform_max>},
            {"Offset transform pos:", Store_Vector<&C::Offset_transform_pos>},
            {"Offset transform rot:", Store_Vector<&C::Offset_transform_rot>},
        };
        QHash<QString, Vector_Setter> t;
        for (const auto& e : entries)
            t.insert(QString::fromLatin1(e.first), e.second);
        return t;
    }();
    return table;
}

bool Ends_Clip_Block(const QString& first_part) {
    return first_part.startsWith(QLatin1String("Offset transform rot:")) ||
           first_part.startsWith(QLatin1String("#### End TVX Clip ####")) ||
           first_part.startsWith(QLatin1String("#### End Audio Clip ####"));
}

void Read_Timeline_Keys(QIODevice& device, Timeline_Settings& timeline) {
    timeline.Clips.clear();
    timeline.Mute_Tracks.clear();
    timeline.Solo_Track = -1;
    timeline.Value_Warnings.clear();
    Timeline_Clip pending;
    // Every line with a value that is not a number gives one warning.
    const auto warn = [&](const QStringList& parts) {
        timeline.Value_Warnings << zsettings::Not_A_Number(zsettings::Key_Of(parts[0]), parts.mid(1).join(QLatin1Char(' ')));
    };
    zsettings::For_Each_Line(device, [&](const QStringList& parts) {
        if (parts.isEmpty())
            return;
        if (parts.size() == 2) {
            const auto it = Scalar_Keys().constFind(zsettings::Key_Of(parts[0]));
            if (it != Scalar_Keys().constEnd() && !it.value()(timeline, pending, parts[1]))
                warn(parts);
        } else if (parts.size() == 4) {
            const auto it = Vector_Keys().constFind(zsettings::Key_Of(parts[0]));
            if (it != Vector_Keys().constEnd() && !it.value()(pending, parts))
                warn(parts);
        }
        if (Ends_Clip_Block(parts[0])) {
            pending.Complete = true;
            timeline.Clips.append(pending);
            pending = Timeline_Clip();
        }
    });
    // A block that no end line closed is dropped with `pending`.
}

}  // namespace

void Read_Timeline(QIODevice& device, Timeline_Settings& timeline) {
    const qint64 start = device.pos();
    Read_Timeline_Keys(device, timeline);
    device.seek(start);
    Read_Output_Settings(device, timeline.Output);
    timeline.Valid = true;
}

bool Read_Timeline_File(const QString& path, Timeline_Settings& timeline) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        timeline.Valid = false;
        return false;
    }
    Read_Timeline(file, timeline);
    return true;
}
