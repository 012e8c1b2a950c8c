#include "Fake_Face_SDK_Fixture.h"
#include "Face_Model_Fixture.h"
#include "Log_Capture.h"
#include "Nvidia_Face_Tracker.h"
#include "Nvidia_Face_Tracker_Factory.h"
#include "zFace_Nvidia.h"

#include <nvar/NvAR_Loader.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>
#include <limits>
#include <thread>

namespace {

constexpr int Width = 64;
constexpr int Height = 48;
// A width of 0 means that there is no face box and the whole frame is used.
const int32_t No_Box[4] = {0, 0, 0, 0};
const float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The order matters as well as the content: configuration comes before the load, and the landmark
// and expression counts are queried before the arrays of those sizes are handed over.
const std::vector<std::string> Set_Up_Calls = {
    "NvAR_Create FaceExpressions",
    "NvAR_SetString NvAR_Parameter_Config_ModelDir",
    "NvAR_SetCudaStream NvAR_Parameter_Config_CUDAStream",
    "NvAR_SetU32 NvAR_Parameter_Config_Temporal",
    "NvAR_SetU32 NvAR_Parameter_Config_Mode",
    "NvAR_SetU32 NvAR_Parameter_Config_PoseMode",
    "NvAR_SetU32 NvAR_Parameter_Config_EnableCheekPuff",
    "NvAR_Load",
    "NvCVImage_Alloc",
    "NvAR_SetObject NvAR_Parameter_Input_Image",
    "NvAR_SetObject NvAR_Parameter_Output_BoundingBoxes",
    "NvAR_GetU32 NvAR_Parameter_Config_Landmarks_Size",
    "NvAR_SetObject NvAR_Parameter_Output_Landmarks",
    "NvAR_SetF32Array NvAR_Parameter_Output_LandmarksConfidence",
    "NvAR_GetU32 NvAR_Parameter_Config_ExpressionCount",
    "NvAR_SetF32Array NvAR_Parameter_Output_ExpressionCoefficients",
    "NvAR_SetF32Array NvAR_Parameter_Input_CameraIntrinsicParams",
    "NvAR_SetObject NvAR_Parameter_Output_Pose",
    "NvAR_SetObject NvAR_Parameter_Output_PoseTranslation",
};
// Source line logged when the call at the same index in Set_Up_Calls fails, so the two lists must
// stay the same length and in step. These numbers have to follow when lines move in the tracker's
// source.
const std::vector<int> Set_Up_Sites = {442, 443, 444, 445, 446, 447, 448, 449, 455, 456,
                                       464, 467, 470, 471, 474, 479, 487, 490, 491};

class FaceNvidia : public ::testing::Test
{
protected:
    FaceNvidia()
    {
        sdk.Script(Fake_Face_SDK::Default_Face());
        // The values run from 1 to 250 and are never 0, so a pixel blanked by the mask cannot be
        // mistaken for an original one.
        for (int i = 0; i < Width * Height * 3; ++i)
            image[i] = uint8_t(1 + i % 250);
    }

    // Sends the shared image as sensor 3. The size may go up to twice Width and Height, which is
    // what the buffer holds.
    void Frame(zFace_Nvidia &tracker, double time, const int32_t box[4] = No_Box, int width = Width,
               int height = Height, int occlusion = 0)
    {
        tracker.Add_Frame(3, 9, time, image.data(), width, height, 0, box, occlusion, Identity);
    }

