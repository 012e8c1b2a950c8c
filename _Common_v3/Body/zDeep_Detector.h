// Deep body and face tracking for one sensor: a worker thread with a small job queue runs
// the body engine (NVIDIA or the CPU pose network), lifts and tracks the bodies, runs the
// face trackers, and answers with four signals emitted from the worker thread.
#pragma once

#include "Body_Metatypes.h"
#include "Deep_Detector_Job.h"
#include "Deep_Face_Tracker.h"
#include "Focal_State.h"
#include "Perf_Timer.h"
#include "Person_Track.h"
#include "zBody.h"
#include "zDeepBody.h"
#include "zFace.h"
#include "zUnifiedFrame.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class zBody_HumanPose_Nvidia;
class zBody_HumanPose_OpenVINO;


class zDeep_Detector : public QThread {
    Q_OBJECT

public:
    // One entry of the left/right history: a decision taken against an engine body.
    struct Side_Entry {
        double timestamp = 0.0;
        cml::vector3f neck;
        bool swapped = false;
    };

    static constexpr int Window_Size = 30;
    static constexpr int Max_Waiting_Jobs = 2;
    static constexpr int Model_Box_Width = 960;
    static constexpr int Model_Box_Height = 544;

    // Empty descriptions keep "Unknown CPU" / "Unknown GPU". Starts the worker thread.
    zDeep_Detector(QString cpu_name, QString gpu_name);
    // Stops and joins the worker before anything it uses is released.
    ~zDeep_Detector() override;

    // Called on the device thread; never blocks on processing.
    void Add_Frame(const Deep_Detector_Job& job);
    // Sets the stop flag, wakes the worker and waits for it; waiting jobs are dropped.
    void Stop_Thread();

    float Get_Body_Time();
    float Get_Total_Time();
    // (fx, fit mode, fit, focal) of the last focal set-up; zeros without one.
    void Get_Focal_Info(float& fx, int32_t& fit_mode, float& fit, float& focal);
    Focal_State Get_Focal_State();
    // The next job redoes the focal-length set-up (a key no job carries); any thread.
    void Invalidate_Focal_Setup() { Focal_Key_Sensor = -1; }
    // The sensor id of the last focal set-up; -1 when none holds.
    int32_t Focal_Setup_Key() const { return Focal_Key_Sensor; }
    int Waiting_Jobs();
    // True once Stop_Thread has been called.
    bool Stopping();

    static float Median_Of_Window(const std::deque<float>& window);
    // Appends a sample and keeps the newest Window_Size.
    static void Push_Timing(std::deque<float>& window, double milliseconds);
    static void Mirror_Image(uint8_t* image, int32_t width, int32_t height);
    // The fx a sensor type gives by its field of view; 0 for types without a table entry.
    static float Sensor_Type_FoV(int32_t sensor_type, int32_t width, int32_t height, bool infrared);

    // Settings (public data, set by the owner after construction).
    // The modes are read by the device thread and the worker and may be switched off by the
    // worker (an engine that cannot run), hence atomic.
    std::atomic<int32_t> body_mode{0};
    std::atomic<int32_t> face_mode{0};
    std::atomic<int32_t> third_mode{0};
    bool unified_output = false;
    int32_t tracking_method = 2;
    bool body_sdk_mode_flag = true;
    bool body_temporal_flag = true;
    bool align_to_sensor_bodies = true;
    bool lift_with_depth = true;
    float max_align_distance = 99.0f;
    bool median_blur = false;
    bool undistort = false;
    bool greyscale_check = true;
    bool stretch_contrast = false;
    bool blend_sensor_confidence = true;
    bool fix_sensor_left_right = true;
    float head_box_width = 1.0f;
    float head_box_scale = 1.0f;
    int32_t face_sensor_tag = -1;
    QString cpu_name = "Unknown CPU";
    QString gpu_name = "Unknown GPU";
    bool face_log = true;
    bool face_deform_mesh = false;
    bool face_smoothing = false;
    float face_smoothing_values[3] = {1.0f, 0.0f, 1.0f};
    int32_t focal_fit_mode = 0;
    bool principal_point_correction = true;
    int32_t face_idle_limit = 60;
    int32_t track_history = 60;
    int32_t track_max_idle = 120;
    float track_gate = 0.15f;
    float frame_interval = 1.0f / 30.0f;

