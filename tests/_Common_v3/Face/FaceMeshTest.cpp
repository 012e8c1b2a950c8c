/*
 * Exercises zFace_Mesh with small grid models whose deformed positions, normals and part colours
 * can be worked out by hand. Mesh_Model holds editable model data and turns it into file bytes;
 * the fixture writes those bytes to a temporary file and loads them, after which Get_Deformed_Mesh
 * blends the shapes by a list of 53 weights. A test has to change the model before it calls Bytes,
 * since a later change does not reach the written file. The failure cases look at the return value
 * and, where it matters, at the loaded state, the untouched outputs and the captured log.
 */
#include "Face_Model_Fixture.h"
#include "Log_Capture.h"
#include "TempDir.h"
#include "zFace_Mesh.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <functional>

using namespace face_model;

namespace {

constexpr int Blend_Shape_Total = 10;

// A 4 x 3 grid (spacing 10) with 10 blend shapes: shape j moves every vertex by
// (j + 1, 0, 0), except shape 9, which lifts each vertex by its x (a slope of 1).
struct Mesh_Model
{
    Grid grid = Make_Grid(4, 3, 10.0f);
    std::vector<std::vector<float>> shapes;
    std::vector<std::string> names;
    std::vector<Part> parts;

    Mesh_Model()
    {
        for (int j = 0; j < Blend_Shape_Total; ++j) {
            std::vector<float> shape(grid.mean.size(), 0.0f);
            // The mean stores x, y, z for each vertex, so v is the index of an x and v + 2 that of
            // its z; 12 vertices make 36 floats.
            for (size_t v = 0; v < shape.size(); v += 3) {
                if (j == 9)
                    shape[v + 2] = grid.mean[v];
                else
                    shape[v] = float(j + 1);
            }
            shapes.push_back(shape);
            names.push_back("shape" + std::to_string(j));
        }
    }

    // Leaving out the topology gives a mesh whose vertices have no known faces. The parts chunk is
    // written only when parts were added, so an untouched model also stands for a file without
    // one.
    std::string Bytes(bool topology = true) const
    {
        std::vector<std::string> chunks = {Shape_Model(grid.mean, grid.triangles), Blend_Shapes(names, shapes)};
        if (topology)
            chunks.push_back(Topology(grid.edge_vertices, grid.edge_faces));
        if (!parts.empty())
            chunks.push_back(Parts(parts));
        return File(chunks);
    }
};

class FaceMesh : public ::testing::Test
{
protected:
    bool Load(const std::string &bytes) { return mesh.Load_Model(Write(dir.file("face.nvf"), bytes)); }

    // Expands (index, weight) pairs to the full 53 weights, the rest staying 0. The index is not
    // range checked and must lie within 0 to 52.
    static std::vector<float> Weights(std::initializer_list<std::pair<int, float>> set)
    {
        std::vector<float> weights(53, 0.0f);
        for (const auto &entry : set)
            weights[entry.first] = entry.second;
        return weights;
    }

