// Texture bakes of the mesh fusion solver: checkerboard sphere through every texture method,
// best-view layout, decimation, occlusion, gap filling, albedo conversion and fall-backs.
#include <gtest/gtest.h>

#include <open3d/core/Tensor.h>
#include <open3d/geometry/TriangleMesh.h>

#include <cstring>
#include <set>

#include "MeshFusionSolver.h"
#include "MeshFusionSolver_Atlas.h"
#include "Mesh_Fusion_Fixture.h"

using namespace mesh_test;

namespace {

// A camera at the origin looking down +z (camera = world), w x h cells, all valid, one colour.
CameraView Forward_View(int w, int h, double f, std::array<uint8_t, 3> rgb) {
    CameraView v;
    v.World_To_Camera.identity();
    v.Camera_Position = cml::vector3d(0, 0, 0);
    v.fx = v.fy = f;
    v.cx = w / 2.0;
    v.cy = h / 2.0;
    v.Width = w;
    v.Height = h;
    v.Color.resize(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < v.Color.size(); i += 3)
        std::memcpy(&v.Color[i], rgb.data(), 3);
    v.Valid.assign(size_t(w) * size_t(h), true);
    return v;
}

// Square facing the origin (normal -z) at depth z, half size a, centred on the z axis.
void Add_Square(open3d::geometry::TriangleMesh& m, double z, double a) {
    const int base = int(m.vertices_.size());
    m.vertices_.insert(m.vertices_.end(), {{-a, -a, z}, {a, -a, z}, {a, a, z}, {-a, a, z}});
    m.triangles_.push_back({base, base + 2, base + 1});
    m.triangles_.push_back({base, base + 3, base + 2});
}

}  // namespace

TEST(MeshFusionBake, EveryTextureMethodPaintsTheCheckerboard) {
    const std::vector<TVX_Frame_Data> frames = Three_Sensors();
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE("texture method " + std::to_string(method));
        MeshFusionSolver solver;
        Fused_Data fused;
        ASSERT_TRUE(solver.SolveTSDF(frames, Small_Settings(1, method), 1.0f, fused));
        ASSERT_NE(fused.Texture, nullptr);
        ASSERT_EQ(fused.Mesh_UVs.size(), fused.Mesh_Vertices.size());
        for (const cml::vector2f& uv : fused.Mesh_UVs) {
            ASSERT_GE(uv[0], 0.0f);
            ASSERT_LE(uv[0], 1.0f);
            ASSERT_GE(uv[1], 0.0f);
            ASSERT_LE(uv[1], 1.0f);
        }
        if (method == 1) {
            EXPECT_EQ(fused.Texture_Width, 120);
            EXPECT_EQ(fused.Texture_Height, 300);
            EXPECT_EQ(fused.Mesh_Vertices.size(), fused.Face_Indices.size()) << "three vertices per triangle";
        } else {
            EXPECT_LE(fused.Texture_Width, 512);
            EXPECT_LE(fused.Texture_Height, 512);
            EXPECT_GT(fused.Texture_Width, 400) << "the atlas fills its resolution";
        }
        const Texture_Check check = Check_Texture(fused, frames);
        EXPECT_GT(check.under, method == 1 ? 5000u : 20000u);
        EXPECT_GE(check.Filled(), 0.95) << check.filled << " of " << check.under;
        EXPECT_GE(check.Matching(), 0.95) << check.matching << " of " << check.compared;
    }
}