    tarnel_test::Log_Capture log{tarnel_test::Log_Options().No_Timestamps().No_Level_Prefixes()};
    Fake_Face_SDK sdk;
    std::vector<uint8_t> image = std::vector<uint8_t>(size_t(2 * Width) * 2 * Height * 3);
};

TEST_F(FaceNvidia, FirstFrameSetsUpTheFeatureInOrderThenRuns)
{
    // With false as the second argument the frame is processed inside Add_Frame, so the calls can
    // be checked straight after it.
    zFace_Nvidia tracker(nullptr, false);
    EXPECT_EQ(tracker.Model_Folder, sdk.Folder() + "/models/");
    EXPECT_EQ(qgetenv("NVAR_MODEL_DIR").toStdString(), tracker.Model_Folder);
    EXPECT_TRUE(qgetenv("PATH").contains(QByteArray::fromStdString(tracker.Model_Folder)));
    EXPECT_TRUE(sdk.Calls().empty()) << "construction makes no SDK call";

    Frame(tracker, 1.0);
    std::vector<std::string> expected = Set_Up_Calls;
    expected.insert(expected.end(), {"NvCVImage_Transfer", "NvAR_Run"});
    EXPECT_EQ(sdk.Calls(), expected);
    EXPECT_EQ(sdk.U32("NvAR_Parameter_Config_Temporal"), 55u);
    EXPECT_EQ(sdk.U32("NvAR_Parameter_Config_EnableCheekPuff"), 0u);
    EXPECT_TRUE(log.Contains(1, "Initializing NVIDIA AR Face Tracking SDK: OK"));
    EXPECT_TRUE(tracker.Is_Initialised());

    // Later frames of the same size only run.
    sdk.Clear_Calls();
    sdk.Script(Fake_Face_SDK::Default_Face());
    Frame(tracker, 1.1);
    EXPECT_EQ(sdk.Calls(), (std::vector<std::string>{"NvCVImage_Transfer", "NvAR_Run"}));
    // Each frame is processed inside the call and gives its slot back: more frames than slots.
    for (int i = 0; i < 2 * zFace_Nvidia::Slot_Count; ++i)
        Frame(tracker, 2.0 + i);
    // The 1 is the frame at 1.1; the very first run was removed when the calls were cleared.
    EXPECT_EQ(sdk.Count("NvAR_Run"), 1 + 2 * zFace_Nvidia::Slot_Count);
}

TEST_F(FaceNvidia, FailingCallsAreLoggedWithTheirSiteAndRetriedNextFrame)
{
    std::vector<std::string> calls = Set_Up_Calls;
    std::vector<int> sites = Set_Up_Sites;
    calls.insert(calls.end(), {"NvCVImage_Transfer", "NvAR_Run"});
    sites.insert(sites.end(), {577, 578});
    // Refuses one call per round, covering the set-up calls and then the transfer and the run,
    // each with a new tracker.
    for (size_t i = 0; i < calls.size(); ++i) {
        sdk.Clear_Calls();
        sdk.Script(Fake_Face_SDK::Default_Face());
        sdk.Refuse(calls[i]);
        log.Clear();
        {
            // The inner scope destroys the tracker before the live counts are read below.
            zFace_Nvidia tracker(nullptr, false);
            Frame(tracker, 1.0);
            const QString line = QString("zFace_Nvidia: fake: refused - line: %1").arg(sites[i]);
            EXPECT_TRUE(log.Contains(3, line)) << calls[i] << "\n" << log.Lines().join("\n").toStdString();
            const bool set_up_failed = i < Set_Up_Calls.size();
            // A failed transfer or run leaves the result as it was. (After a failed set-up
            // the frame still goes through the half-built feature.)
            if (!set_up_failed || i == 0) {
                EXPECT_FALSE(tracker.Face_Result.is_valid) << calls[i];
            }
            // Only a set-up that went through completely counts as initialised; a later failed
            // transfer or run does not take that back.
            EXPECT_EQ(tracker.Is_Initialised(), !set_up_failed) << calls[i];
            // The next frame sets up again when the first failed, destroying the old feature.
            const int creates = sdk.Count("NvAR_Create FaceExpressions");
            Frame(tracker, 1.1);
            // Compared with the count before this frame: one more creation after a failed set-up,
            // none when only the transfer or the run had failed.
            EXPECT_EQ(sdk.Count("NvAR_Create FaceExpressions"), creates + (set_up_failed ? 1 : 0))
                << calls[i];
        }
        // Nothing a failed set-up made outlives the tracker.
        EXPECT_EQ(sdk.Live_Images(), 0) << calls[i];
        EXPECT_EQ(sdk.Live_Features(), 0) << calls[i];
    }
}

TEST_F(FaceNvidia, ResultsComeFromTheFeatureWithMeshAndSmoothing)
{
    const face_model::Grid grid = face_model::Make_Grid(3, 3, 10.0f);
    // The model file is put where the SDK's model is looked for, so the tracker finds it by itself
    // when it deforms the mesh.
    face_model::Write(sdk.Model_Path(),
                      face_model::File({face_model::Shape_Model(grid.mean, grid.triangles),
                                        face_model::Topology(grid.edge_vertices, grid.edge_faces),
                                        face_model::Blend_Shapes({"a"}, {std::vector<float>(27, 1.0f)}),
                                        face_model::Parts({{0, 8, 0, 9, 0, "face", "FaceMask"}})}));
    zFace_Nvidia tracker(nullptr, false);
    tracker.Deform_Mesh = true;
    Frame(tracker, 2.0);
    const GL_Render_Record &result = tracker.Face_Result;
    ASSERT_TRUE(result.is_valid);
    EXPECT_EQ(result.sensor_id, 3);
    EXPECT_DOUBLE_EQ(result.timestamp, 2.0);
    EXPECT_EQ(std::vector<int>(result.face_values, result.face_values + 4), (std::vector<int>{11, 6, 30, 20}));
    EXPECT_NEAR(result.head_position[2], 0.5f, 1e-6f);
    ASSERT_EQ(result.landmarks.size(), 126u);
    EXPECT_EQ(result.landmarks[5], cml::vector2f(205, 105));
    EXPECT_NEAR(result.landmark_confidence, 1.26f, 1e-4f);
    // Mirrored by default: eyeBlink_L takes eyeBlink_R's value.
    ASSERT_EQ(result.expression_coefficients.size(), 53u);
    // The unmirrored value at this index is 0.10, as the last test expects; 0.11 belongs to the
    // other eye.
    EXPECT_FLOAT_EQ(result.expression_coefficients[10], 0.11f);
    EXPECT_EQ(result.mesh_indices, grid.triangles);
    ASSERT_EQ(result.mesh_parts.size(), 1u);
    EXPECT_EQ(result.mesh_parts[0].face_count, 8);
    // Vertex 8 is the far corner at x = 20, so its expected x is 20.01 x 0.01 = 0.2001.
    ASSERT_EQ(result.mesh_vertices.size(), 9u);
    // One blend shape of ones, weighted by the first (mirrored) coefficient, 0.01.
    EXPECT_NEAR(result.mesh_vertices[8][0], (20 + 0.01f) * 0.01f, 1e-6f);
    EXPECT_EQ(result.mesh_normals.size(), 9u);

    // With smoothing on, a jump of the face is followed only part of the way.
    tracker.Set_Smoothing(true, 1.0f, 0.0f, 1.0f);
    // A frame with the face still at rest comes first, so that the jump in the next one has an
    // earlier value to be smoothed against.
    Frame(tracker, 2.1);
    Fake_Face_SDK::Face moved = Fake_Face_SDK::Default_Face();
    moved.translation[2] = 150;
    sdk.Script(moved);
    Frame(tracker, 2.2);
    EXPECT_GT(tracker.Face_Result.head_position[2], 0.5f);
    // Without smoothing the depth would go straight from 0.5 to 1.5, so a value strictly between
    // shows that the filter is at work.
    EXPECT_LT(tracker.Face_Result.head_position[2], 1.5f);
}

TEST_F(FaceNvidia, FaceBoxMasksTheFrameBeforeTheTransfer)
{
    zFace_Nvidia tracker(nullptr, false);
    // Given as x, y, width and height: columns 10 to 29 and rows 5 to 19 are kept.
    const int32_t box[4] = {10, 5, 20, 15};
    for (const int32_t *face_box : {No_Box, box}) {
        Frame(tracker, 1.0, face_box);
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> pixels;
        sdk.Last_Transfer(width, height, pixels);
        ASSERT_EQ(width, uint32_t(Width));
        ASSERT_EQ(height, uint32_t(Height));
        ASSERT_EQ(pixels.size(), size_t(Width * Height * 3));
        EXPECT_EQ(sdk.Transfer_Format(), 4) << "RGB";
        int outside_kept = 0, inside_changed = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Rows are packed without padding, three bytes to a pixel: x = 10, y = 5
                    // starts at (5 x 64 + 10) x 3 = 990.
                    const size_t i = (size_t(y) * Width + x) * 3 + c;
                    const bool inside = face_box[2] == 0 || (x >= 10 && x < 30 && y >= 5 && y < 20);
                    if (inside)
                        inside_changed += pixels[i] != image[i];
                    else
                        outside_kept += pixels[i] != 0;
                }
        // Differences are summed and checked once per frame, as one expectation per byte would
        // flood the output when the mask is off by a row.
        EXPECT_EQ(inside_changed, 0);
        EXPECT_EQ(outside_kept, 0);
    }
    // The caller's frame is never changed.
    EXPECT_EQ(image[0], 1);
}

