#include "Sensor_Calibration.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "Calibration_Lens.h"
#include "Plugin_Globals.h"
#include "zLogger.h"

namespace {

constexpr float Degrees_To_Radians = 0.017453292f;
constexpr float Tilted_Views_Aspect = 1.4f;
constexpr int Board_Columns = 9;
constexpr int Board_Rows = 6;
constexpr float Board_Spacing = 0.025f;  // metres

struct Synthetic_View {
    float rotation[3];     // degrees
    float translation[3];  // metres
};

// Views of the board for wide lenses (aspect >= 1.4).
constexpr Synthetic_View Tilted_Views[] = {
    {{2, -38, 6}, {0.01f, 0.01f, 0.2f}},      {{-4, 38, -8}, {0.01f, 0.01f, 0.2f}},
    {{-1, 0, -43}, {0.01f, 0.01f, 0.14f}},    {{3, 0, 32}, {0.01f, 0.01f, 0.15f}},
    {{3, 7, 37}, {-0.05f, -0.06f, 0.29f}},    {{-6, 7, 37}, {0.08f, -0.06f, 0.29f}},
    {{-1, -3, -19}, {0.14f, 0.09f, 0.29f}},   {{-1, -5, -24}, {0.01f, 0.09f, 0.29f}},
};

// Views for narrower lenses: the board facing the camera at five places.
constexpr Synthetic_View Frontal_Views[] = {
    {{0, 0, 0}, {0.05f, 0.0f, 0.15f}},   {{0, 0, 0}, {0.05f, 0.12f, 0.15f}}, {{0, 0, 0}, {0.05f, -0.09f, 0.15f}},
    {{0, 0, 0}, {-0.05f, 0.02f, 0.15f}}, {{0, 0, 0}, {0.17f, 0.02f, 0.15f}},
};

std::vector<cv::Point3f> Board_Points() {
    std::vector<cv::Point3f> points;
    for (int r = 0; r < Board_Rows; ++r)
        for (int c = 0; c < Board_Columns; ++c)
            points.emplace_back((float(c) - 4.5f) * Board_Spacing, (float(r) - 3.0f) * Board_Spacing, 0.0f);
    return points;
}

// The views are fixed poses of the board: their angles are always read in x-y-z order, so the
// fit does not change with the Euler order the host works in.
std::vector<cv::Point3f> Place_Board(const std::vector<cv::Point3f>& board, const Synthetic_View& view) {
    cml::matrix33f_c rotation;
    cml::matrix_rotation_euler(rotation, view.rotation[0] * Degrees_To_Radians, view.rotation[1] * Degrees_To_Radians,
                               view.rotation[2] * Degrees_To_Radians, cml::euler_order_xyz);
    std::vector<cv::Point3f> placed;
    placed.reserve(board.size());
    for (const cv::Point3f& p : board) {
        const cml::vector3f v = rotation * cml::vector3f(p.x, p.y, p.z);
        placed.emplace_back(v[0] + view.translation[0], v[1] + view.translation[1], v[2] + view.translation[2]);
    }
    return placed;
}

cv::Mat Camera_Matrix_Of(const Sensor_Calibration_Data& record, int lens) {
    if (!Is_Lens_Index(lens)) return cv::Mat();
    const Lens_Values v = Get_Lens_Values(record, lens);
    return (cv::Mat_<double>(3, 3) << v.fx, 0.0, v.cx, 0.0, v.fy, v.cy, 0.0, 0.0, 1.0);
}

cv::Mat Rational_Row_Of(const Sensor_Calibration_Data& record, int lens) {
    const Lens_Values v = Get_Lens_Values(record, lens);  // zeros for other lenses
    return (cv::Mat_<double>(1, 8) << v.k1, v.k2, v.p1, v.p2, v.k3, v.k4, v.k5, v.k6);
}

cv::Mat Five_Term_Row_Of(const Sensor_Calibration_Data& record, int lens) {
    const Lens_Values v = Get_Lens_Values(record, lens);
    return (cv::Mat_<double>(1, 5) << v.k1, v.k2, v.p1, v.p2, v.k3);
}

// Type names of the calibration printout (a shorter list than Sensor_Type_To_String).
const char* Printed_Type_Name(int type) {
    switch (type) {
        case 0: return "None";
        case 1: return "Kinect v1";
        case 2: return "Kinect v2";
        case 3: return "Orbbec";
        case 8: return "OpenNI";
        case 9: return "Intel RealSense";
        case 10: return "Network";
        case 11: return "Structure Core";
        case 12: return "Azure Kinect";
        case 13: return "ZED";
        case 14: return "Webcam";
        default: return "Unknown";
    }
}

const char* Lens_Invalid_Text(int lens) {
    return lens == 0 ? "Sensor_Calibration::Convert_Intrinsics - color calibration data is invalid\n"
                     : "Sensor_Calibration::Convert_Intrinsics - depth calibration data is invalid\n";
}

// A failed fit is always reported through the logger; verbose objects also print it.
void Report_Conversion_Error(int lens, const char* what, bool verbose) {
    const char* lens_name = lens == Lens_Depth ? "Depth" : "Color";
    if (verbose) std::printf("Sensor_Calibration::Convert_Intrinsics - %s lens: %s\n", lens_name, what);
    if (Global_Logger)
        Global_Logger->Print_Silent(3, "Lens conversion failed (%s lens), keeping the rational model: %s\n", lens_name,
                                    what);
}

}  // namespace

