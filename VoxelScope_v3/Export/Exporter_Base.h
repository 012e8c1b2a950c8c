#pragma once
// What every exporter shares: the Export_Done(bool) answer, the frame file naming, the
// "Saved ..." log line and the point test.
#include <QObject>
#include <QString>
#include <atomic>
#include <cml/cml.h>

class Exporter_Base : public QObject {
    Q_OBJECT
public:
    explicit Exporter_Base(QObject* parent = nullptr);
    ~Exporter_Base() override;

    // folder + base + frame (at least five digits, zero-padded) + "." + extension,
    // e.g. ("out/take_XYZ/", "take", 7, "xyz") -> "out/take_XYZ/take00007.xyz".
    static QString Frame_File_Path(const QString& folder, const QString& base_name, int frame,
                                   const QString& extension);

    // The shared point test of the core (zGeometry.h): not all zero, all finite,
    // x² + y² + z² at least 3e-6. Both forms, so neither hides the other in subclasses.
    static bool Is_Valid_Point_3D(float x, float y, float z);
    static bool Is_Valid_Point_3D(const cml::vector3f& point);

    // A file kept open for a whole timeline that could not be opened or completed; counted
    // on the exporter's thread, taken by the export manager from any thread.
    void Note_File_Failure() { m_file_failures.fetch_add(1); }
    int Take_File_Failures() { return m_file_failures.exchange(0); }

signals:
    // Emitted exactly once by every call of an export slot, with the slot's result.
    void Export_Done(bool success);

protected:
    // Emits Export_Done(success) and returns success: `return Answer(Write(...));`
    bool Answer(bool success);

    // Level-1 line "Saved <format>:" padded to 29 characters, then the path.
    static void Log_Saved(const char* format_name, const QString& path);
    // Level-3 line through the shared logger, printf style.
    static void Log_Error(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;

private:
    std::atomic<int> m_file_failures{0};
};
