#include "Take_Readback.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Log_Capture.h"
#include "TVX_Reader.h"

namespace tarnel_test {

namespace {

// The recorder's counts the host reported for one take; an empty object when it reported none.
QJsonObject Take_Frames_Of(const QJsonObject& summary, const QString& take) {
    for (const QJsonValue& item : summary["take_frames"].toArray())
        if (item["path"].toString() == take) return item.toObject();
    return QJsonObject();
}

void Expect_Readable_Take(const QString& take, const QJsonObject& counts, const Take_Expectation& expectation) {
    SCOPED_TRACE(take.toStdString());
    Log_Capture log;
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    if (expectation.load_bodies) reader.load_options.load_bodies = 1;
    int frame_count = 0;
    ASSERT_EQ(reader.Open_File(take, frame_count, false), 0) << log.Lines().join('\n').toStdString();
    EXPECT_GE(frame_count, expectation.min_frames);
    // Every frame the recorder accepted is in the file; refused ones were counted and logged.
    ASSERT_FALSE(counts.isEmpty()) << "no frame counts reported for the take";
    EXPECT_EQ(frame_count, counts["accepted"].toInt(-1)) << counts["refused"].toInt() << " refused";
    EXPECT_EQ(counts["written"].toInt(-1), counts["accepted"].toInt(-2));
    EXPECT_GE(counts["refused"].toInt(-1), 0);
    double previous = -1.0;
    for (int i = 0; i < frame_count; ++i) {
        int slot = -1;
        const int result = reader.Load_Frame(unsigned(i), true, slot, false);
        ASSERT_TRUE(result == 0 || result == 5) << "frame " << i << ": " << result;
        const TVX_Frame_Data& frame = reader.Slot(slot);
        EXPECT_EQ(frame.grid_width, expectation.grid_width);
        EXPECT_EQ(frame.grid_height, expectation.grid_height);
        EXPECT_GT(frame.points_timestamp, previous) << "frame " << i;
        previous = frame.points_timestamp;
        if (expectation.frame_check) expectation.frame_check(frame, i);
    }
}

bool Is_Set_Point(const float* p) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] >= 3e-6f;
}

const Live_Points_Frame* Live_Frame_At(const std::vector<Live_Points_Frame>& live, double timestamp) {
    for (const Live_Points_Frame& frame : live)
        if (std::fabs(frame.timestamp - timestamp) < 1e-9) return &frame;
    return nullptr;
}

void Compare_Frame(const Live_Points_Frame& live, const TVX_Frame_Data& frame, std::vector<double>& errors,
                   Take_Readback_Error& result) {
    const size_t cells = size_t(live.width) * size_t(live.height);
    for (size_t c = 0; c < cells; ++c) {
        const float* expected = &live.points[3 * c];
        const float* read = &frame.points[3 * c];
        if (!Is_Set_Point(expected)) {
            result.holes_not_kept += Is_Set_Point(read);
            continue;
        }
        const double dx = double(read[0]) - expected[0], dy = double(read[1]) - expected[1],
                     dz = double(read[2]) - expected[2];
        errors.push_back(std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0);
    }
}

}  // namespace

std::vector<Live_Points_Frame> Read_Live_Points(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<Live_Points_Frame> frames;
    const size_t head = sizeof(double) + 2 * sizeof(int32_t);
    size_t at = 0;
    while (at + head <= size_t(bytes.size())) {
        Live_Points_Frame frame;
        int32_t size[2];
        std::memcpy(&frame.timestamp, bytes.constData() + at, sizeof(double));
        std::memcpy(size, bytes.constData() + at + sizeof(double), sizeof size);
        at += head;
        if (size[0] <= 0 || size[1] <= 0) return {};
        frame.width = size[0];
        frame.height = size[1];
        frame.points.resize(size_t(size[0]) * size_t(size[1]) * 3);
        const size_t length = frame.points.size() * sizeof(float);
        if (at + length > size_t(bytes.size())) return {};
        std::memcpy(frame.points.data(), bytes.constData() + at, length);
        at += length;
        frames.push_back(std::move(frame));
    }
    return frames;
}

Take_Readback_Error Compare_Take_With_Live(const QString& take, const std::vector<Live_Points_Frame>& live) {
    Take_Readback_Error result;
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    int frame_count = 0;
    result.code = reader.Open_File(take, frame_count, false);
    if (result.code != 0) return result;
    result.sensor_code = reader.Sensor_Code();
    result.calibration = reader.Calibration();
    std::vector<double> errors;
    for (int i = 0; i < frame_count; ++i) {
        int slot = -1;
        const int loaded = reader.Load_Frame(unsigned(i), true, slot, false);
        if (loaded != 0 && loaded != 5) continue;
        const TVX_Frame_Data& frame = reader.Slot(slot);
        const Live_Points_Frame* match = Live_Frame_At(live, frame.points_timestamp);
        if (match == nullptr || match->width != frame.grid_width || match->height != frame.grid_height) continue;
        ++result.frames_matched;
        Compare_Frame(*match, frame, errors, result);
    }
    result.points_compared = long(errors.size());
    if (!errors.empty()) {
        std::sort(errors.begin(), errors.end());
        result.max_mm = errors.back();
        result.median_mm = errors[errors.size() / 2];
    }
    return result;
}

void Expect_Readable_Takes(const QJsonObject& summary, int takes, const Take_Expectation& expectation) {
    const QJsonArray listed = summary["takes"].toArray();
    ASSERT_EQ(listed.size(), takes);
    for (const QJsonValue& take : listed)
        Expect_Readable_Take(take.toString(), Take_Frames_Of(summary, take.toString()), expectation);
}

std::function<void(const TVX_Frame_Data&, int)> Most_Points_In_Front(int width, int height, float max_z) {
    return [width, height, max_z](const TVX_Frame_Data& frame, int i) {
        const size_t cells = size_t(width) * size_t(height);
        int in_front = 0;
        for (size_t c = 0; c < cells; ++c) in_front += frame.points[3 * c + 2] < max_z;
        EXPECT_GT(in_front, width * height / 2) << "frame " << i;
    };
}

std::function<void(const TVX_Frame_Data&, int)> Most_Points_Set_All_Negative_Z(int width, int height) {
    return [width, height](const TVX_Frame_Data& frame, int i) {
        const size_t cells = size_t(width) * size_t(height);
        int valid_points = 0, behind = 0;
        for (size_t c = 0; c < cells; ++c) {
            valid_points += frame.points[3 * c + 2] != 0.0f;
            behind += frame.points[3 * c + 2] < 0.0f;
        }
        EXPECT_GT(valid_points, width * height / 2) << "frame " << i;
        EXPECT_EQ(behind, valid_points) << "frame " << i << " reads back in the plug-in's axes";
    };
}

}  // namespace tarnel_test
