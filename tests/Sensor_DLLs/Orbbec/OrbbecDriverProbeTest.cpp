// The wrapper's driver probe: four machine-wide registry keys in order, then an "Orbbec" folder
// under the program-files folder; the registry is the INI file named by ORBBEC_REGISTRY_FILE.
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QString>

#include "Device_Common.h"
#include "Log_Capture.h"
#include "Sensor_Orbbec.h"
#include "TempDir.h"

namespace {

const char* const Driver_Keys[] = {
    "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/obdrv4",
    "HKEY_LOCAL_MACHINE/DRIVERS/DriverDatabase/DriverPackages/obdrv4.inf_amd64_d0914d10345fbc0a",
    "HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/080B5C46E3255014603F1FA21F4622A1665C49A4",
    "HKEY_LOCAL_MACHINE/SOFTWARE/WOW6432Node/Microsoft/Windows/CurrentVersion/Uninstall/SensorDriver",
};

// An environment variable set for the life of the object, restored afterwards.
class Scoped_Environment {
public:
    Scoped_Environment(const char* name, const QByteArray& value)
        : name(name), had(qEnvironmentVariableIsSet(name)), saved(qgetenv(name)) {
        qputenv(name, value);
    }
    ~Scoped_Environment() {
        if (had) {
            qputenv(name, saved);
        } else {
            qunsetenv(name);
        }
    }

private:
    const char* name;
    bool had;
    QByteArray saved;
};

}  // namespace

TEST(OrbbecDriverProbe, AnyKeyWithAChildGroupOrTheProgramFolderFindsTheDrivers) {
    struct Case {
        const char* name;
        QString key;          // registry key written, with `child` under it
        bool child;           // a child group, else only a value
        bool program_folder;  // "<program files>/Orbbec" exists
        bool found;
    };
    const Case cases[] = {
        {"service key", Driver_Keys[0], true, false, true},
        {"driver package key", Driver_Keys[1], true, false, true},
        {"uninstall key", Driver_Keys[2], true, false, true},
        {"32-bit uninstall key", Driver_Keys[3], true, false, true},
        {"key with a value only", Driver_Keys[0], false, false, false},
        {"neighbouring key", "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/obdrv", true, false, false},
        {"program folder", QString(), false, true, true},
        {"nothing", QString(), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnel_test::TempDir dir;
        const QString registry = QString::fromStdString(dir.file("registry.ini"));
        if (!c.key.isEmpty()) {
            QSettings ini(registry, QSettings::IniFormat);
            ini.setValue(c.key + (c.child ? "/Enum/Count" : "/Start"), 1);
        }
        const QString programs = QString::fromStdString(dir.file("programs"));
        ASSERT_TRUE(QDir().mkpath(programs + (c.program_folder ? "/Orbbec" : "/Other")));
        Scoped_Environment registry_file("ORBBEC_REGISTRY_FILE", registry.toUtf8());
        Scoped_Environment program_files("PROGRAMFILES", programs.toUtf8());
        tarnel_test::Log_Capture log;
        float version = -1.0f;
        EXPECT_EQ(Probe_Driver_Installed<Sensor_Orbbec>(version), c.found);
        EXPECT_EQ(version, 0.0f);
        EXPECT_EQ(log.Count(1, "Orbbec drivers found"), c.found ? 1 : 0);
        if (!c.found) {
            EXPECT_TRUE(log.Lines().filter("drivers").isEmpty());
        }
    }
}

TEST(OrbbecDriverProbe, WithoutARegistryFileOnlyTheFolderCounts) {
    tarnel_test::TempDir dir;
    Scoped_Environment registry_file("ORBBEC_REGISTRY_FILE", QByteArray(dir.file("missing.ini").c_str()));
    Scoped_Environment program_files("PROGRAMFILES", QByteArray(dir.path().c_str()));
    float version = 1.0f;
    EXPECT_FALSE(Probe_Driver_Installed<Sensor_Orbbec>(version));
    EXPECT_EQ(version, 0.0f);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("Orbbec"))));
    EXPECT_TRUE(Probe_Driver_Installed<Sensor_Orbbec>(version));
}
