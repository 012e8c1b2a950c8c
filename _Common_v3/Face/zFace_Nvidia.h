#pragma once

#include "Face_Filter_Bank.h"
#include "Face_Result_Computation.h"
#include "GL_Render_Record.h"
#include "zFace_Mesh.h"

#include <nvar/NvAR_Api.h>

#include <QString>
#include <QThread>
#include <opencv2/core/mat.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One pending frame of the face tracker; free while id is -1.
struct Face_Frame_Slot
{
    int32_t id = -1;
    int32_t frame_number = 0;
    double timestamp = 0.0;
    uint8_t flag = 0;
    int32_t occlusion_count = 0;
    std::vector<uint8_t> pixels;   // width x height x 3
    int32_t width = 0, height = 0;
    int32_t face_box[4] = {0, 0, 0, 0};
    float sensor_transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Tracks one face in the colour frames of one sensor with the AR SDK's face expression
// feature: face box, landmarks, head pose and expression coefficients land in Face_Result,
// optionally smoothed and with a deformed face mesh. Synchronous mode processes each frame
// inside Add_Frame; threaded mode processes the newest pending frame on its own thread.
class zFace_Nvidia : public QThread
{
    Q_OBJECT

public:
    zFace_Nvidia(QObject *parent, bool threaded);
    ~zFace_Nvidia() override;

    // Copies the frame into a free slot (dropped when all five are in use). face_box: x, y,
    // width, height; a box without area means the whole image. sensor_transform: 16 floats,
    // column-major camera to world.
    void Add_Frame(int32_t sensor_id, int32_t frame_number, double timestamp, const uint8_t *pixels, int32_t width,
                   int32_t height, uint8_t flag, const int32_t face_box[4], int32_t occlusion_count,
                   const float sensor_transform[16]);

    void Update_Focal_Length(float fx);
    void Update_Camera_Intrinsics(float fx, float cx, float cy);
    // Hands the intrinsics to the feature when it is set up.
    void Set_Camera_Intrinsics();
    void Set_Smoothing(bool enabled, float min_cutoff, float beta, float derivative_cutoff);
    // Ends the worker; false when it did not end within a second.
    bool Stop();

    // Face_Result under the tracker's lock (for threaded mode).
    GL_Render_Record Copy_Face_Result();

    static bool Is_RTX_GPU(const QString &description);
    static bool Is_AR_SDK_Available(bool log_version);
    static float Read_AR_SDK_Version(bool log_version);
    static float Stored_SDK_Version();

    static constexpr int Slot_Count = 5;

    // The worker's pick: the used slot with the largest timestamp above 0 (ties keep the
    // lower index); -1 when there is none.
    static int Newest_Pending_Slot(const Face_Frame_Slot pending[Slot_Count]);

    int32_t Sleep_Interval_ms = 5;
    bool Temporal_Switches[6] = {true, true, true, true, true, false};
    uint32_t Pose_Mode = 0;
    uint32_t Mode = 0;
    bool Cheek_Puff = false;
    bool Deform_Mesh = false;
    bool Mirror_Expressions = true;
    float Focal_Length = 800.7904f;        // not above 0: the image height
    float Principal_Point_X = -1.0f;       // below 0: half the image width
    float Principal_Point_Y = -1.0f;       // below 0: half the image height
    bool Smoothing_Enabled = false;
    std::string Model_Folder;
    std::string Model_File_Name = "face_model3.nvf";

    GL_Render_Record Face_Result;
    Face_Result_Computation Computation;   // fixed tuning values of the result
    zFace_Mesh Mesh;
    Face_Filter_Bank Filters;

    // The feature's temporal-filter mask of the six switches.
    uint32_t Temporal_Mask() const;
    bool Is_Initialised() const { return initialised; }

protected:
    void run() override;

private:
    struct Delete_NvAR_Feature
    {
        void operator()(nvar::NvAR_Feature *feature) const;
    };

    bool Initialize_Face_Engine(int32_t width, int32_t height);
    bool Configure_Feature();
    bool Bind_Outputs();
    int32_t Process_Frame(int32_t slot_index);
    void Mask_Outside_Box(const Face_Frame_Slot &slot);
    void Describe_Work_Image();
    void Compute_Result(const Face_Frame_Slot &slot);
    void Release_SDK();
    void Free_SDK_Objects();
    bool Check_NvCV_Status(nvar::NvCV_Status status, int site);
    void Compute_Intrinsics();
    void Free_Slot(Face_Frame_Slot &slot);
    void Start_Worker();
    // Copies the frame into a free slot (synchronous mode: and processes it); true when a
    // worker has to be started for it.
    bool Queue_Frame(int32_t sensor_id, int32_t frame_number, double timestamp, const uint8_t *pixels, int32_t width,
                     int32_t height, uint8_t flag, const int32_t face_box[4], int32_t occlusion_count,
                     const float sensor_transform[16]);

    bool threaded;
    std::unique_ptr<nvar::NvAR_Feature, Delete_NvAR_Feature> feature;
    nvar::CUstream stream = nullptr;
    nvar::NvCVImage gpu_image;
    nvar::NvCVImage cpu_view;
    nvar::NvAR_Rect box_storage = {0, 0, 0, 0};
    nvar::NvAR_BBoxes boxes = {&box_storage, 0, 1};
    std::vector<nvar::NvAR_Point2f> landmarks;
    std::vector<float> landmark_confidences;
    std::vector<float> coefficients;
    float intrinsics[3] = {0, 0, 0};
    nvar::NvAR_Quaternion pose_rotation = {0, 0, 0, 1};
    nvar::NvAR_Point3f pose_translation = {0, 0, 0};

    bool initialised = false;
    int32_t initialised_width = 0, initialised_height = 0;
    cv::Mat work_image;
    Face_Feature_Output feature_output;
    Face_Frame_Slot frame_slots[Slot_Count];
    // Guards the slots, the intrinsics, the smoothing settings and the processing of a frame.
    // A standard mutex, so that thread checkers see it.
    std::mutex mutex;
    std::mutex start_mutex;   // one start of the worker at a time
    std::atomic<bool> stop_flag{true};
    std::atomic<bool> closing{false};
};
