#include "K4A_Tracker_Folder.h"

#include <QDir>
#include <QFile>

K4A_Tracker_Folder::K4A_Tracker_Folder(const QString& folder)
    : saved_directory(QDir::currentPath()), saved_path(qgetenv("PATH")), had_path(qEnvironmentVariableIsSet("PATH")) {
    QDir::setCurrent(folder);
    qputenv("PATH", saved_path + QDir::listSeparator().toLatin1() + QFile::encodeName(QDir::toNativeSeparators(folder)));
}

K4A_Tracker_Folder::~K4A_Tracker_Folder() {
    QDir::setCurrent(saved_directory);
    if (had_path)
        qputenv("PATH", saved_path);
    else
        qunsetenv("PATH");
}

QString K4A_Tracker_Folder::Under(const QString& program_files) {
    return QDir(program_files).filePath("Azure Kinect Body Tracking SDK/sdk/windows-desktop/amd64/release/bin");
}
