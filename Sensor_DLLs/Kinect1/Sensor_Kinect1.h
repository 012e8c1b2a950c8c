#pragma once
// Device class of the Kinect v1 plug-in: finds the sensors through the runtime, opens one with
// colour (raw Bayer, demosaiced) or infrared, depth (extended or packed), points through the
// coordinate mapper and skeleton bodies, and polls them on the device thread. Timestamps follow
// the device clock once an offset to the host clock is learned from the depth frames.

#include <atomic>
#include <vector>

#include <QMutex>
#include <QString>
#include <QVector>
#include <opencv2/core/mat.hpp>

#include "Kinect1_Clock.h"
#include "Sensor_Base.h"
#include "kinect1/Kinect1.h"

class Sensor_Kinect1 : public Sensor_Base {
    Q_OBJECT

public:
    // Indices of the stored stream choices read by Initialize().
    enum Choice { Choice_Color = 0, Choice_IR = 1, Choice_Depth = 2, Choice_Points = 3, Choice_Bodies = 5,
                  Choice_Registration = 7 };

    Sensor_Kinect1(int sensor_index, int device_index, QString name, bool flag);
    ~Sensor_Kinect1() override;

    void run() override;
    float Get_FoV_Horizontal(int stream) override;
    float Get_FoV_Vertical(int stream) override;
    float Get_Min_Depth() override;
    float Get_Max_Depth() override;
    Sensor_Resolution Get_Current_Resolution(int stream) override;
    QVector<Sensor_Resolution> Get_Supported_Resolutions(int stream) override;
    int Get_Model_Number() override { return 0; }
    void Set_Time_Offset(double offset) override { Global_Time_Offset = offset; }
    void Set_Resolution(int stream, Sensor_Resolution resolution) override;
    void Apply_Setting(Sensor_Setting setting) override;
    bool Is_Driver_Installed(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
    // The stored stream choices, with the advanced settings.
    bool Initialize() override;
    bool Initialize(bool use_stored, bool use_advanced, bool color, bool infrared, bool depth, bool points,
                    bool seventh, bool bodies, bool registration);
    void Uninitialize() override;
    void Compute_Direction_Vectors() override;
    void Compute_UVs() override;
    void Create_Deep_Detector() override;
    void Align_To_Floor() override { Internal_Align_To_Floor(); }
    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override;
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}

    // One turn of the device loop without the pause (what run repeats).
    void Loop_Once();
    bool Process_Color_Frame();
    bool Process_IR_Frame();
    bool Process_Depth_Frame();
    bool Process_Packed_Depth_Frame();
    bool Process_Points();
    bool Process_Packed_Points();
    bool Process_Skeleton_Frame();

    // Switches fixed at construction.
    bool Extended_Depth = true;
    bool Raw_Color = true;
    bool Parallel_Color = false;
    bool Parallel_IR = true;
    bool Parallel_Depth = false;
    bool Parallel_UV = true;
    bool Parallel_Points = true;
    // Kinect sensors are left to the OpenNI plug-in when set.
    bool Kinect_Via_OpenNI = false;
    int Timestamp_Mode = 1;  // 1 device clock with a learned offset, 0 host time at arrival
    Kinect1_Clock Clock;
    int Color_Code = -1;     // resolution codes of the colour, IR and depth streams
    int IR_Code = -1;
    int Depth_Code = -1;
    std::atomic<int> Color_Pixel_Shift{0};
    bool Registration_Request = false;
    std::atomic<bool> Near_Mode{false};
    std::atomic<bool> New_Depth{false};
    std::atomic<bool> Color_Table_Refresh{false};
    std::atomic<bool> Calibration_Changed{true};
    float Floor_Clip_Plane[4] = {0, 0, 0, 0};
    float Gravity_Normal[4] = {0, 0, 0, 0};

    kinect1::Sensor* Device = nullptr;
    kinect1::Color_Camera_Settings* Color_Settings = nullptr;
    kinect1::Coordinate_Mapper* Mapper = nullptr;

public slots:
    void On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB);
    void On_Board_Found(zArUco_Board board, bool isRGB);
    void On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);

private:
    bool Open_Color(bool infrared);
    bool Open_Depth(bool bodies);
    void Open_Points();
    bool Open_Body_Tracker();
    void Collect_Camera_Settings();
    void Prepare_Mapper();
    void Refresh_Calibration();
    void Release_Device();
    void Release_Buffers();
    bool Fail_Stream(const char* text);
    void Read_Advanced(Sensor_Resolution& video, Sensor_Resolution& depth, int video_type, bool& color,
                       bool& infrared);
    // Next frame of a stream copied into `image` (bounded by the image's size), then released.
    bool Read_Image_Frame(kinect1::Stream_Handle stream, kinect1::Image* image, long long& device_ms);
    // Checks, then takes the next depth frame when its timestamp moves forward (sets
    // Depth.Timestamp and `start`); a frame it refuses is released.
    bool Next_Depth_Frame(kinect1::Image_Frame& frame, double& start);
    // Releases a depth frame that failed; returns false.
    bool Drop_Depth_Frame(kinect1::Image_Frame& frame);
    // Marks new depth, its processing time, then the depth handler; returns true.
    bool Finish_Depth_Frame(double start);
    double Host_Time() const;
    // Colour or IR frame time (remembered by the clock for the switch to device times).
    double Image_Time(Kinect1_Clock::Stream stream, long long device_ms);
    void Convert_Depth_Pixels(bool packed);
    void Mark_Body_Pixels(int slot, int record);
    void Remember_Extended_Texture(kinect1::Frame_Texture* texture);
    // Player index (0 none) of a depth pixel: from the extended depth pixels when they are
    // read, else from the packed depth image.
    int Player_At(int pixel) const;
    // UVs of the points frame from the mapper's colour pixels; `fixed` keeps the initial table's
    // u or v where its fixed flag is set.
    void Fill_UVs_From_Mapper(bool fixed);
    // Colour-to-3D table, direction vectors, then the points handler.
    void Finish_Points(double start);

    kinect1::Stream_Handle Color_Stream = nullptr;
    kinect1::Image* Color_Image = nullptr;
    cv::Mat Demosaic_Image;
    Perf_Timer Color_Timer;
    Perf_Timer Depth_Timer;
    kinect1::Stream_Handle Depth_Stream = nullptr;
    kinect1::Image* Depth_Image = nullptr;
    kinect1::Frame_Texture* Extended_Texture = nullptr;
    std::vector<kinect1::Depth_Pixel> Extended_Pixels;
    std::vector<kinect1::Vector4> Camera_Points;
    std::vector<kinect1::Depth_Pixel> Mapper_Pixels;
    std::vector<kinect1::Color_Point> Color_Points;
    std::vector<kinect1::Vector4> Color_Table;
    QMutex Color_Table_Lock;  // the colour-to-3D table between the device thread and the body slots
    kinect1::Bone_Orientation Bones[kinect1::Skeleton_Joints];
};
