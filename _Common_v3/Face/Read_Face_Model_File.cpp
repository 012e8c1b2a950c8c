/*
 * Reads a chunked binary face model front to back and passes its contents to a FaceIOAdapter.
 * Read_All checks the file header and walks the top-level chunks, Top_Level picks a handler by
 * tag, and the handlers walk nested chunks through Sub_Chunks. For bulk data a handler first asks
 * the sink for storage, then for its capacity, and Payload fills or skips it. Positions are
 * tracked from the declared sizes, so each handler has to consume its whole payload. The first
 * error ends the reading, and what the sink received before it stays there.
 */
#include "Read_Face_Model_File.h"

#include "FaceIOAdapter.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Gives the value Little_Endian_32 reads for the same four characters, at compile time, so tags
// can be case labels: "TOC0" is 0x30434F54. The array length of 5 counts the terminator and admits
// only four-character literals.
constexpr uint32_t Tag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

uint32_t Little_Endian_32(const uint8_t *bytes)
{
    // Built by shifts, so the byte order of the machine does not matter: bytes 10 01 00 00 (hex)
    // give 272.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

int32_t Little_Endian_Int(const uint8_t *bytes)
{
    const uint32_t value = Little_Endian_32(bytes);
    int32_t result;
    // Copies the bit pattern, so FF FF FF FF becomes -1 without a narrowing conversion.
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

// A chunk header as stored: four tag characters, then the payload size, which does not include
// these 8 bytes.
struct Chunk
{
    uint32_t tag = 0;
    uint32_t size = 0;
};

// The payload of one chunk with the chunk kinds the reader knows.
class Model_Reader
{
public:
    // Borrows both pointers; the file is not closed here.
    Model_Reader(std::FILE *file, FaceIOAdapter *sink) : file(file), sink(sink) {}

    int Read_All();

private:
    // Zero bytes succeed without touching the file; a short read counts as failure.
    bool Read(void *target, size_t bytes) { return bytes == 0 || std::fread(target, 1, bytes, file) == bytes; }
    // A seek past the end of a file can succeed, so truncation is found by the size checks in
    // Read_All and Sub_Chunks, not here.
    bool Skip(uint64_t bytes) { return bytes == 0 || std::fseek(file, long(bytes), SEEK_CUR) == 0; }
    bool Read_Word(uint32_t &value);
    bool Read_Header(Chunk &chunk);

    int Top_Level(const Chunk &chunk);
    // Runs handler on every sub-chunk of a payload of the given size. A trailing
    // remainder of 1 to 7 bytes is skipped, or gives Read_Error when strict.
    template <typename Handler>
    int Sub_Chunks(uint64_t size, bool strict, Handler handler);
    int Skip_Sub_Chunk(const Chunk &chunk);

    // A payload of elements of element_bytes into the storage the sink gave for it
    // (capacity in elements as the sink reports it after the call); skipped when null.
    int Payload(const Chunk &chunk, void *storage, uint32_t capacity, size_t element_bytes);
    int Payload_Bytes(uint64_t bytes, void *storage, uint64_t capacity_bytes);
    int Text(const Chunk &chunk, std::string &text);

    int Blend_Shapes(const Chunk &chunk);
    int Landmark_Mapping(const Chunk &chunk, bool nvidia);
    int Morphable_Model(const Chunk &chunk);
    int Model_Part(const Chunk &chunk, bool shape);
    int Basis(const Chunk &chunk, bool shape);
    int Topology(const Chunk &chunk);
    int Model_Contours(const Chunk &chunk);
    int Parts(const Chunk &chunk);
    int Part(const Chunk &chunk, uint32_t index);

    std::FILE *file;
    FaceIOAdapter *sink;
};

bool Model_Reader::Read_Word(uint32_t &value)
{
    uint8_t bytes[4];
    if (!Read(bytes, 4))
        return false;
    value = Little_Endian_32(bytes);
    return true;
}

bool Model_Reader::Read_Header(Chunk &chunk)
{
    uint8_t bytes[8];
    if (!Read(bytes, 8))
        return false;
    chunk.tag = Little_Endian_32(bytes);
    chunk.size = Little_Endian_32(bytes + 4);
    return true;
}

int Model_Reader::Read_All()
{
    // The model may begin at the current position and is taken to reach to the end of the file.
    // The stream has to be seekable, as the length is found by seeking.
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return Face_Model_Read_Error;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, start, SEEK_SET) != 0)
        return Face_Model_Read_Error;
    const uint64_t length = uint64_t(end - start);
    if (length < 16)
        return Face_Model_Premature_End;

    uint8_t header[16];
    if (!Read(header, sizeof(header)))
        return Face_Model_Read_Error;
    // This size counts the bytes after the first 8. The 16-byte block already holds 8 of them,
    // hence the minimum of 8 and the extra part below: a size of 12 leaves 4 bytes to skip, and
    // chunks start at 20.
    const uint32_t header_size = Little_Endian_32(header + 4);
    // Bytes 8 to 10 must match exactly; bytes 11 to 15 are read but not tested.
    if (std::memcmp(header, "NFAC", 4) != 0 || header_size < 8 || header[8] != 0xE4 || header[9] != 0x20 ||
        header[10] != 0x10)
        return Face_Model_Unknown_Format;
    uint64_t position = 16;
    if (header_size > 8) {
        const uint64_t extra = header_size - 8;
        if (length - position < extra)
            return Face_Model_Premature_End;
        if (!Skip(extra))
            return Face_Model_Read_Error;
        position += extra;
    }

    // A remainder of up to 7 bytes cannot hold a chunk header and is ignored. A file with a header
    // and no chunks also gives Face_Model_OK, so success does not mean that the sink received
    // data.
    while (length - position >= 8) {
        Chunk chunk;
        if (!Read_Header(chunk))
            return Face_Model_Premature_End;
        position += 8;
        // Compared with what is left rather than by adding to position. Since position never
        // passes length, the subtraction cannot wrap.
        if (chunk.size > length - position)
            return Face_Model_Premature_End;
        const int result = Top_Level(chunk);
        if (result != Face_Model_OK)
            return result;
        // Advances by the declared size without asking the file, so a handler that returns OK must
        // have left the file at the end of the payload, or the next header is read from the wrong
        // place.
        position += chunk.size;
    }
    return Face_Model_OK;
}

