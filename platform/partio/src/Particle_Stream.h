#pragma once
// Buffered output of one particle file, plain or through zlib (a gzip stream for the whole
// file, or a zlib stream from some point on). Every step is checked; the first failure is
// kept and later writes are dropped, and Finish removes a file that failed.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace partio {

class Particle_Stream {
public:
    Particle_Stream(const std::string& path, bool gzip);
    ~Particle_Stream();
    Particle_Stream(const Particle_Stream&) = delete;
    Particle_Stream& operator=(const Particle_Stream&) = delete;

    bool Failed() const { return !m_error.empty(); }

    void Write(const void* data, std::size_t size);
    void Put(std::string_view text) { Write(text.data(), text.size()); }
    void Put_Int(long long value) {
        char* at = Reserve(24);
        Commit(std::to_chars(at, at + 24, value).ptr);
    }
    // Shortest text that reads back as the same float.
    void Put_Float(float value) {
        char* at = Reserve(32);
        Commit(std::to_chars(at, at + 32, value).ptr);
    }

    // Little- and big-endian binary values.
    template <typename T>
    void Put_LE(T value) {
        Write(&value, sizeof value);
    }
    template <typename T>
    void Put_BE(T value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        Write(bytes, sizeof bytes);
    }

    // Room for size bytes in the buffer; Commit(end) keeps what was written there.
    char* Reserve(std::size_t size);
    void Commit(const char* end) { m_used = static_cast<std::size_t>(end - m_buffer.data()); }

    // From here on the bytes go through a zlib stream (a plain file only).
    void Begin_Zlib();

    // Ends any zlib stream and closes; false (with *error) when anything failed, in which
    // case the file is removed.
    bool Finish(std::string* error);

private:
    struct Deflater;
    void Flush();
    void Emit(const unsigned char* data, std::size_t size);
    void Deflate(const unsigned char* data, std::size_t size, bool finish);
    void Fail(const std::string& what);
    void Start_Deflater(int window);

    std::string m_path;
    std::FILE* m_file = nullptr;
    bool m_created = false;
    std::unique_ptr<Deflater> m_deflater;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
    std::string m_error;
};

}  // namespace partio
