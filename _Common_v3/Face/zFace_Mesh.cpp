/*
 * Turns a face-model file into a triangle mesh and reshapes that mesh from a vector of expression
 * weights. Load_Model fills Model, checks it, then builds faces, vertex-to-face lists, normals,
 * parts and colour groups in that order, because later steps read what earlier ones left in Mesh.
 * Get_Deformed_Mesh restarts from the mean shape on each call, so nothing accumulates between
 * frames. It blends, scales, recomputes normals and copies the result out. Nothing here locks, so
 * calls on one object must not overlap.
 */
#include "zFace_Mesh.h"

#include "Read_Face_Model_File.h"
#include "zLogger.h"

#include <nvar/NvAR_Api.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Doubles as the return value of Build_Vertex_Faces and the code passed to the SDK's error-text
// lookup, so it has to stay a number that lookup understands.
constexpr int Status_Mismatch = -8;

// Rejects non-finite vectors and those with a squared length under 3e-6, which is a length of
// about 0.0017. For example, (0.001, 0, 0) gives 1e-6 and fails, while (0.002, 0, 0) gives 4e-6
// and passes.
bool Is_Valid_Vector(const cml::vector3f &v)
{
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        return false;
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f)
        return false;
    return double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2] >= 3e-6;
}

struct Material_Color
{
    // Searched for as a case-sensitive substring of the part's material name, so a name holding
    // both "Lips" and "Nose" gets the Lips colour.
    const char *text;
    float color[4];
};

// First match wins.
const Material_Color Material_Colors[] = {
    {"phong1SG", {0.765f, 0.714f, 0.756f, 1.0f}},   {"phong2SG", {0.762f, 0.735f, 0.825f, 1.0f}},
    {"phong3SG", {0.777f, 0.825f, 0.795f, 1.0f}},   {"lambert2SG", {0.47f, 0.435f, 0.414f, 1.0f}},
    {"FaceMask", {0.825f, 0.744f, 0.744f, 1.0f}},   {"Chin", {0.738f, 0.741f, 0.825f, 1.0f}},
    {"Moutharea", {0.825f, 0.786f, 0.708f, 1.0f}},  {"Lips", {0.72f, 0.546f, 0.558f, 1.0f}},
    {"Nose", {0.762f, 0.735f, 0.825f, 1.0f}},       {"OuterFace", {0.825f, 0.792f, 0.723f, 1.0f}},
    {"Sclera", {1.0f, 0.95f, 0.83f, 1.0f}},         {"Iris", {0.1f, 0.1f, 0.1f, 1.0f}},
    {"Eyelids", {0.744f, 0.825f, 0.759f, 1.0f}},    {"MouthSocket", {0.05f, 0.05f, 0.05f, 1.0f}},
};

// Newell's method: sums a term per polygon edge, so it also works for faces with more than three
// corners or slightly bent ones. The length is twice the area: the unit square (0,0), (1,0),
// (1,1), (0,1) at z = 0 gives (0, 0, 2). The caller normalises it.
cml::vector3f Newell_Normal(const std::vector<cml::vector3f> &vertices, const uint16_t *indices, int count)
{
    cml::vector3f normal(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < count; ++i) {
        const cml::vector3f &a = vertices[indices[i]];
        // The modulo joins the last corner back to the first; without that closing edge the sum
        // would be wrong.
        const cml::vector3f &b = vertices[indices[(i + 1) % count]];
        normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
        normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
        normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    return normal;
}

} // namespace

zFace_Mesh::zFace_Mesh() = default;

// The order is a contract: weights and blend shapes are matched to these names by position, not by
// text. The list is built once on first use, so the returned reference stays valid.
const std::vector<std::string> &zFace_Mesh::Expression_Names()
{
    static const std::vector<std::string> names = {
        "browDown_L", "browDown_R", "browInnerUp_L", "browInnerUp_R", "browOuterUp_L", "browOuterUp_R",
        "cheekPuff_L", "cheekPuff_R", "cheekSquint_L", "cheekSquint_R", "eyeBlink_L", "eyeBlink_R",
        "eyeLookDown_L", "eyeLookDown_R", "eyeLookIn_L", "eyeLookIn_R", "eyeLookOut_L", "eyeLookOut_R",
        "eyeLookUp_L", "eyeLookUp_R", "eyeSquint_L", "eyeSquint_R", "eyeWide_L", "eyeWide_R", "jawForward",
        "jawLeft", "jawOpen", "jawRight", "mouthClose", "mouthDimple_L", "mouthDimple_R", "mouthFrown_L",
        "mouthFrown_R", "mouthFunnel", "mouthLeft", "mouthLowerDown_L", "mouthLowerDown_R", "mouthPress_L",
        "mouthPress_R", "mouthPucker", "mouthRight", "mouthRollLower", "mouthRollUpper", "mouthShrugLower",
        "mouthShrugUpper", "mouthSmile_L", "mouthSmile_R", "mouthStretch_L", "mouthStretch_R", "mouthUpperUp_L",
        "mouthUpperUp_R", "noseSneer_L", "noseSneer_R"};
    return names;
}