int Model_Reader::Top_Level(const Chunk &chunk)
{
    // An unknown tag is an error at this level, while the handlers skip unknown sub-chunks. The
    // TOC0 chunk is skipped because the chunks are read in file order anyway.
    switch (chunk.tag) {
        case Tag("TOC0"): return Skip(chunk.size) ? Face_Model_OK : Face_Model_Read_Error;
        case Tag("BLND"): return Blend_Shapes(chunk);
        case Tag("IBUG"): return Landmark_Mapping(chunk, false);
        case Tag("MODL"): return Morphable_Model(chunk);
        case Tag("NVLM"): return Landmark_Mapping(chunk, true);
        case Tag("TOPO"): return Topology(chunk);
        case Tag("MCTR"): return Model_Contours(chunk);
        case Tag("PRTS"): return Parts(chunk);
        default: return Face_Model_Syntax_Error;
    }
}

template <typename Handler>
int Model_Reader::Sub_Chunks(uint64_t size, bool strict, Handler handler)
{
    uint64_t remaining = size;
    while (remaining >= 8) {
        Chunk chunk;
        if (!Read_Header(chunk))
            return Face_Model_Premature_End;
        remaining -= 8;
        // A sub-chunk may not reach beyond its parent, which keeps nested sizes within the bounds
        // checked in Read_All.
        if (chunk.size > remaining)
            return Face_Model_Premature_End;
        const int result = handler(chunk);
        if (result != Face_Model_OK)
            return result;
        remaining -= chunk.size;
    }
    // A payload of 20 bytes with one sub-chunk of 8 leaves 20 - 8 - 8 = 4 bytes, too few for
    // another header.
    if (remaining == 0)
        return Face_Model_OK;
    if (strict)
        return Face_Model_Read_Error;
    return Skip(remaining) ? Face_Model_OK : Face_Model_Premature_End;
}

int Model_Reader::Skip_Sub_Chunk(const Chunk &chunk)
{
    return Skip(chunk.size) ? Face_Model_OK : Face_Model_Premature_End;
}

int Model_Reader::Payload_Bytes(uint64_t bytes, void *storage, uint64_t capacity_bytes)
{
    // Tested before the capacity, so callers may pass any capacity along with null storage.
    if (!storage)
        return Skip(bytes) ? Face_Model_OK : Face_Model_Read_Error;
    // A payload larger than the storage the sink made for it is not read.
    if (bytes > capacity_bytes)
        return Face_Model_Read_Error;
    // A payload smaller than the storage is accepted; the rest of the storage keeps what the sink
    // put there.
    return Read(storage, size_t(bytes)) ? Face_Model_OK : Face_Model_Read_Error;
}

