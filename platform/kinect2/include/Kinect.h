// Kinect v2 sensor interfaces: the default sensor, its frame sources, readers, frames,
// bodies and the coordinate mapper, as reference-counted interfaces returning HRESULTs.
// Behind them run the simulated cameras of family "kinect2" (see README.md).
//
// Conventions: every method returns S_OK on success; E_POINTER for a null out-pointer;
// E_PENDING from AcquireLatestFrame when no frame arrived since the last one acquired;
// E_FAIL when the sensor is unavailable or closed. Objects handed out through an out-pointer
// carry one reference for the caller, who calls Release when done. Buffers handed out by
// Access...UnderlyingBuffer are shared by every reader of the frame: read them only.
//
// Camera space: metres, origin at the depth camera, +X to the sensor's left, +Y up, +Z along
// the view direction. Images are top row first and not mirrored. Depth is UINT16 millimetres,
// 0 where nothing was measured. Relative times count 100-nanosecond device ticks.
#pragma once

#include "Kinect2_Windows.h"

typedef INT64 TIMESPAN;
typedef INT_PTR WAITABLE_HANDLE;

constexpr int BODY_COUNT = 6;

enum FrameSourceTypes : DWORD {
    FrameSourceTypes_None = 0x0,
    FrameSourceTypes_Color = 0x1,
    FrameSourceTypes_Infrared = 0x2,
    FrameSourceTypes_LongExposureInfrared = 0x4,
    FrameSourceTypes_Depth = 0x8,
    FrameSourceTypes_BodyIndex = 0x10,
    FrameSourceTypes_Body = 0x20,
    FrameSourceTypes_Audio = 0x40
};

enum ColorImageFormat {
    ColorImageFormat_None = 0,
    ColorImageFormat_Rgba = 1,
    ColorImageFormat_Yuv = 2,
    ColorImageFormat_Bgra = 3,
    ColorImageFormat_Bayer = 4,
    ColorImageFormat_Yuy2 = 5
};

enum JointType {
    JointType_SpineBase = 0,
    JointType_SpineMid = 1,
    JointType_Neck = 2,
    JointType_Head = 3,
    JointType_ShoulderLeft = 4,
    JointType_ElbowLeft = 5,
    JointType_WristLeft = 6,
    JointType_HandLeft = 7,
    JointType_ShoulderRight = 8,
    JointType_ElbowRight = 9,
    JointType_WristRight = 10,
    JointType_HandRight = 11,
    JointType_HipLeft = 12,
    JointType_KneeLeft = 13,
    JointType_AnkleLeft = 14,
    JointType_FootLeft = 15,
    JointType_HipRight = 16,
    JointType_KneeRight = 17,
    JointType_AnkleRight = 18,
    JointType_FootRight = 19,
    JointType_SpineShoulder = 20,
    JointType_HandTipLeft = 21,
    JointType_ThumbLeft = 22,
    JointType_HandTipRight = 23,
    JointType_ThumbRight = 24,
    JointType_Count = 25
};

enum TrackingState { TrackingState_NotTracked = 0, TrackingState_Inferred = 1, TrackingState_Tracked = 2 };

enum HandState {
    HandState_Unknown = 0,
    HandState_NotTracked = 1,
    HandState_Open = 2,
    HandState_Closed = 3,
    HandState_Lasso = 4
};

enum TrackingConfidence { TrackingConfidence_Low = 0, TrackingConfidence_High = 1 };

struct CameraSpacePoint {
    float X;
    float Y;
    float Z;
};

struct ColorSpacePoint {
    float X;
    float Y;
};

struct DepthSpacePoint {
    float X;
    float Y;
};

struct Vector4 {
    float x;
    float y;
    float z;
    float w;
};

struct Joint {
    ::JointType JointType;
    CameraSpacePoint Position;
    ::TrackingState TrackingState;
};

// Orientation as a quaternion (x, y, z, w) of the joint's bone in camera space.
struct JointOrientation {
    ::JointType JointType;
    Vector4 Orientation;
};

// Depth-camera lens; every value is 0 until the sensor has read its calibration.
struct CameraIntrinsics {
    float FocalLengthX;
    float FocalLengthY;
    float PrincipalPointX;
    float PrincipalPointY;
    float RadialDistortionSecondOrder;
    float RadialDistortionFourthOrder;
    float RadialDistortionSixthOrder;
};

