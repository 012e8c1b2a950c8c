// Raw calibration block of an Azure Kinect camera (JSON) into mode-specific intrinsics.
#include "K4A_Lens.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cmath>
#include <cstring>

namespace
{
// Side of the square depth sensor in pixels. The normalised centre and focal length of the depth
// camera are multiplied by it before the crop and binning of a mode are applied.
constexpr int kDepthSensorSize = 1024;
// The full 4:3 colour sensor. Its width gives the scale of an output image and its height the rows
// that image would have without cropping.
constexpr int kColorSensorWidth = 4096;
constexpr int kColorSensorHeight = 3072;
constexpr int kModelParameterCount = 14;  // cx cy fx fy k1..k6 codx cody p2 p1

// One camera of the raw block: normalised lens parameters and its pose.
struct Raw_Camera
{
    float parameters[kModelParameterCount];
    float metric_radius = 0.0f;
    k4a_calibration_extrinsics_t from_reference;  // millimetres
};

// Takes the first count numbers of a JSON array and ignores further entries. A missing key or a
// value of another type turns into an empty array and is refused by the size test. On failure out
// may already be partly written, so callers must discard it.
bool Read_Floats(const QJsonValue &value, float *out, int count)
{
    const QJsonArray array = value.toArray();
    if (array.size() < count)
        return false;
    for (int i = 0; i < count; ++i)
    {
        if (!array[i].isDouble())
            return false;
        out[i] = float(array[i].toDouble());
        // Tested after narrowing to float, so that a number a double can hold but a float cannot,
        // such as 1e300, is refused too.
        if (!std::isfinite(out[i]))
            return false;
    }
    return true;
}

// Lens parameters and pose are required. Missing objects need no test of their own, because they
// read as empty ones and then fail in Read_Floats.
bool Read_Camera(const QJsonObject &camera, Raw_Camera *out)
{
    const QJsonObject intrinsics = camera.value("Intrinsics").toObject();
    if (!Read_Floats(intrinsics.value("ModelParameters"), out->parameters, kModelParameterCount))
        return false;
    // The radius is optional: an absent, non-numeric, negative or non-finite value becomes 0 and
    // does not reject the camera.
    out->metric_radius = float(camera.value("MetricRadius").toDouble(0.0));
    if (!std::isfinite(out->metric_radius) || out->metric_radius < 0.0f)
        out->metric_radius = 0.0f;
    const QJsonObject rt = camera.value("Rt").toObject();
    if (!Read_Floats(rt.value("Rotation"), out->from_reference.rotation, 9) ||
        !Read_Floats(rt.value("Translation"), out->from_reference.translation, 3))
        return false;
    for (float &t : out->from_reference.translation)
        t *= 1000.0f;  // metres in the block, millimetres in the calibration
    return true;
}

// Finds the camera by its purpose, or by its location when no purpose matches.
bool Find_Camera(const QJsonArray &cameras, const char *purpose, const char *location, Raw_Camera *out)
{
    // The whole list is searched by purpose before the first location is looked at, so a purpose
    // match at the end of the list wins over a location match at its start.
    for (const char *key : {"Purpose", "Location"})
    {
        const char *wanted = std::strcmp(key, "Purpose") == 0 ? purpose : location;
        for (const QJsonValue &value : cameras)
        {
            const QJsonObject camera = value.toObject();
            // The first match decides. If its data cannot be read the search ends in failure, and
            // no later camera is tried.
            if (camera.value(key).toString() == QLatin1String(wanted))
                return Read_Camera(camera, out);
        }
    }
    return false;
}

struct Depth_Mode_Geometry
{
    int width, height;      // image of the mode
    // Counted in unbinned sensor pixels, also for binned modes. The 320x288 mode with binning 2
    // covers 640x576 sensor pixels from (192, 180), that is columns 192 to 831 and rows 180 to
    // 755.
    int crop_x, crop_y;     // offset of the read-out window on the sensor
    int binning;            // 1 or 2
};

// Also serves as the validity test for depth modes: K4A_DEPTH_MODE_OFF and unknown codes give
// false and leave *g untouched.
bool Depth_Geometry(k4a_depth_mode_t mode, Depth_Mode_Geometry *g)
{
    switch (mode)
    {
    case K4A_DEPTH_MODE_NFOV_2X2BINNED: *g = {320, 288, 192, 180, 2}; return true;
    case K4A_DEPTH_MODE_NFOV_UNBINNED: *g = {640, 576, 192, 180, 1}; return true;
    case K4A_DEPTH_MODE_WFOV_2X2BINNED: *g = {512, 512, 0, 0, 2}; return true;
    case K4A_DEPTH_MODE_WFOV_UNBINNED:
    case K4A_DEPTH_MODE_PASSIVE_IR: *g = {1024, 1024, 0, 0, 1}; return true;
    default: return false;
    }
}

// Fills everything but centre and focal length, which the callers scale themselves. These
// coefficients act on normalised coordinates, so they hold for each resolution, crop and binning.
// Note the order at the end: entry 12 is p2 and entry 13 is p1.
void Copy_Distortion(const float *p, float metric_radius, k4a_calibration_intrinsics_t *in)
{
    in->k1 = p[4];
    in->k2 = p[5];
    in->k3 = p[6];
    in->k4 = p[7];
    in->k5 = p[8];
    in->k6 = p[9];
    in->codx = p[10];
    in->cody = p[11];
    in->p2 = p[12];
    in->p1 = p[13];
    in->metric_radius = metric_radius;
}

// Scales to the full sensor, shifts into the read-out window, then bins. With p[0] = 0.5 in the
// 320x288 mode, cx is 512 - 0.5 - 192 = 319.5 on the sensor and (319.5 + 0.5) / 2 - 0.5 = 159.5 in
// the image, the middle of its 320 columns.
void Depth_Intrinsics(const Raw_Camera &raw, const Depth_Mode_Geometry &g, k4a_calibration_intrinsics_t *in)
{
    const float *p = raw.parameters;
    const double b = g.binning;
    // Normalised positions count from the sensor's edge, while pixel coordinates have whole
    // numbers at pixel centres, hence the half pixel. The crop is in sensor pixels and must come
    // off before the division by the binning.
    const double cx = p[0] * double(kDepthSensorSize) - 0.5 - g.crop_x;
    const double cy = p[1] * double(kDepthSensorSize) - 0.5 - g.crop_y;
    // Binning scales about the pixel edge, not the pixel centre, so the half pixel is added before
    // dividing and taken off afterwards. With binning 1 the value stays as it was.
    in->cx = float((cx + 0.5) / b - 0.5);
    in->cy = float((cy + 0.5) / b - 0.5);
    in->fx = float(p[2] * double(kDepthSensorSize) / b);
    in->fy = float(p[3] * double(kDepthSensorSize) / b);
    Copy_Distortion(p, raw.metric_radius, in);
}

// The 16:9 resolutions read a centred band of the 4:3 sensor.
void Color_Intrinsics(const Raw_Camera &raw, int width, int height, k4a_calibration_intrinsics_t *in)
{
    const float *p = raw.parameters;
    const double scale = double(width) / kColorSensorWidth;
    // Height of the uncropped 4:3 image at the output width: for 1920 columns the scale is 0.46875
    // and the height 1440.
    const double full_height = kColorSensorHeight * scale;
    in->cx = float(p[0] * double(width) - 0.5);
    // Half of the rows cut away lie above the image. At 1920x1080 that is (1440 - 1080) / 2 = 180,
    // so p[1] = 0.5 gives 720 - 0.5 - 180 = 539.5. For 4:3 sizes the term is zero.
    in->cy = float(p[1] * full_height - 0.5 - (full_height - height) * 0.5);
    in->fx = float(p[2] * double(width));
    // Uses the uncropped height, because cutting rows away moves the centre but does not change
    // the focal length.
    in->fy = float(p[3] * full_height);
    Copy_Distortion(p, raw.metric_radius, in);
}

// The projection functions also use the null result as a range check: just the depth and colour
// types may index the extrinsics table.
const k4a_calibration_camera_t *Camera_Of(const k4a_calibration_t *c, k4a_calibration_type_t type)
{
    if (type == K4A_CALIBRATION_TYPE_DEPTH)
        return &c->depth_camera_calibration;
    if (type == K4A_CALIBRATION_TYPE_COLOR)
        return &c->color_camera_calibration;
    return nullptr;
}
}  // namespace

