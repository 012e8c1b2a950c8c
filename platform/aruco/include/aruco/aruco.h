// Square-marker detection layer: dictionaries by name, a marker detector with its parameter
// set, camera parameters and a pose tracker per marker. Runs on OpenCV's aruco module.
#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace aruco {

// A marker dictionary: its name, type number and the OpenCV code table.
class Dictionary {
public:
    enum Type { ALL_DICTS = 0, ARUCO_MIP_16h3 = 4, UNKNOWN = -1 };

    Dictionary() = default;

    // Throws std::invalid_argument for a name the layer does not know.
    static Dictionary load(const std::string& name);
    static Dictionary loadPredefined(int type);
    static std::string getTypeString(int type);

    const std::string& getName() const { return Name; }
    int getType() const { return Dict_Type; }
    int size() const;
    int bits() const { return Codes ? Codes->markerSize : 0; }
    // Largest Hamming distance the code table can correct.
    int maxCorrectionBits() const { return Codes ? Codes->maxCorrectionBits : 0; }
    // The OpenCV form of the table (null for a default-constructed dictionary).
    cv::Ptr<cv::aruco::Dictionary> openCV() const { return Codes; }

private:
    std::string Name;
    int Dict_Type = UNKNOWN;
    cv::Ptr<cv::aruco::Dictionary> Codes;
};

// One detected marker: its four image corners in boundary order, its id and, once a pose
// was estimated, its rotation and translation vectors (3 x 1 CV_32F).
class Marker : public std::vector<cv::Point2f> {
public:
    int id = -1;
    float ssize = -1.0f;   // side length in metres used for the pose
    cv::Mat Rvec, Tvec;

    bool isPoseValid() const { return !Rvec.empty() && !Tvec.empty(); }
    cv::Point2f getCenter() const;
    float getPerimeter() const;
};

// Pinhole camera: 3 x 3 matrix, distortion row (4, 5 or 8 terms) and image size.
class CameraParameters {
public:
    CameraParameters() = default;
    CameraParameters(const cv::Mat& camera_matrix, const cv::Mat& distortion, const cv::Size& size);

    // Matrix 3 x 3, distortion with 4, 5 or 8 terms, positive size.
    bool isValid() const;

    cv::Mat CameraMatrix;   // CV_32F
    cv::Mat Distorsion;     // CV_32F row
    cv::Size CamSize{-1, -1};
};

class MarkerDetector {
public:
    enum DetectionMode { DM_NORMAL = 0, DM_FAST = 1, DM_VIDEO_FAST = 2 };
    enum CornerRefinementMethod { CORNER_SUBPIX = 0, CORNER_LINES = 1, CORNER_NONE = 2 };

    struct Params {
        int maxThreads = 1;
        float borderDistThres = 0.015f;     // fraction of the larger image side
        int lowResMarkerSize = 20;          // pixels
        float minSize = -1.0f;              // side as fraction of the larger image side; -1 off
        int minSize_pix = -1;               // side in pixels; -1 off
        bool enclosedMarker = false;
        std::string dictionary = "ALL_DICTS";
        int NAttemptsAutoThresFix = 3;
        int trackingMinDetections = 0;
        int AdaptiveThresWindowSize = -1;   // -1: windows 3 to 23 in steps of 10
        float ThresHold = 7.0f;
        int AdaptiveThresWindowSize_range = 0;
        int markerWarpPixSize = 5;
        CornerRefinementMethod cornerRefinementM = CORNER_SUBPIX;
        bool autoSize = false;
        float ts = 0.25f;
        float pyrfactor = 2.0f;
        float error_correction_rate = 0.0f;
        DetectionMode detectMode = DM_NORMAL;

        void setDetectionMode(DetectionMode mode, float min_marker_size);
    };

    MarkerDetector() = default;

    // Dictionary by type with the fraction of its correctable bits that is corrected.
    void setDictionary(int type, float error_correction_rate = 0.0f);
    void setDictionary(const std::string& name, float error_correction_rate = 0.0f);
    void setDetectionMode(DetectionMode mode, float min_marker_size = 0.0f);
    void setParameters(const Params& params);
    const Params& getParameters() const { return Parameters; }
    const Dictionary& getDictionary() const { return Dict; }

    // Markers of the dictionary in an 8-bit 1 or 3 channel image (3 channels are read as RGB).
    // Throws std::runtime_error without a dictionary and std::invalid_argument for other images.
    std::vector<Marker> detect(const cv::Mat& image);

    // The OpenCV parameters the layer derives from Params for an image of the given size.
    cv::Ptr<cv::aruco::DetectorParameters> openCVParameters(const cv::Size& image_size) const;

private:
    Params Parameters;
    Dictionary Dict;
};

// Pose of one marker across frames: IPPE's two candidate poses, disambiguated by their
// reprojection errors or by the previous pose.
class MarkerPoseTracker {
public:
    // The candidate with the smaller reprojection error is taken when the other's error is at
    // least min_error_ratio times larger or the two agree within 2 degrees (an unambiguous view,
    // which becomes the tracker's reference); in an ambiguous view the candidate nearer to the
    // reference is taken, or the better one while there is none. The pose is refined and stored
    // in the marker's Rvec, Tvec and ssize; false (pose fields emptied) when no candidate exists.
    // Throws std::invalid_argument for invalid camera parameters or a non-positive size.
    bool estimatePose(Marker& marker, const CameraParameters& camera, float marker_size,
                      float min_error_ratio = 10.0f);

    bool isValid() const { return Has_Pose; }
    cv::Mat getRvec() const { return cv::Mat(Rvec, true); }
    cv::Mat getTvec() const { return cv::Mat(Tvec, true); }
    void reset() { Has_Pose = false; }

private:
    bool Has_Pose = false;
    cv::Vec3d Rvec, Tvec;
};

}  // namespace aruco
