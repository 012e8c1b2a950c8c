#pragma once
// Stereo camera SDK stand-in on the simulated camera core: device list, open with
// initialisation parameters, grab paced at the camera rate, depth and coloured point-cloud
// measures in metres (NaN where nothing was measured), nanosecond image timestamps,
// positional and body tracking with 34 key points.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sl {

enum class ERROR_CODE : int {
    SUCCESS = 0,
    FAILURE = 1,
    CAMERA_NOT_DETECTED = 2,
    INVALID_RESOLUTION = 3,
    INVALID_FUNCTION_PARAMETERS = 4,
    CAMERA_NOT_INITIALIZED = 5,
    MODULE_NOT_COMPATIBLE_WITH_CAMERA = 6,
    MOTION_SENSORS_REQUIRED = 7,
    CAMERA_FAILED_TO_SETUP = 8,
};
// Text of an error code ("SUCCESS", "CAMERA NOT DETECTED", ...).
const char* toString(ERROR_CODE code);

// Camera models by SDK code.
enum class MODEL : int { ZED = 0, ZED_M = 1, ZED2 = 2, ZED2i = 3, ZED_X = 4, ZED_XM = 5, ZED_X_HDR = 6,
                         ZED_X_HDR_MINI = 7, ZED_X_HDR_MAX = 8, LAST = 9 };

// Resolution codes and their sizes.
enum class RESOLUTION : int { HD2K = 2, HD1080 = 4, HD720 = 6, VGA = 8 };

enum class UNIT : int { MILLIMETER = 0, CENTIMETER = 1, METER = 2 };
// 2: right-handed, y up (x right, z towards the viewer).
enum class COORDINATE_SYSTEM : int { IMAGE = 0, LEFT_HANDED_Y_UP = 1, RIGHT_HANDED_Y_UP = 2 };
enum class REFERENCE_FRAME : int { WORLD = 0, CAMERA = 1 };
enum class MEASURE : int { DEPTH = 0, XYZRGBA = 1 };
enum class MEM : int { CPU = 1 };
enum class TIME_REFERENCE : int { IMAGE = 0, CURRENT = 1 };
enum class BODY_FORMAT : int { BODY_18 = 0, BODY_34 = 1 };
enum class VIDEO_SETTINGS : int { BRIGHTNESS = 0, CONTRAST = 1, HUE = 2, SATURATION = 3, SHARPNESS = 4, GAMMA = 5,
                                  GAIN = 6, EXPOSURE = 7, AEC_AGC = 8, AEC_AGC_ROI = 9, WHITEBALANCE_TEMPERATURE = 10,
                                  WHITEBALANCE_AUTO = 11, LED_STATUS = 12, LAST = 13 };
enum class INPUT_TYPE : int { USB = 0, SVO = 1, STREAM = 2 };
enum class BUS_TYPE : int { USB = 0, GMSL = 1, AUTO = 2 };
enum class CAMERA_STATE : int { AVAILABLE = 0, NOT_AVAILABLE = 1 };
enum class OBJECT_TRACKING_STATE : int { OFF = 0, OK = 1, SEARCHING = 2, TERMINATE = 3 };

struct Resolution {
    std::size_t width = 0;
    std::size_t height = 0;
};

struct float2 {
    float x = 0, y = 0;
};
struct float3 {
    float x = 0, y = 0, z = 0;
};
struct float4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// Time in nanoseconds.
struct Timestamp {
    std::uint64_t data_ns = 0;
    std::uint64_t getNanoseconds() const { return data_ns; }
};

struct InputType {
    INPUT_TYPE type = INPUT_TYPE::USB;
    int id = -1;
    int bus_type = 0;
    int camera_type = 0;
    void setFromCameraID(int camera_id, int bus, int camera) {
        type = INPUT_TYPE::USB;
        id = camera_id;
        bus_type = bus;
        camera_type = camera;
    }
};

struct InitParameters {
    RESOLUTION camera_resolution = RESOLUTION::HD720;
    int camera_fps = 0;
    int camera_image_flip = 2;
    bool camera_disable_self_calib = false;
    bool enable_right_side_measure = false;
    bool svo_real_time_mode = false;
    int depth_mode = 1;
    int depth_stabilization = 1;
    float depth_minimum_distance = -1.0f;
    float depth_maximum_distance = -1.0f;
    UNIT coordinate_units = UNIT::MILLIMETER;
    COORDINATE_SYSTEM coordinate_system = COORDINATE_SYSTEM::IMAGE;
    int sdk_gpu_id = -1;
    int sdk_verbose = 1;
    std::string sdk_verbose_log_file;
    std::string optional_settings_path;
    void* sdk_cuda_ctx = nullptr;
    InputType input;
    bool sensors_required = false;
    bool enable_image_enhancement = true;
    float open_timeout_sec = 5.0f;
};

struct RuntimeParameters {
    bool enable_depth = true;
    bool enable_fill_mode = false;
    int confidence_threshold = 95;
    int texture_confidence_threshold = 100;
    REFERENCE_FRAME measure3D_reference_frame = REFERENCE_FRAME::CAMERA;
    bool remove_saturated_areas = true;
};

