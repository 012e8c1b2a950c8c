// Request slots of the marker detector: gate, image conversion, signals, invalidation and
// back-end supervision.
#include "Detector_Fixture.h"
#include "Log_Capture.h"
#include "Marker_Image.h"

#include <opencv2/imgproc.hpp>

#include <functional>

using namespace marker_test;

namespace {

class Marker_Requests : public Detector_Test {};

}  // namespace

TEST(MarkerImage, InfraredGammaTable) {
    // The curve starts at 0 and rises steeply for small values, but the largest raw value ends at
    // 249, not 255.
    const struct {
        uint16_t raw;
        int expected;
    } cases[] = {{0, 0}, {1, 9}, {100, 35}, {6554, 123}, {32768, 211}, {65535, 249}};
    for (const auto& c : cases) EXPECT_EQ(IR_Gamma_Value(c.raw, 0.3f), c.expected) << "raw " << c.raw;

    // Values are laid out row by row, so raw[2] lands at row 1, column 0 and raw[3] next to it.
    const uint16_t raw[4] = {0, 100, 32768, 65535};
    const cv::Mat image = IR_To_8Bit(raw, 2, 2, 0.3f);
    EXPECT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(image.at<uint8_t>(1, 0), 211);
    EXPECT_EQ(image.at<uint8_t>(1, 1), 249);
}

TEST_F(Marker_Requests, IntervalThinsRequestsUnlessForced) {
    Make_Detector(true);
    cv::Mat image(camera.size, CV_8UC3, cv::Scalar::all(110));
    // Nine unforced requests are dropped without a signal; the tenth one is processed.
    for (int i = 1; i <= 9; ++i) {
        detector->Detect_Markers_RGB(image.data, image.cols, image.rows, i);
        EXPECT_TRUE(log.markers.empty()) << "request " << i;
    }
    detector->Detect_Markers_RGB(image.data, image.cols, image.rows, 10);
    EXPECT_EQ(log.markers.size(), 1u);
    detector->Detect_Markers_RGB(image.data, image.cols, image.rows, 11);
    // The last argument forces processing, so this request emits although only one has been
    // counted since the tenth. It also sets the counter back to 0, which the board requests below
    // rely on: they need nine silent calls again before the tenth emits.
    detector->Detect_Markers_RGB(image.data, image.cols, image.rows, 12, false, true);
    EXPECT_EQ(log.markers.size(), 2u);
    EXPECT_EQ(detector->Request_Counter, 0);
    // Board requests share the counter.
    for (int i = 1; i <= 9; ++i) detector->Detect_Board_RGB(image.data, image.cols, image.rows);
    EXPECT_TRUE(log.boards.empty());
    detector->Detect_Board_RGB(image.data, image.cols, image.rows);
    EXPECT_EQ(log.boards.size(), 1u);
}

TEST_F(Marker_Requests, EmptyImagesAreRefusedWithoutSignals) {
    Make_Detector(true);
    cv::Mat image(camera.size, CV_8UC3, cv::Scalar::all(110));
    std::vector<uint16_t> raw(16, 1000);
    // These calls are all forced, so an empty result comes from the check of pointer and size and
    // not from the request interval.
    EXPECT_TRUE(detector->Detect_Markers_RGB(nullptr, 640, 480, 0, false, true).isEmpty());
    EXPECT_TRUE(detector->Detect_Markers_RGB(image.data, 0, 480, 0, false, true).isEmpty());
    EXPECT_TRUE(detector->Detect_Markers_IR(raw.data(), 4, 0, 0, 0.3f, false, true).isEmpty());
    // The casts on the null pointers choose between the 8-bit and the 16-bit overload, so both are
    // covered.
    EXPECT_TRUE(detector->Detect_Markers_IR(static_cast<BYTE*>(nullptr), 4, 4, 0, false, true).isEmpty());
    EXPECT_FALSE(detector->Detect_Board_IR(static_cast<UINT16*>(nullptr), 4, 4, 0.3f, false, true).valid);
    EXPECT_FALSE(detector->Detect_Board_RGB(image.data, 4, -1, false, true).valid);
    EXPECT_TRUE(log.markers.empty());
    EXPECT_TRUE(log.boards.empty());
}

