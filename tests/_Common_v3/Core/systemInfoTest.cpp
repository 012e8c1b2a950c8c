#include "systemInfo.h"

#include <cmath>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "HomeFolderFixture.h"
#include "Log_Capture.h"

namespace {

// A log capture whose logger keeps its file in a home folder of its own.
struct Home_Log_Capture {
    HomeFolder home;
    tarnel_test::Log_Capture capture;
};

// Restores the lookup host after a test.
class LookupHost {
public:
    explicit LookupHost(const QString& host) : m_saved(systemInfo::Public_Address_Host()) {
        systemInfo::Set_Public_Address_Host(host);
    }
    ~LookupHost() { systemInfo::Set_Public_Address_Host(m_saved); }

private:
    QString m_saved;
};

// Answers every HTTP request on loopback with a fixed body and records the request lines.
class AddressServer : public QObject {
public:
    AddressServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                requests.push_back(request.left(request.indexOf("\r\n")));
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\nConnection: close\r\n\r\n203.0.113.7");
                socket->disconnectFromHost();
            });
        });
    }
    QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }

    QTcpServer server;
    std::vector<QByteArray> requests;
};

template <typename Done>
bool Pump_Until(Done done, int timeout_ms = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(SystemInfo, ReadoutsWithoutAGpuDriver) {
    systemInfo info;
    EXPECT_EQ(info.Memory_Status.dwLength, 64u);
    EXPECT_EQ(sizeof(win::MEMORYSTATUSEX), 64u);
    EXPECT_EQ(info.Get_GPU_Count(), 0);
    EXPECT_EQ(info.Get_GPU_Usage(), 0);

    EXPECT_GT(info.Get_Total_Memory(), 0u);
    EXPECT_LE(info.Get_Used_Memory(), info.Get_Total_Memory());
    const double memory = info.Get_Memory_Usage_Percent();
    EXPECT_GT(memory, 0.0);
    EXPECT_LT(memory, 100.0);

    // Keep the processor busy for a few clock ticks so the load reads above 0.
    volatile double sink = 0;
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 60) sink = sink + 1.0;
    const double cpu = info.Get_CPU_Usage();
    EXPECT_GE(cpu, 0.0);
    EXPECT_LE(cpu, 100.0);

    EXPECT_GE(info.Get_Disk_Write_Rate(), 0.0);
    EXPECT_GE(info.Get_Disk_Write_Rate_Smoothed(), 0.0);
    // The peak decays by 2 per reading, so after real writes it may dip below its start value.
    EXPECT_TRUE(std::isfinite(info.Disk_Peak));
}

TEST(SystemInfo, FailedReadingsKeepTheSmoothedValues) {
    systemInfo info;
    info.CPU_Counter = nullptr;  // reads fail from here on
    info.Disk_Counter = nullptr;

    info.CPU_Load_Smoothed = 42.0;
    EXPECT_EQ(info.Get_CPU_Usage(), 42.0);
    EXPECT_TRUE(info.CPU_First_Reading);

    // The peak decays by 2 per reading while above 1.
    info.Disk_Peak = 10.0;
    EXPECT_EQ(info.Get_Disk_Write_Rate(), 0.0);
    EXPECT_EQ(info.Disk_Peak, 8.0);

    // First smoothed reading is taken as it comes; later ones with a zero second reading
    // keep 80 % of the stored value.
    EXPECT_EQ(info.Get_Disk_Write_Rate_Smoothed(), 0.0);
    EXPECT_FALSE(info.Disk_First_Reading);
    info.Disk_Rate_Smoothed = 10.0;
    EXPECT_DOUBLE_EQ(info.Get_Disk_Write_Rate_Smoothed(), 8.0);
    EXPECT_DOUBLE_EQ(info.Disk_Rate_Smoothed, 8.0);
}

TEST(SystemInfo, GpuInfoWithoutOpenGlNeverLogs) {
    Home_Log_Capture log;
    const QString plain = systemInfo::Get_GPU_Info(false);
    EXPECT_FALSE(plain.isEmpty());
    EXPECT_TRUE(log.capture.Lines().isEmpty());
}

TEST(SystemInfo, GpuInfoWithoutContextWarnsAndFallsBack) {
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    Home_Log_Capture log;
    const QString text = systemInfo::Get_GPU_Info(true);
    EXPECT_EQ(text, systemInfo::Get_GPU_Info(false));
    const std::vector<tarnel_test::Log_Line> lines = log.capture.Entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_TRUE(lines[0].text.endsWith(
        "systemInfo::Get_GPU_Info - No active OpenGL context found for GPU info query. OpenGL information is unavailable"))
        << lines[0].text.toStdString();
}

TEST(SystemInfo, GpuInfoFromCurrentContext) {
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.create();
    if (!context.create() || !context.makeCurrent(&surface)) GTEST_SKIP() << "no OpenGL on this platform";
    const QString text = systemInfo::Get_GPU_Info(true);
    EXPECT_EQ(text.count(" - "), 2) << text.toStdString();
    context.doneCurrent();
}

TEST(SystemInfo, NoLookupHostSendsNothing) {
    LookupHost host{QString()};
    systemInfo info;
    EXPECT_TRUE(info.findChildren<QNetworkAccessManager*>().isEmpty());
    EXPECT_TRUE(info.Public_Address.isEmpty());
}

TEST(SystemInfo, PublicAddressFromTheLookupService) {
    AddressServer server;
    ASSERT_TRUE(server.server.isListening());
    LookupHost host(server.Host());
    systemInfo info;
    ASSERT_TRUE(Pump_Until([&] { return !info.Public_Address.isEmpty(); }));
    EXPECT_EQ(info.Public_Address, QStringLiteral("203.0.113.7"));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0], QByteArray("GET /raw HTTP/1.1"));
}

TEST(SystemInfo, DestroyingAbandonsTheRequest) {
    AddressServer server;
    LookupHost host(server.Host());
    {
        systemInfo info;
    }
    // Nothing may touch the destroyed object when the answer would have arrived.
    Pump_Until([&] { return !server.requests.empty(); }, 300);
    SUCCEED();
}

}  // namespace
