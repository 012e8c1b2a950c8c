/*
 * Drives Sensor_Face_Detector with neck and head joints given as fractions of the image, and
 * checks the crops it searches and the face records it writes. Most tests swap in a scripted
 * detector: the crops and search options it receives land in a shared log, and its scripted faces
 * come back through the detector as records in image coordinates. Expected numbers follow from C,
 * the neck-to-head distance in pixels, because the crop is a square of about 2C around the head.
 * The last test runs the default Haar detector on a real portrait instead.
 */
#include "Haar_Frontal_Detector.h"
#include "Scripted_Frontal_Detector.h"
#include "Sensor_Face_Detector.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <set>

namespace {

constexpr int Width = 640;
constexpr int Height = 512;   // fractions of this size are exact in float
constexpr int RealSense = 9;

// Turns a pixel position into the fractions the detector takes: (320, 288) becomes (0.5, 0.5625).
cml::vector2f Normalised(float x, float y)
{
    return cml::vector2f(x / Width, y / Height);
}

// Mean and standard deviation of pixel columns and rows. A small sd_x with a large sd_y means an
// upright line. All values stay 0 when no pixel is bright, so check count before relying on them.
struct Spread
{
    double mean_x = 0, mean_y = 0, sd_x = 0, sd_y = 0;
    int count = 0;
};

// Position statistics of the pixels brighter than 128.
Spread Bright_Pixel_Spread(const cv::Mat &grey)
{
    Spread s;
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            if (grey.at<uint8_t>(y, x) > 128) {
                ++s.count;
                sx += x;
                sy += y;
                sxx += double(x) * x;
                syy += double(y) * y;
            }
    if (s.count == 0)
        return s;
    s.mean_x = sx / s.count;
    s.mean_y = sy / s.count;
    // Variance as mean of squares minus square of the mean: columns 2 and 4 give 10 - 9 = 1.
    // Rounding can push a zero variance slightly below 0, and the clamp keeps sqrt from returning
    // NaN.
    s.sd_x = std::sqrt(std::max(0.0, sxx / s.count - s.mean_x * s.mean_x));
    s.sd_y = std::sqrt(std::max(0.0, syy / s.count - s.mean_y * s.mean_y));
    return s;
}

// Fixture with one detector, its outputs and its input images. A test fills script->answers, calls
// Detect_Color or Detect_IR, then reads log for what was searched and results for what was
// reported.
class SensorFaceDetector : public ::testing::Test
{
protected:
    SensorFaceDetector() : log(std::make_shared<Scripted_Frontal_Detector::Log>())
    {
        auto scripted = std::make_unique<Scripted_Frontal_Detector>(log);
        // The raw pointer must be taken before the move: the detector then owns the object, and
        // script is only a way to set its answers. It is valid as long as the detector keeps that
        // object.
        script = scripted.get();
        detector.Set_Frontal_Detector(std::move(scripted));
        // Random pixels make a crop cut at the wrong place differ from the expected one, which a
        // plain image would hide.
        cv::randu(color, cv::Scalar::all(0), cv::Scalar::all(255));
    }

    void Detect_Color(const std::vector<cml::vector2f> &necks, const std::vector<cml::vector2f> &heads,
                      int kind = RealSense)
    {
        detector.Detect_Faces_Color(kind, color.data, Width, Height, necks, heads);
    }

    void Detect_IR(const std::vector<cml::vector2f> &necks, const std::vector<cml::vector2f> &heads, int kind)
    {
        detector.Detect_Faces_IR(kind, reinterpret_cast<uint16_t *>(infrared.data), Width, Height, necks, heads);
    }

    // The colour image in grey, to compare with logged crops pixel by pixel.
    cv::Mat Grey() const
    {
        cv::Mat grey;
        cv::cvtColor(color, grey, cv::COLOR_BGR2GRAY);
        return grey;
    }