// Reference counting: AddRef returns the new count, Release the remaining one; the object
// is destroyed when it reaches 0.
struct IUnknown {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

struct IKinectSensor;
struct IColorFrame;
struct IDepthFrame;
struct IInfraredFrame;
struct IBodyIndexFrame;
struct IBodyFrame;
struct IMultiSourceFrame;

// Image size, bytes per pixel and fields of view (degrees) of one stream.
struct IFrameDescription : IUnknown {
    virtual HRESULT get_Width(int* width) = 0;
    virtual HRESULT get_Height(int* height) = 0;
    virtual HRESULT get_HorizontalFieldOfView(float* degrees) = 0;
    virtual HRESULT get_VerticalFieldOfView(float* degrees) = 0;
    virtual HRESULT get_DiagonalFieldOfView(float* degrees) = 0;
    virtual HRESULT get_LengthInPixels(unsigned int* length) = 0;
    virtual HRESULT get_BytesPerPixel(unsigned int* bytes) = 0;
};

// ---- colour ---------------------------------------------------------------------------

struct IColorFrame : IUnknown {
    virtual HRESULT get_RawColorImageFormat(ColorImageFormat* format) = 0;
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    // The frame in its raw format; capacity must hold the whole raw frame.
    virtual HRESULT CopyRawFrameDataToArray(UINT capacity, BYTE* buffer) = 0;
    // The frame's own raw buffer, valid while the frame is held.
    virtual HRESULT AccessRawUnderlyingBuffer(UINT* capacity, BYTE** buffer) = 0;
    // The frame converted to Bgra or Rgba (4 bytes per pixel); capacity must hold it.
    virtual HRESULT CopyConvertedFrameDataToArray(UINT capacity, BYTE* buffer, ColorImageFormat format) = 0;
    virtual HRESULT CreateFrameDescription(ColorImageFormat format, IFrameDescription** description) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IColorFrameReference : IUnknown {
    virtual HRESULT AcquireFrame(IColorFrame** frame) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IColorFrameArrivedEventArgs : IUnknown {
    virtual HRESULT get_FrameReference(IColorFrameReference** reference) = 0;
};

struct IColorFrameReader : IUnknown {
    // A new auto-reset waitable handle, signalled by the source's producer at every frame.
    virtual HRESULT SubscribeFrameArrived(WAITABLE_HANDLE* handle) = 0;
    // Stops signalling the handle and closes it; E_INVALIDARG for a handle of another reader.
    virtual HRESULT UnsubscribeFrameArrived(WAITABLE_HANDLE handle) = 0;
    // The newest frame of the reader at the time of the call (E_INVALIDARG for a foreign handle).
    virtual HRESULT GetFrameArrivedEventData(WAITABLE_HANDLE handle, IColorFrameArrivedEventArgs** args) = 0;
    // The newest frame not acquired before, or E_PENDING; older frames are dropped.
    virtual HRESULT AcquireLatestFrame(IColorFrame** frame) = 0;
    virtual HRESULT get_IsPaused(BOOLEAN* paused) = 0;
    virtual HRESULT put_IsPaused(BOOLEAN paused) = 0;
};

struct IColorFrameSource : IUnknown {
    virtual HRESULT get_IsActive(BOOLEAN* active) = 0;
    virtual HRESULT OpenReader(IColorFrameReader** reader) = 0;
    // Description of the raw format.
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    virtual HRESULT CreateFrameDescription(ColorImageFormat format, IFrameDescription** description) = 0;
    virtual HRESULT get_KinectSensor(IKinectSensor** sensor) = 0;
};

// ---- depth ----------------------------------------------------------------------------

struct IDepthFrame : IUnknown {
    virtual HRESULT CopyFrameDataToArray(UINT capacity, UINT16* buffer) = 0;
    virtual HRESULT AccessUnderlyingBuffer(UINT* capacity, UINT16** buffer) = 0;
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
    virtual HRESULT get_DepthMinReliableDistance(USHORT* millimetres) = 0;
    virtual HRESULT get_DepthMaxReliableDistance(USHORT* millimetres) = 0;
};

struct IDepthFrameReference : IUnknown {
    virtual HRESULT AcquireFrame(IDepthFrame** frame) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IDepthFrameArrivedEventArgs : IUnknown {
    virtual HRESULT get_FrameReference(IDepthFrameReference** reference) = 0;
};

struct IDepthFrameReader : IUnknown {
    virtual HRESULT SubscribeFrameArrived(WAITABLE_HANDLE* handle) = 0;
    virtual HRESULT UnsubscribeFrameArrived(WAITABLE_HANDLE handle) = 0;
    virtual HRESULT GetFrameArrivedEventData(WAITABLE_HANDLE handle, IDepthFrameArrivedEventArgs** args) = 0;
    virtual HRESULT AcquireLatestFrame(IDepthFrame** frame) = 0;
    virtual HRESULT get_IsPaused(BOOLEAN* paused) = 0;
    virtual HRESULT put_IsPaused(BOOLEAN paused) = 0;
};

struct IDepthFrameSource : IUnknown {
    virtual HRESULT get_IsActive(BOOLEAN* active) = 0;
    virtual HRESULT OpenReader(IDepthFrameReader** reader) = 0;
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    virtual HRESULT get_DepthMinReliableDistance(USHORT* millimetres) = 0;
    virtual HRESULT get_DepthMaxReliableDistance(USHORT* millimetres) = 0;
    virtual HRESULT get_KinectSensor(IKinectSensor** sensor) = 0;
};

// ---- infrared -------------------------------------------------------------------------

struct IInfraredFrame : IUnknown {
    virtual HRESULT CopyFrameDataToArray(UINT capacity, UINT16* buffer) = 0;
    virtual HRESULT AccessUnderlyingBuffer(UINT* capacity, UINT16** buffer) = 0;
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IInfraredFrameReference : IUnknown {
    virtual HRESULT AcquireFrame(IInfraredFrame** frame) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IInfraredFrameArrivedEventArgs : IUnknown {
    virtual HRESULT get_FrameReference(IInfraredFrameReference** reference) = 0;
};

struct IInfraredFrameReader : IUnknown {
    virtual HRESULT SubscribeFrameArrived(WAITABLE_HANDLE* handle) = 0;
    virtual HRESULT UnsubscribeFrameArrived(WAITABLE_HANDLE handle) = 0;
    virtual HRESULT GetFrameArrivedEventData(WAITABLE_HANDLE handle, IInfraredFrameArrivedEventArgs** args) = 0;
    virtual HRESULT AcquireLatestFrame(IInfraredFrame** frame) = 0;
    virtual HRESULT get_IsPaused(BOOLEAN* paused) = 0;
    virtual HRESULT put_IsPaused(BOOLEAN paused) = 0;
};

struct IInfraredFrameSource : IUnknown {
    virtual HRESULT get_IsActive(BOOLEAN* active) = 0;
    virtual HRESULT OpenReader(IInfraredFrameReader** reader) = 0;
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    virtual HRESULT get_KinectSensor(IKinectSensor** sensor) = 0;
};

// ---- body index (one byte per depth pixel: body slot 0..5, 255 = no body) ---------------

struct IBodyIndexFrame : IUnknown {
    virtual HRESULT CopyFrameDataToArray(UINT capacity, BYTE* buffer) = 0;
    virtual HRESULT AccessUnderlyingBuffer(UINT* capacity, BYTE** buffer) = 0;
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IBodyIndexFrameReference : IUnknown {
    virtual HRESULT AcquireFrame(IBodyIndexFrame** frame) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IBodyIndexFrameArrivedEventArgs : IUnknown {
    virtual HRESULT get_FrameReference(IBodyIndexFrameReference** reference) = 0;
};

struct IBodyIndexFrameReader : IUnknown {
    virtual HRESULT SubscribeFrameArrived(WAITABLE_HANDLE* handle) = 0;
    virtual HRESULT UnsubscribeFrameArrived(WAITABLE_HANDLE handle) = 0;
    virtual HRESULT GetFrameArrivedEventData(WAITABLE_HANDLE handle, IBodyIndexFrameArrivedEventArgs** args) = 0;
    virtual HRESULT AcquireLatestFrame(IBodyIndexFrame** frame) = 0;
    virtual HRESULT get_IsPaused(BOOLEAN* paused) = 0;
    virtual HRESULT put_IsPaused(BOOLEAN paused) = 0;
};

struct IBodyIndexFrameSource : IUnknown {
    virtual HRESULT get_IsActive(BOOLEAN* active) = 0;
    virtual HRESULT OpenReader(IBodyIndexFrameReader** reader) = 0;
    virtual HRESULT get_FrameDescription(IFrameDescription** description) = 0;
    virtual HRESULT get_KinectSensor(IKinectSensor** sensor) = 0;
};

// ---- bodies ---------------------------------------------------------------------------

// One of the six body slots of a body frame. Untracked slots report get_IsTracked false,
// tracking id 0 and every joint not tracked.
struct IBody : IUnknown {
    // capacity must be at least JointType_Count; joints are written in JointType order.
    virtual HRESULT GetJoints(UINT capacity, Joint* joints) = 0;
    virtual HRESULT GetJointOrientations(UINT capacity, JointOrientation* orientations) = 0;
    virtual HRESULT get_HandLeftState(HandState* state) = 0;
    virtual HRESULT get_HandLeftConfidence(TrackingConfidence* confidence) = 0;
    virtual HRESULT get_HandRightState(HandState* state) = 0;
    virtual HRESULT get_HandRightConfidence(TrackingConfidence* confidence) = 0;
    virtual HRESULT get_TrackingId(UINT64* tracking_id) = 0;
    virtual HRESULT get_IsTracked(BOOLEAN* tracked) = 0;
};

struct IBodyFrame : IUnknown {
    // capacity must be at least BODY_COUNT. A null slot gets a new body object (one reference
    // for the caller); an existing one is refreshed in place.
    virtual HRESULT GetAndRefreshBodyData(UINT capacity, IBody** bodies) = 0;
    // Floor plane (x, y, z, w) in camera space: x X + y Y + z Z + w = 0, w the sensor's
    // height above the floor; all 0 when no floor is seen.
    virtual HRESULT get_FloorClipPlane(Vector4* floor_clip_plane) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IBodyFrameReference : IUnknown {
    virtual HRESULT AcquireFrame(IBodyFrame** frame) = 0;
    virtual HRESULT get_RelativeTime(TIMESPAN* relative_time) = 0;
};

struct IBodyFrameArrivedEventArgs : IUnknown {
    virtual HRESULT get_FrameReference(IBodyFrameReference** reference) = 0;
};

struct IBodyFrameReader : IUnknown {
    virtual HRESULT SubscribeFrameArrived(WAITABLE_HANDLE* handle) = 0;
    virtual HRESULT UnsubscribeFrameArrived(WAITABLE_HANDLE handle) = 0;
    virtual HRESULT GetFrameArrivedEventData(WAITABLE_HANDLE handle, IBodyFrameArrivedEventArgs** args) = 0;
    virtual HRESULT AcquireLatestFrame(IBodyFrame** frame) = 0;
    virtual HRESULT get_IsPaused(BOOLEAN* paused) = 0;
    virtual HRESULT put_IsPaused(BOOLEAN paused) = 0;
};

struct IBodyFrameSource : IUnknown {
    virtual HRESULT get_IsActive(BOOLEAN* active) = 0;
    virtual HRESULT get_BodyCount(INT* count) = 0;
    virtual HRESULT OpenReader(IBodyFrameReader** reader) = 0;
    virtual HRESULT get_KinectSensor(IKinectSensor** sensor) = 0;
};

// ---- several sources at once ----------------------------------------------------------

// Frames of the selected sources taken at the same instant. A reference to a source that
// was not selected is refused with E_FAIL.
struct IMultiSourceFrame : IUnknown {
    virtual HRESULT get_ColorFrameReference(IColorFrameReference** reference) = 0;
    virtual HRESULT get_DepthFrameReference(IDepthFrameReference** reference) = 0;
    virtual HRESULT get_BodyFrameReference(IBodyFrameReference** reference) = 0;
    virtual HRESULT get_BodyIndexFrameReference(IBodyIndexFrameReference** reference) = 0;
    virtual HRESULT get_InfraredFrameReference(IInfraredFrameReference** reference) = 0;
};

struct IMultiSourceFrameReference : IUnknown {
    virtual HRESULT AcquireFrame(IMultiSourceFrame** frame) = 0;
};

struct IMultiSourceFrameArrivedEventArgs : IUnknown {
    virtual HRESULT get_FrameReference(IMultiSourceFrameReference** reference) = 0;
};

struct IMultiSourceFrameReader : IUnknown {
    virtual HRESULT SubscribeMultiSourceFrameArrived(WAITABLE_HANDLE* handle) = 0;
    virtual HRESULT UnsubscribeMultiSourceFrameArrived(WAITABLE_HANDLE handle) = 0;
    virtual HRESULT GetMultiSourceFrameArrivedEventData(WAITABLE_HANDLE handle,
                                                        IMultiSourceFrameArrivedEventArgs** args) = 0;
    virtual HRESULT AcquireLatestFrame(IMultiSourceFrame** frame) = 0;
    virtual HRESULT get_FrameSourceTypes(DWORD* types) = 0;
    virtual HRESULT get_IsPaused(BOOLEAN* paused) = 0;
    virtual HRESULT put_IsPaused(BOOLEAN paused) = 0;
};

// ---- coordinate mapper ----------------------------------------------------------------

// Mappings between depth pixels, colour pixels and camera space. Depth values are
// millimetres; a pixel without depth, or a point that does not project, maps to
// -infinity in every coordinate. Frame mappings need exactly 512 x 424 depth values and
// outputs of 512 x 424 (depth frame) or 1920 x 1080 (colour frame) entries, else E_INVALIDARG.
struct ICoordinateMapper : IUnknown {
    virtual HRESULT MapCameraPointToDepthSpace(CameraSpacePoint camera_point, DepthSpacePoint* depth_point) = 0;
    virtual HRESULT MapCameraPointToColorSpace(CameraSpacePoint camera_point, ColorSpacePoint* color_point) = 0;
    virtual HRESULT MapDepthPointToCameraSpace(DepthSpacePoint depth_point, UINT16 depth,
                                               CameraSpacePoint* camera_point) = 0;
    virtual HRESULT MapDepthPointToColorSpace(DepthSpacePoint depth_point, UINT16 depth,
                                              ColorSpacePoint* color_point) = 0;
    virtual HRESULT MapCameraPointsToDepthSpace(UINT camera_point_count, const CameraSpacePoint* camera_points,
                                                UINT depth_point_count, DepthSpacePoint* depth_points) = 0;
    virtual HRESULT MapCameraPointsToColorSpace(UINT camera_point_count, const CameraSpacePoint* camera_points,
                                                UINT color_point_count, ColorSpacePoint* color_points) = 0;
    virtual HRESULT MapDepthFrameToCameraSpace(UINT depth_point_count, const UINT16* depth_frame_data,
                                               UINT camera_point_count, CameraSpacePoint* camera_space_points) = 0;
    virtual HRESULT MapDepthFrameToColorSpace(UINT depth_point_count, const UINT16* depth_frame_data,
                                              UINT color_point_count, ColorSpacePoint* color_space_points) = 0;
    virtual HRESULT MapColorFrameToDepthSpace(UINT depth_data_point_count, const UINT16* depth_frame_data,
                                              UINT depth_point_count, DepthSpacePoint* depth_space_points) = 0;
    virtual HRESULT MapColorFrameToCameraSpace(UINT depth_data_point_count, const UINT16* depth_frame_data,
                                               UINT camera_point_count, CameraSpacePoint* camera_space_points) = 0;
    // All zero (S_OK) until the sensor has delivered its first frames after Open.
    virtual HRESULT GetDepthCameraIntrinsics(CameraIntrinsics* intrinsics) = 0;
};

// ---- the sensor -----------------------------------------------------------------------

struct IKinectSensor : IUnknown {
    // S_OK also when no device is attached (IsAvailable then stays false and no frames come);
    // E_FAIL when the device refuses to open.
    virtual HRESULT Open() = 0;
    // Stops every producer and ends the readers' streams; S_OK also when not open.
    virtual HRESULT Close() = 0;
    virtual HRESULT get_IsOpen(BOOLEAN* open) = 0;
    virtual HRESULT get_IsAvailable(BOOLEAN* available) = 0;
    virtual HRESULT get_ColorFrameSource(IColorFrameSource** source) = 0;
    virtual HRESULT get_DepthFrameSource(IDepthFrameSource** source) = 0;
    virtual HRESULT get_BodyFrameSource(IBodyFrameSource** source) = 0;
    virtual HRESULT get_BodyIndexFrameSource(IBodyIndexFrameSource** source) = 0;
    virtual HRESULT get_InfraredFrameSource(IInfraredFrameSource** source) = 0;
    // types: FrameSourceTypes bits (colour, infrared, depth, body index, body).
    virtual HRESULT OpenMultiSourceFrameReader(DWORD enabled_frame_source_types, IMultiSourceFrameReader** reader) = 0;
    // The device identifier, NUL-terminated; E_FAIL when unavailable, E_INVALIDARG when the
    // buffer (in characters) cannot hold it.
    virtual HRESULT get_UniqueKinectId(UINT buffer_size, WCHAR* unique_kinect_id) = 0;
    virtual HRESULT get_CoordinateMapper(ICoordinateMapper** mapper) = 0;
};

// The default sensor (the first simulated "kinect2" device, or one that is never available).
// Succeeds whether or not a device exists; every call returns the same sensor while a
// reference to it is held.
HRESULT GetDefaultKinectSensor(IKinectSensor** sensor);
