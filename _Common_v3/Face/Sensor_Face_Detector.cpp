/*
 * Turns a colour or infrared frame into one face result per body. Both public entry points wrap
 * the caller's pixels without copying them and meet in Run_Pass, which makes one 8-bit grey image
 * and then handles the bodies in turn. A body's crop is a window onto that grey image: it is
 * turned upright, filtered if infrared and searched, and the result goes to the face entry with
 * the body's index. The working images, landmark list and result buffer are members reused from
 * body to body, so passes must not overlap.
 */
#include "Sensor_Face_Detector.h"

#include "Face_Result_Buffer.h"
#include "Haar_Frontal_Detector.h"
#include "Normalize_Contrast.h"
#include "Sensor_Type.h"

#include <QCoreApplication>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

std::string Program_Data_Folder()
{
    if (!QCoreApplication::instance())
        return std::string();
    return (QCoreApplication::applicationDirPath() + "/data").toStdString();
}

// Runs inside the constructor below, so the QCoreApplication has to exist by then for the data
// folder beside the executable to be offered to the cascade search.
std::unique_ptr<facedetect::Frontal_Detector> Default_Frontal_Detector()
{
    const std::string path = facedetect::Haar_Frontal_Detector::Find_Cascade({Program_Data_Folder()});
    return std::make_unique<facedetect::Haar_Frontal_Detector>(path);
}

} // namespace

Sensor_Face_Detector::Sensor_Face_Detector(Faces_Record *face_results, const double *points_timestamp)
    : results(face_results),
      frame_timestamp(points_timestamp),
      result_buffer(new uint8_t[Result_Buffer_Bytes]()),
      frontal_detector(Default_Frontal_Detector())
{
}

// Defined here because the header only forward-declares Frontal_Detector, and unique_ptr needs the
// complete type to delete it.
Sensor_Face_Detector::~Sensor_Face_Detector() = default;

// Takes ownership and destroys the previous detector. Null is accepted: Run_Frontal_Detector then
// yields no landmarks, and the face entries stay as Reset left them.
void Sensor_Face_Detector::Set_Frontal_Detector(std::unique_ptr<facedetect::Frontal_Detector> detector)
{
    frontal_detector = std::move(detector);
    last_result = nullptr;
}

bool Sensor_Face_Detector::Can_Run(const void *image, int width, int height) const
{
    return results && frame_timestamp && image && width > 0 && height > 0;
}

void Sensor_Face_Detector::Detect_Faces_Color(int sensor_type, uint8_t *image, int width, int height,
                                              std::vector<cml::vector2f> neck_points,
                                              std::vector<cml::vector2f> head_points)
{
    if (!Can_Run(image, width, height))
        return;
    frame_view = cv::Mat(height, width, CV_8UC3, image);
    Run_Pass(sensor_type, false, width, height, neck_points, head_points);
}

void Sensor_Face_Detector::Detect_Faces_IR(int sensor_type, uint16_t *image, int width, int height,
                                           std::vector<cml::vector2f> neck_points,
                                           std::vector<cml::vector2f> head_points)
{
    if (!Can_Run(image, width, height))
        return;
    ir_view = cv::Mat(height, width, CV_16UC1, image);
    Run_Pass(sensor_type, true, width, height, neck_points, head_points);
}

// Entries are reset up front because Detect_Body_Face returns without writing when it finds
// nothing. The joint lists are the public methods' by-value copies, so scaling them to pixels in
// place does not reach the caller.
void Sensor_Face_Detector::Run_Pass(int sensor_type, bool infrared, int width, int height,
                                    std::vector<cml::vector2f> &neck_points,
                                    std::vector<cml::vector2f> &head_points)
{
    const double start = timer.Get_Time();
    const int bodies = static_cast<int>(head_points.size());
    results->Faces.resize(bodies);
    for (zFace_raw &face : results->Faces)
        face.Reset();

    const cml::vector2f size(static_cast<float>(width), static_cast<float>(height));
    for (cml::vector2f &point : neck_points)
        point = cml::vector2f(point[0] * size[0], point[1] * size[1]);
    for (cml::vector2f &point : head_points)
        point = cml::vector2f(point[0] * size[0], point[1] * size[1]);

    // convertTo saturates: at 0.005 a raw value of 10000 becomes 50, and values from 51000 up
    // become 255.
    if (infrared)
        ir_view.convertTo(grey_image, CV_8U, 0.005, 0.0);
    else
        cv::cvtColor(frame_view, grey_image, cv::COLOR_BGR2GRAY);

    const float crop_factor = Crop_Factor(sensor_type, infrared);
    for (int i = 0; i < bodies && i < static_cast<int>(neck_points.size()); ++i)
        Detect_Body_Face(sensor_type, infrared, crop_factor, neck_points[i], head_points[i], results->Faces[i]);

    pass_duration = timer.Get_Time() - start;
    results->Detection_Rate = static_cast<float>(1.0 / pass_duration);
}

// The factor scales the neck-to-head distance, and the product is half the crop's side: at 1.5 the
// square is three times that distance wide.
float Sensor_Face_Detector::Crop_Factor(int sensor_type, bool infrared)
{
    if (infrared)
        return sensor_type == Sensor_Type_Kinect_v1 ? 0.9f : 1.0f;
    switch (sensor_type) {
        case Sensor_Type_Kinect_v1: return 0.7f;
        case Sensor_Type_Kinect_v2: return 0.9f;
        case Sensor_Type_Orbbec_Astra: return 1.5f;
        default: return 1.0f;
    }
}

