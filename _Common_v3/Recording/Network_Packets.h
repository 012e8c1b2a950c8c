#pragma once
// Serialises one sensor's frames into self-contained packets for a remote receiver:
// colour, infrared, depth, points and zRGBD frames, and the control packet with the
// stream-enable matrix. The packet arrays are left for the host to transport.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "QuickLZ_Compress.h"
#include "Snappy_Compress.h"

class QIODevice;
class zRGBD_codec;

class Network_Packets : public QObject {
    Q_OBJECT
public:
    // Packet types.
    enum Packet_Type : std::int8_t {
        Type_Control = 16,
        Type_Color = 25,
        Type_IR = 26,
        Type_Depth = 27,
        Type_Points = 28,
        Type_zRGBD = 29
    };
    // Codec ids of the data blocks.
    enum Codec : int { Codec_Raw = 0, Codec_LZ4 = 1, Codec_Snappy = 2, Codec_QuickLZ = 3, Codec_JPEG = 4 };
    static constexpr int Max_Dimension = 8192;

    explicit Network_Packets(QObject* parent = nullptr);
    ~Network_Packets() override;
    Network_Packets(const Network_Packets&) = delete;
    Network_Packets& operator=(const Network_Packets&) = delete;

    // RGB image (3 bytes per pixel) as a colour packet; a size above 8192 leaves `out` as it was.
    void Create_Packet_Color(QByteArray* out, int codec, int jpeg_quality, int sensor_id, double timestamp,
                             const unsigned char* rgb, int width, int height, float fps, float processing_ms);
    // The same layout with the infrared type; the image is 3 bytes per pixel too.
    void Create_Packet_IR(QByteArray* out, int codec, int jpeg_quality, int sensor_id, double timestamp,
                          const unsigned char* rgb, int width, int height, float fps, float processing_ms);
    // The 8-bit RGB depth picture and/or the 16-bit depth values, each only when given.
    void Create_Packet_Depth(QByteArray* out, int image_codec, int depth_codec, int jpeg_quality, int sensor_id,
                             double timestamp, const unsigned char* depth_picture, const std::uint16_t* depth,
                             int width, int height, float fps, float processing_ms);
    // Point distances as binary16, UVs as binary16 pairs (only with a colour image) and the
    // colour image. The direction vectors are not part of the packet.
    void Create_Packet_Points(QByteArray* out, int color_codec, int points_codec, int jpeg_quality, int sensor_id,
                              double timestamp, const float* points, const float* uvs, const unsigned char* color,
                              int width, int height, int color_width, int color_height, float depth_fps,
                              const float* direction_vectors, float processing_ms);
    // Encodes the frame with the codec into `image` (width x (2 height + 88) x 3 bytes) and
    // sends that image.
    void Create_Packet_zRGBD(zRGBD_codec* codec_object, unsigned char* image, QByteArray* out, int codec,
                             int jpeg_quality, int sensor_id, double timestamp, float depth_fps, const float* points,
                             const float* uvs, int width, int height, const unsigned char* color, int color_width,
                             int color_height, float color_ms, float ir_ms, float depth_ms, float depth_ms_again);
    // Writes the control packet to an open writable device; bytes written, or 0.
    qint64 Write_Control_Packet(QIODevice* device, int sensor_id, const bool matrix[4][8]);
    qint64 Write_Control_Packet(QIODevice* device, int sensor_id, const std::uint8_t matrix[4][8]);

    // Framing: clears `out` (keeping its storage) and writes the header; End_Packet appends
    // the end marker and fills in the length. Numbers are big-endian, floats single precision.
    void Begin_Packet(QByteArray& out, int type, int sensor_id);
    void End_Packet(QByteArray& out);

    // Codec byte actually sent for a block of 16-bit values (JPEG is replaced by QuickLZ).
    static int Codec_For_Values(int codec) { return codec == Codec_JPEG ? Codec_QuickLZ : codec; }

    QString Discovery_Text = QStringLiteral("Tarnel server looking for clients ");
    QString Server_Timestamp_Text = QStringLiteral("Tarnel server timestamp ");
    QString Client_Timestamp_Text = QStringLiteral("Tarnel client timestamp");
    QString Time_Sync_Request_Text = QStringLiteral("Tarnel NTP client to server");
    QString Time_Sync_Reply_Text = QStringLiteral("Tarnel NTP server to client");
    const char Start_Marker[13] = "TARNEL_START";
    const char End_Marker[11] = "TARNEL_END";
    static constexpr int Start_Marker_Length = 12;
    static constexpr int End_Marker_Length = 10;
    bool Markers_On = true;
    std::uint64_t Packet_Counter = 0;
    void* Jpeg_Compressor = nullptr;
    void* Jpeg_Decompressor = nullptr;
    unsigned char* Jpeg_Buffer = nullptr;
    unsigned long Jpeg_Buffer_Size = 0;
    int Jpeg_Subsampling = 2;  // 4:2:0

private:
    void Create_Packet_Image(QByteArray* out, int type, int codec, int jpeg_quality, int sensor_id, double timestamp,
                             const unsigned char* rgb, int width, int height, float fps, float processing_ms);
    // Appends one block of `size` bytes with the codec; `rgb_width`/`rgb_height` describe a
    // 3-channel image for JPEG (0 for other data). `fast_lz4` selects LZ4's fast variant.
    void Write_Block(QByteArray& out, int codec, const void* data, std::size_t size, int rgb_width, int rgb_height,
                     int jpeg_quality, bool fast_lz4);
    template <typename Matrix>
    qint64 Write_Control(QIODevice* device, int sensor_id, const Matrix& matrix);

    std::vector<std::uint16_t> m_distances;  // binary16
    std::vector<std::uint16_t> m_uvs;        // binary16 pairs
    QuickLZ_Compressor m_quicklz;
    Snappy_Compressor m_snappy;
};
