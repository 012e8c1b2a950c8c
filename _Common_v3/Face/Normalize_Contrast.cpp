/*
 * Finds the darkest and brightest grey value and applies one linear stretch to all colour
 * channels, then puts the alpha channel back.
 */
#include "Normalize_Contrast.h"

#include <opencv2/imgproc.hpp>

namespace {

bool Grey_Reference(const cv::Mat &source, cv::Mat &grey)
{
    if (source.depth() != CV_8U)
        return false;
    switch (source.channels()) {
        case 1: grey = source; return true;
        case 3: cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY); return true;
        case 4: cv::cvtColor(source, grey, cv::COLOR_BGRA2GRAY); return true;
        default: return false;
    }
}

} // namespace

void Normalize_Contrast(const cv::Mat &source, cv::Mat &destination)
{
    cv::Mat grey;
    if (source.empty() || !Grey_Reference(source, grey))
        return;
    double min_value = 0.0, max_value = 0.0;
    cv::minMaxLoc(grey, &min_value, &max_value);
    const float range = static_cast<float>(max_value - min_value);
    double scale = 0.0, offset = 0.0;
    // Grey 50 to 150 gives scale 2.55 and offset -127.5, so 50 maps to 0 and 150 to 255.
    if (range != 0.0f) {
        scale = 255.0 / range;
        offset = -(scale * min_value);
    }
    // Taken out before the conversion, which overwrites it when destination is the source.
    cv::Mat alpha;
    if (source.channels() == 4)
        cv::extractChannel(source, alpha, 3);
    source.convertTo(destination, source.type(), scale, offset);
    if (!alpha.empty())
        cv::insertChannel(alpha, destination, 3);
}
