// The AR SDK's body-pose feature: stream and feature creation, configuration, output
// binding and one run per image. No lock of its own: the owner holds Body_SDK_Mutex.
#pragma once

#include <nvar/NvAR_Api.h>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>
#include <vector>

class Nv_Body_Engine {
public:
    Nv_Body_Engine();
    ~Nv_Body_Engine();
    Nv_Body_Engine(const Nv_Body_Engine&) = delete;
    Nv_Body_Engine& operator=(const Nv_Body_Engine&) = delete;

    // 0 success, 3 stream or load failure, 5 feature creation failure, 6 a value refused.
    int Create_Features(const std::string& model_folder, uint32_t batch_size);
    // Allocates the model-box input image on the GPU; false on failure.
    bool Allocate_Input_Image();
    // 0, or 6 when a binding fails.
    int Init_Keypoint_IO(nvar::NvCVImage& input);
    bool Run_Keypoints(const cv::Mat& image, nvar::NvAR_Point2f* keypoints, nvar::NvAR_Point3f* keypoints_3D,
                       nvar::NvAR_Quaternion* joint_angles, nvar::NvAR_TrackingBBoxes& tracking);
    float Get_Average_Confidence() const;
    void Clear_IO();
    void Release();

    void Set_Temporal(bool on) { temporal = on; }
    void Set_Mode(uint32_t mode) { sdk_mode = mode; }
    void Set_Use_Cuda_Graph(bool on) { use_cuda_graph = on; }
    void Set_Tracking(bool track, uint32_t shadow_age, uint32_t probation, uint32_t max_targets);
    void Set_Feature_Keypoints() { feature_kind = 1; }
    // Also sets the feature's focal length: 0, or 6 when refused.
    int Set_Focal_Length(float focal);
    // The feature's focal length, or -1 without a feature or when it cannot be read.
    float Read_Focal_Length() const;

    uint32_t Keypoint_Count() const { return keypoint_count; }

    int32_t input_width = 960;
    int32_t input_height = 544;
    int32_t input_pitch = 2880;
    nvar::NvCVImage input_image;
    nvar::NvCVImage staging_image;
    nvar::NvAR_FeatureHandle feature = nullptr;
    std::vector<nvar::NvAR_Point2f> keypoints;
    std::vector<float> keypoint_confidences;
    std::vector<nvar::NvAR_Point3f> keypoints_3D;
    std::vector<nvar::NvAR_Quaternion> joint_angles;
    nvar::CUstream stream = nullptr;
    std::vector<nvar::NvAR_Rect> boxes;
    std::vector<float> box_confidences;
    nvar::NvAR_BBoxes box_list = {nullptr, 0, 0};
    nvar::NvAR_TrackingBBoxes tracking_list = {nullptr, 0, 0};
    std::vector<nvar::NvAR_TrackingBBox> tracking_boxes;
    uint32_t batch_size = 1;
    uint32_t sdk_mode = 1;
    uint32_t keypoint_count = 0;
    std::vector<nvar::NvAR_Point3f> reference_pose;
    bool temporal = true;
    bool own_model_folder_switch = false;
    std::string own_model_folder;
    float focal_length = 800.0f;
    bool use_cuda_graph = true;
    bool full_body_only = true;
    bool postprocess_joint_angles = false;
    bool track_people = false;
    uint32_t shadow_tracking_age = 90;
    uint32_t probation_age = 10;
    uint32_t max_targets_tracked = 30;
    int32_t feature_kind = 1;

private:
    // Passes status 0; otherwise prints the SDK's text with the site number and fails.
    static bool Check(nvar::NvCV_Status status, int site);
    int Configure_Feature(const std::string& model_folder);
    int Bind_Box_Outputs();
};
