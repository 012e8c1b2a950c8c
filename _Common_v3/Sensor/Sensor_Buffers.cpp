/*
 * Copies, sizes and frees the records that carry colour, infrared, depth, point and body results
 * from frame to frame. The four pixel records own raw arrays, release them in their destructors
 * and reuse them between frames: an array is reallocated only when it is missing or its recorded
 * size differs from the new one. That recorded size must therefore be compared first and
 * overwritten afterwards, in Copy_From as in Resize. Copy_From of a pixel record checks the
 * source's size before it changes anything and returns false when it is out of range.
 */
#include "Sensor_Buffers.h"

#include <cmath>
#include <cstring>

namespace {

// Makes `buffer` hold `count` elements: reallocates when it has none or `resize` is set.
template <typename T>
void Ensure_Buffer(T*& buffer, size_t count, bool resize) {
    // The array's present length is not known here, so a caller must set `resize` whenever `count`
    // changes, or later writes would run past the end. New elements of plain number types start
    // uninitialised.
    if (buffer != nullptr && !resize) return;
    delete[] buffer;
    buffer = new T[count];
}

template <typename T>
void Free_Buffer(T*& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

// Copies `count` elements of `source` into `target` when the source has the buffer.
template <typename T>
void Copy_Buffer(T*& target, const T* source, size_t count, bool resize) {
    if (source == nullptr) return;
    Ensure_Buffer(target, count, resize);
    std::memcpy(target, source, count * sizeof(T));
}

// As Copy_Buffer, for tables that mostly stay the same from frame to frame: when `target`
// already holds the very bytes of `source`, nothing is written.
template <typename T>
void Copy_Buffer_If_Changed(T*& target, const T* source, size_t count, bool resize) {
    // The order of the tests matters: with `resize` set the target may hold fewer than `count`
    // elements, so memcmp must not run then.
    if (source != nullptr && target != nullptr && !resize && std::memcmp(target, source, count * sizeof(T)) == 0)
        return;
    Copy_Buffer(target, source, count, resize);
}

template <typename T>
void Assign_If_Changed(std::vector<T>& target, const std::vector<T>& source) {
    // Bytes are compared, so 0.0 and -0.0 count as a change. The test for an empty source keeps a
    // possibly null data pointer away from memcmp.
    if (target.size() == source.size() &&
        (source.empty() || std::memcmp(target.data(), source.data(), source.size() * sizeof(T)) == 0))
        return;
    target = source;
}

// Both sides are widened before the multiplication, so the product is not limited to the range of
// int.
size_t Cells(int width, int height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// The rate and time members every record has.
template <typename Record>
void Copy_Timing(Record& target, const Record& source) {
    target.FPS = source.FPS;
    target.Timestamp = source.Timestamp;
    target.Previous_Timestamp = source.Previous_Timestamp;
    target.Processing_Time = source.Processing_Time;
}

// Raw values (one per cell) and their displayable view (three per cell) of an infrared or depth
// record, with the size; false, copying nothing, for a size that cannot be copied.
template <typename Record>
bool Copy_Raw_And_View(Record& target, const Record& source) {
    if (!Is_Copyable_Frame_Size(source.Width, source.Height)) return false;
    // Must be worked out before Width and Height are overwritten below; afterwards the sizes would
    // match and arrays of the old length would be kept.
    const bool resize = target.Width != source.Width || target.Height != source.Height;
    const size_t cells = Cells(source.Width, source.Height);
    Copy_Buffer(target.Raw, source.Raw, cells, resize);
    Copy_Buffer(target.RGB, source.RGB, cells * 3, resize);
    target.Width = source.Width;
    target.Height = source.Height;
    return true;
}

template <typename Record>
void Resize_Raw_And_View(Record& record, int width, int height) {
    const bool resize = width != record.Width || height != record.Height;
    Ensure_Buffer(record.Raw, Cells(width, height), resize);
    Ensure_Buffer(record.RGB, Cells(width, height) * 3, resize);
    record.Width = width;
    record.Height = height;
}

}  // namespace

bool Is_Copyable_Frame_Size(int width, int height) {
    // Both upper limits are inclusive. Refusing negative sides also keeps Cells from turning them
    // into huge counts.
    return width > 0 && height > 0 && width <= Max_Frame_Side && height <= Max_Frame_Side;
}

// ---- Color_Buffer -----------------------------------------------------------------------------

Color_Buffer::~Color_Buffer() {
    Free_Buffer(RGB);
    Free_Buffer(Encoded);
}

bool Color_Buffer::Copy_From(const Color_Buffer& source) {
    if (!Is_Copyable_Frame_Size(source.Width, source.Height)) return false;
    // Width and Height change only together with the RGB array they describe; a source with only
    // encoded bytes leaves the target's picture and its size alone.
    if (source.RGB != nullptr) {
        const bool resize = Width != source.Width || Height != source.Height;
        Copy_Buffer(RGB, source.RGB, Cells(source.Width, source.Height) * 3, resize);
        Width = source.Width;
        Height = source.Height;
    }
    if (source.Encoded != nullptr && source.Encoded_Length > 0) {
        // The encoded array is sized by its byte count, which can change while the picture size
        // stays the same, so it needs its own test.
        const bool resize = Encoded_Length != source.Encoded_Length;
        Copy_Buffer(Encoded, source.Encoded, static_cast<size_t>(source.Encoded_Length), resize);
    }
    Encoded_Length = source.Encoded_Length;
    Valid = source.Valid;
    Copy_Timing(*this, source);
    Width2 = source.Width2;
    Height2 = source.Height2;
    Reserved = source.Reserved;
    return true;
}

void Color_Buffer::Resize(int width, int height) {
    // An unchanged size keeps the array and its contents; a new size discards them. The size is
    // not checked here, so both sides must already be positive.
    Ensure_Buffer(RGB, Cells(width, height) * 3, width != Width || height != Height);
    Width = width;
    Height = height;
}

// ---- IR_Buffer ----------------------------------------------------------------------------------

IR_Buffer::~IR_Buffer() {
    Free_Buffer(Raw);
    Free_Buffer(RGB);
}

bool IR_Buffer::Copy_From(const IR_Buffer& source) {
    if (!Copy_Raw_And_View(*this, source)) return false;
    Valid = source.Valid;
    Gamma = source.Gamma;
    Flag_A = source.Flag_A;
    Flag_B = source.Flag_B;
    Copy_Timing(*this, source);
    return true;
}

void IR_Buffer::Resize(int width, int height) { Resize_Raw_And_View(*this, width, height); }

// ---- Depth_Buffer -------------------------------------------------------------------------------

Depth_Buffer::~Depth_Buffer() {
    Free_Buffer(Raw);
    Free_Buffer(RGB);
}

bool Depth_Buffer::Copy_From(const Depth_Buffer& source) {
    if (!Copy_Raw_And_View(*this, source)) return false;
    Valid = source.Valid;
    Frame_Counter = source.Frame_Counter;
    Gamma = source.Gamma;
    Flag_A = source.Flag_A;
    Flag_B = source.Flag_B;
    Value_A = source.Value_A;
    Value_B = source.Value_B;
    Copy_Timing(*this, source);
    return true;
}

void Depth_Buffer::Resize(int width, int height) { Resize_Raw_And_View(*this, width, height); }

// ---- Points_Buffer ------------------------------------------------------------------------------

Points_Buffer::~Points_Buffer() {
    Free_Buffer(XYZ);
    Free_Buffer(UVs);
    Free_Buffer(Grid_2);
    Free_Buffer(Mask);
    Free_Buffer(UV_Table);
}

bool Points_Buffer::Copy_From(const Points_Buffer& source) {
    if (!Is_Copyable_Frame_Size(source.Width, source.Height)) return false;
    const bool resize = Width != source.Width || Height != source.Height;
    const size_t cells = Cells(source.Width, source.Height);
    Copy_Buffer(XYZ, source.XYZ, cells * 3, resize);
    Copy_Buffer_If_Changed(UVs, source.UVs, cells * 2, resize);
    Copy_Buffer(Grid_2, source.Grid_2, cells * 3, resize);
    Copy_Buffer(Mask, source.Mask, cells, resize);
    Flag_A = source.Flag_A;
    Flag_B = source.Flag_B;
    Flag_C = source.Flag_C;
    Crop_On = source.Crop_On;
    std::memcpy(Crop_Min, source.Crop_Min, sizeof(Crop_Min));
    std::memcpy(Crop_Max, source.Crop_Max, sizeof(Crop_Max));
    Texture_Stream = source.Texture_Stream;
    Width = source.Width;
    Height = source.Height;
    Copy_Timing(*this, source);
    Flag_D = source.Flag_D;
    Assign_If_Changed(Direction_Vectors, source.Direction_Vectors);
    Flag_E = source.Flag_E;
    UV_Flag_U = source.UV_Flag_U;
    UV_Flag_V = source.UV_Flag_V;
    return true;
}

void Points_Buffer::Resize(int width, int height) {
    const bool resize = width != Width || height != Height;
    Ensure_Buffer(XYZ, Cells(width, height) * 3, resize);
    Ensure_Buffer(UVs, Cells(width, height) * 2, resize);
    Width = width;
    Height = height;
}

void Points_Buffer::Apply_Crop() {
    if (!Crop_On || XYZ == nullptr) return;
    const size_t cells = Cells(Width, Height);
    for (size_t i = 0; i < cells; ++i) {
        float* point = XYZ + 3 * i;
        bool outside = false;
        for (int axis = 0; axis < 3; ++axis) {
            const float v = point[axis];
            // The limits are inclusive: for a range of 0.5 to 3.0, 3.0 stays and 3.2 is outside.
            // The isnan test is needed because such a value fails both comparisons and would pass
            // as inside.
            if (std::isnan(v) || v < Crop_Min[axis] || v > Crop_Max[axis]) outside = true;
        }
        // One axis out of range clears the whole point, but its cell remains, so the other
        // per-cell arrays still line up by index.
        if (outside) point[0] = point[1] = point[2] = 0.0f;
    }
}

// ---- Bodies_Buffer ------------------------------------------------------------------------------

void Bodies_Buffer::Copy_From(const Bodies_Buffer& source) {
    Valid = source.Valid;
    Copy_Timing(*this, source);
    // An empty source drops the target's picture, so that one from an earlier frame does not
    // remain beside the new bodies.
    if (source.Image.empty()) {
        Image.release();
    } else {
        // copyTo duplicates the pixels, where assigning an OpenCV matrix would share them with the
        // source.
        source.Image.copyTo(Image);
    }
    Sensor_Bodies = source.Sensor_Bodies;
    Bodies_From_2D = source.Bodies_From_2D;
    Deep_Bodies_3D = source.Deep_Bodies_3D;
    Merged_Bodies = source.Merged_Bodies;
}
