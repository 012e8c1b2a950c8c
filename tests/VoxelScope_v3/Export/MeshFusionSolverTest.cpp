// Mesh fusion solver: TSDF fusion and Poisson reconstruction of an analytic sphere, progress,
// log lines, the plain hand-over and the installation into the data fuser.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <open3d/geometry/TriangleMesh.h>

#include <algorithm>
#include <map>
#include <utility>

#include "DataFuser.h"
#include "Export_Manager.h"
#include "MeshFusionSolver.h"
#include "Mesh_Fusion_Fixture.h"

using namespace mesh_test;

namespace {

// Undirected edges of a triangle list with the number of faces using each.
std::map<std::pair<int, int>, int> Edge_Uses(const std::vector<int32_t>& faces) {
    std::map<std::pair<int, int>, int> uses;
    for (size_t t = 0; t + 2 < faces.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            // The modulo wraps the last corner back to the first: for k = 2 the edge runs from
            // corner 2 to corner 0.
            const int a = faces[t + size_t(k)], b = faces[t + size_t(k + 1) % 3];
            // Neighbouring faces run along a shared edge in opposite directions, so the smaller
            // index goes first to give both the same key: faces 0-2-1 and 0-1-3 both count towards
            // (0, 1).
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    return uses;
}

// Counts the edges that exactly one face uses, which are the rims of holes. Edges with three or
// more faces are not counted, so zero alone does not prove a proper closed surface.
size_t Boundary_Edges(const std::vector<int32_t>& faces) {
    size_t open = 0;
    for (const auto& e : Edge_Uses(faces))
        open += e.second == 1;
    return open;
}

// Collects the reported percentages in the order they arrive. The callback captures this, so the
// recorder must stay at its address and exist for as long as the solver reports.
struct Progress_Recorder {
    std::vector<int> values;
    explicit Progress_Recorder(MeshFusionSolver& solver) {
        solver.Set_Progress_Callback([this](int p) { values.push_back(p); });
    }
};

}  // namespace

TEST(MeshFusionTSDF, VerticesLieWithinOneVoxelOfTheSphere) {
    const std::vector<TVX_Frame_Data> frames = Three_Sensors();
    const Meshing_Settings s = Small_Settings(1, 0);
    const double voxel = double(s.TSDF_Volume_Extent) / s.TSDF_Resolution;
    // The solver multiplies its output by the scale, so each vertex is divided by it again before
    // it is compared with the unscaled sphere.
    for (float scale : {1.0f, 2.0f}) {
        MeshFusionSolver solver;
        Fused_Data fused;
        ASSERT_TRUE(solver.SolveTSDF(frames, s, scale, fused));
        // This has to stop the test, because the distance check below would pass on an empty mesh
        // with worst still at 0.
        ASSERT_GT(fused.Mesh_Vertices.size(), 500u);
        EXPECT_FALSE(fused.Quads);
        EXPECT_EQ(fused.Face_Indices.size() % 3, 0u);
        EXPECT_EQ(fused.Vertex_Normals.size(), fused.Mesh_Vertices.size());
        EXPECT_EQ(fused.Face_Normals.size(), fused.Face_Indices.size() / 3);
        EXPECT_EQ(fused.Vertex_Colors.size(), fused.Mesh_Vertices.size());
        EXPECT_TRUE(fused.Mesh_UVs.empty());
        EXPECT_EQ(fused.Texture, nullptr);
        double worst = 0.0;
        for (const cml::vector3f& v : fused.Mesh_Vertices)
            worst = std::max(worst, Surface_Distance(v / scale));
        EXPECT_LT(worst, voxel) << "scale " << scale;
        // Normals point out of the sphere.
        size_t outward = 0;
        // The sphere is centred on the origin, so a vertex position doubles as the outward
        // direction there, and a positive dot product means an outward normal. Each true
        // comparison adds 1.
        for (size_t i = 0; i < fused.Mesh_Vertices.size(); ++i)
            outward += cml::dot(fused.Mesh_Vertices[i], fused.Vertex_Normals[i]) > 0.0f;
        EXPECT_GT(outward, fused.Mesh_Vertices.size() * 95 / 100);
    }
}

TEST(MeshFusionTSDF, SensorFailuresAndEmptyVolumes) {
    // Each case spoils the good three-sensor input in one way and names the log line that must
    // follow. The change is a plain function pointer, so its lambdas cannot capture anything.
    struct Case {
        const char* name;
        void (*change)(std::vector<TVX_Frame_Data>&, Meshing_Settings&);
        const char* line;
    };
    // Expected lines ending in a line feed must match the end of a logged line, while the one
    // without it may be followed by further text.
    const Case cases[] = {
        {"no valid depth calibration",
         [](std::vector<TVX_Frame_Data>& f, Meshing_Settings&) {
             for (TVX_Frame_Data& x : f)
                 x.calibration.depth_valid = false;
         },
         "MeshFusionSolver TSDF: no sensors were integrated\n"},
        {"all inactive",
         [](std::vector<TVX_Frame_Data>& f, Meshing_Settings&) {
             for (TVX_Frame_Data& x : f)
                 x.active = false;
         },
         "MeshFusionSolver TSDF: no sensors were integrated\n"},
        {"everything beyond the depth truncation",
         [](std::vector<TVX_Frame_Data>&, Meshing_Settings& s) { s.TSDF_Depth_Trunc = 0.5f; },
         "MeshFusionSolver TSDF: mesh extraction produced no triangles\n"},
        {"zero resolution", [](std::vector<TVX_Frame_Data>&, Meshing_Settings& s) { s.TSDF_Resolution = 0; },
         "MeshFusionSolver TSDF: invalid volume settings"},
    };
    for (const Case& c : cases) {
        std::vector<TVX_Frame_Data> frames = Three_Sensors();
        Meshing_Settings s = Small_Settings(1, 0);
        c.change(frames, s);
        Log_Capture log;
        MeshFusionSolver solver;
        Fused_Data fused;
        EXPECT_FALSE(solver.SolveTSDF(frames, s, 1.0f, fused)) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name << ": " << log.Lines().join("|").toStdString();
    }

    // One sensor without calibration is skipped, the others still integrate.
    std::vector<TVX_Frame_Data> frames = Three_Sensors();
    frames[0].calibration.depth_valid = false;
    MeshFusionSolver solver;
    Fused_Data fused;
    EXPECT_TRUE(solver.SolveTSDF(frames, Small_Settings(1, 0), 1.0f, fused));
    EXPECT_FALSE(fused.Mesh_Vertices.empty());
}

TEST(MeshFusionTSDF, FramesWithoutColourImagesStillIntegrateTheirDepth) {
    // What the take readers deliver when no output asks for colour.
    std::vector<TVX_Frame_Data> frames = Three_Sensors();
    // Only the pixels go; the colour width and height and the UVs stay set, so the missing buffer
    // is the sole sign that there is no image.
    for (TVX_Frame_Data& f : frames)
        f.color_rgb.reset();
    const Meshing_Settings s = Small_Settings(1, 0);
    Log_Capture log;
    MeshFusionSolver solver;
    Fused_Data fused;
    ASSERT_TRUE(solver.SolveTSDF(frames, s, 1.0f, fused)) << log.Lines().join("|").toStdString();
    ASSERT_GT(fused.Mesh_Vertices.size(), 500u);
    const double voxel = double(s.TSDF_Volume_Extent) / s.TSDF_Resolution;
    double worst = 0.0;
    for (const cml::vector3f& v : fused.Mesh_Vertices)
        worst = std::max(worst, Surface_Distance(v));
    EXPECT_LT(worst, voxel);
    EXPECT_FALSE(log.Contains("no sensors were integrated"));
}

TEST(MeshFusionTSDF, SmoothingIterationsZeroKeepsTheExtractedSurface) {
    const std::vector<TVX_Frame_Data> frames = Three_Sensors();
    Meshing_Settings s = Small_Settings(1, 0);
    s.Mesh_Fusion_Smooth_Iterations = 0;
    MeshFusionSolver solver;
    Fused_Data raw, smooth;
    ASSERT_TRUE(solver.SolveTSDF(frames, s, 1.0f, raw));
    s.Mesh_Fusion_Smooth_Iterations = 10;
    ASSERT_TRUE(solver.SolveTSDF(frames, s, 1.0f, smooth));
    // Equal counts are required first because the loop below pairs vertices by index and could
    // otherwise read out of bounds.
    ASSERT_EQ(raw.Mesh_Vertices.size(), smooth.Mesh_Vertices.size()) << "smoothing keeps the topology";
    EXPECT_EQ(raw.Face_Indices, smooth.Face_Indices);
    size_t moved = 0;
    for (size_t i = 0; i < raw.Mesh_Vertices.size(); ++i)
        moved += cml::length(raw.Mesh_Vertices[i] - smooth.Mesh_Vertices[i]) > 1e-6f;
    EXPECT_GT(moved, raw.Mesh_Vertices.size() / 2);
}

TEST(MeshFusionPoisson, ClosedSurfaceAndDensityTrim) {
    // Keeps OpenMP at one thread until the test ends, covering both solves whose vertex counts are
    // compared with each other.
    const One_Thread one_thread;
    const std::vector<TVX_Frame_Data> frames = Six_Sensors();
    Meshing_Settings s = Small_Settings(2, 0);
    s.Poisson_Trim = 0.0f;
    MeshFusionSolver solver;
    Fused_Data whole;
    ASSERT_TRUE(solver.SolvePoisson(frames, s, 1.0f, whole));
    ASSERT_GT(whole.Face_Indices.size(), 300u);
    EXPECT_EQ(Boundary_Edges(whole.Face_Indices), 0u) << "untrimmed reconstruction is closed";
    // Boundary_Edges does not see edges with three or more faces, so each edge is also checked for
    // exactly two.
    for (const auto& e : Edge_Uses(whole.Face_Indices))
        EXPECT_EQ(e.second, 2) << "edge " << e.first.first << "-" << e.first.second;

    s.Poisson_Trim = 7.0f;
    Fused_Data trimmed;
    ASSERT_TRUE(solver.SolvePoisson(frames, s, 1.0f, trimmed));
    ASSERT_FALSE(trimmed.Face_Indices.empty());
    // Share of the vertices lost to the trim. The setting acts as a percentage: with 7.0, a mesh
    // of 1000 vertices should keep about 930, and 920 to 940 is accepted.
    const double removed = 1.0 - double(trimmed.Mesh_Vertices.size()) / double(whole.Mesh_Vertices.size());
    EXPECT_NEAR(removed, 0.07, 0.01);
    // Every edge still borders one or two faces: the trim cuts holes, it does not tear the mesh.
    for (const auto& e : Edge_Uses(trimmed.Face_Indices))
        EXPECT_LE(e.second, 2);
    // The trim removes the least supported parts, which lie away from the sensors.
    std::vector<double> distances;
    for (const cml::vector3f& v : trimmed.Mesh_Vertices)
        distances.push_back(Surface_Distance(v));
    // Sorted to read the median, which stray vertices far from the sphere do not pull up as they
    // would a mean.
    std::sort(distances.begin(), distances.end());
    EXPECT_LT(distances[distances.size() / 2], 0.01);
    EXPECT_EQ(trimmed.Vertex_Colors.size(), trimmed.Mesh_Vertices.size()) << "every sensor has colours";
}

TEST(MeshFusionPoisson, RingOfSensorsAboveTheSubjectGrowsNoFins) {
    // Eight sensors on a ring above the sphere and three below it see all of it; their mean
    // position lies outside it, so normals turned towards that one point would flip along a
    // band around the sphere.
    const One_Thread one_thread;
    std::vector<TVX_Frame_Data> frames;
    // Both rings are evenly spaced, so their horizontal parts cancel and the mean position sits on
    // the y axis at (8 * 1.0 - 3 * 0.766) / 11, about 0.52 above the centre.
    for (int k = 0; k < 8; ++k)
        frames.push_back(Sphere_Sensor(45.0 * k, 30.0, 2.0));
    for (int k = 0; k < 3; ++k)
        frames.push_back(Sphere_Sensor(120.0 * k + 20.0, -50.0, 1.0));
    Meshing_Settings s = Small_Settings(2, 0);
    s.Poisson_Trim = 0.0f;  // nothing trimmed away that could hide a fin
    MeshFusionSolver solver;
    Fused_Data fused;
    ASSERT_TRUE(solver.SolvePoisson(frames, s, 1.0f, fused));
    ASSERT_GT(fused.Face_Indices.size(), 300u);
    const double limit = 2.0 * double(s.Poisson_Voxel_Size);
    size_t far_faces = 0;
    double worst = 0.0;
    // Faces are judged by their centroid, so a fin shows up even where one of its corners still
    // touches the sphere. With a voxel size of 0.015 the limit is 0.03.
    for (size_t t = 0; t + 2 < fused.Face_Indices.size(); t += 3) {
        cml::vector3f centre(0.0f, 0.0f, 0.0f);
        for (int k = 0; k < 3; ++k)
            centre += fused.Mesh_Vertices[size_t(fused.Face_Indices[t + size_t(k)])] / 3.0f;
        const double distance = Surface_Distance(centre);
        worst = std::max(worst, distance);
        far_faces += distance > limit;
    }
    EXPECT_EQ(far_faces, 0u) << "farthest face " << worst << " m from the sphere";
}

TEST(MeshFusionPoisson, PointCountColoursAndFailures) {
    const One_Thread one_thread;
    // Only `count` points of the first sensor survive.
    auto frames_with = [](int count) {
        std::vector<TVX_Frame_Data> frames = {Sphere_Sensor(0, 0)};
        TVX_Frame_Data& f = frames[0];
        int kept = 0;
        // Cells at exactly (0, 0, 0) are rays that missed the sphere and are passed over without
        // being counted.
        for (size_t i = 0; i < f.cell_count(); ++i) {
            float* p = f.points.data() + 3 * i;
            if (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f)
                continue;
            // The comparison uses the count before the increment: with count 99 the first 99 hits
            // see 0 to 98 and stay, while the hundredth sees 99 and is zeroed, which makes it look
            // like a miss.
            if (kept++ >= count)
                p[0] = p[1] = p[2] = 0.0f;
        }
        return frames;
    };
    {
        Log_Capture log;
        MeshFusionSolver solver;
        Fused_Data fused;
        EXPECT_FALSE(solver.SolvePoisson(frames_with(99), Small_Settings(2, 0), 1.0f, fused));
        EXPECT_TRUE(log.Contains("MeshFusionSolver Poisson: too few points (99)\n"));
    }
    {
        Log_Capture log;
        MeshFusionSolver solver;
        Fused_Data fused;
        // The return value is not checked: whether 100 points give a usable mesh is left open, and
        // only the absence of the count message matters.
        solver.SolvePoisson(frames_with(100), Small_Settings(2, 0), 1.0f, fused);
        EXPECT_FALSE(log.Contains("too few points"));
    }
    {
        // A sensor without colour pixels: the mesh carries no colours.
        std::vector<TVX_Frame_Data> frames = Three_Sensors();
        frames[2].color_rgb.reset();
        MeshFusionSolver solver;
        Fused_Data fused;
        ASSERT_TRUE(solver.SolvePoisson(frames, Small_Settings(2, 0), 1.0f, fused));
        EXPECT_TRUE(fused.Vertex_Colors.empty());
    }
}

TEST(MeshFusionSolver, ProgressOfEveryPath) {
    const One_Thread one_thread;
    struct Case {
        int method, texture;
        std::vector<int> expected;
    };
    // Method 1 (TSDF) opens with 0, 20, 30, 40 and method 2 (Poisson) with 0, 10, 15, 20, 40.
    // Texture method 1 adds 50, methods 2 and 3 add 50, 55, 70, and 0 or the unknown 9 add nothing
    // before the closing 100.
    const Case cases[] = {
        {1, 0, {0, 20, 30, 40, 100}},
        {1, 2, {0, 20, 30, 40, 50, 55, 70, 100}},
        {2, 0, {0, 10, 15, 20, 40, 100}},
        {2, 1, {0, 10, 15, 20, 40, 50, 100}},
        {2, 3, {0, 10, 15, 20, 40, 50, 55, 70, 100}},
        {1, 9, {0, 20, 30, 40, 100}},
    };
    const std::vector<TVX_Frame_Data> frames = Three_Sensors();
    for (const Case& c : cases) {
        MeshFusionSolver solver;
        Progress_Recorder progress(solver);
        Fused_Data fused;
        // A leftover vertex gives the check for texture method 9 its meaning: an output that was
        // merely left untouched would still hold it.
        fused.Mesh_Vertices = {{1, 2, 3}};
        Meshing_Settings s = Small_Settings(c.method, c.texture);
        s.Poisson_Depth = 4;  // coarse: only the path matters here
        // Solve returns true even for the unknown texture method, so the result alone does not
        // tell a caller that the mesh is empty.
        EXPECT_TRUE(solver.Solve(frames, s, 1.0f, fused));
        EXPECT_EQ(progress.values, c.expected) << "method " << c.method << " texture " << c.texture;
        if (c.texture == 9) {
            EXPECT_TRUE(fused.Mesh_Vertices.empty()) << "an unknown texture method hands nothing over";
        }
    }
}

TEST(MeshFusionSolver, DispatchAndProgressClamping) {
    MeshFusionSolver solver;
    Progress_Recorder progress(solver);
    Fused_Data fused;
    EXPECT_FALSE(solver.Solve({}, Small_Settings(1, 0), 1.0f, fused));
    EXPECT_TRUE(progress.values.empty()) << "no frames: nothing reported";
    EXPECT_FALSE(solver.Solve(Three_Sensors(), Small_Settings(0, 0), 1.0f, fused));
    EXPECT_FALSE(solver.Solve(Three_Sensors(), Small_Settings(3, 0), 1.0f, fused));
    // Drops whatever the refused calls may have reported, so that only the three direct reports
    // are compared.
    progress.values.clear();
    solver.ReportProgress(150);
    solver.ReportProgress(-3);
    solver.ReportProgress(42);
    EXPECT_EQ(progress.values, (std::vector<int>{100, 0, 42}));
    MeshFusionSolver silent;
    silent.ReportProgress(10);  // no callback: nothing happens
}

TEST(MeshFusionSolver, CompletionLinesReportTheUnbakedMesh) {
    Meshing_Settings s = Small_Settings(1, 2);
    s.Mesh_Fusion_Decimate_Quadric = 200;
    Log_Capture log;
    MeshFusionSolver solver;
    Fused_Data fused;
    ASSERT_TRUE(solver.SolveTSDF(Three_Sensors(), s, 1.0f, fused));
    QString completion;
    for (const QString& line : log.Lines())
        if (line.contains("MeshFusionSolver TSDF: completed in "))
            completion = line;
    ASSERT_FALSE(completion.isEmpty()) << log.Lines().join("|").toStdString();
    EXPECT_TRUE(log.Contains("MeshFusionSolver MultiViewBake: decimated to "));
    EXPECT_TRUE(log.Contains("MeshFusionSolver MultiViewBake: done, atlas "));
    EXPECT_LE(fused.Face_Indices.size() / 3, 200u);
    // The raw string keeps the backslashes as written. Group 1 captures the vertices and group 2
    // the triangles, and the time must show two decimals.
    const QRegularExpressionMatch m =
        QRegularExpression(R"(completed in \d+\.\d\d sec \((\d+) verts, (\d+) tris\))").match(completion);
    ASSERT_TRUE(m.hasMatch()) << completion.toStdString();
    // More than 1000 triangles here, against at most 200 in fused, shows that the line describes
    // the mesh as extracted.
    EXPECT_GT(m.captured(2).toInt(), 1000) << "counts of the mesh before decimation";
}

TEST(MeshFusionSolver, PlainHandOver) {
    open3d::geometry::TriangleMesh mesh;
    mesh.vertices_ = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.triangles_ = {{0, 2, 1}, {0, 1, 3}};
    mesh.vertex_colors_ = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    // Computing vertex normals also fills the triangle normals, which are cleared again so that
    // the hand-over meets a mesh without them.
    mesh.ComputeVertexNormals();
    mesh.triangle_normals_.clear();

    Fused_Data fused;
    // Values left from an earlier result: the hand-over has to clear the UVs and face normals but
    // keep the points and the texture as they are.
    fused.Points = {{5, 5, 5}};
    unsigned char pixel[3] = {1, 2, 3};
    fused.Texture = pixel;
    fused.Texture_Width = fused.Texture_Height = 1;
    fused.Mesh_UVs = {{0.5f, 0.5f}};
    fused.Face_Normals = {{0, 0, 1}};
    MeshFusionSolver::CopyMeshToFused(mesh, 2.0f, fused);
    ASSERT_EQ(fused.Mesh_Vertices.size(), 4u);
    EXPECT_EQ(fused.Mesh_Vertices[1], cml::vector3f(2, 0, 0));
    EXPECT_EQ(fused.Face_Indices, (std::vector<int32_t>{0, 2, 1, 0, 1, 3}));
    EXPECT_EQ(fused.Vertex_Normals.size(), 4u);
    EXPECT_NEAR(cml::length(fused.Vertex_Normals[3]), 1.0f, 1e-5f) << "normals are not scaled";
    EXPECT_EQ(fused.Vertex_Colors[2], cml::vector3f(0, 0, 1));
    EXPECT_TRUE(fused.Face_Normals.empty()) << "the mesh has no triangle normals";
    EXPECT_TRUE(fused.Mesh_UVs.empty());
    EXPECT_FALSE(fused.Quads);
    EXPECT_EQ(fused.Texture, pixel) << "the texture is left alone";
    EXPECT_EQ(fused.Points.size(), 1u);

    // Four vertices remain but no face uses them. The output still holds the previous mesh, so an
    // empty result proves that it was cleared.
    mesh.triangles_.clear();
    MeshFusionSolver::CopyMeshToFused(mesh, 1.0f, fused);
    EXPECT_TRUE(fused.Mesh_Vertices.empty()) << "no triangles: no mesh";
}

TEST(MeshFusionSolver, InstalledInTheFuser) {
    DataFuser fuser;
    MeshFusionSolver::Install(fuser);
    fuser.Set_Meshing_Settings(Small_Settings(1, 2));
    fuser.Set_Texture_Scale(1.0f);
    std::vector<int> progress;
    // Connected ahead of Fuse_Data so that the first 0 is caught. The sequence below is the one
    // ProgressOfEveryPath expects for method 1 with texture method 2.
    QObject::connect(&fuser, &DataFuser::On_Meshing_Progress, [&](int p) { progress.push_back(p); });
    const std::vector<TVX_Frame_Data> frames = Three_Sensors();
    const Fused_Data f = fuser.Fuse_Data(3, frames, 1.0f, true, true, true, true);
    EXPECT_EQ(progress, (std::vector<int>{0, 20, 30, 40, 50, 55, 70, 100}));
    ASSERT_FALSE(f.Mesh_Vertices.empty());
    EXPECT_EQ(f.Mesh_UVs.size(), f.Mesh_Vertices.size());
    ASSERT_NE(f.Texture, nullptr);
    // The returned data carries only a pointer to the texels, so they may be read only while the
    // fuser and its buffer exist.
    EXPECT_EQ(f.Texture, fuser.Get_Fused_Data().Texture) << "the baked texture lives in the fuser's buffer";
    EXPECT_LE(f.Texture_Width, 512);
    EXPECT_GT(f.Texture_Width, 256);
    // Vertex colours are sampled from the baked atlas.
    ASSERT_EQ(f.Vertex_Colors.size(), f.Mesh_Vertices.size());
    size_t coloured = 0;
    // A colour whose channels are all zero counts as not sampled; more than half of the vertices
    // must carry a real one.
    for (const cml::vector3f& c : f.Vertex_Colors)
        coloured += c[0] + c[1] + c[2] > 0.0f;
    EXPECT_GT(coloured, f.Vertex_Colors.size() / 2);

    // Poisson through the same hook; a plain mesh keeps the stacked texture.
    const One_Thread one_thread;
    fuser.Set_Meshing_Settings(Small_Settings(2, 0));
    const Fused_Data g = fuser.Fuse_Data(4, frames, 1.0f, true, true, true, false);
    EXPECT_FALSE(g.Mesh_Vertices.empty());
    EXPECT_TRUE(g.Mesh_UVs.empty());
    // The three frames share one lens, so the stacked texture keeps the width of a single image,
    // and its 300 rows are three images of 100.
    EXPECT_EQ(g.Texture_Width, 120);
    EXPECT_EQ(g.Texture_Height, 300);
}

TEST(MeshFusionSolver, TheExportManagersFuserMeshes) {
    Export_Manager manager;
    // There is no Install call here: the manager's own fuser must already have the solver, and
    // only the settings are supplied.
    manager.Fuser().Set_Meshing_Settings(Small_Settings(1, 0));
    const Fused_Data f = manager.Fuser().Fuse_Data(0, Three_Sensors(), 1.0f, false, true, false, false);
    EXPECT_FALSE(f.Mesh_Vertices.empty());
    EXPECT_FALSE(f.Quads);
}
