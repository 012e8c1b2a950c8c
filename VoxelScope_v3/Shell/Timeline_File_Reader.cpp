#include "Timeline_File_Reader.h"

#include <QFile>
#include <QHash>
#include <algorithm>

#include "Output_Settings_Reader.h"
#include "Settings_File_Lines.h"

namespace {

// Setters answer how the values read as what the key takes.
using zsettings::Value_Read;
using Scalar_Setter = Value_Read (*)(Timeline_Settings&, Timeline_Clip&, const QString&);
using Vector_Reads = std::array<Value_Read, 3>;
using Vector_Setter = Vector_Reads (*)(Timeline_Clip&, const QStringList&);

template <typename Field>
Value_Read Assign(Field& field, const QString& v) {
    return zsettings::Read_Value(v, field);
}
Value_Read Assign(QString& field, const QString& v) {
    field = v;
    return Value_Read::Number;
}

template <auto Member>
Value_Read Store_Timeline(Timeline_Settings& t, Timeline_Clip&, const QString& v) { return Assign(t.*Member, v); }

template <auto Member>
Value_Read Store_Clip(Timeline_Settings&, Timeline_Clip& c, const QString& v) { return Assign(c.*Member, v); }

Value_Read Store_Mute_Track(Timeline_Settings& t, Timeline_Clip&, const QString& v) {
    int track = 0;
    const Value_Read read = zsettings::Read_Value(v, track);
    t.Mute_Tracks.append(track);
    return read;
}

// Colour components are 8 bits; values outside 0..255 are clamped.
template <void (QColor::*Set)(int)>
Value_Read Store_Color(Timeline_Settings&, Timeline_Clip& c, const QString& v) {
    int component = 0;
    const Value_Read read = zsettings::Read_Value(v, component);
    (c.Clip_color.*Set)(std::clamp(component, 0, 255));
    return read;
}

// parts holds the key and three values; each reads on its own.
template <auto Member>
Vector_Reads Store_Vector(Timeline_Clip& c, const QStringList& parts) {
    Vector_Reads reads{};
    for (int i = 0; i < 3; ++i)
        reads[size_t(i)] = zsettings::Read_Value(parts[i + 1], (c.*Member)[size_t(i)]);
    return reads;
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
            {"Clip color R:", Store_Color<&QColor::setRed>},
            {"Clip color G:", Store_Color<&QColor::setGreen>},
            {"Clip color B:", Store_Color<&QColor::setBlue>},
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
    // Every line with a value that does not read as a number gives one warning.
    const auto warn = [&](const QStringList& parts, Value_Read read) {
        if (read != Value_Read::Number)
            timeline.Value_Warnings << zsettings::Value_Warning(zsettings::Key_Of(parts[0]),
                                                                parts.mid(1).join(QLatin1Char(' ')), read);
    };
    zsettings::For_Each_Line(device, [&](const QStringList& parts) {
        if (parts.isEmpty())
            return;
        if (parts.size() == 2) {
            const auto it = Scalar_Keys().constFind(zsettings::Key_Of(parts[0]));
            if (it != Scalar_Keys().constEnd())
                warn(parts, it.value()(timeline, pending, parts[1]));
        } else if (parts.size() == 4) {
            const auto it = Vector_Keys().constFind(zsettings::Key_Of(parts[0]));
            if (it != Vector_Keys().constEnd()) {
                const QString line =
                    zsettings::Vector_Warning(zsettings::Key_Of(parts[0]), parts.mid(1), it.value()(pending, parts));
                if (!line.isEmpty())
                    timeline.Value_Warnings << line;
            }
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
