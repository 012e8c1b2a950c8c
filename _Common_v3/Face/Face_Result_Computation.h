#pragma once

#include "GL_Render_Record.h"

#include <cml/cml.h>
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

// What one run of the face feature gives.
struct Face_Feature_Output
{
    int face_count = 0;                       // face boxes found
    float box[4] = {0, 0, 0, 0};              // first box: x, y, width, height
    std::vector<cml::vector2f> landmarks;
    std::vector<float> landmark_confidences;  // one per landmark
    float rotation[4] = {0, 0, 0, 1};         // pose quaternion x, y, z, w
    float translation[3] = {0, 0, 0};
    std::vector<float> coefficients;          // expressions; capped and mirrored in place
};

// The frame the feature ran on.
struct Face_Frame_Input
{
    int32_t sensor_id = -1;
    double timestamp = 0.0;
    int32_t occlusion_count = 0;              // other body parts over the face: 2 halves, 3 voids
    const float *sensor_transform = nullptr;  // 16 floats, column-major camera to world
    cv::Mat image;                            // 3 bytes per pixel, blue-green-red
    int image_height = 0;                     // height the tracker was set up for
};

// Turns the face feature's output into the tracker's result record: face box, weighted
// landmarks, world pose, quality, validity and the expression set handed on, which holds
// the last valid set while the face is not valid.
class Face_Result_Computation
{
public:
    void Compute(const Face_Frame_Input &frame, Face_Feature_Output &output, GL_Render_Record &result) const;

    float Translation_Scale = 0.01f;          // feature translation to metres
    float Confidence_Threshold = 0.15f;
    float Landmark_Confidence_Scale = 0.01f;
    float Box_Height_Min = 80.0f, Box_Height_Max = 120.0f;
    float Tilt_Min = 25.0f, Tilt_Max = 45.0f;
    float Brightness_Min = 20.0f, Brightness_Max = 60.0f;
    float Quality_Floor = 0.2f;
    bool Mouth_Close_Cap = true;
    float Mouth_Close_Factor = 1.3f;
    bool Mirror_Expressions = true;

private:
    void Face_Steps(const Face_Frame_Input &frame, Face_Feature_Output &output, GL_Render_Record &result) const;
    void Pose_Steps(const Face_Frame_Input &frame, const Face_Feature_Output &output, GL_Render_Record &result) const;
    void Brightness_Step(const cv::Mat &image, GL_Render_Record &result) const;
    void Cap_Mouth_Close(std::vector<float> &coefficients) const;
    static void Expression_Steps(const std::vector<float> &coefficients, GL_Render_Record &result);
    double Linear_Factor(double value, double low, double high) const;
};

// Mean HSV value of a blue-green-red 8-bit image; the first channel's mean otherwise.
float Mean_Image_Brightness(const cv::Mat &image);

// Swaps every left/right pair of the 53 expression coefficients in place (pairs past the
// end of a shorter list are left alone).
void Mirror_Expression_Coefficients(std::vector<float> &coefficients);
