#pragma once

#include <cml/cml.h>

#include <cstdint>
#include <string>
#include <vector>

// One named run of faces and vertices of the face mesh.
struct Face_Model_Part
{
    int32_t face_index = 0;
    int32_t num_faces = 0;
    int32_t vertex_index = 0;
    int32_t num_vertices = 0;
    std::string name;
    std::string material;
    int32_t smoothing_group = -1;
};

// The working mesh of the face mesh: faces as index runs with per-vertex normals and the
// vertex-to-face adjacency.
struct Face_Model_Data
{
    std::vector<uint16_t> face_sizes;
    std::vector<cml::vector3f> vertices;
    std::vector<uint16_t> face_indices;
    std::vector<cml::vector2f> texture_coordinates;
    std::vector<uint16_t> texture_indices;
    std::vector<cml::vector3f> normals;
    std::vector<uint16_t> normal_indices;
    std::vector<cml::vector3f> face_normals;
    std::vector<Face_Model_Part> parts;
    std::vector<uint16_t> vertex_face_counts;
    std::vector<uint16_t> vertex_faces;
};