int Model_Reader::Payload(const Chunk &chunk, void *storage, uint32_t capacity, size_t element_bytes)
{
    // Multiplied in 64 bits, as a 32-bit count times the element size could wrap. Leftover bytes
    // make a payload fail: 7 bytes of 2-byte elements ask for 3, and 7 is more than 3 * 2.
    return Payload_Bytes(chunk.size, storage, uint64_t(capacity) * element_bytes);
}

int Model_Reader::Text(const Chunk &chunk, std::string &text)
{
    // The size was already checked against the bytes left in the file, which bounds this
    // allocation.
    text.assign(chunk.size, '\0');
    if (!Read(&text[0], chunk.size))
        return Face_Model_Read_Error;
    // Drops terminators and zero padding, so a name stored with two zero bytes behind it comes out
    // without them. An empty payload gives an empty text.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return Face_Model_OK;
}

int Model_Reader::Blend_Shapes(const Chunk &chunk)
{
    uint32_t count = 0;
    // The size test comes first, because the unsigned chunk.size - 4 below would wrap for a
    // smaller chunk.
    if (chunk.size < 4 || !Read_Word(count))
        return Face_Model_Premature_End;
    // Every blend shape needs a sub-chunk of its own: a larger count cannot be right.
    if (count > (chunk.size - 4) / 8)
        return Face_Model_Read_Error;
    sink->Resize_Blend_Shapes(count);
    // Names and shapes are counted separately: the n-th name belongs to the n-th shape however the
    // two are interleaved. Fewer than count of either is accepted, more is an error.
    uint32_t names = 0, shapes = 0;
    std::string name;
    return Sub_Chunks(chunk.size - 4, false, [&](const Chunk &sub) {
        switch (sub.tag) {
            case Tag("NAME"): {
                // The casts keep the returns of this lambda at int, since its return type is
                // deduced and must be the same throughout.
                if (names >= count)
                    return int(Face_Model_Read_Error);
                const int result = Text(sub, name);
                // The pointer is valid only during the call, because the buffer is reused for the
                // next name. The index moves on only after a successful read.
                if (result == Face_Model_OK)
                    sink->Set_Blend_Shape_Name(names++, name.c_str());
                return result;
            }
            case Tag("SHAP"): {
                if (shapes >= count)
                    return int(Face_Model_Read_Error);
                const uint32_t index = shapes++;
                // The size is asked for after this call, since the sink may allocate the shape
                // here.
                float *storage = sink->Blend_Shape(index, sub.size / 4);
                return Payload(sub, storage, storage ? sink->Blend_Shape_Size(index) : 0, 4);
            }
            default: return Skip_Sub_Chunk(sub);
        }
    });
}

int Model_Reader::Landmark_Mapping(const Chunk &chunk, bool nvidia)
{
    // Both landmark sets use the same three tags, so the flag from Top_Level decides which group
    // of sink methods is called. Counts are in 2-byte indices. As in the other handlers, the
    // storage call comes before the capacity query.
    return Sub_Chunks(chunk.size, false, [&](const Chunk &sub) {
        const uint32_t n = sub.size / 2;
        uint16_t *storage = nullptr;
        uint32_t capacity = 0;
        switch (sub.tag) {
            case Tag("LMRK"):
                storage = nvidia ? sink->Nvidia_Landmarks(n) : sink->Ibug_Landmarks(n);
                capacity = nvidia ? sink->Nvidia_Landmark_Count() : sink->Ibug_Landmark_Count();
                break;
            case Tag("RCTR"):
                storage = nvidia ? sink->Nvidia_Right_Contour(n) : sink->Ibug_Right_Contour(n);
                capacity = nvidia ? sink->Nvidia_Right_Contour_Count() : sink->Ibug_Right_Contour_Count();
                break;
            case Tag("LCTR"):
                storage = nvidia ? sink->Nvidia_Left_Contour(n) : sink->Ibug_Left_Contour(n);
                capacity = nvidia ? sink->Nvidia_Left_Contour_Count() : sink->Ibug_Left_Contour_Count();
                break;
            default: return Skip_Sub_Chunk(sub);
        }
        return Payload(sub, storage, capacity, 2);
    });
}

