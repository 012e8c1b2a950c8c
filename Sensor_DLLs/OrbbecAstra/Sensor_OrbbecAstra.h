#pragma once
// Device class of Orbbec Astra cameras driven through the Astra SDK. Its device thread pumps the SDK
// (astra_update); the frame listener converts each composite frame into the current frames and
// signals this class, whose slots hand them to the framework's frame handlers on the owner's thread.

#include <atomic>
#include <memory>

#include <QVector>

#include "Astra_Rules.h"
#include "Astra_Sdk_Session.h"
#include "Sensor_Base.h"
#include "Sensor_OrbbecAstra_FrameListener.h"
#include "astra/astra.hpp"

class Sensor_OrbbecAstra : public Sensor_Base {
    Q_OBJECT

public:
    Sensor_OrbbecAstra(int sensor_id, int device_index, QString name, bool flag);
    ~Sensor_OrbbecAstra() override;

    void run() override;
    float Get_FoV_Horizontal(int stream) override;
    float Get_FoV_Vertical(int stream) override;
    float Get_Min_Depth() override;
    float Get_Max_Depth() override;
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
                    bool bodies, bool registration);
    void Uninitialize() override;
    void Compute_Direction_Vectors() override;
    void Compute_UVs() override;
    void Create_Deep_Detector() override;
    void Align_To_Floor() override;
    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override;
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}

    int Device_Kind() const { return Kind; }
    void Set_Device_Kind(int kind) { Kind = kind; }
    const cml::vector4f& Floor_Plane() const { return Floor; }
    Sensor_OrbbecAstra_FrameListener* Frame_Listener() const { return Listener; }

public slots:
    void Acquire_Calibration_Data();
    void FromListener_On_FloorPlane(cml::vector4f plane);
    void FromListener_On_DirVecs();
    void FromListener_Color();
    void FromListener_IR();
    void FromListener_Depth();
    void FromListener_Points();
    void FromListener_Bodies(QVector<zBody_raw> announced);
    QString Status_To_String(astra_status_t status);
    void On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB);
    void On_Board_Found(zArUco_Board board, bool isRGB);
    void On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);

private:
    class Frame_Guard;
    bool Open_Device(bool color, bool infrared, bool depth, bool points, bool bodies, bool registration);
    void Start_Depth();
    void Start_Color();
    void Start_IR();
    void Start_Bodies();
    void Create_Listener();
    void Stop_Streams();
    void Release_Device();
    void Update_Wants();
    astra_streamconnection_t Stream_Handle(int stream) const;
    astra_status_t Set_Mode(astra_streamconnection_t stream, const Sensor_Resolution& r, int pixel_format);
    QVector<Sensor_Resolution> Listed_Modes(astra_streamconnection_t stream, int pixel_format) const;
    void Open_Mode(int stream, Sensor_Resolution& requested, int pixel_format);
    void Log_Views_Without_Lens(const Sensor_Resolution& color, const Sensor_Resolution& depth) const;
    void Read_Stream_Mirroring(int stream);
    Sensor_Resolution Depth_Grid() const;
    void Set_Depth_Registration(bool on);
    cml::vector3f Infrared_Point_At(cml::vector2f pixel);
    cml::vector3f Grid_Point_Of_View_Pixel(const Astra_View& view, cml::vector2f pixel) const;
    void Drop_Stale_UV_Table(int cells);
    void Turn_UV_Table_With_Colour_View();

    Astra_Sdk_Session Sdk;
    int Kind = 0;
    std::shared_ptr<astra::StreamSet> Stream_Set;
    std::shared_ptr<astra::StreamReader> Reader;
    std::shared_ptr<astra::StreamSet> Stream_Set_Hold;
    Sensor_OrbbecAstra_FrameListener* Listener = nullptr;
    std::atomic<bool> Pumping{false};  // set once the device and listener are ready, read by run
    bool Listener_Attached = false;
    bool Color_Copy_Mirrored = false;  // setting kind 6, handed to every listener
    bool Depth_Mirrored = true;        // the depth stream's (and so the points grid's) SDK mirroring
    bool Depth_Registered = false;     // depth (and so the points grid) is in the colour camera
    cml::matrix44f_c Baseline;         // colour camera to infrared (depth) camera
    cml::vector4f Floor{0.0f, 0.0f, 0.0f, 0.0f};
    int UV_Table_Cells = 0;  // cells of Points.UV_Table
    Astra_View UV_Table_View;  // the colour view Points.UV_Table was made for
    Sensor_Resolution Current_Color{0, 0, 0};
    Sensor_Resolution Current_IR{0, 0, 0};
    Sensor_Resolution Current_Depth{0, 0, 0};
};
