/*
 * Stores a parsed face model in public vectors. zFace_Mesh hands its instance to
 * Read_Face_Model_File, whose result arrives through the FaceIOAdapter overrides, and then reads
 * the fields directly. The vertex count is the length of shape_mean, and the other lists are
 * checked against it before the mesh uses them. A pointer into one of these vectors holds until
 * that vector is next resized or appended to, so size a list before taking its pointer.
 */
#pragma once

#include "FaceIOAdapter.h"

#include <cml/cml.h>

#include <array>
#include <string>
#include <vector>

// The face mesh's sink of the face-model file: keeps the shape model, triangles, blend
// shapes, landmark and contour mappings, edge topology and parts; drops the colour model
// and the texture coordinates. Part operations throw std::out_of_range for an index at
// or beyond the part count.
class SimpleFaceModelAdapter final : public FaceIOAdapter
{
public:
    struct Blend_Shape_Record
    {
        std::string name;
        // Offsets from the mean shape, one per vertex. The mesh adds weight times offset, so a
        // shape with fewer values than shape_mean makes it refuse the model, while surplus values
        // are ignored.
        std::vector<cml::vector3f> values;
    };

    // One named run of faces and vertices. The mesh copies the ranges and both strings but uses
    // neither partition_index nor smoothing_group.
    struct Part_Record
    {
        int32_t partition_index = 0;
        // Zero-based start in triangles. One part with a negative start, or a start at or past the
        // triangle count, makes the mesh ignore the whole part list.
        int32_t face_index = 0;
        int32_t num_faces = 1;
        int32_t vertex_index = 0;
        int32_t num_vertices = 1;
        int32_t smoothing_group = -1;
        std::string name;
        std::string material;
    };

    SimpleFaceModelAdapter();
    ~SimpleFaceModelAdapter() = default;

    uint32_t Shape_Mean_Size() override;
    uint32_t Shape_Basis_Size() override;
    uint32_t Shape_Mode_Count() override;
    uint32_t Shape_Eigenvalue_Count() override;
    float *Shape_Mean(uint32_t n) override;
    float *Shape_Basis(uint32_t mode_size, uint32_t mode_count) override;
    float *Shape_Eigenvalues(uint32_t n) override;

    void Resize_Triangles(uint32_t n) override;
    uint32_t Triangle_Index_Count() override;
    uint16_t *Triangles(uint32_t n) override;

    void Resize_Blend_Shapes(uint32_t n) override;
    void Set_Blend_Shape_Name(uint32_t index, const char *text) override;
    uint32_t Blend_Shape_Count() override;
    const char *Blend_Shape_Name(uint32_t index) override;
    uint32_t Blend_Shape_Size(uint32_t index) override;
    float *Blend_Shape(uint32_t index, uint32_t n) override;

    void Resize_Ibug_Landmarks(uint32_t n) override;
    uint32_t Ibug_Landmark_Count() override;
    uint16_t *Ibug_Landmarks(uint32_t n) override;
    void Append_Ibug_Landmark_Pair(uint16_t a, uint16_t b) override;
    void Append_Ibug_Landmark(uint16_t a) override;
    uint32_t Ibug_Right_Contour_Count() override;
    uint16_t *Ibug_Right_Contour(uint32_t n) override;
    uint32_t Ibug_Left_Contour_Count() override;
    uint16_t *Ibug_Left_Contour(uint32_t n) override;

    void Resize_Model_Right_Contour(uint32_t n) override;
    uint32_t Model_Right_Contour_Count() override;
    uint16_t *Model_Right_Contour(uint32_t n) override;
    void Append_Model_Right_Contour(uint16_t a) override;
    void Resize_Model_Left_Contour(uint32_t n) override;
    uint32_t Model_Left_Contour_Count() override;
    uint16_t *Model_Left_Contour(uint32_t n) override;
    void Append_Model_Left_Contour(uint16_t a) override;

    void Resize_Adjacent_Faces(uint32_t n) override;
    uint32_t Adjacent_Face_Count() override;
    uint16_t *Adjacent_Faces(uint32_t n) override;
    void Append_Adjacent_Face(uint16_t a) override;
    void Append_Adjacent_Face_Pair(uint16_t a, uint16_t b) override;
    void Resize_Adjacent_Vertices(uint32_t n) override;
    uint32_t Adjacent_Vertex_Count() override;
    uint16_t *Adjacent_Vertices(uint32_t n) override;
    void Append_Adjacent_Vertex(uint16_t a) override;
    void Append_Adjacent_Vertex_Pair(uint16_t a, uint16_t b) override;

    void Resize_Nvidia_Landmarks(uint32_t n) override;
    uint32_t Nvidia_Landmark_Count() override;
    uint16_t *Nvidia_Landmarks(uint32_t n) override;
    void Append_Nvidia_Landmark(uint16_t a) override;
    void Resize_Nvidia_Right_Contour(uint32_t n) override;
    uint32_t Nvidia_Right_Contour_Count() override;
    uint16_t *Nvidia_Right_Contour(uint32_t n) override;
    void Append_Nvidia_Right_Contour(uint16_t a) override;
    void Resize_Nvidia_Left_Contour(uint32_t n) override;
    uint32_t Nvidia_Left_Contour_Count() override;
    uint16_t *Nvidia_Left_Contour(uint32_t n) override;
    void Append_Nvidia_Left_Contour(uint16_t a) override;

    void Resize_Parts(uint32_t n) override;
    void Set_Part_Name(uint32_t index, const char *text) override;
    void Set_Part_Material(uint32_t index, const char *text) override;
    void Set_Part(uint32_t index, int32_t face_index, int32_t num_faces, int32_t vertex_index,
                  int32_t num_vertices, int32_t smoothing_group) override;
    uint32_t Part_Count() override;
    const char *Part_Name(uint32_t index) override;
    const char *Part_Material(uint32_t index) override;
    int32_t Get_Part(uint32_t index, int32_t *face_index, int32_t *num_faces, int32_t *vertex_index,
                     int32_t *num_vertices, int32_t *smoothing_group) override;

    std::vector<cml::vector3f> shape_mean;
    std::vector<cml::vector3f> shape_basis;
    std::vector<float> shape_eigenvalues;
    // Zero-based vertex indices, unlike the adjacency lists below. Each must be less than
    // shape_mean.size().
    std::vector<std::array<uint16_t, 3>> triangles;
    // Order matters: shape j is driven by weight j of the expression table.
    std::vector<Blend_Shape_Record> blend_shapes;
    std::vector<uint16_t> ibug_landmarks;
    // The ibug contours have a fixed eight entries, so they have no resize or append calls, unlike
    // the model and nvidia contours.
    std::array<uint16_t, 8> ibug_right_contour;
    std::array<uint16_t, 8> ibug_left_contour;
    std::vector<uint16_t> model_right_contour;
    std::vector<uint16_t> model_left_contour;
    // Two entries per edge, the faces on its sides. Numbers are one-based and 0 means no face
    // there. It runs parallel to adjacent_vertices, and the mesh refuses to load when the lengths
    // differ.
    std::vector<uint16_t> adjacent_faces;
    // Two entries per edge, its end vertices, also one-based: entry 1 is shape_mean[0].
    std::vector<uint16_t> adjacent_vertices;
    std::vector<uint16_t> nvidia_landmarks;
    std::vector<uint16_t> nvidia_right_contour;
    std::vector<uint16_t> nvidia_left_contour;
    std::vector<Part_Record> parts;

private:
    // The returned reference points into parts, so it must not be kept across Resize_Parts.
    Part_Record &Part_At(uint32_t index);
};