int Model_Reader::Morphable_Model(const Chunk &chunk)
{
    return Sub_Chunks(chunk.size, false, [&](const Chunk &sub) {
        switch (sub.tag) {
            case Tag("TXCO"): {
                // Counted in floats, not in coordinate pairs: 800 bytes ask for 200, and
                // Texture_Coordinate_Count has to report in the same unit.
                float *storage = sink->Texture_Coordinates(sub.size / 4);
                return Payload(sub, storage, sink->Texture_Coordinate_Count(), 4);
            }
            case Tag("SHAP"): return Model_Part(sub, true);
            case Tag("COLR"): return Model_Part(sub, false);
            default: return Skip_Sub_Chunk(sub);
        }
    });
}

int Model_Reader::Model_Part(const Chunk &chunk, bool shape)
{
    // Shape and colour share one layout, and the flag picks the sink methods.
    return Sub_Chunks(chunk.size, false, [&](const Chunk &sub) {
        const uint32_t n = sub.size / 4;
        switch (sub.tag) {
            case Tag("MEAN"): {
                float *storage = shape ? sink->Shape_Mean(n) : sink->Color_Mean(n);
                return Payload(sub, storage, shape ? sink->Shape_Mean_Size() : sink->Color_Mean_Size(), 4);
            }
            case Tag("BSIS"): return Basis(sub, shape);
            case Tag("EIVL"): {
                float *storage = shape ? sink->Shape_Eigenvalues(n) : sink->Color_Eigenvalues(n);
                return Payload(sub, storage,
                               shape ? sink->Shape_Eigenvalue_Count() : sink->Color_Eigenvalue_Count(), 4);
            }
            case Tag("TRNG"):
                // Triangles are taken from the shape part only; in a colour part the chunk is
                // skipped. The count is in indices, so 36 bytes ask for 18, which is 6 triangles.
                if (shape) {
                    uint16_t *storage = sink->Triangles(sub.size / 2);
                    return Payload(sub, storage, sink->Triangle_Index_Count(), 2);
                }
                return Skip_Sub_Chunk(sub);
            default: return Skip_Sub_Chunk(sub);
        }
    });
}

int Model_Reader::Basis(const Chunk &chunk, bool shape)
{
    uint32_t mode_count = 0;
    if (chunk.size < 4 || !Read_Word(mode_count))
        return Face_Model_Premature_End;
    // Floats after the leading mode count. A chunk of 12004 bytes with 10 modes holds 3000 floats,
    // which makes 300 per mode.
    const uint32_t values = (chunk.size - 4) / 4;
    // Keeps zero out of the division below; an empty basis is accepted without asking the sink for
    // storage.
    if (mode_count == 0)
        return values == 0 ? Face_Model_OK : Face_Model_Read_Error;
    // Rounds down when the floats do not divide evenly. The whole payload is still compared with
    // the capacity, so storage of exactly mode_size * mode_count floats then gives Read_Error.
    const uint32_t mode_size = values / mode_count;
    float *storage = shape ? sink->Shape_Basis(mode_size, mode_count) : sink->Color_Basis(mode_size, mode_count);
    const uint32_t capacity = storage ? (shape ? sink->Shape_Basis_Size() : sink->Color_Basis_Size()) : 0;
    return Payload_Bytes(chunk.size - 4, storage, uint64_t(capacity) * 4);
}

int Model_Reader::Topology(const Chunk &chunk)
{
    // Both adjacency lists are handed over as flat runs of 2-byte indices; pairs are not taken
    // apart here.
    return Sub_Chunks(chunk.size, false, [&](const Chunk &sub) {
        const uint32_t n = sub.size / 2;
        switch (sub.tag) {
            case Tag("AJFC"): {
                uint16_t *storage = sink->Adjacent_Faces(n);
                return Payload(sub, storage, sink->Adjacent_Face_Count(), 2);
            }
            case Tag("AJVX"): {
                uint16_t *storage = sink->Adjacent_Vertices(n);
                return Payload(sub, storage, sink->Adjacent_Vertex_Count(), 2);
            }
            default: return Skip_Sub_Chunk(sub);
        }
    });
}

int Model_Reader::Model_Contours(const Chunk &chunk)
{
    // The contour tags equal those in Landmark_Mapping; the enclosing chunk decides that these go
    // to the model contours.
    return Sub_Chunks(chunk.size, false, [&](const Chunk &sub) {
        const uint32_t n = sub.size / 2;
        switch (sub.tag) {
            case Tag("RCTR"): {
                uint16_t *storage = sink->Model_Right_Contour(n);
                return Payload(sub, storage, sink->Model_Right_Contour_Count(), 2);
            }
            case Tag("LCTR"): {
                uint16_t *storage = sink->Model_Left_Contour(n);
                return Payload(sub, storage, sink->Model_Left_Contour_Count(), 2);
            }
            default: return Skip_Sub_Chunk(sub);
        }
    });
}

