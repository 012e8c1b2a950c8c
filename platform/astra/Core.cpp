// Counted initialisation of the Astra SDK stand-in.
#include <mutex>

#include "astra_core/capi/astra_core.h"

namespace {

std::mutex& Core_Mutex() {
    static std::mutex mutex;
    return mutex;
}

int& Init_Count() {
    static int count = 0;
    return count;
}

}  // namespace

astra_status_t astra_initialize(void) {
    std::lock_guard<std::mutex> lock(Core_Mutex());
    ++Init_Count();
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_terminate(void) {
    std::lock_guard<std::mutex> lock(Core_Mutex());
    if (Init_Count() == 0) return ASTRA_STATUS_UNINITIALIZED;
    --Init_Count();
    return ASTRA_STATUS_SUCCESS;
}

int astra_stand_in_is_initialized(void) {
    std::lock_guard<std::mutex> lock(Core_Mutex());
    return Init_Count() > 0 ? 1 : 0;
}
