/*
 * Builds a depth sensor's shared helpers, counts its running threads and takes everything down
 * again in a fixed order. The constructor fills the rings and starts a separate thread for marker
 * detection, which the sensor reaches through signals. Shutdown ends recording, cuts those
 * signals, stops the threads and waits for frame handlers before it frees what they use.
 * Handler_Scope and Wait_For_Handlers share one mutex, a counter and the Active flag for that last
 * wait. The pose is read and written under Lock, and each change is announced to the host.
 */
#include "Sensor_Base.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Body_Segmentation.h"
#include "Has_AVX2_Support.h"
#include "Marker_Detector_Aruco.h"
#include "Plugin_Globals.h"
#include "Sensor_Face_Detector.h"
#include "Sensor_Meta_Types.h"
#include "recorder_TVX.h"
#include "recorder_movie.h"
#include "zBody_HumanPose_Nvidia.h"
#include "zDeep_Detector.h"

namespace {

// HSV (hue 0-359, saturation and value 0-255) to RGB in 0-1.
void Hsv_To_Rgb(int hue, int saturation, int value, float rgb[3]) {
    const float s = saturation / 255.0f;
    const float v = value / 255.0f;
    // c is the spread between the strongest and weakest channel, x the middle channel's share. Hue
    // 90 at full saturation and value gives h = 1.5, c = 1 and x = 0.5, so case 1 yields (0.5, 1,
    // 0).
    const float c = v * s;
    const float h = hue / 60.0f;
    const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
    float r = 0.0f, g = 0.0f, b = 0.0f;
    switch (static_cast<int>(h)) {
        case 0: r = c; g = x; break;
        case 1: r = x; g = c; break;
        case 2: g = c; b = x; break;
        case 3: g = x; b = c; break;
        case 4: r = x; b = c; break;
        default: r = c; b = x; break;
    }
    // Raises all three channels equally, so the strongest ends at v and the weakest at v - c.
    const float m = v - c;
    rgb[0] = r + m;
    rgb[1] = g + m;
    rgb[2] = b + m;
}

}  // namespace

Sensor_Base::Sensor_Base() : QThread(nullptr) {
    Register_Sensor_Meta_Types();
    Transform.identity();
    std::memset(Stream_Enable_Matrix, 0, sizeof(Stream_Enable_Matrix));
    std::memset(Body_Colors, 0, sizeof(Body_Colors));

    Segmentation = new Body_Segmentation();
    Face_Detector = new Sensor_Face_Detector(&Faces, &Points.Timestamp);
    TVX_Recorder = new recorder_TVX(this);

    // Every slot index starts out free in each of the five rings.
    for (int i = 0; i < Sensor_Ring_Size; ++i) {
        Free_Color.append(i);
        Free_IR.append(i);
        Free_Depth.append(i);
        Free_Points.append(i);
        Free_Bodies.append(i);
    }

    Marker_Thread = new QThread(this);
    Marker_Thread->setObjectName("SensorBase::Marker");
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread; the destructor therefore deletes it explicitly.
    Marker_Detector = new Marker_Detector_Aruco();
    Marker_Detector->moveToThread(Marker_Thread);
    Marker_Thread->start();
    Marker_Detector->Board_Square_Length = 0.021f;
    Marker_Detector->Board_Squares_X = 4;
    Marker_Detector->Board_Squares_Y = 6;
    Marker_Detector->Save_Board_Image(QString());
    Connect_Marker_Detector();

    GPU_Is_RTX = zBody_HumanPose_Nvidia::Is_RTX_GPU(QString());
    CPU_Has_AVX2 = Has_AVX2_Support(QString());

    Fill_Body_Colors();
    Fill_Random_Points();

    // Direct connections run these lambdas in the sensor's own thread, so the count rises before
    // run() begins and falls after it returns, without waiting for another thread's event loop.
    connect(this, &QThread::started, this, [] { ++Running_Sensor_Threads; }, Qt::DirectConnection);
    connect(this, &QThread::finished, this, [] { --Running_Sensor_Threads; }, Qt::DirectConnection);
}

