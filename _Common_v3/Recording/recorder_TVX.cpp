#include "recorder_TVX.h"

#include <cstring>

#include "TVX_Writer_Log.h"

namespace {

// A size the frame record can hold; 0 (no image) otherwise.
uint16_t Frame_Size(int32_t value, const char* what) {
    if (value >= 0 && value <= 0xFFFF) return uint16_t(value);
    TVX_Log(3, "ERROR: %s size %d cannot be recorded\n", what, int(value));
    return 0;
}

}  // namespace

recorder_TVX::recorder_TVX(QObject* parent) : QObject(parent), writer(new TVX_Writer) {}

recorder_TVX::~recorder_TVX() {
    Stop_Recording();
    delete writer;
}

void recorder_TVX::Append_Audio(const uint8_t* data, size_t length) {
    if (!data || length == 0) return;
    std::lock_guard<std::mutex> lock(audio_mutex);
    audio_input.insert(audio_input.end(), data, data + length);
}

uint64_t recorder_TVX::Take_Audio() {
    std::lock_guard<std::mutex> lock(audio_mutex);
    const uint64_t length = audio_input.size();
    if (!audio_blob || audio_blob_length != length) {
        audio_blob.reset(length ? new uint8_t[length] : nullptr);
        audio_blob_length = length;
    }
    if (length) std::memcpy(audio_blob.get(), audio_input.data(), length);
    audio_input.clear();
    return length;
}

void recorder_TVX::Add_Frame(int32_t sensor_id, const float* transform, const uint8_t* color, int32_t color_width,
                             int32_t color_height, const uint8_t* color_compressed,
                             uint32_t color_compressed_length, double color_time, const float* points,
                             int32_t points_width, int32_t points_height, double points_time, double /*unused*/,
                             const float* uvs, const uint8_t* body_ids, const QVector<zBody_raw>& bodies,
                             const QVector<zFace_raw>& faces, const QVector<zAruco_Marker>& markers,
                             const zArUco_Board& board, const uint16_t* depth) {
    const uint64_t audio_length = Take_Audio();
    if (!recording) return;

    frame.sensor_id = sensor_id;
    if (transform) {
        std::memcpy(frame.transform.data(), transform, 16 * sizeof(float));
    } else {
        frame.transform.identity();
    }
    frame.color = color;
    frame.color_width = Frame_Size(color_width, "color");
    frame.color_height = Frame_Size(color_height, "color");
    frame.color_compressed = color_compressed;
    frame.color_compressed_length = color_compressed_length;
    frame.color_time = color_time;
    frame.points = points;
    frame.points_width = Frame_Size(points_width, "points");
    frame.points_height = Frame_Size(points_height, "points");
    frame.points_time = points_time;
    frame.uvs = uvs;
    frame.body_ids = body_ids;
    frame.depth = depth;
    frame.compress_points = 1;
    frame.bodies = bodies;
    frame.faces = faces;
    frame.markers = markers;
    frame.board = board;
    frame.audio = audio_length ? audio_blob.get() : nullptr;
    frame.audio_length = audio_length;
    frame.audio_format_1 = audio_format_1;
    frame.audio_format_2 = audio_format_2;
    frame.audio_format_3 = audio_format_3;
    frame.audio_format_5 = audio_format_5;

    if (first_frame) {
        accepted_frames = 0;
        dropped_frames = 0;
        for (int32_t i = 0; i < lead_in_count; ++i) Hand_To_Writer();
    }
    Hand_To_Writer();
    first_frame = 0;
}

// Refusals are only counted here: the writer logs each frame it cannot keep up with, and its
// failed writes.
void recorder_TVX::Hand_To_Writer() {
    ++frame_counter;
    if (writer->Add_Frame(&frame)) {
        ++accepted_frames;
    } else {
        ++dropped_frames;
    }
}

void recorder_TVX::Stop_Recording() {
    if (!recording.exchange(0)) return;
    const QByteArray path = file_path.toUtf8();
    TVX_Log(1, "Saving TVX file: %s\n", path.constData());
    const bool complete = writer->Stop();
    if (!complete || writer->Has_Write_Error()) {
        TVX_Log(3, "ERROR: TVX file %s is incomplete: it holds %d frames (%d frames could not be written)\n",
                path.constData(), writer->Frames_In_File(), int(writer->Failed_Frames()));
    } else if (writer->Frames_In_File() < accepted_frames) {
        // Accepted frames the writer let go of before writing them.
        TVX_Log(2, "TVX file %s holds %d of the %d frames it accepted\n", path.constData(), writer->Frames_In_File(),
                int(accepted_frames));
    }
}
