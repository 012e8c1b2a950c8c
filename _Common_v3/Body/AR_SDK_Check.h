// The AR SDK checks of one tracker kind: SDK folder and version (each check object keeps the
// version it read last), and whether a GPU description names an RTX adapter.
#pragma once

#include <QString>

#include <atomic>

class AR_SDK_Check {
public:
    static constexpr float Required_Version = 0.82f;

    // Reads the SDK's version.h and stores the version; 0 when it can't be read (the stored
    // version then stays). The version line is logged once per process across all checks.
    float Read_Version(bool log_version);
    // The SDK folder exists, the stored version is at least the required one and the
    // libraries load.
    bool Is_Available(bool log_version);
    float Stored_Version() const { return stored_version; }

private:
    std::atomic<float> stored_version{0.0f};
};

// Whether the description names an RTX adapter. An empty description is replaced by the
// primary display adapter, or when that is empty by the system's GPU description.
bool Description_Names_RTX(QString description);
