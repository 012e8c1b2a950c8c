#pragma once
// Merges the sensor frames of one export frame into one Fused_Data (stacked texture, points,
// grid or fused mesh, normals, sampled colours) and mixes a timeline's audio clips.
#include <QObject>
#include <QVector>
#include <cstring>
#include <functional>
#include <vector>

#include "Audio_Mix_Job.h"
#include "Fused_Data.h"
#include "Output_Settings.h"
#include "TVX_Frame_Data.h"

class DataFuser : public QObject {
    Q_OBJECT
public:
    // Builds the mesh of fusion methods 1 (TSDF) and 2 (Poisson) into the fused record and
    // reports progress in percent; false on failure. Installed by the owner of the solver.
    using Mesh_Builder = std::function<bool(int method, const std::vector<TVX_Frame_Data>& frames,
                                            const Meshing_Settings& settings, float scale,
                                            Fused_Data& fused, const std::function<void(int)>& progress)>;

    DataFuser();
    ~DataFuser() override;

    // Canvas used to normalise texture coordinates when the texture step does not run:
    // width = widest, height = sum of heights.
    void Set_Texture_Size(const QVector<int>& widths, const QVector<int>& heights);

    size_t Get_Num_Points() const { return m_fused.Points.size(); }
    size_t Get_Num_Polygons() const { return m_fused.Num_Faces(); }
    uint16_t Get_Texture_Width() const { return m_fused.Texture_Width; }
    uint16_t Get_Texture_Height() const { return m_fused.Texture_Height; }
    int Get_Canvas_Width() const { return m_canvas_width; }
    int Get_Canvas_Height() const { return m_canvas_height; }
    float Get_Texture_Scale() const { return m_texture_scale; }
    // Bytes a fused texture of the canvas set by Set_Texture_Size takes at scale (the
    // unscaled stack included when the scale resizes it).
    std::uint64_t Texture_Bytes(float scale) const;
    void Set_Texture_Scale(float scale) { m_texture_scale = scale; }
    const Meshing_Settings& Get_Meshing_Settings() const { return m_meshing; }
    void Set_Meshing_Settings(const Meshing_Settings& settings) { m_meshing = settings; }
    void Set_Mesh_Builder(Mesh_Builder builder) { m_mesh_builder = std::move(builder); }

    // Sizes the fuser-owned texture buffer (kept when the size is unchanged) and points the
    // working record at it; for a solver that bakes its own texture. Sides up to 65535.
    unsigned char* Allocate_Texture(int width, int height);

    // The working record of the last fusion (its texture stays owned by the fuser).
    const Fused_Data& Get_Fused_Data() const { return m_fused; }
    Fused_Data& Fused() { return m_fused; }

    // The point test of the fusion (points and face normals): not all zero, all finite,
    // x² + y² + z² at least 3e-6.
    static bool Is_Valid_Point(float x, float y, float z) {
        if (!Is_Finite(x) || !Is_Finite(y) || !Is_Finite(z))
            return false;
        const float squared = x * x + y * y + z * z;
        return double(squared) >= 3e-6;
    }

    // Face normals of the working mesh, then each face's normal copied to its vertices.
    void Compute_Mesh_Normals();

    // Cuts, resamples and averages the job's clips and writes them as one WAV file.
    bool Mix_Audio_Clips(Audio_Mix_Job job);  // false when no WAV file was written

    // The steps of Fuse_Data without the signal and the returned copy; the result is the
    // working record (Get_Fused_Data).
    void Fuse_Frame(int frame_number, const std::vector<TVX_Frame_Data>& frames, float scale, bool points,
                    bool mesh, bool texture, bool vertex_colors);

public slots:
    // Fuse_Frame, then On_Data_Fusing_Done and a copy of the working record (lists copied,
    // texture pointer shared).
    Fused_Data Fuse_Data(int frame_number, const std::vector<TVX_Frame_Data>& frames, float scale,
                         bool points, bool mesh, bool texture, bool vertex_colors);

signals:
    void On_Data_Fusing_Done(Fused_Data fused);
    void On_Meshing_Progress(int percent);

private:
    static bool Is_Finite(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return (bits & 0x7f800000u) != 0x7f800000u;
    }

    void Stack_Textures(const std::vector<TVX_Frame_Data>& frames);
    // With colours, the points' colours are sampled from the fused texture as they are fused.
    void Fuse_Points(const std::vector<TVX_Frame_Data>& frames, float scale, bool colours);
    void Build_Mesh(const std::vector<TVX_Frame_Data>& frames, float scale);
    void Merge_Grid_Meshes(const std::vector<TVX_Frame_Data>& frames, float scale);
    // The mesh vertices' colours and, with points, the points' colours.
    void Sample_Colors(bool points);
    void Clear_Mesh();

    float m_texture_scale = 0.5f;
    int m_canvas_width = 0;
    int m_canvas_height = 0;
    Fused_Data m_fused;
    std::vector<unsigned char> m_texture;  // pixels behind m_fused.Texture
    Meshing_Settings m_meshing;
    Mesh_Builder m_mesh_builder;
};

// Loop bodies of Compute_Mesh_Normals: run by every thread of one parallel region, each
// thread writing only its own share of the vertices, in face order.
void Copy_Face_Normals_Triangles(DataFuser& fuser);
void Copy_Face_Normals_Quads(DataFuser& fuser);
