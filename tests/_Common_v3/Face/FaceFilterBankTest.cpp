/*
 * Passes artificial faces through a Face_Filter_Bank and compares the results with the raw input,
 * with a second bank or with an earlier output. Filter_Face overwrites the record it is given and
 * remembers state for the next call, so tests copy a record beforehand when they need its raw
 * values. The time stamps in the records, not the clock, set the interval between samples, and
 * each test feeds its valid frames in rising time order.
 */
#include "Face_Filter_Bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Derives all measured values from one number, so a test can predict each of them. Landmark y is
// twice x, for example (0.5, 1.0) for 0.5, which exposes swapped coordinates. In the pose only
// element 12 departs from the identity, and the rotation stays the identity.
GL_Render_Record Face(double time, size_t expressions, size_t landmarks, float value)
{
    GL_Render_Record face;
    face.is_valid = true;
    face.timestamp = time;
    face.expression_coefficients.assign(expressions, value);
    face.landmarks.assign(landmarks, cml::vector2f(value, 2 * value));
    face.landmark_confidences.assign(landmarks, value);
    face.head_position = cml::vector3f(value, 0, 0);
    face.head_pose.identity();
    face.head_pose.data()[12] = value;
    face.head_rotation.identity();
    return face;
}

TEST(FaceFilterBank, SmoothsEveryValueOfANoisySequence)
{
    // A face holding still at 30 frames per second, with noise on every value (a drift would
    // add the low-pass lag to the error).
    Face_Filter_Bank bank;
    // A fixed seed repeats the same noise on every run, so the error limits below do not fail at
    // random.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    double raw_error = 0, smoothed_error = 0;
    int samples = 0;
    for (int frame = 0; frame < 120; ++frame) {
        const double time = frame / 30.0;
        const float truth = 0.2f;
        GL_Render_Record face = Face(time, 53, 126, truth);
        for (float &value : face.expression_coefficients)
            value += noise(random);
        for (auto &point : face.landmarks)
            point += cml::vector2f(noise(random), noise(random));
        for (float &value : face.landmark_confidences)
            value += noise(random);
        face.head_position[0] += noise(random);
        face.head_pose.data()[12] += noise(random);
        // Filter_Face works in place, so the noisy input must be copied before the call.
        const GL_Render_Record raw = face;
        bank.Filter_Face(face);
        // The filters in the lists are created by the first Filter_Face. Setting the parameters
        // earlier would leave those filters at their defaults.
        if (frame == 0)
            bank.Set_Parameters(0.5f, 0.0f, 1.0f);   // now every filter exists
        // Skips the first 30 frames, one second, while the filters still lean on their first
        // sample. The other 90 frames are measured.
        if (frame < 30)
            continue;   // settling
        auto add = [&](float raw_value, float smoothed_value, float expected) {
            raw_error += (raw_value - expected) * (raw_value - expected);
            smoothed_error += (smoothed_value - expected) * (smoothed_value - expected);
            ++samples;
        };
        for (size_t i = 0; i < 53; ++i)
            add(raw.expression_coefficients[i], face.expression_coefficients[i], truth);
        for (size_t i = 0; i < 126; ++i) {
            // Only y is compared, against 2 * 0.2 = 0.4.
            add(raw.landmarks[i][1], face.landmarks[i][1], 2 * truth);
            add(raw.landmark_confidences[i], face.landmark_confidences[i], truth);
        }
        add(raw.head_position[0], face.head_position[0], truth);
        add(raw.head_pose.data()[12], face.head_pose.data()[12], truth);
    }
    const double raw_rms = std::sqrt(raw_error / samples), smoothed_rms = std::sqrt(smoothed_error / samples);
    // The raw error must equal the spread of the noise, which shows that the noise really reached
    // the values before the smoothing is judged.
    EXPECT_NEAR(raw_rms, 0.05, 0.005);
    EXPECT_LT(smoothed_rms, 0.5 * raw_rms) << "smoothed " << smoothed_rms << " raw " << raw_rms;
}

