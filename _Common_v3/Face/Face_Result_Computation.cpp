/*
 * Turns one run of the face feature into a GL_Render_Record. Compute calls Face_Steps only when a
 * face was found, but Expression_Steps in both cases, so expressions go on without a face. Within
 * Face_Steps the order matters: Pose_Steps sets the head angle and face height that the weights
 * use, and Brightness_Step clamps the box already stored in face_values. The record also carries
 * state between frames, the last confident coefficients, so a held expression needs the same
 * record passed in again.
 */
#include "Face_Result_Computation.h"

#include <opencv2/core.hpp>


#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Positions in the coefficient list. Neither index occurs in the mirror pairs, so mirroring leaves
// both values where they are.
constexpr int Jaw_Open = 26;
constexpr int Mouth_Close = 28;

cml::matrix44f_c Rotation_Matrix(const float quaternion[4])
{
    // The feature's frame turned to ours: y and z flipped.
    const cml::quaternionf_p q(quaternion[0], -quaternion[1], -quaternion[2], quaternion[3]);
    cml::matrix44f_c rotation;
    cml::matrix_rotation_quaternion(rotation, q);
    return rotation;
}

// Truncation toward zero of a value from the feature; NaN and values past the int range are
// kept in range.
int32_t Truncate(float value)
{
    // NaN is the only value unequal to itself. The clamp below compares and would let it through
    // to the cast, whose result would then be undefined.
    if (!(value == value))
        return 0;
    return static_cast<int32_t>(std::clamp(value, -1.0e9f, 1.0e9f));
}

float Landmark_Weight(float tilt, int occlusion, float tilt_min, float tilt_max)
{
    // With limits 25 and 45 a tilt of 35 gives 1 - 10 / 20 = 0.5, and an occlusion count of 2
    // halves that to 0.25. The two limits must differ, as their difference is the divisor.
    const float turned = std::clamp(1.0f - (tilt - tilt_min) / (tilt_max - tilt_min), 0.0f, 1.0f);
    const float covered = occlusion <= 1 ? 1.0f : (occlusion == 2 ? 0.5f : 0.0f);
    return turned * covered;
}

} // namespace

void Face_Result_Computation::Compute(const Face_Frame_Input &frame, Face_Feature_Output &output,
                                      GL_Render_Record &result) const
{
    if (output.face_count > 0) {
        Face_Steps(frame, output, result);
    } else {
        // This branch leaves box, pose and landmarks as the record held them, so readers have to
        // test is_valid first.
        result.blend_factor = 0.0f;
        result.is_valid = false;
    }
    result.blend_factor = std::clamp(result.blend_factor, 0.0f, 1.0f);
    // Must come last: Face_Steps caps and mirrors the coefficients in place and decides the blend
    // factor used here.
    Expression_Steps(output.coefficients, result);
}

void Face_Result_Computation::Face_Steps(const Face_Frame_Input &frame, Face_Feature_Output &output,
                                         GL_Render_Record &result) const
{
    // Moves the corner in by one pixel and takes one off each extent: x 10.6 and width 100.2
    // become 11 and 99.
    for (int k = 0; k < 4; ++k)
        result.face_values[k] = Truncate(output.box[k] + (k < 2 ? 1.0f : -1.0f));
    Pose_Steps(frame, output, result);
    Brightness_Step(frame.image, result);

    const float weight = Landmark_Weight(result.head_angle, frame.occlusion_count, Tilt_Min, Tilt_Max);
    result.sensor_id = frame.sensor_id;
    result.timestamp = frame.timestamp;
    const size_t count = output.landmarks.size();
    result.landmark_confidences.resize(count);
    result.landmarks.resize(count);
    result.landmark_confidence = 0.0f;
    // The total is a scaled sum, not a mean, so it grows with the number of landmarks: 126
    // landmarks of confidence 0.5 at weight 1 give 0.63. A landmark without a confidence counts as
    // 0.
    for (size_t i = 0; i < count; ++i) {
        const float confidence = i < output.landmark_confidences.size() ? output.landmark_confidences[i] : 0.0f;
        result.landmark_confidences[i] = weight * confidence;
        result.landmarks[i] = output.landmarks[i];
        result.landmark_confidence += weight * confidence * Landmark_Confidence_Scale;
    }

    const double size = Linear_Factor(result.face_height_px, Box_Height_Min, Box_Height_Max);
    // Falls from 1 at Tilt_Min to the floor at Tilt_Max; with the default limits 35 degrees gives
    // 1 - 10 * 0.8 / 20 = 0.6.
    const double tilt = std::clamp(1.0 - (double(result.head_angle) - Tilt_Min) * (1.0 - Quality_Floor) /
                                             (double(Tilt_Max) - Tilt_Min),
                                   double(Quality_Floor), 1.0);
    const double brightness = Linear_Factor(result.brightness, Brightness_Min, Brightness_Max);
    result.confidence = float(tilt) * float(brightness) * float(size) * result.landmark_confidence;

    Cap_Mouth_Close(output.coefficients);
    if (Mirror_Expressions)
        Mirror_Expression_Coefficients(output.coefficients);
    // Validity rests on the landmark sum alone; size and brightness lower only the reported
    // confidence.
    result.is_valid = result.landmark_confidence >= Confidence_Threshold;
    result.blend_factor = result.is_valid ? 1.0f : 0.0f;
}

// Rises from the floor at low to 1 at high.
double Face_Result_Computation::Linear_Factor(double value, double low, double high) const
{
    // With the default floor of 0.2, a height of 100 between 80 and 120 gives 20 * 0.8 / 40 + 0.2
    // = 0.6.
    return std::clamp((value - low) * (1.0 - Quality_Floor) / (high - low) + Quality_Floor, double(Quality_Floor),
                      1.0);
}

