#pragma once
// Binary input stream over one take file (or a take held in memory), with clamped seeks
// and typed little-endian reads.
//
// A read that would pass the end delivers nothing, leaves its destination unchanged and
// returns false (0 for the counting reads). Every read fails while no file is open.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <cml/matrix.h>

class Recording_Stream {
public:
    Recording_Stream() = default;
    ~Recording_Stream();
    Recording_Stream(const Recording_Stream&) = delete;
    Recording_Stream& operator=(const Recording_Stream&) = delete;

    // Opens a file for binary reading; closes any open one first.
    bool Open(const std::string& path);
    // Reads from a copy of `bytes` held in memory.
    void Open_Memory(std::vector<uint8_t> bytes);
    void Close();
    bool Is_Open() const { return File != nullptr || In_Memory; }

    int64_t Tell() const { return Position; }
    int64_t Size() const { return File_Size; }
    int64_t Remaining() const { return File_Size - Position; }
    // True when `count` elements of `element_size` bytes lie between here and the end.
    // A false answer counts as running short (below).
    bool Holds(uint64_t count, uint64_t element_size) const;

    // Set when a read, a skip or a Holds check needed bytes beyond the end; cleared by
    // Clear_Ran_Short. Tells a cut-short chunk from a complete one.
    bool Ran_Short() const { return Short; }
    void Clear_Ran_Short() { Short = false; }
    void Mark_Ran_Short() { Short = true; }

    void Rewind() { Seek(0); }
    // Seeks to `offset`; targets beyond the end are clamped to the end, negative ones to 0.
    void Seek(int64_t offset);
    // Moves by `count`; a move past the end stops at the end and counts as running short.
    void Skip(int64_t count);

    // All-or-nothing reads.
    bool Read_Bytes(void* destination, size_t count);
    // Reads `count` elements of `element_size` bytes; returns count, or 0 when they are not all there.
    size_t Read_Block(void* destination, size_t element_size, size_t count);

    bool Read_U8(uint8_t& value);
    bool Read_U16(uint16_t& value);
    bool Read_I16(int16_t& value);
    bool Read_U32(uint32_t& value);
    bool Read_I32(int32_t& value);
    bool Read_F32(float& value);
    bool Read_U64(uint64_t& value);
    bool Read_F64(double& value);
    // 16 f32 in stored order (column-major 4x4).
    bool Read_Matrix(float (&values)[16]);
    bool Read_Matrix(cml::matrix44f_c& matrix);
    // Reads `count` f32 / f64 values.
    bool Read_F32_Array(float* values, size_t count);
    bool Read_F64_Array(double* values, size_t count);

    // An i32 length n, then n bytes. The text is emptied first and stays empty for n <= 0.
    // Returns n + 4; 0 when the length is missing or the text passes the end (the stream then
    // moves to the end).
    int64_t Read_String(std::string& text);
    // The same read; true when the length and all its bytes were there.
    bool Read_Text(std::string& text);

private:
    bool Read_Raw(void* destination, size_t count);
    bool Read_Text_With_Length(std::string& text, int32_t& length);

    std::FILE* File = nullptr;
    bool In_Memory = false;
    std::vector<uint8_t> Memory;
    int64_t Position = 0;
    int64_t File_Size = 0;
    int64_t File_Offset = 0;  // where the FILE's own position is
    mutable bool Short = false;
};
