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

// Length of the match of `earlier` at `here`, whose first 3 bytes are known equal, up to `limit`
// (at least 3): 8 bytes compared at a time, then byte by byte.
inline size_t Match_Length(const uint8_t* earlier, const uint8_t* here, size_t limit) {
    size_t length = 3;
    while (length + 8 <= limit) {
        const uint64_t differ = Load_U64(earlier + length) ^ Load_U64(here + length);
        if (differ) return length + size_t(__builtin_ctzll(differ) / 8);
        length += 8;
    }
    while (length < limit && earlier[length] == here[length]) ++length;
    return length;
}

// Writes the compressed body of src[0..n) at out. Returns the body size, or 0 when the
// input does not compress well enough and should be stored.
size_t Compress_Body(const uint8_t* src, size_t n, uint8_t* out_begin, QuickLZ_Compress_State& state) {
    const size_t last = n - 1;
    uint8_t* word = out_begin;
    uint8_t* out = out_begin + Control_Word_Size;
    uint32_t control = Control_End_Marker;
    size_t literal_run = 0;
    size_t i = 0;

    if (n > Match_Phase_Margin) {
        const size_t match_end = last - Match_Phase_Margin;
        uint64_t next = 0;  // the bytes at i, when the last match told them (next_known)
        bool next_known = false;
        while (i <= match_end) {
            if (control & 1u) {
                const size_t written = size_t(out - out_begin);
                if (i > n / 2 && written > i - (i >> 5)) return 0;
                Flush_Control(word, out, control);
            }
            // After a short match its bytes already hold the next position's: no load
            // that waits for the match length.
            const uint32_t v = next_known ? uint32_t(next) : Load_U32(src + i);
            next_known = false;
            QuickLZ_Compress_State::Slot& slot = state.Slots[Hash_Slot(v)];
            const uint32_t cached = v ^ slot.Value;
            const size_t o = slot.Position;
            slot.Value = v;
            slot.Position = uint32_t(i);

            const bool take = (cached & 0xFFFFFFu) == 0 && o != 0 &&
                              (i - o > 2 || (i == o + 1 && literal_run >= 3 && i > 3 && Seven_Equal(src + i)));
            if (take) {
                const size_t limit = std::min(last - i - 3, Max_Match_Length);
                size_t length;
                if (limit >= 11) {
                    // The 8 bytes after the first 3 decide matches of up to 10 bytes; past a
                    // match of up to 7 they start with the next position's 4 bytes.
                    const uint64_t ahead = Load_U64(src + i + 3);
                    const uint64_t differ = Load_U64(src + o + 3) ^ ahead;
                    if (differ) {
                        length = 3 + size_t(__builtin_ctzll(differ) / 8);
                        next = ahead >> (8 * (length - 3));
                        next_known = length <= 7;
                    } else {
                        length = Match_Length(src + o, src + i, limit);
                    }
                } else {
                    length = Match_Length(src + o, src + i, limit);
                }
                const uint32_t slot_bits = Hash_Slot(v) << 4;
                control = (control >> 1) | Control_End_Marker;
                if (length <= 17) {
                    const uint32_t item = slot_bits | uint32_t(length - 2);
                    out[0] = uint8_t(item);
                    out[1] = uint8_t(item >> 8);
                    out += 2;
                } else {
                    out[0] = uint8_t(slot_bits);
                    out[1] = uint8_t(slot_bits >> 8);
                    out[2] = uint8_t(length);
                    out += 3;
                }
                i += length;
                literal_run = 0;
            } else {
                *out++ = src[i++];
                ++literal_run;
                control >>= 1;
            }
        }
    }

    while (i <= last) {
        if (control & 1u) Flush_Control(word, out, control);
        if (i + 3 <= last) {
            const uint32_t v = Load_U32(src + i);
            QuickLZ_Compress_State::Slot& slot = state.Slots[Hash_Slot(v)];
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