void Sensor_Face_Detector::Detect_Body_Face(int sensor_type, bool infrared, float crop_factor,
                                            const cml::vector2f &neck, const cml::vector2f &head,
                                            zFace_raw &face)
{
    // With the neck at (320, 340), the head at (320, 240) and a factor of 1.5, the distance is
    // 100, c is 150 and the 300-pixel square starts at (170, 90).
    const cml::vector2f d = head - neck;
    const float c = d.length() * crop_factor;
    const int side = static_cast<int>(2.0f * c);
    const cv::Rect wanted(static_cast<int>(head[0] - side * 0.5f), static_cast<int>(head[1] - side * 0.5f),
                          side, side);
    // Clipping can leave a smaller, non-square crop. It is empty when the square lies outside the
    // image or when neck and head coincide.
    const cv::Rect crop_rect = wanted & cv::Rect(0, 0, grey_image.cols, grey_image.rows);
    if (crop_rect.width < 1 || crop_rect.height < 1)
        return;
    cv::Mat crop = grey_image(crop_rect);

    // Image y grows downwards, so a neck straight below the head gives 0 degrees. A neck at (90,
    // 200) with the head at (100, 100) gives about +5.7, which OpenCV turns counter-clockwise,
    // bringing the head back above the neck.
    const float angle = -57.29578f * std::atan2(neck[0] - head[0], neck[1] - head[1]);
    const cv::Mat rotation = cv::getRotationMatrix2D(
        cv::Point2f(crop.cols * 0.5f, crop.rows * 0.5f), angle, 1.0);
    // warpAffine cannot work in place, hence the detour through crop_scratch. The copy back writes
    // into grey_image, whose pixels crop shares.
    cv::warpAffine(crop, crop_scratch, rotation, crop.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0));
    crop_scratch.copyTo(crop);
    if (infrared)
        Enhance_IR_Crop(sensor_type, crop);

    int box[4] = {0, 0, 0, 0};
    Run_Frontal_Detector(crop, box, crop_landmarks);
    // Landmarks double as the success flag: without them the box is still zero and the entry stays
    // reset.
    if (crop_landmarks.empty())
        return;

    cv::RotatedRect turned(cv::Point2f(static_cast<float>(box[0]), static_cast<float>(box[1])),
                           cv::Size2f(static_cast<float>(box[2]), static_cast<float>(box[3])), angle);
    const cv::Rect bounds = turned.boundingRect();
    const float half = c * 0.5f;
    const int left = static_cast<int>(bounds.x + (head[0] - half));
    const int top = static_cast<int>((head[1] - half) + bounds.y);
    turned.center += cv::Point2f(head[0] - half, head[1] - half);
    const cml::vector2f landmark_shift(head[0] - c, head[1] - c);

    face.is_valid = true;
    face.timestamp = *frame_timestamp;
    face.box_corners[0].set(float(left), float(top));
    face.box_corners[1].set(float(left + bounds.width), float(top));
    face.box_corners[2].set(float(left + bounds.width), float(top + bounds.height));
    face.box_corners[3].set(float(left), float(top + bounds.height));
    cv::Point2f corners[4];
    turned.points(corners);
    for (int k = 0; k < 4; ++k)
        face.rotated_box_corners[k].set(corners[k].x, corners[k].y);
    face.landmarks_2D.resize(crop_landmarks.size());
    for (size_t k = 0; k < crop_landmarks.size(); ++k)
        face.landmarks_2D[k] = crop_landmarks[k] + landmark_shift;
    face.landmarks_3D.assign(face.landmarks_2D.size(), cml::vector3f(0.0f, 0.0f, 0.0f));
}

// Kinect_v1 and Orbbec_Astra crops get a 3 by 3 median and histogram equalisation before the
// contrast step, Kinect_v2 crops the contrast step alone, and other sensors' crops stay unchanged.
// The result must end in crop, which the detector reads.
void Sensor_Face_Detector::Enhance_IR_Crop(int sensor_type, cv::Mat &crop)
{
    if (sensor_type == Sensor_Type_Kinect_v1 || sensor_type == Sensor_Type_Orbbec_Astra) {
        cv::medianBlur(crop, crop_scratch, 3);
        cv::equalizeHist(crop_scratch, crop_scratch);
        Normalize_Contrast(crop_scratch, crop_scratch);
        crop_scratch.copyTo(crop);
    } else if (sensor_type == Sensor_Type_Kinect_v2) {
        Normalize_Contrast(crop, crop);
    }
}

void Sensor_Face_Detector::Run_Frontal_Detector(const cv::Mat &crop, int box[4],
                                                std::vector<cml::vector2f> &landmarks)
{
    landmarks.clear();
    if (!frontal_detector)
        return;
    facedetect::Search_Options options;
    options.scale = 1.2f;
    options.min_neighbors = 2;
    options.min_object_width = 4;
    options.max_object_width = 0;
    options.landmarks = true;
    // Rows of the crop lie a full frame row apart, so the step is passed besides the width: a
    // 300-pixel crop of a 1920-pixel frame has a step of 1920 bytes.
    last_result = frontal_detector->Detect(result_buffer.get(), crop.data, crop.cols, crop.rows,
                                           static_cast<int>(crop.step), options);
    if (facedetect::Result_Face_Count(last_result) <= 0)
        return;
    // Takes the first face even if there are several, and copies it out before the next body's
    // search reuses the buffer.
    const facedetect::Face face = facedetect::Read_Result_Face(last_result, 0);
    box[0] = face.x;
    box[1] = face.y;
    box[2] = face.width;
    box[3] = face.height;
    landmarks.reserve(facedetect::Landmark_Count);
    for (const auto &point : face.landmarks)
        landmarks.emplace_back(static_cast<float>(point[0]), static_cast<float>(point[1]));
}