int Model_Reader::Parts(const Chunk &chunk)
{
    uint32_t count = 0;
    if (chunk.size < 4 || !Read_Word(count))
        return Face_Model_Premature_End;
    // Every part is a sub-chunk of its own: a larger count cannot be right.
    if (count > (chunk.size - 4) / 8)
        return Face_Model_Read_Error;
    sink->Resize_Parts(count);
    uint32_t index = 0;
    // Strict, unlike the handlers above: stray bytes behind the last part are an error.
    return Sub_Chunks(chunk.size - 4, true, [&](const Chunk &sub) {
        // Counts skipped sub-chunks too, so a part's index is its position in the payload: a PART,
        // an unknown tag and another PART give the indices 0 and 2.
        const uint32_t k = index++;
        if (sub.tag != Tag("PART"))
            return Skip_Sub_Chunk(sub);
        if (k >= count)
            return int(Face_Model_Read_Error);
        return Part(sub, k);
    });
}

int Model_Reader::Part(const Chunk &chunk, uint32_t index)
{
    uint8_t block[24];
    // Also ensures that chunk.size minus the block size cannot wrap below.
    if (chunk.size < sizeof(block) || !Read(block, sizeof(block)))
        return Face_Model_Premature_End;
    // Five signed values starting at byte 4; the first four bytes of the block are not passed on.
    // The sink gets these numbers before the part's name and material.
    sink->Set_Part(index, Little_Endian_Int(block + 4), Little_Endian_Int(block + 8), Little_Endian_Int(block + 12),
                   Little_Endian_Int(block + 16), Little_Endian_Int(block + 20));
    std::string text;
    return Sub_Chunks(chunk.size - sizeof(block), true, [&](const Chunk &sub) {
        if (sub.tag != Tag("NAME") && sub.tag != Tag("MTRL"))
            return Skip_Sub_Chunk(sub);
        // Both texts share one buffer, so the sink has to copy what it wants to keep.
        const int result = Text(sub, text);
        if (result != Face_Model_OK)
            return result;
        if (sub.tag == Tag("NAME"))
            sink->Set_Part_Name(index, text.c_str());
        else
            sink->Set_Part_Material(index, text.c_str());
        return int(Face_Model_OK);
    });
}

} // namespace

const char *Face_Model_Result_Text(int result)
{
    // The results are string literals: they stay valid for the whole run and must not be freed.
    switch (result) {
        case Face_Model_OK: return "no error";
        case Face_Model_File_Not_Found: return "The file was not found";
        case Face_Model_Open_Failed: return "The file could not be opened";
        case Face_Model_Premature_End: return "A premature end-of-file was encountered";
        case Face_Model_Read_Error: return "An error occurred while reading a file";
        case Face_Model_Write_Error: return "An error occurred while writing a file";
        case Face_Model_Syntax_Error: return "A parsing syntax error has been encountered";
        case Face_Model_Unknown_Format: return "The file has an unknown format";
        case Face_Model_Invalid_Parameter: return "The parameter has an invalid value";
        default: return "unknown error";
    }
}

int Read_Face_Model_Stream(std::FILE *file, FaceIOAdapter *sink)
{
    // The caller keeps ownership of the file, which stays open on success and on failure, at
    // whatever position reading stopped.
    if (!file || !sink)
        return Face_Model_Invalid_Parameter;
    return Model_Reader(file, sink).Read_All();
}

int Read_Face_Model_File(const char *file_name, FaceIOAdapter *sink)
{
    // Binary mode keeps Windows from translating line-end bytes, which would break the sizes and
    // offsets. A null name takes the same path as a file that cannot be opened.
    std::FILE *file = file_name ? std::fopen(file_name, "rb") : nullptr;
    if (!file) {
        std::printf("\"%s\": %s\n", file_name ? file_name : "", Face_Model_Result_Text(Face_Model_Open_Failed));
        return Face_Model_Open_Failed;
    }
    // A null sink is reported from here as an invalid parameter, and the file is still closed
    // below.
    const int result = Read_Face_Model_Stream(file, sink);
    std::fclose(file);
    return result;
}
