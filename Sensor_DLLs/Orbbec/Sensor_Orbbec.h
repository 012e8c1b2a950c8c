#pragma once
// Device class of Orbbec cameras driven through the Orbbec SDK. It has no thread of its own:
// frame sets arrive on the SDK's callback thread (On_New_FrameSet).

#include <memory>

#include <QVector>

#include "Orbbec_Clock.h"
#include "Orbbec_Rules.h"
#include "Sensor_Base.h"
#include "libobsensor/ObSensor.hpp"

class Sensor_Orbbec : public Sensor_Base {
    Q_OBJECT

public:
    Sensor_Orbbec(int sensor_id, int device_index, QString name, bool flag);
    ~Sensor_Orbbec() override;

    void run() override {}
    float Get_FoV_Horizontal(int) override { return 0.0f; }
    float Get_FoV_Vertical(int) override { return 0.0f; }
    float Get_Min_Depth() override { return static_cast<float>(Min_Depth); }
    float Get_Max_Depth() override { return static_cast<float>(Max_Depth); }
    Sensor_Resolution Get_Current_Resolution(int stream) override;
    QVector<Sensor_Resolution> Get_Supported_Resolutions(int stream) override;
    int Get_Model_Number() override { return 0; }
    void Set_Time_Offset(double offset) override;
    void Set_Resolution(int stream, Sensor_Resolution resolution) override;
    void Apply_Setting(Sensor_Setting setting) override;
    bool Is_Driver_Installed(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
    bool Initialize() override;
    bool Initialize(bool use_stored, bool use_advanced, bool color, bool infrared, bool depth, bool points, bool,
                    bool, bool registration);
    void Uninitialize() override;
    void Compute_Direction_Vectors() override {}
    void Compute_UVs() override;
    void Create_Deep_Detector() override;
    void Align_To_Floor() override;
    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override;
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}

    // One frame set of the pipeline (SDK callback thread).
    void On_New_FrameSet(std::shared_ptr<ob::FrameSet> frame_set);
    double Clock_Offset() const { return Clock.Offset(); }
    const cml::matrix44f_c& Extrinsics() const { return Extrinsic; }

public slots:
    void Acquire_Depth_MinMax();
    void Acquire_Calibration_Data();
    void On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB);
    void On_Board_Found(zArUco_Board board, bool isRGB);
    void On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);

private:
    struct Stream_Slot {
        OBSensorType sensor;
        OBFormat format;
        const char* label;
        Sensor_Resolution* requested;
        Sensor_Resolution* current;
        int* fps_ceiling;
        bool* open;
    };
    Stream_Slot Slot_Of(int stream);
    void Open_Streams(bool color, bool infrared, bool depth, bool points, int video_stream_type,
                      const Sensor_Resolution& advanced_color, const Sensor_Resolution& advanced_depth);
    // Opens one stream at its requested resolution; null when the device offers no profile.
    std::shared_ptr<ob::VideoStreamProfile> Open_Stream(int stream);
    // The wanted profile, else the list's first, enabled in the configuration; null for an empty list.
    std::shared_ptr<ob::VideoStreamProfile> Select_Profile(int stream, const Sensor_Resolution& wanted, bool log);
    void Record_Profile(int stream, const ob::VideoStreamProfile& profile, int fps_ceiling);
    void Set_Up_Points(const std::shared_ptr<ob::VideoStreamProfile>& color_profile);
    void Start_Pipeline();
    void Enable_Mirroring();
    bool Mirror_Property_On(OBPropertyID id) const;
    void Close_Device();

    void Update_Clock_Offset(double host_time, const ob::FrameSet& frame_set);
    void Handle_Color_Frame(const ob::FrameSet& frame_set);
    void Handle_IR_Frame(const ob::FrameSet& frame_set);
    void Handle_Depth_Frame(const ob::FrameSet& frame_set);
    void Handle_Points_Frame(const std::shared_ptr<ob::FrameSet>& frame_set);
    void Build_Direction_Vectors(const std::shared_ptr<ob::FrameSet>& frame_set);
    cml::vector3f Take_Direction(const cml::vector3f& filter_point) const;
    // Whether the colour view and the points grid are mirrored the other way from each other.
    bool Color_Mirrored_Other_Way() const { return Color_View_Mirrored != Depth_View_Mirrored; }
    void Build_Lens_Directions();
    void Build_UV_Table(int width, int height);
    void Fit_UV_Table(int width, int height);
    void Resize_Points(int width, int height);
    void Write_Point_UVs();
    long long Color_Pixel_Index(cml::vector2f pixel);

    std::unique_ptr<ob::Context> Context;
    std::shared_ptr<ob::Device> Device;
    std::shared_ptr<ob::Pipeline> Pipeline;
    std::shared_ptr<ob::Config> Config;
    std::shared_ptr<ob::PointCloudFilter> Point_Cloud;
    OBCameraParam Camera_Param{};
    bool Filter_Has_Param = false;
    std::atomic<bool> Calibration_Request{true};
    std::atomic<bool> Direction_Request{true};
    cml::matrix44f_c Extrinsic;
    QVector<Sensor_Resolution> Color_Resolutions;
    QVector<Sensor_Resolution> IR_Resolutions;
    QVector<Sensor_Resolution> Depth_Resolutions;
    Orbbec_Clock Clock;
    double Min_Depth = 0.0;
    double Max_Depth = 10.0;
    Orbbec_Depth_Grey_Table Depth_Grey;
    std::shared_ptr<ob::VideoStreamProfile> Color_Profile;
    Sensor_Resolution Current_Color{0, 0, 0};
    Sensor_Resolution Current_IR{0, 0, 0};
    Sensor_Resolution Current_Depth{0, 0, 0};
    int UV_Table_Width = 0;
    int UV_Table_Height = 0;
    bool Point_UVs_Stale = true;  // Points.UVs not written since the points grid was (re)allocated
    // The depth image, and so the points grid, comes mirrored (Enable_Mirroring).
    std::atomic<bool> Depth_View_Mirrored{true};
    // Depth is aligned to the colour camera (Set_Up_Points); otherwise colour pixels are looked
    // up through Registration (under Lock, from the calibration).
    std::atomic<bool> Points_In_Color_Camera{true};
    Orbbec_Registration Registration;
};
