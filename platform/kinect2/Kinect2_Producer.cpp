#include "Kinect2_Producer.h"

#include <algorithm>
#include <atomic>

#include "Kinect2_Simulation.h"

namespace kinect2 {

namespace {
std::atomic<std::size_t> g_running{0};
}  // namespace

std::size_t Running_Producer_Count() { return g_running.load(); }

Producer::Producer(DWORD types, const Payload_Builder& builder) : m_types(types), m_builder(builder) {}

Producer::~Producer() { Stop(); }

void Producer::Start() {
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
        m_pending.reset();
    }
    ++g_running;
    m_thread = std::thread([this] { Loop(); });
}

void Producer::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    --g_running;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.reset();
}

bool Producer::Running() const { return m_thread.joinable(); }

void Producer::Push(std::shared_ptr<const simcam::Frame_Set> frames) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_readers.empty()) return;
        m_pending = std::move(frames);
    }
    m_wake.notify_one();
}

void Producer::Attach(std::shared_ptr<Reader_Core> reader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readers.push_back(std::move(reader));
}

void Producer::Detach(const Reader_Core* reader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readers.erase(std::remove_if(m_readers.begin(), m_readers.end(),
                                   [reader](const std::shared_ptr<Reader_Core>& r) { return r.get() == reader; }),
                    m_readers.end());
}

DWORD Producer::Wanted_Types(const std::vector<std::shared_ptr<Reader_Core>>& readers) const {
    if (m_types != 0) return m_types;
    DWORD types = 0;
    for (const auto& r : readers) types |= r->Types();
    return types;
}

void Producer::Loop() {
    for (;;) {
        std::shared_ptr<const simcam::Frame_Set> frames;
        std::vector<std::shared_ptr<Reader_Core>> readers;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_pending; });
            if (m_stop) return;
            frames = std::move(m_pending);
            readers = m_readers;
        }
        if (readers.empty()) continue;
        std::shared_ptr<Payload> payload = m_payloads.Take();
        m_builder.Build(Wanted_Types(readers), *frames, *payload);
        frames.reset();  // back to the simulated device's pool
        if (payload->types == 0) continue;
        const Payload_Ptr shared = std::move(payload);
        for (const auto& r : readers) r->Deliver(shared);
    }
}

}  // namespace kinect2
