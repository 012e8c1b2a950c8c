#pragma once
// Device class of stereo ZED cameras: colour, depth, coloured points and (ZED 2 / 2i) bodies
// from the camera SDK. Every image is stored mirrored left to right; points stay in the SDK's
// right-handed, y-up axes in metres.

#include <QString>
#include <QVector>

#include "Sensor_Base.h"
#include "Zed_Clock.h"
#include "sl/Camera.hpp"

class Sensor_ZED : public Sensor_Base {
    Q_OBJECT

public:
    // Indices of the stored stream choices read by Initialize().
    enum Choice { Choice_Color = 0, Choice_IR = 1, Choice_Depth = 2, Choice_Points = 3, Choice_Bodies = 4,
                  Choice_Registration = 7 };

    Sensor_ZED(int sensor_index, int device_index, QString name, bool flag);
    ~Sensor_ZED() override;

    void run() override;
    float Get_FoV_Horizontal(int stream) override;
    float Get_FoV_Vertical(int stream) override;
    float Get_Min_Depth() override { return Min_Depth_M; }
    float Get_Max_Depth() override { return Max_Depth_M; }
    Sensor_Resolution Get_Current_Resolution(int stream) override;
    QVector<Sensor_Resolution> Get_Supported_Resolutions(int stream) override;
    int Get_Model_Number() override { return Model; }
    void Set_Time_Offset(double offset) override;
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
    void Compute_UVs() override {}
    void Create_Deep_Detector() override;
    void Align_To_Floor() override;
    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override;
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}

    // One turn of the device loop: grab and convert (what run repeats).
    void Grab_Once();

    int Model = 0;
    int Serial_Number = 0;
    bool Advanced = false;
    int Depth_Mode = 3;
    int Body_Detection_Model = 2;
    int Detection_Confidence = 10;
    bool Registration_Request = false;
    float Min_Depth_M = 0.0f;  // of the current depth frame, metres
    float Max_Depth_M = 0.0f;
    sl::Camera Camera;
    sl::RuntimeParameters Runtime;
    Zed_Clock Clock;

public slots:
    void On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB);
    void On_Board_Found(zArUco_Board board, bool isRGB);
    void On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);

private:
    void Read_Persisted_Settings();
    void Open_Streams(bool color, bool depth, bool points, bool bodies);
    void Enable_Body_Tracking();
    void Acquire_Calibration();
    void Convert_Color_And_Points(bool color, bool points, double frame_time);
    // Sizes the points frame, zeroes its points and sets its texture coordinates.
    void Prepare_Points(int width, int height);
    void Convert_Depth(double frame_time);
    void Convert_Bodies();
    void Store_Setting_Value(int kind, int value);
    void Reinitialize();

    sl::Mat Depth_Matrix;
    sl::Mat Cloud_Matrix;
};
