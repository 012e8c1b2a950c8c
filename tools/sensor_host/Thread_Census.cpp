#include "Thread_Census.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using Start_Routine = void* (*)(void*);
using Create_Function = int (*)(pthread_t*, const pthread_attr_t*, Start_Routine, void*);

// Start routines by kernel thread id; a reused id takes the new thread's routine. Never destroyed:
// threads start and end until the process is gone.
struct Start_Registry {
    std::mutex mutex;
    std::unordered_map<pid_t, Start_Routine> routines;
};

Start_Registry& Registry() {
    static Start_Registry* const registry = new Start_Registry;
    return *registry;
}

Start_Routine Recorded_Start(pid_t id) {
    Start_Registry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.routines.find(id);
    return found == registry.routines.end() ? nullptr : found->second;
}

struct Launch {
    Start_Routine start;
    void* argument;
};

void Record_Start(pid_t id, Start_Routine start) {
    Start_Registry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.routines[id] = start;
}

// The routine every thread is started with: records the caller's routine under the new thread's
// id, then runs it. A thread that ends in pthread_exit (an OpenMP worker does) never returns
// through this frame: it keeps no stack objects, and no sanitizer redzones that would stay
// poisoned on the stack the next thread is given.
__attribute__((no_sanitize_address)) void* Run_Recorded(void* data) {
    const Start_Routine start = static_cast<Launch*>(data)->start;
    void* const argument = static_cast<Launch*>(data)->argument;
    delete static_cast<Launch*>(data);
    Record_Start(gettid(), start);
    return start(argument);
}

// The definition this one hides: a sanitizer's interceptor when one is linked, else the C library's.
Create_Function Next_Create() {
    static const Create_Function next = reinterpret_cast<Create_Function>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr) {
        std::fprintf(stderr, "sensor_host: no pthread_create to forward to\n");
        std::abort();
    }
    return next;
}

// Functions a pool runtime exports: an OpenMP runtime, TBB, and OpenCV's core (whose own pool
// runs when it is built without either).
const char* const Pool_Interfaces[] = {"omp_get_num_threads", "TBB_runtime_interface_version",
                                       "_ZN2cv13getNumThreadsEv"};

// Whether the shared object `path` loaded at `base` defines one of the pool interfaces itself
// (not merely through a library it depends on).
bool Is_Pool_Runtime(const char* path, const void* base) {
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    bool pool = false;
    for (const char* name : Pool_Interfaces) {
        Dl_info info;
        void* symbol = dlsym(handle, name);
        if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fbase == base) pool = true;
    }
    dlclose(handle);
    return pool;
}

struct Start_Object {
    QString name;
    bool pool = false;
};

// The shared object holding `start`, by load address; `known` caches the objects seen so far.
Start_Object Object_Of(Start_Routine start, std::map<const void*, Start_Object>& known) {
    Dl_info info;
    if (start == nullptr || dladdr(reinterpret_cast<void*>(start), &info) == 0 || info.dli_fname == nullptr) return {};
    const auto found = known.find(info.dli_fbase);
    if (found != known.end()) return found->second;
    Start_Object object;
    object.name = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
    object.pool = Is_Pool_Runtime(info.dli_fname, info.dli_fbase);
    known[info.dli_fbase] = object;
    return object;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, Start_Routine start,
                              void* argument) noexcept {
    const Create_Function next = Next_Create();
    auto* launch = new Launch{start, argument};
    const int result = next(thread, attributes, &Run_Recorded, launch);
    if (result != 0) delete launch;
    return result;
}

std::vector<Thread_Entry> Current_Threads() {
    std::vector<Thread_Entry> threads;
    std::map<const void*, Start_Object> objects;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        Thread_Entry thread;
        thread.id = task;
        QFile comm(QString("/proc/self/task/%1/comm").arg(task));
        thread.name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : task;
        const Start_Object object = Object_Of(Recorded_Start(static_cast<pid_t>(task.toInt())), objects);
        thread.start = object.name;
        thread.pool = object.pool;
        threads.push_back(thread);
    }
    return threads;
}
