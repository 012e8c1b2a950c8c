/*
 * Holds a face model in memory and hands its lists out as flat arrays of floats or 16-bit indices,
 * so a reader can fill them and other code can read them through the same calls. Sizes of vertex
 * and triangle lists are counted in single values, three per element. A storage call with a
 * nonzero size resizes the list and returns its start; with zero it returns the present data
 * unchanged. Such pointers last only until that list is next resized or appended to. Blend shapes
 * and parts are addressed by index and must be resized before they are filled.
 */
#include "SimpleFaceModelAdapter.h"

#include <stdexcept>

// Vertex lists are handed out as one float pointer, so padding inside a vertex would shift the
// values after it.
static_assert(sizeof(cml::vector3f) == 3 * sizeof(float), "vertex lists are read as packed floats");

namespace {

// Takes a number of floats, not vertices: 9 makes room for 3 vertices. Division rounds down, so 10
// also gives 3, and 1 or 2 empties the list and returns null.
float *Vertex_Storage(std::vector<cml::vector3f> &list, uint32_t values)
{
    if (values != 0)
        list.resize(values / 3);
    return list.empty() ? nullptr : list.data()->data();
}

uint32_t Value_Count(const std::vector<cml::vector3f> &list)
{
    return static_cast<uint32_t>(list.size() * 3);
}

// A size of 0 only asks for the current data and cannot empty the list; the Resize methods do
// that. For an empty list the pointer may or may not be null, so callers should go by the count.
uint16_t *Index_Storage(std::vector<uint16_t> &list, uint32_t n)
{
    if (n != 0)
        list.resize(n);
    return list.data();
}

uint32_t Count(const std::vector<uint16_t> &list)
{
    return static_cast<uint32_t>(list.size());
}

} // namespace

// These two contours are fixed from construction and have no resize or append method; 9 belongs to
// neither.
SimpleFaceModelAdapter::SimpleFaceModelAdapter()
    : ibug_right_contour{1, 2, 3, 4, 5, 6, 7, 8},
      ibug_left_contour{10, 11, 12, 13, 14, 15, 16, 17}
{
}

uint32_t SimpleFaceModelAdapter::Shape_Mean_Size() { return Value_Count(shape_mean); }
uint32_t SimpleFaceModelAdapter::Shape_Basis_Size() { return Value_Count(shape_basis); }

// Derived from the two lists, not stored: a mean of 3000 vertices and a basis of 30000 give 10
// modes. The empty test prevents a division by zero before the mean is loaded.
uint32_t SimpleFaceModelAdapter::Shape_Mode_Count()
{
    return shape_mean.empty() ? 0 : static_cast<uint32_t>(shape_basis.size() / shape_mean.size());
}

uint32_t SimpleFaceModelAdapter::Shape_Eigenvalue_Count()
{
    return static_cast<uint32_t>(shape_eigenvalues.size());
}

float *SimpleFaceModelAdapter::Shape_Mean(uint32_t n) { return Vertex_Storage(shape_mean, n); }

// Modes lie one after another, each mode_size floats long: 9 floats and 4 modes make 12 vertices.
// Widening to size_t comes before the multiplication, so the product is not limited to 32 bits
// where size_t is wider.
float *SimpleFaceModelAdapter::Shape_Basis(uint32_t mode_size, uint32_t mode_count)
{
    if (mode_size != 0)
        shape_basis.resize(size_t(mode_count) * (mode_size / 3));
    return shape_basis.empty() ? nullptr : shape_basis.data()->data();
}

float *SimpleFaceModelAdapter::Shape_Eigenvalues(uint32_t n)
{
    if (n != 0)
        shape_eigenvalues.resize(n);
    return shape_eigenvalues.data();
}

// Counts indices, not triangles: 12 makes 4 triangles.
void SimpleFaceModelAdapter::Resize_Triangles(uint32_t n) { triangles.resize(n / 3); }

uint32_t SimpleFaceModelAdapter::Triangle_Index_Count()
{
    return static_cast<uint32_t>(triangles.size() * 3);
}

uint16_t *SimpleFaceModelAdapter::Triangles(uint32_t n)
{
    if (n != 0)
        triangles.resize(n / 3);
    return triangles.empty() ? nullptr : triangles.data()->data();
}

// Must come before names or values are set, because the indexed methods use at(), which throws
// std::out_of_range for a missing shape.
void SimpleFaceModelAdapter::Resize_Blend_Shapes(uint32_t n) { blend_shapes.resize(n); }

void SimpleFaceModelAdapter::Set_Blend_Shape_Name(uint32_t index, const char *text)
{
    blend_shapes.at(index).name = text ? text : "";
}

