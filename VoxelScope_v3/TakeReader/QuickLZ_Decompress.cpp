#include "QuickLZ_Decompress.h"

#include <algorithm>
#include <cstring>

#include "Byte_Order.h"

namespace {

constexpr size_t Literal_Tail = 10;   // the last bytes of the output are always literals
constexpr size_t Match_End_Gap = 4;   // matches stop this far before the end
constexpr size_t Min_Distance = 3;
constexpr uint32_t Empty_Slot = 0xFFFFFFFFu;
constexpr size_t Wide = 16;           // bytes moved by one wide copy
constexpr size_t Max_Word_Literals = 31;
constexpr size_t Max_Item_Size = 3;   // bytes of input one item takes at most
// Input left after a control word for which none of its items needs its own bounds check:
// its items, then a double wide copy or a 4-byte fetch past the last of them.
constexpr size_t Word_Input_Margin = Max_Word_Literals * Max_Item_Size + 2 * Wide + 4;

using Byte_Order::Load_U32;
using Byte_Order::Store_U32;
using QuickLZ_Format::Control_End_Marker;
using QuickLZ_Format::Control_Word_Size;

// Number of literals to take at once: zero bits below the lowest set bit of the low nibble.
constexpr uint8_t Literal_Run_Table[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

inline void Copy_Wide(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, Wide); }

// Hash slot of the 3 bytes in the low bits of `bytes`.
inline uint32_t Hash_Of(uint32_t bytes) {
    const uint32_t x = bytes & 0xFFFFFFu;
    return ((x >> 12) ^ x) & 0xFFFu;
}
inline uint32_t Slot_Of(const uint8_t* p) { return Hash_Of(Load_U32(p)); }

class Block_Decoder {
public:
    Block_Decoder(const uint8_t* body, const uint8_t* body_end, uint8_t* out, size_t size,
                  QuickLZ_Decompress_State& state)
        : Src(body), Src_End(body_end), Out(out), Size(size), State(state) {}

    size_t Run() {
        std::fill(std::begin(State.Positions), std::end(State.Positions), Empty_Slot);
        const size_t last = Size - 1;
        // Output positions before which a literal run of a whole word can be copied wide.
        const size_t wide_literal_end = Size > Max_Word_Literals + Wide + Literal_Tail + 1
                                            ? last - (Max_Word_Literals + Wide + Literal_Tail)
                                            : 0;
        uint32_t control = 1;
        size_t pos = 0;
        bool input_safe = false;
        for (;;) {
            if (control == 1) {
                if (!Available(Control_Word_Size)) return 0;
                control = Load_U32(Src);
                Src += Control_Word_Size;
                input_safe = Available(Word_Input_Margin);
            }
            if (!input_safe && !Available(4)) return 0;
            const uint32_t fetch = Load_U32(Src);

            if (control & 1u) {
                control >>= 1;
                if (!Copy_Match(fetch, pos)) return 0;
            } else if (input_safe && pos < wide_literal_end) {
                // The whole run of literals up to the next match or the end of the word.
                const unsigned n = unsigned(__builtin_ctz(control));
                Copy_Wide(Out + pos, Src);
                Copy_Wide(Out + pos + Wide, Src + Wide);
                Hash_Literals(pos, Src, n);
                pos += n;
                Src += n;
                control >>= n;
            } else if (pos + Literal_Tail < last) {
                const unsigned n = Literal_Run_Table[control & 0xFu];
                Store_U32(Out + pos, fetch);
                pos += n;
                Src += n;
                control >>= n;
                Hash_Upto(int64_t(pos) - 3);
            } else {
                return Copy_Tail(control, pos);
            }
        }
    }

private:
    bool Available(size_t n) const { return size_t(Src_End - Src) >= n; }

