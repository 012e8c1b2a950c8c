// Recordings that end badly: the process killed, the disk full at stop time, a file-size
// limit. Each runs in a child process; the take it leaves must read back every whole frame.
#include "TVX_Writer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Log_Capture.h"
#include "TVX_Reader.h"
#include "TVX_Test_Support.h"
#include "TempDir.h"

using namespace tvx_test;
using tarnel_test::TempDir;

namespace {

constexpr int W = 16;
constexpr int H = 12;

double Frame_Time(int i) { return 1.0 + i / 30.0; }

bool Add_Frame(TVX_Writer& writer, int i) {
    const Frame_Data data = Make_Frame_Data(W, H, i);
    TVX_Writer_Frame frame;
    Point_Frame_At(data, Frame_Time(i), frame);
    const bool added = writer.Add_Frame(&frame);
    // A queued frame owns copies; a direct one is written before this returns.
    return added;
}

// Runs `body` in a child process; the child sends one int back. Returns the child's status.
struct Child_Result {
    int status = -1;
    int value = -1;
    bool value_sent = false;
};

Child_Result Run_Child(const std::function<int(int /*ready_fd*/)>& body,
                       const std::function<void(pid_t)>& on_ready = nullptr) {
    int fds[2];
    Child_Result result;
    if (pipe(fds) != 0) return result;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int value = body(fds[1]);
        if (write(fds[1], &value, sizeof value) != sizeof value) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    int value = 0;
    ssize_t got = 0;
    while ((got = read(fds[0], &value, sizeof value)) < 0 && errno == EINTR) {
    }
    if (got == sizeof value) {
        result.value = value;
        result.value_sent = true;
        if (on_ready) on_ready(pid);
    }
    close(fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

// Opens the take and checks that it holds `frames` frames, each with its own points time.
void Expect_Take(const std::string& path, int frames) {
    TVX_Reader reader;
    reader.load_options.filters_on = 0;
    int count = 0;
    ASSERT_EQ(0, reader.Open_File(QString::fromStdString(path), count, false));
    ASSERT_EQ(frames, count);
    for (int i = 0; i < frames; ++i) {
        int slot = -1;
        ASSERT_EQ(0, reader.Load_Frame(unsigned(i), true, slot, false)) << i;
        EXPECT_EQ(i, reader.Slot(slot).frame_number);
        EXPECT_DOUBLE_EQ(Frame_Time(i), reader.Slot(slot).points_timestamp);
        ASSERT_TRUE(reader.Slot(slot).points);
    }
}

std::vector<uint8_t> File_Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records frames until `frames` are written or writing fails, then stops; returns the
// frames the file holds, or -1 when the final log line does not state that number.
int Record_And_Stop(TVX_Writer& writer, int frames) {
    tarnel_test::Log_Capture log;
    int failed = 0;
    for (int i = 0, written = 0; written < frames && failed < 3; ++i)
        Add_Frame(writer, written) ? ++written : ++failed;
    writer.Stop();
    const int held = writer.Frames_In_File();
    const QStringList lines = log.Lines();
    if (lines.isEmpty() || !lines.last().contains(QString("holds %1 frames").arg(held))) return -1;
    return held;
}

TEST(WriterStop, ARecordingKilledMidwayReadsBackEveryWrittenFrame) {
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        TempDir dir;
        const std::string path = dir.file("killed.tvx");
        const int frames = 7;
        const Child_Result child = Run_Child(
            [&](int ready) {
                TVX_Writer writer;
                if (!Begin_TVX_Take(writer, path, Test_Header(threaded ? 9 : 5, W, H), threaded)) return -1;
                for (int i = 0; i < frames; ++i) Add_Frame(writer, i);
                while (writer.frame_counter < frames) usleep(1000);  // the writer thread catches up
                const int written = writer.frame_counter;
                if (write(ready, &written, sizeof written) != sizeof written) _exit(3);
                for (;;) pause();  // killed here, the frame list never written
            },
            [](pid_t pid) { kill(pid, SIGKILL); });
        ASSERT_TRUE(child.value_sent);
        ASSERT_TRUE(WIFSIGNALED(child.status));
        ASSERT_EQ(frames, child.value);
        Expect_Take(path, frames);
    }
}

// The take is written on a small tmpfs that fills up; where no tmpfs can be mounted (no
// privilege), a file-size limit stands in for the full disk.
TEST(WriterStop, ADiskThatFillsUpKeepsEveryWrittenFrame) {
    TempDir dir;
    const std::string mount_point = dir.file("small_disk");
    ASSERT_EQ(0, mkdir(mount_point.c_str(), 0700));
    const std::string copy = dir.file("copy.tvx");
    bool on_tmpfs = false;
    const Child_Result child = Run_Child([&](int) {
        const std::string path = mount_point + "/full.tvx";
        const bool mounted = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=48k") == 0;
        if (!mounted) {
            rlimit limit = {48 * 1024, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return -2;
        }
        TVX_Writer writer;
        if (!Begin_TVX_Take(writer, path, Test_Header(9, W, H), false)) return -3;
        const int held = Record_And_Stop(writer, 1000);
        // The tmpfs goes with this process: keep a copy of the take outside it.
        const std::vector<uint8_t> bytes = File_Bytes(path);
        std::FILE* out = std::fopen(copy.c_str(), "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
            return -4;
        return mounted ? held : 100000 + held;
    });
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    ASSERT_TRUE(child.value_sent);
    int held = child.value;
    if (held >= 100000) {
        held -= 100000;
        std::printf("no tmpfs could be mounted: a 48 kB file-size limit stood in for the full disk\n");
    } else {
        on_tmpfs = true;
    }
    ASSERT_GT(held, 10) << "tmpfs " << on_tmpfs;
    Expect_Take(copy, held);
}

// A file-size limit that the frames reach, or that leaves no room for the frame list at
// stop time: the recording program is not killed and the take keeps every whole frame.
TEST(WriterStop, AFileSizeLimitKeepsEveryWrittenFrame) {
    TempDir dir;
    // Where the take ends after each frame, from a recording without a limit.
    std::vector<int64_t> ends;
    {
        TVX_Writer writer;
        ASSERT_TRUE(Begin_TVX_Take(writer, dir.file("measure.tvx"), Test_Header(9, W, H), false));
        ends.push_back(ftello(writer.file));
        for (int i = 0; i < 6; ++i) {
            Add_Frame(writer, i);
            ends.push_back(ftello(writer.file));
        }
        writer.Stop();
    }
    struct Case {
        const char* name;
        int64_t limit;
        int frames;
    } cases[] = {
        {"no room for the frame list", ends[6] + 20, 6},
        {"the fifth frame cut", ends[5] - 50, 4},
        {"the limit at a frame's end", ends[3], 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tvx");
        const Child_Result child = Run_Child([&](int) {
            signal(SIGXFSZ, SIG_DFL);  // as in a program that never asked otherwise
            rlimit limit = {rlim_t(c.limit), RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return -2;
            TVX_Writer writer;
            if (!Begin_TVX_Take(writer, path, Test_Header(9, W, H), false)) return -3;
            return Record_And_Stop(writer, 6);
        });
        ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
        ASSERT_TRUE(child.value_sent);
        EXPECT_EQ(c.frames, child.value);
        Expect_Take(path, c.frames);
    }
}

}  // namespace
