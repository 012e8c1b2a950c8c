#pragma once
// Prepared images of the room (floor and back wall without the person) as one camera sees them,
// kept in a bounded cache so renderers of the same view share one image and a device that
// restarts a stream does not trace the room again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "simcam/Types.h"

namespace simcam {

// The room of one view, row by row, top row first.
struct Room_Image {
    std::vector<float> z;              // depth along each pixel's ray, 0 where nothing is hit
    std::vector<std::uint16_t> ir;     // depth views: infrared intensity
    std::vector<std::uint16_t> mm;     // depth views: rounded depth, 0 out of range
    std::vector<std::uint8_t> color;   // colour views: B, G, R, A
    std::size_t Bytes() const;
};

// What a room image depends on: the kind of view, the camera's pose and lens, and for depth
// views the depth range.
struct Room_Key {
    bool depth = true;
    std::array<double, 9> rotation{};  // camera to world, row-major
    std::array<double, 3> position{};  // world millimetres
    Lens lens;
    double min_mm = 0.0;
    double max_mm = 0.0;
    bool operator==(const Room_Key& other) const;
};

class Room_Cache {
public:
    explicit Room_Cache(std::size_t budget_bytes) : m_budget(budget_bytes) {}
    Room_Cache(const Room_Cache&) = delete;
    Room_Cache& operator=(const Room_Cache&) = delete;

    // The image of `key`: a kept one, or a new one that `prepare` fills (outside the lock, so
    // other views are served meanwhile) and that is kept from then on. The most recently used
    // images stay kept up to the byte budget; an image in use lives on with its users.
    std::shared_ptr<const Room_Image> Get(const Room_Key& key, const std::function<void(Room_Image&)>& prepare);
    // Images kept now, their bytes, and how many images were prepared so far.
    std::size_t Kept() const;
    std::size_t Kept_Bytes() const;
    std::size_t Prepared() const;

private:
    using Entry = std::pair<Room_Key, std::shared_ptr<const Room_Image>>;
    // The kept image of `key`, moved to the front; null when none. Under the lock.
    std::shared_ptr<const Room_Image> Find(const Room_Key& key);
    // Drops the least recently used images beyond the budget, always keeping the newest. Under the lock.
    void Trim();

    mutable std::mutex m_mutex;
    std::list<Entry> m_kept;  // most recently used first
    std::size_t m_budget;
    std::size_t m_bytes = 0;
    std::size_t m_prepared = 0;
};

}  // namespace simcam
