#pragma once
// One fused export frame: the merged points, mesh and stacked texture of all sensors.
// Copies share the lists until one of them is changed (Shared_List), so handing a frame to
// every exporter costs no copy of its points and mesh.
#include <QMetaType>
#include <cml/cml.h>

#include <cstdint>
#include <vector>

#include "Shared_List.h"

struct Fused_Data {
    int Frame_Number = -1;
    Shared_List<cml::vector3f> Points;        // metres times the fusion scale
    Shared_List<cml::vector2f> Point_UVs;     // (u right, v down) in the texture, 0..1
    Shared_List<cml::vector3f> Point_Colors;  // one per point UV, texel bytes / 255
    Shared_List<cml::vector3f> Mesh_Vertices;
    Shared_List<cml::vector2f> Mesh_UVs;      // one per mesh vertex
    Shared_List<int32_t> Face_Indices;        // 4 per face with Quads, else 3
    Shared_List<cml::vector3f> Face_Normals;  // one per face, unit length
    Shared_List<cml::vector3f> Vertex_Normals;
    Shared_List<cml::vector3f> Vertex_Colors;  // one per mesh UV
    bool Quads = true;
    // Width x height texels of 3 bytes, rows top to bottom. Owned by the data fuser: copies
    // borrow the pointer, which stays valid until the fuser's next fusion.
    unsigned char* Texture = nullptr;
    uint16_t Texture_Width = 0;
    uint16_t Texture_Height = 0;
    // No clip contributes to the frame: it is empty, and only the files kept for the whole
    // timeline get it, as an empty sample (the video a black frame) that keeps their later
    // samples on time.
    bool No_Clip = false;

    size_t Num_Faces() const { return Face_Indices.size() / (Quads ? 4 : 3); }
};

Q_DECLARE_METATYPE(Fused_Data)