    bool Copy_Match(uint32_t fetch, size_t& pos) {
        const uint32_t slot = (fetch >> 4) & 0xFFFu;
        size_t length;
        if (fetch & 0xFu) {
            length = (fetch & 0xFu) + 2;
            Src += 2;
        } else {
            length = (fetch >> 16) & 0xFFu;
            Src += 3;
        }
        Hash_Pending();
        const size_t from = State.Positions[slot];
        if (from + Min_Distance > pos) return false;  // also refuses a slot never written
        if (pos + Match_End_Gap > Size || length > Size - Match_End_Gap - pos) return false;
        Copy_Repeat(Out + pos, Out + from, length, pos + length + Wide <= Size);
        // The positions up to the match start are hashed by the next item, once the bytes
        // just copied have left the store buffer; their 3 bytes lie within the match.
        Pending_From = Last_Hashed + 1;
        Pending_To = int64_t(pos);
        if (length < Min_Distance) Hash_Pending();
        pos += length;
        Last_Hashed = int64_t(pos) - 1;
        return true;
    }

    void Hash_Pending() {
        Hash_Range(Pending_From, Pending_To);
        Pending_To = -1;
    }

    // Hashes the positions first..last. A few positions come from one 8-byte load: their bytes
    // were mostly written just now, and one load waits for the stores once instead of each time.
    void Hash_Range(int64_t first, int64_t last) {
        uint32_t* positions = State.Positions;
        if (last >= first && last - first < 6 && size_t(first) + 8 <= Size) {
            uint64_t window;
            std::memcpy(&window, Out + first, 8);
            window = Byte_Order::From_Little_Endian(window);
            for (int64_t p = first; p <= last; ++p, window >>= 8) positions[Hash_Of(uint32_t(window))] = uint32_t(p);
            return;
        }
        for (int64_t p = first; p <= last; ++p) positions[Slot_Of(Out + p)] = uint32_t(p);
    }

    // Copies `length` bytes forward from `from` (at least 3 bytes back) to `to`; an overlap
    // repeats the output exactly as the compressor assumed. `slack` allows writing up to 15
    // bytes past the match, which later items overwrite.
    static void Copy_Repeat(uint8_t* to, const uint8_t* from, size_t length, bool slack) {
        const size_t distance = size_t(to - from);
        if (slack && distance >= 8) {
            for (size_t k = 0; k < length; k += 8) std::memcpy(to + k, from + k, 8);
            return;
        }
        for (size_t k = 0; k < length; k += 3) Store_U32(to + k, Load_U32(from + k));
    }

    size_t Copy_Tail(uint32_t control, size_t pos) {
        while (pos < Size) {
            if (control == 1) {
                if (!Available(Control_Word_Size)) return 0;
                Src += Control_Word_Size;
                control = Control_End_Marker;
            }
            Hash_Upto(int64_t(pos) - 3);
            if (!Available(1)) return 0;
            Out[pos++] = *Src++;
            control >>= 1;
        }
        Hash_Upto(int64_t(Size) - 4);
        State.Stream_Counter = 0;
        return Size;
    }

    // Hash_Upto(pos + n - 3) after `n` literals were copied to `pos`: the positions from
    // `pos` on are hashed from the input, which the copy has not just written.
    void Hash_Literals(size_t pos, const uint8_t* literals, size_t n) {
        Hash_Pending();
        const int64_t target = int64_t(pos + n) - 3;
        Hash_Upto(std::min(target, int64_t(pos) - 1));
        uint32_t* positions = State.Positions;
        for (int64_t p = std::max(Last_Hashed + 1, int64_t(pos)); p <= target; ++p)
            positions[Slot_Of(literals + (p - int64_t(pos)))] = uint32_t(p);
        if (target > Last_Hashed) Last_Hashed = target;
    }

    // Remembers every output position after the last hashed one up to `target`. Every
    // hashed position has 4 bytes of the destination from it (only 3 of them count).
    void Hash_Upto(int64_t target) {
        Hash_Pending();
        Hash_Range(Last_Hashed + 1, target);
        if (target > Last_Hashed) Last_Hashed = target;
    }

    const uint8_t* Src;
    const uint8_t* Src_End;
    uint8_t* Out;
    size_t Size;
    QuickLZ_Decompress_State& State;
    int64_t Last_Hashed = -1;
    int64_t Pending_From = 0, Pending_To = -1;  // positions still to hash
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
    return Block_Decoder(b + header, b + total, out, size, *state).Run();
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
