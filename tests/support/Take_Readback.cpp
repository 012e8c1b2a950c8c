#include "Take_Readback.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "Log_Capture.h"
#include "TVX_Reader.h"

namespace tarnel_test {

namespace {

void Expect_Readable_Take(const QString& take, const Take_Expectation& expectation) {
    SCOPED_TRACE(take.toStdString());
    Log_Capture log;
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    if (expectation.load_bodies) reader.load_options.load_bodies = 1;
    int frame_count = 0;
    ASSERT_EQ(reader.Open_File(take, frame_count, false), 0) << log.Lines().join('\n').toStdString();
    EXPECT_GE(frame_count, expectation.min_frames);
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

}  // namespace

void Expect_Readable_Takes(const QJsonObject& summary, int takes, const Take_Expectation& expectation) {
    const QJsonArray listed = summary["takes"].toArray();
    ASSERT_EQ(listed.size(), takes);
    for (const QJsonValue& take : listed) Expect_Readable_Take(take.toString(), expectation);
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
