// Test support for the pose network and body segmentation: a scripted network backend that
// answers with heat maps and affinity fields of given people, a synthetic depth scene of a
// box-shaped person on a floor plane, model-file helpers.
#pragma once

#include <Inference_Engine.h>

#include <opencv2/core.hpp>

#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace body_test {

using Keypoints = std::array<cv::Point2f, 18>;  // image pixels, (-1, -1) for a missing one

// What the scripted network "sees": people given in pixels of an image of image_size.
struct Pose_Script {
    cv::Size image_size;
    std::vector<Keypoints> people;
    int heat_channels = 19;
    int affinity_channels = 38;
};

// Answers every run with maps drawn from the shared script: a Gaussian per key point and a
// unit vector field along each limb, at 1/8 of the input size.
class Scripted_Pose_Backend : public InferenceEngine::Network_Backend {
public:
    Scripted_Pose_Backend(std::shared_ptr<Pose_Script> script, int input_height, int input_width);

    InferenceEngine::ShapesMap Input_Shapes() const override { return {{"data", m_shape}}; }
    std::vector<std::string> Output_Names() const override { return {"L2_heatmaps", "L1_pafs"}; }
    void Reshape(const InferenceEngine::ShapesMap& shapes) override;
    std::map<std::string, InferenceEngine::Blob::Ptr> Run(
        const std::map<std::string, InferenceEngine::Blob::Ptr>& inputs) override;

    std::atomic<int> Reshape_Count{0};
    std::atomic<int> Run_Count{0};

private:
    std::shared_ptr<Pose_Script> m_script;
    InferenceEngine::SizeVector m_shape;
};

// Installs a factory that hands out scripted backends for as long as it lives.
class Scripted_Network_Scope {
public:
    explicit Scripted_Network_Scope(std::shared_ptr<Pose_Script> script, int input_height = 256,
                                    int input_width = 456);
    ~Scripted_Network_Scope();

    std::shared_ptr<Scripted_Pose_Backend> Last_Backend() const;
    int Created() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<Scripted_Pose_Backend>> m_backends;
};

// A standing person of the script: key points spread over the given box in pixels.
Keypoints Standing_Person(const cv::Rect& box);

// Creates "data/data.xml" and "data/data.bin" (placeholder content) in the program's folder,
// removes what it created on destruction.
class Pose_Model_Files {
public:
    Pose_Model_Files();
    ~Pose_Model_Files();

private:
    QString m_folder;
};

// A tiny YOLO-family Darknet detector ("data/detector.cfg" and "data/detector.weights" in the
// program's folder): 13 x 13 cells of 32 x 32 input pixels, one anchor of 64 x anchor_height
// input pixels, whose objectness follows the red channel of the cell's brightest pixel, so
// bright red regions give boxes. The person class wins when its bias is above the others'.
class Tiny_Detector_Files {
public:
    explicit Tiny_Detector_Files(float person_bias = 3.0f, float other_bias = -5.0f, int anchor_height = 128);
    ~Tiny_Detector_Files();

private:
    QString m_folder;
};

// Camera at the origin looking along +z, y up; floor plane y = -1, back wall z = wall_z and
// a box-shaped person whose front face is at z = person_z, x in [-0.25, 0.25], y in
// [-1, 0.75]. Points in metres, one per pixel; the image is coloured by surface.
struct Synthetic_Scene {
    int width = 0, height = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float person_z = 3.0f, wall_z = 5.0f;
    std::vector<float> points;
    cv::Mat image;                  // CV_8UC3, grid-sized
    std::vector<uint8_t> surface;   // 0 wall, 1 floor, 2 person

    static Synthetic_Scene Make(int width, int height, float focal);
    bool Is_Person(int col, int row) const { return surface[static_cast<size_t>(row) * width + col] == 2; }
    bool Is_Floor(int col, int row) const { return surface[static_cast<size_t>(row) * width + col] == 1; }
    // Pixel of a 3D point.
    cv::Point2f Project(float x, float y, float z) const;
    // Bounding box of the person's pixels.
    cv::Rect Person_Box() const;
};

}  // namespace body_test