std::string zFace_Mesh::Default_Model_Path()
{
    const char *root = std::getenv("PROGRAMFILES");
    QString path = QString("%1/NVIDIA Corporation/NVIDIA AR SDK/models/face_model3.nvf").arg(root ? root : "");
    // Forward slashes throughout: "C:\Program Files" becomes "C:/Program Files".
    return path.replace('\\', '/').toStdString();
}

bool zFace_Mesh::Load_Model(const std::string &path)
{
    // A refused model clears the loaded flag but leaves Triangle_List, Part_Groups and
    // Expression_Table from an earlier load in place.
    if (Read_Face_Model_File(path.c_str(), &Model) != Face_Model_OK || !Model_Fits_Limits()) {
        loaded = false;
        return false;
    }
    Mesh = Face_Model_Data();
    // Guarantees at least one part, so Build_Part_Groups yields a group even when the file has no
    // usable parts.
    Mesh.parts.assign(1, Face_Model_Part());
    Build_Faces();
    if (Build_Vertex_Faces() == Status_Mismatch) {
        if (Global_Logger)
            Global_Logger->Print(3, "%s - line: %d\n", nvar::NvCV_GetErrorStringFromCode(Status_Mismatch), 42);
        loaded = false;
        return false;
    }
    Compute_Vertex_Normals();
    Set_Parts();
    loaded = true;
    Triangle_List = Mesh.face_indices;
    Build_Part_Groups();
    // Stays empty until the first successful load, so before that a non-empty weight vector fails
    // the length check in Get_Deformed_Mesh.
    Expression_Table = Expression_Names();
    return true;
}

// A model whose indices or blend shapes do not fit its mean shape, or that has more blend
// shapes than there are weights, is not used.
bool zFace_Mesh::Model_Fits_Limits()
{
    const size_t vertex_count = Model.shape_mean.size();
    for (const auto &triangle : Model.triangles)
        for (uint16_t index : triangle)
            if (index >= vertex_count)
                return false;
    // Deform reads weights[j] for each blend shape, and the weight vector is exactly as long as
    // the name list, so more shapes than names would read past its end.
    if (Model.blend_shapes.size() > Expression_Names().size())
        return false;
    for (const auto &shape : Model.blend_shapes)
        if (shape.values.size() < vertex_count)
            return false;
    const size_t face_count = Model.triangles.size();
    // Adjacency numbers are one-based, hence > and not >=: with 100 vertices, 100 is valid and
    // means index 99, 101 is refused, and 0 passes as "none".
    for (uint16_t vertex : Model.adjacent_vertices)
        if (vertex > vertex_count)
            return false;
    for (uint16_t face : Model.adjacent_faces)
        if (face > face_count)
            return false;
    return true;
}

// Flattens the triangles: {0,1,2} and {2,1,3} become indices 0,1,2,2,1,3 with sizes 3,3. The
// vertices are still unscaled here; Scale is applied in Deform.
void zFace_Mesh::Build_Faces()
{
    Mesh.vertices = Model.shape_mean;
    Mesh.face_sizes.assign(Model.triangles.size(), 3);
    Mesh.face_indices.reserve(Model.triangles.size() * 3);
    for (const auto &triangle : Model.triangles)
        Mesh.face_indices.insert(Mesh.face_indices.end(), triangle.begin(), triangle.end());
}

