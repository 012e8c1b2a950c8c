#include "TVX_Page_Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace TVX_Page_Memory
{
namespace
{
constexpr size_t Small_Page = size_t(1) << 12;
constexpr size_t Large_Page = size_t(1) << 21;

size_t Mapped_Length(size_t bytes) { return (bytes + Small_Page - 1) & ~(Small_Page - 1); }
}  // namespace

void *Allocate(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const size_t length = Mapped_Length(bytes);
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

void Release(void *storage, size_t bytes)
{
    if (storage)
        munmap(storage, Mapped_Length(bytes));
}
}  // namespace TVX_Page_Memory
