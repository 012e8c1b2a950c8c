// Counted initialisation of the Astra SDK stand-in.
#include "Internals.h"

namespace astra_stand_in {

namespace {

int& Init_Count() {
    static int count = 0;
    return count;
}

}  // namespace

std::recursive_mutex& Sdk_Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Takes no lock itself: callers hold Sdk_Mutex() while they read the count.
bool Is_Initialized() { return Init_Count() > 0; }

}  // namespace astra_stand_in

using namespace astra_stand_in;

astra_status_t astra_initialize(void) {
    // The first device with a non-zero initialize_error decides the result, and the count then
    // stays unchanged.
    for (const Configured_Device& device : Configured_Devices()) {
        if (device.extras.initialize_error != 0) return static_cast<astra_status_t>(device.extras.initialize_error);
    }
    std::lock_guard<std::recursive_mutex> lock(Sdk_Mutex());
    ++Init_Count();
    return ASTRA_STATUS_SUCCESS;
}

astra_status_t astra_terminate(void) {
    std::lock_guard<std::recursive_mutex> lock(Sdk_Mutex());
    // Keeps the count from going below zero; the SDK stays up until the calls to astra_initialize
    // are matched.
    if (Init_Count() == 0) return ASTRA_STATUS_UNINITIALIZED;
    --Init_Count();
    return ASTRA_STATUS_SUCCESS;
}

int astra_stand_in_is_initialized(void) {
    std::lock_guard<std::recursive_mutex> lock(Sdk_Mutex());
    return Is_Initialized() ? 1 : 0;
}
