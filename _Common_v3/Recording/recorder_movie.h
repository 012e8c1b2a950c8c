#pragma once
// Turns a sensor's images into a video file: producers queue copies of images, the
// recorder's thread hands them one by one to its video file output.

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include <QMutex>
#include <QThread>

class FFMPEG_File_Output;

struct Movie_Frame {
    std::vector<unsigned char> image;  // width x height x 3 bytes
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<unsigned char> audio;  // empty for the images queued here
    std::int64_t audio_length = 0;
    double timestamp = 0.0;  // seconds
};

class recorder_movie : public QThread {
    Q_OBJECT
public:
    explicit recorder_movie(QObject* parent = nullptr);
    ~recorder_movie() override;

    // Queues a copy of width x height x 3 bytes with the timestamp; nothing without an output,
    // an image or a size of at least 1 x 1. The three middle arguments are not used.
    void Add_Frame(const unsigned char* image, int width, int height, const void* unused_data, int unused_a,
                   int unused_b, double timestamp);
    // Ends the thread and discards the images still queued.
    void Stop();
    // Stop, then closes the output when there is one.
    void Stop_And_Close();

    // Images waiting (for tests and statistics).
    std::size_t Queued_Frames();

    QMutex Queue_Lock;
    std::atomic<std::uint8_t> Stop_Requested{0};
    std::deque<Movie_Frame> Queue;
    FFMPEG_File_Output* Output = nullptr;  // owned; none: the recorder is inactive

protected:
    void run() override;

private:
    bool Write_Oldest_Frame();
    void Discard_Queue();
    // Waits for the thread to end; `timeout_ms` < 0 waits without limit. True when it is not running.
    bool Wait_For_Thread(int timeout_ms);
};