    // results and points_time come before detector because it is built with their addresses, and
    // members are destroyed in reverse order, so both outlive it.
    Faces_Record results;
    double points_time = 12.5;
    Sensor_Face_Detector detector{&results, &points_time};
    std::shared_ptr<Scripted_Frontal_Detector::Log> log;
    Scripted_Frontal_Detector *script = nullptr;
    cv::Mat color = cv::Mat(Height, Width, CV_8UC3);
    cv::Mat infrared = cv::Mat(Height, Width, CV_16UC1, cv::Scalar(0));
};

TEST_F(SensorFaceDetector, UprightHeadGivesTheCropBoxAndLandmarkShifts)
{
    // Neck (320, 288), head (320, 192): C = 96, crop 192 x 192 at (224, 96), no roll.
    script->answers = {{Scripted_Frontal_Detector::Make_Face(50, 40, 80, 90)}};
    const cv::Mat grey = Grey();
    Detect_Color({Normalised(320, 288)}, {Normalised(320, 192)});

    ASSERT_EQ(log->crops.size(), 1u);
    const cv::Mat expected_crop = grey(cv::Rect(224, 96, 192, 192));
    // The largest pixel difference is 0, so place, size and grey conversion all match exactly.
    EXPECT_EQ(cv::norm(log->crops[0], expected_crop, cv::NORM_INF), 0.0);
    const facedetect::Search_Options &options = log->options[0];
    EXPECT_FLOAT_EQ(options.scale, 1.2f);
    EXPECT_EQ(options.min_neighbors, 2);
    EXPECT_EQ(options.min_object_width, 4);
    EXPECT_EQ(options.max_object_width, 0);
    EXPECT_TRUE(options.landmarks);

    ASSERT_EQ(results.Faces.size(), 1);
    const zFace_raw &face = results.Faces[0];
    EXPECT_TRUE(face.is_valid);
    EXPECT_DOUBLE_EQ(face.timestamp, 12.5);
    // Bounding box of a rectangle centred on the box corner (50, 40): (10, -5, 81, 91),
    // moved by head - C / 2 = (272, 144).
    const float corners[4][2] = {{282, 139}, {363, 139}, {363, 230}, {282, 230}};
    // The box is 81 x 91 for an 80 x 90 face, as the bounding rectangle counts both end pixels:
    // 282 + 81 = 363 and 139 + 91 = 230. The turned corners below stay exactly 80 and 90 apart.
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(face.box_corners[k][0], corners[k][0]) << k;
        EXPECT_FLOAT_EQ(face.box_corners[k][1], corners[k][1]) << k;
    }
    // A set, so the test does not depend on which corner the rotated rectangle starts with.
    std::set<std::pair<float, float>> turned;
    for (const auto &corner : face.rotated_box_corners)
        turned.insert({corner[0], corner[1]});
    EXPECT_EQ(turned, (std::set<std::pair<float, float>>{{282, 139}, {362, 139}, {362, 229}, {282, 229}}));
    // Landmarks move by head - C = (224, 96).
    ASSERT_EQ(face.landmarks_2D.size(), 68u);
    // Landmark 30 sits at (80, 100) in the crop and lands on (304, 196). Steps of 1 in x and 2 in
    // y make swapped axes or a wrong index visible.
    for (int k : {0, 30, 67}) {
        EXPECT_FLOAT_EQ(face.landmarks_2D[k][0], 50 + k + 224.0f);
        EXPECT_FLOAT_EQ(face.landmarks_2D[k][1], 40 + 2 * k + 96.0f);
    }
    // The 3D list has the length of the 2D one but holds only zeros.
    ASSERT_EQ(face.landmarks_3D.size(), 68u);
    for (const auto &point : face.landmarks_3D)
        EXPECT_EQ(point, cml::vector3f(0, 0, 0));
    EXPECT_GT(results.Detection_Rate, 0.0f);
}

