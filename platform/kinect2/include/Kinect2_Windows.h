// Windows types, status codes and kernel-object services used with the Kinect v2 interfaces:
// events, mutexes, threads and waits on them, sleeps and the tick count. Handles are small
// integers into one process-wide table; an SDK waitable handle is such a handle, so
// WaitForSingleObject(reinterpret_cast<HANDLE>(waitable), ms) waits on it.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t UINT16;
typedef uint16_t USHORT;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uint64_t ULONGLONG;
typedef int64_t INT64;
typedef intptr_t INT_PTR;
typedef wchar_t WCHAR;
typedef void* HANDLE;
typedef void* LPVOID;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

namespace k2win {

// Event: manual-reset stays signalled until ResetEvent; auto-reset releases one waiter.
// The security attributes and the name are accepted and ignored (events are unnamed).
HANDLE CreateEvent(void* security, BOOL manual_reset, BOOL initial_state, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Recursive mutex owned by the thread that waited on it; initial_owner takes it at once.
HANDLE CreateMutex(void* security, BOOL initial_owner, const wchar_t* name);
BOOL ReleaseMutex(HANDLE mutex);

// Thread running start(parameter); its handle is signalled once the routine returned.
// Closing the handle of a running thread leaves the thread running.
HANDLE CreateThread(void* security, size_t stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creation_flags, DWORD* thread_id);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);

// WAIT_OBJECT_0 when signalled (an auto-reset event is reset, a mutex is taken), WAIT_TIMEOUT,
// or WAIT_FAILED for an unknown or closed handle.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);
// Any (wait_all false): WAIT_OBJECT_0 + index of the first signalled handle; all: WAIT_OBJECT_0
// once every handle is signalled at the same time. WAIT_TIMEOUT or WAIT_FAILED otherwise.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms);
BOOL CloseHandle(HANDLE handle);

void Sleep(DWORD milliseconds);
// Milliseconds of the monotonic clock.
ULONGLONG GetTickCount64();

// Kernel objects still open (events, mutexes, threads): for leak checks in tests.
size_t Open_Handle_Count();

}  // namespace k2win

using k2win::CloseHandle;
using k2win::CreateEvent;
using k2win::CreateMutex;
using k2win::CreateThread;
using k2win::GetExitCodeThread;
using k2win::GetTickCount64;
using k2win::ReleaseMutex;
using k2win::ResetEvent;
using k2win::SetEvent;
using k2win::Sleep;
using k2win::WaitForMultipleObjects;
using k2win::WaitForSingleObject;