uint32_t SimpleFaceModelAdapter::Blend_Shape_Count() { return static_cast<uint32_t>(blend_shapes.size()); }

// The text belongs to the stored string, so the pointer ends with a rename or a resize of the
// shape list.
const char *SimpleFaceModelAdapter::Blend_Shape_Name(uint32_t index)
{
    return blend_shapes.at(index).name.c_str();
}

uint32_t SimpleFaceModelAdapter::Blend_Shape_Size(uint32_t index)
{
    return Value_Count(blend_shapes.at(index).values);
}

// Sizes this one shape's values on its own; nothing here compares them with the mean's length.
float *SimpleFaceModelAdapter::Blend_Shape(uint32_t index, uint32_t n)
{
    return Vertex_Storage(blend_shapes.at(index).values, n);
}

void SimpleFaceModelAdapter::Resize_Ibug_Landmarks(uint32_t n) { ibug_landmarks.resize(n); }
uint32_t SimpleFaceModelAdapter::Ibug_Landmark_Count() { return Count(ibug_landmarks); }
uint16_t *SimpleFaceModelAdapter::Ibug_Landmarks(uint32_t n) { return Index_Storage(ibug_landmarks, n); }

// Pairs are stored flat, so each adds 2 to the count: (5, 100) and (7, 220) become 5, 100, 7, 220.
void SimpleFaceModelAdapter::Append_Ibug_Landmark_Pair(uint16_t a, uint16_t b)
{
    ibug_landmarks.push_back(a);
    ibug_landmarks.push_back(b);
}

void SimpleFaceModelAdapter::Append_Ibug_Landmark(uint16_t a) { ibug_landmarks.push_back(a); }
// The 8 matches the entries set in the constructor and must change with them; the size passed to
// the contour methods is ignored.
uint32_t SimpleFaceModelAdapter::Ibug_Right_Contour_Count() { return 8; }
uint16_t *SimpleFaceModelAdapter::Ibug_Right_Contour(uint32_t) { return ibug_right_contour.data(); }
uint32_t SimpleFaceModelAdapter::Ibug_Left_Contour_Count() { return 8; }
uint16_t *SimpleFaceModelAdapter::Ibug_Left_Contour(uint32_t) { return ibug_left_contour.data(); }

// Resize with 0 clears the list. Append adds behind what is there, so after Resize(4) the first
// appended value lands at index 4, behind four zeros when the list was empty before.
void SimpleFaceModelAdapter::Resize_Model_Right_Contour(uint32_t n) { model_right_contour.resize(n); }
uint32_t SimpleFaceModelAdapter::Model_Right_Contour_Count() { return Count(model_right_contour); }
uint16_t *SimpleFaceModelAdapter::Model_Right_Contour(uint32_t n) { return Index_Storage(model_right_contour, n); }
void SimpleFaceModelAdapter::Append_Model_Right_Contour(uint16_t a) { model_right_contour.push_back(a); }
void SimpleFaceModelAdapter::Resize_Model_Left_Contour(uint32_t n) { model_left_contour.resize(n); }
uint32_t SimpleFaceModelAdapter::Model_Left_Contour_Count() { return Count(model_left_contour); }
uint16_t *SimpleFaceModelAdapter::Model_Left_Contour(uint32_t n) { return Index_Storage(model_left_contour, n); }
void SimpleFaceModelAdapter::Append_Model_Left_Contour(uint16_t a) { model_left_contour.push_back(a); }

void SimpleFaceModelAdapter::Resize_Adjacent_Faces(uint32_t n) { adjacent_faces.resize(n); }
uint32_t SimpleFaceModelAdapter::Adjacent_Face_Count() { return Count(adjacent_faces); }
uint16_t *SimpleFaceModelAdapter::Adjacent_Faces(uint32_t n) { return Index_Storage(adjacent_faces, n); }
void SimpleFaceModelAdapter::Append_Adjacent_Face(uint16_t a) { adjacent_faces.push_back(a); }

// Stored flat like the landmark pairs, so the count is in single indices, two for each pair.
void SimpleFaceModelAdapter::Append_Adjacent_Face_Pair(uint16_t a, uint16_t b)
{
    adjacent_faces.push_back(a);
    adjacent_faces.push_back(b);
}

void SimpleFaceModelAdapter::Resize_Adjacent_Vertices(uint32_t n) { adjacent_vertices.resize(n); }
uint32_t SimpleFaceModelAdapter::Adjacent_Vertex_Count() { return Count(adjacent_vertices); }
uint16_t *SimpleFaceModelAdapter::Adjacent_Vertices(uint32_t n) { return Index_Storage(adjacent_vertices, n); }
void SimpleFaceModelAdapter::Append_Adjacent_Vertex(uint16_t a) { adjacent_vertices.push_back(a); }

