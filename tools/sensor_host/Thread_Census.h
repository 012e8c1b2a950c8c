#pragma once
// The threads of this process and what started them. The host interposes pthread_create and
// records the start routine of every thread created in the process (the sanitizers' own
// interceptor is the next definition it calls), so that a library's worker pool can be told from a
// plug-in's own threads: pool workers live until the process ends and carry the name of whichever
// thread started them, but their start routine lies in the pool's runtime.

#include <QString>

#include <vector>

struct Thread_Entry {
    QString id;    // kernel thread id
    QString name;  // as the thread (or whoever started it) set it
    QString start;  // file name of the shared object holding the start routine; empty when not recorded
    bool pool = false;  // a worker of an OpenMP, TBB or OpenCV pool runtime
};

// Every thread of this process now.
std::vector<Thread_Entry> Current_Threads();
