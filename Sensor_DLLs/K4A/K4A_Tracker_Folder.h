#pragma once
// The body-tracking SDK's folder made the current directory and appended to PATH while the
// tracker is created; both are put back when the object goes, whatever the outcome.

#include <QByteArray>
#include <QString>

class K4A_Tracker_Folder {
public:
    // `folder`: where the SDK's libraries and model files are.
    explicit K4A_Tracker_Folder(const QString& folder);
    ~K4A_Tracker_Folder();
    K4A_Tracker_Folder(const K4A_Tracker_Folder&) = delete;
    K4A_Tracker_Folder& operator=(const K4A_Tracker_Folder&) = delete;

    // The SDK folder under a program-files root.
    static QString Under(const QString& program_files);

private:
    QString saved_directory;
    QByteArray saved_path;
    bool had_path;
};
