/*
 * Builds face-model files as byte strings, from single numbers up to a whole file. The number
 * helpers write the low byte first on any host, Chunk puts a tag and a size before a payload, and
 * larger builders nest chunks by passing one chunk's bytes as another's payload. File sets a
 * header before the finished chunks and Write stores the result. Make_Grid supplies a small mesh
 * whose arrays fit the shape and topology builders.
 */
#include "Face_Model_Fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

namespace face_model {

// 0x01020304 becomes the bytes 04 03 02 01.
std::string U32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string I32(int32_t value)
{
    // Copying the bits keeps negative numbers intact: -1 becomes four FF bytes.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return U32(bits);
}

std::string Floats(const std::vector<float> &values)
{
    std::string bytes;
    for (float value : values) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        bytes += U32(bits);
    }
    return bytes;
}

std::string U16s(const std::vector<uint16_t> &values)
{
    std::string bytes;
    for (uint16_t value : values) {
        bytes += char(value & 0xFF);
        bytes += char(value >> 8);
    }
    return bytes;
}

std::string Chunk(const std::string &tag, const std::string &payload)
{
    // The size counts the payload alone, without the eight bytes of tag and size. A longer tag is
    // cut to four characters but a shorter one is not padded, so callers must give at least four.
    return tag.substr(0, 4) + U32(uint32_t(payload.size())) + payload;
}

std::string Header(uint32_t header_size)
{
    std::string bytes = "NFAC" + U32(header_size) + "\xE4\x20\x10";
    // Signature and size field take 8 bytes and at least 8 more follow, so a small header_size
    // cannot cut off the three fixed bytes. The default gives 16 bytes, the last five zero; a
    // header_size of 2 is still written as 2 but also gives 16.
    bytes.resize(8 + std::max<uint32_t>(header_size, 8), '\0');
    return bytes;
}

std::string File(const std::vector<std::string> &chunks)
{
    std::string bytes = Header();
    for (const std::string &chunk : chunks)
        bytes += chunk;
    return bytes;
}

// Vertices are numbered row by row. Indices are 16 bits wide and the topology adds one, so neither
// vertices nor triangles may exceed 65535. A single row or column gives no triangles.
Grid Make_Grid(int columns, int rows, float spacing)
{
    Grid grid;
    grid.columns = columns;
    grid.rows = rows;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            grid.mean.insert(grid.mean.end(), {c * spacing, r * spacing, 0.0f});
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            // a and b are neighbours in one row, d and e lie below them in the next. Both
            // triangles share the diagonal a-e and run the same way round: a 2 x 2 grid gives (0,
            // 1, 3) and (0, 3, 2).
            const uint16_t a = uint16_t(r * columns + c), b = uint16_t(a + 1);
            const uint16_t d = uint16_t(a + columns), e = uint16_t(d + 1);
            grid.triangles.insert(grid.triangles.end(), {a, b, e, a, e, d});
        }
    // Faces on each side of every edge, 1-based.
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint16_t>> edges;
    for (int f = 0; f < grid.Triangle_Count(); ++f)
        for (int k = 0; k < 3; ++k) {
            // The two triangles at an edge walk it in opposite directions. Sorting the ends gives
            // both the same map key.
            uint16_t u = grid.triangles[3 * f + k], v = grid.triangles[3 * f + (k + 1) % 3];
            if (u > v)
                std::swap(u, v);
            edges[{u, v}].push_back(uint16_t(f + 1));
        }
    // Each edge adds two entries to both arrays, which keeps them parallel. In a 2 x 2 grid the
    // diagonal gives vertices 1, 4 with faces 1, 2, and the border edge 1, 2 gives faces 1, 0.
    for (const auto &edge : edges) {
        grid.edge_vertices.insert(grid.edge_vertices.end(),
                                  {uint16_t(edge.first.first + 1), uint16_t(edge.first.second + 1)});
        grid.edge_faces.push_back(edge.second[0]);
        grid.edge_faces.push_back(edge.second.size() > 1 ? edge.second[1] : 0);
    }
    return grid;
}

std::string Shape_Model(const std::vector<float> &mean, const std::vector<uint16_t> &triangles)
{
    return Chunk("MODL", Chunk("SHAP", Chunk("MEAN", Floats(mean)) + Chunk("TRNG", U16s(triangles))));
}

std::string Topology(const std::vector<uint16_t> &edge_vertices, const std::vector<uint16_t> &edge_faces)
{
    // The face chunk comes first, the reverse of the parameter order.
    return Chunk("TOPO", Chunk("AJFC", U16s(edge_faces)) + Chunk("AJVX", U16s(edge_vertices)));
}

std::string Blend_Shapes(const std::vector<std::string> &names, const std::vector<std::vector<float>> &shapes)
{
    // The lists may differ in length: the count follows the longer one, and an entry simply lacks
    // the chunk its shorter list cannot supply.
    std::string payload = U32(uint32_t(std::max(names.size(), shapes.size())));
    for (size_t i = 0; i < std::max(names.size(), shapes.size()); ++i) {
        if (i < names.size())
            payload += Chunk("NAME", names[i] + std::string(2, '\0'));
        if (i < shapes.size())
            payload += Chunk("SHAP", Floats(shapes[i]));
    }
    return Chunk("BLND", payload);
}

std::string Part_Chunk(const Part &part)
{
    // Six numbers without a tag or size of their own, 24 bytes, stand before the named chunks.
    const std::string block = I32(0) + I32(part.face_index) + I32(part.num_faces) + I32(part.vertex_index) +
                              I32(part.num_vertices) + I32(part.smoothing_group);
    return Chunk("PART", block + Chunk("NAME", part.name + '\0') + Chunk("MTRL", part.material + '\0'));
}

std::string Parts(const std::vector<Part> &parts)
{
    std::string payload = U32(uint32_t(parts.size()));
    for (const Part &part : parts)
        payload += Part_Chunk(part);
    return Chunk("PRTS", payload);
}

std::string Write(const std::string &path, const std::string &bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

} // namespace face_model