TEST_F(SensorFaceDetector, RolledHeadIsTurnedUprightAndTheBoxTurnsWithIt)
{
    // A bright neck line from the neck (320, 288) up to the head (416, 192): 45 degrees of
    // roll. Upright, the line must run straight down from the crop centre.
    color.setTo(cv::Scalar::all(0));
    cv::line(color, cv::Point(320, 288), cv::Point(416, 192), cv::Scalar::all(255), 5);
    script->answers = {{Scripted_Frontal_Detector::Make_Face(60, 50, 40, 20)}};
    Detect_Color({Normalised(320, 288)}, {Normalised(416, 192)});

    ASSERT_EQ(log->crops.size(), 1u);
    const cv::Mat &crop = log->crops[0];
    // C is the length of (96, -96), about 135.76, so the crop side is int(271.5) = 271.
    const float c = std::sqrt(2.0f) * 96.0f;
    EXPECT_EQ(crop.cols, int(2 * c));
    const Spread line = Bright_Pixel_Spread(crop);
    ASSERT_GT(line.count, 100);
    EXPECT_NEAR(line.mean_x, crop.cols * 0.5, 2.0);
    EXPECT_LT(line.sd_x, 3.0);
    // The head is at the crop centre and the neck below it, so the line covers roughly rows 135 to
    // 271 with its mean near 203. Turned the wrong way up, the mean would be near 68 and fail.
    EXPECT_GT(line.mean_y, crop.rows * 0.5 + 20);

    const zFace_raw &face = results.Faces[0];
    ASSERT_TRUE(face.is_valid);
    // The turned box: 40 x 20 at 45 degrees, centred on the box corner moved by head - C/2.
    cml::vector2f centre(0, 0);
    // The mean of the four corners is the centre whatever their order. Here it is near (408.12,
    // 174.12), as C / 2 is about 67.88.
    for (const auto &corner : face.rotated_box_corners)
        centre += corner * 0.25f;
    EXPECT_NEAR(centre[0], 60 + 416 - c * 0.5f, 1e-3);
    EXPECT_NEAR(centre[1], 50 + 192 - c * 0.5f, 1e-3);
    // Each side length must occur twice. A multiset leaves open whether the first edge is a long
    // or a short one.
    std::multiset<int> sides;
    for (int k = 0; k < 4; ++k) {
        const cml::vector2f edge = face.rotated_box_corners[(k + 1) % 4] - face.rotated_box_corners[k];
        sides.insert(int(std::lround(edge.length())));
        EXPECT_NEAR(std::fabs(edge[0]), std::fabs(edge[1]), 1e-3) << "edges run at 45 degrees";
    }
    EXPECT_EQ(sides, (std::multiset<int>{20, 20, 40, 40}));
    // The axis-aligned box holds the turned one.
    for (const auto &corner : face.rotated_box_corners) {
        // Corner 0 is the top left and corner 2 the bottom right. One pixel of slack allows for
        // rounding to whole pixels.
        EXPECT_GE(corner[0], face.box_corners[0][0] - 1);
        EXPECT_LE(corner[0], face.box_corners[2][0] + 1);
        EXPECT_GE(corner[1], face.box_corners[0][1] - 1);
        EXPECT_LE(corner[1], face.box_corners[2][1] + 1);
    }
    // Landmarks stay upright, moved by head - C.
    EXPECT_NEAR(face.landmarks_2D[0][0], 60 + 416 - c, 1e-3);
    EXPECT_NEAR(face.landmarks_2D[0][1], 50 + 192 - c, 1e-3);
}

TEST_F(SensorFaceDetector, HeadAtTheBorderIsClippedButLandmarksMoveByTheFullOffset)
{
    // With C = 96 and the head at column 20, the full crop would span columns -76 to 116. Only 0
    // to 116 exists, hence the width of 116.
    script->answers = {{Scripted_Frontal_Detector::Make_Face(10, 40, 60, 60)}};
    Detect_Color({Normalised(20, 288)}, {Normalised(20, 192)});
    ASSERT_EQ(log->crops.size(), 1u);
    EXPECT_EQ(log->crops[0].size(), cv::Size(116, 192));
    const cv::Mat grey = Grey();
    EXPECT_EQ(cv::norm(log->crops[0], grey(cv::Rect(0, 96, 116, 192)), cv::NORM_INF), 0.0);
    const zFace_raw &face = results.Faces[0];
    ASSERT_TRUE(face.is_valid);
    // The shift is head - C = -76 although the clipped crop starts at column 0, so the landmark
    // ends up at -66, outside the image.
    EXPECT_FLOAT_EQ(face.landmarks_2D[0][0], 10 - 76.0f);
    EXPECT_FLOAT_EQ(face.landmarks_2D[0][1], 40 + 96.0f);
}