Sensor_Base::~Sensor_Base() {
    // The derived part is already destroyed here, so the On_Stop hooks called inside are the empty
    // base versions.
    Stop_All();
    Disconnect_Marker_Detector();
    Board_On_Color = false;
    Board_On_IR = false;
    Stop_Marker_Thread();
    Delete_Deep_Detector();
    Join_Sensor_Thread();
    // Has to stay above the clean-up below: once it returns, no counted handler is still using
    // these lists and buffers, and later ones are turned away.
    Wait_For_Handlers();

    Settings.clear();
    Color_Fps_History.clear();
    IR_Fps_History.clear();
    Depth_Fps_History.clear();
    Bodies_Fps_History.clear();
    Points_Fps_History.clear();
    Deep_Bodies.clear();
    Deep_Faces.clear();
    Flip_History.clear();
    IR_Markers.clear();
    Color_Markers.clear();
    Prev_IR_Markers.clear();
    Prev_Color_Markers.clear();

    delete Marker_Detector;
    Marker_Detector = nullptr;
    delete Face_Detector;
    Face_Detector = nullptr;
    delete Movie_Recorder;
    Movie_Recorder = nullptr;
    delete TVX_Recorder;
    TVX_Recorder = nullptr;
    delete[] IR_UVs;
    IR_UVs = nullptr;
    delete[] zRGBD_Image;
    zRGBD_Image = nullptr;
    delete[] Default_UVs;
    Default_UVs = nullptr;
    delete Segmentation;
    Segmentation = nullptr;
}

// ---- stop routine and threads ---------------------------------------------------------------

void Sensor_Base::Stop_All() {
    On_Stop_Begin();
    // Testing and clearing the flag makes a repeated Stop_All pass over a recorder that has
    // already been closed.
    if (Movie_On) {
        Movie_On = false;
        if (Movie_Recorder != nullptr) Movie_Recorder->Stop_And_Close();
    }
    if (TVX_On) {
        TVX_On = false;
        if (TVX_Recorder != nullptr) TVX_Recorder->Stop_Recording();
    }
    for (int stream : {1, 2, 4, 5, 6, 7}) Set_Stream_Enabled(stream, Destination_Recording, false, true);
    On_Stop_End();
    Capture_Flag = false;
}

void Sensor_Base::Stop_Thread() {
    // Stop_Requested starts out true, so a call made before it is cleared, or a second call,
    // returns without waiting.
    if (Stop_Requested) return;
    Stop_Requested = true;
    // Waits one second at most, so the thread may still be running on return; Join_Sensor_Thread
    // has no such limit.
    if (isRunning()) wait(1000);
}

void Sensor_Base::Join_Sensor_Thread() {
    Stop_Requested = true;
    // A thread cannot wait for its own end, so a call from the sensor thread only sets the
    // request.
    if (QThread::currentThread() != this) wait();
}

void Sensor_Base::Wait_For_Handlers() {
    std::unique_lock<std::mutex> guard(Handler_Mutex);
    // Cleared under the mutex that Handler_Scope takes: a handler is either counted already or
    // sees false and stays out. A caller that is itself inside a Handler_Scope would wait forever
    // for its own count.
    Active = false;
    Handlers_Done.wait(guard, [this] { return Handlers_Running == 0; });
}

Sensor_Base::Handler_Scope::Handler_Scope(Sensor_Base& owner) : sensor(owner), entered(false) {
    std::lock_guard<std::mutex> guard(sensor.Handler_Mutex);
    if (!sensor.Active) return;
    ++sensor.Handlers_Running;
    entered = true;
}

Sensor_Base::Handler_Scope::~Handler_Scope() {
    // A scope that was turned away never raised the count, so it must not lower it.
    if (!entered) return;
    std::lock_guard<std::mutex> guard(sensor.Handler_Mutex);
    // Notifying with the mutex held keeps the waiting destructor from resuming, and destroying the
    // condition variable, before notify_all has returned.
    if (--sensor.Handlers_Running == 0) sensor.Handlers_Done.notify_all();
}

void Sensor_Base::Stop_Marker_Thread() {
    if (Marker_Thread == nullptr) return;
    // quit() ends the event loop after the slot in progress, and wait() then blocks until the
    // thread is gone. The QThread object itself is a child of the sensor and is deleted with it.
    Marker_Thread->quit();
    Marker_Thread->wait();
}

void Sensor_Base::Delete_Deep_Detector() {
    if (Deep_Detector == nullptr) return;
    // Disconnected first, so that signals sent while the detector winds down no longer reach this
    // sensor.
    QObject::disconnect(Deep_Detector, nullptr, this, nullptr);
    Deep_Detector->Stop_Thread();
    delete Deep_Detector;
    Deep_Detector = nullptr;
}

void Sensor_Base::Invalidate_Deep_Focal_Setup() {
    QMutexLocker locker(&Deep_Lock);
    if (Deep_Detector != nullptr) Deep_Detector->Invalidate_Focal_Setup();
}