// Derives the faces around each vertex from the edge lists. An edge links both its vertices with
// both its faces: vertices (1,2) and faces (5,0) give the zero-based pairs (0,4) and (1,4), the 0
// being skipped.
int zFace_Mesh::Build_Vertex_Faces()
{
    const std::vector<uint16_t> &edge_vertices = Model.adjacent_vertices;
    const std::vector<uint16_t> &edge_faces = Model.adjacent_faces;
    if (edge_vertices.size() != edge_faces.size())
        return Status_Mismatch;
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    for (size_t e = 0; e + 1 < edge_vertices.size(); e += 2)
        for (size_t a = e; a < e + 2; ++a)
            for (size_t b = e; b < e + 2; ++b)
                if (edge_vertices[a] != 0 && edge_faces[b] != 0)
                    pairs.emplace_back(uint16_t(edge_vertices[a] - 1), uint16_t(edge_faces[b] - 1));
    // Sorting groups the pairs by vertex, which the flat layout below depends on. Two edges of one
    // face meet at a vertex and yield the same pair twice; without removing duplicates that face
    // would weigh double in the normal.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    Mesh.vertex_face_counts.assign(Mesh.vertices.size(), 0);
    Mesh.vertex_faces.clear();
    Mesh.vertex_faces.reserve(pairs.size());
    // Stores a count per vertex and one flat face list: pairs (0,4), (0,7), (1,4) give counts 2,1
    // and faces 4,7,4. Where a vertex's faces begin is known only by adding up the counts before
    // it.
    for (const auto &pair : pairs) {
        ++Mesh.vertex_face_counts[pair.first];
        Mesh.vertex_faces.push_back(pair.second);
    }
    return 0;
}

void zFace_Mesh::Compute_Face_Normals()
{
    Mesh.face_normals.resize(Mesh.face_sizes.size());
    size_t start = 0;
    for (size_t f = 0; f < Mesh.face_sizes.size(); ++f) {
        const int size = Mesh.face_sizes[f];
        const uint16_t *indices = Mesh.face_indices.data() + start;
        cml::vector3f normal;
        if (size == 3) {
            const cml::vector3f &p0 = Mesh.vertices[indices[0]];
            normal = cml::cross(Mesh.vertices[indices[1]] - p0, Mesh.vertices[indices[2]] - p0);
        } else {
            normal = Newell_Normal(Mesh.vertices, indices, size);
        }
        const float length = normal.length();
        // A degenerate face keeps its zero normal, which avoids a division by zero and adds
        // nothing to the vertex sums.
        Mesh.face_normals[f] = length != 0.0f ? normal / length : normal;
        start += size_t(size);
    }
}

void zFace_Mesh::Compute_Vertex_Normals()
{
    Compute_Face_Normals();
    // True on the first pass after a load. There is one normal per vertex, so normals can share
    // the face indices.
    if (Mesh.normals.size() != Mesh.vertices.size()) {
        Mesh.normals.assign(Mesh.vertices.size(), cml::vector3f(0.0f, 0.0f, 0.0f));
        Mesh.normal_indices = Mesh.face_indices;
    }
    if (Mesh.vertex_face_counts.size() != Mesh.vertices.size())
        return;
    // Advances through vertex_faces in step with the counts, so vertices must be visited in
    // ascending order and none skipped.
    size_t next = 0;
    for (size_t v = 0; v < Mesh.vertices.size(); ++v) {
        cml::vector3f sum(0.0f, 0.0f, 0.0f);
        // Face normals are already unit length, so a small face counts as much as a large one.
        for (int k = 0; k < Mesh.vertex_face_counts[v]; ++k)
            sum += Mesh.face_normals[Mesh.vertex_faces[next++]];
        const float length = sum.length();
        // A vertex without faces keeps a zero (invalid) normal.
        Mesh.normals[v] = length > 0.0f ? sum * (1.0f / length) : sum;
    }
}

void zFace_Mesh::Fit_Lists()
{
    const size_t index_count = Mesh.face_indices.size();
    if (!Mesh.texture_coordinates.empty() && Mesh.texture_indices.size() != index_count)
        Mesh.texture_indices.resize(index_count);
    if (!Mesh.normals.empty() && Mesh.normal_indices.size() != index_count)
        Mesh.normal_indices.resize(index_count);
    // Dividing by 3 relies on Build_Faces having made triangles only.
    if (!Mesh.face_normals.empty() && Mesh.face_normals.size() != index_count / 3)
        Mesh.face_normals.resize(index_count / 3);
}

