#include "Scene_Room_Cache.h"

#include "simcam/Geometry.h"

namespace simcam {

std::size_t Room_Image::Bytes() const
{
    return z.size() * sizeof(float) + (ir.size() + mm.size()) * sizeof(std::uint16_t) + color.size();
}

bool Room_Key::operator==(const Room_Key& other) const
{
    return depth == other.depth && rotation == other.rotation && position == other.position &&
           Same_Lens(lens, other.lens) && min_mm == other.min_mm && max_mm == other.max_mm;
}

std::shared_ptr<const Room_Image> Room_Cache::Find(const Room_Key& key)
{
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
        if (it->first == key) {
            m_kept.splice(m_kept.begin(), m_kept, it);
            return m_kept.front().second;
        }
    return nullptr;
}

void Room_Cache::Trim()
{
    while (m_kept.size() > 1 && m_bytes > m_budget) {
        m_bytes -= m_kept.back().second->Bytes();
        m_kept.pop_back();
    }
}

std::shared_ptr<const Room_Image> Room_Cache::Get(const Room_Key& key,
                                                  const std::function<void(Room_Image&)>& prepare)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto kept = Find(key)) return kept;
    }
    auto made = std::make_shared<Room_Image>();
    prepare(*made);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_prepared;
    // Another renderer may have prepared the same view meanwhile: share the kept one.
    if (auto kept = Find(key)) return kept;
    m_kept.emplace_front(key, made);
    m_bytes += made->Bytes();
    Trim();
    return made;
}

std::size_t Room_Cache::Kept() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.size();
}

std::size_t Room_Cache::Kept_Bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

std::size_t Room_Cache::Prepared() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_prepared;
}

}  // namespace simcam
