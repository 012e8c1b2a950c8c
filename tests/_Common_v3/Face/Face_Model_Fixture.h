#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builders of small face-model files in the "NFAC" chunk layout.
namespace face_model {

std::string U32(uint32_t value);
std::string I32(int32_t value);
std::string Floats(const std::vector<float> &values);
std::string U16s(const std::vector<uint16_t> &values);
std::string Chunk(const std::string &tag, const std::string &payload);
// Signature, header size and the three fixed bytes, padded with zeros to 8 + header size.
std::string Header(uint32_t header_size = 8);
std::string File(const std::vector<std::string> &chunks);

// A flat grid mesh: columns x rows vertices at (x, y, 0) with the given spacing, two
// triangles per cell, and its edge topology (1-based vertex and face indices, 0 = none).
struct Grid
{
    int columns = 0, rows = 0;
    std::vector<float> mean;
    std::vector<uint16_t> triangles;
    std::vector<uint16_t> edge_vertices, edge_faces;

    int Vertex_Count() const { return columns * rows; }
    int Triangle_Count() const { return int(triangles.size() / 3); }
};
Grid Make_Grid(int columns, int rows, float spacing);

struct Part
{
    int32_t face_index = 0, num_faces = 0, vertex_index = 0, num_vertices = 0, smoothing_group = 0;
    std::string name, material;
};

std::string Shape_Model(const std::vector<float> &mean, const std::vector<uint16_t> &triangles);
std::string Topology(const std::vector<uint16_t> &edge_vertices, const std::vector<uint16_t> &edge_faces);
std::string Blend_Shapes(const std::vector<std::string> &names, const std::vector<std::vector<float>> &shapes);
std::string Part_Chunk(const Part &part);
std::string Parts(const std::vector<Part> &parts);

// Writes bytes to a file and returns its path.
std::string Write(const std::string &path, const std::string &bytes);

} // namespace face_model
