// Marker layouts, plane fit and best-marker choice.
#include <gtest/gtest.h>

#include "Marker_Geometry.h"

#include <cmath>

namespace {

void Expect_Near(const cml::vector3f& a, const cml::vector3f& b, float tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

// The mean of the points, summed in double.
cml::vector3f Mean(const std::vector<cml::vector3f>& points) {
    double sum[3] = {0, 0, 0};
    for (const cml::vector3f& p : points)
        for (int i = 0; i < 3; ++i) sum[i] += p[i];
    const double n = double(points.size());
    return cml::vector3f(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n));
}

zAruco_Marker Weighted(bool valid, float weight, int corners = 4) {
    zAruco_Marker m;
    m.valid = valid;
    m.value_C = weight;
    m.corners.assign(corners, cml::vector2f(0, 0));
    return m;
}

}  // namespace

TEST(MarkerLayouts, SizesFirstAndLastPoints) {
    const struct {
        int id;
        float length;
        size_t count;
        cml::vector3f first, last;
    } cases[] = {
        {86, 0.18f, 20, {0.06f, -0.06f, 0}, {1 * 0.03f - 0.09f, 4 * 0.03f - 0.09f, 0}},
        {32, 0.14f, 20, {0.05f, 0.01f, 0}, {1 * 0.02f - 0.07f, 4 * 0.02f - 0.07f, 0}},
        {10, 0.12f, 18, {5 * 0.02f - 0.06f, 1 * 0.02f - 0.06f, 0}, {1 * 0.02f - 0.06f, 5 * 0.02f - 0.06f, 0}},
        {75, 0.12f, 16, {5 * 0.02f - 0.06f, 4 * 0.02f - 0.06f, 0}, {1 * 0.02f - 0.06f, 2 * 0.02f - 0.06f, 0}},
        {82, 0.12f, 15, {5 * 0.02f - 0.06f, 1 * 0.02f - 0.06f, 0}, {1 * 0.02f - 0.06f, 5 * 0.02f - 0.06f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::vector<cml::vector3f> points = Get_Marker_Points_3D_Default_CML(c.id, c.length);
        ASSERT_EQ(points.size(), c.count);
        Expect_Near(points.front(), c.first, 1e-6f);
        Expect_Near(points.back(), c.last, 1e-6f);
        for (const cml::vector3f& p : points) {
            EXPECT_EQ(p[2], 0.0f);
            EXPECT_LT(std::fabs(p[0]), c.length * 0.5f);
            EXPECT_LT(std::fabs(p[1]), c.length * 0.5f);
        }
    }
}

TEST(MarkerLayouts, UnknownIdsAndLengthsGiveNoPoints) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Get_Marker_Points_3D_Default_CML(11, 0.1f).empty());
    EXPECT_TRUE(Get_Marker_Points_3D_Default_CML(86, 0.0f).empty());
    EXPECT_TRUE(Get_Marker_Points_3D_Default_CML(86, -1.0f).empty());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Get_Marker_Points_3D_Default_CML - invalid marker id: 11\n"), std::string::npos);
    EXPECT_NE(out.find("Get_Marker_Points_3D_Default_CML - invalid marker length: "), std::string::npos);
}

TEST(PlaneFit, TiltedPlaneGetsItsNormal) {
    // A tilted plane: the normal is perpendicular to its in-plane directions.
    std::vector<cml::vector3f> tilted;
    const cml::vector3f u(1, 0.5f, 0), v(0, 0.3f, 1);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) tilted.push_back(cml::vector3f(0, 1, 0) + u * (i * 0.1f) + v * (j * 0.13f));
    cml::vector3f centroid(9, 9, 9), normal(9, 9, 9);
    EXPECT_TRUE(FindLLSQPlane(tilted, &centroid, &normal));
    EXPECT_NEAR(normal.length(), 1.0f, 1e-4f);
    EXPECT_NEAR(cml::dot(normal, u), 0.0f, 1e-3f);
    EXPECT_NEAR(cml::dot(normal, v), 0.0f, 1e-3f);
    const Plane_Fit fit = Fit_Plane(tilted);
    EXPECT_NEAR(cml::dot(fit.normal, u), 0.0f, 1e-3f);
    EXPECT_NEAR(cml::dot(fit.normal, v), 0.0f, 1e-3f);
    EXPECT_GT(fit.radius, 0.5f);
}

