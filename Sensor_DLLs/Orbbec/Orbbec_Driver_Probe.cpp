/*
 * Looks for signs of an installed driver and stops at the first one found, trying the registry
 * keys in order before the program folder. Nothing is cached, so each call looks again.
 */
#include "Orbbec_Driver_Probe.h"

#include <QDir>
#include <QSettings>
#include <QString>

namespace {

const char* const Keys[] = {
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\obdrv4",
    "HKEY_LOCAL_MACHINE\\DRIVERS\\DriverDatabase\\DriverPackages\\obdrv4.inf_amd64_d0914d10345fbc0a",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "080B5C46E3255014603F1FA21F4622A1665C49A4",
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SensorDriver",
};

}  // namespace

bool Orbbec_Driver_Probe::Driver_Found() {
    for (const char* key : Keys) {
        if (Key_Has_Child_Group(key)) return true;
    }
    return Program_Folder_Exists();
}

bool Orbbec_Driver_Probe::Key_Has_Child_Group(const char* key) {
    const QString file = qEnvironmentVariable("ORBBEC_REGISTRY_FILE");
    // Without the file every key counts as absent, and the program folder alone decides.
    if (file.isEmpty() || !QFile::exists(file)) return false;
    QSettings registry(file, QSettings::IniFormat);
    // QSettings separates nested groups with a forward slash, so the key's backslashes are
    // replaced before the lookup.
    registry.beginGroup(QString(key).replace('\\', '/'));
    return !registry.childGroups().isEmpty();
}

bool Orbbec_Driver_Probe::Program_Folder_Exists() {
    QString root = qEnvironmentVariable("PROGRAMFILES");
    if (root.isEmpty()) root = "/opt";
    return QDir(root + "/Orbbec").exists();
}
