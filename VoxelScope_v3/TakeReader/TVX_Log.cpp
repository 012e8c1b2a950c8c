#include "TVX_Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "zLogger.h"

namespace TVX_Log {

namespace {
std::atomic<Sink> Current_Sink{nullptr};
thread_local int Quiet_Depth = 0;
}

void Set_Sink(Sink sink) { Current_Sink.store(sink); }

Quiet_Scope::Quiet_Scope() { ++Quiet_Depth; }
Quiet_Scope::~Quiet_Scope() { --Quiet_Depth; }

void Print(int level, const char* format, ...) {
    Sink sink = Current_Sink.load();
    if (Quiet_Depth > 0 || (!sink && !Global_Logger)) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    if (sink)
        sink(level, text);
    else
        Global_Logger->Print(level, "%s", text.c_str());
}

}  // namespace TVX_Log
