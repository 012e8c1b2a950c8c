/*
 * Provides Win32-style events, mutexes, threads and waits on top of the C++ standard library. A
 * handle is a number that keys a shared object in one table: the create calls insert it,
 * CloseHandle erases it, and the other handle calls look it up under the table's lock. A change
 * that may let a wait succeed wakes all waiters, and each re-tests its own objects. The winner
 * applies the wait's side effect before giving up the lock, so one auto-reset signal releases one
 * wait.
 */
#include "Kinect2_Windows.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace k2win {
namespace {

enum class Kind { Event, Mutex, Thread };

struct Object {
    Kind kind = Kind::Event;
    bool manual_reset = false;
    // Used by events and threads; for a thread it means the routine has returned. A mutex is
    // judged by its depth and owner.
    bool signalled = false;
    // Mutex: owning thread and recursion depth.
    std::thread::id owner;
    int depth = 0;
    // Thread: the routine's thread and its exit code.
    std::thread thread;
    DWORD exit_code = 0;
};

// Every kernel object behind one lock and one condition: waits on several objects at once
// stay simple, and the handful of objects a sensor uses keeps the contention low.
struct Table {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<intptr_t, std::shared_ptr<Object>> objects;
    // Only ever counts up, so handles run 0x100, 0x104, 0x108 and a closed one is not handed out
    // again. Starting above 0 keeps them distinct from null.
    intptr_t next = 0x100;
};

Table& The_Table() {
    static Table* table = new Table;  // outlives threads still running at exit
    return *table;
}

intptr_t Key(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

HANDLE Insert(std::shared_ptr<Object> object) {
    Table& t = The_Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const intptr_t key = t.next;
    t.next += 4;
    t.objects[key] = std::move(object);
    return reinterpret_cast<HANDLE>(key);
}

// The caller must hold the table lock. The returned pointer keeps the object alive even if its
// handle is closed meanwhile.
std::shared_ptr<Object> Find_Locked(Table& t, HANDLE handle) {
    auto it = t.objects.find(Key(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool Is_Signalled(const Object& o) {
    // The owner passes too, which makes the mutex recursive.
    if (o.kind == Kind::Mutex) return o.depth == 0 || o.owner == std::this_thread::get_id();
    return o.signalled;
}

// The side effect of a successful wait: auto-reset events reset, mutexes are taken.
void Consume(Object& o) {
    // Manual-reset events and finished threads stay signalled, so later waits on them succeed at
    // once.
    if (o.kind == Kind::Event && !o.manual_reset) o.signalled = false;
    if (o.kind == Kind::Mutex) {
        o.owner = std::this_thread::get_id();
        ++o.depth;
    }
}

// Waits under the table lock until ready() or the time-out; true when ready.
template <class Ready>
bool Wait_Until(Table& t, std::unique_lock<std::mutex>& lock, DWORD timeout_ms, Ready ready) {
    if (timeout_ms == INFINITE) {
        t.changed.wait(lock, ready);
        return true;
    }
    // The predicate is tested before any sleep, so a time-out of 0 is a plain poll.
    return t.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

HANDLE CreateEvent(void*, BOOL manual_reset, BOOL initial_state, const wchar_t*) {
    auto o = std::make_shared<Object>();
    o->kind = Kind::Event;
    o->manual_reset = manual_reset != 0;
    o->signalled = initial_state != 0;
    return Insert(std::move(o));
}

static BOOL Set_Event_State(HANDLE event, bool state) {
    Table& t = The_Table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto o = Find_Locked(t, event);
        if (!o || o->kind != Kind::Event) return FALSE;
        o->signalled = state;
    }
    // Clearing an event cannot complete a wait, so only setting it wakes the waiters. All are
    // woken because the condition is shared, and a single wake could reach a thread waiting for
    // something else.
    if (state) t.changed.notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE event) { return Set_Event_State(event, true); }
BOOL ResetEvent(HANDLE event) { return Set_Event_State(event, false); }

HANDLE CreateMutex(void*, BOOL initial_owner, const wchar_t*) {
    auto o = std::make_shared<Object>();
    o->kind = Kind::Mutex;
    if (initial_owner) {
        o->owner = std::this_thread::get_id();
        o->depth = 1;
    }
    return Insert(std::move(o));
}

BOOL ReleaseMutex(HANDLE mutex) {
    Table& t = The_Table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto o = Find_Locked(t, mutex);
        if (!o || o->kind != Kind::Mutex || o->depth == 0 || o->owner != std::this_thread::get_id()) return FALSE;
        // A mutex taken twice has depth 2: the first release leaves it owned at 1, the second
        // frees it for other threads.
        if (--o->depth == 0) o->owner = std::thread::id();
    }
    t.changed.notify_all();
    return TRUE;
}

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD, DWORD* thread_id) {
    if (!start) return nullptr;
    auto o = std::make_shared<Object>();
    o->kind = Kind::Thread;
    HANDLE handle = Insert(o);
    Table& t = The_Table();
    std::lock_guard<std::mutex> lock(t.mutex);  // the thread records its end only after this
    // The lambda holds its own reference, so the exit code has somewhere to go even after the
    // handle is closed.
    o->thread = std::thread([o, start, parameter] {
        const DWORD code = start(parameter);
        Table& table = The_Table();
        {
            std::lock_guard<std::mutex> inner(table.mutex);
            o->exit_code = code;
            o->signalled = true;
        }
        table.changed.notify_all();
    });
    // A hash narrowed to a DWORD; no call here looks a thread up by it.
    if (thread_id) *thread_id = static_cast<DWORD>(std::hash<std::thread::id>()(o->thread.get_id()));
    return handle;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
    // A routine that itself returns 259 looks as if it were still running; a wait on the handle
    // tells the two apart.
    constexpr DWORD STILL_ACTIVE = 259;
    Table& t = The_Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto o = Find_Locked(t, thread);
    if (!o || o->kind != Kind::Thread || !exit_code) return FALSE;
    *exit_code = o->signalled ? o->exit_code : STILL_ACTIVE;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms) {
    return WaitForMultipleObjects(1, &handle, FALSE, timeout_ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
    Table& t = The_Table();
    std::unique_lock<std::mutex> lock(t.mutex);
    std::vector<std::shared_ptr<Object>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto o = Find_Locked(t, handles[i]);
        // One unknown handle fails the whole call before any waiting or side effect.
        if (!o) return WAIT_FAILED;
        objects.push_back(std::move(o));
    }
    DWORD first = 0;
    // Runs with the lock held. For a wait on any object the lowest signalled index wins: if 1 and
    // 2 of three are signalled, first becomes 1 and object 2 is left untouched.
    const auto ready = [&] {
        if (wait_all) return std::all_of(objects.begin(), objects.end(), [](const auto& o) { return Is_Signalled(*o); });
        for (DWORD i = 0; i < count; ++i)
            if (Is_Signalled(*objects[i])) {
                first = i;
                return true;
            }
        return false;
    };
    if (!Wait_Until(t, lock, timeout_ms, ready)) return WAIT_TIMEOUT;
    if (wait_all) {
        // Nothing is taken until all objects are signalled together, so a waiter never holds part
        // of the set while it sleeps.
        for (auto& o : objects) Consume(*o);
        return WAIT_OBJECT_0;
    }
    Consume(*objects[first]);
    return WAIT_OBJECT_0 + first;
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<Object> o;
    Table& t = The_Table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(Key(handle));
        if (it == t.objects.end()) return FALSE;
        o = std::move(it->second);
        t.objects.erase(it);
        // Destroying a std::thread that is still joinable would terminate the program, so a
        // running one is detached here and a finished one is joined below.
        if (o->kind == Kind::Thread && !o->signalled) {
            o->thread.detach();  // the thread keeps running, as a closed thread handle allows
            return TRUE;
        }
    }
    // Joined outside the lock, so other handle calls are not held up while the thread winds down.
    if (o->kind == Kind::Thread && o->thread.joinable()) o->thread.join();
    t.changed.notify_all();  // waiters on the closed handle re-check
    return TRUE;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Counts from the steady clock's own epoch, so only differences between two calls mean anything;
// changes to the wall clock do not affect them.
ULONGLONG GetTickCount64() {
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A finished thread or an unused event still counts until CloseHandle removes it.
size_t Open_Handle_Count() {
    Table& t = The_Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.objects.size();
}

}  // namespace k2win
