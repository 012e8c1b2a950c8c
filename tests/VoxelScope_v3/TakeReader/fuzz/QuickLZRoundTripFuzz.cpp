// Fuzz target: the QuickLZ decoder on arbitrary blocks, and every input compressed and
// decompressed again unchanged.
#include "QuickLZ_Compress.h"
#include "QuickLZ_Decompress.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QuickLZ_Compressor compressor;
    static QuickLZ_Decompressor decompressor;

    // As a block: the output never leaves its buffer, whatever the header claims.
    std::vector<uint8_t> output;
    decompressor.Decompress(data, size, output);
    uint8_t small[64];
    decompressor.Decompress(data, size, small, sizeof small);

    if (size == 0) return 0;
    std::vector<uint8_t> block;
    compressor.Compress(data, size, block);
    std::vector<uint8_t> restored(size);
    if (decompressor.Decompress(block.data(), block.size(), restored.data(), restored.size()) != size ||
        std::memcmp(restored.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
