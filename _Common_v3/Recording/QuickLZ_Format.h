#pragma once
// Block header of QuickLZ 1.5 level-1 blocks, shared by compressor and decompressor.
//
//   short header (3 bytes): flags, u8 block size (header included), u8 decompressed size
//   long header  (9 bytes): flags, u32 block size (header included), u32 decompressed size
//
// Flag bit value 1: body is compressed; bit value 2: long header.

#include <cstddef>
#include <cstdint>

#include "Byte_Order.h"

namespace QuickLZ_Format {

constexpr uint8_t Flag_Compressed = 0x01;
constexpr uint8_t Flag_Long_Header = 0x02;
constexpr uint8_t Flag_Level_1 = 0x04;    // compression level 1 in bits 2-3
constexpr uint8_t Flag_Always_Set = 0x40; // bit 6 is always 1

constexpr size_t Short_Header_Size = 3;
constexpr size_t Long_Header_Size = 9;
constexpr size_t Long_Header_Threshold = 216;   // inputs of this size or more use the long header
constexpr size_t Max_Overhead = 400;            // a block is at most input size + 400 bytes
constexpr size_t Max_Input_Size = 0xFFFFFFFFu - 400u;
constexpr int Hash_Slots = 4096;

// Compressed bodies: a 32-bit control word announces the next 31 items (bit 1 = match);
// its top bit marks the end of the word.
constexpr size_t Control_Word_Size = 4;
constexpr uint32_t Control_End_Marker = 0x80000000u;

inline uint32_t Read_U32_LE(const uint8_t* p) { return Byte_Order::Load_U32(p); }

// Header length told by the first byte (3 or 9).
inline size_t Header_Size(const uint8_t* block) {
    return (block[0] & Flag_Long_Header) ? Long_Header_Size : Short_Header_Size;
}
// Block size as stored in the header (header included). `block` must hold a whole header.
inline size_t Block_Size(const uint8_t* block) {
    return (block[0] & Flag_Long_Header) ? Read_U32_LE(block + 1) : block[1];
}
// Decompressed size as stored in the header. `block` must hold a whole header.
inline size_t Decompressed_Size(const uint8_t* block) {
    return (block[0] & Flag_Long_Header) ? Read_U32_LE(block + 5) : block[2];
}
inline bool Is_Compressed(const uint8_t* block) { return (block[0] & Flag_Compressed) != 0; }

// Header checks for a block held in `available` bytes: true when a whole header is there.
inline bool Has_Header(const uint8_t* block, size_t available) {
    return available >= Short_Header_Size && available >= Header_Size(block);
}

}  // namespace QuickLZ_Format
