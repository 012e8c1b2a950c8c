#include "Exporter_SenseXR.h"

#include <QDir>

#include "Export_Common.h"
#include "Export_Log.h"
#include "Output_Settings.h"

Exporter_SenseXR::Exporter_SenseXR(QObject* parent) : Exporter_Base(parent), m_alembic(this), m_image(this) {}

QString Exporter_SenseXR::Texture_Folder_Of(const QString& archive_path) {
    return QString(archive_path).replace(QStringLiteral(".abc"), QStringLiteral("_ABC_TEXTURE"), Qt::CaseSensitive);
}

void Exporter_SenseXR::Set_Settings(const QString& archive_path, const Output_Settings& settings) {
    Archive_Path = archive_path;
    Texture_Folder = Texture_Folder_Of(archive_path);
    File_Name = settings.Output_Filename;
    Texture_Format = settings.Geom_SenseXR_Texture;

    Output_Settings fresh;
    fresh.Valid = settings.Valid;
    fresh.Output_Folder = settings.Output_Folder;
    fresh.Output_Filename = settings.Output_Filename;
    fresh.Geom_SenseXR = true;
    // The archive's samples are timed by the numbers the texture images carry.
    fresh.Export_Start_Frame = settings.First_Frame_Number;
    // Mesh with texture coordinates, no colours, turned axes, Ogawa; the fresh record's
    // 30 frames per second from the first frame's number, whatever the timeline's rate.
    m_alembic.Set_Settings(Archive_Path, fresh, true, true, 0, 4, 1, true);
    m_image.Set_Settings(Texture_Folder, fresh,
                         Texture_Format != 0 ? Exporter_FreeImage::PNG : Exporter_FreeImage::JPEG, true);
}

bool Exporter_SenseXR::Open_Archive() {
    if (!Texture_Folder.isEmpty() && !QDir().mkpath(Texture_Folder))
        Export_Log(3, "Couldn't create output folder:\t\t%s\n", To_Utf8(Texture_Folder).c_str());
    return m_alembic.Open_Archive();
}

bool Exporter_SenseXR::Close_Archive() {
    return m_alembic.Close_Archive();
}

bool Exporter_SenseXR::Export_Frame(Fused_Data data, FIBITMAP* bitmap, int width, int height) {
    return Answer(Write_Package(data, bitmap, width, height));
}

bool Exporter_SenseXR::Write_Package(const Fused_Data& data, FIBITMAP* bitmap, int width, int height) {
    if (Archive_Path.isEmpty() || Texture_Folder.isEmpty())
        return false;
    if (data.No_Clip)
        return m_alembic.Export_Frame(data);  // an empty sample, no texture
    // A frame without a mesh still goes to the archive, which keeps an empty sample for it
    // so that later samples stay on the times of their frames.
    const bool mesh = m_alembic.Export_Frame(data);
    if (data.Mesh_Vertices.empty())
        return false;
    const bool image = m_image.Export_Frame(bitmap, width, height, data.Frame_Number);
    if (mesh && image) {
        Log_Saved("SenseXR", Archive_Path);
        return true;
    }
    Export_Log(3, "Saving SenseXR:              %s\n", To_Utf8(Archive_Path).c_str());
    return false;
}
