#pragma once
// Point Cloud Data files of the fused points, one per frame: uncompressed binary written
// directly, ASCII and compressed binary through Open3D's PCD writer.
#include <QString>

#include "Export_Common.h"
#include "Exporter_Base.h"
#include "Fused_Data.h"

struct Output_Settings;

class Exporter_PCD : public Exporter_Base {
    Q_OBJECT
public:
    explicit Exporter_PCD(QObject* parent = nullptr);

    void Set_Settings(const QString& folder, const Output_Settings& settings);

    QString Output_Folder;  // ends in "/"
    QString Base_Name;
    bool Write_Colors = false;
    bool ASCII = true;
    bool Compressed = true;

public slots:
    bool Export_Frame(Fused_Data data);

private:
    bool Write_File(const Fused_Data& data);
    bool Write_Binary(const QString& path, const Export_Points& points, bool colours);
    bool Write_Through_Open3D(const QString& path, const Export_Points& points, bool colours);
};
