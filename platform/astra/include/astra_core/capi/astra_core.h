#pragma once
// C interface of the Astra SDK's core for the subset the Orbbec Astra plug-in uses so far: status
// codes and initialisation. Initialisation is counted: each astra_initialize is matched by one
// astra_terminate, and the SDK stays up until the last terminate.

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ASTRA_STATUS_SUCCESS = 0,
    ASTRA_STATUS_INVALID_PARAMETER = 1,
    ASTRA_STATUS_DEVICE_ERROR = 2,
    ASTRA_STATUS_TIMEOUT = 3,
    ASTRA_STATUS_INVALID_PARAMETER_TOKEN = 4,
    ASTRA_STATUS_INVALID_OPERATION = 5,
    ASTRA_STATUS_INTERNAL_ERROR = 6,
    ASTRA_STATUS_UNINITIALIZED = 7,
} astra_status_t;

astra_status_t astra_initialize(void);
// ASTRA_STATUS_UNINITIALIZED when called more often than astra_initialize.
astra_status_t astra_terminate(void);

// Stand-in control, for tests (no counterpart in the SDK): whether the SDK is up.
int astra_stand_in_is_initialized(void);

#ifdef __cplusplus
}
#endif