TEST(MeshFusionBake, BestViewLayout) {
    std::vector<CameraView> views = {Forward_View(640, 576, 100, {10, 20, 30}), Forward_View(512, 424, 100, {1, 2, 3})};
    // The first camera looks the other way: its camera z is the negated world z.
    for (int r = 0; r < 3; ++r)
        views[0].World_To_Camera(r, r) = -1.0;
    views[1].cx = views[1].cy = 0.0;
    views[1].Camera_Position = cml::vector3d(0, 0, 0.5);

    open3d::geometry::TriangleMesh mesh;
    // Faces the cameras: seen by the second view only; corner 0 lands at pixel (100, 50).
    mesh.vertices_ = {{1, 0.5, 1}, {1, 0.6, 1}, {1.1, 0.5, 1}};
    mesh.triangles_ = {{0, 1, 2}};
    // Faces away from both; nearest camera is the first (at the origin); a corner behind it.
    mesh.vertices_.insert(mesh.vertices_.end(), {{0, 0, -0.1}, {0.2, 0, -0.1}, {0, 0.2, -0.1}});
    mesh.triangles_.push_back({3, 5, 4});
    mesh.ComputeTriangleNormals();
    mesh.ComputeVertexNormals();

    MeshFusionSolver solver;
    Fused_Data fused;
    solver.BestViewBake(mesh, views, 1.0f, fused);
    ASSERT_EQ(fused.Texture_Width, 640);
    ASSERT_EQ(fused.Texture_Height, 1000);
    EXPECT_EQ(fused.Texture[0], 10);
    EXPECT_EQ(fused.Texture[size_t(576 * 640) * 3], 1) << "second band starts at row 576";
    EXPECT_EQ(fused.Texture[size_t(576 * 640 + 600) * 3], 0) << "right of a narrower band is black";
    EXPECT_EQ(fused.Face_Indices, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(fused.Mesh_Vertices.size(), 6u);
    EXPECT_EQ(fused.Face_Normals.size(), 2u);
    EXPECT_TRUE(fused.Vertex_Colors.empty());
    EXPECT_NEAR(fused.Mesh_UVs[0][0], 100.0f / 640.0f, 1e-6f);
    EXPECT_NEAR(fused.Mesh_UVs[0][1], (576.0f + 50.0f) / 1000.0f, 1e-6f);
    // Second triangle: first view, corner (0, 0, -0.1) projects to its centre (320, 288).
    EXPECT_NEAR(fused.Mesh_UVs[3][0], 320.0f / 640.0f, 1e-6f);
    EXPECT_NEAR(fused.Mesh_UVs[3][1], 288.0f / 1000.0f, 1e-6f);

    // A corner behind the chosen camera takes the band's top-left texel.
    open3d::geometry::TriangleMesh behind;
    behind.vertices_ = {{0, 0, 0.3}, {0.2, 0, 0.3}, {0, 0.2, -0.3}};
    behind.triangles_ = {{0, 1, 2}};
    behind.ComputeTriangleNormals();
    std::vector<CameraView> one = {views[0]};
    solver.BestViewBake(behind, one, 1.0f, fused);
    EXPECT_EQ(fused.Mesh_UVs[0], cml::vector2f(0.0f, 0.0f));

    // No triangle normals: plain hand-over.
    behind.triangle_normals_.clear();
    solver.BestViewBake(behind, one, 1.0f, fused);
    EXPECT_TRUE(fused.Mesh_UVs.empty());
    EXPECT_EQ(fused.Mesh_Vertices.size(), 3u);
}

TEST(MeshFusionBake, DecimationTargets) {
    const auto sphere = open3d::geometry::TriangleMesh::CreateSphere(1.0, 40);
    const long T = long(sphere->triangles_.size());
    ASSERT_GT(T, 2000);
    struct Case {
        const char* name;
        long clustering, quadric;
        long min_tris, max_tris;  // -1: no usable mesh
    };
    const Case cases[] = {
        {"quadric only (2c not below T)", T, T / 2, T / 2 - 2, T / 2},
        {"clustering towards its target", T / 8, 0, T / 16, T / 4},
        {"clustering then quadric", T / 8, T / 20, 1, T / 20},
        {"no step asked for", T, 0, -1, -1},
        {"both off", 0, 0, -1, -1},
        {"quadric above the count keeps a copy", 0, 10 * T, T, T},
    };
    for (const Case& c : cases) {
        Meshing_Settings s;
        s.Mesh_Fusion_Decimate_Clustering = int(c.clustering);
        s.Mesh_Fusion_Decimate_Quadric = int(c.quadric);
        const auto result = Decimate_For_Bake(*sphere, s);
        if (c.min_tris < 0) {
            EXPECT_EQ(result, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(result, nullptr) << c.name;
        EXPECT_GE(long(result->triangles_.size()), c.min_tris) << c.name;
        EXPECT_LE(long(result->triangles_.size()), c.max_tris) << c.name;
    }
}

TEST(MeshFusionBake, MultiViewDepthTolerance) {
    // A square at 2 m behind an occluding square; the bake sees the back square's texels only
    // while the occluder is within the 5 cm tolerance.
    for (double gap : {0.04, 0.06}) {
        open3d::geometry::TriangleMesh mesh;
        Add_Square(mesh, 2.0, 0.5);
        Add_Square(mesh, 2.0 - gap, 0.5);
        mesh.ComputeVertexNormals();
        mesh.ComputeTriangleNormals();
        Meshing_Settings s;
        s.Mesh_Fusion_Atlas_Resolution = 256;
        s.Mesh_Fusion_Bake_Border_Feather = 0.0f;
        const std::vector<CameraView> views = {Forward_View(64, 64, 50, {200, 100, 50})};
        MeshFusionSolver solver;
        Fused_Data fused;
        solver.MultiViewBake(mesh, views, s, 1.0f, fused);
        ASSERT_NE(fused.Texture, nullptr);
        // Centre texel of the back square's chart.
        float u0 = 1, u1 = 0, v0 = 1, v1 = 0;
        for (size_t i = 0; i < fused.Mesh_Vertices.size(); ++i)
            if (fused.Mesh_Vertices[i][2] == 2.0f) {
                u0 = std::min(u0, fused.Mesh_UVs[i][0]);
                u1 = std::max(u1, fused.Mesh_UVs[i][0]);
                v0 = std::min(v0, fused.Mesh_UVs[i][1]);
                v1 = std::max(v1, fused.Mesh_UVs[i][1]);
            }
        ASSERT_LT(u0, u1);
        const int col = int((u0 + u1) / 2 * fused.Texture_Width), row = int((v0 + v1) / 2 * fused.Texture_Height);
        const uint8_t* texel = fused.Texture + (size_t(row) * fused.Texture_Width + size_t(col)) * 3;
        if (gap < 0.05)
            EXPECT_EQ(texel[0], 200) << "within the tolerance";
        else
            EXPECT_EQ(texel[0], 0) << "occluded";
    }
}

TEST(MeshFusionBake, GapFilling) {
    // An isolated black texel takes the mean of its four neighbours.
    std::vector<uint8_t> t(3 * 3 * 3, 0);
    const uint8_t around[4][3] = {{10, 20, 30}, {20, 20, 30}, {30, 21, 30}, {40, 20, 31}};
    const int cells[4] = {1, 3, 5, 7};
    for (int k = 0; k < 4; ++k)
        std::memcpy(&t[size_t(cells[k]) * 3], around[k], 3);
    for (int corner : {0, 2, 6, 8})
        std::memset(&t[size_t(corner) * 3], 99, 3);
    Fill_Texture_Gaps(t.data(), 3, 3, 1);
    EXPECT_EQ(t[12], 25);
    EXPECT_EQ(t[13], 20);  // (20 + 20 + 21 + 20) / 4, truncated
    EXPECT_EQ(t[14], 30);

    // A black band 40 texels wide keeps its middle 8 texels black after 16 passes.
    const int w = 60;
    std::vector<uint8_t> band(size_t(w) * 3, 0);
    for (int x = 0; x < w; ++x)
        if (x < 10 || x >= 50)
            std::memset(&band[size_t(x) * 3], 77, 3);
    Fill_Texture_Gaps(band.data(), w, 1, 16);
    int black = 0;
    for (int x = 0; x < w; ++x)
        black += band[size_t(x) * 3] == 0;
    EXPECT_EQ(black, 8);
    EXPECT_EQ(band[size_t(25) * 3], 77);
    EXPECT_EQ(band[size_t(26) * 3], 0);
}

TEST(MeshFusionBake, AlbedoConversion) {
    // Float albedo: v -> integer part of 255 v, clamped; rows flipped.
    open3d::core::Tensor f = open3d::core::Tensor::Full({2, 2, 3}, 0.5f, open3d::core::Float32);
    f[1][0][0] = open3d::core::Tensor::Init<float>(1.7f);
    f[1][0][1] = open3d::core::Tensor::Init<float>(-0.2f);
    uint8_t texture[12];
    Albedo_To_Texture(f, texture);
    EXPECT_EQ(texture[3], 127);
    EXPECT_EQ(texture[0], 255) << "albedo row 1 is texture row 0";
    EXPECT_EQ(texture[1], 0);
    EXPECT_EQ(texture[6], 127);

    // 8-bit albedo with four channels: the first three unchanged.
    open3d::core::Tensor b = open3d::core::Tensor::Zeros({2, 1, 4}, open3d::core::UInt8);
    b[0][0][0] = open3d::core::Tensor::Init<uint8_t>(9);
    b[0][0][3] = open3d::core::Tensor::Init<uint8_t>(255);
    b[1][0][2] = open3d::core::Tensor::Init<uint8_t>(7);
    uint8_t small[6];
    Albedo_To_Texture(b, small);
    EXPECT_EQ(small[3], 9);
    EXPECT_EQ(small[2], 7);
    EXPECT_EQ(small[5], 0);
}

TEST(MeshFusionBake, FallBacksKeepAMesh) {
    open3d::geometry::TriangleMesh square;
    Add_Square(square, 2.0, 0.5);
    square.ComputeVertexNormals();
    square.ComputeTriangleNormals();
    const std::vector<CameraView> views = {Forward_View(64, 64, 50, {200, 100, 50})};
    Meshing_Settings s;
    s.Mesh_Fusion_Atlas_Resolution = 64;

    {
        // No views: every bake hands the mesh over untextured.
        MeshFusionSolver solver;
        for (int method : {1, 2, 3}) {
            Fused_Data fused;
            s.Mesh_Fusion_Texture_Method = method;
            solver.Texture_Dispatch(square, {}, s, 1.0f, fused);
            EXPECT_EQ(fused.Mesh_Vertices.size(), 4u) << method;
            EXPECT_TRUE(fused.Mesh_UVs.empty()) << method;
            EXPECT_EQ(fused.Texture, nullptr) << method;
        }
    }
    {
        // Nothing to decimate: a warning, then the bake of the input mesh.
        Log_Capture log;
        MeshFusionSolver solver;
        Fused_Data fused;
        Meshing_Settings off = s;
        off.Mesh_Fusion_Decimate_Quadric = 0;
        solver.MultiViewBake(square, views, off, 1.0f, fused);
        EXPECT_TRUE(log.Contains("MeshFusionSolver MultiViewBake: decimation failed, using original mesh\n"));
        EXPECT_NE(fused.Texture, nullptr);
        EXPECT_EQ(fused.Mesh_UVs.size(), fused.Mesh_Vertices.size());
    }
    {
        // A triangle index past the vertices: the atlas refuses the mesh, the mesh goes over plainly.
        open3d::geometry::TriangleMesh broken = square;
        broken.triangles_.push_back({0, 1, 9});
        broken.triangle_normals_.push_back({0, 0, -1});
        Meshing_Settings off = s;
        off.Mesh_Fusion_Decimate_Quadric = 0;
        for (int method : {2, 3}) {
            Log_Capture log;
            MeshFusionSolver solver;
            Fused_Data fused;
            if (method == 2)
                solver.MultiViewBake(broken, views, off, 1.0f, fused);
            else
                solver.MultiViewBakeO3D(broken, views, off, 1.0f, fused);
            const char* line = method == 2 ? "MeshFusionSolver MultiViewBake: xatlas AddMesh failed: Index out of range\n"
                                           : "MeshFusionSolver MultiViewBakeO3D: xatlas AddMesh failed: Index out of range\n";
            EXPECT_TRUE(log.Contains(line)) << log.Lines().join("|").toStdString();
            EXPECT_EQ(fused.Face_Indices.size(), 9u);
            EXPECT_TRUE(fused.Mesh_UVs.empty());
            EXPECT_EQ(fused.Texture, nullptr);
        }
    }
    {
        // A projection that fails keeps the atlas mesh without a texture.
        Log_Capture log;
        MeshFusionSolver solver;
        Fused_Data fused;
        Meshing_Settings bad = s;
        bad.Mesh_Fusion_Atlas_Resolution = -5;
        solver.MultiViewBakeO3D(square, views, bad, 1.0f, fused);
        EXPECT_TRUE(log.Contains("MeshFusionSolver MultiViewBakeO3D: ProjectImagesToAlbedo failed: "));
        EXPECT_EQ(fused.Mesh_UVs.size(), fused.Mesh_Vertices.size());
        EXPECT_FALSE(fused.Mesh_UVs.empty());
        EXPECT_EQ(fused.Texture, nullptr);
    }
}