bool k4a_lens::Depth_Window(k4a_depth_mode_t mode, int *crop_x, int *crop_y, int *binning)
{
    Depth_Mode_Geometry g;
    if (!Depth_Geometry(mode, &g))
        return false;
    *crop_x = g.crop_x;
    *crop_y = g.crop_y;
    *binning = g.binning;
    return true;
}

// Callers outside this file use the result to validate a mode as well as to get its size. The
// outputs are written only on success.
bool k4a_depth_mode_size(k4a_depth_mode_t mode, int *width, int *height)
{
    Depth_Mode_Geometry g;
    if (!Depth_Geometry(mode, &g))
        return false;
    *width = g.width;
    *height = g.height;
    return true;
}

bool k4a_color_resolution_size(k4a_color_resolution_t resolution, int *width, int *height)
{
    // Ordered by resolution code, starting with 720P at code 1. K4A_COLOR_RESOLUTION_OFF is 0,
    // becomes index -1 and is refused.
    static const int sizes[][2] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {2048, 1536}, {3840, 2160}, {4096, 3072}};
    const int index = int(resolution) - 1;
    if (index < 0 || index >= 6)
        return false;
    *width = sizes[index][0];
    *height = sizes[index][1];
    return true;
}

// Works on a local copy and writes *calibration only at the end, so a failure leaves the caller's
// data alone. A depth mode is required. Colour may be off, but the block must still describe the
// colour camera, since its pose enters the extrinsics.
k4a_result_t k4a_calibration_get_from_raw(const char *raw, size_t raw_size, k4a_depth_mode_t depth_mode,
                                          k4a_color_resolution_t color_resolution, k4a_calibration_t *calibration)
{
    if (!raw || raw_size == 0 || !calibration)
        return K4A_RESULT_FAILED;
    Depth_Mode_Geometry depth_geometry;
    if (!Depth_Geometry(depth_mode, &depth_geometry))
        return K4A_RESULT_FAILED;
    int color_width = 0, color_height = 0;
    if (color_resolution != K4A_COLOR_RESOLUTION_OFF &&
        !k4a_color_resolution_size(color_resolution, &color_width, &color_height))
        return K4A_RESULT_FAILED;

    // The text ends at the first zero byte or at raw_size. The size reported by
    // k4a_device_get_raw_calibration counts the terminator, which must not reach the JSON parser.
    size_t length = 0;
    while (length < raw_size && raw[length] != '\0')
        ++length;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(raw, int(length)), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return K4A_RESULT_FAILED;
    const QJsonArray cameras =
        document.object().value("CalibrationInformation").toObject().value("Cameras").toArray();

    Raw_Camera depth, color;
    if (!Find_Camera(cameras, "CALIBRATION_CameraPurposeDepth", "CALIBRATION_CameraLocationD0", &depth) ||
        !Find_Camera(cameras, "CALIBRATION_CameraPurposePhotoVideo", "CALIBRATION_CameraLocationPV0", &color))
        return K4A_RESULT_FAILED;

    k4a_calibration_t out;
    std::memset(&out, 0, sizeof(out));
    out.depth_mode = depth_mode;
    out.color_resolution = color_resolution;

    // Both poses lead from a common reference frame to a camera. Depth to colour therefore goes
    // back from depth to the reference and on from there to colour.
    const k4a_calibration_extrinsics_t reference_to_depth = depth.from_reference;
    const k4a_calibration_extrinsics_t depth_to_color =
        k4a_lens::Compose(color.from_reference, k4a_lens::Inverse(reference_to_depth));
    // Indexed as [source][target] with 0 for depth and 1 for colour, the way the projection
    // functions read it.
    out.extrinsics[0][0] = k4a_lens::Identity();
    out.extrinsics[1][1] = k4a_lens::Identity();
    out.extrinsics[0][1] = depth_to_color;
    out.extrinsics[1][0] = k4a_lens::Inverse(depth_to_color);

    k4a_calibration_camera_t &dc = out.depth_camera_calibration;
    dc.extrinsics = k4a_lens::Identity();
    dc.resolution_width = depth_geometry.width;
    dc.resolution_height = depth_geometry.height;
    Depth_Intrinsics(depth, depth_geometry, &dc.intrinsics);

    k4a_calibration_camera_t &cc = out.color_camera_calibration;
    cc.extrinsics = depth_to_color;
    cc.resolution_width = color_width;
    cc.resolution_height = color_height;
    // With colour off, the size and intrinsics stay zero from the memset, while the extrinsics are
    // still filled in.
    if (color_resolution != K4A_COLOR_RESOLUTION_OFF)
        Color_Intrinsics(color, color_width, color_height, &cc.intrinsics);

    // The parameters were so far only known to be finite. Zero or negative focal lengths are
    // refused here, the colour pair only when colour is on, because otherwise it is zero by
    // design.
    if (dc.intrinsics.fx <= 0.0f || dc.intrinsics.fy <= 0.0f)
        return K4A_RESULT_FAILED;
    if (color_resolution != K4A_COLOR_RESOLUTION_OFF && (cc.intrinsics.fx <= 0.0f || cc.intrinsics.fy <= 0.0f))
        return K4A_RESULT_FAILED;
    *calibration = out;
    return K4A_RESULT_SUCCEEDED;
}

