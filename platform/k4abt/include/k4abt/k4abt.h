#pragma once
// Body tracking on the Azure Kinect device layer, backed by the simulated cameras' scripted
// bodies: a tracker with a bounded queue, results on a worker thread, 32-joint skeletons in
// depth-camera millimetres, and a body-index map per result.

#include <k4a/k4a.h>

#include <cstddef>
#include <string>

#define K4ABT_JOINT_COUNT 32
#define K4ABT_BODY_INDEX_MAP_BACKGROUND 255
#define K4ABT_INVALID_BODY_ID 0xFFFFFFFF

enum k4abt_joint_id_t : int
{
    K4ABT_JOINT_PELVIS = 0,
    K4ABT_JOINT_SPINE_NAVEL,
    K4ABT_JOINT_SPINE_CHEST,
    K4ABT_JOINT_NECK,
    K4ABT_JOINT_CLAVICLE_LEFT,
    K4ABT_JOINT_SHOULDER_LEFT,
    K4ABT_JOINT_ELBOW_LEFT,
    K4ABT_JOINT_WRIST_LEFT,
    K4ABT_JOINT_HAND_LEFT,
    K4ABT_JOINT_HANDTIP_LEFT,
    K4ABT_JOINT_THUMB_LEFT,
    K4ABT_JOINT_CLAVICLE_RIGHT,
    K4ABT_JOINT_SHOULDER_RIGHT,
    K4ABT_JOINT_ELBOW_RIGHT,
    K4ABT_JOINT_WRIST_RIGHT,
    K4ABT_JOINT_HAND_RIGHT,
    K4ABT_JOINT_HANDTIP_RIGHT,
    K4ABT_JOINT_THUMB_RIGHT,
    K4ABT_JOINT_HIP_LEFT,
    K4ABT_JOINT_KNEE_LEFT,
    K4ABT_JOINT_ANKLE_LEFT,
    K4ABT_JOINT_FOOT_LEFT,
    K4ABT_JOINT_HIP_RIGHT,
    K4ABT_JOINT_KNEE_RIGHT,
    K4ABT_JOINT_ANKLE_RIGHT,
    K4ABT_JOINT_FOOT_RIGHT,
    K4ABT_JOINT_HEAD,
    K4ABT_JOINT_NOSE,
    K4ABT_JOINT_EYE_LEFT,
    K4ABT_JOINT_EAR_LEFT,
    K4ABT_JOINT_EYE_RIGHT,
    K4ABT_JOINT_EAR_RIGHT,
    K4ABT_JOINT_COUNT_ENUM
};

enum k4abt_joint_confidence_level_t : int
{
    K4ABT_JOINT_CONFIDENCE_NONE = 0,
    K4ABT_JOINT_CONFIDENCE_LOW,
    K4ABT_JOINT_CONFIDENCE_MEDIUM,
    K4ABT_JOINT_CONFIDENCE_HIGH,
    K4ABT_JOINT_CONFIDENCE_LEVELS_COUNT
};

enum k4abt_sensor_orientation_t : int
{
    K4ABT_SENSOR_ORIENTATION_DEFAULT = 0,
    K4ABT_SENSOR_ORIENTATION_CLOCKWISE90,
    K4ABT_SENSOR_ORIENTATION_COUNTERCLOCKWISE90,
    K4ABT_SENSOR_ORIENTATION_FLIP180
};

enum k4abt_tracker_processing_mode_t : int
{
    K4ABT_TRACKER_PROCESSING_MODE_GPU = 0,
    K4ABT_TRACKER_PROCESSING_MODE_CPU,
    K4ABT_TRACKER_PROCESSING_MODE_GPU_CUDA,
    K4ABT_TRACKER_PROCESSING_MODE_GPU_TENSORRT,
    K4ABT_TRACKER_PROCESSING_MODE_GPU_DIRECTML
};