void Face_Result_Computation::Pose_Steps(const Face_Frame_Input &frame, const Face_Feature_Output &output,
                                         GL_Render_Record &result) const
{
    const cml::matrix44f_c rotation = Rotation_Matrix(output.rotation);
    const cml::vector3f t(output.translation[0] * Translation_Scale, output.translation[1] * Translation_Scale,
                          output.translation[2] * Translation_Scale);
    cml::matrix44f_c pose = rotation;
    // Elements 12 to 14 are the translation column in column-major storage.
    pose.data()[12] = t[0];
    pose.data()[13] = t[1];
    pose.data()[14] = t[2];

    const float box_height = output.box[3];
    result.face_height_px = box_height;
    result.face_height_relative = frame.image_height > 0 ? box_height / float(frame.image_height) : 0.0f;
    const float *r = rotation.data();
    // Angle in degrees between the turned z axis (third column) and the z axis. Rolling the head
    // about its own z axis does not change it.
    result.head_angle = std::atan2(std::sqrt(r[8] * r[8] + r[9] * r[9]), r[10]) * 57.29578f;

    cml::matrix44f_c sensor;
    // Without a transform the results stay in camera space.
    if (frame.sensor_transform)
        sensor = cml::matrix44f_c(frame.sensor_transform);
    else
        sensor.identity();
    cml::matrix44f_c sensor_rotation = sensor;
    sensor_rotation.data()[12] = sensor_rotation.data()[13] = sensor_rotation.data()[14] = 0.0f;
    result.head_position = cml::transform_point(sensor, t);
    result.head_pose = sensor * pose;
    result.head_rotation = sensor_rotation * rotation;
}

void Face_Result_Computation::Brightness_Step(const cv::Mat &image, GL_Render_Record &result) const
{
    // Points into the record, so the clamping below also changes the box that is handed on.
    int32_t *box = result.face_values;
    if (box[2] < 2 || box[3] < 2) {
        result.brightness = 0.0f;
        return;
    }
    const int limits[2] = {image.cols, image.rows};
    for (int axis = 0; axis < 2; ++axis) {
        int32_t &start = box[axis];
        int32_t &extent = box[axis + 2];
        if (start < 0)
            start = 0;
        if (start > limits[axis])
            start = limits[axis] - 1;
        if (int64_t(start) + extent > limits[axis])
            extent = limits[axis] - start;
    }
    // A box left without pixels (on the image's edge, or no image) has no brightness.
    if (box[2] <= 0 || box[3] <= 0 || image.empty()) {
        result.brightness = 0.0f;
        return;
    }
    result.brightness = Mean_Image_Brightness(image(cv::Rect(box[0], box[1], box[2], box[3])));
}

void Face_Result_Computation::Cap_Mouth_Close(std::vector<float> &coefficients) const
{
    // Testing the higher index covers both. Jaw 0.2 and mouth 0.5 give a mouth value of 1.3 * 0.2
    // = 0.26.
    if (Mouth_Close_Cap && coefficients.size() > size_t(Mouth_Close) &&
        coefficients[Mouth_Close] > coefficients[Jaw_Open])
        coefficients[Mouth_Close] = Mouth_Close_Factor * coefficients[Jaw_Open];
}

void Face_Result_Computation::Expression_Steps(const std::vector<float> &coefficients, GL_Render_Record &result)
{
    std::vector<float> &handed_on = result.expression_coefficients;
    std::vector<float> &held = result.last_confident_coefficients;
    // A changed coefficient count clears the held set as well, so nothing is held until the next
    // valid face.
    if (handed_on.size() != coefficients.size() || held.size() != coefficients.size()) {
        handed_on.assign(coefficients.size(), 0.0f);
        held.assign(coefficients.size(), 0.0f);
    }
    const float blend = result.blend_factor;
    // The exact comparison works because Face_Steps stores exactly 1 or 0. At 0 the held set is
    // handed on.
    if (blend == 1.0f)
        held = coefficients;
    for (size_t i = 0; i < coefficients.size(); ++i)
        handed_on[i] = (1.0f - blend) * held[i] + blend * coefficients[i];
}

float Mean_Image_Brightness(const cv::Mat &image)
{
    if (image.empty())
        return 0.0f;
    if (image.type() == CV_8UC3) {
        // The HSV value of a pixel is its largest channel; no full conversion is needed.
        uint64_t sum = 0;
        // Goes row by row because a cut-out view has gaps between its rows.
        for (int y = 0; y < image.rows; ++y) {
            const uint8_t *pixel = image.ptr<uint8_t>(y);
            for (int x = 0; x < image.cols; ++x, pixel += 3)
                sum += std::max(pixel[0], std::max(pixel[1], pixel[2]));
        }
        return static_cast<float>(double(sum) / (double(image.rows) * image.cols));
    }
    return static_cast<float>(cv::mean(image)[0]);
}

void Mirror_Expression_Coefficients(std::vector<float> &coefficients)
{
    // Each index occurs in at most one pair, so a second call restores the list. The second index
    // is the larger one, so testing it covers both.
    static const std::pair<int, int> pairs[] = {
        {0, 1},   {2, 3},   {4, 5},   {6, 7},   {8, 9},   {10, 11}, {12, 13}, {14, 15},
        {16, 17}, {18, 19}, {20, 21}, {22, 23}, {25, 27}, {29, 30}, {31, 32}, {34, 40},
        {35, 36}, {37, 38}, {45, 46}, {47, 48}, {49, 50}, {51, 52}};
    for (const auto &pair : pairs)
        if (size_t(pair.second) < coefficients.size())
            std::swap(coefficients[pair.first], coefficients[pair.second]);
}
