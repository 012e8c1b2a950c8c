// One frame source's producer thread: takes the newest simulated frame set, builds the
// payload its readers want and delivers it to each of them (which signals their events).
// Frame sets arriving while one is being built replace each other: only the newest is built.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Kinect2_Payload_Builder.h"
#include "Kinect2_Reader_Core.h"
#include "pixels/Recycler.h"
#include "simcam/Types.h"

namespace kinect2 {

class Producer {
public:
    // types: the source's FrameSourceTypes bit; 0 for the several-sources producer, which
    // builds the union of its readers' types.
    Producer(DWORD types, const Payload_Builder& builder);
    ~Producer();  // stops and joins
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    void Start();
    void Stop();
    bool Running() const;

    void Push(std::shared_ptr<const simcam::Frame_Set> frames);
    void Attach(std::shared_ptr<Reader_Core> reader);
    void Detach(const Reader_Core* reader);

private:
    static constexpr std::size_t Kept_Payloads = 2;

    void Loop();
    DWORD Wanted_Types(const std::vector<std::shared_ptr<Reader_Core>>& readers) const;

    const DWORD m_types;
    const Payload_Builder& m_builder;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<const simcam::Frame_Set> m_pending;
    std::vector<std::shared_ptr<Reader_Core>> m_readers;
    // Payloads no frame holds any more, built again in place (the loop's own thread only takes).
    pixels::Recycler<Payload> m_payloads{Kept_Payloads};
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace kinect2