TEST_F(FaceNvidia, IntrinsicsFollowSettingsAndUpdates)
{
    {
        zFace_Nvidia tracker(nullptr, false);
        Frame(tracker, 1.0);
        // With no principal point set, the image centre is used, here 32 and 24.
        EXPECT_EQ(sdk.Intrinsics_At_Run(), (std::vector<float>{800.7904f, Width / 2.0f, Height / 2.0f}));

        // After set-up an update reaches the feature at once; equal values are not passed.
        sdk.Clear_Calls();
        sdk.Script(Fake_Face_SDK::Default_Face());
        tracker.Update_Camera_Intrinsics(500.0f, 30.0f, 20.0f);
        EXPECT_EQ(sdk.Count("NvAR_SetF32Array NvAR_Parameter_Input_CameraIntrinsicParams"), 1);
        // Both calls repeat values already in force, so the count must stay at 1.
        tracker.Update_Camera_Intrinsics(500.0f, 30.0f, 20.0f);
        tracker.Update_Focal_Length(500.0f);
        EXPECT_EQ(sdk.Count("NvAR_SetF32Array NvAR_Parameter_Input_CameraIntrinsicParams"), 1);
        Frame(tracker, 1.1);
        EXPECT_EQ(sdk.Intrinsics_At_Run(), (std::vector<float>{500.0f, 30.0f, 20.0f}));

        sdk.Refuse("NvAR_SetF32Array NvAR_Parameter_Input_CameraIntrinsicParams");
        // The value has to differ from the current 500, or the update would be dropped before it
        // reached the refused call.
        tracker.Update_Focal_Length(600.0f);
        EXPECT_TRUE(log.Contains(3, "zFace_Nvidia: fake: refused - line: 105"));
    }
    sdk.Clear_Calls();
    sdk.Script(Fake_Face_SDK::Default_Face());
    // Before set-up an update is used by the set-up; 0 focal length means the image height.
    zFace_Nvidia tracker(nullptr, false);
    tracker.Update_Focal_Length(0.0f);
    EXPECT_EQ(sdk.Count("NvAR_SetF32Array NvAR_Parameter_Input_CameraIntrinsicParams"), 0);
    // Only x is set. The y coordinate still falls back to the image centre, so each coordinate
    // gets its default on its own.
    tracker.Principal_Point_X = 7.0f;
    Frame(tracker, 1.0);
    EXPECT_EQ(sdk.Intrinsics_At_Run(), (std::vector<float>{float(Height), 7.0f, Height / 2.0f}));
}