TEST(FaceFilterBank, FirstFramePassesAndInvalidFramesDoNotAdvance)
{
    // The reference bank sees the same valid frames but never the invalid one, so equal results
    // later mean the invalid frame left no trace.
    Face_Filter_Bank bank, reference;
    GL_Render_Record first = Face(1.0, 3, 2, 0.5f);
    bank.Filter_Face(first);
    EXPECT_EQ(first.expression_coefficients, std::vector<float>(3, 0.5f));
    EXPECT_EQ(first.landmarks[1], cml::vector2f(0.5f, 1.0f));
    GL_Render_Record same = Face(1.0, 3, 2, 0.5f);
    reference.Filter_Face(same);

    // A value far from the others, so that any influence on the next output would be plain.
    GL_Render_Record invalid = Face(1.1, 3, 2, 9.0f);
    invalid.is_valid = false;
    const GL_Render_Record untouched = invalid;
    bank.Filter_Face(invalid);
    EXPECT_EQ(invalid.expression_coefficients, untouched.expression_coefficients);
    EXPECT_EQ(invalid.head_position, untouched.head_position);
    EXPECT_TRUE(bank.Expression_Filters.size() == 3 && bank.Landmark_Filters.size() == 2);

    // The next valid frame is filtered against the last valid one.
    GL_Render_Record next = Face(1.2, 3, 2, 0.8f), expected = Face(1.2, 3, 2, 0.8f);
    bank.Filter_Face(next);
    reference.Filter_Face(expected);
    EXPECT_EQ(next.expression_coefficients, expected.expression_coefficients);
    EXPECT_EQ(next.landmarks, expected.landmarks);
    EXPECT_EQ(next.head_pose, expected.head_pose);
    // Strictly between the last valid value 0.5 and the new 0.8: the frame was smoothed, not
    // passed through or held.
    EXPECT_GT(next.expression_coefficients[0], 0.5f);
    EXPECT_LT(next.expression_coefficients[0], 0.8f);
}

TEST(FaceFilterBank, SamplesCloserThanTheMinimumIntervalRepeatTheLastOutput)
{
    Face_Filter_Bank bank;
    // c follows b by only 0.0005 seconds and jumps to 5, so it must come out with b's already
    // smoothed values.
    GL_Render_Record a = Face(1.0, 1, 1, 0.0f), b = Face(1.5, 1, 1, 1.0f), c = Face(1.5005, 1, 1, 5.0f);
    bank.Filter_Face(a);
    bank.Filter_Face(b);
    bank.Filter_Face(c);
    EXPECT_EQ(c.expression_coefficients, b.expression_coefficients);
    EXPECT_EQ(c.landmarks, b.landmarks);
    EXPECT_EQ(c.head_position, b.head_position);
}

TEST(FaceFilterBank, ListsFollowTheRecordAndNewFiltersStartFresh)
{
    Face_Filter_Bank bank;
    GL_Render_Record a = Face(1.0, 2, 2, 0.0f);
    bank.Filter_Face(a);
    // Grown to three: the first two are smoothed, the third passes through.
    GL_Render_Record b = Face(1.5, 3, 3, 1.0f);
    bank.Filter_Face(b);
    EXPECT_LT(b.expression_coefficients[1], 1.0f);
    EXPECT_EQ(b.expression_coefficients[2], 1.0f);
    EXPECT_LT(b.landmarks[1][0], 1.0f);
    EXPECT_EQ(b.landmarks[2], cml::vector2f(1.0f, 2.0f));
    // Shrunk to one and grown again: index 1 is a new filter.
    GL_Render_Record c = Face(2.0, 1, 1, 1.0f);
    bank.Filter_Face(c);
    // The confidence filters are counted by the landmarks, and shrinking the record removes the
    // surplus filters.
    EXPECT_EQ(bank.Confidence_Filters.size(), 1u);
    GL_Render_Record d = Face(2.5, 2, 2, 3.0f);
    bank.Filter_Face(d);
    // Index 0 kept its history of lower values and lags behind 3. Index 1 was dropped and made
    // anew, so its first sample passes unchanged.
    EXPECT_LT(d.expression_coefficients[0], 3.0f);
    EXPECT_EQ(d.expression_coefficients[1], 3.0f);
}

TEST(FaceFilterBank, ParametersReachOnlyTheFiltersThatExist)
{
    Face_Filter_Bank bank;
    // The lists are still empty here, so this reaches only the single filters such as position and
    // rotation. List filters created by the next call start with the defaults 1, 0 and 1.
    bank.Set_Parameters(0.3f, 0.7f, 2.0f);
    GL_Render_Record face = Face(1.0, 2, 2, 0.5f);
    bank.Filter_Face(face);
    EXPECT_EQ(bank.Expression_Filters[0].min_cutoff, 1.0f);
    EXPECT_EQ(bank.Landmark_Filters[1].beta, 0.0f);
    EXPECT_EQ(bank.Confidence_Filters[0].derivative_cutoff, 1.0f);
    EXPECT_EQ(bank.Position_Filter.min_cutoff, 0.3f);
    EXPECT_EQ(bank.Rotation_Filter.beta, 0.7f);

    // Now the lists are filled, so the same call changes every filter in them.
    bank.Set_Parameters(0.4f, 0.1f, 3.0f);
    for (const auto *list : {&bank.Expression_Filters, &bank.Landmark_Filters, &bank.Confidence_Filters})
        for (const Smoothing_Filter &filter : *list) {
            EXPECT_EQ(filter.min_cutoff, 0.4f);
            EXPECT_EQ(filter.beta, 0.1f);
            EXPECT_EQ(filter.derivative_cutoff, 3.0f);
        }
    EXPECT_EQ(bank.Pose_Filter.derivative_cutoff, 3.0f);
}

} // namespace
