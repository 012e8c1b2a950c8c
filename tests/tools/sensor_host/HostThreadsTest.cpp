// sensor_host after a plug-in's stop, on two CPUs and on all: the workers of library pools (OpenMP,
// TBB), which live until the process ends and carry the name of whichever thread started them, are
// not waited for; a plug-in thread that never ends is reported. Verdicts read the host's thread
// report, never the time a run took.

#include <sched.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include "Astra_Host_Devices.h"
#include "Sensor_Host_Run.h"
#include "TempDir.h"

namespace {

const char* const Fake_Device = R"({ "devices": [
  { "family": "fake", "name": "A", "serial": "0001", "depth_modes": [[160, 144, 30]],
    "color_modes": [[320, 180, 30]], "ir_modes": [[160, 144, 30]], "seed": 1,
    "depth_lens": {"width": 160, "height": 144, "fx": 126, "fy": 126, "cx": 79.5, "cy": 71.5},
    "color_lens": {"width": 320, "height": 180, "fx": 152.5, "fy": 152.5, "cx": 159.5, "cy": 89.5} } ] })";

// Keeps this thread, and the processes it starts meanwhile, on the first `count` CPUs it may run
// on (all of them for 0).
class Cpu_Limit {
public:
    explicit Cpu_Limit(int count) {
        limited = sched_getaffinity(0, sizeof(saved), &saved) == 0 && count > 0;
        if (!limited) return;
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &saved)) {
                CPU_SET(cpu, &first);
                ++taken;
            }
        }
        limited = sched_setaffinity(0, sizeof(first), &first) == 0;
    }
    ~Cpu_Limit() {
        if (limited) sched_setaffinity(0, sizeof(saved), &saved);
    }
    Cpu_Limit(const Cpu_Limit&) = delete;
    Cpu_Limit& operator=(const Cpu_Limit&) = delete;

private:
    cpu_set_t saved;
    bool limited = false;
};

// The threads of one list of the host's report started in a file whose name begins with `file`.
int Threads_Started_In(const QJsonObject& summary, const char* list, const QString& file,
                       const QString& name = QString()) {
    int count = 0;
    for (const QJsonValue& thread : summary[list].toArray()) {
        count += thread["start"].toString().startsWith(file) && (name.isEmpty() || thread["name"].toString() == name);
    }
    return count;
}

class Host_Threads : public ::testing::TestWithParam<int> {
protected:
    // Runs the fake plug-in on one device, with `switches` as its thread behaviours.
    QJsonObject Run_Fake(const QString& switches, const QStringList& arguments) {
        const QString config = QString::fromStdString(dir.file("fake.json"));
        EXPECT_TRUE(tarnel_test::Write_Text_File(config, Fake_Device));
        QProcessEnvironment environment = tarnel_test::Host_Environment(config);
        environment.insert("FAKE_SENSOR_THREADS", switches);
        const Cpu_Limit cpus(GetParam());
        return tarnel_test::Run_Sensor_Host(SENSOR_HOST_PATH, FAKE_PLUGIN_PATH,
                                            tarnel_test::Until_Frames(4) + arguments, environment);
    }

    tarnel_test::TempDir dir;
};

std::string Cpus_Name(const ::testing::TestParamInfo<int>& info) {
    return info.param > 0 ? std::to_string(info.param) + "_cpus" : "all_cpus";
}

}  // namespace

// The OpenMP team of the host's thread stays until the process ends (the one of the device thread
// ends with it): reported as a pool, not waited for, and nothing is left running.
TEST_P(Host_Threads, PoolWorkersOfAPluginAreNotWaitedFor) {
    const QJsonObject summary = Run_Fake("pool", {});
    ASSERT_FALSE(summary.isEmpty());
    tarnel_test::Expect_Sensors_Initialized(summary, 1);
    tarnel_test::Expect_Only_Host_Threads(summary);
    // The team of three on the host's thread: two workers, named as the host.
    EXPECT_GE(Threads_Started_In(summary, "pool_threads", "libgomp.so", "sensor_host"), 2);
    EXPECT_EQ(Threads_Started_In(summary, "threads_waited_for", "libgomp.so"), 0);
}

// A thread that never ends, started from the host's thread and so named as the host, is waited for
// up to the guard and reported, whether it runs a routine of the C++ library or of the plug-in.
TEST_P(Host_Threads, APluginThreadThatNeverEndsIsReported) {
    const struct {
        const char* switches;
        const char* start;
    } cases[] = {{"stuck", "libstdc++.so"}, {"stuck_own", "libzSensor_Fake.so"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        const QJsonObject summary = Run_Fake(c.switches, {"--thread-guard", "1"});
        ASSERT_FALSE(summary.isEmpty());
        tarnel_test::Expect_Host_Thread_Report(summary);
        EXPECT_GE(Threads_Started_In(summary, "threads_left", c.start, "sensor_host"), 1);
        EXPECT_GE(Threads_Started_In(summary, "threads_waited_for", c.start, "sensor_host"), 1);
    }
}

// The Astra plug-in recording two devices (its streams, simulated camera and take writers run
// OpenMP and TBB loops): no pool thread is waited for and no thread is left.
TEST_P(Host_Threads, AnAstraRunWaitsForNoPoolThread) {
    const QString home = QString::fromStdString(dir.path());
    const QString config = QString::fromStdString(dir.file("astra.json"));
    ASSERT_TRUE(tarnel_test::Write_Text_File(config, tarnel_test::Two_Astra_Devices));
    ASSERT_TRUE(QDir().mkpath(home + "/programs/Orbbec/ASTRA"));
    tarnel_test::Write_Host_Settings(home + "/config", {"Orbbec_AS1", "Orbbec_AS2"},
                                     {{"Video Width", 320}, {"Video Height", 240}, {"Video FPS", 30},
                                      {"Depth Width", 160}, {"Depth Height", 120}, {"Depth FPS", 30}});
    QProcessEnvironment environment = tarnel_test::Host_Environment(config);
    environment.insert("PROGRAMFILES", home + "/programs");
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.remove("ORBBEC_REGISTRY_FILE");
    const QString prefix = QString::fromStdString(dir.file("take"));
    const Cpu_Limit cpus(GetParam());
    const QJsonObject summary = tarnel_test::Run_Sensor_Host(
        SENSOR_HOST_PATH, ASTRA_PLUGIN_PATH, tarnel_test::Until_Frames(8) + QStringList{"--record", prefix}, environment);
    ASSERT_FALSE(summary.isEmpty());
    tarnel_test::Expect_Sensors_Initialized(summary, 2);
    EXPECT_EQ(summary["take_frames"].toArray().size(), 2);
    tarnel_test::Expect_Only_Host_Threads(summary);
}

INSTANTIATE_TEST_SUITE_P(Cpus, Host_Threads, ::testing::Values(2, 0), Cpus_Name);