struct Transform {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct PositionalTrackingParameters {
    Transform initial_world_transform;
    bool enable_area_memory = true;
    bool enable_pose_smoothing = false;
    std::string area_file_path;
    bool set_floor_as_origin = false;
    bool enable_imu_fusion = true;
    bool set_as_static = false;
    float depth_min_range = -1.0f;
    bool set_gravity_as_origin = true;
    int mode = 0;
    bool enable_2d_ground_mode = false;
};

struct BodyTrackingParameters {
    bool enable_tracking = true;
    bool enable_segmentation = false;
    int detection_model = 0;
    bool enable_body_fitting = false;
    float max_range = -1.0f;
    BODY_FORMAT body_format = BODY_FORMAT::BODY_18;
    int body_selection = 0;
    float prediction_timeout_s = 0.2f;
    bool allow_reduced_precision_inference = false;
    unsigned int instance_module_id = 0;
};

struct BodyTrackingRuntimeParameters {
    float detection_confidence_threshold = 50.0f;
    int minimum_keypoints_threshold = 0;
    float skeleton_smoothing = 0.0f;
};

struct BodyData {
    int id = -1;
    OBJECT_TRACKING_STATE tracking_state = OBJECT_TRACKING_STATE::OFF;
    float confidence = 0.0f;
    std::vector<float2> keypoint_2d;  // pixels in the left image
    std::vector<float3> keypoint;     // 3D in the chosen units and axes
};

struct Bodies {
    Timestamp timestamp;
    bool is_new = false;
    std::vector<BodyData> body_list;
};

struct CameraParameters {
    float fx = 0, fy = 0, cx = 0, cy = 0;
    double disto[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    float v_fov = 0, h_fov = 0;
    Resolution image_size;
};

struct CalibrationParameters {
    CameraParameters left_cam;
    CameraParameters right_cam;
};

struct CameraConfiguration {
    CalibrationParameters calibration_parameters;
    Resolution resolution;
    float fps = 0.0f;
};

struct CameraInformation {
    unsigned int serial_number = 0;
    MODEL camera_model = MODEL::LAST;
    CameraConfiguration camera_configuration;
};

struct DeviceProperties {
    CAMERA_STATE camera_state = CAMERA_STATE::AVAILABLE;
    int id = -1;
    MODEL camera_model = MODEL::LAST;
    unsigned int serial_number = 0;
};

// A measure image: width x height values of one element type, freed by free() (repeatable).
class Mat {
public:
    Mat() = default;
    ~Mat() = default;
    Mat(const Mat&) = delete;
    Mat& operator=(const Mat&) = delete;

    std::size_t getWidth() const { return width; }
    std::size_t getHeight() const { return height; }
    int getChannels() const { return channels; }
    bool isInit() const { return !data.empty(); }
    // Element pointer of the CPU copy; null when empty.
    template <class T>
    T* getPtr(MEM = MEM::CPU) { return data.empty() ? nullptr : reinterpret_cast<T*>(data.data()); }
    void free(MEM = MEM::CPU) {
        std::vector<float>().swap(data);
        width = height = 0;
        channels = 0;
    }
    // Stand-in side: sizes the values (channels floats per element); the caller writes them all,
    // so a matrix of the same size keeps its memory without clearing it.
    void Allocate(std::size_t w, std::size_t h, int c) {
        width = w;
        height = h;
        channels = c;
        data.resize(w * h * static_cast<std::size_t>(c));
    }

private:
    std::vector<float> data;
    std::size_t width = 0;
    std::size_t height = 0;
    int channels = 0;
};

// Packs B, G, R, A bytes as the XYZRGBA measure's fourth float (R in the lowest byte).
float Pack_Color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

class Camera {
public:
    Camera();
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    static std::vector<DeviceProperties> getDeviceList();

    ERROR_CODE open(InitParameters parameters = InitParameters());
    bool isOpened() const;
    void close();
    CameraInformation getCameraInformation() const;
    ERROR_CODE setCameraSettings(VIDEO_SETTINGS setting, int value);
    ERROR_CODE getCameraSettings(VIDEO_SETTINGS setting, int& value) const;
    // Blocks until the camera's next frame (at most a second); FAILURE when none arrived.
    ERROR_CODE grab(RuntimeParameters parameters = RuntimeParameters());
    ERROR_CODE retrieveMeasure(Mat& mat, MEASURE measure, MEM memory = MEM::CPU, Resolution resolution = Resolution());
    Timestamp getTimestamp(TIME_REFERENCE reference) const;
    ERROR_CODE enablePositionalTracking(PositionalTrackingParameters parameters = PositionalTrackingParameters());
    ERROR_CODE enableBodyTracking(BodyTrackingParameters parameters = BodyTrackingParameters());
    ERROR_CODE retrieveBodies(Bodies& bodies, BodyTrackingRuntimeParameters parameters = BodyTrackingRuntimeParameters(),
                              unsigned int instance_id = 0);

    // What the camera was last opened with, grabbed with and tracking was enabled with.
    const InitParameters& Opened_With() const;
    const RuntimeParameters& Grabbed_With() const;
    const PositionalTrackingParameters& Positional_Tracking_With() const;
    const BodyTrackingParameters& Body_Tracking_With() const;
    const BodyTrackingRuntimeParameters& Bodies_Retrieved_With() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace sl

// Stand-in controls for tests: failures the configuration file does not describe.
namespace sl_sim {
struct Failures {
    sl::ERROR_CODE positional_tracking = sl::ERROR_CODE::SUCCESS;
    sl::ERROR_CODE body_tracking = sl::ERROR_CODE::SUCCESS;
    sl::ERROR_CODE body_retrieval = sl::ERROR_CODE::SUCCESS;
    bool body_18 = false;  // bodies come with 18 key points whatever was asked
};
void Set_Failures(const Failures& failures);
Failures Get_Failures();
// Size of a resolution code; (0, 0) for an unknown code.
sl::Resolution Resolution_Size(sl::RESOLUTION code);
// Highest rate a resolution code allows; 0 for an unknown code.
int Max_Fps(sl::RESOLUTION code);
}  // namespace sl_sim
