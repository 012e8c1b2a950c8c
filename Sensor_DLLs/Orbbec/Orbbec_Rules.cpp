/*
 * Holds the plug-in's calculations as free functions that work on their arguments alone, plus one
 * table that caches grey levels. The point lookups build on each other: a colour pixel is first
 * scaled into the points grid, its column is turned over if the mirroring differs, and the
 * registered lookup can then refine that index using both lenses. Indices count row by row, and -1
 * means there is no point.
 */
#include "Orbbec_Rules.h"

#include <algorithm>
#include <cmath>

#include "Sensor_Type.h"

int Orbbec_Type_From_Name(const std::string& name) {
    const struct {
        const char* word;
        int type;
    } words[] = {{"Astra", Sensor_Type_Orbbec_Astra_Plus},
                 {"Femto", Sensor_Type_Orbbec_Femto},
                 {"Bolt", Sensor_Type_Orbbec_Femto_Bolt},
                 {"Gemini", Sensor_Type_Orbbec_Gemini}};
    int type = Sensor_Type_None;
    // There is no early exit, so the order of the table matters: "Femto Bolt" matches Femto first
    // and ends as Bolt.
    for (const auto& w : words) {
        if (name.find(w.word) != std::string::npos) type = w.type;
    }
    return type;
}

// rfind at position 0 tests the prefix only: "USB3.1" gets no hint, while "USB2.1" or an empty
// text does.
bool Orbbec_Needs_Usb3_Hint(const std::string& usb_type) { return usb_type.rfind("USB3", 0) != 0; }

Sensor_Resolution Orbbec_Default_Resolution(const QVector<Sensor_Resolution>& list, const Sensor_Resolution& final_choice,
                                            const QVector<Sensor_Resolution>& choices, const Sensor_Resolution& current) {
    Sensor_Resolution result = current;
    for (const Sensor_Resolution& entry : list) {
        // For colour, a list of 640x400, 1280x720 and 640x480 at 30 fps returns 640x480. Without
        // that last entry the result is 1280x720, the later of the two candidates.
        if (entry == final_choice) return entry;
        if (choices.contains(entry)) result = entry;
    }
    return result;
}

Sensor_Resolution Orbbec_Default_Color_Resolution(const QVector<Sensor_Resolution>& list,
                                                  const Sensor_Resolution& current) {
    return Orbbec_Default_Resolution(list, {640, 480, 30}, {{640, 400, 30}, {640, 576, 30}, {1280, 720, 30}}, current);
}

Sensor_Resolution Orbbec_Default_Depth_Resolution(const QVector<Sensor_Resolution>& list,
                                                  const Sensor_Resolution& current) {
    return Orbbec_Default_Resolution(list, {640, 480, 30}, {{640, 400, 30}, {640, 576, 30}}, current);
}

int Orbbec_Laser_Level(int value) { return value / 20; }

// The product is formed in long long because value * 33 would overflow an int above about 65
// million. A value of 5 gives 16.
int Orbbec_Exposure(int value) { return static_cast<int>(static_cast<long long>(value) * 33 / 10); }

void Orbbec_Depth_Range_Fallback(int sensor_type, int depth_width, double& min_depth, double& max_depth) {
    if (sensor_type != Sensor_Type_Orbbec_Femto) return;
    // One limit at its 0.0 or 10.0 mark is enough to replace both; a range that differs in both
    // limits is kept.
    if (min_depth != 0.0 && max_depth != 10.0) return;
    if (depth_width == 640) {
        min_depth = 0.4;
        max_depth = 7.0;
    } else {
        min_depth = 0.15;
        max_depth = 6.0;
    }
}

unsigned char Orbbec_Depth_Grey(unsigned short raw_mm, double min_depth, double max_depth) {
    const double m = raw_mm * 0.001;
    const double range = max_depth - min_depth;
    double g = m;
    // With a range of 0.5 to 4.5 m, a raw depth of 2500 gives 2.0 * 255 / 4.0 = 127.5, stored as
    // 127. An empty range would divide by zero, so the depth in metres is used as the level
    // instead.
    if (range != 0.0) g = std::clamp((m - min_depth) * 255.0 / range, 0.0, 255.0);
    return static_cast<unsigned char>(std::clamp(g, 0.0, 255.0));
}

const unsigned char* Orbbec_Depth_Grey_Table::Levels(double min_depth, double max_depth) {
    // The empty test is needed because the stored limits start at 0 and 0, which a first request
    // could equal. The returned pointer stays with the table, and its contents change when another
    // range is asked for.
    if (levels.empty() || !(min_depth == min && max_depth == max)) {
        levels.resize(65536);
        for (int raw = 0; raw < 65536; ++raw)
            levels[static_cast<size_t>(raw)] = Orbbec_Depth_Grey(static_cast<unsigned short>(raw), min_depth, max_depth);
        min = min_depth;
        max = max_depth;
    }
    return levels.data();
}

