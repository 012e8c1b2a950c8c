#pragma once
// Stand-in exporters for the export manager tests: one object type with every exporter
// slot signature, which records what reaches it (and on which thread) and answers after a
// delay, never, or only when a gate opens. Also small frame records.
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

#include <cml/cml.h>

#include "Export_Outputs.h"
#include "Exporter_Bindings.h"
#include "Fused_Data.h"
#include "TVX_Frame_Data.h"

#include <functional>
#include <ostream>

class QThread;

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
struct FIBITMAP;

// What one stand-in exporter saw.
struct Probe_Record {
    std::vector<int> frames;        // frame number of every call, in call order
    std::vector<QThread*> threads;  // thread of every call
    QStringList events;             // "configure <path>", "open <w>x<h>", "close", "frame <n>"
    std::vector<std::vector<float>> first_cells;  // records' first grid cell, per record-carrying call
    std::vector<int> bitmap_pixels;  // first byte of the bitmap handed over (-1: none)
    std::vector<const void*> point_lists;  // where the points of each fused frame were read
};

// Shared state and behaviour of all stand-ins of one manager.
struct Probe_Log {
    Probe_Record outputs[Output_Count];
    mutable QMutex lock;
    std::atomic<int> max_delay_us{0};          // random answer delay, 0..max
    std::atomic<unsigned> silent_mask{0};      // bit per output: never answer
    std::atomic<unsigned> failing_mask{0};     // bit per output: answer false
    std::atomic<unsigned> gated_mask{0};       // bit per output: wait for the gate before answering
    QSemaphore gate;                           // released by the test
    std::atomic<int> inside{0};                // stand-ins inside a slot right now
    std::atomic<int> calls{0};

    Probe_Record Snapshot(Output_Code code) const;
    QStringList Order() const;  // "<code> <event>" of every event, in the order they happened
    QStringList order;
};

class Probe_Exporter : public QObject {
    Q_OBJECT
public:
    Probe_Exporter(std::shared_ptr<Probe_Log> log, Output_Code code) : m_log(std::move(log)), m_code(code) {}

    void Event(const QString& text);

public slots:
    bool Export_Frame(Fused_Data data);
    bool Export_Frame_PTS(Fused_Data data);
    bool Export_Frame(Fused_Data data, FIBITMAP* texture, int width, int height);
    bool Export_Frame_PTX(std::vector<TVX_Frame_Data> frames, int frame);
    bool Export_Frame(std::vector<TVX_Frame_Data> frames, int frame);
    bool Export_Frame(FIBITMAP* texture, int width, int height, int frame);
    bool Export_Frame(std::vector<TVX_Frame_Data> frames, std::vector<cml::matrix44f_c> transforms);
    bool Export_Raw_Depth(std::vector<FIBITMAP*> images, int frame);

signals:
    void Export_Done(bool success);

private:
    bool Handle(int frame, const std::vector<TVX_Frame_Data>* frames, FIBITMAP* bitmap,
                const Fused_Data* fused = nullptr);

    std::shared_ptr<Probe_Log> m_log;
    Output_Code m_code;
};

// A stand-in for every one of the 32 outputs, with configure, open and close hooks that
// record themselves.
Exporter_Bindings Probe_Bindings(const std::shared_ptr<Probe_Log>& log);

inline unsigned Bit_Of(Output_Code code) { return 1u << Index_Of(code); }

// One sensor record with a width x height point grid, a colour image of the same size and
// a depth grid; every cell valid at z = -1 - cell/100.
TVX_Frame_Data Small_Record(const QString& name, int width, int height);

// All outputs and the FBX file on, writing under folder with base name "take".
struct Output_Settings;
Output_Settings All_Outputs_Settings(const QString& folder);

// Runs the event loop until done() or the timeout; false on timeout.
bool Wait_Until(const std::function<bool()>& done, int timeout_ms = 60000);

// Small_Record with a quad grid mesh over its cells (for the mesh outputs).
TVX_Frame_Data Small_Record_With_Mesh(const QString& name, int width, int height);
