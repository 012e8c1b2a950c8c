#pragma once

#include "Faces_Record.h"
#include "Perf_Timer.h"

#include <cml/cml.h>
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace facedetect {
class Frontal_Detector;
}

// Finds one face per tracked body in a colour or infrared frame: a square crop round the
// body's head joint, turned upright by the head's roll, is searched with a frontal face
// detector, and the face box, its turned box and 68 landmarks land in the sensor's face
// list in image pixels. One pass at a time per detector; no lock is taken.
class Sensor_Face_Detector
{
public:
    // Both pointers belong to the sensor and must outlive the detector: the sensor's face
    // output and the timestamp (seconds) of its current points frame, copied into every
    // face found. Loads the frontal face detector.
    Sensor_Face_Detector(Faces_Record *face_results, const double *points_timestamp);
    ~Sensor_Face_Detector();

    Sensor_Face_Detector(const Sensor_Face_Detector &) = delete;
    Sensor_Face_Detector &operator=(const Sensor_Face_Detector &) = delete;

    // Colour frame, 3 bytes per pixel blue-green-red, rows packed. Entry i of the neck and
    // head lists is body i's Neck and Head joint in 0..1 of the image size (lists of equal
    // length).
    void Detect_Faces_Color(int sensor_type, uint8_t *image, int width, int height,
                            std::vector<cml::vector2f> neck_points, std::vector<cml::vector2f> head_points);

    // Infrared frame, one 16-bit value per pixel, rows packed.
    void Detect_Faces_IR(int sensor_type, uint16_t *image, int width, int height,
                         std::vector<cml::vector2f> neck_points, std::vector<cml::vector2f> head_points);

    // Replaces the frontal face detector (the default searches with a Haar cascade).
    void Set_Frontal_Detector(std::unique_ptr<facedetect::Frontal_Detector> detector);

    // Seconds of the last pass.
    double Last_Pass_Duration() const { return pass_duration; }

    static const int Result_Buffer_Bytes = 0x20000;

private:
    bool Can_Run(const void *image, int width, int height) const;
    void Run_Pass(int sensor_type, bool infrared, int width, int height,
                  std::vector<cml::vector2f> &neck_points, std::vector<cml::vector2f> &head_points);
    void Detect_Body_Face(int sensor_type, bool infrared, float crop_factor, const cml::vector2f &neck,
                          const cml::vector2f &head, zFace_raw &face);
    void Enhance_IR_Crop(int sensor_type, cv::Mat &crop);
    // Box (x, y, w, h; 0 when none) and landmarks of the first face in the crop.
    void Run_Frontal_Detector(const cv::Mat &crop, int box[4], std::vector<cml::vector2f> &landmarks);

    static float Crop_Factor(int sensor_type, bool infrared);

    Perf_Timer timer;
    Faces_Record *results;
    const double *frame_timestamp;
    std::unique_ptr<uint8_t[]> result_buffer;
    int *last_result = nullptr;
    std::unique_ptr<facedetect::Frontal_Detector> frontal_detector;
    cv::Mat frame_view;       // the caller's colour frame
    cv::Mat grey_image;       // 8-bit working image of the whole frame
    cv::Mat ir_view;          // the caller's infrared frame
    cv::Mat crop_scratch;     // turned or filtered crop before it is written back
    std::vector<cml::vector2f> crop_landmarks;
    double pass_duration = 0.0;
};
