// Person records of one frame of the NVIDIA body tracker in a model-independent form.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <vector>

struct Unified_Keypoint {
    float x = 0.0f, y = 0.0f;  // source-frame pixels
    float confidence = 0.0f;
    float X = 0.0f, Y = 0.0f, Z = 0.0f;  // metres
    float confidence_3D = 0.0f;
    float rotation[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // x, y, z, w
};

struct Unified_Person {
    int32_t person_index = -1;
    int32_t sensor_id = 0;
    double timestamp = 0.0;
    uint8_t kind = 0;
    float confidence_sum = 0.0f;
    float box_x = 0.0f, box_y = 0.0f, box_width = 0.0f, box_height = 0.0f;
    std::vector<Unified_Keypoint> keypoints;
};

struct zUnifiedFrame {
    std::vector<Unified_Person> persons;
};

// Raw outputs of the key-point feature for one person.
struct nv_body {
    std::vector<float> confidences;
    std::vector<float> keypoints;     // x, y per key point
    std::vector<float> keypoints_3D;  // x, y, z per key point
    std::vector<float> joint_angles;  // x, y, z, w per key point
};

Q_DECLARE_METATYPE(zUnifiedFrame)
Q_DECLARE_METATYPE(std::vector<nv_body>)