// ---- marker detector wiring ---------------------------------------------------------------------

namespace {

// A signal and its slot as signature text. The text selects the overload (16-bit or byte image),
// and Qt checks it only at run time, so it must match the declarations exactly.
struct Marker_Connection {
    const char* signal;
    const char* slot;
};

const Marker_Connection Marker_Connections[] = {
    {SIGNAL(ToAruco_Detect_Markers_IR(UINT16*, int, int, double, float, bool, bool)),
     SLOT(Detect_Markers_IR(UINT16*, int, int, double, float, bool, bool))},
    {SIGNAL(ToAruco_Detect_Markers_IR(BYTE*, int, int, double, bool, bool)),
     SLOT(Detect_Markers_IR(BYTE*, int, int, double, bool, bool))},
    {SIGNAL(ToAruco_Detect_Markers_RGB(BYTE*, int, int, double, bool, bool)),
     SLOT(Detect_Markers_RGB(BYTE*, int, int, double, bool, bool))},
    {SIGNAL(ToAruco_Detect_Board_IR(UINT16*, int, int, float, bool, bool)),
     SLOT(Detect_Board_IR(UINT16*, int, int, float, bool, bool))},
    {SIGNAL(ToAruco_Detect_Board_IR(BYTE*, int, int, bool, bool)), SLOT(Detect_Board_IR(BYTE*, int, int, bool, bool))},
    {SIGNAL(ToAruco_Detect_Board_RGB(BYTE*, int, int, bool, bool)),
     SLOT(Detect_Board_RGB(BYTE*, int, int, bool, bool))},
};

}  // namespace

void Sensor_Base::Connect_Marker_Detector() {
    for (const Marker_Connection& c : Marker_Connections) {
        // A signal emitted outside the marker thread is queued, and only the image pointer travels
        // with it, not the pixels. The buffer must stay valid until the slot has read it.
        QObject::connect(this, c.signal, Marker_Detector, c.slot, Qt::AutoConnection);
    }
}

void Sensor_Base::Disconnect_Marker_Detector() {
    if (Marker_Detector == nullptr) return;
    for (const Marker_Connection& c : Marker_Connections) QObject::disconnect(this, c.signal, Marker_Detector, c.slot);
}

// ---- transform ------------------------------------------------------------------------------------

cml::matrix44f_c Sensor_Base::Get_Transform() {
    QMutexLocker guard(&Lock);
    return Transform;
}

void Sensor_Base::Set_Transform(cml::matrix44f_c transform) {
    QMutexLocker guard(&Lock);
    Transform = transform;
    const cml::vector3f position = cml::matrix_get_translation(transform);
    cml::vector3f angles;
    cml::matrix_to_euler(transform, angles[0], angles[1], angles[2], Host_Euler_Order, 0.0001f);
    // Emitted with Lock held, so directly connected receivers run under it; the mutex is
    // recursive, which lets them call Get_Transform from the same thread.
    emit ToGUI_New_Transform(Sensor_ID, position, angles);
}

// ---- constructor tables -------------------------------------------------------------------------

void Sensor_Base::Fill_Body_Colors() {
    for (int k = 0; k < 254; ++k) {
        // The factor, 11 to 55, is drawn anew for each entry: k = 10 with factor 20 gives hue 200,
        // a blue. Entry 0 always has hue 0, and two entries may come out alike.
        const int hue = (k * (std::rand() % 45 + 11)) % 359;
        const int saturation = std::rand() % 56 + 200;
        const int value = std::rand() % 56 + 200;
        Hsv_To_Rgb(hue, saturation, value, Body_Colors[k]);
    }
    // The last two entries are fixed: 254 is black and 255 is white.
    Body_Colors[254][0] = Body_Colors[254][1] = Body_Colors[254][2] = 0.0f;
    Body_Colors[255][0] = Body_Colors[255][1] = Body_Colors[255][2] = 1.0f;
}

// rand() reduced to 15 bits, so the coordinates stay in [0, 1] whatever the C library's RAND_MAX.
static float Random_Coordinate() { return static_cast<float>(std::rand() % 32768) / 32767.0f; }

void Sensor_Base::Fill_Random_Points() {
    Random_Points.resize(1000);
    for (cml::vector3f& point : Random_Points) {
        // Separate statements fix the order of the draws (z, y, x); as arguments of one call their
        // order would be left to the compiler.
        const float z = Random_Coordinate();
        const float y = Random_Coordinate();
        const float x = Random_Coordinate();
        point.set(x, y, z);
    }
}
