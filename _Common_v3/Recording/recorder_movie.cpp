#include "recorder_movie.h"

#include <cstring>

#include <QMutexLocker>

#include "FFMPEG_File_Output.h"

namespace {
constexpr int Stop_Wait_Ms = 1000;
constexpr int Poll_Interval_Ms = 3;
}  // namespace

recorder_movie::recorder_movie(QObject* parent) : QThread(parent) {}

recorder_movie::~recorder_movie()
{
    Stop();
    // The output is closed and deleted only once the thread can no longer touch it.
    Wait_For_Thread(-1);
    if (Output) {
        Output->Close_Output();
        delete Output;
        Output = nullptr;
    }
    Discard_Queue();
}

void recorder_movie::Add_Frame(const unsigned char* image, int width, int height, const void*, int, int,
                               double timestamp)
{
    if (!Output || !image || width < 1 || height < 1) return;
    Movie_Frame frame;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3u;
    frame.image.assign(image, image + bytes);
    frame.width = width;
    frame.height = height;
    frame.timestamp = timestamp;
    QMutexLocker lock(&Queue_Lock);
    Queue.push_back(std::move(frame));
}

void recorder_movie::run()
{
    if (!Output) return;
    while (!Stop_Requested.load()) {
        while (!Stop_Requested.load() && Write_Oldest_Frame()) {
        }
        QThread::msleep(Poll_Interval_Ms);
    }
}

bool recorder_movie::Write_Oldest_Frame()
{
    QMutexLocker lock(&Queue_Lock);
    if (Queue.empty()) return false;
    Movie_Frame& frame = Queue.front();
    const unsigned char* audio = frame.audio.empty() ? nullptr : frame.audio.data();
    Output->Write_Frame(frame.image.data(), frame.width, frame.height, audio,
                        static_cast<int>(frame.audio_length));
    Queue.pop_front();
    return true;
}

void recorder_movie::Stop()
{
    Stop_Requested.store(1);
    Wait_For_Thread(Stop_Wait_Ms);
    Discard_Queue();
}

void recorder_movie::Stop_And_Close()
{
    Stop();
    // Closing while the thread still encodes would free the encoder under it.
    Wait_For_Thread(-1);
    if (Output) Output->Close_Output();
    Discard_Queue();
}

std::size_t recorder_movie::Queued_Frames()
{
    QMutexLocker lock(&Queue_Lock);
    return Queue.size();
}

void recorder_movie::Discard_Queue()
{
    QMutexLocker lock(&Queue_Lock);
    std::deque<Movie_Frame>().swap(Queue);
}

bool recorder_movie::Wait_For_Thread(int timeout_ms)
{
    if (QThread::currentThread() == this) return false;
    if (!isRunning()) return true;
    if (timeout_ms < 0) return wait();
    return wait(static_cast<unsigned long>(timeout_ms));
}