// All or nothing: the list is built aside and moved into Mesh.parts once every record has passed.
void zFace_Mesh::Set_Parts()
{
    if (Model.parts.empty())
        return;
    std::vector<Face_Model_Part> parts;
    for (const auto &record : Model.parts) {
        if (record.face_index < 0 || size_t(record.face_index) >= Mesh.face_sizes.size())
            return;   // keeps the one default part
        Face_Model_Part part;
        part.face_index = record.face_index;
        part.num_faces = record.num_faces;
        part.vertex_index = record.vertex_index;
        part.num_vertices = record.num_vertices;
        part.name = record.name;
        part.material = record.material;
        parts.push_back(std::move(part));
    }
    Mesh.parts = std::move(parts);
}

// Must run after Set_Parts. A material that matches no entry keeps the default colour of
// Face_Part_Group.
void zFace_Mesh::Build_Part_Groups()
{
    Part_Groups.clear();
    for (const Face_Model_Part &part : Mesh.parts) {
        Face_Part_Group group;
        group.first_face = part.face_index;
        group.face_count = part.num_faces;
        for (const Material_Color &entry : Material_Colors)
            if (part.material.find(entry.text) != std::string::npos) {
                std::copy(entry.color, entry.color + 4, group.color);
                break;
            }
        Part_Groups.push_back(group);
    }
}

// While no model is loaded, each call tries the default path again before checking the weights.
bool zFace_Mesh::Get_Deformed_Mesh(const std::vector<float> &weights, std::vector<cml::vector3f> &vertices,
                                   std::vector<cml::vector3f> &normals)
{
    if (!loaded)
        Load_Model(Default_Model_Path());
    if (weights.size() != Expression_Table.size()) {
        if (Warn_On_Weight_Mismatch && Global_Logger)
            Global_Logger->Print(2, "zFace_Mesh::Get_Deformed_Mesh - number of expressions doesn't match - %d vs %d\n",
                                 int(weights.size()), int(Expression_Table.size()));
        return false;
    }
    Deform(weights);
    Copy_Out(vertices, normals);
    return true;
}

void zFace_Mesh::Deform(const std::vector<float> &weights)
{
    if (!loaded)
        return;
    Mesh.vertices = Model.shape_mean;
    const size_t shapes = Model.blend_shapes.size();
    float sum = 0.0f;
    for (size_t j = 0; j < shapes; ++j)
        sum += weights[j];
    // With all weights at zero the mean shape is kept as it is. A NaN weight makes the sum NaN,
    // the comparison fails, and the mean shape is kept then too, so NaN does not spread into the
    // vertices.
    if (sum > 0.0f) {
        for (size_t j = 0; j < shapes; ++j) {
            if (weights[j] == 0.0f)
                continue;
            const std::vector<cml::vector3f> &shape = Model.blend_shapes[j].values;
            for (size_t v = 0; v < Mesh.vertices.size(); ++v)
                Mesh.vertices[v] += weights[j] * shape[v];
        }
    }
    // Scaling follows blending because mean and offsets share the model's own unit. At 0.01 a
    // coordinate of 12.5 becomes 0.125.
    if (Scale != 1.0f)
        for (cml::vector3f &vertex : Mesh.vertices)
            vertex *= Scale;
    Compute_Vertex_Normals();
}

// Both outputs get one entry per vertex, so the same index list serves both. Unusable values are
// replaced rather than removed, which would shift the indices.
void zFace_Mesh::Copy_Out(std::vector<cml::vector3f> &vertices, std::vector<cml::vector3f> &normals)
{
    vertices.clear();
    normals.clear();
    if (!loaded)
        return;
    Fit_Lists();
    const size_t count = Mesh.vertices.size();
    vertices.resize(count);
    normals.resize(count);
    for (size_t v = 0; v < count; ++v) {
        vertices[v] = Is_Valid_Vector(Mesh.vertices[v]) ? Mesh.vertices[v] : cml::vector3f(0.0f, 0.0f, 0.0f);
        const bool has_normal = v < Mesh.normals.size() && Is_Valid_Vector(Mesh.normals[v]);
        // A vertex without a usable normal, such as one with no faces, points along +Y so that
        // lighting still gets a unit vector.
        normals[v] = has_normal ? Mesh.normals[v] : cml::vector3f(0.0f, 1.0f, 0.0f);
    }
}