TEST_F(SensorFaceDetector, BodiesWithoutACropOrFaceStayInvalid)
{
    // Answers are used up per search, not per body. The first two bodies cause no search, so the
    // face goes to the third body and the empty list to the fourth.
    script->answers = {{Scripted_Frontal_Detector::Make_Face(5, 5, 30, 30)}, {}, {}};
    Detect_Color({Normalised(320, 192), Normalised(-300, -300), Normalised(100, 300), Normalised(500, 300)},
                 {Normalised(320, 192), Normalised(-300, -200), Normalised(100, 200), Normalised(500, 200)});
    // Same neck and head: empty crop. Head far outside: no crop. The last two are searched;
    // only the first of them is answered with a face.
    EXPECT_EQ(log->crops.size(), 2u);
    ASSERT_EQ(results.Faces.size(), 4);
    // One entry per body in input order: skipped bodies keep their slot, so indices still match
    // the joint lists.
    const bool expected[] = {false, false, true, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results.Faces[i].is_valid, expected[i]) << i;
        EXPECT_EQ(results.Faces[i].landmarks_2D.empty(), !expected[i]) << i;
        EXPECT_EQ(results.Faces[i].landmarks_3D.size(), results.Faces[i].landmarks_2D.size()) << i;
    }
}

TEST_F(SensorFaceDetector, CropFactorFollowsSensorKindAndImageKind)
{
    // side is the expected crop side for a sensor kind on the colour or infrared path. The values
    // fit k = 0.7 (134.4), 0.9 (172.8), 1.5 (288) and 1 (192), cut to whole pixels. Even the
    // largest crop lies inside the 640 x 512 image, so clipping plays no part.
    struct Case { bool infrared; int kind; int side; };
    // Head 96 pixels above the neck: the crop side is int(2 x 96 x k).
    const Case cases[] = {
        {false, 1, 134}, {false, 2, 172}, {false, 3, 288}, {false, 9, 192}, {false, 12, 192},
        {true, 1, 172},  {true, 2, 192},  {true, 3, 192},  {true, 9, 192},
    };
    for (const Case &c : cases) {
        // Without this, crops[0] would still be the crop of the first case.
        log->crops.clear();
        if (c.infrared)
            Detect_IR({Normalised(320, 288)}, {Normalised(320, 192)}, c.kind);
        else
            Detect_Color({Normalised(320, 288)}, {Normalised(320, 192)}, c.kind);
        ASSERT_EQ(log->crops.size(), 1u);
        EXPECT_EQ(log->crops[0].size(), cv::Size(c.side, c.side)) << c.infrared << " kind " << c.kind;
    }
}

TEST_F(SensorFaceDetector, InfraredIsScaledToEightBitsAndEnhancedBySensorKind)
{
    // left and right are the raw 16-bit values of the two image halves, the expected ones their
    // 8-bit values in the crop.
    struct Case { int kind; uint16_t left, right; int expected_left, expected_right; };
    const Case cases[] = {
        // 0.005 per step, clamped: 20000 -> 100, 60000 -> 255.
        {9, 20000, 60000, 100, 255}, {12, 20000, 20000, 100, 100},
        // Contrast stretched to 0..255; a flat crop becomes 0.
        {2, 20000, 40000, 0, 255}, {2, 20000, 20000, 0, 0},
        {1, 20000, 20000, 0, 0}, {3, 20000, 20000, 0, 0},
        // Median, equalisation and stretch keep two flat halves apart at 0 and 255.
        {1, 20000, 40000, 0, 255}, {3, 40000, 20000, 255, 0},
    };
    for (const Case &c : cases) {
        infrared.colRange(0, Width / 2).setTo(cv::Scalar(c.left));
        infrared.colRange(Width / 2, Width).setTo(cv::Scalar(c.right));
        log->crops.clear();
        // Head on the boundary column: the crop's left half is the left value.
        Detect_IR({Normalised(320, 288)}, {Normalised(320, 192)}, c.kind);
        ASSERT_EQ(log->crops.size(), 1u);
        const cv::Mat &crop = log->crops[0];
        // Ten columns in from either side is far from the value step in the middle, so filtering
        // around the step cannot reach the pixels read.
        EXPECT_EQ(crop.at<uint8_t>(crop.rows / 2, 10), c.expected_left) << "kind " << c.kind;
        EXPECT_EQ(crop.at<uint8_t>(crop.rows / 2, crop.cols - 10), c.expected_right) << "kind " << c.kind;
    }
}