void Sensor_Calibration::Set_Defaults(Sensor_Type sensor_type, float sensor_model, int color_width, int color_height,
                                      int depth_width, int depth_height) {
    if (Verbose)
        std::printf("Sensor_Calibration::Set_Defaults - sensor_type: %s\tsensor_model: %.2f\tcolor: %d x %d\tdepth: %d x %d\n",
                    Sensor_Type_To_String(sensor_type).c_str(), double(sensor_model), color_width, color_height,
                    depth_width, depth_height);
    Sensor_Calibration_Data defaults;
    switch (sensor_type) {
        case Sensor_Type_Kinect_v1:
            defaults = Set_Defaults_Kinect1(color_width, color_height, depth_width, depth_height);
            break;
        case Sensor_Type_Kinect_v2:
            defaults = Set_Defaults_Kinect2(color_width, color_height, depth_width, depth_height);
            break;
        case Sensor_Type_Orbbec_Astra:
            defaults = Set_Defaults_Orbbec(color_width, color_height, depth_width, depth_height, sensor_model);
            break;
        case Sensor_Type_RealSense:
            defaults = Set_Defaults_RealSense(color_width, color_height, depth_width, depth_height, sensor_model);
            break;
        case Sensor_Type_Azure_Kinect:
            defaults = Set_Defaults_Azure_Kinect(color_width, color_height, depth_width, depth_height);
            break;
        default:
            break;
    }
    Data = std::move(defaults);
    Conversion_Pass();
}

Sensor_Calibration_Data Sensor_Calibration::Defaults_For_Type(int sensor_code, int color_width, int color_height,
                                                              int depth_width, int depth_height) const {
    const int cw = color_width, ch = color_height, dw = depth_width, dh = depth_height;
    switch (sensor_code) {
        case 10: return Set_Defaults_Kinect1(cw, ch, dw, dh);
        case 20: return Set_Defaults_Kinect2(cw, ch, dw, dh);
        case 30: return Set_Defaults_Azure_Kinect(cw, ch, dw, dh);
        case 40: return Set_Defaults_Orbbec(cw, ch, dw, dh, 10.0f);
        case 41: return Set_Defaults_Orbbec(cw, ch, dw, dh, 20.0f);
        case 42: return Set_Defaults_Orbbec(cw, ch, dw, dh, 30.0f);
        case 43: return Set_Defaults_Orbbec(cw, ch, dw, dh, 40.0f);
        case 60: return Set_Defaults_RealSense(cw, ch, dw, dh, 0.0f);
        case 61: return Set_Defaults_RealSense(cw, ch, dw, dh, 300.0f);
        case 62: return Set_Defaults_RealSense(cw, ch, dw, dh, 305.0f);
        case 63: return Set_Defaults_RealSense(cw, ch, dw, dh, 415.0f);
        case 64: return Set_Defaults_RealSense(cw, ch, dw, dh, 435.0f);
        case 65: return Set_Defaults_RealSense(cw, ch, dw, dh, 515.0f);
        default: return Sensor_Calibration_Data();  // ZED (70-72), 0 and unknown codes
    }
}

