#pragma once
// Checked, buffered output file shared by the exporters, with fast appenders for the
// text formats ("%f" with six decimals and "%d" without printf).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Writes "%f" (fixed, six decimals) of a float into out, exactly as the C library prints
// it; returns the end. Needs room for 64 characters.
inline char* Format_Fixed6(char* out, float value) {
    double v = value;
    // Beyond 2^63 / 1e6 the scaled integer would overflow: the library formatter prints it.
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e12)
        return std::to_chars(out, out + 64, v, std::chars_format::fixed, 6).ptr;
    if (std::signbit(v)) {
        *out++ = '-';
        v = -v;
    }
    // A float times 1e6 is exact in double (24 + 14 significant bits), and nearbyint
    // rounds ties to even as the C library does.
    auto scaled = static_cast<std::uint64_t>(std::nearbyint(v * 1e6));
    out = std::to_chars(out, out + 24, scaled / 1000000u).ptr;
    *out = '.';
    auto fraction = static_cast<std::uint32_t>(scaled % 1000000u);
    for (int i = 6; i >= 1; --i) {
        out[i] = static_cast<char>('0' + fraction % 10u);
        fraction /= 10u;
    }
    return out + 7;
}

// Writes "%d" of an integer; needs room for 21 characters.
inline char* Format_Int(char* out, long long value) {
    return std::to_chars(out, out + 21, value).ptr;
}

class Export_File {
public:
    explicit Export_File(std::size_t buffer_size = 1u << 20);
    ~Export_File();
    Export_File(const Export_File&) = delete;
    Export_File& operator=(const Export_File&) = delete;

    // Creates the file for writing (an earlier file of ours at path is replaced, with its
    // permission bits, any other truncated); false with Error() set when it cannot.
    bool Open(const std::string& path);
    bool Is_Open() const { return m_file != nullptr; }
    const std::string& Path() const { return m_path; }

    // True once any create, write, seek, flush or close failed; Error() tells why.
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }

    void Write(const void* data, std::size_t size);
    // Writes what is buffered, then data straight to the file (bytes made in a buffer of the
    // caller's own are not copied once more).
    void Write_Unbuffered(const void* data, std::size_t size);
    template <typename T>
    void Write_Value(const T& value) {
        static_assert(std::is_arithmetic_v<T>, "plain numbers only");
        char* p = Reserve(sizeof(T));
        std::memcpy(p, &value, sizeof(T));
        m_used += sizeof(T);
    }
    template <typename T>
    void Write_Values(const T* values, std::size_t count) {
        static_assert(std::is_arithmetic_v<T>, "plain numbers only");
        Write(values, sizeof(T) * count);
    }

    // Text appenders.
    void Put(char c) {
        *Reserve(1) = c;
        ++m_used;
    }
    void Put(std::string_view text) { Write(text.data(), text.size()); }
    void Put_Int(long long value) { Commit(Format_Int(Reserve(24), value)); }
    void Put_Fixed6(float value) { Commit(Format_Fixed6(Reserve(64), value)); }
    // " %f" per value.
    void Put_Fixed6_List(const float* values, int count) {
        char* p = Reserve(65 * static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            *p++ = ' ';
            p = Format_Fixed6(p, values[i]);
        }
        Commit(p);
    }

    // Direct access to the buffer: room for at least size bytes, then Commit(end).
    char* Reserve(std::size_t size) {
        if (m_capacity - m_used < size)
            Make_Room(size);
        return m_buffer.get() + m_used;
    }
    void Commit(const char* end) { m_used = static_cast<std::size_t>(end - m_buffer.get()); }

    // Byte position in the file, buffered bytes included.
    std::int64_t Position() const { return m_flushed + static_cast<std::int64_t>(m_used); }
    // Moves the write position (the buffer is flushed first).
    bool Seek(std::int64_t position);
    bool Flush();

    // Flushes and closes; true when every step of the file's life succeeded.
    bool Close();
    // Closes without reporting and deletes the file: for a write that failed.
    void Discard();

private:
    void Make_Room(std::size_t size);
    void Write_To_File(const void* data, std::size_t size);
    void Fail(const char* what);

    std::FILE* m_file = nullptr;
    bool m_created = false;
    std::string m_path;
    std::string m_error;
    // Left uninitialised: only the bytes before m_used are ever read.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_used = 0;
    std::int64_t m_flushed = 0;
};

// Removes a failed output, but only when it is a regular file or a link (never a device).
void Remove_Partial_File(const std::string& path);