void SimpleFaceModelAdapter::Append_Adjacent_Vertex_Pair(uint16_t a, uint16_t b)
{
    adjacent_vertices.push_back(a);
    adjacent_vertices.push_back(b);
}

void SimpleFaceModelAdapter::Resize_Nvidia_Landmarks(uint32_t n) { nvidia_landmarks.resize(n); }
uint32_t SimpleFaceModelAdapter::Nvidia_Landmark_Count() { return Count(nvidia_landmarks); }
uint16_t *SimpleFaceModelAdapter::Nvidia_Landmarks(uint32_t n) { return Index_Storage(nvidia_landmarks, n); }
void SimpleFaceModelAdapter::Append_Nvidia_Landmark(uint16_t a) { nvidia_landmarks.push_back(a); }
// The right and left contours are separate lists, and nothing here keeps their lengths equal.
void SimpleFaceModelAdapter::Resize_Nvidia_Right_Contour(uint32_t n) { nvidia_right_contour.resize(n); }
uint32_t SimpleFaceModelAdapter::Nvidia_Right_Contour_Count() { return Count(nvidia_right_contour); }
uint16_t *SimpleFaceModelAdapter::Nvidia_Right_Contour(uint32_t n) { return Index_Storage(nvidia_right_contour, n); }
void SimpleFaceModelAdapter::Append_Nvidia_Right_Contour(uint16_t a) { nvidia_right_contour.push_back(a); }
void SimpleFaceModelAdapter::Resize_Nvidia_Left_Contour(uint32_t n) { nvidia_left_contour.resize(n); }
uint32_t SimpleFaceModelAdapter::Nvidia_Left_Contour_Count() { return Count(nvidia_left_contour); }
uint16_t *SimpleFaceModelAdapter::Nvidia_Left_Contour(uint32_t n) { return Index_Storage(nvidia_left_contour, n); }
void SimpleFaceModelAdapter::Append_Nvidia_Left_Contour(uint16_t a) { nvidia_left_contour.push_back(a); }

void SimpleFaceModelAdapter::Resize_Parts(uint32_t n) { parts.resize(n); }

// The part methods that take an index go through this check, so a bad one throws instead of
// reaching past the list. The reference is good until the next Resize_Parts.
SimpleFaceModelAdapter::Part_Record &SimpleFaceModelAdapter::Part_At(uint32_t index)
{
    if (index >= parts.size())
        throw std::out_of_range("face model part index out of range");
    return parts[index];
}

void SimpleFaceModelAdapter::Set_Part_Name(uint32_t index, const char *text)
{
    Part_At(index).name = text ? text : "";
}

void SimpleFaceModelAdapter::Set_Part_Material(uint32_t index, const char *text)
{
    Part_At(index).material = text ? text : "";
}

// The part's own index is stored with its ranges, and Get_Part later returns it. Name and material
// are set separately and stay untouched.
void SimpleFaceModelAdapter::Set_Part(uint32_t index, int32_t face_index, int32_t num_faces, int32_t vertex_index,
                                      int32_t num_vertices, int32_t smoothing_group)
{
    Part_Record &part = Part_At(index);
    part.partition_index = static_cast<int32_t>(index);
    part.face_index = face_index;
    part.num_faces = num_faces;
    part.vertex_index = vertex_index;
    part.num_vertices = num_vertices;
    part.smoothing_group = smoothing_group;
}

uint32_t SimpleFaceModelAdapter::Part_Count() { return static_cast<uint32_t>(parts.size()); }
const char *SimpleFaceModelAdapter::Part_Name(uint32_t index) { return Part_At(index).name.c_str(); }
const char *SimpleFaceModelAdapter::Part_Material(uint32_t index) { return Part_At(index).material.c_str(); }

// Any output pointer may be null, and that value is then skipped.
int32_t SimpleFaceModelAdapter::Get_Part(uint32_t index, int32_t *face_index, int32_t *num_faces,
                                         int32_t *vertex_index, int32_t *num_vertices, int32_t *smoothing_group)
{
    const Part_Record &part = Part_At(index);
    if (face_index)
        *face_index = part.face_index;
    if (num_faces)
        *num_faces = part.num_faces;
    if (vertex_index)
        *vertex_index = part.vertex_index;
    if (num_vertices)
        *num_vertices = part.num_vertices;
    if (smoothing_group)
        *smoothing_group = part.smoothing_group;
    // Only the low 16 bits are returned, so the result lies in 0..65535 and is never negative: a
    // stored 70000 comes back as 4464.
    return static_cast<uint16_t>(part.partition_index);
}
