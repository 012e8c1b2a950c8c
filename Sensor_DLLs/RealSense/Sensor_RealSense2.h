#pragma once
// The device class of the RealSense plug-in: finds the family's cameras through the library,
// opens one, configures its streams and runs the frame loop that fills the sensor's current
// colour, infrared, depth and points frames.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QMutex>
#include <QVector>

#include "Realsense_Clock.h"
#include "Sensor_Base.h"
#include "librealsense2/rs.hpp"

class Sensor_RealSense2 : public Sensor_Base {
    Q_OBJECT

public:
    Sensor_RealSense2(int sensor_id, int device_index, QString name, bool flag);
    ~Sensor_RealSense2() override;

    void run() override;
    float Get_FoV_Horizontal(int stream) override;
    float Get_FoV_Vertical(int stream) override;
    float Get_Min_Depth() override;
    float Get_Max_Depth() override;
    Sensor_Resolution Get_Current_Resolution(int stream) override;
    QVector<Sensor_Resolution> Get_Supported_Resolutions(int stream) override;
    int Get_Model_Number() override;
    void Set_Time_Offset(double offset) override;
    void Set_Resolution(int stream, Sensor_Resolution resolution) override;
    void Apply_Setting(Sensor_Setting setting) override;
    bool Is_Driver_Installed(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
    // Opens the device with the stored stream choices.
    bool Initialize() override;
    // Opens the device with these stream requests (`use_stored` takes the stored choices).
    bool Initialize(bool use_stored, bool use_advanced, bool color, bool infrared, bool depth, bool points,
                    bool registration);
    void Uninitialize() override;
    void Compute_Direction_Vectors() override {}
    void Compute_UVs() override {}
    void Create_Deep_Detector() override;
    void Align_To_Floor() override;
    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override;
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}

    // Model code of a device name: 0 unknown, 1 SR300 family, 2 D405, 3 D415, 4 D435, 5 D455, 6 L515
    // (`current` when nothing matches).
    static int Model_Code_Of(const std::string& name, int current);
    // A device name that cannot open or nest settings groups.
    static QString Settings_Safe(QString name);

    // Frame sets handled by the loop, and how many times the direction vectors were built.
    int Frame_Sets_Handled() const { return frame_sets; }
    int Direction_Vector_Builds() const { return direction_vector_builds; }
    int Model_Code() const { return model_code; }
    float Depth_Scale() const { return depth_scale; }
    const Realsense_Clock& Clock() const { return clock; }
    // Names of the filters the last depth frame came through, in order.
    std::vector<std::string> Last_Depth_Filters() const;

public slots:
    void On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB);
    void On_Board_Found(zArUco_Board board, bool isRGB);
    void On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);

private:
    // ---- configuration ----
    bool Open_Pipeline(bool color, bool infrared, bool depth, int video_stream_type);
    void Enable_Video_Stream(const char* label, rs2_stream stream, rs2_format format,
                             const Sensor_Resolution& requested, QVector<Sensor_Resolution>& resolutions, int& max_fps);
    void Enable_Color();
    void Enable_Depth();
    void Enable_IR();
    bool Start_Pipeline(const char* error_text);
    void Apply_Model_Depth_Settings();
    void Set_Depth_Range();
    void Append_Device_Settings();
    void Start_Device_Thread();
    void Stop_Device_Thread();
    void Close_Pipeline();
    void Set_Default_Resolutions();
    QVector<Sensor_Resolution> List_Resolutions(rs2_stream stream, rs2_format format) const;
    bool Stream_Intrinsics(int stream, rs2_intrinsics& intrinsics);
    void Apply_Laser(const rs2::device& device, const Sensor_Setting& setting);
    void Apply_Exposure(const rs2::device& device, const Sensor_Setting& setting);
    void Apply_White_Balance(const rs2::device& device, const Sensor_Setting& setting);
    std::string Device_Name_By_Serial() const;

    // ---- frame loop ----
    void Handle_Frames(const rs2::frameset& frames);
    double Frame_Time(const rs2::frame& frame, double previous) const;
    void Convert_Color(const rs2::video_frame& frame);
    void Convert_IR(const rs2::video_frame& frame);
    rs2::frame Filter_Depth(const rs2::frame& depth);
    void Convert_Depth(const rs2::depth_frame& frame);
    void Make_Points(const rs2::depth_frame& depth, const rs2::frame& texture);
    void Ensure_Points_Grid(int width, int height);
    void Build_Started_Direction_Vectors();
    void Build_Direction_Vectors(const rs2::stream_profile& depth, const rs2::stream_profile& texture);
    void Acquire_Calibration_Data();
    // Lens 0 (colour) or 1 (depth) of the calibration from the library's intrinsics.
    void Set_Lens_From(const char* name, const rs2_intrinsics& intrinsics, int lens);
    void Keep_Lookup_Geometry();

    QMutex marker_lock;
    bool swap_red_blue = false;
    std::string serial;
    std::unique_ptr<rs2::context> context;
    std::unique_ptr<rs2::pipeline> pipe;
    std::unique_ptr<rs2::config> configuration;
    rs2::pipeline_profile profile;
    std::unique_ptr<rs2::pointcloud> cloud;
    std::unique_ptr<rs2::spatial_filter> spatial;
    std::unique_ptr<rs2::temporal_filter> temporal;
    int model_code = 0;
    int timestamp_mode = 1;
    Realsense_Clock clock;
    rs2_format color_format = RS2_FORMAT_RGB8;
    rs2_format depth_format = RS2_FORMAT_Z16;
    float depth_scale = 0.01f;
    bool calibration_pending = true;
    QVector<Sensor_Resolution> color_resolutions;
    QVector<Sensor_Resolution> depth_resolutions;
    double last_poll_time = 0.0;
    bool registration = false;
    float min_depth = 0.0f;  // metres
    float max_depth = 0.0f;

    // Read by Color_Pixel_To_3D on the owner's thread: the last depth frame in millimetres in
    // the device's orientation and the geometry it was taken with.
    mutable std::mutex lookup_mutex;
    std::vector<uint16_t> lookup_depth;
    rs2_intrinsics lookup_depth_intrinsics{};
    rs2_intrinsics lookup_color_intrinsics{};
    rs2_extrinsics lookup_depth_to_color{};
    rs2_extrinsics lookup_color_to_depth{};
    bool lookup_geometry = false;

    std::vector<std::string> last_filters;
    int video_stream_type = 0;
    // What the device loop reads instead of the framework's plain initialised flag.
    std::atomic<bool> loop_ready{false};
    std::atomic<int> frame_sets{0};
    int direction_vector_builds = 0;
};