    tarnel_test::TempDir dir;
    Mesh_Model model;
    zFace_Mesh mesh;
    // Members rather than locals so that a test can fill them first and see whether a call
    // replaced them or left them alone.
    std::vector<cml::vector3f> vertices, normals;
};

TEST_F(FaceMesh, LoadBuildsTrianglesTableAndAdjacency)
{
    ASSERT_TRUE(Load(model.Bytes()));
    EXPECT_TRUE(mesh.Is_Loaded());
    EXPECT_EQ(mesh.Triangle_List, model.grid.triangles);
    ASSERT_EQ(mesh.Expression_Table.size(), 53u);
    // The file names its shapes shape0 to shape9, so these entries do not come from the model
    // file.
    EXPECT_EQ(mesh.Expression_Table[26], "jawOpen");
    EXPECT_EQ(mesh.Expression_Table[52], "noseSneer_R");
    // Corner vertex 0 touches the two triangles of its cell; an inner vertex six.
    ASSERT_EQ(mesh.Mesh.vertex_face_counts.size(), 12u);
    EXPECT_EQ(mesh.Mesh.vertex_face_counts[0], 2);
    EXPECT_EQ(mesh.Mesh.vertex_face_counts[5], 6);
    // vertex_faces is one flat list in which the counts mark off each vertex's share: vertex 0 has
    // count 2, so its faces are the first two entries.
    EXPECT_EQ(std::vector<uint16_t>(mesh.Mesh.vertex_faces.begin(), mesh.Mesh.vertex_faces.begin() + 2),
              (std::vector<uint16_t>{0, 1}));
}

TEST_F(FaceMesh, TenBlendShapesDeformTheScaledMeanWithNormals)
{
    ASSERT_TRUE(Load(model.Bytes()));
    struct Case { const char *what; std::vector<float> weights; float dx; float slope; };
    // dx is the shift in model units before scaling: 0.5 of shape 0 and 2.0 of shape 2 give 0.5 +
    // 6 = 6.5, so a vertex at x = 10 ends at 0.165. Weights 1 and -1 would shift by 1 - 2 = -1 if
    // applied, but their sum is 0 and the mean is expected unchanged.
    const Case cases[] = {
        {"all zero: scaled mean", Weights({}), 0.0f, 0.0f},
        {"two shapes", Weights({{0, 0.5f}, {2, 2.0f}}), 0.5f * 1 + 2.0f * 3, 0.0f},
        {"weights past the tenth do not count", Weights({{1, 1.0f}, {10, 5.0f}, {52, 9.0f}}), 2.0f, 0.0f},
        {"sum not above 0: mean", Weights({{0, 1.0f}, {1, -1.0f}}), 0.0f, 0.0f},
        {"slope shape", Weights({{9, 1.0f}}), 0.0f, 1.0f},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(mesh.Get_Deformed_Mesh(c.weights, vertices, normals)) << c.what;
        ASSERT_EQ(vertices.size(), 12u);
        ASSERT_EQ(normals.size(), 12u);
        for (size_t v = 0; v < vertices.size(); ++v) {
            const float x = model.grid.mean[3 * v], y = model.grid.mean[3 * v + 1];
            const cml::vector3f expected = cml::vector3f(x + c.dx, y, c.slope * x) * 0.01f;
            // Vertices this close to the origin are expected as an exact zero. Here that is only
            // the grid corner in the cases without a shift; a shift of 2 already gives 0.02
            // squared, or 0.0004.
            if (expected.length() * expected.length() < 3e-6f) {
                EXPECT_EQ(vertices[v], cml::vector3f(0, 0, 0)) << c.what << " vertex " << v;
            } else {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(vertices[v][k], expected[k], 1e-6f) << c.what << " vertex " << v;
            }
            // The grid's faces turn counter-clockwise seen from +z: normal (-slope, 0, 1), unit.
            const float n = 1.0f / std::sqrt(1.0f + c.slope * c.slope);
            // For slope 1, n is about 0.7071 and the normal (-0.7071, 0, 0.7071); a pure shift
            // leaves it at (0, 0, 1).
            EXPECT_NEAR(normals[v][0], -c.slope * n, 1e-5f) << c.what << " vertex " << v;
            EXPECT_NEAR(normals[v][1], 0.0f, 1e-5f) << c.what;
            EXPECT_NEAR(normals[v][2], n, 1e-5f) << c.what;
        }
    }
}

TEST_F(FaceMesh, InvalidVerticesAndMissingNormalsAreReplaced)
{
    // Without an edge topology no vertex has faces: every normal is (0, 1, 0).
    model.grid = Make_Grid(3, 2, 0.1f);   // vertex (0.1, 0, 0) scales to 0.001: too short
    model.shapes.assign(1, std::vector<float>(18, 0.0f));
    model.names.assign(1, "a");
    ASSERT_TRUE(Load(model.Bytes(false)));
    ASSERT_TRUE(mesh.Get_Deformed_Mesh(Weights({}), vertices, normals));
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_EQ(vertices[0], cml::vector3f(0, 0, 0));
    // A length of 0.001 squares to 1e-6, below the 3e-6 bound used in the test above, while 0.002
    // squares to 4e-6 and survives.
    EXPECT_EQ(vertices[1], cml::vector3f(0, 0, 0));
    EXPECT_NEAR(vertices[2][0], 0.002f, 1e-7f);    // (0.2, 0, 0) x 0.01 is long enough
    for (const auto &normal : normals)
        EXPECT_EQ(normal, cml::vector3f(0, 1, 0));
}

TEST_F(FaceMesh, WrongWeightCountWarnsAndLeavesTheOutputs)
{
    tarnel_test::Log_Capture log;
    ASSERT_TRUE(Load(model.Bytes()));
    // The sizes 2 and 3 differ from each other and from the model's 12 vertices, so a clear or
    // resize before the count check would show.
    vertices.assign(2, cml::vector3f(5, 5, 5));
    normals.assign(3, cml::vector3f(6, 6, 6));
    EXPECT_FALSE(mesh.Get_Deformed_Mesh(std::vector<float>(52, 0.0f), vertices, normals));
    EXPECT_TRUE(log.Contains(2, "zFace_Mesh::Get_Deformed_Mesh - number of expressions doesn't match - 52 vs 53"));
    EXPECT_EQ(vertices.size(), 2u);
    EXPECT_EQ(normals[2], cml::vector3f(6, 6, 6));
}

TEST_F(FaceMesh, WithoutAModelFileTheMeshStaysUnloaded)
{
    tarnel_test::Log_Capture log;
    qputenv("PROGRAMFILES", dir.path().c_str());
    EXPECT_EQ(zFace_Mesh::Default_Model_Path(), dir.path() + "/NVIDIA Corporation/NVIDIA AR SDK/models/face_model3.nvf");
    // The reader prints a message when it cannot open a file. The capture has to be ended below,
    // because gtest allows only one at a time.
    testing::internal::CaptureStdout();
    vertices.assign(1, cml::vector3f(1, 1, 1));
    // The empty table matches an empty weight list: nothing to deform, empty outputs.
    EXPECT_TRUE(mesh.Get_Deformed_Mesh({}, vertices, normals));
    EXPECT_TRUE(vertices.empty());
    EXPECT_FALSE(mesh.Get_Deformed_Mesh(Weights({}), vertices, normals));
    EXPECT_FALSE(mesh.Is_Loaded());
    EXPECT_TRUE(log.Contains(2, "53 vs 0"));
    testing::internal::GetCapturedStdout();

    // Once the default model exists the next request loads it.
    QDir().mkpath(QString::fromStdString(dir.path() + "/NVIDIA Corporation/NVIDIA AR SDK/models"));
    Write(zFace_Mesh::Default_Model_Path(), model.Bytes());
    // The earlier failure must not be remembered: the same mesh object, never loaded explicitly,
    // now finds the file.
    EXPECT_TRUE(mesh.Get_Deformed_Mesh(Weights({}), vertices, normals));
    EXPECT_EQ(vertices.size(), 12u);
    qunsetenv("PROGRAMFILES");
}

TEST_F(FaceMesh, ModelsThatBreakTheLimitsAreNotLoaded)
{
    tarnel_test::Log_Capture log;
    struct Case { const char *what; std::function<void(Mesh_Model &)> change; };
    // Each change breaks one limit by a small step. With 12 vertices the last valid triangle index
    // is 11, and 33 floats describe 11 vertices where the mean has 12.
    const Case cases[] = {
        {"triangle index past the vertices", [](Mesh_Model &m) { m.grid.triangles[4] = 12; }},
        {"blend shape shorter than the mean", [](Mesh_Model &m) { m.shapes[3].resize(33); }},
        {"more blend shapes than weights",
         [](Mesh_Model &m) {
             // 54 is one more than the 53 weights. The names grow along with the shapes so that
             // the two counts still agree.
             m.shapes.resize(54, m.shapes[0]);
             m.names.resize(54, "x");
         }},
        {"edge vertex past the vertices", [](Mesh_Model &m) { m.grid.edge_vertices[0] = 13; }},
        {"edge face past the faces", [](Mesh_Model &m) { m.grid.edge_faces[0] = 13; }},
    };
    for (const Case &c : cases) {
        Mesh_Model broken;
        c.change(broken);
        zFace_Mesh fresh;
        EXPECT_FALSE(fresh.Load_Model(Write(dir.file("broken.nvf"), broken.Bytes()))) << c.what;
        EXPECT_FALSE(fresh.Is_Loaded()) << c.what;
    }

    // Edge lists of different lengths: the mismatch status is logged with its site.
    Mesh_Model mismatched;
    mismatched.grid.edge_faces.pop_back();
    EXPECT_FALSE(Load(mismatched.Bytes()));
    // The log has been recording since the start of the test, so a count of 1 also shows that none
    // of the cases above reported this site.
    EXPECT_EQ(log.Count(3, "line: 42"), 1);
}

TEST_F(FaceMesh, PartGroupsTakeTheFirstMaterialColour)
{
    // Tinted colours are the grey 0.75 blended with a tint: grey x (1 - t) + tint x t.
    auto blend = [](float t, float r, float g, float b) {
        // For phong1SG the red value is 0.75 x 0.7 + 0.8 x 0.3 = 0.765.
        return std::vector<float>{0.75f * (1 - t) + r * t, 0.75f * (1 - t) + g * t, 0.75f * (1 - t) + b * t, 1.0f};
    };
    // xxLipsyy shows that a key may sit anywhere in the material name, and lips that case matters,
    // since it gets no colour. Nose_FaceMask holds two keys and takes the FaceMask colour although
    // Nose stands first in the name.
    const std::vector<std::pair<std::string, std::vector<float>>> cases = {
        {"phong1SG", blend(0.3f, 0.8f, 0.63f, 0.77f)},  {"phong2SG", blend(0.3f, 0.79f, 0.7f, 1.0f)},
        {"phong3SG", blend(0.3f, 0.84f, 1.0f, 0.9f)},   {"lambert2SG", blend(0.7f, 0.35f, 0.3f, 0.27f)},
        {"FaceMask", blend(0.3f, 1.0f, 0.73f, 0.73f)},  {"Chin", blend(0.3f, 0.71f, 0.72f, 1.0f)},
        {"Moutharea", blend(0.3f, 1.0f, 0.87f, 0.61f)}, {"xxLipsyy", blend(0.6f, 0.7f, 0.41f, 0.43f)},
        {"Nose", blend(0.3f, 0.79f, 0.7f, 1.0f)},       {"OuterFace", blend(0.3f, 1.0f, 0.89f, 0.66f)},
        {"Sclera", {1, 0.95f, 0.83f, 1}},               {"Iris", {0.1f, 0.1f, 0.1f, 1}},
        {"Eyelids", blend(0.3f, 0.73f, 1.0f, 0.78f)},   {"MouthSocket", {0.05f, 0.05f, 0.05f, 1}},
        {"Nose_FaceMask", blend(0.3f, 1.0f, 0.73f, 0.73f)}, {"lips", {0, 0, 0, 0}},
    };
    // There are more cases than the grid's 12 faces, so the first face wraps round to stay a valid
    // index.
    for (size_t i = 0; i < cases.size(); ++i)
        model.parts.push_back({int32_t(i % 12), 1, 0, 12, 0, "part", cases[i].first});
    ASSERT_TRUE(Load(model.Bytes()));
    ASSERT_EQ(mesh.Part_Groups.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(mesh.Part_Groups[i].first_face, int32_t(i % 12));
        EXPECT_EQ(mesh.Part_Groups[i].face_count, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(mesh.Part_Groups[i].color[k], cases[i].second[k], 0.0006f) << cases[i].first << " " << k;
    }
    EXPECT_EQ(mesh.Mesh.parts[7].material, "xxLipsyy");
}

TEST_F(FaceMesh, WithoutUsablePartsThereIsOneDefaultGroup)
{
    for (bool past_the_faces : {false, true}) {
        Mesh_Model with_parts;
        // The first part is valid, but the second starts at face 12 where the last is 11. The load
        // still succeeds, yet both parts are dropped for the default group.
        if (past_the_faces)
            with_parts.parts = {{0, 2, 0, 4, 0, "a", "Lips"}, {12, 2, 0, 4, 0, "b", "Nose"}};
        zFace_Mesh fresh;
        ASSERT_TRUE(fresh.Load_Model(Write(dir.file("parts.nvf"), with_parts.Bytes())));
        ASSERT_EQ(fresh.Part_Groups.size(), 1u) << past_the_faces;
        EXPECT_EQ(fresh.Part_Groups[0].first_face, 0);
        EXPECT_EQ(fresh.Part_Groups[0].face_count, 0);
        for (float value : fresh.Part_Groups[0].color)
            EXPECT_EQ(value, 0.0f);
    }
}

} // namespace
