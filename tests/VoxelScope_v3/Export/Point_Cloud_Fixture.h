#pragma once
// What the E57 and LAS exporter tests share: the independent readers of the platform layer
// tests and the log capture.
#include "../../platform/e57/E57_Readers.h"
#include "../../platform/las/LAS_Readers.h"
#include "Log_Capture.h"

#include <gtest/gtest.h>

#include <string>

#include "Export_Common.h"
#include "Output_Settings.h"
#include "TempDir.h"

// An exporter writing frames named "take" into a temporary folder.
template <typename Exporter>
struct Point_File_Export : ::testing::Test {
    tarnel_test::TempDir dir;
    Exporter exporter;

    void SetUp() override {
        Output_Settings settings;
        settings.Output_Filename = "take";
        exporter.Set_Settings(QString::fromStdString(dir.path() + "/"), settings);
    }
    std::string Frame_Path(int frame, const char* extension) const {
        return To_Utf8(Exporter_Base::Frame_File_Path(exporter.Output_Folder, exporter.Base_Name, frame, extension));
    }
};
