#pragma once
// C interface of the Astra SDK's core, for the subset the Orbbec Astra plug-in uses: status codes,
// counted initialisation, stream sets opened by URI, readers with their streams, frame-ready
// callbacks and the update pump.
//
// Initialisation is counted: each astra_initialize is matched by one astra_terminate, and the SDK
// stays up until the last terminate. astra_update runs the frame-ready callbacks on the caller's
// thread, at most one composite frame per reader and call.

#include <stdint.h>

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

typedef enum {
    ASTRA_STREAM_DEPTH = 1,
    ASTRA_STREAM_COLOR = 2,
    ASTRA_STREAM_INFRARED = 3,
    ASTRA_STREAM_BODY = 5,
    ASTRA_STREAM_POINT = 7,
} astra_stream_type_t;

typedef struct astra_streamset_impl* astra_streamsetconnection_t;
typedef struct astra_reader_impl* astra_reader_t;
typedef struct astra_stream_impl* astra_streamconnection_t;
typedef struct astra_frame_impl* astra_reader_frame_t;
typedef struct astra_callback_impl* astra_reader_callback_id_t;

typedef void (*astra_frame_ready_callback_t)(void* client_tag, astra_reader_t reader, astra_reader_frame_t frame);

astra_status_t astra_initialize(void);
// ASTRA_STATUS_UNINITIALIZED when called more often than astra_initialize.
astra_status_t astra_terminate(void);

// Opens the stream set of a URI "device/sensor<N>" for the N-th configured device; the handle is
// null (and the status not 0) for any other URI, before initialisation or when opening fails.
astra_status_t astra_streamset_open(const char* uri, astra_streamsetconnection_t* stream_set);
astra_status_t astra_streamset_close(astra_streamsetconnection_t* stream_set);

astra_status_t astra_reader_create(astra_streamsetconnection_t stream_set, astra_reader_t* reader);
astra_status_t astra_reader_destroy(astra_reader_t* reader);
// The reader's stream of a type (the handle exists whether or not the device offers it).
astra_status_t astra_reader_get_stream(astra_reader_t reader, astra_stream_type_t type,
                                       astra_streamconnection_t* stream);

// Whether the device offers the stream (1) or not (0).
astra_status_t astra_stream_is_available(astra_streamconnection_t stream, int* available);
astra_status_t astra_stream_start(astra_streamconnection_t stream);
astra_status_t astra_stream_stop(astra_streamconnection_t stream);

astra_status_t astra_reader_register_frame_ready_callback(astra_reader_t reader, astra_frame_ready_callback_t callback,
                                                          void* client_tag, astra_reader_callback_id_t* id);
// Returns once no call of that callback runs any more.
astra_status_t astra_reader_unregister_frame_ready_callback(astra_reader_callback_id_t* id);

// Delivers the newest frame of every reader with callbacks, on the caller's thread.
astra_status_t astra_update(void);

// Stand-in control, for tests (no counterpart in the SDK): whether the SDK is up.
int astra_stand_in_is_initialized(void);

#ifdef __cplusplus
}
#endif
