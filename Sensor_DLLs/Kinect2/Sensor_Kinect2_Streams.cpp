// Initialize and Uninitialize: the sensor, the coordinate mapper, the streams (one reader and
// thread each, or one multi-source reader and thread), the buffers and the colour control.

#include <cstring>

#include "Kinect2_Com.h"
#include "Kinect2_Stream_Locks.h"
#include "Kinect2_Tables.h"
#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Sensor_Kinect2.h"
#include "zLogger.h"

using kinect2::Com_Ptr;
using kinect2::Safe_Release;

namespace {

// Gives a reader up to about 3.75 s (75 x 50 ms), since a sensor that was just opened delivers no
// frames at first.
constexpr int First_Frame_Attempts = 75;
constexpr DWORD First_Frame_Retry_Ms = 50;
// The combined reader gets about 15 s (150 x 100 ms). Initialize blocks for that long before it
// falls back to separate streams.
constexpr int Synchronized_Attempts = 150;
constexpr DWORD Synchronized_Retry_Ms = 100;

void Log(int level, const char* text) {
    // The text is passed as an argument, not as the format, so a percent sign in it is printed and
    // not interpreted.
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

// Logs `error` at level 3 and fails when `hr` is a failure.
bool Check(HRESULT hr, const char* error) {
    if (SUCCEEDED(hr)) return true;
    Log(3, error);
    return false;
}

// The first frame of a reader (75 tries, 50 ms apart) and the fields of view of its description.
template <class Reader, class Frame>
bool Read_First_Frame_FoV(Reader* reader, float fov[2], const char* description_error, const char* horizontal_error,
                          const char* vertical_error) {
    // Com_Ptr releases the frame on every way out. This matters because the SDK hands out no
    // further frame while the last one is still held, and the stream's thread would then get
    // nothing.
    Com_Ptr<Frame> frame;
    for (int attempt = 0; attempt < First_Frame_Attempts; ++attempt) {
        if (SUCCEEDED(reader->AcquireLatestFrame(frame.Out())) && frame) break;
        Sleep(First_Frame_Retry_Ms);
    }
    if (!frame) return Check(E_FAIL, "ERROR accessing sensor\n");
    Com_Ptr<IFrameDescription> description;
    // The chain stops at the first failure, so one message is logged and the description is not
    // used unless it was obtained.
    return Check(frame->get_FrameDescription(description.Out()), description_error) &&
           Check(description->get_HorizontalFieldOfView(&fov[0]), horizontal_error) &&
           Check(description->get_VerticalFieldOfView(&fov[1]), vertical_error);
}

// Fields of view of one sub-frame of a multi-source frame.
template <class Reference, class Frame>
bool Sub_Frame_FoV(HRESULT (IMultiSourceFrame::*get_reference)(Reference**), IMultiSourceFrame* frame,
                   float fov[2]) {
    Com_Ptr<Reference> reference;
    Com_Ptr<Frame> sub_frame;
    Com_Ptr<IFrameDescription> description;
    // Each step needs the object from the step before, and && stops at the first failure. Nothing
    // is logged, because a combined frame can arrive without one of its sub-frames and the caller
    // simply tries again.
    return SUCCEEDED((frame->*get_reference)(reference.Out())) && SUCCEEDED(reference->AcquireFrame(sub_frame.Out())) &&
           SUCCEEDED(sub_frame->get_FrameDescription(description.Out())) &&
           SUCCEEDED(description->get_HorizontalFieldOfView(&fov[0])) &&
           SUCCEEDED(description->get_VerticalFieldOfView(&fov[1]));
}

template <class T>
void Free_Vector(std::vector<T>& table) {
    // Swapping with an empty temporary returns the memory at once, whereas clear() would keep the
    // capacity. For Color_To_Camera that is about 25 MB (2,073,600 points of 12 bytes).
    std::vector<T>().swap(table);
}

template <class T>
void Zeroed(std::vector<T>& table, size_t count) {
    // assign overwrites every element, so old contents go even when the size stays the same;
    // resize would keep them.
    table.assign(count, T());
}

}  // namespace

bool Sensor_Kinect2::Initialize() {
    // The first argument makes the full version read the stored choices itself, so the flags
    // passed here are the same ones again.
    return Initialize(true, true, Stream_Choices[Choice_Color], Stream_Choices[Choice_IR], Stream_Choices[Choice_Depth],
                      Stream_Choices[Choice_Points], Stream_Choices[Choice_Body_IDs], Stream_Choices[Choice_Bodies],
                      Stream_Choices[Choice_Synchronized]);
}

bool Sensor_Kinect2::Initialize(bool use_stored, bool use_advanced, bool color, bool ir, bool depth, bool points,
                                bool body_ids, bool bodies, bool synchronized) {
    // A second call is a restart. The old threads, readers and events have to go first, because
    // the start-up below overwrites their handles.
    if (Initialized) Uninitialize();
    Registration_Request = synchronized;
    Log(1, "Initializing Kinect v2 sensor\n");
    if (use_stored) {
        color = Stream_Choices[Choice_Color];
        ir = Stream_Choices[Choice_IR];
        depth = Stream_Choices[Choice_Depth];
        points = Stream_Choices[Choice_Points];
        body_ids = Stream_Choices[Choice_Body_IDs];
        bodies = Stream_Choices[Choice_Bodies];
        synchronized = Stream_Choices[Choice_Synchronized];
    }
    Stop_Flag = false;
    // The SDK creates and opens the default sensor even with no device plugged in. A missing
    // sensor therefore shows up later, in the steps that wait for a first frame.
    if (FAILED(GetDefaultKinectSensor(&Sensor)) || Sensor == nullptr) {
        Log(3, "ERROR creating sensor\n");
        return false;
    }
    if (!Check(Sensor->Open(), "ERROR opening sensor\n")) return false;
    Watchdog.Restart();
    if (!Check(Sensor->get_CoordinateMapper(&Mapper), "ERROR getting coordinate mapper\n")) return false;
    Active = true;
    bool started = false;
    if (synchronized) {
        started = Start_Synchronized(use_advanced, color, ir, depth, points, body_ids, bodies);
        if (!started)
            Log(2, "Couldn't initialize Kinect v2 sensor with synchronized streams, trying non-synchronized now\n");
    }
    // Start_Synchronized takes its flags by value, so this attempt begins with the same choices
    // and applies the advanced settings anew.
    if (!started && !Start_Per_Stream(use_advanced, color, ir, depth, points, bodies)) return false;
    // Points are textured by the stream their UV table belongs to, else by the depth view.
    Points.Texture_Stream = Video_Stream_Type == 1 ? zStream_Color : Video_Stream_Type == 2 ? zStream_IR : 0;
    Color_Control.Open();
    // Must follow the stream start-up, since the defaults are chosen for the image sizes set
    // there. The same holds for the UV table below, which also needs the buffer from
    // Prepare_Points_Frame and returns at once without it.
    Reset_Calibration_Defaults();
    Compute_UVs();
    // Built now rather than with the first points frame, so a take headed before it carries them.
    if (Points.XYZ != nullptr) Compute_Direction_Vectors();
    Create_Deep_Detector();
    Initialized = true;
    return true;
}

void Sensor_Kinect2::Reset_Calibration_Defaults() {
    Calibration.Set_Defaults(Sensor_Type_Kinect_v2, 0.0f, Color.Width, Color.Height, Depth.Width, Depth.Height);
    Send_Calibration_To_Detector(Marker_Detector, Calibration);
}

// Returns false only when the settings switch this sensor off. A video type of 1 selects colour
// alone, 2 infrared alone and 3 both; any other value leaves the caller's choice of color and ir
// as it was.
bool Sensor_Kinect2::Apply_Advanced_Settings(bool use_advanced, bool& color, bool& ir) {
    // Reset first so that no type from an earlier start survives. With 0 the points take no video
    // texture and Compute_UVs builds nothing.
    Video_Stream_Type = 0;
    if (!use_advanced) return true;
    bool use_sensor = true;
    Sensor_Resolution video, depth;
    Get_Advanced_Sensor_Settings(use_sensor, Video_Stream_Type, video, depth);
    if (!use_sensor) {
        Log(2, "Sensor disabled in Advanced Sensor Selection settings, skipping it\n");
        return false;
    }
    if (Video_Stream_Type >= 1 && Video_Stream_Type <= 3) {
        color = Video_Stream_Type != 2;
        ir = Video_Stream_Type != 1;
    }
    return true;
}

// ---- per-stream start-up ---------------------------------------------------------------------------

bool Sensor_Kinect2::Start_Per_Stream(bool use_advanced, bool color, bool ir, bool depth, bool points, bool bodies) {
    if (!Apply_Advanced_Settings(use_advanced, color, ir)) return false;
    // Each starter logs its own error, and the first failure ends the start-up.
    if (color && !Start_Color_Stream()) return false;
    if (ir && !Start_IR_Stream()) return false;
    if (depth && !Start_Depth_Stream()) return false;
    // Points have no SDK stream of their own; they are computed from depth, so only their buffers
    // are set up here.
    if (points) Prepare_Points_Frame();
    // The body-index stream follows the class's switch, not the argument.
    if (Body_IDs_Switch && !Start_Body_Index_Stream()) return false;
    if (bodies && !Start_Body_Stream()) return false;
    return true;
}

bool Sensor_Kinect2::Start_Color_Stream() {
    Log(1, "    Initializing Color:            ");
    Com_Ptr<IColorFrameSource> source;
    // The first frame is awaited before the thread exists, so the two do not compete for frames
    // from the same reader.
    if (!Check(Sensor->get_ColorFrameSource(source.Out()), "ERROR get_ColorFrameSource\n") ||
        !Check(source->OpenReader(&Color_Reader), "ERROR color OpenReader\n") ||
        !Read_First_Frame_FoV<IColorFrameReader, IColorFrame>(Color_Reader, Color_FoV,
                                                              "ERROR color get_FrameDescription\n",
                                                              "ERROR color get_HorizontalFieldOfView\n",
                                                              "ERROR color get_VerticalFieldOfView\n"))
        return false;
    // Rates, sizes and buffers have to be ready before Start_Thread, since the new thread may
    // convert a frame at once.
    Set_Frame_Geometry(true, false, false, false);
    Allocate_Color_Buffers();
    // The SDK fills Handle with a waitable handle that signals new frames. It belongs to this
    // reader, and Release_Readers gives it back.
    if (!Check(Color_Reader->SubscribeFrameArrived(&Color_Block.Handle), "ERROR subscribing to color event\n"))
        return false;
    if (!Start_Thread(Color_Block, &Sensor_Kinect2::Color_Thread)) return false;
    Has_Color = true;
    Log(1, "OK\n");
    return true;
}

bool Sensor_Kinect2::Start_IR_Stream() {
    Log(1, "    Initializing InfraRed:         ");
    Com_Ptr<IInfraredFrameSource> source;
    // No fields of view are read for infrared, so unlike colour and depth this stream does not
    // wait for a first frame.
    if (!Check(Sensor->get_InfraredFrameSource(source.Out()), "ERROR get_InfraredFrameSource\n") ||
        !Check(source->OpenReader(&IR_Reader), "ERROR IR OpenReader\n"))
        return false;
    Set_Frame_Geometry(false, true, false, false);
    Allocate_IR_Buffers();
    if (!Check(IR_Reader->SubscribeFrameArrived(&IR_Block.Handle), "ERROR subscribing to IR event\n")) return false;
    if (!Start_Thread(IR_Block, &Sensor_Kinect2::IR_Thread)) return false;
    Has_IR = true;
    Log(1, "OK\n");
    return true;
}

bool Sensor_Kinect2::Start_Depth_Stream() {
    Log(1, "    Initializing Depth:            ");
    Com_Ptr<IDepthFrameSource> source;
    if (!Check(Sensor->get_DepthFrameSource(source.Out()), "ERROR get_DepthFrameSource\n") ||
        !Check(source->OpenReader(&Depth_Reader), "ERROR depth OpenReader\n") ||
        !Read_First_Frame_FoV<IDepthFrameReader, IDepthFrame>(Depth_Reader, Depth_FoV,
                                                              "ERROR depth get_FrameDescription\n",
                                                              "ERROR depth get_HorizontalFieldOfView\n",
                                                              "ERROR depth get_VerticalFieldOfView\n"))
        return false;
    // Also sets Min_Depth_M and Max_Depth_M, which Process_Depth_Frame uses for its view, so it
    // has to come before the thread.
    Set_Frame_Geometry(false, false, true, false);
    Allocate_Depth_Buffers();
    if (!Check(Depth_Reader->SubscribeFrameArrived(&Depth_Block.Handle), "ERROR subscribing to depth event\n"))
        return false;
    if (!Start_Thread(Depth_Block, &Sensor_Kinect2::Depth_Thread)) return false;
    Has_Depth = true;
    Log(1, "OK\n");
    return true;
}

void Sensor_Kinect2::Prepare_Points_Frame() {
    Set_Frame_Geometry(false, false, false, true);
    const size_t cells = kinect2::Depth_Pixels;
    Points.Resize(kinect2::Depth_Width, kinect2::Depth_Height);
    std::memset(Points.XYZ, 0, cells * 3 * sizeof(float));
    std::memset(Points.UVs, 0, cells * 2 * sizeof(float));
    delete[] Points.UV_Table;
    // Two floats per depth pixel, set to zero by the trailing (). The delete above accepts a null
    // pointer, so the first call works the same way as a later one.
    Points.UV_Table = new float[cells * 2]();
    Points.Flag_D = false;  // UVs refreshed
    Points.Flag_E = false;  // direction vectors ready
}

bool Sensor_Kinect2::Start_Body_Index_Stream() {
    Log(1, "    Initializing Body IDs:         ");
    Com_Ptr<IBodyIndexFrameSource> source;
    if (!Check(Sensor->get_BodyIndexFrameSource(source.Out()), "ERROR get_BodyIndexFrameSource\n") ||
        !Check(source->OpenReader(&Body_Index_Reader), "ERROR bodyIndex OpenReader\n"))
        return false;
    // Filled with No_Body before the thread starts, so no pixel counts as part of a person until
    // the first index frame has been copied.
    Body_Index.assign(kinect2::Depth_Pixels, kinect2::No_Body);
    if (!Check(Body_Index_Reader->SubscribeFrameArrived(&Body_Index_Block.Handle), "ERROR subscribing to bodyID event\n"))
        return false;
    if (!Start_Thread(Body_Index_Block, &Sensor_Kinect2::Body_Index_Thread)) return false;
    // Copy_Body_Index drops frames until this is set, and the views and the point filter leave the
    // table alone.
    Body_IDs_Running = true;
    Log(1, "OK\n");
    return true;
}

bool Sensor_Kinect2::Start_Body_Stream() {
    Log(1, "    Initializing Body Tracker:     ");
    Com_Ptr<IBodyFrameSource> source;
    if (!Check(Sensor->get_BodyFrameSource(source.Out()), "ERROR get_BodyFrameSource\n") ||
        !Check(source->OpenReader(&Body_Reader), "ERROR body OpenReader\n"))
        return false;
    if (!Check(Body_Reader->SubscribeFrameArrived(&Body_Block.Handle), "ERROR subscribing to body event\n")) return false;
    if (!Start_Thread(Body_Block, &Sensor_Kinect2::Body_Thread)) return false;
    Has_Fourth = true;
    // Set_Frame_Geometry does not cover bodies, so their rate is set here.
    Bodies.FPS = static_cast<float>(kinect2::Frame_Rate);
    Log(1, "OK\n");
    return true;
}

// ---- synchronized start-up ---------------------------------------------------------------------------

bool Sensor_Kinect2::Start_Synchronized(bool use_advanced, bool color, bool ir, bool depth, bool points,
                                        bool body_ids, bool bodies) {
    if (!Apply_Advanced_Settings(use_advanced, color, ir)) return false;
    Log(1, "    Initializing Streams:          ");
    const DWORD bits = kinect2::Multi_Source_Bits(color, ir, depth, points, body_ids, bodies);
    if (!Check(Sensor->OpenMultiSourceFrameReader(bits, &Multi_Reader), "ERROR OpenMultiSourceFrameReader\n"))
        return false;
    if (!Wait_Synchronized_First_Frame()) return Check(E_FAIL, "ERROR accessing sensor\n");
    Set_Frame_Geometry(true, true, true, true);
    // Set_Frame_Geometry has just given all four the full rate; a stream that was not asked for
    // goes back to 0. Its buffers are allocated below all the same.
    Color.FPS = color ? Color.FPS : 0.0f;
    IR.FPS = ir ? IR.FPS : 0.0f;
    Depth.FPS = depth ? Depth.FPS : 0.0f;
    Points.FPS = points ? Points.FPS : 0.0f;
    Allocate_Color_Buffers();
    Allocate_IR_Buffers();
    Allocate_Depth_Buffers();
    Prepare_Points_Frame();
    // Has to be repeated, because Prepare_Points_Frame sets the rate of the points to full again.
    Points.FPS = points ? static_cast<float>(kinect2::Frame_Rate) : 0.0f;
    Body_Index.assign(kinect2::Depth_Pixels, kinect2::No_Body);
    if (!Check(Multi_Reader->SubscribeMultiSourceFrameArrived(&Multi_Block.Handle),
               "ERROR subscribing to multisource event\n"))
        return false;
    if (!Start_Thread(Multi_Block, &Sensor_Kinect2::Multi_Source_Thread)) return false;
    Has_Color = color;
    Has_IR = ir;
    // Points are computed from the depth image, so asking for points alone still makes this a
    // depth sensor.
    Has_Depth = depth || points;
    Has_Fourth = bodies;
    if (bodies) Bodies.FPS = static_cast<float>(kinect2::Frame_Rate);
    Log(1, "OK\n");
    return true;
}

bool Sensor_Kinect2::Wait_Synchronized_First_Frame() {
    for (int attempt = 0; attempt < Synchronized_Attempts; ++attempt) {
        // Declared inside the loop so that each frame is released before the next one is
        // requested.
        Com_Ptr<IMultiSourceFrame> frame;
        if (FAILED(Multi_Reader->AcquireLatestFrame(frame.Out())) || !frame) {
            Sleep(Synchronized_Retry_Ms);
            continue;
        }
        // Both fields of view must come from one frame. If either is missing, the next try starts
        // without the pause above.
        if (Sub_Frame_FoV<IColorFrameReference, IColorFrame>(&IMultiSourceFrame::get_ColorFrameReference, frame.Get(),
                                                             Color_FoV) &&
            Sub_Frame_FoV<IDepthFrameReference, IDepthFrame>(&IMultiSourceFrame::get_DepthFrameReference, frame.Get(),
                                                             Depth_FoV))
            return true;
    }
    return false;
}

// ---- geometry and buffers ------------------------------------------------------------------------------

void Sensor_Kinect2::Set_Frame_Geometry(bool color, bool ir, bool depth, bool points) {
    const float fps = static_cast<float>(kinect2::Frame_Rate);
    const Sensor_Resolution color_size{kinect2::Color_Width, kinect2::Color_Height, kinect2::Frame_Rate};
    const Sensor_Resolution depth_size{kinect2::Depth_Width, kinect2::Depth_Height, kinect2::Frame_Rate};
    if (color) {
        Color.FPS = fps;
        Extra_Resolutions[0] = color_size;
        Max_FPS_Color = kinect2::Frame_Rate;
    }
    if (ir) {
        IR.FPS = fps;
        Extra_Resolutions[1] = depth_size;
        Max_FPS_IR = kinect2::Frame_Rate;
    }
    if (depth) {
        Depth.FPS = fps;
        Min_Depth_M = kinect2::Min_Depth_M;
        Max_Depth_M = kinect2::Max_Depth_M;
        Extra_Resolutions[2] = depth_size;
        Max_FPS_Depth = kinect2::Frame_Rate;
    }
    if (points) Points.FPS = fps;
}

void Sensor_Kinect2::Allocate_Color_Buffers() {
    Color.Resize(kinect2::Color_Width, kinect2::Color_Height);
    std::memset(Color.RGB, 0, static_cast<size_t>(kinect2::Color_Pixels) * 3);
    BGRA.assign(static_cast<size_t>(kinect2::Color_Pixels) * 4, 0);
    Zeroed(Color_To_Camera, kinect2::Color_Pixels);
    // The table holds only zeros now. With the flag cleared, Process_Color_Frame fills it as soon
    // as a depth frame has been copied.
    Color_Lookup_Filled = false;
}

void Sensor_Kinect2::Allocate_IR_Buffers() {
    IR.Resize(kinect2::Depth_Width, kinect2::Depth_Height);
    std::memset(IR.Raw, 0, kinect2::Depth_Pixels * sizeof(uint16_t));
    std::memset(IR.RGB, 0, kinect2::Depth_Pixels * 3);
}

void Sensor_Kinect2::Allocate_Depth_Buffers() {
    Depth.Resize(kinect2::Depth_Width, kinect2::Depth_Height);
    std::memset(Depth.Raw, 0, kinect2::Depth_Pixels * sizeof(uint16_t));
    std::memset(Depth.RGB, 0, kinect2::Depth_Pixels * 3);
    Raw_Depth.assign(kinect2::Depth_Pixels, 0);
    // The buffer has its full size but no real depth yet, so its size alone cannot tell whether
    // there is anything to map. Process_Depth_Frame sets the flag after its first successful copy.
    Raw_Depth_Filled = false;
    // Both tables need one entry per depth pixel, because the mapper fills them from a whole depth
    // frame and their sizes are passed to it as the point count.
    Zeroed(Depth_To_Color, kinect2::Depth_Pixels);
    Zeroed(Camera_Space, kinect2::Depth_Pixels);
}

// ---- threads ---------------------------------------------------------------------------------------------

bool Sensor_Kinect2::Start_Thread(Stream_Block& block, LPTHREAD_START_ROUTINE routine) {
    // Auto-reset and not signalled at first: the wait that sees the signal also consumes it, so
    // every block needs an event of its own with a single thread waiting on it.
    block.Stop_Event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (block.Stop_Event == nullptr) return Check(E_FAIL, "ERROR creating stop event\n");
    // The thread gets a plain pointer to this object, so the object has to live until Stop_Stream
    // has waited for the thread. If creation fails, the event stays in the block and Stop_Stream
    // closes it.
    block.Thread = CreateThread(nullptr, 0, routine, this, 0, nullptr);
    if (block.Thread == nullptr) return Check(E_FAIL, "ERROR starting stream thread\n");
    return true;
}

void Sensor_Kinect2::Stop_Stream(Stream_Block& block) {
    // No event means the stream was not started or is already stopped, so a repeated call does
    // nothing. A block whose thread could not be created just has its event closed.
    if (block.Stop_Event != nullptr) {
        SetEvent(block.Stop_Event);
        // Waited for without a limit: the thread must be gone before its reader and buffers are.
        if (block.Thread != nullptr) {
            // Must not be reached from the stream's own thread, which would then wait for itself
            // forever.
            WaitForSingleObject(block.Thread, INFINITE);
            CloseHandle(block.Thread);
            block.Thread = nullptr;
        }
        CloseHandle(block.Stop_Event);
        block.Stop_Event = nullptr;
    }
}

void Sensor_Kinect2::Release_Readers() {
    // The readers are unrelated SDK types that merely share a method name, hence the generic
    // lambda. The multi-source reader names its method differently and is handled separately
    // below.
    const auto unsubscribe = [](auto*& reader, Stream_Block& block) {
        if (reader != nullptr) {
            // Has to come before the release, because the handle is given back through the reader
            // that issued it.
            if (block.Handle != 0) reader->UnsubscribeFrameArrived(block.Handle);
            Safe_Release(reader);
        }
        block.Handle = 0;
    };
    unsubscribe(Color_Reader, Color_Block);
    unsubscribe(IR_Reader, IR_Block);
    unsubscribe(Depth_Reader, Depth_Block);
    unsubscribe(Body_Index_Reader, Body_Index_Block);
    unsubscribe(Body_Reader, Body_Block);
    if (Multi_Reader != nullptr) {
        if (Multi_Block.Handle != 0) Multi_Reader->UnsubscribeMultiSourceFrameArrived(Multi_Block.Handle);
        Safe_Release(Multi_Reader);
    }
    Multi_Block.Handle = 0;
}

void Sensor_Kinect2::Free_Tables() {
    {
        // Colour-pixel lookups read this table from the owner's thread.
        std::lock_guard<kinect2::Timed_Lock> guard(Lookup_Lock);
        // From here on Color_Pixel_To_3D finds an empty table and returns 0, 0, 0.
        Free_Vector(Color_To_Camera);
    }
    // These are filled and read by the frame conversions, so the stream threads must have ended
    // before this point; Uninitialize sees to that.
    Free_Vector(BGRA);
    Free_Vector(Raw_Depth);
    Free_Vector(Body_Index);
    Free_Vector(Depth_To_Color);
    Free_Vector(Camera_Space);
}

void Sensor_Kinect2::Uninitialize() {
    Log(1, "Uninitializing Kinect v2 sensor    ");
    Stop_Flag = true;
    Color_Control.Close();
    // Threads are stopped one after another, each signalled and then waited for. Everything
    // released further down is still in use by them until this loop is done. Blocks that were not
    // started are passed over.
    for (Stream_Block* block : {&Color_Block, &IR_Block, &Depth_Block, &Body_Index_Block, &Body_Block, &Multi_Block})
        Stop_Stream(*block);
    // Cleared once no stream thread reads them any more.
    Has_Color = Has_IR = Has_Depth = Has_Fourth = false;
    Release_Readers();
    // Closed after the readers are gone and before the last reference to the sensor is given up.
    if (Sensor != nullptr) Sensor->Close();
    Safe_Release(Sensor);
    Safe_Release(Mapper);
    Free_Tables();
    Delete_Deep_Detector();
    // Cleared so that the next Initialize starts up directly instead of tearing down once more.
    Initialized = false;
    Stop_Flag = false;
    Log(1, "OK\n");
}
