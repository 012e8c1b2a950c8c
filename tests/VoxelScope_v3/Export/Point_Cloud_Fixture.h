#pragma once
// What the E57 and LAS exporter tests share: the independent readers of the platform layer
// tests and the log capture.
#include "../../platform/e57/E57_Readers.h"
#include "../../platform/las/LAS_Readers.h"
#include "Log_Capture.h"
