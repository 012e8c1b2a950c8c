#pragma once
// The common class of every depth-camera device of the plug-ins. A back-end implements the
// device loop (run) and the pure virtual operations; this class holds the current frames and
// their rings, fans frames out to detectors, recorders and packets, keeps the stream-enable
// matrix and announces every frame to the host through the ToGUI signals.
//
// The host reads and writes the data members directly: their order and types are part of the
// plug-in boundary. New members go after the host's view (the last block of public members).
//
// Where the methods live: Sensor_Base.cpp (life cycle, transform), Sensor_Base_Handlers.cpp
// (frame handlers and rings), Sensor_Base_Streams.cpp (enable matrix, packets),
// Sensor_Base_Settings.cpp (camera settings), Sensor_Base_Faces.cpp (faces, pixel lookup),
// Sensor_Base_Bodies.cpp and Sensor_Base_Deep.cpp (body path, deep results, statistics),
// Sensor_Base_Floor.cpp (floor alignment), Sensor_Base_Markers.cpp (marker requests).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <cml/cml.h>

#include "Network_Packets.h"
#include "Perf_Timer.h"
#include "Sensor_Body_Ops.h"
#include "Sensor_Buffers.h"
#include "Sensor_Calibration.h"
#include "Sensor_Records.h"
#include "zAruco.h"
#include "zBody.h"
#include "zDeepBody.h"
#include "zFace.h"
#include "zRGBD_codec.h"

class Body_Segmentation;
class Marker_Detector_Aruco;
class QIODevice;
class Sensor_Face_Detector;
class recorder_TVX;
class recorder_movie;
class zDeep_Detector;
struct zNetwork_Sensor_Stream_Info;

// Removes every entry equal to an earlier one; the first of each stays, in order.
void Remove_Duplicate_Resolutions(QVector<Sensor_Resolution>& resolutions);

class Sensor_Base : public QThread {
    Q_OBJECT

public:
    Sensor_Base();
    ~Sensor_Base() override;

    // ---- device interface (implemented by every back-end) ------------------------------------
    void run() override = 0;
    virtual float Get_FoV_Horizontal(int stream) = 0;
    virtual float Get_FoV_Vertical(int stream) = 0;
    virtual float Get_Min_Depth() = 0;
    virtual float Get_Max_Depth() = 0;
    virtual Sensor_Resolution Get_Current_Resolution(int stream) = 0;
    virtual QVector<Sensor_Resolution> Get_Supported_Resolutions(int stream) = 0;
    virtual int Get_Model_Number() = 0;
    virtual void Set_Time_Offset(double offset) = 0;
    virtual void Set_Resolution(int stream, Sensor_Resolution resolution) = 0;
    virtual void Apply_Setting(Sensor_Setting setting) = 0;
    // Whether the family's driver or SDK is present; writes its version where known.
    virtual bool Is_Driver_Installed(float& version) = 0;
    virtual QVector<Sensor_Base*> Find_Sensors(int first_index, bool flag) = 0;
    virtual bool Initialize() = 0;
    virtual void Uninitialize() = 0;
    virtual void Compute_Direction_Vectors() = 0;
    virtual void Compute_UVs() = 0;
    virtual void Create_Deep_Detector() = 0;
    virtual void Align_To_Floor() = 0;
    virtual cml::vector3f Color_Pixel_To_3D(cml::vector2f pixel) = 0;
    virtual void Extra_Hook_1(QString a, QString b) = 0;
    virtual void Extra_Hook_2() = 0;
    virtual void Print_Sync_Info() {}
    virtual void Extra_Hook_3() {}
    virtual void Extra_Hook_4() {}
    virtual void On_Stop_Begin() {}
    virtual void On_Stop_End() {}

    // ---- life cycle and pose -------------------------------------------------------------------
    // Ends movie and take recording and disables the recording destination.
    void Stop_All();
    // Asks the device loop to end and waits for the sensor's thread.
    void Stop_Thread();
    // Stops the device loop and waits for the sensor's thread to end (no time limit).
    void Join_Sensor_Thread();
    // Stops the deep detector's thread, deletes the detector and clears the pointer.
    void Delete_Deep_Detector();
    // Makes the deep detector redo its focal-length set-up for its next job (new intrinsics).
    void Invalidate_Deep_Focal_Setup();
    cml::matrix44f_c Get_Transform();
    void Set_Transform(cml::matrix44f_c transform);

