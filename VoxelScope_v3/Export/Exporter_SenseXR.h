#pragma once
// SenseXR package: the fused meshes of a timeline in one Alembic archive (output folder +
// name + ".abc"; positions turned to (-z, -x, y), texture coordinates per face corner,
// 30 samples per second from 0) and one texture image per frame in the companion folder
// (the archive path with ".abc" replaced by "_ABC_TEXTURE").
#include <QString>

#include "Exporter_Alembic.h"
#include "Exporter_Base.h"
#include "Exporter_FreeImage.h"
#include "Fused_Data.h"

struct FIBITMAP;
struct Output_Settings;

class Exporter_SenseXR : public Exporter_Base {
    Q_OBJECT
public:
    explicit Exporter_SenseXR(QObject* parent = nullptr);

    // Configures the contained writers from a fresh default record that takes only the
    // folder, the file name and the package's own choices from the settings.
    void Set_Settings(const QString& archive_path, const Output_Settings& settings);
    // The companion folder of an archive path.
    static QString Texture_Folder_Of(const QString& archive_path);

    bool Open_Archive();
    bool Close_Archive();

    QString Archive_Path;
    QString Texture_Folder;
    QString File_Name;
    int Texture_Format = 0;  // 0 JPEG, other PNG

    Exporter_Alembic& Alembic() { return m_alembic; }
    Exporter_FreeImage& Image() { return m_image; }

public slots:
    bool Export_Frame(Fused_Data data, FIBITMAP* bitmap, int width, int height);

private:
    bool Write_Package(const Fused_Data& data, FIBITMAP* bitmap, int width, int height);

    Exporter_Alembic m_alembic;
    Exporter_FreeImage m_image;
};
