// Orbbec Astra plug-in rules: status texts, the SDK hold of each sensor, device kinds, resolution
// filters, view values, colour copy, body conversion, views on the points grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Astra_Rules.h"
#include "Astra_View_Tables.h"
#include "Joint_Type.h"
#include "Astra_Sdk_Session.h"

TEST(AstraRules, StatusToString) {
    const struct {
        int status;
        const char* text;
    } cases[] = {{0, "Success"},         {1, "Invalid parameter"},       {2, "Device error"},
                 {3, "Timeout"},         {4, "Invalid parameter token"}, {5, "Invalid operation"},
                 {6, "Internal error"},  {7, "Uninitialized"},           {8, "Unknown"},
                 {-1, "Unknown"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Astra_Status_To_String(static_cast<astra_status_t>(c.status)), c.text) << c.status;
    }
}

TEST(AstraSdkSession, OneSensorGoingLeavesTheSdkToTheOthers) {
    ASSERT_EQ(astra_stand_in_is_initialized(), 0);
    {
        Astra_Sdk_Session streaming;
        ASSERT_TRUE(streaming.Open());
        EXPECT_TRUE(streaming.Open()) << "opening twice holds once";
        {
            Astra_Sdk_Session probe;
            ASSERT_TRUE(probe.Open());
        }
        EXPECT_EQ(astra_stand_in_is_initialized(), 1) << "a probe's end keeps the SDK up";
        streaming.Close();
        streaming.Close();
        EXPECT_EQ(astra_stand_in_is_initialized(), 0);
        EXPECT_TRUE(streaming.Open()) << "a closed holder can open again";
    }
    EXPECT_EQ(astra_stand_in_is_initialized(), 0);
    EXPECT_EQ(astra_terminate(), ASTRA_STATUS_UNINITIALIZED);
}

// ---- device kinds and resolutions ------------------------------------------------------------------

TEST(AstraRules, KindFromUsbProduct) {
    const struct {
        int product, kind_before, kind;
    } cases[] = {{1025, 1, 4}, {1026, 1, 5}, {1028, 3, 6}, {1281, 0, 1}, {1291, 1, 2}, {1234, 3, 3}, {0, 2, 2}};
    for (const auto& c : cases) EXPECT_EQ(Astra_Kind_From_Product(c.product, c.kind_before), c.kind) << c.product;
}