    // ---- stream enabling and packets -------------------------------------------------------------
    void Set_Stream_Enabled(int stream, int destination, bool enabled, bool derive);
    bool Is_Stream_Enabled(int stream, int destination);
    bool Is_Stream_Enabled_Anywhere(int stream) const;
    bool Is_Stream_Enabled_For_Network(int stream) const;
    // Writes the control packet with the matrix to the remote connection (remote sensors only).
    void Send_Stream_Control();
    // The connection of a remote sensor (not owned); null for device sensors.
    void Set_Remote_Device(QIODevice* device);

    // ---- rings ---------------------------------------------------------------------------------------
    // Removes and returns the first free index of a ring (1, 2, 4, 5, 7); -1 when none.
    int Take_Free_Buffer(zStreamType type);
    // Hands a slot back to its ring (what the host does when it has read the slot).
    void Return_Buffer(zStreamType type, int index);

    // ---- camera settings ---------------------------------------------------------------------------
    void Get_Advanced_Sensor_Settings(bool& use_sensor, int& video_stream_type, Sensor_Resolution& video,
                                      Sensor_Resolution& depth);
    void Init_Sensor_Settings();
    static void Sort_Resolutions(QVector<Sensor_Resolution>& resolutions);

    // ---- faces and pixel lookup ----------------------------------------------------------------------
    void Detect_Faces(bool infrared);
    cml::vector3f Get_Point_At_Pixel(cml::vector2f pixel);
    // The 3D point of an infrared-view pixel: Infrared_Point_Lookup where the device class set one,
    // else Get_Point_At_Pixel.
    cml::vector3f Infrared_Pixel_To_3D(cml::vector2f pixel);

    // ---- bodies ----------------------------------------------------------------------------------------
    void Convert_Bodies_2D_To_3D(const std::vector<zBody_2D>& bodies);
    void Dump_Joint_Depth_Error_Statistics();
    void Dump_Joint_Depth_Difference_Statistics();

    // ---- floor and markers ---------------------------------------------------------------------------
    void Internal_Align_To_Floor();
    void Send_Frames_To_Aruco();
    std::vector<cml::vector3f> Measure_Marker_Points(const zAruco_Marker& marker, bool is_rgb);
    void Calibrate_Marker_Length(bool is_rgb);

