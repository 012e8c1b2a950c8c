#include "K4A_Driver_Version.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

QString K4A_Body_Tracking_Version_Header(const QString &program_files)
{
    return program_files + "/Azure Kinect Body Tracking SDK/sdk/include/k4abtversion.h";
}

float K4A_Read_Body_Tracking_Version(const QString &header_path)
{
    QFile file(header_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0.0f;
    int major = 0, minor = 0, patch = 0;
    QTextStream in(&file);
    static const QRegularExpression spaces("\\s+");
    while (!in.atEnd())
    {
        const QStringList parts = in.readLine().split(spaces, Qt::SkipEmptyParts);
        if (parts.size() != 3)
            continue;
        const int value = parts[2].toInt(nullptr, 10);
        if (parts[1] == "K4ABT_VERSION_MAJOR")
            major = value;
        else if (parts[1] == "K4ABT_VERSION_MINOR")
            minor = value;
        else if (parts[1] == "K4ABT_VERSION_PATCH")
            patch = value;
    }
    return float(major) + float(minor) * 0.1f + float(patch) * 0.01f;
}
