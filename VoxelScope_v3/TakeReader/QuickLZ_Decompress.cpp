#include "QuickLZ_Decompress.h"

#include <cstring>

#include "Byte_Order.h"

namespace {

constexpr size_t Literal_Tail = 10;   // the last bytes of the output are always literals
constexpr size_t Match_End_Gap = 4;   // matches stop this far before the end
constexpr size_t Min_Distance = 3;

using Byte_Order::Load_U32;
using Byte_Order::Store_U32;
using QuickLZ_Format::Control_End_Marker;
using QuickLZ_Format::Control_Word_Size;

// Number of literals to take at once: zero bits below the lowest set bit of the low nibble.
constexpr uint8_t Literal_Run_Table[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

class Block_Decoder {
public:
    Block_Decoder(const uint8_t* body, const uint8_t* body_end, uint8_t* out, size_t size,
                  QuickLZ_Decompress_State& state)
        : Src(body), Src_End(body_end), Out(out), Size(size), State(state) {}

    size_t Run() {
        // An unwritten slot lies past every output position: a match from it is refused.
        std::memset(State.Positions, 0xFF, sizeof(State.Positions));
        uint32_t control = 1;
        size_t pos = 0;
        for (;;) {
            if (control == 1) {
                if (!Available(Control_Word_Size)) return 0;
                control = Load_U32(Src);
                Src += Control_Word_Size;
                // A word above 1 announces at most 31 items of at most 4 bytes each: when
                // they all lie inside the block, they need no check of their own.
                if (control > 1 && Available(Word_Span)) {
                    Item item;
                    do item = Decode_Item(control, pos);
                    while (item == Item::Next && control != 1);
                    if (item != Item::Next) return Finish(item, control, pos);
                    continue;
                }
            }
            if (!Available(4)) return 0;
            const Item item = Decode_Item(control, pos);
            if (item != Item::Next) return Finish(item, control, pos);
        }
    }

private:
    enum class Item { Next, Failed, Tail };
    static constexpr size_t Word_Span = 128;

    bool Available(size_t n) const { return size_t(Src_End - Src) >= n; }

    // One match or literal run; the 4 bytes at Src must lie inside the block.
    Item Decode_Item(uint32_t& control, size_t& pos) {
        const uint32_t fetch = Load_U32(Src);
        if (control & 1u) {
            control >>= 1;
            return Copy_Match(fetch, pos) ? Item::Next : Item::Failed;
        }
        if (pos + Literal_Tail >= Size - 1) return Item::Tail;
        const unsigned n = Literal_Run_Table[control & 0xFu];
        Store_U32(Out + pos, fetch);
        pos += n;
        Src += n;
        control >>= n;
        Hash_Upto(int64_t(pos) - 3);
        return Item::Next;
    }

    size_t Finish(Item item, uint32_t control, size_t pos) {
        return item == Item::Tail ? Copy_Tail(control, pos) : 0;
    }

    bool Copy_Match(uint32_t fetch, size_t& pos) {
        const uint32_t slot = (fetch >> 4) & 0xFFFu;
        size_t length;
        if (fetch & 0xFu) {
            length = (fetch & 0xFu) + 2;
            Src += 2;
        } else {
            length = Src[2];
            Src += 3;
        }
        const size_t from = State.Positions[slot];
        if (from + Min_Distance > pos) return false;
        // pos < Size and length < 256: the sum cannot wrap.
        if (pos + length > Match_Limit) return false;
        Copy_Forward(from, pos, length);
        Hash_Upto(int64_t(pos));
        pos += length;
        Last_Hashed = int64_t(pos) - 1;
        return true;
    }

    // Copies the match forward so that overlapping copies repeat the output exactly as the
    // compressor assumed. Wide moves only when the source lies a whole move back and the
    // last move still ends inside the output; else 4-byte moves in steps of 3.
    void Copy_Forward(size_t from, size_t pos, size_t length) {
        const size_t distance = pos - from;
        if (distance >= 16 && pos + length <= Wide_Copy_Limit) {
            std::memcpy(Out + pos, Out + from, 16);  // most matches are 17 bytes or shorter
            for (size_t k = 16; k < length; k += 16) std::memcpy(Out + pos + k, Out + from + k, 16);
            return;
        }
        if (distance >= 8 && pos + length <= Wide_Copy_Limit) {
            for (size_t k = 0; k < length; k += 8) std::memcpy(Out + pos + k, Out + from + k, 8);
            return;
        }
        for (size_t k = 0; k < length; k += 3) Store_U32(Out + pos + k, Load_U32(Out + from + k));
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

    // Remembers every output position after the last hashed one up to `target`. The
    // 4-byte load stays inside the output: every caller's target is at most Size - 4.
    void Hash_Upto(int64_t target) {
        int64_t p = Last_Hashed;
        uint32_t* positions = State.Positions;
        const uint8_t* out = Out;
        while (p < target) {
            ++p;
            const uint32_t x = Load_U32(out + p) & 0xFFFFFFu;
            positions[((x >> 12) ^ x) & 0xFFFu] = uint32_t(p);
        }
        Last_Hashed = p;
    }

    const uint8_t* Src;
    const uint8_t* Src_End;
    uint8_t* Out;
    size_t Size;
    // Matches end at most Match_End_Gap bytes before the end of the output; wide copies may
    // write up to 15 bytes past the match.
    size_t Match_Limit = Size >= Match_End_Gap ? Size - Match_End_Gap : 0;
    size_t Wide_Copy_Limit = Size >= 16 ? Size - 16 : 0;
    QuickLZ_Decompress_State& State;
    int64_t Last_Hashed = -1;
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