void Sensor_Calibration::Set_Lens_Intrinsics(std::string sensor_name, std::string source, int width, int height,
                                             float cx, float cy, float fx, float fy, float p1, float p2, float k1,
                                             float k2, float k3, int lens) {
    if (Is_Lens_Index(lens)) {
        if (Verbose)
            std::printf(lens == Lens_Color ? "Sensor_Calibration::Set_Lens_Intrinsics - lens type: Color\n"
                                           : "Sensor_Calibration::Set_Lens_Intrinsics - lens type: Depth\n");
        Data.sensor_name = std::move(sensor_name);
        Data.calibration_source = std::move(source);
        const bool valid = width > 0 && height > 0;
        Lens_Values v;
        if (valid) v = {cx, cy, fx, fy, p1, p2, k1, k2, k3, 0.0, 0.0, 0.0};
        Set_Lens_Values(Data, lens, v);
        Lens_Valid(Data, lens) = valid;
        Lens_Width(Data, lens) = valid ? width : 0;
        Lens_Height(Data, lens) = valid ? height : 0;
    }
    Conversion_Pass();
}

void Sensor_Calibration::Conversion_Pass() {
    if (No_Conversion) return;
    for (int lens : {0, 1})
        if (Lens_Valid(Data, lens) && Is_Rational_Lens(Data, lens)) Convert_Intrinsics(Data, lens);
}

