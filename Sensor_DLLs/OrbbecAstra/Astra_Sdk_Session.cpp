#include "Astra_Sdk_Session.h"

#include "astra_core/capi/astra_core.h"
#include "zLogger.h"

bool Astra_Sdk_Session::Open() {
    if (open) return true;
    if (astra_initialize() != ASTRA_STATUS_SUCCESS) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "Error initializing Orbbec drivers\n");
        return false;
    }
    open = true;
    return true;
}

void Astra_Sdk_Session::Close() {
    if (!open) return;
    astra_terminate();
    open = false;
}
