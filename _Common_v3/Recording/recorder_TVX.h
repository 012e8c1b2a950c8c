#pragma once
// The object through which a sensor records takes: it fills one reusable frame record
// from the points handler's arguments and hands it to its TVX writer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVector>

#include "TVX_Writer.h"

class recorder_TVX : public QObject {
    Q_OBJECT

public:
    explicit recorder_TVX(QObject* parent = nullptr);
    ~recorder_TVX() override;

    // Ends the recording when one runs: stops the writer and logs the saved file.
    void Stop_Recording();

    // Called by the sensor's points handler for every points frame.
    void Add_Frame(int32_t sensor_id, const float* transform, const uint8_t* color, int32_t color_width,
                   int32_t color_height, const uint8_t* color_compressed, uint32_t color_compressed_length,
                   double color_time, const float* points, int32_t points_width, int32_t points_height,
                   double points_time, double unused, const float* uvs, const uint8_t* body_ids,
                   const QVector<zBody_raw>& bodies, const QVector<zFace_raw>& faces,
                   const QVector<zAruco_Marker>& markers, const zArUco_Board& board, const uint16_t* depth);

    // Appends audio bytes for the next frame (the host's side of the audio input).
    void Append_Audio(const uint8_t* data, size_t length);

    uint8_t reserved_flag = 1;
    std::string reserved_text;
    QString file_path;                 // the take being recorded
    TVX_Writer* writer;                // owned
    std::atomic<uint8_t> recording{0}; // set by the host while a take is being recorded
    int32_t frame_counter = 0;         // frames handed to the writer
    uint8_t first_frame = 1;
    int32_t lead_in_count = 0;         // extra copies of a take's first frame
    uint8_t audio_format_1 = 0;
    uint8_t audio_format_2 = 0;
    int16_t audio_format_3 = 0;
    uint8_t audio_format_5 = 0;
    std::vector<uint8_t> audio_input;  // filled by the host under audio_mutex
    std::unique_ptr<uint8_t[]> audio_blob;
    uint64_t audio_blob_length = 0;
    TVX_Writer_Frame frame;

    // Members added after the host's view.
    std::mutex audio_mutex;            // guards audio_input between the host and Add_Frame
    // Of the frames of the current take handed to the writer: those it took (written or queued)
    // and those it refused (queue full, stopped, or a failed direct write).
    std::atomic<int32_t> accepted_frames{0};
    std::atomic<int32_t> dropped_frames{0};

signals:
    void NewGUIMessage(QString message, int duration);

private:
    uint64_t Take_Audio();
    void Hand_To_Writer();
};