TEST_F(FaceNvidia, NotANumberNeverCountsAsAChangeOfIntrinsics)
{
    zFace_Nvidia tracker(nullptr, false);
    Frame(tracker, 1.0);
    tracker.Update_Camera_Intrinsics(500.0f, 30.0f, 20.0f);
    // NaN compares unequal to everything, itself included, so a plain inequality test would see a
    // change on each call and pass the values on again and again.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float fx, cx, cy; int calls; };
    // The other components repeat the current values, so in the first four rows NaN is the only
    // possible reason for a call. The last row proves that the check still lets a real change
    // through.
    const Case cases[] = {
        {nan, 30.0f, 20.0f, 0}, {500.0f, nan, 20.0f, 0}, {500.0f, 30.0f, nan, 0}, {nan, nan, nan, 0},
        {501.0f, 30.0f, 20.0f, 1},   // a real change still reaches the feature
    };
    for (const Case &c : cases) {
        sdk.Clear_Calls();
        tracker.Update_Camera_Intrinsics(c.fx, c.cx, c.cy);
        EXPECT_EQ(sdk.Count("NvAR_SetF32Array NvAR_Parameter_Input_CameraIntrinsicParams"), c.calls)
            << c.fx << " " << c.cx << " " << c.cy;
    }
    sdk.Clear_Calls();
    tracker.Update_Focal_Length(nan);
    EXPECT_EQ(sdk.Count("NvAR_SetF32Array NvAR_Parameter_Input_CameraIntrinsicParams"), 0);
    sdk.Script(Fake_Face_SDK::Default_Face());
    Frame(tracker, 1.1);
    // The run still sees 501, so the NaN was not stored for later use either.
    EXPECT_EQ(sdk.Intrinsics_At_Run(), (std::vector<float>{501.0f, 30.0f, 20.0f}));
}

