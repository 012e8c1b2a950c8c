#pragma once
// Storage of the large frame buffers straight from the system, placed so that the kernel can
// back it with 2 MB pages (far fewer page faults the first time a frame fills it). Released
// storage is kept for reuse up to a bounded total, so that a steady stream of frames stops
// mapping, faulting in and unmapping the same sizes over and over.

#include <cstddef>

namespace TVX_Page_Memory
{
// Buffers of this many bytes or more are mapped; smaller ones come from the heap.
constexpr size_t Threshold = size_t(1) << 20;
// Released storage kept for reuse, at most this many bytes in all.
constexpr size_t Kept_Bytes = size_t(256) << 20;

// Storage of `bytes` bytes, or null when the system refuses the mapping. `zeroed` tells
// whether it is fresh zeroed pages or reused storage holding old bytes.
void *Allocate(size_t bytes, bool &zeroed);
// Returns storage from Allocate with the same byte count.
void Release(void *storage, size_t bytes);
}  // namespace TVX_Page_Memory
