#pragma once
// Frame objects handed out again once their last user lets go of them: a stream's next frame
// takes memory that is already allocated and mapped instead of new (and zero-filled) memory.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace pixels {

template <class T>
class Recycler {
public:
    // Keeps up to `keep` released objects; beyond that the longest kept one is freed.
    explicit Recycler(std::size_t keep) : m_shelf(std::make_shared<Shelf>()) { m_shelf->keep = keep; }

    // The latest released object `fits` accepts (its memory the likeliest still in cache), as it
    // was left, or else a new T. The object goes back to the recycler when the last copy of the
    // pointer is dropped; after the recycler is gone it is freed then.
    template <class Fits>
    std::shared_ptr<T> Take(Fits fits) {
        std::unique_ptr<T> object;
        {
            std::lock_guard<std::mutex> lock(m_shelf->mutex);
            auto& free = m_shelf->free;
            const auto found =
                std::find_if(free.rbegin(), free.rend(), [&](const std::unique_ptr<T>& t) { return fits(*t); });
            if (found != free.rend()) {
                object = std::move(*found);
                free.erase(std::next(found).base());
            }
        }
        if (!object) object = std::make_unique<T>();
        return std::shared_ptr<T>(object.release(), Give_Back{m_shelf});
    }

    std::shared_ptr<T> Take() {
        return Take([](const T&) { return true; });
    }

    // Released objects waiting to be taken again.
    std::size_t Kept() const {
        std::lock_guard<std::mutex> lock(m_shelf->mutex);
        return m_shelf->free.size();
    }

private:
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<T>> free;  // oldest first
        std::size_t keep = 0;
    };

    struct Give_Back {
        std::shared_ptr<Shelf> shelf;
        void operator()(T* released) const {
            std::unique_ptr<T> object(released), dropped;
            std::lock_guard<std::mutex> lock(shelf->mutex);
            auto& free = shelf->free;
            if (shelf->keep == 0) return;
            if (free.size() >= shelf->keep) {
                dropped = std::move(free.front());
                free.erase(free.begin());
            }
            free.push_back(std::move(object));
        }
    };

    std::shared_ptr<Shelf> m_shelf;
};

}  // namespace pixels
