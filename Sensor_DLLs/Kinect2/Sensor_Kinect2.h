#pragma once
// Device class of the Kinect v2: colour, infrared, depth, points, body index and bodies from
// the SDK 2.0 interfaces, received on threads of the class's own (one per stream, or one for
// the multi-source reader), stamped on the device clock once its offset is known; the colour
// camera's exposure is set through the device-control library. Images are not mirrored;
// points are (-x, y, -z) of the SDK's camera space, in metres.

#include <atomic>
#include <mutex>
#include <vector>

#include <QString>
#include <QVector>

#include <Kinect.h>

#include "Color_Camera_Control.h"
#include "Kinect2_Clock.h"
#include "Kinect2_Stall_Watchdog.h"
#include "Kinect2_Stream_Locks.h"
#include "Sensor_Base.h"

class Sensor_Kinect2 : public Sensor_Base {
    Q_OBJECT

public:
    // Indices of the stored stream choices.
    enum Choice { Choice_Color = 0, Choice_IR = 1, Choice_Depth = 2, Choice_Points = 3, Choice_Body_IDs = 4,
                  Choice_Bodies = 5, Choice_Seventh = 6, Choice_Synchronized = 7 };

    // One stream's thread: its frame-arrived handle, stop event and thread.
    struct Stream_Block {
        Perf_Timer Timer;
        WAITABLE_HANDLE Handle = 0;
        HANDLE Stop_Event = nullptr;
        HANDLE Thread = nullptr;
    };

    Sensor_Kinect2(int sensor_index, QString name, bool flag);
    // Uninitialises first when initialised: the stream threads are stopped and joined and the
    // deep detector deleted before anything is freed.
    ~Sensor_Kinect2() override;

    void run() override {}
    float Get_FoV_Horizontal(int stream) override;
    float Get_FoV_Vertical(int stream) override;
    float Get_Min_Depth() override { return Min_Depth_M; }
    float Get_Max_Depth() override { return Max_Depth_M; }
    Sensor_Resolution Get_Current_Resolution(int stream) override;
    QVector<Sensor_Resolution> Get_Supported_Resolutions(int stream) override;
    int Get_Model_Number() override { return 0; }
    void Set_Time_Offset(double offset) override { Global_Time_Offset = offset; }
    void Set_Resolution(int, Sensor_Resolution) override {}
    void Apply_Setting(Sensor_Setting setting) override;
    bool Is_Driver_Installed(float& version) override;
    QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) override;
    // The stored stream choices, with the advanced settings.
    bool Initialize() override;
    bool Initialize(bool use_stored, bool use_advanced, bool color, bool ir, bool depth, bool points, bool body_ids,
                    bool bodies, bool synchronized);
    void Uninitialize() override;
    void Compute_Direction_Vectors() override;
    void Compute_UVs() override;
    void Create_Deep_Detector() override;
    void Align_To_Floor() override { Internal_Align_To_Floor(); }
    cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) override;
    void Extra_Hook_1(QString, QString) override {}
    void Extra_Hook_2() override {}

    // ---- per-frame work of the stream threads (callers hold the stream locks) ----------------
    void Process_Color_Frame(IColorFrame* frame);
    void Process_IR_Frame(IInfraredFrame* frame);
    void Process_Depth_Frame(IDepthFrame* frame);
    void Process_Points_Frame();
    void Map_Depth_To_Color();
    void Copy_Body_Index(IBodyIndexFrame* frame);
    void Read_Floor_Plane(IBodyFrame* frame);
    void Process_Body_Frame(IBodyFrame* frame);
    void Adopt_SDK_Depth_Intrinsics();
    // Before every wait of the depth (or multi-source) thread, and with a depth frame.
    void Update_Stall_Watchdog(bool frame_arrived);

    // ---- state -------------------------------------------------------------------------------
    std::atomic<bool> Stop_Flag{false};
    IKinectSensor* Sensor = nullptr;
    Color_Camera_Control Color_Control;
    Kinect2_Stall_Watchdog Watchdog;
    bool Body_IDs_Switch = true;
    std::atomic<bool> Body_IDs_Running{false};
    bool SDK_Intrinsics_Adopted = false;
    float Color_FoV[2] = {0.0f, 0.0f};
    float Depth_FoV[2] = {0.0f, 0.0f};
    Kinect2_Clock Clock;
    bool Registration_Request = false;
    int Video_Stream_Type = 0;
    float Min_Depth_M = 0.0f;
    float Max_Depth_M = 0.0f;
    float Floor_Plane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::atomic<bool> Floor_Detected{false};

    Stream_Block Multi_Block, Color_Block, IR_Block, Depth_Block, Body_Index_Block, Body_Block;
    IMultiSourceFrameReader* Multi_Reader = nullptr;
    IColorFrameReader* Color_Reader = nullptr;
    IInfraredFrameReader* IR_Reader = nullptr;
    IDepthFrameReader* Depth_Reader = nullptr;
    IBodyIndexFrameReader* Body_Index_Reader = nullptr;
    IBodyFrameReader* Body_Reader = nullptr;
    IBody* Body_Slots[BODY_COUNT] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ICoordinateMapper* Mapper = nullptr;

    std::vector<uint8_t> BGRA;                       // colour pixels x 4
    std::vector<uint16_t> Raw_Depth;                 // millimetres per depth pixel
    std::vector<uint8_t> Body_Index;                 // body slot per depth pixel, 255 none
    std::vector<ColorSpacePoint> Depth_To_Color;     // per depth pixel
    std::vector<CameraSpacePoint> Camera_Space;      // per depth pixel
    std::vector<CameraSpacePoint> Color_To_Camera;   // per colour pixel
    std::atomic<bool> Color_Lookup_Requested{false};
    // Set once the table was mapped from a depth frame: the first lookup finds it filled.
    bool Color_Lookup_Filled = false;
    bool Raw_Depth_Filled = false;
    int Lookup_Misses = 0;
    // Guards the colour-to-camera table and the raw depth it is mapped from (colour-pixel
    // lookups come from the owner's thread). Taken last; nothing is locked while it is held.
    kinect2::Timed_Lock Lookup_Lock;
    // The framework's frame handlers run one at a time, as on a single device thread.
    kinect2::Timed_Lock Handler_Lock;

