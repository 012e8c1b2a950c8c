// Color chunks: raw, QuickLZ and JPEG pixels into the frame's colour buffers.
#include "TVX_Reader.h"

#include "Byte_Order.h"
#include "TVX_Format.h"
#include "TVX_Log.h"
#include "TVX_Side_Worker.h"

#include <turbojpeg.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
constexpr int kPayloadSizeLimit = 8192;

// 4-byte pixels to 3-byte pixels in stored channel order, written to two images at once.
// Groups of four pixels (16 bytes) become 12 bytes; the remaining pixels go one by one.
void Drop_Alpha(const uint8_t *rgba, uint8_t *rgb, uint8_t *copy, size_t pixels)
{
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4)
    {
        uint64_t a, b;
        std::memcpy(&a, rgba + i * 4, 8);
        std::memcpy(&b, rgba + i * 4 + 8, 8);
        a = Byte_Order::From_Little_Endian(a);
        b = Byte_Order::From_Little_Endian(b);
        // a: r0 g0 b0 a0 r1 g1 b1 a1, b: r2 g2 b2 a2 r3 g3 b3 a3 (first byte lowest)
        const uint64_t low =
            Byte_Order::From_Little_Endian((a & 0xFFFFFFull) | ((a >> 8) & 0xFFFFFF000000ull) | (b << 48));
        const uint32_t high =
            Byte_Order::From_Little_Endian(uint32_t((b >> 16) & 0xFFu) | uint32_t((b >> 24) & 0xFFFFFF00u));
        std::memcpy(rgb + i * 3, &low, 8);
        std::memcpy(rgb + i * 3 + 8, &high, 4);
        std::memcpy(copy + i * 3, &low, 8);
        std::memcpy(copy + i * 3 + 8, &high, 4);
    }
    for (; i < pixels; ++i)
    {
        std::memcpy(rgb + i * 3, rgba + i * 4, 3);
        std::memcpy(copy + i * 3, rgba + i * 4, 3);
    }
}

#if defined(__x86_64__)
bool Has_Avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Drop_Alpha eight pixels (32 bytes into 24) at a time, the remaining pixels as above.
__attribute__((target("avx2"))) void Drop_Alpha_Avx2(const uint8_t *rgba, uint8_t *rgb, uint8_t *copy,
                                                      size_t pixels)
{
    // per 16-byte lane: the 12 colour bytes first; then the lanes' 12 bytes side by side
    const __m256i bytes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                           8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i words = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8)
    {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rgba + i * 4));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(in, bytes), words);
        const __m128i low = _mm256_castsi256_si128(packed);
        const __m128i high = _mm256_extracti128_si256(packed, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rgb + i * 3), low);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(rgb + i * 3 + 16), high);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(copy + i * 3), low);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(copy + i * 3 + 16), high);
    }
    Drop_Alpha(rgba + i * 4, rgb + i * 3, copy + i * 3, pixels - i);
}
#endif

// 4-byte pixels to 3-byte pixels into two images, with the widest kernel the processor has.
void Drop_Alpha_Into_Both(const uint8_t *rgba, uint8_t *rgb, uint8_t *copy, size_t pixels)
{
#if defined(__x86_64__)
    if (Has_Avx2())
        return Drop_Alpha_Avx2(rgba, rgb, copy, pixels);
#endif
    Drop_Alpha(rgba, rgb, copy, pixels);
}

// A level-1 block never restores more than 256 bytes per stored byte (plus a little slack).
bool Block_Can_Fill(uint64_t block_size, uint64_t bytes) { return bytes <= block_size * 256 + 1024; }

int Color_Length_Incorrect()
{
    TVX_Log::Print(3, "Color buffer length incorrect\n");
    return 11;
}

void Log_Invalid_Jpeg_Header(int width, int height, uint64_t length)
{
    TVX_Log::Print(2, "TVX_Reader::Read_Color_v3 skipping invalid packet header with size: %d x %d (%d)\n", width,
                   height, int(length));
}

}  // namespace

