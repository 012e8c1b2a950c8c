/*
 * Feeds hand-made frames and tracker outputs to the face result computation and compares the
 * filled record with numbers worked out by hand. The fixture starts from a face that passes every
 * quality check, so a test changes just the inputs it is about and then calls Run. One
 * computation, one output and one record live for a whole test: the last valid expressions carry
 * over from run to run, and Compute may edit the coefficients it is given. Tests that depend on
 * coefficient values therefore refill them before running again. The last test checks the
 * brightness helper by itself.
 */
#include "Face_Result_Computation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

constexpr float Degrees = 3.14159265f / 180.0f;

class FaceResultComputation : public ::testing::Test
{
protected:
    // The members' own initialisers run before this body, so identity already holds its values
    // although it is declared further down.
    FaceResultComputation()
    {
        frame.sensor_id = 4;
        frame.timestamp = 2.5;
        frame.image = cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(60));
        frame.image_height = 480;
        frame.sensor_transform = identity;
        output.face_count = 1;
        Set_Box(100, 100, 121, 141);   // 141 high: full size factor
        // 126 landmarks of confidence 1 add up to 1.26 in the result, since each counts for a
        // hundredth. That is well above the 0.15 a valid face needs.
        Set_Landmarks(126, 1.0f);
        output.coefficients.assign(53, 0.0f);
    }

    void Set_Box(float x, float y, float w, float h)
    {
        output.box[0] = x;
        output.box[1] = y;
        output.box[2] = w;
        output.box[3] = h;
    }

    void Set_Landmarks(int count, float confidence)
    {
        output.landmarks.assign(count, cml::vector2f(0, 0));
        // Each point is (i, 2i), so a landmark that was moved, swapped or mirrored shows up as a
        // wrong value.
        for (int i = 0; i < count; ++i)
            output.landmarks[i] = cml::vector2f(float(i), float(2 * i));
        output.landmark_confidences.assign(count, confidence);
    }

    // The feature's head turned about its x axis by the tilt.
    void Set_Tilt(float degrees)
    {
        // A unit quaternion in x, y, z, w order, which holds the sine and cosine of half the
        // angle: a tilt of 60 degrees stores sin 30 = 0.5 in x.
        output.rotation[0] = std::sin(degrees * Degrees / 2);
        output.rotation[1] = output.rotation[2] = 0.0f;
        output.rotation[3] = std::cos(degrees * Degrees / 2);
    }

    // Returns a copy, while the member result stays in place and is passed to the next Compute as
    // it is. Tests with several runs rely on that.
    GL_Render_Record Run()
    {
        computation.Compute(frame, output, result);
        return result;
    }

    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Face_Result_Computation computation;
    Face_Frame_Input frame;
    Face_Feature_Output output;
    GL_Render_Record result;
};

TEST_F(FaceResultComputation, IdentityPoseGivesTheTranslationInMetres)
{
    Set_Box(10.7f, 20.2f, 100.9f, 90.5f);
    output.translation[0] = 10;
    output.translation[1] = 20;
    output.translation[2] = 30;
    Run();
    // The box is cut to whole numbers, then its start moves one in and its size shrinks by one:
    // 10.7 becomes 11 and 100.9 becomes 99. The height in pixels checked below keeps the raw 90.5.
    EXPECT_EQ(std::vector<int>(result.face_values, result.face_values + 4), (std::vector<int>{11, 21, 99, 89}));
    cml::matrix44f_c expected_pose;
    expected_pose.identity();
    // Elements 12 to 14 are the translation of a column-major matrix. The input is in centimetres,
    // so 10 becomes 0.1.
    expected_pose.data()[12] = 0.1f;
    expected_pose.data()[13] = 0.2f;
    expected_pose.data()[14] = 0.3f;
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(result.head_pose.data()[i], expected_pose.data()[i], 1e-6f) << i;
        // Every fifth element from 0 lies on the diagonal of a 4x4 matrix, so this expects the
        // identity.
        EXPECT_NEAR(result.head_rotation.data()[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-6f) << i;
    }
    EXPECT_NEAR(result.head_position[2], 0.3f, 1e-6f);
    EXPECT_FLOAT_EQ(result.head_angle, 0.0f);
    EXPECT_FLOAT_EQ(result.face_height_px, 90.5f);
    EXPECT_FLOAT_EQ(result.face_height_relative, 90.5f / 480.0f);
    EXPECT_EQ(result.sensor_id, 4);
    EXPECT_DOUBLE_EQ(result.timestamp, 2.5);
}