TEST_F(SensorFaceDetector, EveryPassStartsFromResetRecords)
{
    // The first pass answers body 0 with a face and body 1 with none. The second pass repeats the
    // last, empty list for both, so whatever is left in record 0 would be stale.
    script->answers = {{Scripted_Frontal_Detector::Make_Face(50, 40, 80, 90)}, {}};
    const std::vector<cml::vector2f> necks = {Normalised(200, 288), Normalised(440, 288)};
    const std::vector<cml::vector2f> heads = {Normalised(200, 192), Normalised(440, 192)};
    Detect_Color(necks, heads);
    ASSERT_TRUE(results.Faces[0].is_valid);
    // The capacity is compared after the second pass: a reset must clear the landmark list but
    // keep its storage.
    const size_t capacity = results.Faces[0].landmarks_2D.capacity();

    // A new time tells a reset timestamp (0) from one written by either pass (12.5 or 13).
    points_time = 13.0;
    Detect_Color(necks, heads);
    ASSERT_EQ(results.Faces.size(), 2);
    for (const zFace_raw &face : results.Faces) {
        EXPECT_FALSE(face.is_valid);
        EXPECT_DOUBLE_EQ(face.timestamp, 0.0);
        EXPECT_TRUE(face.landmarks_2D.empty());
        EXPECT_TRUE(face.landmarks_3D.empty());
        EXPECT_EQ(face.box_corners[2], cml::vector2f(0, 0));
    }
    EXPECT_EQ(results.Faces[0].landmarks_2D.capacity(), capacity);

    // Fewer bodies shrink the list; no bodies empty it and still time the pass.
    Detect_Color({necks[0]}, {heads[0]});
    EXPECT_EQ(results.Faces.size(), 1);
    // Zeroed first, so the positive rate below must come from the empty pass.
    results.Detection_Rate = 0.0f;
    Detect_Color({}, {});
    EXPECT_TRUE(results.Faces.isEmpty());
    EXPECT_GT(results.Detection_Rate, 0.0f);
}

TEST_F(SensorFaceDetector, OverlappingCropsSeeTheTurnedPixelsOfEarlierBodies)
{
    // No answers are scripted, as only the logged crops matter here.
    color.setTo(cv::Scalar::all(0));
    cv::line(color, cv::Point(320, 288), cv::Point(416, 192), cv::Scalar::all(255), 5);
    // Two bodies with the same joints: the second crop is cut from the turned first one
    // and turned again, so its neck line is no longer upright.
    Detect_Color({Normalised(320, 288), Normalised(320, 288)}, {Normalised(416, 192), Normalised(416, 192)});
    ASSERT_EQ(log->crops.size(), 2u);
    EXPECT_LT(Bright_Pixel_Spread(log->crops[0]).sd_x, 3.0);
    // A line at 45 degrees covering 96 columns has a spread of about 96 / sqrt(12) = 28, far above
    // the limit of 10, while an upright one stays under 3.
    EXPECT_GT(Bright_Pixel_Spread(log->crops[1]).sd_x, 10.0);
}