    // ---- data members (binding order) --------------------------------------------------------------
    Perf_Timer Timer;
    std::atomic<bool> Active{false};
    void* Backend_Pointer = nullptr;
    int Backend_Value = 16;
    bool Backend_Flag_1 = false;
    bool Backend_Flag_2 = false;
    bool Backend_Flag_3 = true;
    bool Drop_Warnings = false;
    QRecursiveMutex Lock;
    bool Flag_After_Lock = true;
    cml::matrix44f_c Transform;
    int32_t Value_After_Transform = 0;
    Sensor_Calibration Calibration;
    std::atomic<bool> Calibration_Refresh{false};  // set by the host: the device loop reads the calibration again
    bool Backend_Flag_5 = false;
    bool Constructor_Flag = false;            // the back-end constructor's bool argument
    std::atomic<bool> Stop_Requested{true};
    int Backend_Value_2 = 5;
    bool Stream_Choices[8] = {false, false, false, false, false, false, false, false};
    int16_t Backend_Value_3 = 0;
    int Sensor_ID = -1;
    int Device_Index = -1;
    QString Name;
    QString Device_Name;
    int Type = 0;                             // Sensor_Type
    int Backend_Value_4 = -1;
    bool Initialized = false;
    bool Is_Remote = false;
    bool Backend_Flag_6 = false;
    bool Backend_Flag_7 = false;
    bool Capture_Flag = false;                // capture pause: the device loop takes no captures while set
    bool Has_Color = false;
    bool Has_IR = false;
    bool Has_Depth = false;
    bool Has_Fourth = false;
    bool Backend_Flag_8 = false;
    bool Backend_Flag_9 = false;
    bool Backend_Flag_10 = false;
    bool Stream_Enable_Matrix[Stream_Destination_Count][Stream_Type_Count];
    Sensor_Resolution Requested_Color{640, 480, 30};
    Sensor_Resolution Requested_IR{640, 480, 30};
    Sensor_Resolution Requested_Depth{640, 480, 30};
    Sensor_Resolution Extra_Resolutions[3];
    QVector<Sensor_Setting> Settings;
    int Max_FPS_Color = 0;
    int Max_FPS_IR = 0;
    int Max_FPS_Depth = 0;
    int FPS_History_Length = 30;
    std::deque<float> Color_Fps_History;
    std::deque<float> IR_Fps_History;
    std::deque<float> Depth_Fps_History;
    std::deque<float> Bodies_Fps_History;
    std::deque<float> Points_Fps_History;
    QMutex Buffer_Lock;
    QList<int> Free_Color;
    QList<int> Free_IR;
    QList<int> Free_Depth;
    QList<int> Free_Points;
    QList<int> Free_Bodies;
    bool Flag_After_Free_Lists = false;
    Color_Buffer Color;
    Color_Buffer Color_Ring[Sensor_Ring_Size];
    IR_Buffer IR;
    IR_Buffer IR_Ring[Sensor_Ring_Size];
    Depth_Buffer Depth;
    Depth_Buffer Depth_Ring[Sensor_Ring_Size];
    Points_Buffer Points;
    Points_Buffer Points_Ring[Sensor_Ring_Size];
    Bodies_Buffer Bodies;
    Bodies_Buffer Bodies_Ring[Sensor_Ring_Size];
    QVector<zBody_raw> Previous_Sensor_Bodies;
    QVector<zBody_raw> Previous_Bodies_From_2D;
    QMutex Face_Hint_Lock;
    std::vector<cml::vector2f> Neck_Points_2D;
    std::vector<cml::vector2f> Head_Points_2D;
    Faces_Record Faces;
    float* Default_UVs = nullptr;
    int Default_UVs_Count = 0;
    int Leg_Synthesis_Mode = 0;
    bool Check_Bones = true;
    bool Fill_Missing_Joints = true;
    int Max_Bodies = 0;
    int Body_Value = 0;
    float Body_Colors[256][3];
    bool Segmentation_On = false;
    QVector<std::array<float, Joint_Count>> Body_Statistics_Rows;
    Body_Segmentation* Segmentation = nullptr;
    bool Deep_Job_Flag = false;               // its address travels with every deep job
    QMutex Deep_Lock;
    int Deep_Value = 0;
    double Deep_Time = -1.0;
    bool GPU_Is_RTX = false;
    bool CPU_Has_AVX2 = false;
    int Deep_Body_Engine = 0;
    int Deep_Face_Engine = 0;
    int Deep_Third_Engine = 0;
    bool Use_Bodies_From_2D = true;
    bool Use_Deep_Bodies_3D = false;
    bool Blend_Deep_Confidences = true;
    bool Correct_Left_Right = true;
    zDeep_Detector* Deep_Detector = nullptr;
    int Deep_Setting_A = 3;
    int Deep_Setting_B = 2;
    std::vector<zDeepBody_Data> Deep_Bodies;
    std::vector<Flip_Record> Flip_History;
    std::vector<zFace_expressions> Deep_Faces;
    Sensor_Face_Detector* Face_Detector = nullptr;
    bool Face_Detection_On = false;
    bool Face_Flag = true;
    int Marker_Length_Mode = 2;
    int Marker_Sample_Mode = 1;
    int Marker_Mode = 0;
    bool Marker_Request_Pending = false;
    bool Board_On_Color = false;
    bool Board_On_IR = false;
    float Board_Interval = 3.0f;
    bool Markers_On_Color = false;
    bool Markers_On_IR = false;
    bool Board_Request_Color = false;
    bool Board_Request_IR = false;
    bool IR_Is_8Bit = false;
    QThread* Marker_Thread = nullptr;
    Marker_Detector_Aruco* Marker_Detector = nullptr;
    Marker_Board_Settings_Record Marker_Board_Settings;
    QVector<zAruco_Marker> IR_Markers;
    QVector<zAruco_Marker> Color_Markers;
    QVector<zAruco_Marker> Prev_IR_Markers;
    QVector<zAruco_Marker> Prev_Color_Markers;
    zArUco_Board IR_Board;
    zArUco_Board Color_Board;
    bool Marker_Flag = false;
    std::vector<cml::vector3f> Random_Points;
    std::vector<cml::vector3f> Marker_Sample_Points;
    recorder_movie* Movie_Recorder = nullptr;  // created by the host, deleted by the sensor
    bool Movie_On = false;
    recorder_TVX* TVX_Recorder = nullptr;
    std::atomic<bool> TVX_On{false};  // set by the host once a take is open, read by the points handler
    int TVX_Texture_Choice = 7;
    bool TVX_Store_UVs = true;
    bool TVX_Alt_Color = false;
    bool TVX_Flag = false;
    Network_Packets Packets;
    int Codec_Color = 4;
    int Codec_Depth = 3;
    int Codec_Points = 3;
    int Codec_zRGBD = 4;
    int JPEG_Quality = 40;
    bool Points_As_zRGBD = true;
    zRGBD_codec zRGBD_Coder;
    float* IR_UVs = nullptr;
    uint8_t* zRGBD_Image = nullptr;
    int zRGBD_Image_Width = 0;
    int zRGBD_Image_Height = 0;
    QByteArray Packet_Color;
    QByteArray Packet_IR;
    QByteArray Packet_Depth;
    QByteArray Packet_Points;
    QByteArray Packet_zRGBD;
    std::atomic<bool> Request_Color{false};
    std::atomic<bool> Request_IR{false};
    std::atomic<bool> Request_Depth{false};
    std::atomic<bool> Request_Points{false};
    std::atomic<bool> Request_zRGBD{false};
    std::atomic<bool> Ready_Color{false};
    std::atomic<bool> Ready_IR{false};
    std::atomic<bool> Ready_Depth{false};
    std::atomic<bool> Ready_Points{false};
    std::atomic<bool> Ready_zRGBD{false};
    uint8_t Packet_Byte = 0;
    uint8_t Packet_Reserved[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    // ---- data members added after the host's view ------------------------------------------------
    // Guards the body lists, which the device thread and the owner's thread both write
    // (taken through Body_Lists_Lock; body lock first, then Lock).
    QRecursiveMutex Body_Lock;
    // The colour (infrared) frames are mirror images of the camera's: marker and board requests
    // on them ask the detector to flip them back and to report in the frames' terms.
    bool Color_View_Mirrored = false;
    bool IR_View_Mirrored = false;
    int Points_Slot_Filling = -1;  // taken by the points handler and not yet filled (Buffer_Lock)
    // The 3D point of an infrared pixel where the points grid is not the infrared camera's (depth
    // registered into the colour camera); empty: the pixel indexes the grid (Get_Point_At_Pixel).
    std::function<cml::vector3f(cml::vector2f)> Infrared_Point_Lookup;

signals:
    void ToAruco_Detect_Markers_IR(UINT16* raw, int width, int height, double timestamp, float gamma = 0.3f,
                                   bool mirror = false, bool force_detect_now = false);
    void ToAruco_Detect_Markers_IR(BYTE* rgb, int width, int height, double timestamp, bool mirror = false,
                                   bool force_detect_now = false);
    void ToAruco_Detect_Markers_RGB(BYTE* rgb, int width, int height, double timestamp, bool mirror = false,
                                    bool force_detect_now = false);
    void ToAruco_Detect_Board_IR(UINT16* raw, int width, int height, float gamma = 0.3f, bool mirror = false,
                                 bool force_detect_now = false);
    void ToAruco_Detect_Board_IR(BYTE* rgb, int width, int height, bool mirror = false,
                                 bool force_detect_now = false);
    void ToAruco_Detect_Board_RGB(BYTE* rgb, int width, int height, bool mirror = false,
                                  bool force_detect_now = false);
    void ToGUI_New_Transform(int sensor_id, cml::vector3f position, cml::vector3f rotation_radians);
    void ToGUI_New_Color(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height,
                         float processing_time);
    void ToGUI_New_IR(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, int width, int height,
                      float processing_time);
    void ToGUI_New_Depth(int sensor_id, int buffer_id, double timestamp, BYTE* rgb, UINT16* raw, int width,
                         int height, float processing_time);
    void ToGUI_New_Points(int sensor_id, int buffer_id, int texture_buffer_id, double timestamp, float* points,
                          float* UVs, BYTE* rgb, int width_points, int height_points, int width_rgb, int height_rgb,
                          float processing_time);
    void ToGUI_New_Bodies_Raw(int sensor_id, int buffer_id, QVector<zBody_raw> bodies, float processing_time);
    void ToGUI_New_Bodies_2D(int sensor_id, std::vector<zBody_2D> bodies, float processing_time);
    void ToGUI_New_Deep_Bodies(int sensor_id, std::vector<zDeepBody_Data> bodies);
    void ToGUI_New_Deep_Faces(int sensor_id, std::vector<zFace_expressions> faces);
    void ToGUI_New_Deep_Body_For_Alignment(int sensor_id, zBody_raw body);
    void ToGUI_New_Faces_Raw(int sensor_id, QVector<zFace_raw> faces, float processing_time);
    void ToGUI_New_Markers(int sensor_id, QVector<zAruco_Marker> markers);
    void ToGUI_New_ArUco_Board(int sensor_id, zArUco_Board board);
    // Declared for the host; nothing emits it.
    void ToGUI_New_Network_Stream_Info(int sensor_id, const zNetwork_Sensor_Stream_Info& info);

public slots:
    void Internal_On_New_DirVecs();
    int Internal_Find_Buffer_With_Closest_Timestamp(zStreamType stream, double desired_timestamp,
                                                    zBuffer_type buffer_type);
    void Internal_On_Color();
    void Internal_On_IR();
    void Internal_On_Depth();
    void Internal_On_Points();
    void Internal_On_Bodies(QVector<zBody_raw> bodies);
    void Internal_On_Bodies_From_DeepOnly();
    void Internal_On_Deep_Bodies_3D(QVector<zBody_raw> bodies);
    void Internal_On_Deep_Bodies(std::vector<zDeepBody_Data> bodies, QVector<zBody_raw> depthsensor_bodies,
                                 float processing_time);
    void Internal_On_Deep_Faces(std::vector<zFace_expressions> faces);

protected:
    // Counts a frame handler in while the sensor is active; the destructor waits for the count
    // to reach zero after clearing Active, so no handler touches a freed buffer.
    class Handler_Scope {
    public:
        explicit Handler_Scope(Sensor_Base& sensor);
        ~Handler_Scope();
        Handler_Scope(const Handler_Scope&) = delete;
        Handler_Scope& operator=(const Handler_Scope&) = delete;
        bool Entered() const { return entered; }

    private:
        Sensor_Base& sensor;
        bool entered;
    };

    // Clears Active and waits until no frame handler runs any more.
    void Wait_For_Handlers();

private:
    // One measured rate into a stream's history (under Lock; remote sensors are skipped).
    void Measure_FPS(float& fps, double timestamp, double previous_timestamp, int cap, std::deque<float>& history);
    QList<int>* Free_List(int stream);
    double Slot_Timestamp(int stream, int index) const;
    void Announce_Drop(const char* stream_name);
    void Track_Stored_Markers(QVector<zAruco_Marker>& markers, QVector<zAruco_Marker>& previous);
    void Hand_Image_To_Deep_Detector(uint8_t* image, int width, int height, bool infrared, double timestamp);
    void Hand_Points_To_Deep_Detector();
    void Segment_Points(int points_slot, int color_slot, int ir_slot, int bodies_slot);
    void Add_Movie_Frame_From_Points();
    void Add_TVX_Frame(int points_slot, int color_slot, int depth_slot);
    void Prepare_Points_Packet(int points_slot);
    void Prepare_zRGBD_Packet(int points_slot, int color_slot, int ir_slot, int depth_slot);
    void Emit_Points(int points_slot, int color_slot, int ir_slot, int depth_slot);
    void Build_Default_UVs(int width, int height);
    void Derive_Stream_Requirements();
    void Stop_Marker_Thread();
    void Connect_Marker_Detector();
    void Disconnect_Marker_Detector();
    void Fill_Body_Colors();
    void Fill_Random_Points();

    // Members below are not part of the host's view.
    QIODevice* Remote_Device = nullptr;
    std::mutex Handler_Mutex;
    std::condition_variable Handlers_Done;
    int Handlers_Running = 0;
};