    // Working state, read by the stages.
    // Written by Add_Frame on the device thread, read by the worker.
    std::atomic<bool> engine_mirror{false};
    std::atomic<bool> engine_negate_x{false};
    bool queue_enabled = false;
    std::vector<zDeepBody_Data> Deep_Bodies;
    zUnifiedFrame Unified_Frame;
    std::vector<Side_Entry> Side_History;
    std::vector<zFace_expressions> Faces;
    GL_Render_Record Whole_Image_Face;
    std::map<int32_t, Person_Track> Tracks;
    int32_t Next_Track_Id = 0;
    std::vector<std::unique_ptr<Deep_Face_Tracker>> Face_Trackers;
    std::vector<int32_t> Face_Last_Used;
    int32_t Face_Frame_Counter = 0;
    std::shared_ptr<Deep_Face_Tracker_Factory> Face_Factory;
    std::unique_ptr<zBody_HumanPose_Nvidia> Nvidia_Engine;
    std::unique_ptr<zBody_HumanPose_OpenVINO> CPU_Engine;
    // Failed NVIDIA engine initialisations; after the limit body tracking is switched off.
    int32_t Engine_Failures = 0;
    int32_t Engine_Failure_Limit = 5;

    // Stages (run on the worker thread; public so that tests can drive them one by one).
    void Check_Engines();
    void Process_Job(Deep_Detector_Job& job);
    void Run_Body_Stage(Deep_Detector_Job& job, QVector<zBody_raw>& sensor_bodies, std::vector<zBody_2D>& bodies_2D,
                        QVector<zBody_raw>& bodies_3D);
    void Setup_Body_Focal(const Deep_Detector_Job& job);
    void Setup_Face_Focal(const Deep_Detector_Job& job);
    bool Align_To_Sensor_Body(const QVector<zBody_raw>& sensor_bodies, zBody_raw& body);
    bool Align_To_Depth(const Deep_Detector_Job& job, zBody_raw& body, const zBody_2D& body_2D);
    void Blend_Sensor_Confidences(QVector<zBody_raw>& sensor_bodies, const std::vector<zDeepBody_Data>& deep);
    void Fix_Sensor_Left_Right(QVector<zBody_raw>& sensor_bodies, const std::vector<zDeepBody_Data>& deep);
    void Track_Persons_Optimal();
    void Track_Persons_Greedy();
    void Compute_Body_Boxes(const Deep_Detector_Job& job, const std::vector<zBody_2D>& bodies_2D);
    void Run_Face_Stage(const Deep_Detector_Job& job);
    void Apply_Tracker_Settings(int index);
    void Prune_Face_Trackers();

signals:
    void New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);
    void New_Bodies_3D(QVector<zBody_raw> bodies);
    void New_Deep_Bodies(std::vector<zDeepBody_Data> bodies, QVector<zBody_raw> depthsensor_bodies,
                         float processing_time);
    void New_Deep_Faces(std::vector<zFace_expressions> faces);
    void New_Unified_Frame(zUnifiedFrame frame);

protected:
    void run() override;

private:
    void Derive_Engine_Flags(const Deep_Detector_Job& job);
    void Queue_Job(const Deep_Detector_Job& job);
    void Copy_Into_Queue_Job(const Deep_Detector_Job& job, Deep_Detector_Job& copy);
    void Preprocess_Image(Deep_Detector_Job& copy);
    void Drain_Queue();
    bool Face_RTX_Check(const QString& description);
    bool Face_SDK_Check();
    bool Nvidia_Engine_Ready();
    // False when the stage ends after the engine (no engine or no 3D bodies).
    bool Run_Nvidia_Engine(Deep_Detector_Job& job, std::vector<zBody_2D>& bodies_2D, QVector<zBody_raw>& bodies_3D);
    void Run_CPU_Engine(Deep_Detector_Job& job, std::vector<zBody_2D>& bodies_2D, QVector<zBody_raw>& bodies_3D);
    void Bodies_From_Sensor(const Deep_Detector_Job& job, std::vector<zBody_2D>& bodies_2D,
                            QVector<zBody_raw>& bodies_3D);
    void Assemble_Deep_Bodies(const Deep_Detector_Job& job, QVector<zBody_raw>& sensor_bodies,
                              const std::vector<zBody_2D>& bodies_2D, const QVector<zBody_raw>& bodies_3D,
                              const std::vector<bool>& aligned, const std::vector<bool>& lifted);
    // Common start of both tracking methods; false when the method has nothing left to do.
    bool Start_Tracking(std::vector<int32_t>& track_ids, float& dt, float& gate);
    void Open_Track(zDeepBody_Data& deep);
    void Prune_Idle_Tracks(int32_t limit);
    bool Add_Face_Tracker();

    QMutex Queue_Lock;
    QWaitCondition Queue_Wake;
    QList<Deep_Detector_Job*> Queue;
    bool Stop_Requested = false;
    bool Engine_Check_Pending = true;

    QMutex Results_Lock;
    QVector<zBody_raw> Kept_Sensor_Bodies;
    Focal_State Focal;
    std::atomic<int32_t> Focal_Key_Sensor{-1};
    int32_t Focal_Key_Width = 0;
    int32_t Focal_Key_Height = 0;
    bool Focal_Key_Infrared = false;
    float Logged_Face_Focal = 0.0f;
    bool No_Body_Focal_Warned = false;

    Perf_Timer Timer;
    QMutex Timing_Lock;
    std::deque<float> Body_Window, Face_Window, Rest_Window, Total_Window;
};
