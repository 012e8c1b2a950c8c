#include "QuickLZ_Compress.h"

#include <algorithm>
#include <cstring>

#include "Byte_Order.h"

namespace {

constexpr size_t Min_Body_Size = 9;
constexpr size_t Match_Phase_Margin = 16;  // no match starts within the last 16 input bytes
constexpr size_t Max_Match_Length = 255;

using Byte_Order::Load_U32;
using Byte_Order::Store_U32;
using QuickLZ_Format::Control_End_Marker;
using QuickLZ_Format::Control_Word_Size;

inline uint32_t Hash_Slot(uint32_t v) { return (v ^ (v >> 12)) & 0xFFFu; }

// Writes the control word at `word` and reserves the next one at `out`.
inline void Flush_Control(uint8_t*& word, uint8_t*& out, uint32_t& control) {
    Store_U32(word, (control >> 1) | Control_End_Marker);
    word = out;
    out += Control_Word_Size;
    control = Control_End_Marker;
}

// True when the 7 bytes at p - 3 .. p + 3 are all equal.
inline bool Seven_Equal(const uint8_t* p) {
    for (int k = -2; k <= 3; ++k) {
        if (p[k] != p[-3]) return false;
    }
    return true;
}

inline uint64_t Load_U64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return Byte_Order::From_Little_Endian(v);
}

inline void Store_U16(uint8_t* p, uint32_t v) {
    const uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::memcpy(p, bytes, 2);
}

// Length of the match of `earlier` at `here`, whose first `length` bytes are known equal, up
// to `limit`: 8 bytes compared at a time, then byte by byte.
inline size_t Match_Length(const uint8_t* earlier, const uint8_t* here, size_t length, size_t limit) {
    while (length + 8 <= limit) {
        const uint64_t differ = Load_U64(earlier + length) ^ Load_U64(here + length);
        if (differ) return length + size_t(__builtin_ctzll(differ) / 8);
        length += 8;
    }
    while (length < limit && earlier[length] == here[length]) ++length;
    return length;
}

// Length of a match whose first 5 bytes are equal, up to `limit` (at least 13).
inline size_t Long_Match_Length(const uint8_t* earlier, const uint8_t* here, size_t limit) {
    const uint64_t differ = Load_U64(earlier + 5) ^ Load_U64(here + 5);
    if (differ) return 5 + size_t(__builtin_ctzll(differ) / 8);
    return Match_Length(earlier, here, 13, limit);
}

// Writes the item of a match from hash slot `slot`; 2 bytes up to 17 bytes long, else 3.
// The 3-byte item is stored as 4 bytes: the next item or the slack of the block covers it.
inline uint8_t* Put_Match(uint8_t* out, uint32_t slot, size_t length) {
    if (length <= 17) {
        Store_U16(out, (slot << 4) | uint32_t(length - 2));
        return out + 2;
    }
    Store_U32(out, (slot << 4) | uint32_t(length) << 16);
    return out + 3;
}