TEST_F(SensorFaceDetector, OnlyTheFirstFaceOfACropIsTaken)
{
    // The second face is four times as large, so picking by size instead of order would fail.
    script->answers = {{Scripted_Frontal_Detector::Make_Face(70, 10, 30, 30),
                        Scripted_Frontal_Detector::Make_Face(5, 5, 60, 60)}};
    Detect_Color({Normalised(320, 288)}, {Normalised(320, 192)});
    ASSERT_TRUE(results.Faces[0].is_valid);
    EXPECT_FLOAT_EQ(results.Faces[0].landmarks_2D[0][0], 70 + 224.0f);
    EXPECT_FLOAT_EQ(results.Faces[0].landmarks_2D[0][1], 10 + 96.0f);
}

TEST_F(SensorFaceDetector, MissingInputsLeaveTheResultsAlone)
{
    // Marker values: a pass over the single body would resize the list to 1, reset the flag and
    // replace the rate.
    results.Faces.resize(3);
    results.Faces[1].is_valid = true;
    results.Detection_Rate = 7.0f;
    const std::vector<cml::vector2f> necks = {Normalised(320, 288)}, heads = {Normalised(320, 192)};
    detector.Detect_Faces_Color(RealSense, nullptr, Width, Height, necks, heads);
    detector.Detect_Faces_Color(RealSense, color.data, 0, Height, necks, heads);
    detector.Detect_Faces_Color(RealSense, color.data, Width, -1, necks, heads);
    detector.Detect_Faces_IR(RealSense, nullptr, Width, Height, necks, heads);
    EXPECT_EQ(results.Faces.size(), 3);
    EXPECT_TRUE(results.Faces[1].is_valid);
    EXPECT_EQ(results.Detection_Rate, 7.0f);
    EXPECT_TRUE(log->crops.empty());

    // A detector lacking either pointer must also do nothing, even with a good image and joints.
    Sensor_Face_Detector without_points(&results, nullptr);
    without_points.Detect_Faces_Color(RealSense, color.data, Width, Height, necks, heads);
    Sensor_Face_Detector without_results(nullptr, &points_time);
    without_results.Detect_Faces_Color(RealSense, color.data, Width, Height, necks, heads);
    EXPECT_EQ(results.Faces.size(), 3);
}

TEST(SensorFaceDetectorHaar, FindsTheFaceOfAPortraitInAColourFrame)
{
    const cv::Mat portrait =
        cv::imread(tarnel_test::SourcePath("tests/data/facedetect/portrait_120.png"), cv::IMREAD_COLOR);
    // imread reports an unreadable file by an empty Mat, so stop here before it is copied and
    // searched.
    ASSERT_FALSE(portrait.empty());
    cv::Mat frame(Height, Width, CV_8UC3, cv::Scalar(70, 80, 90));
    portrait.copyTo(frame(cv::Rect(260, 100, portrait.cols, portrait.rows)));

    Faces_Record results;
    double points_time = 3.25;
    Sensor_Face_Detector detector(&results, &points_time);   // default: the Haar cascade
    // Head joint at the face centre, neck 60 pixels below: the crop is the portrait.
    detector.Detect_Faces_Color(RealSense, frame.data, Width, Height, {Normalised(320, 222)},
                                {Normalised(320, 162)});
    ASSERT_EQ(results.Faces.size(), 1);
    const zFace_raw &face = results.Faces[0];
    ASSERT_TRUE(face.is_valid);
    ASSERT_EQ(face.landmarks_2D.size(), 68u);
    // Nose tip and eye corners land on the face.
    EXPECT_NEAR(face.landmarks_2D[30][0], 320, 8);
    EXPECT_NEAR(face.landmarks_2D[30][1], 168, 10);
    // Rows grow downwards, so the smaller y of point 36 means it lies above point 30.
    EXPECT_LT(face.landmarks_2D[36][0], face.landmarks_2D[45][0]);
    EXPECT_LT(face.landmarks_2D[36][1], face.landmarks_2D[30][1]);
    EXPECT_DOUBLE_EQ(face.timestamp, 3.25);
}

} // namespace
