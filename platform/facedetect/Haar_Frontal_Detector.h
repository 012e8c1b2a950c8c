#pragma once

#include "Frontal_Detector.h"

#include <opencv2/objdetect.hpp>

#include <string>
#include <vector>

namespace facedetect {

// Frontal faces from OpenCV's Haar cascade; landmarks from the mean face shape fitted to
// each box (approximate: they follow the box, not the face's features). Faces are
// reported largest first; confidence is the cascade's neighbour count, at most 100.
class Haar_Frontal_Detector : public Frontal_Detector
{
public:
    // Loads the cascade file; an empty or unreadable path leaves the detector unloaded.
    explicit Haar_Frontal_Detector(const std::string &cascade_path);

    bool Is_Loaded() const;

    // Null when no cascade is loaded or the image is empty.
    int *Detect(uint8_t *result_buffer, const uint8_t *grey, int width, int height, int step,
                const Search_Options &options) override;

    static const char *Cascade_File_Name();

    // First folder of the list that holds the cascade file, then the system's OpenCV data
    // folder; the full path, or empty when none has it.
    static std::string Find_Cascade(const std::vector<std::string> &folders);

private:
    cv::CascadeClassifier cascade;
};

} // namespace facedetect