void Sensor_Calibration::Convert_Intrinsics(Sensor_Calibration_Data& record, int lens) {
    if (Is_Lens_Index(lens) &&
        (!Lens_Valid(record, lens) || Lens_Width(record, lens) == 0 || Lens_Height(record, lens) == 0)) {
        if (Verbose) std::printf("%s", Lens_Invalid_Text(lens));
        return;
    }
    // The lens is taken from the record being converted (for the object's own Data and for
    // copies of it this is the same lens).
    cv::Mat camera = Camera_Matrix_Of(record, lens);
    if (camera.empty()) {
        if (Verbose) std::printf("Sensor_Calibration::Convert_Intrinsics - camera matrix is invalid\n");
        return;
    }
    const cv::Mat distortion = Rational_Row_Of(record, lens);
    if (distortion.empty()) {
        if (Verbose) std::printf("Sensor_Calibration::Convert_Intrinsics - distance coefficients are invalid\n");
        return;
    }

    const int width = Lens_Width(record, lens);
    const int height = Lens_Height(record, lens);
    const float aspect = float(width) / float(height);
    const Synthetic_View* views = aspect >= Tilted_Views_Aspect ? Tilted_Views : Frontal_Views;
    const size_t view_count = aspect >= Tilted_Views_Aspect ? std::size(Tilted_Views) : std::size(Frontal_Views);

    const std::vector<cv::Point3f> board = Board_Points();
    std::vector<std::vector<cv::Point3f>> object_points;
    std::vector<std::vector<cv::Point2f>> image_points;
    try {
        const cv::Mat zero = cv::Mat::zeros(3, 1, CV_64F);
        for (size_t i = 0; i < view_count; ++i) {
            std::vector<cv::Point2f> projected;
            cv::projectPoints(Place_Board(board, views[i]), zero, zero, camera, distortion, projected);
            object_points.push_back(board);
            image_points.push_back(std::move(projected));
        }

        const bool report = Verbose && Global_Logger;
        if (report) Global_Logger->Print_Silent(1, "Converting lens intrinsics....\t");
        Timer.Get_Elapsed();

        cv::Mat fitted_camera, fitted_distortion;
        std::vector<cv::Mat> rotations, translations;
        const double rms = cv::calibrateCamera(
            object_points, image_points, cv::Size(width, height), fitted_camera, fitted_distortion, rotations,
            translations, cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5 | cv::CALIB_FIX_K6,
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
        const double milliseconds = Timer.Get_Elapsed(Perf_Timer::Milliseconds);
        if (report) Global_Logger->Print_Silent(1, "RMS: %f (took: %.2f ms)\n", rms, milliseconds);

        const cv::Mat_<double> k(fitted_camera);
        const cv::Mat_<double> d(fitted_distortion.reshape(1, 1));
        if (k.rows != 3 || k.cols != 3 || d.cols < 5) return;
        if (!std::isfinite(rms) || !cv::checkRange(k) || !cv::checkRange(d)) {
            Report_Conversion_Error(lens, "the fit gave values that are not finite", Verbose);
            return;
        }
        Lens_Values v;
        v.cx = k(0, 2);
        v.cy = k(1, 2);
        v.fx = k(0, 0);
        v.fy = k(1, 1);
        v.k1 = d(0, 0);
        v.k2 = d(0, 1);
        v.p1 = d(0, 2);
        v.p2 = d(0, 3);
        v.k3 = d(0, 4);
        Set_Lens_Values(record, lens, v);
    } catch (const cv::Exception& error) {
        // The record keeps its rational model.
        Report_Conversion_Error(lens, error.what(), Verbose);
    }
}

cv::Mat Sensor_Calibration::Get_Camera_Matrix(int lens) const { return Camera_Matrix_Of(Data, lens); }

cv::Mat Sensor_Calibration::Get_Distortion_Coefficients(int lens, int model) {
    if (model == 0) return Rational_Row_Of(Data, lens);
    if (model != 2) return cv::Mat();
    if (!Is_Lens_Index(lens)) return cv::Mat::zeros(1, 5, CV_64F);
    Sensor_Calibration_Data copy = Data;
    if (Is_Rational_Lens(copy, lens)) Convert_Intrinsics(copy, lens);
    return Five_Term_Row_Of(copy, lens);
}

bool Sensor_Calibration::Is_Valid(int lens) const {
    if (!Is_Lens_Index(lens)) return false;
    return Lens_Valid(Data, lens);
}

void Sensor_Calibration::Print_Calibration() const {
    zLogger* log = Global_Logger;
    if (!log) return;
    float sx, sy, sz, a0, a1, a2;
    cml::vector3f translation;
    cml::matrix_decompose_SRT(Data.color_to_depth, sx, sy, sz, a0, a1, a2, Host_Euler_Order, translation, 0.0001f);

    log->Print_Silent(1, "\n");
    log->Print_Silent(1, "\n");
    log->Print(1, "Sensor Type:  %s\n", Printed_Type_Name(Data.sensor_type));
    if (Data.sensor_model != 0.0f) log->Print(1, "Sensor Model: %f\n", double(Data.sensor_model));
    log->Print(1, "Mirrored:     color: %d\t\tdepth: %d\n", int(Data.color_mirrored), int(Data.depth_mirrored));
    log->Print(1, "Valid:        color: %d\t\tdepth: %d\n", int(Data.color_valid), int(Data.depth_valid));
    log->Print(1, "Resolution:   color: %d x %d\t\tdepth: %d x %d\n", Data.color_width, Data.color_height,
               Data.depth_width, Data.depth_height);

    const Lens_Values c = Get_Lens_Values(Data, Lens_Color);
    const Lens_Values d = Get_Lens_Values(Data, Lens_Depth);
    const struct {
        const char* label;
        double color, depth;
    } rows[] = {{"cx:", c.cx, d.cx}, {"cy:", c.cy, d.cy}, {"fx:", c.fx, d.fx}, {"fy:", c.fy, d.fy},
                {"p1:", c.p1, d.p1}, {"p2:", c.p2, d.p2}, {"k1:", c.k1, d.k1}, {"k2:", c.k2, d.k2},
                {"k3:", c.k3, d.k3}, {"k4:", c.k4, d.k4}, {"k5:", c.k5, d.k5}, {"k6:", c.k6, d.k6}};
    for (const auto& row : rows) log->Print(1, "%-14scolor: %f\t\tdepth: %f\n", row.label, row.color, row.depth);

    log->Print(1, "Color to Depth translation: %f\t%f\t%f\n", double(translation[0]), double(translation[1]),
               double(translation[2]));
    log->Print(1, "Color to Depth rotation:    %f\t%f\t%f\n", double(a0) * 57.29578, double(a1) * 57.29578,
               double(a2) * 57.29578);
}
