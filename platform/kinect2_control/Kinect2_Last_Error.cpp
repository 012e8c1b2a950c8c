#include "Kinect2_Last_Error.h"

namespace k2 {

namespace {
thread_local uint32_t t_last_error = ERROR_SUCCESS;
}

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t code) { t_last_error = code; }

}  // namespace k2
