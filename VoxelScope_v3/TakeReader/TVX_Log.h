#pragma once
// Log lines of the take reader's chunk layer.

#include <string>
#include <utility>
#include <vector>

namespace TVX_Log {

// printf-style line at a level (0 plain, 1 information, 2 warning, 3 error), written to the
// process logger when there is one.
void Print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives every line in place of the process logger while set (tests); nullptr restores it.
using Sink = void (*)(int level, const std::string& text);
void Set_Sink(Sink sink);

// Lines the calling thread has printed so far, whether written, held or dropped.
unsigned long Lines_Said();

// Drops the calling thread's lines while in scope (probing reads whose failures are expected).
class Quiet_Scope {
public:
    Quiet_Scope();
    ~Quiet_Scope();
    Quiet_Scope(const Quiet_Scope&) = delete;
    Quiet_Scope& operator=(const Quiet_Scope&) = delete;
};

// Keeps the lines the calling thread prints between Start and Stop, in their order, instead of
// writing them; Release writes them (on any thread), Drop forgets them. Lets work done ahead
// log when its turn comes.
class Held_Lines {
public:
    Held_Lines() = default;
    ~Held_Lines();
    Held_Lines(const Held_Lines&) = delete;
    Held_Lines& operator=(const Held_Lines&) = delete;
    void Start();
    void Stop();
    void Release();
    void Drop();

private:
    friend void Print(int, const char*, ...);
    std::vector<std::pair<int, std::string>> lines_;
    bool holding_ = false;
};

}  // namespace TVX_Log