TEST(AstraRules, DefaultResolutionsByKind) {
    const struct {
        int kind;
        Sensor_Resolution color, ir, depth;
    } cases[] = {{1, {640, 480, 30}, {640, 480, 30}, {640, 480, 30}},
                 {2, {640, 480, 30}, {640, 400, 60}, {640, 400, 60}},
                 {3, {640, 480, 30}, {640, 400, 30}, {640, 400, 30}},
                 {5, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    for (const auto& c : cases) {
        Sensor_Resolution color{1, 2, 3}, ir{4, 5, 6}, depth{7, 8, 9};
        Astra_Default_Resolutions(c.kind, color, ir, depth);
        EXPECT_EQ(color, c.color) << c.kind;
        EXPECT_EQ(ir, c.ir) << c.kind;
        EXPECT_EQ(depth, c.depth) << c.kind;
    }
}

namespace {

QVector<Sensor_Resolution> All_Modes() {
    return {{320, 240, 30}, {640, 480, 30}, {640, 480, 30}, {640, 400, 30}, {640, 400, 60}, {400, 640, 30},
            {800, 1280, 30}, {640, 480, 25}, {1280, 720, 30}, {1280, 800, 30}, {1280, 960, 30}, {1280, 1024, 30},
            {640, 480, 60}, {160, 120, 30}};
}

}  // namespace

TEST(AstraRules, ResolutionFilterPerKindAndStream) {
    const struct {
        int kind, stream;
        QVector<Sensor_Resolution> expected;
    } cases[] = {
        {1, 1, {{640, 480, 60}, {640, 480, 30}}},
        {1, 4, {{640, 480, 60}, {640, 480, 30}}},
        {3, 4, {{640, 400, 30}}},
        {3, 1, {{640, 480, 60}, {640, 400, 60}, {1280, 1024, 30}, {1280, 960, 30}, {1280, 800, 30}, {1280, 720, 30},
                {640, 480, 30}, {640, 400, 30}}},
        {2, 4, {{640, 400, 60}, {1280, 1024, 30}, {1280, 960, 30}, {1280, 720, 30}, {640, 400, 30}}},
        {6, 1, {{640, 480, 60}, {640, 400, 60}, {1280, 1024, 30}, {1280, 960, 30}, {1280, 800, 30}, {640, 480, 30},
                {640, 400, 30}}},
        {6, 4, {{640, 400, 60}, {1280, 1024, 30}, {1280, 720, 30}, {640, 400, 30}}},
    };
    for (const auto& c : cases) {
        QVector<Sensor_Resolution> list = All_Modes();
        Astra_Filter_Resolutions(list, c.kind, c.stream);
        EXPECT_EQ(list, c.expected) << "kind " << c.kind << " stream " << c.stream;
    }
}

// ---- view values -------------------------------------------------------------------------------------

TEST(AstraRules, InfraredGrey) {
    const struct {
        uint16_t sample;
        float gamma;
        int grey;
    } cases[] = {{1023, 1.0f, 254}, {0, 1.0f, 0}, {512, 1.0f, 127}, {1023, 0.0f, 254},
                 {256, 2.0f, 125},  {1023, 2.0f, 251}, {0, 2.0f, 0}};
    for (const auto& c : cases) EXPECT_EQ(Astra_IR_Grey(c.sample, c.gamma), c.grey) << c.sample << " " << c.gamma;
}

TEST(AstraRules, DepthGrey) {
    const Astra_Depth_Scale scale = Astra_Depth_Scale_Of(0.4f, 8.0f);
    EXPECT_EQ(scale.min_mm, 400);
    EXPECT_EQ(scale.span, 29);
    EXPECT_EQ(Astra_Depth_Scale_Of(1.0f, 1.1f).span, 1) << "a span rounding to 0 becomes 1";
    const struct {
        int16_t sample;
        float gamma;
        int grey;
    } cases[] = {{0, 1.0f, 0},   {-5, 1.0f, 0},  {400, 1.0f, 255}, {8000, 1.0f, -7}, {2000, 1.0f, 200},
                 {100, 1.0f, 265}, {2000, 0.0f, 200}};
    for (const auto& c : cases) EXPECT_EQ(Astra_Depth_Grey(c.sample, scale, c.gamma), c.grey) << c.sample;
    EXPECT_EQ(uint8_t(Astra_Depth_Grey(100, scale, 1.0f)), 9) << "nearer than the minimum wraps around";
    // The fast power approximation stays within about 2 % of the exact one.
    EXPECT_NEAR(Astra_Depth_Grey(2000, scale, 2.0f), 255.0 * std::sqrt(200.0 / 255.0), 5.0);
}

// The tables give every sample what the formulas give, and follow a changed gamma or range.
TEST(AstraRules, ViewTablesFollowGammaAndRange) {
    Astra_View_Tables tables;
    const struct {
        float ir_gamma, depth_gamma, min_depth, max_depth;
    } settings[] = {{2.0f, 1.0f, 0.4f, 8.0f}, {1.0f, 2.0f, 0.4f, 8.0f}, {0.0f, 0.0f, 0.5f, 4.5f}, {2.0f, 1.0f, 0.4f, 8.0f}};
    for (const auto& c : settings) {
        const Astra_Depth_Scale scale = Astra_Depth_Scale_Of(c.min_depth, c.max_depth);
        tables.Prepare_IR(c.ir_gamma);
        tables.Prepare_Depth(scale, c.depth_gamma);
        int ir_off = 0, depth_off = 0;
        for (int sample = 0; sample <= 0xFFFF; ++sample) {
            ir_off += tables.IR_Grey(uint16_t(sample)) != Astra_IR_Grey(uint16_t(sample), c.ir_gamma);
            depth_off += tables.Depth_Grey(int16_t(sample)) != Astra_Depth_Grey(int16_t(sample), scale, c.depth_gamma);
        }
        EXPECT_EQ(ir_off, 0) << "gamma " << c.ir_gamma;
        EXPECT_EQ(depth_off, 0) << "gamma " << c.depth_gamma << " range " << c.min_depth << ".." << c.max_depth;
    }
}

TEST(AstraRules, ColourCopyShiftAndMirror) {
    const int w = 4, h = 2;
    std::vector<uint8_t> source(size_t(w) * h * 3);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i / 3 + 1);  // pixel number + 1 in every channel
    const struct {
        int shift;
        bool mirrored;
        std::vector<int> pixels;  // first channel of each destination pixel
    } cases[] = {{0, false, {1, 2, 3, 4, 5, 6, 7, 8}},
                 {0, true, {4, 3, 2, 1, 8, 7, 6, 5}},
                 {2, false, {0, 0, 1, 2, 3, 4, 5, 6}},
                 {-1, false, {2, 3, 4, 5, 6, 7, 8, 0}},
                 {7, false, {0, 0, 0, 0, 0, 0, 0, 1}},
                 {-7, false, {8, 0, 0, 0, 0, 0, 0, 0}},
                 {8, false, {0, 0, 0, 0, 0, 0, 0, 0}},
                 {-9, false, {0, 0, 0, 0, 0, 0, 0, 0}},
                 {1, true, {0, 4, 3, 2, 1, 7, 7, 6}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> out(source.size(), 0);
        Astra_Copy_Color(source.data(), out.data(), w, h, c.shift, c.mirrored);
        std::vector<int> firsts;
        for (int p = 0; p < w * h; ++p) firsts.push_back(out[3 * p]);
        EXPECT_EQ(firsts, c.pixels) << "shift " << c.shift << " mirrored " << c.mirrored;
    }
}

// ---- bodies ------------------------------------------------------------------------------------------

TEST(AstraRules, JointMap) {
    const int expected[] = {Joint_Head,       Joint_Chest,      Joint_UpperArm_L, Joint_ForeArm_L,  Joint_FingerTips_L,
                            Joint_UpperArm_R, Joint_ForeArm_R,  Joint_FingerTips_R, Joint_Spine,    Joint_Waist,
                            Joint_UpperLeg_L, Joint_LowerLeg_L, Joint_Foot_L,     Joint_UpperLeg_R, Joint_LowerLeg_R,
                            Joint_Foot_R,     Joint_Hand_L,     Joint_Hand_R,     Joint_Neck};
    for (int k = 0; k < 19; ++k) EXPECT_EQ(Astra_Joint_From_Sdk(k), expected[k]) << k;
    for (int k : {-1, 19, 200}) EXPECT_EQ(Astra_Joint_From_Sdk(k), Joint_Waist) << k;
}

namespace {

astra_body_t Make_Body(uint8_t status) {
    astra_body_t body{};
    body.id = 7;
    body.status = status;
    body.hand_pose_left = 1;
    body.hand_pose_right = 0;
    for (int k = 0; k < ASTRA_MAX_JOINTS; ++k) {
        astra_joint_t& j = body.joints[k];
        j.joint_type = uint8_t(k);
        j.status = 2;
        j.depth_position = {float(10 * k), float(5 * k)};
        j.world_position = {100.0f * k, 50.0f * k, 2000.0f};
    }
    body.joints[3].status = 1;  // ForeArm_L low confidence
    body.joints[6].status = 0;  // ForeArm_R not tracked
    return body;
}

}  // namespace

TEST(AstraRules, BodyConversion) {
    const Astra_Body_Frame_Sizes sizes{160, 120, 320, 0};
    zBody_raw body;
    Astra_Convert_Body(Make_Body(3), sizes, 12.5, body);
    EXPECT_TRUE(body.is_tracked);
    EXPECT_EQ(body.sensor_type, 3);
    EXPECT_EQ(body.skeleton_source, 1);
    EXPECT_FALSE(body.LeftRight_known_from_SDK);
    EXPECT_EQ(body.trackingID, 7);
    EXPECT_EQ(body.timestamp, 12.5);
    EXPECT_EQ(body.hand_state_left, 2);
    EXPECT_EQ(body.hand_state_right, 0);
    const struct {
        int joint;
        float confidence;
        int sdk;  // source joint
        double depth_factor;
    } cases[] = {{Joint_Head, 1.0f, 0, 0.02},      {Joint_Chest, 1.0f, 1, 0.05},  {Joint_ForeArm_L, 0.5f, 3, 0.03},
                 {Joint_ForeArm_R, 0.0f, 6, 0.0},   {Joint_Waist, 1.0f, 9, 0.03},  {Joint_LowerLeg_L, 1.0f, 11, 0.0},
                 {Joint_Neck, 1.0f, 18, 0.03},      {Joint_Hand_R, 1.0f, 17, 0.02}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(body.conf[c.joint], c.confidence) << c.joint;
        EXPECT_FLOAT_EQ(body.pos[c.joint][0], -0.1f * c.sdk) << c.joint;
        EXPECT_FLOAT_EQ(body.pos[c.joint][1], 0.05f * c.sdk) << c.joint;
        const double z = -2.0;
        EXPECT_FLOAT_EQ(body.pos[c.joint][2], c.confidence == 0.0f ? -2.0f : float(z + 0.3 * z * c.depth_factor))
            << c.joint;
        EXPECT_FLOAT_EQ(body.pos_depth_2D[c.joint][0], 10.0f * c.sdk / 160) << c.joint;
        EXPECT_FLOAT_EQ(body.pos_depth_2D[c.joint][1], 5.0f * c.sdk / 120) << c.joint;
        EXPECT_FLOAT_EQ(body.pos_color_2D[c.joint][0], 10.0f * c.sdk / 320) << c.joint;
        EXPECT_FLOAT_EQ(body.pos_color_2D[c.joint][1], 0.0f) << c.joint << ": colour height 0 writes nothing";
    }
    // Collars between the chest and the upper arms.
    for (const auto& side : {std::make_pair(int(Joint_Collar_L), int(Joint_UpperArm_L)),
                             std::make_pair(int(Joint_Collar_R), int(Joint_UpperArm_R))}) {
        const cml::vector3f expected = body.pos[Joint_Chest] * 0.9f + body.pos[side.second] * (1.0f - 0.9f);
        for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(body.pos[side.first][a], expected[a]);
        EXPECT_FLOAT_EQ(body.conf[side.first], (body.conf[Joint_Chest] + body.conf[side.second]) * 0.5f);
    }
    EXPECT_FLOAT_EQ(body.conf[Joint_Nose], 0.0f) << "joints the SDK lacks stay as they were";

    // With the depth stream unmirrored the SDK's x is the camera's right already: the joints keep it.
    Astra_Body_Frame_Sizes unmirrored = sizes;
    unmirrored.depth_mirrored = false;
    zBody_raw right;
    Astra_Convert_Body(Make_Body(3), unmirrored, 12.5, right);
    EXPECT_FLOAT_EQ(right.pos[Joint_Chest][0], 0.1f);
    EXPECT_FLOAT_EQ(right.pos[Joint_Chest][1], body.pos[Joint_Chest][1]);
    EXPECT_FLOAT_EQ(right.pos[Joint_Chest][2], body.pos[Joint_Chest][2]);

    zBody_raw lost = body;
    Astra_Convert_Body(Make_Body(1), sizes, 13.0, lost);
    EXPECT_FALSE(lost.is_tracked) << "a body with status 1 is cleared";
    EXPECT_FLOAT_EQ(lost.conf[Joint_Head], 0.0f);
}

// A view's pixel on a points grid of its camera: scaled with pixel centres kept, turned where the
// two are mirrored differently, nothing outside.
TEST(AstraRules, ViewPixelOnTheGrid) {
    const Astra_View colour{640, 480, false}, mirrored_grid{640, 400, true}, grid{640, 400, false};
    const struct {
        Astra_View view, grid;
        float u, v;
        bool inside;
        float column, row;
    } cases[] = {{colour, grid, 0.0f, 1.0f, true, 0.0f, 0.75f},
                 {colour, grid, 320.0f, 240.0f, true, 320.0f, 199.91667f},
                 {colour, mirrored_grid, 100.0f, 240.0f, true, 539.0f, 199.91667f},
                 {Astra_View{1280, 720, true}, Astra_View{640, 480, true}, 641.0f, 359.0f, true, 320.25f, 239.16667f},
                 {Astra_View{640, 400, true}, colour, 639.0f, 399.0f, true, 0.0f, 478.9f},
                 {colour, grid, 640.0f, 10.0f, false, 0.0f, 0.0f},
                 {colour, grid, -1.0f, 10.0f, false, 0.0f, 0.0f},
                 {colour, grid, 10.0f, 480.0f, false, 0.0f, 0.0f},
                 {Astra_View{0, 0, false}, grid, 10.0f, 10.0f, false, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        float column = -1.0f, row = -1.0f;
        const bool inside = Astra_View_Pixel_To_Grid(c.view, c.grid, c.u, c.v, column, row);
        EXPECT_EQ(inside, c.inside) << c.u << ", " << c.v;
        if (!c.inside || !inside) continue;
        EXPECT_NEAR(column, c.column, 1e-4) << c.u << ", " << c.v;
        EXPECT_NEAR(row, c.row, 1e-4) << c.u << ", " << c.v;
    }
}

// The infrared lookup's camera offset: the calibration's on every kind but the Embedded S, whose
// calibration keeps Color_To_Depth identity while its colour camera sits 25.1 mm aside.
TEST(AstraRules, ColourToInfraredCameraByKind) {
    cml::matrix44f_c table;
    table.identity();
    cml::matrix_set_translation(table, 0.01f, 0.02f, 0.03f);
    for (int kind : {0, 1, 3, 4}) EXPECT_EQ(Astra_Color_To_Infrared_Camera(kind, table), table) << kind;
    cml::matrix44f_c identity;
    identity.identity();
    const cml::matrix44f_c embedded_s = Astra_Color_To_Infrared_Camera(2, identity);
    const cml::vector3f t = cml::matrix_get_translation(embedded_s);
    EXPECT_NEAR(t[0], 0.025103f, 1e-6);
    EXPECT_NEAR(t[1], -0.000596f, 1e-6);
    EXPECT_NEAR(t[2], -0.001f, 1e-6);
    cml::matrix44f_c rotation_free = embedded_s;
    cml::matrix_set_translation(rotation_free, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(rotation_free, identity);
}

// The points grid's texture coordinates undo the view-to-grid mapping: every cell's (u, v), taken
// back through it, lands on that cell (edge cells of a grid finer than its view within half a view
// pixel, kept inside the view); a view of the grid's size and mirroring gives (x / w, y / h).
TEST(AstraRules, GridTextureCoordinatesUndoTheViewToGridMapping) {
    const struct {
        Astra_View view, grid;
    } cases[] = {{{64, 48, true}, {64, 48, true}},
                 {{64, 48, false}, {64, 48, true}},
                 {{64, 48, false}, {64, 40, true}},
                 {{128, 72, true}, {64, 48, false}},
                 {{64, 40, true}, {64, 48, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view.width << " x " << c.view.height << " mirrored " << c.view.mirrored
                                        << " over " << c.grid.width << " x " << c.grid.height << " mirrored "
                                        << c.grid.mirrored);
        std::vector<float> uvs(size_t(2 * c.grid.width * c.grid.height), -1.0f);
        Astra_Fill_Grid_UVs(c.view, c.grid, uvs.data());
        // Half a view pixel in grid cells where the grid is finer than the view, else rounding only.
        const float column_tolerance = std::max(1e-3f, 0.5f * float(c.grid.width) / float(c.view.width) - 0.5f + 1e-3f);
        const float row_tolerance = std::max(1e-3f, 0.5f * float(c.grid.height) / float(c.view.height) - 0.5f + 1e-3f);
        const bool same = c.view.width == c.grid.width && c.view.height == c.grid.height && c.view.mirrored == c.grid.mirrored;
        for (int row = 0; row < c.grid.height; ++row)
            for (int column = 0; column < c.grid.width; ++column) {
                const float* uv = &uvs[2 * (size_t(row) * size_t(c.grid.width) + size_t(column))];
                if (same) {
                    ASSERT_EQ(uv[0], float(column) / float(c.view.width));
                    ASSERT_EQ(uv[1], float(row) / float(c.view.height));
                }
                float back_column = -1.0f, back_row = -1.0f;
                ASSERT_TRUE(Astra_View_Pixel_To_Grid(c.view, c.grid, uv[0] * float(c.view.width),
                                                     uv[1] * float(c.view.height), back_column, back_row))
                    << column << ", " << row;
                ASSERT_NEAR(back_column, float(column), column_tolerance) << row;
                ASSERT_NEAR(back_row, float(row), row_tolerance) << column;
            }
    }
}
