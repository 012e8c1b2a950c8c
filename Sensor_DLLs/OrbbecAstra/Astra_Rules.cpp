#include "Astra_Rules.h"

QString Astra_Status_To_String(astra_status_t status) {
    switch (status) {
        case ASTRA_STATUS_SUCCESS: return "Success";
        case ASTRA_STATUS_INVALID_PARAMETER: return "Invalid parameter";
        case ASTRA_STATUS_DEVICE_ERROR: return "Device error";
        case ASTRA_STATUS_TIMEOUT: return "Timeout";
        case ASTRA_STATUS_INVALID_PARAMETER_TOKEN: return "Invalid parameter token";
        case ASTRA_STATUS_INVALID_OPERATION: return "Invalid operation";
        case ASTRA_STATUS_INTERNAL_ERROR: return "Internal error";
        case ASTRA_STATUS_UNINITIALIZED: return "Uninitialized";
    }
    return "Unknown";
}
