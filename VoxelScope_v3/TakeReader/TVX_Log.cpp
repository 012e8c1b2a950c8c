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
thread_local Held_Lines* Holding = nullptr;
thread_local unsigned long Said = 0;

void Write(int level, const std::string& text) {
    Sink sink = Current_Sink.load();
    if (sink)
        sink(level, text);
    else if (Global_Logger)
        Global_Logger->Print(level, "%s", text.c_str());
}
}

void Set_Sink(Sink sink) { Current_Sink.store(sink); }

Quiet_Scope::Quiet_Scope() { ++Quiet_Depth; }
Quiet_Scope::~Quiet_Scope() { --Quiet_Depth; }

unsigned long Lines_Said() { return Said; }

void Print(int level, const char* format, ...) {
    ++Said;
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
    if (Holding)
        Holding->lines_.emplace_back(level, std::move(text));
    else
        Write(level, text);
}

Held_Lines::~Held_Lines() { Stop(); }

void Held_Lines::Start() {
    Holding = this;
    holding_ = true;
}

void Held_Lines::Stop() {
    if (holding_ && Holding == this)
        Holding = nullptr;
    holding_ = false;
}

void Held_Lines::Release() {
    Stop();
    for (const auto& [level, text] : lines_)
        Write(level, text);
    lines_.clear();
}

void Held_Lines::Drop() {
    Stop();
    lines_.clear();
}

}  // namespace TVX_Log
