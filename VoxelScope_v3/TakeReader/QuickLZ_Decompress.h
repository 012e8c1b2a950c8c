#pragma once
// QuickLZ 1.5 level-1 block decompressor (blocks stand alone, no streaming buffer).
//
// Unlike the published decompressor this one never reads outside the block nor writes
// outside the destination: a block that would is refused with 0.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QuickLZ_Format.h"

// Work area of one decompression.
struct QuickLZ_Decompress_State {
    uint32_t Positions[QuickLZ_Format::Hash_Slots];  // output offsets; all ones until written
    uint64_t Stream_Counter;
};

// Decompresses the block of `block_size` bytes at `block` into `destination`, which holds
// `capacity` bytes. Returns the decompressed size, or 0 when the block is stored and its
// size fields disagree, when it is larger than `capacity`, or when it is corrupt.
size_t QuickLZ_Decompress(const void* block, size_t block_size, void* destination, size_t capacity,
                          QuickLZ_Decompress_State* state);

// A decompressor that owns its work area.
class QuickLZ_Decompressor {
public:
    QuickLZ_Decompressor();

    size_t Decompress(const void* block, size_t block_size, void* destination, size_t capacity);
    // Replaces `output` with the decompressed block; false when the block is refused.
    bool Decompress(const void* block, size_t block_size, std::vector<uint8_t>& output);

private:
    std::unique_ptr<QuickLZ_Decompress_State> State;
};