TEST_F(FaceResultComputation, PoseIsFlippedIntoOurFrameAndTakenToTheWorld)
{
    // Sensor: 90 degrees about z, then moved by (1, 2, 3). Feature: 30 degrees about y.
    const float sensor[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    frame.sensor_transform = sensor;
    // Half of the 30 degrees, as the quaternion needs.
    output.rotation[1] = std::sin(15 * Degrees);
    output.rotation[3] = std::cos(15 * Degrees);
    output.translation[0] = 10;
    output.translation[1] = 20;
    output.translation[2] = 30;
    Run();
    // y and z of the quaternion are negated: a turn of -30 degrees about y.
    const cml::matrix44f_c world(sensor);
    cml::matrix44f_c turn;
    turn.identity();
    turn(0, 0) = turn(2, 2) = std::cos(30 * Degrees);
    turn(0, 2) = -std::sin(30 * Degrees);
    turn(2, 0) = std::sin(30 * Degrees);
    cml::matrix44f_c world_rotation = world;
    // Without its translation the sensor matrix is a pure rotation, which is what head_rotation
    // must hold.
    world_rotation.data()[12] = world_rotation.data()[13] = world_rotation.data()[14] = 0;
    const cml::matrix44f_c expected_rotation = world_rotation * turn;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(result.head_rotation.data()[i], expected_rotation.data()[i], 1e-5f) << i;
    // Only the rotation is flipped, not the translation. The head is at (0.1, 0.2, 0.3) metres
    // from the sensor; a quarter turn about z makes that (-0.2, 0.1, 0.3), and adding (1, 2, 3)
    // gives (0.8, 2.1, 3.3).
    EXPECT_NEAR(result.head_position[0], 1 - 0.2f, 1e-5f);
    EXPECT_NEAR(result.head_position[1], 2 + 0.1f, 1e-5f);
    EXPECT_NEAR(result.head_position[2], 3 + 0.3f, 1e-5f);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(result.head_pose.data()[i], expected_rotation.data()[i], 1e-5f) << i;
    EXPECT_NEAR(result.head_pose.data()[12], 0.8f, 1e-5f);
    // The angle is measured against the sensor: its own quarter turn does not add to the 30
    // degrees.
    EXPECT_NEAR(result.head_angle, 30.0f, 1e-3f);
}

TEST_F(FaceResultComputation, TiltAndOcclusionWeighTheLandmarks)
{
    // weight is what tilt and occlusion together leave of each landmark's confidence, tilt_factor
    // a further factor on the overall confidence. At 35 degrees with an occlusion count of 2 the
    // weight is 0.5 * 0.5 = 0.25, the landmark sum 1.26 * 0.25 = 0.315 and the confidence 0.6 *
    // 0.315 = 0.189.
    struct Case { float tilt; int occlusion; float weight; float tilt_factor; };
    const Case cases[] = {
        {0, 0, 1.0f, 1.0f},  {25, 1, 1.0f, 1.0f}, {35, 0, 0.5f, 0.6f}, {45, 0, 0.0f, 0.2f},
        {60, 0, 0.0f, 0.2f}, {0, 2, 0.5f, 1.0f},  {35, 2, 0.25f, 0.6f}, {0, 3, 0.0f, 1.0f}, {0, 9, 0.0f, 1.0f},
    };
    for (const Case &c : cases) {
        Set_Tilt(c.tilt);
        frame.occlusion_count = c.occlusion;
        Run();
        EXPECT_NEAR(result.head_angle, c.tilt, 1e-3f);
        // The input confidence is 1, so this reads the weight directly. The inputs are set once
        // for all cases, so the weighing must not be written back to them: after the zero at 45
        // degrees a later 0.5 could not come out.
        EXPECT_NEAR(result.landmark_confidences[5], c.weight, 1e-4f) << c.tilt << " / " << c.occlusion;
        EXPECT_NEAR(result.landmark_confidence, 1.26f * c.weight, 1e-4f) << c.tilt << " / " << c.occlusion;
        EXPECT_EQ(result.is_valid, 1.26f * c.weight >= 0.15f);
        // Size and brightness factors are 1 here (box 120 high, value 60).
        EXPECT_NEAR(result.confidence, c.tilt_factor * result.landmark_confidence, 1e-4f);
        EXPECT_EQ(result.landmarks[5], cml::vector2f(5, 10));
    }
}

TEST_F(FaceResultComputation, QualityFactorsOfSizeAndBrightness)
{
    // Both factors climb in a straight line from 0.2 to 1 through the sampled points and stay
    // level outside. A height of 100 lies halfway between 80 and 120 and gives 0.2 + 0.8 * 20 / 40
    // = 0.6; a grey of 40 lies halfway between 20 and 60 and gives the same.
    struct Case { float box_height; int grey; float size_factor; float brightness_factor; };
    const Case cases[] = {
        {60, 60, 0.2f, 1.0f},  {80, 60, 0.2f, 1.0f},  {100, 60, 0.6f, 1.0f}, {120, 60, 1.0f, 1.0f},
        {200, 60, 1.0f, 1.0f}, {120, 10, 1.0f, 0.2f}, {120, 20, 1.0f, 0.2f}, {120, 40, 1.0f, 0.6f},
        {120, 250, 1.0f, 1.0f},
    };
    for (const Case &c : cases) {
        // The factor follows the raw box height, not the height less one that goes into
        // face_values.
        Set_Box(100, 100, 101, c.box_height);
        frame.image.setTo(cv::Scalar::all(c.grey));
        Run();
        EXPECT_FLOAT_EQ(result.brightness, float(c.grey));
        EXPECT_NEAR(result.confidence, c.size_factor * c.brightness_factor * 1.26f, 1e-4f)
            << c.box_height << " / " << c.grey;
    }
}

TEST_F(FaceResultComputation, BrightnessBoxIsClampedToTheImage)
{
    // The ranges are views on the frame's own pixels and leave out their end column, so the two
    // halves meet at column 320 without overlap.
    frame.image.colRange(0, 320).setTo(cv::Scalar(0, 100, 0));   // value 100
    frame.image.colRange(320, 640).setTo(cv::Scalar(0, 0, 200)); // value 200
    // The first box covers columns 300 to 339, 20 of each half, so its mean is (100 + 200) / 2 =
    // 150. The second starts at -50 and moves to 0 but keeps its full width of 100, while boxes
    // that run past the far edges lose the part outside.
    struct Case { float box[4]; std::vector<int> clamped; float brightness; };
    const Case cases[] = {
        {{299, 9, 41, 21}, {300, 10, 40, 20}, 150.0f},
        {{-51, -11, 101, 61}, {0, 0, 100, 60}, 100.0f},             // from the corner
        {{599, 459, 101, 101}, {600, 460, 40, 20}, 200.0f},          // past the far edges
        {{699, 99, 11, 11}, {639, 100, 1, 10}, 200.0f},              // starts past the width
        {{99, 99, 2, 51}, {100, 100, 1, 50}, 0.0f},                  // 1 wide: no brightness
        {{639, 99, 11, 11}, {640, 100, 0, 10}, 0.0f},                // on the edge: no pixels
    };
    for (const Case &c : cases) {
        Set_Box(c.box[0], c.box[1], c.box[2], c.box[3]);
        Run();
        EXPECT_EQ(std::vector<int>(result.face_values, result.face_values + 4), c.clamped) << c.box[0];
        EXPECT_FLOAT_EQ(result.brightness, c.brightness) << c.box[0];
    }
}

TEST_F(FaceResultComputation, ValidityNeedsAConfidenceSumOfFifteenHundredths)
{
    // At a hundredth each, 14 landmarks give 0.14 and fail, and 16 give 0.16 and pass. Exactly 15
    // is not tried, as float rounding could decide it.
    const std::pair<int, bool> cases[] = {{14, false}, {16, true}, {126, true}, {0, false}};
    for (const auto &c : cases) {
        Set_Landmarks(c.first, 1.0f);
        Run();
        EXPECT_EQ(result.is_valid, c.second) << c.first;
        EXPECT_EQ(result.blend_factor, c.second ? 1.0f : 0.0f);
        // The count drops from 126 to 0 in the last case, so the record must shrink with the input
        // and keep no old points.
        EXPECT_EQ(result.landmarks.size(), size_t(c.first));
    }
}

TEST_F(FaceResultComputation, MouthCloseIsCappedByJawOpen)
{
    // The cap is 1.3 times the jaw value: 0.2 allows 0.26, so 0.5 is cut, while 0.2 under a jaw of
    // 0.5 stays. With 28 coefficients index 28 does not exist and nothing is capped.
    struct Case { size_t count; float mouth_close, jaw_open, expected; };
    const Case cases[] = {{53, 0.5f, 0.2f, 0.26f}, {53, 0.2f, 0.5f, 0.2f}, {29, 0.5f, 0.2f, 0.26f}, {28, 0.5f, 0.2f, 0.5f}};
    // Mirroring swaps 25 and 27, which would move the value that the 28-coefficient case puts at
    // 27.
    computation.Mirror_Expressions = false;
    for (const Case &c : cases) {
        output.coefficients.assign(c.count, 0.0f);
        output.coefficients[26] = c.jaw_open;
        if (c.count > 28)
            output.coefficients[28] = c.mouth_close;
        else
            output.coefficients[27] = c.mouth_close;
        Run();
        // Reads the output rather than the result: Compute applies the cap to its input in place.
        EXPECT_NEAR(output.coefficients[c.count > 28 ? 28 : 27], c.expected, 1e-6f) << c.count;
    }
}

TEST_F(FaceResultComputation, MirroringSwapsOnlyLeftAndRightCoefficients)
{
    // Each value is its own index, so a result tells where it came from.
    for (size_t i = 0; i < 53; ++i)
        output.coefficients[i] = float(i);
    // Mirror_Expressions is not set here, so this run also checks that it is on by default.
    Run();
    const std::vector<std::pair<int, int>> swapped = {{0, 1}, {10, 11}, {25, 27}, {34, 40}, {51, 52}, {29, 30}};
    for (const auto &pair : swapped) {
        EXPECT_EQ(result.expression_coefficients[pair.first], float(pair.second));
        EXPECT_EQ(result.expression_coefficients[pair.second], float(pair.first));
    }
    // 28 is mouthClose, capped by jawOpen.
    EXPECT_NEAR(result.expression_coefficients[28], 1.3f * 26, 1e-4f);
    for (int kept : {24, 26, 33, 39, 41, 42, 43, 44})
        EXPECT_EQ(result.expression_coefficients[kept], float(kept)) << kept;
    // The landmarks keep their places and coordinates; mirroring concerns the coefficients alone.
    EXPECT_EQ(result.landmarks[3], cml::vector2f(3, 6));

    // Pairs that fit into a short vector are still swapped, and the last of the five stays where
    // it is.
    std::vector<float> shorter = {0, 1, 2, 3, 4};
    Mirror_Expression_Coefficients(shorter);
    EXPECT_EQ(shorter, (std::vector<float>{1, 0, 3, 2, 4}));

    computation.Mirror_Expressions = false;
    for (size_t i = 0; i < 53; ++i)
        output.coefficients[i] = float(i);
    Run();
    EXPECT_EQ(result.expression_coefficients[0], 0.0f);
}

TEST_F(FaceResultComputation, InvalidFramesHandOnTheLastValidExpressions)
{
    computation.Mirror_Expressions = false;
    // Before any valid face: all zero.
    Set_Landmarks(5, 1.0f);
    // Five landmarks sum to 0.05, below 0.15, so the 0.7 must not reach the result.
    output.coefficients.assign(53, 0.7f);
    Run();
    EXPECT_FALSE(result.is_valid);
    EXPECT_EQ(result.expression_coefficients, std::vector<float>(53, 0.0f));

    Set_Landmarks(126, 1.0f);
    // Equal values pass the mouth cap unchanged, since 0.4 is below 1.3 * 0.4 = 0.52, so the whole
    // set can be compared at once.
    output.coefficients.assign(53, 0.4f);
    Run();
    ASSERT_TRUE(result.is_valid);
    EXPECT_EQ(result.expression_coefficients, std::vector<float>(53, 0.4f));

    // Not trustworthy, then no face at all: the valid set repeats exactly; the no-face frame
    // keeps the box, id and time of the last frame with a face.
    Set_Landmarks(5, 1.0f);
    output.coefficients.assign(53, 0.9f);
    frame.timestamp = 3.0;
    Run();
    EXPECT_EQ(result.expression_coefficients, std::vector<float>(53, 0.4f));
    output.face_count = 0;
    frame.timestamp = 3.5;
    frame.sensor_id = 8;
    Run();
    EXPECT_FALSE(result.is_valid);
    EXPECT_EQ(result.blend_factor, 0.0f);
    EXPECT_EQ(result.expression_coefficients, std::vector<float>(53, 0.4f));
    // 3.0 belongs to the untrusted frame before, not to the last valid one at 2.5: having a face
    // is enough to update time, id and box.
    EXPECT_DOUBLE_EQ(result.timestamp, 3.0);
    EXPECT_EQ(result.sensor_id, 4);
    // The fixture's box height of 141 less one.
    EXPECT_EQ(result.face_values[3], 140);

    // A new coefficient count starts from zero.
    output.coefficients.assign(10, 0.9f);
    // There is still no face in this run, yet the new count takes effect.
    Run();
    EXPECT_EQ(result.expression_coefficients, std::vector<float>(10, 0.0f));
    EXPECT_EQ(result.last_confident_coefficients, std::vector<float>(10, 0.0f));
}

TEST(MeanImageBrightness, ValueChannelOfColourAndFirstChannelOtherwise)
{
    // The value channel is the largest of the three colours.
    EXPECT_FLOAT_EQ(Mean_Image_Brightness(cv::Mat(4, 4, CV_8UC3, cv::Scalar(10, 50, 30))), 50.0f);
    cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(10));
    grey.at<uint8_t>(0, 0) = 50;
    // (50 + 3 * 10) / 4 = 20.
    EXPECT_FLOAT_EQ(Mean_Image_Brightness(grey), 20.0f);
    // With two channels the first one counts, even though the second is larger.
    EXPECT_FLOAT_EQ(Mean_Image_Brightness(cv::Mat(2, 2, CV_32FC2, cv::Scalar(3.5, 9))), 3.5f);

    // Equal to the mean value channel of OpenCV's HSV conversion, also on a region view.
    cv::Mat noise(37, 53, CV_8UC3);
    // The upper bound is excluded, so this draws 0 to 255.
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    // The view is 20 of 53 columns wide, so its rows do not follow each other in memory. Code that
    // walks the pixels as one block would read columns outside it.
    for (const cv::Mat &image : {noise, noise(cv::Rect(3, 4, 20, 17))}) {
        cv::Mat hsv;
        cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
        EXPECT_NEAR(Mean_Image_Brightness(image), cv::mean(hsv)[2], 1e-3);
    }
}

} // namespace