long long Orbbec_Point_Index(float x, float y, int color_width, int color_height, int points_width,
                             int points_height) {
    if (color_width < 1 || color_height < 1 || points_width < 1 || points_height < 1) return -1;
    const double u = static_cast<double>(x / static_cast<float>(color_width));
    const double v = static_cast<double>(y / static_cast<float>(color_height));
    if (!(u < 1.0) || !(v < 1.0)) return -1;  // past the image, or not a number
    // Rounding can land one past the end: column 1279 of 1280 on a 640-wide grid gives 639.5,
    // rounds to 640 and is clamped to 639. Negative positions take the first column.
    const long long px = std::clamp<long long>(std::llround(std::max(0.0, u) * points_width), 0, points_width - 1);
    const long long py = std::clamp<long long>(std::llround(std::max(0.0, v) * points_height), 0, points_height - 1);
    return py * points_width + px;
}

long long Orbbec_Point_Index(float x, float y, int color_width, int color_height, int points_width,
                             int points_height, bool other_way) {
    const long long index = Orbbec_Point_Index(x, y, color_width, color_height, points_width, points_height);
    if (index < 0 || !other_way) return index;
    const long long row = index / points_width, column = index % points_width;
    // On a 640-wide grid, index 645 is row 1, column 5, and becomes 640 + 634 = 1274.
    return row * points_width + (points_width - 1 - column);
}

int Orbbec_Color_Column(int x, int width, bool other_way) { return other_way ? width - 1 - x : x; }

void Orbbec_Filter_To_Points(const float* filter_xyz, size_t count, bool depth_mirrored, float* points) {
    // Unmirrored, (100, 200, 1500) mm becomes (0.1, -0.2, -1.5) m; mirrored, x becomes -0.1.
    const float x_scale = depth_mirrored ? -0.001f : 0.001f;
    for (size_t i = 0; i < count; ++i) {
        points[3 * i] = filter_xyz[3 * i] * x_scale;
        points[3 * i + 1] = filter_xyz[3 * i + 1] * -0.001f;
        points[3 * i + 2] = filter_xyz[3 * i + 2] * -0.001f;
    }
}

// Expects xyz to hold depth.width * depth.height points and start to lie inside that grid, since
// start is used to read a point before any bounds check.
long long Orbbec_Registered_Point_Index(float x, float y, const Orbbec_Registration& r, const float* xyz,
                                        long long start) {
    const Orbbec_Pinhole& c = r.color;
    const Orbbec_Pinhole& d = r.depth;
    // Without usable lenses or points there is nothing to refine, so the plain index is handed
    // back, including a -1.
    if (start < 0 || xyz == nullptr || c.fx == 0.0f || c.fy == 0.0f || d.width < 1 || d.height < 1) return start;
    const cml::matrix44f_c depth_to_color = cml::inverse(r.color_to_depth);
    // The lens describes the unmirrored image, so a mirrored view's column is turned back before
    // the ray is formed.
    const float column = r.color_mirrored ? static_cast<float>(c.width - 1) - x : x;
    const cml::vector3f ray((column - c.cx) / c.fx, (y - c.cy) / c.fy, 1.0f);
    long long index = start;
    for (int step = 0; step < 4; ++step) {
        const float* p = xyz + 3 * index;
        if (!(p[2] < 0.0f)) return index;  // no depth here: keep the point found so far
        // The point in the colour camera gives the depth along the pixel's ray.
        const cml::vector3f seen = cml::transform_point(depth_to_color, cml::vector3f(p[0], -p[1], -p[2]));
        if (!(seen[2] > 0.0f)) return index;
        // The ray has z = 1, so multiplying it by the depth gives the point at that depth in the
        // colour camera.
        const cml::vector3f in_depth = cml::transform_point(r.color_to_depth, ray * seen[2]);
        if (!(in_depth[2] > 0.0f)) return index;
        float u = d.fx * in_depth[0] / in_depth[2] + d.cx;
        const float v = d.fy * in_depth[1] / in_depth[2] + d.cy;
        // Projection gives an unmirrored column, which is turned over to match how a mirrored grid
        // is stored.
        if (r.depth_mirrored) u = static_cast<float>(d.width - 1) - u;
        const long long pu = std::llround(u), pv = std::llround(v);
        if (pu < 0 || pv < 0 || pu >= d.width || pv >= d.height) return -1;
        const long long next = pv * d.width + pu;
        // The same point again means the search has settled, and further steps would repeat it.
        // Otherwise it stops after four steps with the latest index.
        if (next == index) break;
        index = next;
    }
    return index;
}
