#include "TVX_Page_Memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace TVX_Page_Memory
{
namespace
{
constexpr size_t Small_Page = size_t(1) << 12;
constexpr size_t Large_Page = size_t(1) << 21;

size_t Mapped_Length(size_t bytes) { return (bytes + Small_Page - 1) & ~(Small_Page - 1); }

struct Kept_Storage
{
    void *storage;
    size_t length;
};

// Released mappings waiting for a buffer of the same length.
class Reuse_List
{
public:
    void *Take(size_t length)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = kept_.size(); i-- > 0;)
        {
            if (kept_[i].length != length)
                continue;
            void *storage = kept_[i].storage;
            kept_[i] = kept_.back();
            kept_.pop_back();
            bytes_ -= length;
            return storage;
        }
        return nullptr;
    }

    bool Keep(void *storage, size_t length)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bytes_ + length > Kept_Bytes)
            return false;
        kept_.push_back({storage, length});
        bytes_ += length;
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<Kept_Storage> kept_;
    size_t bytes_ = 0;
};

// Never destroyed: buffers may be released while the program exits.
Reuse_List &Reusable() {
    static Reuse_List *list = new Reuse_List;
    return *list;
}

void *Map_Aligned(size_t length)
{
    // Map a large page more than needed, then give back what lies before the first
    // large-page boundary and after the buffer.
    const size_t reserve = length + Large_Page;
    void *mapped = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (begin + Large_Page - 1) & ~uintptr_t(Large_Page - 1);
    if (aligned > begin)
        munmap(mapped, aligned - begin);
    const uintptr_t end = begin + reserve;
    if (end > aligned + length)
        munmap(reinterpret_cast<void *>(aligned + length), end - (aligned + length));
    void *storage = reinterpret_cast<void *>(aligned);
    madvise(storage, length, MADV_HUGEPAGE);  // advice only: small pages when refused
    return storage;
}
}  // namespace

void *Allocate(size_t bytes, bool &zeroed)
{
    zeroed = false;
    if (bytes == 0)
        return nullptr;
    const size_t length = Mapped_Length(bytes);
    if (void *storage = Reusable().Take(length))
        return storage;
    void *storage = Map_Aligned(length);
    zeroed = storage != nullptr;
    return storage;
}

void Release(void *storage, size_t bytes)
{
    if (!storage)
        return;
    const size_t length = Mapped_Length(bytes);
    if (!Reusable().Keep(storage, length))
        munmap(storage, length);
}
}  // namespace TVX_Page_Memory
