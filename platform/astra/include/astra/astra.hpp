/*
 * Wraps the C calls in small value types and fans each delivered frame out to listener objects. A
 * StreamSet creates a StreamReader, whose typed streams are started and stopped through their
 * connections. Once a listener is added, the C layer calls State::Frame_Ready, which passes a
 * Frame to the listeners, and they pull typed images or bodies out of it with get(). Readers and
 * their callback share one State, whose mutex guards the listener list and the callback id.
 * Missing data shows as is_valid() being false, and using an invalid object mostly throws
 * std::logic_error.
 */
#pragma once
// C++ classes of the Astra SDK over its C interface: stream sets, readers with their streams and
// frame listeners, and the typed frames a listener receives. Handles are shared: copies refer to
// one stream set or reader, released with the last copy.

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "astra/capi/astra.h"
#include "astra_core/capi/astra_core.h"

namespace astra {

class StreamReader;
class Frame;

// Readers keep the plain address of a listener and do not own it, so it must be removed from its
// reader before it is destroyed.
class FrameListener {
public:
    virtual ~FrameListener() = default;
    // Runs with the reader's mutex held: a slow implementation delays add_listener and
    // remove_listener calls from other threads.
    virtual void on_frame_ready(StreamReader& reader, Frame& frame) = 0;
};

// ---- streams ---------------------------------------------------------------------------------------

class DataStream {
public:
    DataStream() = default;
    explicit DataStream(astra_streamconnection_t connection) : connection_(connection) {}