// The result reports bad arguments only. A point that has no pixel still returns
// K4A_RESULT_SUCCEEDED, with *valid 0 and the pixel set to (0, 0).
k4a_result_t k4a_calibration_3d_to_2d(const k4a_calibration_t *calibration, const float point_mm[3],
                                      k4a_calibration_type_t source, k4a_calibration_type_t target, float pixel[2],
                                      int *valid)
{
    const k4a_calibration_camera_t *camera = calibration ? Camera_Of(calibration, target) : nullptr;
    if (!camera || !Camera_Of(calibration, source) || !point_mm || !pixel || !valid)
        return K4A_RESULT_FAILED;
    float p[3];
    k4a_lens::Apply(calibration->extrinsics[source][target], point_mm, p);
    // The depth test comes first in the && chain, so a point in or behind the camera plane never
    // reaches the division by p[2].
    double u = 0.0, v = 0.0;
    *valid = p[2] > 0.0f && k4a_lens::Project(camera->intrinsics, p[0] / p[2], p[1] / p[2], &u, &v);
    pixel[0] = *valid ? float(u) : 0.0f;
    pixel[1] = *valid ? float(v) : 0.0f;
    return K4A_RESULT_SUCCEEDED;
}

k4a_result_t k4a_calibration_2d_to_3d(const k4a_calibration_t *calibration, const float pixel[2], float depth_mm,
                                      k4a_calibration_type_t source, k4a_calibration_type_t target, float point_mm[3],
                                      int *valid)
{
    // Here the lens is that of the source camera, since the pixel is unprojected before the point
    // changes frames.
    const k4a_calibration_camera_t *camera = calibration ? Camera_Of(calibration, source) : nullptr;
    if (!camera || !Camera_Of(calibration, target) || !pixel || !point_mm || !valid)
        return K4A_RESULT_FAILED;
    double x = 0.0, y = 0.0;
    *valid = depth_mm > 0.0f && k4a_lens::Unproject(camera->intrinsics, pixel[0], pixel[1], &x, &y);
    if (!*valid)
    {
        point_mm[0] = point_mm[1] = point_mm[2] = 0.0f;
        return K4A_RESULT_SUCCEEDED;
    }
    // Unproject yields coordinates at distance 1, so depth_mm is the z coordinate and not the
    // length of the ray. With x = 0.1 and a depth of 2000 the point has X = 200 and Z = 2000.
    const float p[3] = {float(x * depth_mm), float(y * depth_mm), depth_mm};
    k4a_lens::Apply(calibration->extrinsics[source][target], p, point_mm);
    return K4A_RESULT_SUCCEEDED;
}

k4a_result_t k4a_calibration_2d_to_2d(const k4a_calibration_t *calibration, const float source_pixel[2],
                                      float depth_mm, k4a_calibration_type_t source,
                                      k4a_calibration_type_t target, float target_pixel[2], int *valid)
{
    // Only these two are used here directly; the remaining arguments are checked by the call
    // below.
    if (!target_pixel || !valid)
        return K4A_RESULT_FAILED;
    float point[3];
    if (k4a_calibration_2d_to_3d(calibration, source_pixel, depth_mm, source, target, point, valid) !=
        K4A_RESULT_SUCCEEDED)
        return K4A_RESULT_FAILED;
    if (!*valid)
    {
        target_pixel[0] = target_pixel[1] = 0.0f;
        return K4A_RESULT_SUCCEEDED;
    }
    // The point is already in the target frame, hence target for both types, which selects the
    // identity. This call sets *valid anew, so a pixel counts as valid only if both steps succeed.
    return k4a_calibration_3d_to_2d(calibration, point, target, target, target_pixel, valid);
}
