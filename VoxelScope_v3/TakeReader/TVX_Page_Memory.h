#pragma once
// Storage of the large frame buffers straight from the system, placed so that the kernel can
// back it with 2 MB pages (far fewer page faults the first time a frame fills it).

#include <cstddef>

namespace TVX_Page_Memory
{
// Buffers of this many bytes or more are mapped; smaller ones come from the heap.
constexpr size_t Threshold = size_t(1) << 20;

// Zeroed storage of `bytes` bytes, or null when the system refuses the mapping.
void *Allocate(size_t bytes);
// Returns storage from Allocate with the same byte count.
void Release(void *storage, size_t bytes);
}  // namespace TVX_Page_Memory