    // Needs both a successful query and a nonzero flag; a default-constructed stream has a null
    // connection and is unavailable without any C call.
    bool is_available() const {
        int available = 0;
        return connection_ != nullptr && astra_stream_is_available(connection_, &available) == ASTRA_STATUS_SUCCESS &&
               available != 0;
    }
    void start() {
        if (!is_available()) throw std::logic_error("Cannot start a stream that is not available");
        astra_stream_start(connection_);
    }
    void stop() {
        if (!is_available()) throw std::logic_error("Cannot stop a stream that is not available");
        astra_stream_stop(connection_);
    }
    astra_streamconnection_t get_handle() const { return connection_; }

private:
    astra_streamconnection_t connection_ = nullptr;
};

class ImageStream : public DataStream {
public:
    using DataStream::DataStream;
};

class DepthStream : public ImageStream {
public:
    // StreamReader::stream() reads this constant to choose which connection to request, so a
    // stream class needs it to work there.
    static constexpr astra_stream_type_t id = ASTRA_STREAM_DEPTH;
    using ImageStream::ImageStream;
};

class ColorStream : public ImageStream {
public:
    static constexpr astra_stream_type_t id = ASTRA_STREAM_COLOR;
    using ImageStream::ImageStream;
};

class InfraredStream : public ImageStream {
public:
    static constexpr astra_stream_type_t id = ASTRA_STREAM_INFRARED;
    using ImageStream::ImageStream;
};

class PointStream : public DataStream {
public:
    static constexpr astra_stream_type_t id = ASTRA_STREAM_POINT;
    using DataStream::DataStream;
};

class BodyStream : public DataStream {
public:
    static constexpr astra_stream_type_t id = ASTRA_STREAM_BODY;
    using DataStream::DataStream;
};

// ---- frames ----------------------------------------------------------------------------------------

// One image of a composite frame; valid only inside the frame-ready call that delivered it.
template <astra_stream_type_t Type, int Format, typename Pixel>
class Image_Frame {
public:
    static constexpr astra_stream_type_t id = Type;
    explicit Image_Frame(astra_reader_frame_t frame) {
        // A stream that did not contribute to this composite frame makes the C call fail, which
        // leaves an invalid object instead of throwing. The pixels are not copied: image_ points
        // into the composite frame's buffers.
        valid_ = frame != nullptr && astra_frame_get_image(frame, Type, &image_) == ASTRA_STATUS_SUCCESS;
    }
    // A frame over caller-owned image data (stand-in only, for tests of frame consumers).
    explicit Image_Frame(const astra_image_frame_t& image) : image_(image), valid_(image.data != nullptr) {}
    bool is_valid() const { return valid_; }
    int width() const { return static_cast<int>(Checked().width); }
    int height() const { return static_cast<int>(Checked().height); }
    int pixel_format() const { return Checked().pixel_format; }
    uint32_t frame_index() const { return Checked().frame_index; }
    const Pixel* data() const { return static_cast<const Pixel*>(Checked().data); }
    size_t byte_length() const { return Checked().byte_length; }

private:
    // The accessors go through here, so reading a size or pointer of an invalid frame throws
    // instead of returning zeros that look like an empty image.
    const astra_image_frame_t& Checked() const {
        if (!valid_) throw std::logic_error("Cannot operate on an invalid frame");
        return image_;
    }
    astra_image_frame_t image_{};
    bool valid_ = false;
};

// Matches the packed three-byte layout of RGB888, so data() can be indexed by pixel: row r, column
// c is at r * width() + c. A 640 x 480 image holds 307200 of these, and byte_length() is 921600.
struct RgbPixel {
    uint8_t r, g, b;
};

using ColorFrame = Image_Frame<ASTRA_STREAM_COLOR, ASTRA_PIXEL_FORMAT_RGB888, RgbPixel>;
using InfraredFrame16 = Image_Frame<ASTRA_STREAM_INFRARED, ASTRA_PIXEL_FORMAT_GRAY16, uint16_t>;
using DepthFrame = Image_Frame<ASTRA_STREAM_DEPTH, ASTRA_PIXEL_FORMAT_DEPTH_MM, int16_t>;
using PointFrame = Image_Frame<ASTRA_STREAM_POINT, ASTRA_PIXEL_FORMAT_POINT, astra_vector3f_t>;

class BodyFrame {
public:
    static constexpr astra_stream_type_t id = ASTRA_STREAM_BODY;
    explicit BodyFrame(astra_reader_frame_t frame) {
        // Any failure ends in a null pointer, the single sign of invalidity that is_valid() and
        // data() test.
        if (frame == nullptr || astra_frame_get_bodyframe(frame, &data_) != ASTRA_STATUS_SUCCESS) data_ = nullptr;
    }
    // A body frame over caller-owned data (stand-in only, for tests of frame consumers).
    explicit BodyFrame(const astra_body_frame_t* data) : data_(data) {}
    bool is_valid() const { return data_ != nullptr; }
    const astra_body_frame_t& data() const {
        if (data_ == nullptr) throw std::logic_error("Cannot operate on an invalid frame");
        return *data_;
    }

private:
    const astra_body_frame_t* data_ = nullptr;
};

// Holds just the handle, which refers to an object living on the stack of the delivering call; a
// copy kept after on_frame_ready returns would dangle.
class Frame {
public:
    explicit Frame(astra_reader_frame_t frame) : frame_(frame) {}
    // Says that there is a handle, not that a given stream is in the frame; ask the typed frame
    // for that.
    bool is_valid() const { return frame_ != nullptr; }
    template <typename Typed_Frame>
    Typed_Frame get() const {
        return Typed_Frame(frame_);
    }
    astra_reader_frame_t get_handle() const { return frame_; }

private:
    astra_reader_frame_t frame_;
};

// ---- reader and stream set -------------------------------------------------------------------------

class StreamReader {
public:
    StreamReader() = default;
    explicit StreamReader(astra_reader_t reader) : state_(std::make_shared<State>(reader)) {}

    bool is_valid() const { return state_ != nullptr && state_->reader != nullptr; }
    astra_reader_t get_handle() const { return state_ ? state_->reader : nullptr; }

    template <typename Stream>
    Stream stream() const {
        if (!is_valid()) throw std::logic_error("StreamReader is not associated with a streamset.");
        astra_streamconnection_t connection = nullptr;
        // If connection stays null, the returned stream reports itself unavailable, and its
        // start() and stop() throw.
        astra_reader_get_stream(state_->reader, Stream::id, &connection);
        return Stream(connection);
    }