TEST_F(FaceNvidia, NewFrameSizeSetsUpAgainKeepingHeldExpressionsAndFilters)
{
    zFace_Nvidia tracker(nullptr, false);
    tracker.Set_Smoothing(true, 1.0f, 0.0f, 1.0f);
    Frame(tracker, 1.0);
    ASSERT_TRUE(tracker.Face_Result.is_valid);
    // Copied before the next frame, which has no face, so that the held coefficients can be
    // compared afterwards.
    const std::vector<float> held = tracker.Face_Result.last_confident_coefficients;
    ASSERT_EQ(tracker.Filters.Expression_Filters.size(), 53u);

    sdk.Clear_Calls();
    Fake_Face_SDK::Face lost = Fake_Face_SDK::Default_Face();
    lost.boxes = 0;
    sdk.Script(lost);
    Frame(tracker, 1.1, No_Box, 2 * Width, 2 * Height);
    // The old image and feature are released, in this order, before the complete set-up runs
    // again.
    std::vector<std::string> expected = {"NvCVImage_Dealloc", "NvAR_Destroy"};
    expected.insert(expected.end(), Set_Up_Calls.begin(), Set_Up_Calls.end());
    expected.insert(expected.end(), {"NvCVImage_Transfer", "NvAR_Run"});
    EXPECT_EQ(sdk.Calls(), expected);
    // The centre follows the new size: half of 2 x 64 is 64.
    EXPECT_EQ(sdk.Intrinsics_At_Run()[1], float(Width));
    EXPECT_FALSE(tracker.Face_Result.is_valid);
    EXPECT_EQ(tracker.Face_Result.expression_coefficients, held);
    EXPECT_EQ(tracker.Filters.Expression_Filters.size(), 53u);
    // One of each is left, so the second set-up did not leave the first one's image or feature
    // behind.
    EXPECT_EQ(sdk.Live_Images(), 1);
    EXPECT_EQ(sdk.Live_Features(), 1);
}

TEST_F(FaceNvidia, WithoutTheSdkNothingIsCalled)
{
    fake_nvar::Fake_SDK missing(false);   // a root without the SDK folder's library
    std::filesystem::remove_all(missing.Folder());
    zFace_Nvidia tracker(nullptr, false);
    Frame(tracker, 1.0);
    // The second frame shows that a failed search for the SDK can be repeated without harm.
    Frame(tracker, 1.1);
    EXPECT_FALSE(tracker.Is_Initialised());
    EXPECT_FALSE(tracker.Face_Result.is_valid);
    EXPECT_TRUE(log.Contains(1, "NVIDIA AR SDK not found"));
    // Null pixels or an empty size do nothing at all.
    tracker.Add_Frame(3, 9, 1.2, nullptr, Width, Height, 0, No_Box, 0, Identity);
    tracker.Add_Frame(3, 9, 1.2, image.data(), 0, Height, 0, No_Box, 0, Identity);
}

TEST(FaceNvidiaSlots, WorkerPicksTheNewestPendingFrame)
{
    struct Case { std::vector<int> ids; std::vector<double> times; int pick; };
    // An id of -1 marks a free slot. In the second row the free slots have the highest time, 9,
    // yet slot 3 wins with 4 over 2 and 3. A time has to be above 0 to be picked, so the third row
    // gives -1 although its slots are all taken.
    const Case cases[] = {
        {{1, 1, 1, 1, 1}, {1, 3, 2, 3, 0}, 1},     // ties keep the lower index
        {{-1, 1, -1, 1, 1}, {9, 2, 9, 4, 3}, 3},   // free slots do not count
        {{1, 1, 1, 1, 1}, {0, -1, 0, 0, 0}, -1},   // never a time of 0 or less
        {{-1, -1, -1, -1, -1}, {1, 2, 3, 4, 5}, -1},
    };
    for (const Case &c : cases) {
        Face_Frame_Slot pending[zFace_Nvidia::Slot_Count];
        for (int i = 0; i < zFace_Nvidia::Slot_Count; ++i) {
            pending[i].id = c.ids[i];
            pending[i].timestamp = c.times[i];
        }
        EXPECT_EQ(zFace_Nvidia::Newest_Pending_Slot(pending), c.pick);
    }
}

