// Camera images to 2D and 3D bodies of the 31-joint skeleton with the AR SDK's body-pose
// feature: ten frame slots, a 960 x 544 letterboxed model box, key-point conversion and
// depth smoothing per track. Also the static checks whether the SDK can run here.
#pragma once

#include "Body_Centroid_Filter.h"
#include "Body_Metatypes.h"
#include "Nv_Body_Engine.h"
#include "Perf_Timer.h"
#include "zBody.h"
#include "zUnifiedFrame.h"

#include <opencv2/core/mat.hpp>

#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <vector>

// Every call into the SDK's body feature, process-wide; taken after a tracker's own mutex.
extern QMutex Body_SDK_Mutex;

class zBody_HumanPose_Nvidia : public QThread {
    Q_OBJECT

public:
    struct Body_Frame_Slot {
        int32_t id = -1;  // -1: free
        int32_t sensor_type = 0;
        float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        double timestamp = 0.0;
        bool infrared = false;
        std::vector<uint8_t> pixels;
        int32_t width = 0;
        int32_t height = 0;
    };

    static constexpr int Slot_Count = 10;
    static constexpr float Required_SDK_Version = 0.82f;

    zBody_HumanPose_Nvidia(QObject* parent, uint8_t multi_person, uint8_t sdk_mode_flag, uint8_t temporal,
                           uint8_t threaded);
    ~zBody_HumanPose_Nvidia() override;

    // Whether the GPU description (the display adapters when empty) names an RTX model.
    static bool Is_RTX_GPU(QString description);
    static bool Is_AR_SDK_Available(bool log_version);
    static float Read_AR_SDK_Version(bool log_version);
    static float Stored_SDK_Version();

    bool Initialize(bool multi_person);
    void Add_Frame(int32_t sensor_id, int32_t sensor_type, double timestamp, const uint8_t* image, int32_t width,
                   int32_t height, bool infrared, const float* transform);
    void Set_Focal_Length(float focal);
    void Set_Principal_Point_Correction(float dx, float dy);
    float Get_Focal_Length();
    void Set_Outputs(bool unified);

    // Letterboxes into a box of W x H; an empty result for an empty image or sizes <= 0.
    static cv::Mat Letterbox_Image(const cv::Mat& image, int box_width, int box_height, const cv::Scalar& border,
                                   int& offset_x, int& offset_y, float& scale);
    static cv::Mat Stretch_Contrast_Clip_One_Percent(const cv::Mat& image);

    void Process_Frame(int slot);
    void Keypoints_To_Body_2D(int person, int32_t sensor_id, int32_t sensor_type, double timestamp, int offset_x,
                              int offset_y, float scale);
    void Keypoints_To_Body_3D(int person, int32_t sensor_id, int32_t sensor_type, double timestamp,
                              const float* transform, int32_t width, int32_t height);
    void Fill_Unified_Persons(int count, int32_t sensor_id, double timestamp, int offset_x, int offset_y, float scale);
    void Fill_NV_Bodies(int count);
    void Smooth_Body_Depth();

    // Settings and state.
    bool nv_body_output = false;
    bool unified_output = false;
    bool threaded;
    int32_t loop_sleep = 5;
    int32_t attempt_limit = 5;
    float focal_length = 800.7904f;
    float pp_correction_x = 0.0f;
    float pp_correction_y = 0.0f;
    float joint_confidence_threshold = 0.7f;
    float person_confidence_threshold = 0.4f;
    int32_t sdk_mode;
    bool temporal;
    bool use_cuda_graph = true;
    bool multi_person;
    bool mirror = false;
    bool negate_x = false;
    float scale_3D = 0.001f;
    int32_t shadow_tracking_age = 90;
    int32_t probation_age = 30;
    int32_t max_targets_tracked = 30;
    bool depth_smoothing = true;
    float smoothing_min_cutoff = 0.01f;
    std::atomic<bool> destroying{false};
    std::atomic<bool> stopped{true};
    bool initialised = false;
    bool needs_sizing = true;
    int32_t attempts = 0;
    int32_t model_box_width = 960;
    int32_t model_box_height = 544;
    QString model_folder;
    int32_t last_logged_width = 0;
    int32_t last_logged_height = 0;
    uint32_t keypoint_count = 0;
    int32_t last_frame_width = 0;
    int32_t last_frame_height = 0;
    int32_t batch_size = 1;
    std::vector<nvar::NvAR_Point2f> raw_keypoints;
    std::vector<nvar::NvAR_Point3f> raw_keypoints_3D;
    std::vector<nvar::NvAR_Quaternion> raw_joint_angles;
    std::vector<float> raw_confidences;
    nvar::NvAR_TrackingBBoxes tracking_list = {nullptr, 0, 0};
    std::vector<int32_t> depth_centroid_joints;
    std::vector<Body_Centroid_Filter> centroid_filters;
    std::vector<cml::vector3f> filtered_centroids;
    Body_Frame_Slot frame_slots[Slot_Count];
    std::vector<zBody_2D> bodies_2D;
    QVector<zBody_raw> bodies_3D;
    std::vector<nv_body> nv_bodies;
    zUnifiedFrame unified;
    double processing_time = 0.0;
    Perf_Timer timer;
    QMutex lock;
    Nv_Body_Engine engine;

signals:
    void New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);
    void New_Bodies_3D(QVector<zBody_raw> bodies);
    void New_Bodies_NV(std::vector<nv_body> bodies);
    void New_Bodies_Unified(zUnifiedFrame frame);

protected:
    void run() override;

private:
    bool Internal_Initialize_Body_Engine();
    void Report_Failed_Initialization();
    void Release_Engine();
    int Newest_Slot() const;
    // Copies the run's confidences and zeroes doubtful persons (single-person: drops them).
    void Gate_Person_Confidences(int& count);
};