int TVX_Reader::Read_Color(TVX_Frame_Data *frame, bool convert, bool skip)
{
    if (Read_Chunk_Tag() != TVX_Format::Chunk_Color)
        return 7;
    if (!frame)
        return 21;
    stream->Read_F64(frame->color_timestamp);
    stream->Read_U8(color_quicklz);
    uint8_t data_type = 0;
    stream->Read_U8(data_type);
    if (data_type != 1)
    {
        TVX_Log::Print(3, "Unsupported data type for color data\n");
        return 9;
    }
    stream->Read_U16(frame->color_width);
    stream->Read_U16(frame->color_height);

    color_conversion_due = false;
    jpeg_decode_due = false;
    const int result = version <= 2 ? Read_Color_v1(*frame, convert, skip) : Read_Color_v3(*frame, convert, skip);
    if (passing_over)
        return result;  // only where the chunk ends is wanted

    // The buffers always match the stated size, or are absent.
    const size_t pixels = frame->color_pixel_count();
    if (frame->color_rgba.size() != pixels * 4)
        frame->color_rgba.reset();
    if (frame->color_rgb.size() != pixels * 3)
        frame->color_rgb.reset();
    const bool copy_due = Prepare_Color_Copy(*frame);
    const bool convert_due = color_conversion_due;
    if (!jpeg_decode_due)
    {
        if (copy_due)
            Fill_Color_Copy(*frame, convert_due);
        return result;
    }
    // The decoder writes the 4-byte image, which the buffer checks above left in place.
    auto decode = [this, frame, copy_due, convert_due] {
        tjDecompress2(static_cast<tjhandle>(jpeg_handle), jpeg_scratch.data(), (unsigned long)jpeg_scratch.size(),
                      frame->color_rgba.data(), frame->color_width, 0, frame->color_height, TJPF_RGBA,
                      TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
        if (copy_due)
            Fill_Color_Copy(*frame, convert_due);
    };
    if (color_side_decode_on)
        side_worker->Start(decode);
    else
        decode();
    return result;
}

void TVX_Reader::Ensure_Color_Buffers(TVX_Frame_Data &frame, uint64_t length)
{
    const size_t pixels = frame.color_pixel_count();
    if (frame.color_rgba && frame.color_rgb && frame.color_buffer_size == length &&
        frame.color_rgba.size() == pixels * 4 && frame.color_rgb.size() == pixels * 3)
        return;
    frame.color_rgb.allocate_zeroed(pixels * 3);
    frame.color_rgba.allocate_zeroed(pixels * 4);
    frame.color_buffer_size = length;
}

bool TVX_Reader::Prepare_Color_Copy(TVX_Frame_Data &frame)
{
    // The copy follows the 3-byte image; without one it is not kept at another size
    // (nor allocated for a size that nothing in the file backs).
    const size_t bytes = frame.color_pixel_count() * 3;
    const bool source = frame.color_rgb && frame.color_rgb.size() == bytes && bytes != 0;
    if (!source)
    {
        if (frame.color_copy.size() != bytes)
        {
            frame.color_copy.reset();
            frame.color_copy_width = frame.color_copy_height = 0;
        }
        return false;
    }
    if (!frame.color_copy || frame.color_copy.size() != bytes || frame.color_copy_width != frame.color_width ||
        frame.color_copy_height != frame.color_height)
    {
        frame.color_copy.allocate(bytes);
        frame.color_copy_width = frame.color_width;
        frame.color_copy_height = frame.color_height;
    }
    return true;
}

void TVX_Reader::Fill_Color_Copy(TVX_Frame_Data &frame, bool convert)
{
    const size_t bytes = frame.color_pixel_count() * 3;
    if (convert && frame.color_rgba.size() == frame.color_pixel_count() * 4)
        Drop_Alpha_Into_Both(frame.color_rgba.data(), frame.color_rgb.data(), frame.color_copy.data(),
                             frame.color_pixel_count());
    else
        std::memcpy(frame.color_copy.data(), frame.color_rgb.data(), bytes);
}

// Uncompressed or QuickLZ RGBA pixels; `length` is the stated size (width x height x 4).
// Nothing is allocated for pixels that the file cannot hold: 11. A block larger than the
// image is warned of with `warning` and leaves the frame without colour.
int TVX_Reader::Read_Raw_Color(TVX_Frame_Data &frame, uint64_t length, bool skip, const char *warning)
{
    const uint64_t bytes = uint64_t(frame.color_pixel_count()) * 4;
    if (!color_quicklz)
    {
        if (!stream->Holds(bytes, 1))
            return Color_Length_Incorrect();
        Ensure_Color_Buffers(frame, length);
        if (skip)
            Skip_Bytes(bytes);
        else if (bytes > 0)
            stream->Read_Bytes(frame.color_rgba.data(), size_t(bytes));
        return 0;
    }
    // The block lies at the start of the stated length; near the end of the file a
    // compressed block ends before the length does.
    uint64_t block_size = 0;
    if (!Peek_Block_Size(block_size) || !Block_Can_Fill(block_size, bytes))
        return Color_Length_Incorrect();
    Ensure_Color_Buffers(frame, length);
    const Block_Result r =
        Consume_Block_In_Length(length, block_size, frame.color_rgba.data(), frame.color_rgba.size(), skip, warning);
    if (r == Block_Corrupt)
        return Color_Length_Incorrect();
    if (r == Block_Refused)
    {
        // Never the pixels of the frame read before.
        frame.color_rgba.zero();
        frame.color_rgb.zero();
        Report_Oversized_Block("colour", "image");
    }
    return 0;
}

int TVX_Reader::Read_Color_v1(TVX_Frame_Data &frame, bool convert, bool skip)
{
    uint64_t length = 0;
    stream->Read_U64(length);
    const uint64_t expected = uint64_t(frame.color_pixel_count()) * 4;
    if (length != expected)
        return Color_Length_Incorrect();
    const int code = Read_Raw_Color(frame, length, skip, "TVX_Reader::Read_Color_v1 - can't decompress frame\n");
    if (code != 0 || skip)
        return code;
    color_conversion_due = convert;
    return 0;
}

int TVX_Reader::Read_Color_v3(TVX_Frame_Data &frame, bool convert, bool skip)
{
    uint8_t jpeg = 0;
    uint64_t length = 0;
    stream->Read_U8(jpeg);
    stream->Read_U64(length);
    const uint64_t expected = uint64_t(frame.color_pixel_count()) * 4;
    if (jpeg ? !stream->Holds(length, 1) : length != expected)
        return Color_Length_Incorrect();

    if (!jpeg)
    {
        const int code = Read_Raw_Color(frame, length, skip, "TVX_Reader::Read_Color_v3 - can't decompress frame\n");
        if (code != 0 || skip)
            return code;
    }
    else
    {
        if (skip)
        {
            Skip_Bytes(length);
            return 0;
        }
        jpeg_scratch.resize(size_t(length));
        if (length > 0)
            stream->Read_Bytes(jpeg_scratch.data(), size_t(length));

        int jpeg_width = 0, jpeg_height = 0, subsampling = 0;
        const bool header_ok =
            length > 0 && jpeg_handle &&
            tjDecompressHeader2(static_cast<tjhandle>(jpeg_handle), jpeg_scratch.data(), (unsigned long)length,
                                &jpeg_width, &jpeg_height, &subsampling) == 0;
        const bool header_valid = header_ok && jpeg_width > 0 && jpeg_height > 0 &&
                                  jpeg_width <= kPayloadSizeLimit && jpeg_height <= kPayloadSizeLimit;
        if (!header_valid)
        {
            Log_Invalid_Jpeg_Header(jpeg_width, jpeg_height, length);
        }
        else if (length >= uint64_t(jpeg_width) * uint64_t(jpeg_height) * 4)
        {
            TVX_Log::Print(2,
                           "TVX_Reader::Read_Color_v3 skipping invalid packet data with size that's too large: %d x "
                           "%d (%d)\n",
                           jpeg_width, jpeg_height, int(length));
        }
        else if (jpeg_width != frame.color_width || jpeg_height != frame.color_height)
        {
            // A JPEG whose size is not the chunk's would not fit the frame's buffer.
            Log_Invalid_Jpeg_Header(jpeg_width, jpeg_height, length);
        }
        else
        {
            Ensure_Color_Buffers(frame, expected);
            jpeg_decode_due = true;  // decoded once the buffers are settled (see Read_Color)
        }
    }
    color_conversion_due = convert;
    return 0;
}
