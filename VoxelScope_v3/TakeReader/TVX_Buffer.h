#pragma once

#include "TVX_Page_Memory.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

// A pixel, point or table buffer of a frame record. Copies share the storage:
// a copy sees what the owner writes into the buffer, and storage that the owner
// replaces (a new size) stays alive for as long as any copy still refers to it.
// Copies are for reading; only the owner writes.
template <typename T>
class TVX_Buffer
{
    static_assert(std::is_trivial<T>::value, "buffers hold plain values");

public:
    TVX_Buffer() = default;

    T *data() const { return storage_.get(); }
    size_t size() const { return count_; }
    size_t byte_size() const { return count_ * sizeof(T); }
    bool empty() const { return count_ == 0; }
    explicit operator bool() const { return storage_ != nullptr; }
    T &operator[](size_t i) const { return storage_[i]; }

    // Fresh storage of count elements, not initialised. Copies keep the old storage.
    void allocate(size_t count)
    {
        if (count == 0)
        {
            reset();
            return;
        }
        storage_ = make_storage(count, nullptr);
        count_ = count;
    }

    // Fresh storage of count zeroed elements.
    void allocate_zeroed(size_t count)
    {
        if (count == 0)
        {
            reset();
            return;
        }
        bool zeroed = false;
        storage_ = make_storage(count, &zeroed);
        count_ = count;
        if (!zeroed)
            zero();
    }

    void zero() const
    {
        if (storage_)
            std::memset(static_cast<void *>(storage_.get()), 0, count_ * sizeof(T));
    }

    // True when a copy of a frame record still refers to this storage.
    bool shared() const { return storage_ && storage_.use_count() > 1; }

    // True when both refer to the same storage.
    bool same_storage(const TVX_Buffer &other) const { return storage_ && storage_ == other.storage_; }

    // Gives this buffer storage of its own (same content) when copies share it, so
    // that writing into it leaves what the copies show unchanged.
    void detach()
    {
        if (!shared())
            return;
        std::shared_ptr<T[]> fresh = make_storage(count_, nullptr);
        std::memcpy(static_cast<void *>(fresh.get()), storage_.get(), count_ * sizeof(T));
        storage_ = std::move(fresh);
    }

    void reset()
    {
        storage_.reset();
        count_ = 0;
    }

private:
    // Large buffers are mapped pages (`zeroed` is set when they are fresh), small ones heap
    // arrays.
    static std::shared_ptr<T[]> make_storage(size_t count, bool *zeroed)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes >= TVX_Page_Memory::Threshold)
        {
            bool fresh = false;
            if (void *pages = TVX_Page_Memory::Allocate(bytes, fresh))
            {
                if (zeroed)
                    *zeroed = fresh;
                return std::shared_ptr<T[]>(static_cast<T *>(pages),
                                            [bytes](T *p) { TVX_Page_Memory::Release(p, bytes); });
            }
        }
        return std::shared_ptr<T[]>(new T[count]);
    }

    std::shared_ptr<T[]> storage_;
    size_t count_ = 0;
};

// The buffer's data, or null when it has no storage.
template <typename T>
T *Data_Or_Null(const TVX_Buffer<T> &buffer)
{
    return buffer ? buffer.data() : nullptr;
}