public slots:
    void On_Markers_Found(QVector<zAruco_Marker> markers, bool isRGB);
    void On_Board_Found(zArUco_Board board, bool isRGB);
    void On_New_Bodies_2D(std::vector<zBody_2D> bodies, float processing_time);
    // Body-tracker notifications of the Azure Kinect's shape; this camera has none to receive.
    void on_K4A_BodiesDetected(QVector<zBody_raw>) {}
    void on_K4A_TrackerInitialized(bool) {}
    void on_K4A_Error(QString) {}

private:
    bool Apply_Advanced_Settings(bool use_advanced, bool& color, bool& ir);
    bool Start_Per_Stream(bool use_advanced, bool color, bool ir, bool depth, bool points, bool bodies);
    bool Start_Synchronized(bool use_advanced, bool color, bool ir, bool depth, bool points, bool body_ids,
                            bool bodies);
    bool Start_Color_Stream();
    bool Start_IR_Stream();
    bool Start_Depth_Stream();
    void Prepare_Points_Frame();
    bool Start_Body_Index_Stream();
    bool Start_Body_Stream();
    bool Wait_Synchronized_First_Frame();
    void Set_Frame_Geometry(bool color, bool ir, bool depth, bool points);
    void Allocate_Color_Buffers();
    void Allocate_IR_Buffers();
    void Allocate_Depth_Buffers();
    bool Start_Thread(Stream_Block& block, LPTHREAD_START_ROUTINE routine);
    void Stop_Stream(Stream_Block& block);
    void Release_Readers();
    void Free_Tables();
    void Reset_Calibration_Defaults();
    double Device_Time(Kinect2_Clock::Stream stream, TIMESPAN relative, double fallback);
    // Runs a frame handler of the framework under the handler lock.
    template <class Handler>
    void Run_Handler(Handler handler) {
        kinect2::Stream_Lock_Guard guard(Handler_Lock, "frame handler");
        if (guard.Held()) handler();
    }
    bool Stream_Wanted(int stream) const { return Is_Stream_Enabled_Anywhere(stream); }

    static DWORD Color_Thread(LPVOID sensor);
    static DWORD IR_Thread(LPVOID sensor);
    static DWORD Depth_Thread(LPVOID sensor);
    static DWORD Body_Index_Thread(LPVOID sensor);
    static DWORD Body_Thread(LPVOID sensor);
    static DWORD Multi_Source_Thread(LPVOID sensor);
    void Run_Depth_Loop();
    void Run_Multi_Source_Loop();
    void Handle_Multi_Source_Frame(IMultiSourceFrame* frame);
    void Handle_Depth_Frame(IDepthFrame* frame, double arrival);
};
