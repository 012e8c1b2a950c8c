/*
 * Finds square markers in an 8-bit image with OpenCV's ArUco detector, steered by the settings in
 * Parameters and the dictionary in Dict. The setters write both, and detect() throws until a
 * dictionary is loaded. A call to detect() makes the image grey, has openCVParameters() translate
 * the settings for that image size, and turns the corners and ids found into Marker objects. With
 * CORNER_LINES the corners pass through this layer's own line refinement before they are copied.
 */
#include "aruco/aruco.h"

#include "Line_Refinement.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace aruco {

namespace {

constexpr int kDefaultWindowMin = 3;
constexpr int kDefaultWindowMax = 23;
constexpr int kDefaultWindowStep = 10;
constexpr double kFastModeThresholdConstant = 7.0;

int Refinement_Method(MarkerDetector::CornerRefinementMethod method) {
    switch (method) {
        case MarkerDetector::CORNER_SUBPIX: return cv::aruco::CORNER_REFINE_SUBPIX;
        // OpenCV must leave the corners alone here, because detect() refines them itself
        // afterwards.
        case MarkerDetector::CORNER_LINES: return cv::aruco::CORNER_REFINE_NONE;   // refined by the layer
        default: return cv::aruco::CORNER_REFINE_NONE;
    }
}

// Adaptive thresholding needs an odd window of at least 3: 1 gives 3, 10 gives 11, and 11 stays.
int Odd_At_Least_3(int window) {
    window = std::max(window, 3);
    return window % 2 == 0 ? window + 1 : window;
}

}  // namespace

void MarkerDetector::Params::setDetectionMode(DetectionMode mode, float min_marker_size) {
    detectMode = mode;
    minSize = min_marker_size;
    // Choosing a mode also overwrites the corner refinement, so a refinement set by hand has to
    // come after this call.
    cornerRefinementM = mode == DM_NORMAL ? CORNER_SUBPIX : CORNER_LINES;
}

void MarkerDetector::setDictionary(int type, float error_correction_rate) {
    Dict = Dictionary::loadPredefined(type);
    Parameters.dictionary = Dict.getName();
    Parameters.error_correction_rate = error_correction_rate;
}

void MarkerDetector::setDictionary(const std::string& name, float error_correction_rate) {
    Dict = Dictionary::load(name);
    Parameters.dictionary = Dict.getName();
    Parameters.error_correction_rate = error_correction_rate;
}

void MarkerDetector::setDetectionMode(DetectionMode mode, float min_marker_size) {
    Parameters.setDetectionMode(mode, min_marker_size);
}

void MarkerDetector::setParameters(const Params& params) {
    Parameters = params;
    // The dictionary is loaded again only when the name differs; "ALL_DICTS" keeps the one already
    // loaded.
    if (Parameters.dictionary != Dict.getName() && Parameters.dictionary != "ALL_DICTS")
        Dict = Dictionary::load(Parameters.dictionary);
}

cv::Ptr<cv::aruco::DetectorParameters> MarkerDetector::openCVParameters(const cv::Size& image_size) const {
    cv::Ptr<cv::aruco::DetectorParameters> p = cv::aruco::DetectorParameters::create();
    const float larger_side = static_cast<float>(std::max(image_size.width, image_size.height));

    if (Parameters.AdaptiveThresWindowSize > 0) {
        const int centre = Odd_At_Least_3(Parameters.AdaptiveThresWindowSize);
        const int range = std::max(Parameters.AdaptiveThresWindowSize_range, 0);
        // Three windows around the centre: size 10 and range 2 give centre 11, then 7, 11 and 15
        // in steps of 4. A range of 0 leaves the centre alone, and the step is held at 1 because
        // it must be positive.
        p->adaptiveThreshWinSizeMin = Odd_At_Least_3(centre - 2 * range);
        p->adaptiveThreshWinSizeMax = centre + 2 * range;
        p->adaptiveThreshWinSizeStep = std::max(2 * range, 1);
    } else {
        p->adaptiveThreshWinSizeMin = kDefaultWindowMin;
        p->adaptiveThreshWinSizeMax = kDefaultWindowMax;
        p->adaptiveThreshWinSizeStep = kDefaultWindowStep;
    }
    p->adaptiveThreshConstant =
        Parameters.detectMode == DM_NORMAL ? Parameters.ThresHold : kFastModeThresholdConstant;

    double min_perimeter_rate = p->minMarkerPerimeterRate;
    // OpenCV measures the perimeter against the larger image side, hence four times the marker's
    // side. With minSize 0.02 the rate is 0.08; minSize_pix 20 in a 640-pixel image gives 0.125,
    // and the larger one wins.
    if (Parameters.minSize > 0.0f) min_perimeter_rate = 4.0 * Parameters.minSize;
    if (Parameters.minSize_pix > 0 && larger_side > 0.0f)
        min_perimeter_rate = std::max(min_perimeter_rate, 4.0 * Parameters.minSize_pix / larger_side);
    p->minMarkerPerimeterRate = min_perimeter_rate;
    p->maxMarkerPerimeterRate = 4.0;

    if (Parameters.borderDistThres > 0.0f)
        p->minDistanceToBorder = static_cast<int>(std::lround(Parameters.borderDistThres * larger_side));
    p->perspectiveRemovePixelPerCell = std::max(Parameters.markerWarpPixSize, 1);
    p->cornerRefinementMethod = Refinement_Method(Parameters.cornerRefinementM);
    p->errorCorrectionRate = Parameters.error_correction_rate;
    p->markerBorderBits = 1;
    return p;
}

std::vector<Marker> MarkerDetector::detect(const cv::Mat& image) {
    if (!Dict.openCV()) throw std::runtime_error("MarkerDetector::detect: no dictionary set");
    if (image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3))
        throw std::invalid_argument("MarkerDetector::detect: 8-bit 1 or 3 channel image expected");
    std::vector<Marker> markers;
    if (image.empty()) return markers;

    // This shares the caller's pixels; for colour input cvtColor gives grey a buffer of its own,
    // so the caller's image stays unchanged.
    cv::Mat grey = image;
    if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);

    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    cv::aruco::detectMarkers(grey, Dict.openCV(), corners, ids, openCVParameters(grey.size()));

    markers.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        if (Parameters.cornerRefinementM == CORNER_LINES) detail::Refine_Corners_By_Lines(grey, corners[i]);
        markers[i].assign(corners[i].begin(), corners[i].end());
        markers[i].id = ids[i];
    }
    return markers;
}

}  // namespace aruco
