#pragma once
// One Alembic archive per timeline: a transform "Tarnel_VoxelScope" with one shape below
// it, a polygon mesh (from the fused mesh) or a point set (from the fused points), one
// sample per exported frame on a uniform time sampling, optional texture coordinates and
// an optional "Cd" colour parameter. The export manager opens and closes the archive on
// its own thread; frames are written on the exporter's thread.
#include <atomic>
#include <memory>
#include <mutex>

#include <QString>
#include <cml/cml.h>

#include "Exporter_Base.h"
#include "Fused_Data.h"

struct Output_Settings;

class Exporter_Alembic : public Exporter_Base {
    Q_OBJECT
public:
    explicit Exporter_Alembic(QObject* parent = nullptr);
    ~Exporter_Alembic() override;

    // Vertex-colour mode: 0 no colours, 1 per vertex, 2 per face corner; any other value
    // keeps the previous choice. Frame rate and start frame come from the settings.
    void Set_Settings(const QString& path, const Output_Settings& settings, bool mesh_mode, bool texture_coordinates,
                      int vertex_colour_mode, int compression, int archive_kind, bool axis_conversion);

    // Creates the archive (and its folder) with the transform, the shape and the colour
    // parameter; false when the path is empty or the file cannot be created.
    bool Open_Archive();
    // Waits for a frame being written (at most 10 s), then finishes the file.
    bool Close_Archive();  // false when the archive could not be completed (it is removed)
    bool Is_Open() const { return m_open; }

    // Texture coordinate of a mesh vertex as written: flipped as configured, clamped to
    // 0..1 (NaN gives 0); (0, 0) for a vertex without one.
    cml::vector2f Flip_UV(const Fused_Data& data, int vertex) const;

    QString Path;
    bool Flip_U = true;
    bool Flip_V = true;
    bool Mesh_Mode = false;
    bool Write_UVs = false;
    bool Write_Colors = false;
    bool Face_Vertex_Colors = false;
    bool Axis_Conversion = false;
    int Compression = 4;  // the archive's compression hint is this minus 1
    int Archive_Kind = 1;  // 1 Ogawa; any other value asks for HDF5, written as Ogawa
    float Frame_Rate = 30.0f;
    int Start_Frame = 0;
    int Color_Scope = 3;  // 3 vertex, 4 face-varying

public slots:
    bool Export_Frame(Fused_Data data);

private:
    struct Archive_State;
    bool Write_Frame(const Fused_Data& data);
    bool Write_Mesh_Sample(const Fused_Data& data);
    bool Write_Points_Sample(const Fused_Data& data);
    void Discard_Archive(const char* reason);

    std::unique_ptr<Archive_State> m_state;
    std::mutex m_mutex;  // the archive: frames against open and close
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_busy{false};
};
