#pragma once
// Small pieces every exporter shares: views over the fused frame, the point test, colour
// bytes, image-sequence names, and opening and closing checked export files.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "Fused_Data.h"
#include "Valid_Point.h"

class Export_File;

// Read-only view of N packed vectors of D floats (cml::vector3f / vector2f lists).
template <int D>
struct Float_Span {
    const float* data = nullptr;
    std::size_t size = 0;

    const float* operator[](std::size_t i) const { return data + D * i; }
    bool empty() const { return size == 0; }

    template <typename Vec>
    static Float_Span Of(const std::vector<Vec>& list) {
        static_assert(sizeof(Vec) == D * sizeof(float), "packed float vectors expected");
        return {list.empty() ? nullptr : reinterpret_cast<const float*>(list.data()), list.size()};
    }
    template <typename Vec>
    static Float_Span Of(const Shared_List<Vec>& list) {
        return Of(list.vector());
    }
};
using Float3_Span = Float_Span<3>;
using Float2_Span = Float_Span<2>;

struct Int_Span {
    const std::int32_t* data = nullptr;
    std::size_t size = 0;

    static Int_Span Of(const std::vector<std::int32_t>& list) { return {list.data(), list.size()}; }
};

// A fused point cloud as the point writers see it.
struct Export_Points {
    Float3_Span points;
    Float3_Span colours;  // 0..1 per channel, one per point when not empty
    Float2_Span uvs;      // one per point when not empty
};

// A fused mesh as the mesh writers see it.
struct Export_Mesh {
    Float3_Span vertices;
    Float2_Span uvs;
    Float3_Span colours;
    Float3_Span normals;
    Int_Span indices;
    bool quads = true;

    int Corners() const { return quads ? 4 : 3; }
    std::size_t Face_Count() const { return indices.size / static_cast<std::size_t>(Corners()); }
    const std::int32_t* Face(std::size_t f) const { return indices.data + f * static_cast<std::size_t>(Corners()); }
    // Every corner indexes an existing vertex.
    bool Face_Is_Valid(std::size_t f) const {
        const std::int32_t* face = Face(f);
        for (int c = 0; c < Corners(); ++c)
            if (face[c] < 0 || static_cast<std::size_t>(face[c]) >= vertices.size)
                return false;
        return true;
    }
};

// Views of a fused frame's point cloud and mesh (no copies).
Export_Points Points_Of(const Fused_Data& data);
Export_Mesh Mesh_Of(const Fused_Data& data);

// Text of the maker line in the heads of the PLY and OBJ files.
extern const char* const Export_Maker_Comment;

// The shared point test (Exporter_Base::Is_Valid_Point_3D) on a packed x, y, z, inline for
// the writers' per-point loops: the same operations in the same order.
inline bool Export_Point_Is_Valid(const float* p) { return Is_Valid_Point_3D(p); }

std::size_t Count_Valid_Points(Float3_Span points);
// Valid points whose index also lies inside the colour list.
std::size_t Count_Valid_Coloured_Points(Float3_Span points, Float3_Span colours);

// A colour channel (nominally 0..1) as an 8-bit value: times 255, truncated toward zero,
// clamped to 0..255 (NaN gives 0) so that values above 1 never wrap.
inline int Colour_Byte(float channel) {
    float v = channel * 255.0f;
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<int>(v);
}

// Image sequence naming: 0 "%1%2.%3", 1 the same with five digits, 2 "%1%2%3", 3 the same
// with five digits, each followed by ".ext". Any other scheme gives an empty path.
QString Image_Sequence_Path(const QString& folder, const QString& name, int frame, int scheme,
                            const char* extension);

std::string To_Utf8(const QString& text);

// Creates the file; when it cannot, logs "Error opening <format> file: <path> (<reason>)"
// at the error level and answers false.
bool Open_Export_File(Export_File& file, const QString& path, const char* format_name);

// Closes a written file. On any create, write or close failure logs
// "Error writing <format> file: <path> (<reason>)" at level 3, removes the partial file and
// answers false; the caller then must not log it as saved.
bool Finish_Export_File(Export_File& file, const char* format_name);
