#include "QuickLZ_Decompress.h"

#include <cstring>

#include "Byte_Order.h"

namespace {

constexpr size_t Literal_Tail = 10;   // the last bytes of the output are always literals
constexpr size_t Match_End_Gap = 4;   // matches stop this far before the end
constexpr size_t Min_Distance = 3;
constexpr size_t Max_Match = 255;
constexpr size_t Copy_Overrun = 15;   // wide copies write up to this much past the match
constexpr size_t Word_Span = 128;     // a control word and 31 items of at most 4 bytes

using Byte_Order::Load_U32;
using Byte_Order::Store_U32;
using QuickLZ_Format::Control_Word_Size;

// Number of literals to take at once: zero bits below the lowest set bit of the low nibble.
constexpr uint8_t Literal_Run_Table[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

inline uint32_t Hash_Of(uint32_t bytes) { return (bytes ^ (bytes >> 12)) & 0xFFFu; }

// Decodes one block. All state lives in locals: stores through the byte pointers could
// otherwise alias members and force reloads.
class Block_Decoder {
public:
    Block_Decoder(const uint8_t* body, const uint8_t* body_end, uint8_t* out, size_t size,
                  QuickLZ_Decompress_State& state)
        : Body(body), Body_End(body_end), Out(out), Size(size), Positions(state.Positions) {}

    // Returns Size, or 0 when the block is corrupt.
    size_t Run() {
        // An unwritten slot lies past every output position: a match from it is refused.
        std::memset(Positions, 0xFF, sizeof(uint32_t) * QuickLZ_Format::Hash_Slots);
        const uint8_t* const src_end = Body_End;
        const size_t size = Size;
        // Literals at or past tail_start belong to the literal tail. Matches that start at
        // or before fast_match_end fit with any length and the overrun of wide copies.
        const size_t tail_start = size > Literal_Tail + 1 ? size - Literal_Tail - 1 : 0;
        const size_t fast_match_end = size > Max_Match + Copy_Overrun + Match_End_Gap
                                          ? size - Max_Match - Copy_Overrun - Match_End_Gap
                                          : 0;
        Cursor c{Body, 0, 0, 0, 1};

        for (;;) {
            if (c.control == 1) {
                if (size_t(src_end - c.src) < Control_Word_Size) return 0;
                c.control = Load_U32(c.src);
                c.src += Control_Word_Size;
                // A word above 1 announces at most 31 items of at most 4 bytes each: when they
                // all lie inside the block they need no check of their own.
                if (c.control > 1 && size_t(src_end - c.src) >= Word_Span - Control_Word_Size) {
                    Step step;
                    do step = Decode_Item(c, tail_start, fast_match_end);
                    while (step == Step::Next && c.control != 1);
                    if (step != Step::Next) return Finish(step, c, src_end);
                    continue;
                }
            }
            if (size_t(src_end - c.src) < 4) return 0;
            const Step step = Decode_Item(c, tail_start, fast_match_end);
            if (step != Step::Next) return Finish(step, c, src_end);
        }
    }

private:
    // Output positions below pos - pending are hashed; the pending ones (at most 2) wait for
    // their third byte, and their bytes are kept in `recent` so hashing needs no load of
    // fresh output.
    struct Cursor {
        const uint8_t* src;
        size_t pos;
        uint64_t recent;   // the last `pending` output bytes, the oldest lowest
        unsigned pending;
        uint32_t control;
    };
    enum class Step { Next, Failed, Tail };

    // One match or literal run; the 4 bytes at c.src lie inside the block.
    Step Decode_Item(Cursor& c, size_t tail_start, size_t fast_match_end) const {
        uint8_t* const out = Out;
        uint32_t* const positions = Positions;
        const uint32_t fetch = Load_U32(c.src);
        const size_t pos = c.pos;
        if (c.control & 1u) {
            c.control >>= 1;
            // The item names the slot of its own first 3 bytes: the match start goes there.
            const uint32_t slot = (fetch >> 4) & 0xFFFu;
            const size_t from = positions[slot];
            size_t length;
            if (fetch & 0xFu) {
                length = (fetch & 0xFu) + 2;
                c.src += 2;
            } else {
                length = (fetch >> 16) & 0xFFu;
                c.src += 3;
            }
            if (from + Min_Distance > pos) return Step::Failed;
            const uint32_t head = Load_U32(out + from);  // the match's first bytes, written already
            if (pos <= fast_match_end) {
                Copy_Wide(out + pos, out + from, length);
            } else {
                if (pos + length > Size - Match_End_Gap) return Step::Failed;  // pos < Size - 4 here
                Copy_Steps_Of_3(out + pos, out + from, length);
            }
            if (c.pending)
                Hash_Recent(positions, c.recent | uint64_t(head) << (8 * c.pending), pos - c.pending, c.pending);
            positions[slot] = uint32_t(pos);
            c.pos = pos + length;
            c.pending = 0;
            c.recent = 0;
            return Step::Next;
        }
        if (pos >= tail_start) return Step::Tail;
        const unsigned n = Literal_Run_Table[c.control & 0xFu];
        Store_U32(out + pos, fetch);  // pos + 4 < Size: the tail starts later
        c.pos = pos + n;
        c.src += n;
        c.control >>= n;
        // Every position whose 3 bytes are out gets hashed; the last 2 stay pending.
        const uint64_t bytes = c.recent | uint64_t(fetch) << (8 * c.pending);
        const unsigned known = c.pending + n;
        if (known > 2) {
            Hash_Recent(positions, bytes, pos - c.pending, known - 2);
            c.recent = (bytes >> (8 * (known - 2))) & 0xFFFFu;
            c.pending = 2;
        } else {
            c.recent = bytes & ((uint64_t(1) << (8 * known)) - 1);
            c.pending = known;
        }
        return Step::Next;
    }

    // Hashes `count` positions from `first` on, whose bytes start at the low end of `bytes`.
    static void Hash_Recent(uint32_t* positions, uint64_t bytes, size_t first, unsigned count) {
        for (unsigned k = 0; k < count; ++k) positions[Hash_Of(uint32_t(bytes >> (8 * k)))] = uint32_t(first + k);
    }

    size_t Finish(Step step, const Cursor& c, const uint8_t* src_end) {
        return step == Step::Tail ? Copy_Tail(c.src, src_end, c.control, c.pos) : 0;
    }

    // Copies a match so that overlapping copies repeat the output exactly as the compressor
    // assumed; the output has room for 15 bytes past the match. The source lies at least 3
    // bytes back: 16-byte moves when it lies a whole move back, else 8- or 4-byte moves.
    static void Copy_Wide(uint8_t* to, const uint8_t* from, size_t length) {
        const size_t distance = size_t(to - from);
        if (distance >= 16) {
            std::memcpy(to, from, 16);  // most matches are 17 bytes or shorter
            for (size_t k = 16; k < length; k += 16) std::memcpy(to + k, from + k, 16);
        } else if (distance >= 8) {
            size_t k = 0;
            do {
                std::memcpy(to + k, from + k, 8);
                k += 8;
            } while (k < length);
        } else {
            Copy_Steps_Of_3(to, from, length);
        }
    }

    // 4-byte moves in steps of 3: they end at most 3 bytes past the match (near the end of
    // the output the match stops 4 bytes before it).
    static void Copy_Steps_Of_3(uint8_t* to, const uint8_t* from, size_t length) {
        size_t k = 0;
        do {
            Store_U32(to + k, Load_U32(from + k));
            k += 3;
        } while (k < length);
    }

    // The last bytes are literals; no match follows, so they need no hashing.
    size_t Copy_Tail(const uint8_t* src, const uint8_t* src_end, uint32_t control, size_t pos) {
        while (pos < Size) {
            if (control == 1) {
                if (size_t(src_end - src) < Control_Word_Size) return 0;
                src += Control_Word_Size;
                control = QuickLZ_Format::Control_End_Marker;
            }
            if (src == src_end) return 0;
            Out[pos++] = *src++;
            control >>= 1;
        }
        return Size;
    }

    const uint8_t* const Body;
    const uint8_t* const Body_End;
    uint8_t* const Out;
    const size_t Size;
    uint32_t* const Positions;
};

}  // namespace

size_t QuickLZ_Decompress(const void* block, size_t block_size, void* destination, size_t capacity,
                          QuickLZ_Decompress_State* state) {
    using namespace QuickLZ_Format;
    if (!block || !destination || !state) return 0;
    const auto* b = static_cast<const uint8_t*>(block);
    if (!Has_Header(b, block_size)) return 0;

    const size_t header = Header_Size(b);
    const size_t total = Block_Size(b);
    const size_t size = Decompressed_Size(b);
    if (total < header || total > block_size || size > capacity) return 0;

    auto* out = static_cast<uint8_t*>(destination);
    if (!Is_Compressed(b)) {
        if (total != size + header) return 0;
        std::memcpy(out, b + header, size);
        state->Stream_Counter = 0;
        return size;
    }
    if (size == 0) return 0;
    const size_t decoded = Block_Decoder(b + header, b + total, out, size, *state).Run();
    state->Stream_Counter = 0;
    return decoded;
}

QuickLZ_Decompressor::QuickLZ_Decompressor() : State(std::make_unique<QuickLZ_Decompress_State>()) {}

size_t QuickLZ_Decompressor::Decompress(const void* block, size_t block_size, void* destination,
                                        size_t capacity) {
    return QuickLZ_Decompress(block, block_size, destination, capacity, State.get());
}

bool QuickLZ_Decompressor::Decompress(const void* block, size_t block_size, std::vector<uint8_t>& output) {
    const auto* b = static_cast<const uint8_t*>(block);
    if (!b || !QuickLZ_Format::Has_Header(b, block_size)) return false;
    const size_t size = QuickLZ_Format::Decompressed_Size(b);
    if (size > block_size * 256 + 64) return false;  // no level-1 block expands that far
    output.resize(size);
    if (QuickLZ_Decompress(block, block_size, output.data(), output.size(), State.get()) != size || size == 0) {
        output.clear();
        return false;
    }
    return true;
}