    // The first listener registers the reader's frame-ready callback; the last one to go
    // unregisters it. Removing waits until no call of the listener runs any more.
    // The SDK takes its own lock before the reader's when it delivers frames, so registering happens
    // outside the reader's lock.
    void add_listener(FrameListener& listener) {
        if (!is_valid()) throw std::logic_error("StreamReader is not associated with a streamset.");
        {
            std::lock_guard<std::recursive_mutex> lock(state_->mutex);
            // Adding a listener twice has no effect, so it is called once per frame and one
            // removal is enough.
            if (std::find(state_->listeners.begin(), state_->listeners.end(), &listener) != state_->listeners.end())
                return;
            state_->listeners.push_back(&listener);
            if (state_->callback != nullptr) return;
        }
        astra_reader_callback_id_t callback = nullptr;
        astra_reader_register_frame_ready_callback(state_->reader, &State::Frame_Ready, state_.get(), &callback);
        {
            std::lock_guard<std::recursive_mutex> lock(state_->mutex);
            // Two threads may both have seen a null callback and registered. The first to get here
            // stores its id and is left with null; the second finds the field set, keeps its own
            // id and unregisters it below.
            if (state_->callback == nullptr) std::swap(state_->callback, callback);
        }
        if (callback != nullptr) astra_reader_unregister_frame_ready_callback(&callback);  // another add won
    }
    void remove_listener(FrameListener& listener) {
        if (!state_) return;
        astra_reader_callback_id_t callback = nullptr;
        {
            // Blocks while another thread is delivering. The mutex is recursive, so a listener can
            // also remove itself from within on_frame_ready.
            std::lock_guard<std::recursive_mutex> lock(state_->mutex);
            auto found = std::find(state_->listeners.begin(), state_->listeners.end(), &listener);
            if (found == state_->listeners.end()) return;
            state_->listeners.erase(found);
            // Taking the id out resets the field to null, so a later add_listener registers again.
            // With two listeners, the first removal leaves the callback in place and the second
            // one takes it.
            if (state_->listeners.empty()) std::swap(callback, state_->callback);
        }
        // Called after the lock is released, for the same lock order as in add_listener.
        if (callback != nullptr) astra_reader_unregister_frame_ready_callback(&callback);
    }

private:
    // Its address is the callback's tag, so it lives on the heap at a fixed place and cannot be
    // copied.
    struct State {
        explicit State(astra_reader_t r) : reader(r) {}
        ~State() {
            // The callback goes before the reader it was registered on, and while the mutex and
            // list it uses still exist.
            if (callback != nullptr) astra_reader_unregister_frame_ready_callback(&callback);
            if (reader != nullptr) astra_reader_destroy(&reader);
        }
        State(const State&) = delete;
        State& operator=(const State&) = delete;

        static void Frame_Ready(void* tag, astra_reader_t, astra_reader_frame_t handle) {
            State* state = static_cast<State*>(tag);
            std::lock_guard<std::recursive_mutex> lock(state->mutex);
            // Uses a deleter that does nothing, because the State already belongs to the caller's
            // StreamReader copies. A copy a listener keeps does not prolong the State's life.
            StreamReader reader(state);
            Frame frame(handle);
            // Walks a copy because a listener may add or remove listeners during the call, which
            // would invalidate iterators into the original. One added meanwhile is first called at
            // the next delivery.
            for (FrameListener* listener : std::vector<FrameListener*>(state->listeners))
                listener->on_frame_ready(reader, frame);
        }

        astra_reader_t reader;
        // Null while no callback is registered; guarded by the mutex.
        astra_reader_callback_id_t callback = nullptr;
        std::recursive_mutex mutex;  // held while listeners run, so removal waits for them
        std::vector<FrameListener*> listeners;
    };
    // A non-owning view handed to listeners.
    explicit StreamReader(State* state) : state_(state, [](State*) {}) {}

    std::shared_ptr<State> state_;
};

class StreamSet {
public:
    StreamSet() = default;
    explicit StreamSet(const char* uri) {
        astra_streamsetconnection_t connection = nullptr;
        // Failure does not throw: a null connection leaves the set invalid, and create_reader()
        // then returns an invalid reader.
        astra_streamset_open(uri, &connection);
        if (connection != nullptr)
            connection_ = std::shared_ptr<astra_streamset_impl>(connection, [](astra_streamset_impl* c) {
                // The close call takes the address of a handle, hence the local copy.
                astra_streamsetconnection_t handle = c;
                astra_streamset_close(&handle);
            });
    }
    bool is_valid() const { return connection_ != nullptr; }
    astra_streamsetconnection_t get_handle() const { return connection_.get(); }

    // A reader of this stream set; invalid when the stream set is.
    StreamReader create_reader() const {
        astra_reader_t reader = nullptr;
        if (connection_) astra_reader_create(connection_.get(), &reader);
        return reader != nullptr ? StreamReader(reader) : StreamReader();
    }

private:
    // Readers hold no share of this, so the set closes with its last StreamSet copy even if
    // readers remain.
    std::shared_ptr<astra_streamset_impl> connection_;
};

}  // namespace astra
