// Camera settings of Sensor_Base: advanced sensor settings, the adjustable settings list and
// resolution lists.

#include "Sensor_Base.h"

#include <algorithm>

#include <QSettings>

#include "Plugin_Globals.h"

namespace {

// "app": the automatic mode is on unless the host is of kind 2.
constexpr int Auto_By_App = 2;

// One adjustable setting of one sensor type. The type column is the key that Init_Sensor_Settings
// matches against the sensor, so a type may own several rows or none.
struct Setting_Row {
    int type;
    int kind, value, min, max, default_value;
    bool has_auto;
    int auto_mode;  // 0 off, 1 on, Auto_By_App
};

// Rows of one type reach the settings list in the order they have here. Each row starts at its
// default, and that value lies within its own min and max; a new row should keep to this, since
// nothing checks it.
const Setting_Row Setting_Table[] = {
    {1, 3, 0, -27, 27, 0, false, 0},
    {1, 5, 0, -99, 99, 0, false, 0},
    {2, 1, 10, 0, 500, 10, true, Auto_By_App},
    {3, 5, 0, -99, 99, 0, false, 0},
    {3, 6, 0, 0, 1, 0, false, 0},
    {9, 9, 0, 0, 1, 0, false, 0},
    {9, 10, 0, 0, 1, 0, false, 0},
    {12, 1, 16670, 488, 66670, 16670, true, Auto_By_App},
    {12, 2, 4500, 2500, 12500, 4500, true, 1},
    {12, 12, 0, 0, 1, 0, false, 0},
    {12, 14, 0, 0, 3, 0, false, 0},
    {12, 15, 0, 0, 3, 0, false, 0},
    {12, 16, 0, 0, 99, 0, false, 0},
    {13, 1, 50, 0, 100, 50, true, Auto_By_App},
    {13, 2, 4500, 2800, 6500, 4500, true, 1},
    {13, 11, 2, 0, 2, 2, false, 0},
    {13, 12, 0, 0, 1, 0, false, 0},
    {13, 13, 10, 0, 100, 10, false, 0},
    {14, 17, 77, 1, 180, 77, false, 0},
    {15, 18, 0, 0, 255, 0, false, 0},
    {15, 19, 0, 0, 255, 0, false, 0},
    {15, 20, 0, 0, 255, 0, false, 0},
    {15, 21, 255, 0, 255, 255, false, 0},
    {15, 22, 10, 0, 1000, 10, false, 0},
    {15, 23, 250, 0, 1000, 250, false, 0},
    {15, 24, -1, -1, 99, -1, false, 0},
    {15, 25, 0, 0, 1, 0, false, 0},
};

// Overwrites `value` with the stored key when it exists.
void Read_Int(QSettings& settings, const char* key, int& value) {
    // A missing key keeps the caller's default, but a stored text that is not a number reads as 0
    // and does replace it.
    if (settings.contains(key)) value = settings.value(key).toInt();
}

}  // namespace

void Sensor_Base::Get_Advanced_Sensor_Settings(bool& use_sensor, int& video_stream_type, Sensor_Resolution& video,
                                               Sensor_Resolution& depth) {
    // Defaults are written first, so the outputs are defined even when nothing has been stored:
    // sensor in use, stream type 0 and default resolutions.
    use_sensor = true;
    video_stream_type = 0;
    video = Sensor_Resolution{};
    depth = Sensor_Resolution{};
    QSettings settings("Tarnel", Settings_App_Name);
    // Values are grouped by sensor name, so two sensors with the same name share them and a
    // renamed sensor starts from the defaults.
    settings.beginGroup(Name);
    if (settings.contains("Use")) use_sensor = settings.value("Use").toBool();
    Read_Int(settings, "Video Stream Type", video_stream_type);
    Read_Int(settings, "Video Width", video.Width);
    Read_Int(settings, "Video Height", video.Height);
    Read_Int(settings, "Video FPS", video.FPS);
    Read_Int(settings, "Depth Width", depth.Width);
    Read_Int(settings, "Depth Height", depth.Height);
    Read_Int(settings, "Depth FPS", depth.FPS);
    settings.endGroup();
}

// Appends to Settings without clearing it, so it is meant to run once per sensor; a second run
// would list each setting twice. A type without rows adds nothing.
void Sensor_Base::Init_Sensor_Settings() {
    for (const Setting_Row& row : Setting_Table) {
        if (row.type != Type) continue;
        Sensor_Setting setting;
        setting.Kind = row.kind;
        setting.Value = row.value;
        setting.Min = row.min;
        setting.Max = row.max;
        setting.Default = row.default_value;
        setting.Has_Auto = row.has_auto;
        // For type 12, kind 1 follows the host: automatic with host type 1, manual with host type
        // 2. Kind 2 has the fixed value 1 and is automatic in both.
        setting.Auto = row.auto_mode == Auto_By_App ? Host_App_Type != 2 : row.auto_mode != 0;
        Settings.append(setting);
    }
}

// Frame rate outranks size: 640x480 at 60 fps comes before 1920x1080 at 30 fps. Entries equal in
// all three fields keep their relative order.
void Sensor_Base::Sort_Resolutions(QVector<Sensor_Resolution>& resolutions) {
    std::stable_sort(resolutions.begin(), resolutions.end(), [](const Sensor_Resolution& a, const Sensor_Resolution& b) {
        if (a.FPS != b.FPS) return a.FPS > b.FPS;
        if (a.Height != b.Height) return a.Height > b.Height;
        return a.Width > b.Width;
    });
}

// Keeps the first of equal entries and the order of the rest, so a sorted list stays sorted. Each
// entry is compared with all those kept so far, which suits short lists.
void Remove_Duplicate_Resolutions(QVector<Sensor_Resolution>& resolutions) {
    QVector<Sensor_Resolution> unique;
    for (const Sensor_Resolution& resolution : resolutions) {
        if (!unique.contains(resolution)) unique.append(resolution);
    }
    resolutions.swap(unique);
}
