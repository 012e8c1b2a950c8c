#pragma once

#include "Face_Result_Buffer.h"
#include "Frontal_Detector.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

// A frontal detector for tests: keeps a copy of every crop it is given with the search
// options, and answers each search with the next scripted face list (the last list
// repeats; no list: no face).
class Scripted_Frontal_Detector : public facedetect::Frontal_Detector
{
public:
    struct Log
    {
        std::vector<cv::Mat> crops;
        std::vector<facedetect::Search_Options> options;
    };

    explicit Scripted_Frontal_Detector(std::shared_ptr<Log> log) : log(std::move(log)) {}

    std::vector<std::vector<facedetect::Face>> answers;

    int *Detect(uint8_t *result_buffer, const uint8_t *grey, int width, int height, int step,
                const facedetect::Search_Options &options) override
    {
        log->crops.push_back(cv::Mat(height, width, CV_8UC1, const_cast<uint8_t *>(grey), step).clone());
        log->options.push_back(options);
        const size_t call = log->crops.size() - 1;
        if (answers.empty())
            return facedetect::Write_Result(result_buffer, {});
        return facedetect::Write_Result(result_buffer, answers[std::min(call, answers.size() - 1)]);
    }

    // A face box with every landmark k at (x + k, y + 2k).
    static facedetect::Face Make_Face(int x, int y, int w, int h)
    {
        facedetect::Face face;
        face.x = int16_t(x);
        face.y = int16_t(y);
        face.width = int16_t(w);
        face.height = int16_t(h);
        face.confidence = 90;
        for (int k = 0; k < facedetect::Landmark_Count; ++k) {
            face.landmarks[k][0] = int16_t(x + k);
            face.landmarks[k][1] = int16_t(y + 2 * k);
        }
        return face;
    }

private:
    std::shared_ptr<Log> log;
};