TEST_F(FaceNvidia, ThreadedModeProcessesOnItsWorkerAndStops)
{
    // Waits until the worker has made the given number of runs, but no longer than two minutes.
    // The count is returned, so a stuck worker ends in a failed comparison rather than a hanging
    // test.
    auto wait_for_runs = [&](int runs) {
        QElapsedTimer timer;
        timer.start();
        while (sdk.Count("NvAR_Run") < runs && timer.elapsed() < 120000)
            std::this_thread::yield();
        return sdk.Count("NvAR_Run");
    };
    zFace_Nvidia tracker(nullptr, true);
    EXPECT_TRUE(sdk.Calls().empty());
    Frame(tracker, 1.0);
    EXPECT_EQ(wait_for_runs(1), 1);
    // Takes a copy rather than reading Face_Result directly, since the result is now produced on
    // another thread.
    EXPECT_TRUE(tracker.Copy_Face_Result().is_valid);
    // A new size sets up again on the worker, which then ends; the next frame starts it anew.
    for (int i = 0; i < 5; ++i) {
        // The first frame had the normal size and even rounds use the double one, so each of the
        // five frames changes the size.
        Frame(tracker, 2.0 + i, No_Box, i % 2 ? Width : 2 * Width, i % 2 ? Height : 2 * Height);
        // Waiting here keeps a single frame pending; otherwise the worker, which picks the newest,
        // could pass over one and the count would fall short.
        EXPECT_EQ(wait_for_runs(2 + i), 2 + i) << i;
    }
    // One set-up for the first frame and one for each of the five changes of size.
    EXPECT_EQ(sdk.Count("NvAR_Create FaceExpressions"), 6);
    EXPECT_TRUE(tracker.Stop());
    EXPECT_TRUE(tracker.isFinished());
}

TEST_F(FaceNvidia, DeepDetectorTrackerPassesFramesThrough)
{
    Install_Nvidia_Face_Trackers();
    std::shared_ptr<Deep_Face_Tracker_Factory> factory = Default_Face_Tracker_Factory();
    ASSERT_TRUE(factory);
    EXPECT_TRUE(factory->Is_AR_SDK_Available(false));
    EXPECT_TRUE(factory->Is_RTX_GPU("NVIDIA GeForce RTX 3080"));
    EXPECT_FALSE(factory->Is_RTX_GPU("NVIDIA GeForce GTX 1080"));
    std::unique_ptr<Deep_Face_Tracker> tracker = factory->Create();
    // Mirroring and focal length are set before the first frame, so the set-up it triggers already
    // uses them.
    tracker->Set_Mirror_Expressions(false);
    tracker->Update_Focal_Length(640.0f);
    tracker->Add_Frame(5, 9, 4.0, image.data(), Width, Height, false, cv::Rect(0, 0, 0, 0), 2, Identity);
    const GL_Render_Record result = tracker->Face_Result();
    EXPECT_TRUE(result.is_valid);
    EXPECT_EQ(result.sensor_id, 5);
    // Index 10 keeps its own value with mirroring off, where the mirrored result above has 0.11.
    EXPECT_FLOAT_EQ(result.expression_coefficients[10], 0.10f);
    EXPECT_NEAR(result.landmark_confidences[0], 0.5f, 1e-6f) << "occlusion 2 halves the weight";
    EXPECT_EQ(sdk.Intrinsics_At_Run()[0], 640.0f);
    // The default factory is shared by the whole process and is cleared so that later tests do not
    // pick it up.
    Set_Default_Face_Tracker_Factory(nullptr);
}

} // namespace