struct k4abt_tracker_configuration_t
{
    k4abt_sensor_orientation_t sensor_orientation;
    k4abt_tracker_processing_mode_t processing_mode;
    int32_t gpu_device_id;
    const char *model_path;  // null: the default model
};

constexpr k4abt_tracker_configuration_t K4ABT_TRACKER_CONFIG_DEFAULT = {
    K4ABT_SENSOR_ORIENTATION_DEFAULT, K4ABT_TRACKER_PROCESSING_MODE_GPU, 0, nullptr};

union k4a_quaternion_t {
    struct
    {
        float w, x, y, z;
    } wxyz;
    float v[4];
};

struct k4abt_joint_t
{
    k4a_float3_t position;  // millimetres in the depth camera
    k4a_quaternion_t orientation;
    k4abt_joint_confidence_level_t confidence_level;
};

struct k4abt_skeleton_t
{
    k4abt_joint_t joints[K4ABT_JOINT_COUNT];
};

struct k4abt_body_t
{
    uint32_t id;
    k4abt_skeleton_t skeleton;
};

typedef struct k4abt_tracker_s *k4abt_tracker_t;
typedef struct k4abt_frame_s *k4abt_frame_t;

// Fails without a calibration of an active depth mode.
k4a_result_t k4abt_tracker_create(const k4a_calibration_t *sensor_calibration, k4abt_tracker_configuration_t config,
                                  k4abt_tracker_t *tracker_handle);
void k4abt_tracker_destroy(k4abt_tracker_t tracker_handle);
void k4abt_tracker_set_temporal_smoothing(k4abt_tracker_t tracker_handle, float smoothing_factor);
// Queues a capture with a depth image; TIMEOUT while the queue (pending captures and results
// not popped yet) is full after timeout_in_ms; FAILED after shutdown or without depth.
k4a_wait_result_t k4abt_tracker_enqueue_capture(k4abt_tracker_t tracker_handle, k4a_capture_t sensor_capture_handle,
                                                int32_t timeout_in_ms);
// The oldest result, waiting up to timeout_in_ms; FAILED after shutdown with nothing left.
k4a_wait_result_t k4abt_tracker_pop_result(k4abt_tracker_t tracker_handle, k4abt_frame_t *body_frame_handle,
                                           int32_t timeout_in_ms);
// Wakes every waiting call; later calls fail.
void k4abt_tracker_shutdown(k4abt_tracker_t tracker_handle);

void k4abt_frame_release(k4abt_frame_t body_frame_handle);
void k4abt_frame_reference(k4abt_frame_t body_frame_handle);
uint32_t k4abt_frame_get_num_bodies(k4abt_frame_t body_frame_handle);
k4a_result_t k4abt_frame_get_body_skeleton(k4abt_frame_t body_frame_handle, uint32_t index,
                                           k4abt_skeleton_t *skeleton);
uint32_t k4abt_frame_get_body_id(k4abt_frame_t body_frame_handle, uint32_t index);
uint64_t k4abt_frame_get_device_timestamp_usec(k4abt_frame_t body_frame_handle);
// CUSTOM8 image of the depth size: the body's index in this result, 255 for background. The
// caller releases it.
k4a_image_t k4abt_frame_get_body_index_map(k4abt_frame_t body_frame_handle);
// The capture the result was computed from; the caller releases it.
k4a_capture_t k4abt_frame_get_capture(k4abt_frame_t body_frame_handle);

// The configuration of the most recently created tracker of this process (for tests; its
// model path stays valid until the next creation).
k4abt_tracker_configuration_t k4abt_simulated_last_configuration(void);
// The model file named and the process's current directory at that creation (for tests).
struct k4abt_simulated_creation_t
{
    std::string model_path;
    std::string current_directory;
};
k4abt_simulated_creation_t k4abt_simulated_last_creation(void);
// Results computed and not popped yet (for tests).
size_t k4abt_simulated_results_waiting(k4abt_tracker_t tracker);