TEST_F(Marker_Requests, ProcessedRequestsAlwaysEmitWithTheirImageKind) {
    Make_Detector(false);
    cv::Mat image(camera.size, CV_8UC3, cv::Scalar::all(110));
    // One 16-bit value per pixel of the blank image, as the infrared requests below pass that
    // image's width and height.
    std::vector<uint16_t> raw(image.total(), 3000);
    detector->Detect_Markers_RGB(image.data, image.cols, image.rows, 0, false, true);
    detector->Detect_Markers_IR(raw.data(), image.cols, image.rows, 0, 0.3f, false, true);
    detector->Detect_Markers_IR(image.data, image.cols, image.rows, 0, false, true);
    ASSERT_EQ(log.markers.size(), 3u);
    EXPECT_EQ(log.markers_rgb, (std::vector<bool>{true, false, false}));
    // A blank image gives an empty list, and yet the signal is sent: receivers can tell "nothing
    // found" from "not processed".
    for (const auto& list : log.markers) EXPECT_TRUE(list.isEmpty());

    detector->Detect_Board_RGB(image.data, image.cols, image.rows, false, true);
    detector->Detect_Board_IR(raw.data(), image.cols, image.rows, 0.3f, false, true);
    detector->Detect_Board_IR(image.data, image.cols, image.rows, false, true);
    EXPECT_EQ(log.boards_rgb, (std::vector<bool>{true, false, false}));
}

TEST_F(Marker_Requests, FirstDetectionAfterASettingsChangeIsInvalid) {
    Make_Detector(true);
    cv::Mat image = Marker_Image(true, Facing_Pose(10, 5, {0.0, 0.0, 1.0}), 0.1772);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool valid;
    };
    // The steps build on each other and must stay in this order: a detection is valid only if one
    // with the same settings came before it. An empty change repeats the detection with the
    // settings untouched.
    const Step steps[] = {
        {"after construction", [] {}, false},
        {"next detection", [] {}, true},
        {"after Set_Calibration", [&] { detector->Set_Calibration(Calibration_For(camera)); }, false},
        {"next detection", [] {}, true},
        {"after Set_Marker_Length", [&] { detector->Set_Marker_Length(177.2f); }, false},
        {"next detection", [] {}, true},
    };
    double t = 0.0;
    for (const Step& step : steps) {
        step.change();
        // Time advances by 30 ms per step, so no two detections carry the same timestamp.
        const QVector<zAruco_Marker> markers = Detect_RGB(image, t += 0.03);
        ASSERT_EQ(markers.size(), 1) << step.what;
        EXPECT_EQ(markers[0].valid, step.valid) << step.what;
    }
    EXPECT_EQ(detector->Marker_Length_Preset, 8);
}

TEST_F(Marker_Requests, MissesStartProbingAndSeventeenHitsEndIt) {
    camera = Make_Camera(cv::Size(480, 360), 350.0);
    Make_Detector(true);
    detector->Probing_Mode = false;
    cv::Mat blank(camera.size, CV_8UC3, cv::Scalar::all(110));
    // Probing is switched off by hand above, so only this run of misses can turn it on again. The
    // back-end must still be the standalone one afterwards.
    for (int i = 0; i < 61; ++i) Detect_RGB(blank);
    EXPECT_TRUE(detector->Probing_Mode);
    EXPECT_TRUE(detector->Standalone_Mode);

    // Rendered at 0.18 m rather than the preset's 0.1772 m, so the length checked at the end can't
    // have been measured from the image.
    cv::Mat image = Marker_Image(true, Facing_Pose(0, 0, {0.0, 0.0, 1.0}), 0.18);
    // Sixteen hits must leave probing on; the seventeenth, after the loop, ends it.
    for (int i = 1; i <= 16; ++i) {
        ASSERT_FALSE(Detect_RGB(image, i * 0.03).isEmpty());
        EXPECT_TRUE(detector->Probing_Mode) << "request " << i;
    }
    Detect_RGB(image, 17 * 0.03);
    EXPECT_FALSE(detector->Probing_Mode);
    EXPECT_TRUE(detector->Standalone_Mode);
    // Probing takes the preset's length for the standalone markers.
    EXPECT_FLOAT_EQ(detector->Marker_Length, 0.1772f);
}

