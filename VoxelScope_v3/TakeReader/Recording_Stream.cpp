#include "Recording_Stream.h"

#include <cstring>
#include <utility>

#include "Byte_Order.h"

namespace {

constexpr size_t File_Buffer_Size = 1 << 16;

using Byte_Order::From_Little_Endian;

template <typename T>
void Fix_Array(T* values, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (size_t i = 0; i < count; ++i) values[i] = From_Little_Endian(values[i]);
#else
    (void)values;
    (void)count;
#endif
}

}  // namespace

Recording_Stream::~Recording_Stream() { Close(); }

bool Recording_Stream::Open(const std::string& path) {
    Close();
    File = std::fopen(path.c_str(), "rb");
    if (!File) return false;
    std::setvbuf(File, nullptr, _IOFBF, File_Buffer_Size);
    if (fseeko(File, 0, SEEK_END) != 0) {
        Close();
        return false;
    }
    File_Size = int64_t(ftello(File));
    if (File_Size < 0 || fseeko(File, 0, SEEK_SET) != 0) {
        Close();
        return false;
    }
    Position = 0;
    File_Offset = 0;
    return true;
}

void Recording_Stream::Open_Memory(std::vector<uint8_t> bytes) {
    Close();
    Memory = std::move(bytes);
    In_Memory = true;
    File_Size = int64_t(Memory.size());
    Position = 0;
}

void Recording_Stream::Close() {
    if (File) std::fclose(File);
    File = nullptr;
    In_Memory = false;
    Memory.clear();
    Memory.shrink_to_fit();
    Position = 0;
    File_Size = 0;
    File_Offset = 0;
    Short = false;
}

bool Recording_Stream::Holds(uint64_t count, uint64_t element_size) const {
    const uint64_t remaining = uint64_t(Remaining());
    if (element_size == 0) return true;
    const bool inside = count <= remaining / element_size;
    if (!inside) Short = true;
    return inside;
}

void Recording_Stream::Skip(int64_t count) {
    if (count > Remaining()) Short = true;
    Seek(Position + count);
}

void Recording_Stream::Seek(int64_t offset) {
    if (offset < 0) offset = 0;
    if (offset > File_Size) offset = File_Size;
    Position = offset;
}

bool Recording_Stream::Read_Raw(void* destination, size_t count) {
    if (!Is_Open()) return false;
    if (uint64_t(count) > uint64_t(Remaining())) {
        Short = true;
        return false;
    }
    if (count == 0) return true;
    if (In_Memory) {
        std::memcpy(destination, Memory.data() + Position, count);
        Position += int64_t(count);
        return true;
    }
    if (File_Offset != Position) {
        if (fseeko(File, off_t(Position), SEEK_SET) != 0) return false;
        File_Offset = Position;
    }
    const size_t got = std::fread(destination, 1, count, File);
    File_Offset += int64_t(got);
    if (got != count) return false;
    Position += int64_t(count);
    return true;
}

bool Recording_Stream::Read_Bytes(void* destination, size_t count) { return Read_Raw(destination, count); }

size_t Recording_Stream::Read_Block(void* destination, size_t element_size, size_t count) {
    if (!Holds(count, element_size)) return 0;
    return Read_Raw(destination, element_size * count) ? count : 0;
}

#define RECORDING_STREAM_TYPED_READ(Name, Type)   \
    bool Recording_Stream::Name(Type& value) {    \
        Type raw;                                 \
        if (!Read_Raw(&raw, sizeof(raw))) return false; \
        value = From_Little_Endian(raw);          \
        return true;                              \
    }

RECORDING_STREAM_TYPED_READ(Read_U8, uint8_t)
RECORDING_STREAM_TYPED_READ(Read_U16, uint16_t)
RECORDING_STREAM_TYPED_READ(Read_I16, int16_t)
RECORDING_STREAM_TYPED_READ(Read_U32, uint32_t)
RECORDING_STREAM_TYPED_READ(Read_I32, int32_t)
RECORDING_STREAM_TYPED_READ(Read_U64, uint64_t)

#undef RECORDING_STREAM_TYPED_READ

bool Recording_Stream::Read_F32(float& value) {
    uint32_t bits;
    if (!Read_U32(bits)) return false;
    std::memcpy(&value, &bits, sizeof(value));
    return true;
}

bool Recording_Stream::Read_F64(double& value) {
    uint64_t bits;
    if (!Read_U64(bits)) return false;
    std::memcpy(&value, &bits, sizeof(value));
    return true;
}

bool Recording_Stream::Read_F32_Array(float* values, size_t count) {
    if (!Read_Block(values, sizeof(float), count) && count != 0) return false;
    Fix_Array(reinterpret_cast<uint32_t*>(values), count);
    return true;
}

bool Recording_Stream::Read_F64_Array(double* values, size_t count) {
    if (!Read_Block(values, sizeof(double), count) && count != 0) return false;
    Fix_Array(reinterpret_cast<uint64_t*>(values), count);
    return true;
}

bool Recording_Stream::Read_Matrix(float (&values)[16]) {
    float read[16];
    if (!Read_F32_Array(read, 16)) return false;
    std::memcpy(values, read, sizeof(read));
    return true;
}

bool Recording_Stream::Read_Matrix(cml::matrix44f_c& matrix) {
    float read[16];
    if (!Read_F32_Array(read, 16)) return false;
    std::memcpy(matrix.data(), read, sizeof(read));
    return true;
}

int64_t Recording_Stream::Read_String(std::string& text) {
    int32_t length = 0;
    if (!Read_Text_With_Length(text, length)) return 0;
    return int64_t(length) + 4;
}

bool Recording_Stream::Read_Text(std::string& text) {
    int32_t length = 0;
    return Read_Text_With_Length(text, length);
}

bool Recording_Stream::Read_Text_With_Length(std::string& text, int32_t& length) {
    text.clear();
    if (!Read_I32(length)) return false;
    if (length <= 0) return true;
    if (!Holds(uint64_t(length), 1)) {
        Seek(File_Size);
        return false;
    }
    text.resize(size_t(length));
    if (!Read_Raw(&text[0], size_t(length))) {
        text.clear();
        return false;
    }
    return true;
}