// Each case's true normal comes from how its points were made; (0, 0, 0) means the points have
// no plane (one point, a line) and the caller's normal must stay.
TEST(PlaneFit, FlatSetsGetTheirNormalLinesAndPointsKeepTheCallers) {
    std::vector<cml::vector3f> scattered_y2, jittered_y2, plane_x_eq_z, axis_line;
    for (int i = 0; i < 40; ++i) {
        const float x = std::sin(i * 1.3f) * 3.0f, z = std::cos(i * 0.7f) * 2.0f + 0.1f * i;
        scattered_y2.emplace_back(x, 2.0f, z);
        jittered_y2.emplace_back(x, 2.0f + 0.002f * std::sin(i * 2.9f), z);
        plane_x_eq_z.emplace_back(x, z, x);
        axis_line.emplace_back(0.25f * i, 5.0f, -1.0f);
    }
    const cml::vector3f none(0, 0, 0);
    const struct {
        const char* what;
        std::vector<cml::vector3f> points;
        cml::vector3f centroid;
        cml::vector3f normal;  // up to its sign
        float tolerance;
    } cases[] = {
        {"plane y = 2 scattered in x and z", scattered_y2, Mean(scattered_y2), {0, 1, 0}, 1e-6f},
        {"plane y = 2 with 2 mm jitter", jittered_y2, Mean(jittered_y2), {0, 1, 0}, 1e-3f},
        {"plane x = z", plane_x_eq_z, Mean(plane_x_eq_z), cml::normalize(cml::vector3f(1, 0, -1)),
         1e-5f},
        {"three collinear points", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {1, 1, 1}, none, 0},
        {"forty points on a line along x", axis_line, {4.875f, 5, -1}, none, 0},
        {"two points", {{1, 2, 3}, {3, 2, 1}}, {2, 2, 2}, none, 0},
        {"one point", {{3, 4, 5}}, {3, 4, 5}, none, 0},
    };
    const cml::vector3f callers(0.6f, 0, 0.8f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cml::vector3f centroid(9, 9, 9), normal = callers;
        testing::internal::CaptureStdout();
        const bool written = FindLLSQPlane(c.points, &centroid, &normal);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        Expect_Near(centroid, c.centroid, 1e-4f);
        if (c.normal == none) {
            EXPECT_FALSE(written);
            EXPECT_EQ(normal, callers);
            continue;
        }
        EXPECT_TRUE(written);
        EXPECT_NEAR(normal.length(), 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(cml::dot(normal, c.normal)), 1.0f, c.tolerance);
        // Every point lies on the fitted plane within the jitter.
        for (const cml::vector3f& p : c.points) EXPECT_NEAR(cml::dot(p - centroid, normal), 0.0f, 0.003f);
    }

    // The marker Part's plane through the default fit: centroid y = 2, normal (0, +-1, 0).
    const Plane_Fit fit = Fit_Plane(scattered_y2);
    EXPECT_NEAR(fit.centroid[1], 2.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(fit.normal[1]), 1.0f, 1e-6f);
    EXPECT_GT(fit.radius, 1.0f);
}

TEST(PlaneFit, NoPointsPrintTheMessageAndWriteNothing) {
    cml::vector3f centroid(7, 7, 7), normal(0, 0, 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FindLLSQPlane({}, &centroid, &normal));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FindLLSQPlane count needs to be larger than 0\n");
    Expect_Near(centroid, {7, 7, 7}, 0);
    Expect_Near(normal, {0, 0, 1}, 0);

    testing::internal::CaptureStdout();
    const Plane_Fit empty = Fit_Plane({});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(empty.radius, 0.0f);
    Expect_Near(empty.centroid, {0, 0, 0}, 0);
    Expect_Near(empty.normal, {0, 1, 0}, 0);
}

TEST(PlaneFit, DominantEigenvector) {
    const cml::matrix33f_c diagonal(1, 0, 0, 0, 5, 0, 0, 0, 2);
    Expect_Near(Dominant_Eigenvector(diagonal), {0, 1, 0}, 1e-5f);
    const cml::matrix33f_c zero(0, 0, 0, 0, 0, 0, 0, 0, 0);
    Expect_Near(Dominant_Eigenvector(zero), {0, 0, 0}, 0);
}

TEST(BestMarker, IndexByValidityCornersAndWeight) {
    const struct {
        const char* what;
        QVector<zAruco_Marker> markers;
        int expected;
    } cases[] = {
        {"empty", {}, -1},
        {"one invalid marker", {Weighted(false, 0.0f)}, 0},
        {"largest weight", {Weighted(true, 0.2f), Weighted(true, 0.7f), Weighted(true, 0.5f)}, 1},
        {"first of equal weights", {Weighted(true, 0.7f), Weighted(true, 0.7f)}, 0},
        {"invalid skipped", {Weighted(false, 0.9f), Weighted(true, 0.1f)}, 1},
        {"one corner skipped", {Weighted(true, 0.9f, 1), Weighted(true, 0.1f)}, 1},
        {"none qualifies", {Weighted(true, 0.0f), Weighted(false, 0.5f)}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Best_Marker_Index(c.markers), c.expected) << c.what;
}
