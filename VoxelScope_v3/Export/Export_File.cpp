#include "Export_File.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "Failed_Output.h"

namespace {

// Buffers of this size or less are kept for the thread's next file.
constexpr std::size_t Kept_Buffer_Limit = std::size_t(64) << 20;

// The buffer of the thread's last file: an exporter writes a file of about the same size every
// frame, and a fresh buffer of that size would be faulted in again each time.
struct Kept_Buffer {
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
};

Kept_Buffer& Thread_Buffer() {
    thread_local Kept_Buffer kept;
    return kept;
}

// An earlier file at path is removed before it is written anew when it is a regular file of
// one name that this process owns and may write: truncating it in place instead makes ext4
// write its previous pages out at close and wait for them, which costs more than the whole
// new file. Returns its permission bits for the new file, or -1 when it was left to be
// truncated (no file, a link, a file of several names or of another owner, a failed removal).
int Remove_Earlier_Own_File(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != geteuid() || access(path.c_str(), W_OK) != 0)
        return -1;
    return unlink(path.c_str()) == 0 ? int(info.st_mode & 07777) : -1;
}

}  // namespace

Export_File::Export_File(std::size_t buffer_size) : m_capacity(buffer_size < 4096 ? 4096 : buffer_size) {
    Kept_Buffer& kept = Thread_Buffer();
    if (kept.buffer && kept.capacity >= m_capacity) {
        m_buffer = std::move(kept.buffer);
        m_capacity = std::exchange(kept.capacity, 0);
    } else {
        m_buffer.reset(new char[m_capacity]);
    }
}

Export_File::~Export_File() {
    if (m_file)
        std::fclose(m_file);
    Kept_Buffer& kept = Thread_Buffer();
    if (m_capacity <= Kept_Buffer_Limit && m_capacity > kept.capacity) {
        kept.buffer = std::move(m_buffer);
        kept.capacity = m_capacity;
    }
}

bool Export_File::Open(const std::string& path) {
    if (m_file)
        std::fclose(m_file);
    m_path = path;
    m_error.clear();
    m_used = 0;
    m_flushed = 0;
    m_created = false;
    const int earlier_mode = Remove_Earlier_Own_File(path);
    errno = 0;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) {
        Fail("cannot create");
        return false;
    }
    if (earlier_mode >= 0)
        fchmod(fileno(m_file), mode_t(earlier_mode));
    // Only a regular file (or a link to one's place) is ours to remove on failure, never a
    // device node such as /dev/full.
    struct stat info {};
    m_created = lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
    // Our own buffer does the batching; the C library's would only copy twice.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    return true;
}

void Export_File::Fail(const char* what) {
    if (!m_error.empty())
        return;
    m_error = what;
    if (errno != 0) {
        m_error += ": ";
        m_error += std::strerror(errno);
    }
}

bool Export_File::Flush() {
    if (!m_file) {
        if (m_error.empty())
            m_error = "file not open";
        m_used = 0;
        return false;
    }
    if (m_used > 0) {
        errno = 0;
        std::size_t written = std::fwrite(m_buffer.get(), 1, m_used, m_file);
        if (written != m_used)
            Fail("write failed");
        m_flushed += static_cast<std::int64_t>(m_used);
        m_used = 0;
    }
    return !Failed();
}

void Export_File::Make_Room(std::size_t size) {
    Flush();
    if (m_capacity < size) {
        m_buffer.reset(new char[size]);
        m_capacity = size;
    }
}

void Export_File::Write(const void* data, std::size_t size) {
    if (size <= m_capacity - m_used) {
        std::memcpy(m_buffer.get() + m_used, data, size);
        m_used += size;
        return;
    }
    Flush();
    if (size <= m_capacity) {
        std::memcpy(m_buffer.get(), data, size);
        m_used = size;
        return;
    }
    Write_To_File(data, size);
}

void Export_File::Write_Unbuffered(const void* data, std::size_t size) {
    Flush();
    Write_To_File(data, size);
}

void Export_File::Write_To_File(const void* data, std::size_t size) {
    if (!m_file)
        return;
    errno = 0;
    if (std::fwrite(data, 1, size, m_file) != size)
        Fail("write failed");
    m_flushed += static_cast<std::int64_t>(size);
}

bool Export_File::Seek(std::int64_t position) {
    if (!Flush())
        return false;
    errno = 0;
    if (fseeko(m_file, static_cast<off_t>(position), SEEK_SET) != 0) {
        Fail("seek failed");
        return false;
    }
    m_flushed = position;
    return true;
}

bool Export_File::Close() {
    if (!m_file) {
        if (m_error.empty())
            m_error = "file not open";
        return false;
    }
    Flush();
    errno = 0;
    if (std::fclose(m_file) != 0)
        Fail("close failed");
    m_file = nullptr;
    return !Failed();
}

void Export_File::Discard() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_used = 0;
    if (m_created)
        std::remove(m_path.c_str());
    m_created = false;
}

void Remove_Partial_File(const std::string& path) { tarnel_files::Remove_Failed_Output(path); }