// Writes the compressed body of src[0..n) at out. Returns the body size, or 0 when the
// input does not compress well enough and should be stored.
size_t Compress_Body(const uint8_t* src, size_t n, uint8_t* out_begin, QuickLZ_Compress_State& state) {
    const size_t last = n - 1;
    uint8_t* word = out_begin;
    uint8_t* out = out_begin + Control_Word_Size;
    uint32_t control = Control_End_Marker;
    size_t i = 0;
    QuickLZ_Compress_State::Slot* const slots = state.Slots;

    if (n > Match_Phase_Margin) {
        // Every kind of item has a path of its own that takes the next position's 4 bytes
        // from the 8 loaded at p, and hashes them, before the next item is told.
        const uint8_t* p = src;
        const uint8_t* const match_end = src + (last - Match_Phase_Margin);
        const uint8_t* run_start = src;  // first literal of the current run
        uint32_t v = Load_U32(p);        // the 4 bytes at p
        uint32_t h = Hash_Slot(v);
        while (p <= match_end) {
            if (control & 1u) {
                const size_t done = size_t(p - src);
                const size_t written = size_t(out - out_begin);
                if (done > n / 2 && written > done - (done >> 5)) return 0;
                Flush_Control(word, out, control);
            }
            const uint64_t ahead = Load_U64(p);
            QuickLZ_Compress_State::Slot& slot = slots[h];
            const uint32_t cached = v ^ slot.Value;
            const uint8_t* const o = src + slot.Position;
            slot.Value = v;
            slot.Position = uint32_t(p - src);

            // Most items of camera data are matches.
            if (__builtin_expect((cached & 0xFFFFFFu) == 0 && o != src &&
                                     (p - o > 2 || (p == o + 1 && p - run_start >= 3 && p > src + 3 && Seven_Equal(p))),
                                 1)) {
                control = (control >> 1) | Control_End_Marker;
                if (cached != 0) {  // the slot's fourth byte differs: 3 bytes
                    Store_U16(out, (h << 4) | 1u);
                    out += 2;
                    p += 3;
                    v = uint32_t(ahead >> 24);
                } else if (o[4] != uint8_t(ahead >> 32)) {
                    Store_U16(out, (h << 4) | 2u);
                    out += 2;
                    p += 4;
                    v = uint32_t(ahead >> 32);
                } else {
                    // p <= last - 16 keeps the limit at least 13.
                    const size_t length =
                        Long_Match_Length(o, p, std::min(size_t(src + last - p) - 3, Max_Match_Length));
                    out = Put_Match(out, h, length);
                    p += length;
                    v = Load_U32(p);
                }
                h = Hash_Slot(v);
                run_start = p;
            } else {
                *out++ = uint8_t(v);
                ++p;
                control >>= 1;
                v = uint32_t(ahead >> 8);
                h = Hash_Slot(v);
            }
        }
        i = size_t(p - src);
    }

    while (i <= last) {
        if (control & 1u) Flush_Control(word, out, control);
        if (i + 3 <= last) {
            const uint32_t v = Load_U32(src + i);
            QuickLZ_Compress_State::Slot& slot = slots[Hash_Slot(v)];
            slot.Value = v;
            slot.Position = uint32_t(i);
        }
        *out++ = src[i++];
        control >>= 1;
    }
    while ((control & 1u) == 0) control >>= 1;
    Store_U32(word, (control >> 1) | Control_End_Marker);

    size_t body = size_t(out - out_begin);
    if (body < Min_Body_Size) {
        std::memset(out, 0, Min_Body_Size - body);
        body = Min_Body_Size;
    }
    return body;
}

void Write_Header(uint8_t* dst, size_t header, bool compressed, size_t total, size_t size) {
    using namespace QuickLZ_Format;
    uint8_t flags = Flag_Level_1 | Flag_Always_Set | (compressed ? Flag_Compressed : 0);
    if (header == Short_Header_Size) {
        dst[0] = flags;
        dst[1] = uint8_t(total);
        dst[2] = uint8_t(size);
    } else {
        dst[0] = uint8_t(flags | Flag_Long_Header);
        Store_U32(dst + 1, uint32_t(total));
        Store_U32(dst + 5, uint32_t(size));
    }
}

}  // namespace

size_t QuickLZ_Compress(const void* source, void* destination, size_t size, QuickLZ_Compress_State* state) {
    using namespace QuickLZ_Format;
    if (size == 0 || size > Max_Input_Size || !source || !destination || !state) return 0;

    const auto* src = static_cast<const uint8_t*>(source);
    auto* dst = static_cast<uint8_t*>(destination);
    const size_t header = size < Long_Header_Threshold ? Short_Header_Size : Long_Header_Size;

    for (auto& slot : state->Slots) slot.Position = 0;

    size_t body = Compress_Body(src, size, dst + header, *state);
    const bool compressed = body != 0;
    if (!compressed) {
        std::memcpy(dst + header, src, size);
        body = size;
    }
    const size_t total = header + body;
    state->Stream_Counter = 0;
    Write_Header(dst, header, compressed, total, size);
    return total;
}

QuickLZ_Compressor::QuickLZ_Compressor() : State(std::make_unique<QuickLZ_Compress_State>()) {
    std::memset(State.get(), 0, sizeof(QuickLZ_Compress_State));
}

size_t QuickLZ_Compressor::Compress(const void* source, size_t size, void* destination) {
    return QuickLZ_Compress(source, destination, size, State.get());
}

size_t QuickLZ_Compressor::Compress(const void* source, size_t size, std::vector<uint8_t>& block) {
    block.resize(Max_Block_Size(size));
    const size_t total = QuickLZ_Compress(source, block.data(), size, State.get());
    block.resize(total);
    return total;
}