TEST_F(Marker_Requests, ProbingSwitchesToTheBackEndThatFindsTheMarker) {
    Make_Detector(true);
    // The detector starts in standalone mode while the image holds a marker for the OpenCV
    // back-end. One request must try both, settle on the one that succeeds and return its marker.
    detector->Reset_Detection_Mode();
    cv::Mat image = Marker_Image(false, Facing_Pose(0, 0, {0.0, 0.0, 1.0}), 0.2656);
    const QVector<zAruco_Marker> markers = Detect_RGB(image);
    EXPECT_FALSE(detector->Standalone_Mode);
    ASSERT_EQ(markers.size(), 1);
    EXPECT_EQ(markers[0].id, 3);
    EXPECT_FLOAT_EQ(detector->Marker_Length, 0.2656f);
}

TEST_F(Marker_Requests, MirroredRequestsFlipTheImage) {
    Make_Detector(false);
    // Placed off centre so that a position that was not mirrored back is noticed: at a focal
    // length of 900 pixels, 0.2 m at 1 m is 180 pixels from the centre, and the two places are 360
    // pixels apart.
    const Pose pose = Facing_Pose(0, 0, {0.2, 0.0, 1.0});
    cv::Mat image = Marker_Image(false, pose, 0.1);
    cv::Mat mirrored;
    cv::flip(image, mirrored, 1);
    const QVector<zAruco_Marker> markers =
        detector->Detect_Markers_RGB(mirrored.data, mirrored.cols, mirrored.rows, 0.0, true, true);
    ASSERT_EQ(markers.size(), 1);
    // Found in the flipped image, reported at its place in the mirrored view handed over.
    const cv::Point2f first(markers[0].corners[0][0], markers[0].corners[0][1]);
    // Corner 0 is still the print's top-left corner, only its column is mirrored: in a 1280-pixel
    // image x becomes 1279 - x.
    cv::Point2f expected = Project_Corners(0.1, pose, camera)[0];
    expected.x = float(camera.size.width - 1) - expected.x;
    EXPECT_LT(cv::norm(first - expected), 0.5);
}

TEST_F(Marker_Requests, AutoMirrorRetriesOnceAndThenFlipsColourImages) {
    Make_Detector(true);
    detector->Auto_Mirror = true;
    tarnel_test::Log_Capture capture;
    // Centred and facing the camera, so flipping leaves the marker's place unchanged and only
    // reverses its pattern.
    const cv::Mat image = Marker_Image(true, Facing_Pose(0, 0, {0.0, 0.0, 1.0}), 0.1772);
    cv::Mat mirrored;
    cv::flip(image, mirrored, 1);
    // Each request gets its own copy, so mirrored stays as it is whatever happens to the pixels
    // handed over.
    cv::Mat request = mirrored.clone();
    // The failed try and the flipped retry both happen within this one request, which already
    // returns the marker.
    const QVector<zAruco_Marker> found = Detect_RGB(request);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, kMip16h3Id);
    EXPECT_TRUE(detector->Mirror_Detected);
    EXPECT_TRUE(detector->Mirror_Retried);
    EXPECT_TRUE(capture.Contains(1, "Marker detector detected that image should be mirrored from now on"));
    // From now on colour images are flipped before detection: the mirrored frames are read.
    request = mirrored.clone();
    EXPECT_EQ(Detect_RGB(request).size(), 1);
    // A reset clears the finding and also switches auto-mirror itself off, so it has to be set
    // again to be used.
    detector->Reset_Detection_Mode();
    EXPECT_FALSE(detector->Mirror_Detected);
    EXPECT_FALSE(detector->Auto_Mirror);
}
