// Points chunks: point grids of every version rebuilt into the frame's buffers.
#include "TVX_Reader.h"

#include "Half_Float.h"
#include "TVX_Format.h"
#include "TVX_Log.h"
#include "TVX_Point_Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
// Upper bound of the QuickLZ level-1 expansion: no block decompresses to more than
// this many times its own size, so larger claims cannot be backed by the file.
constexpr uint64_t kMaxQuickLZRatio = 256;

// Is_Valid_Point_3D on a grid cell, inlined and without branches for the per-cell pass:
// all-zero cells fail the length test, non-finite ones the finiteness test.
inline bool Valid_Cell(const float *p)
{
    const float x = p[0], y = p[1], z = p[2];
    float squared = z * z;
    squared += y * y;
    squared += x * x;
    // A NaN fails each comparison and an infinity exceeds the largest float, so this one limit
    // catches both.
    const float limit = std::numeric_limits<float>::max();
    // The least squared length of 3e-6 is about 1.7 mm from the origin: (0, 0, 0.001) gives 1e-6
    // and fails, (0, 0, 0.002) gives 4e-6 and passes.
    return (int(std::fabs(x) <= limit) & int(std::fabs(y) <= limit) & int(std::fabs(z) <= limit) &
            int(double(squared) >= 3e-6)) != 0;
}

// Clears a buffer unless it is known to be empty already.
void Clear_Unless_Zero(const TVX_Buffer<float> &buffer, bool &zero)
{
    // The flag is trusted without looking at the buffer, so code that writes values into the
    // buffer must reset it, or old values survive the next clearing.
    if (!zero)
        buffer.zero();
    zero = true;
}

// Warnings of the version readers for a block larger than its destination.
const char *const Points_v4_Warning = "TVX_Reader::Read_Points_v4 - can't decompress frame\n";
const char *const Points_v6_Warning = "TVX_Reader::Read_Points_v6 - can't decompress frame\n";

// Logs and returns error 12 in one step, so that a reader can leave with a single return
// statement.
int Length_Incorrect()
{
    TVX_Log::Print(3, "Points buffer length incorrect\n");
    return 12;
}

}  // namespace

// Used when a block claims more than its destination holds. Zero bytes are 0.0 in both half and
// full floats, so one fill suits every layout, and zero distances or points end as empty cells.
void TVX_Reader::Refuse_Points_Block(void *destination, size_t bytes)
{
    // Never the values of the frame read before.
    std::memset(destination, 0, bytes);
    Report_Oversized_Block("points", "grid");
}

bool TVX_Reader::Grid_Differs_From_Table(uint64_t cells, uint64_t length_or_count)
{
    // A grid that agrees with its own length but not with the direction table: the table,
    // which every frame uses, does not fit the take's grids.
    if (version < 2 || (version >= 7 && raw_depth) || cells == directions.Count)
        return false;
    // Version 2 gives its length in bytes, four per cell, and later versions give the number of
    // cells: 1000 cells are announced as 4000 or 1000. If this disagrees as well, the chunk itself
    // is wrong and Points_Size_Plausible deals with it.
    if (length_or_count != (version == 2 ? cells * 4 : cells))
        return false;
    char cause[160];
    std::snprintf(cause, sizeof cause, "its point grids of %llu cells do not match its direction table of %llu cells",
                  static_cast<unsigned long long>(cells), static_cast<unsigned long long>(directions.Count));
    Note_Take_Cause(cause);
    return true;
}

// Reads the chunk header, prepares the buffers, hands the payload to the reader of the version and
// finishes the points. Returns 0, or 8 for a wrong tag, 21 for no frame, 10 for an unsupported
// type or version, 12 for wrong sizes; raw depth can also give 18.
int TVX_Reader::Read_Points(TVX_Frame_Data *frame, bool depth_image, bool skip)
{
    if (Read_Chunk_Tag() != TVX_Format::Chunk_Points)
        return 8;
    if (!frame)
        return 21;
    uint8_t data_type = 0;
    uint16_t width = 0, height = 0;
    uint64_t length_or_count = 0;
    // The fields must be read in exactly this order, and those of later versions only when the
    // version has them. One extra or missing read would shift everything behind it.
    stream->Read_F64(frame->points_timestamp);
    stream->Read_U8(points_quicklz);
    stream->Read_U8(data_type);
    stream->Read_U16(width);
    stream->Read_U16(height);
    if (version >= 6)
    {
        stream->Read_F32(frame->nearest_distance);
        stream->Read_F32(frame->farthest_distance);
    }
    if (version >= 3)
        stream->Read_U8(binary16);
    stream->Read_U64(length_or_count);
    if (data_type != 5)
    {
        TVX_Log::Print(3, "Unsupported data type for points data\n");
        return 10;
    }
    if (version == 0)
        return 10;
    // Widened before multiplying, because 65535 x 65535 does not fit in a 32-bit int.
    const uint64_t cells = uint64_t(width) * height;
    // Both size tests come before any buffer is prepared, so a damaged header cannot trigger a
    // large allocation. The table test goes first because it can name a cause for the whole take.
    if (Grid_Differs_From_Table(cells, length_or_count))
        return 12;
    if (!Points_Size_Plausible(cells, length_or_count))
        return Length_Incorrect();
    if (passing_over)
    {
        // Only where the chunk ends is wanted: the frame's grid buffers are left alone.
        frame->grid_width = width;
        frame->grid_height = height;
        // Keeps Read_Points_v6 from writing default UVs when it returns, since the buffers may not
        // fit this grid.
        default_uvs_due = false;
        return Read_Points_Payload(*frame, length_or_count, false, true);
    }

    // Cleared for each chunk. A reader that already drops invalid points sets it again, and
    // Validate_Points then leaves out that pass.
    points_validated = false;
    // Every cell of the points is rewritten by the readers of versions 2 and later.
    const bool rewrites_points = !skip && version >= 2 && !(version >= 7 && raw_depth);
    // So is the depth image when asked for, once the reading gets that far.
    const bool rewrites_depth = rewrites_points && depth_image;
    // The flags are turned round: what the reader rewrites whole need not be cleared first. A
    // skipped chunk has its points, UVs and depth cleared, so nothing of the previous frame stays
    // visible.
    Ensure_Grid_Buffers(*frame, width, height, !rewrites_points, skip, !rewrites_depth);
    Ensure_Default_UVs(width, height);
    // The layout of version 6 stores each component whole or takes it from the table; its
    // reader fills in only the components a frame leaves out.
    const bool components_whole = version >= 6 && !(version >= 7 && raw_depth);
    // uvs_default says that the buffer already holds the default table, which spares the copy for
    // a run of frames without UVs of their own.
    default_uvs_due = !skip && frame->uvs && !frame->uvs_default;
    if (default_uvs_due && !components_whole)
    {
        // Both buffers hold two floats per cell of this grid, as the two Ensure calls above have
        // just seen to. The readers before version 6, and those of raw depth, then overwrite these
        // values if they have UVs.
        std::memcpy(frame->uvs.data(), default_uvs.data(), frame->uvs.byte_size());
        default_uvs_due = false;
    }
    // Assumed for now, and withdrawn after the reading if the chunk brought its own UVs.
    frame->uvs_default = !skip && frame->uvs;
    uvs_read = false;

    const int result = Read_Points_Payload(*frame, length_or_count, depth_image, skip);

    // The depth image may hold values now, so the next frame must not take it for empty.
    if (depth_image || (version >= 7 && raw_depth))
        frame->depth_image_zero = false;
    // In this case the buffer was not cleared beforehand, so a failed reading could leave the
    // depth of the previous frame in it.
    if (rewrites_depth && result != 0)
    {
        frame->depth_image.zero();
        frame->depth_image_zero = true;
    }
    // The raw depth readers write their own UVs without setting uvs_read, so they are named here.
    if (uvs_read || (version >= 7 && raw_depth))
        frame->uvs_default = false;
    // Runs after a failed reading too, so whatever the buffer holds then is checked in the same
    // way.
    Validate_Points(*frame);
    return result;
}

int TVX_Reader::Read_Points_Payload(TVX_Frame_Data &frame, uint64_t length_or_count, bool depth_image, bool skip)
{
    // Chooses the reader by version. Versions 4 and 5 share one layout, as do 6 and later unless
    // the take holds raw depth, so the raw depth test must come before the final return. Version 0
    // was turned away by Read_Points.
    if (version == 1)
        return Read_Points_v1(frame, length_or_count, depth_image, skip);
    if (version == 2)
        return Read_Points_v2(frame, length_or_count, depth_image, skip);
    if (version == 3)
        return Read_Points_v3(frame, length_or_count, depth_image, skip);
    if (version <= 5)
        return Read_Points_v4(frame, length_or_count, depth_image, skip);
    if (version >= 7 && raw_depth)
        return load_options.high_res_raw_points ? Read_Points_v7_K4A_Hi(frame, length_or_count, depth_image, skip)
                                                : Read_Points_v7_K4A_Low(frame, length_or_count, depth_image, skip);
    return Read_Points_v6(frame, length_or_count, depth_image, skip);
}

bool TVX_Reader::Points_Size_Plausible(uint64_t cells, uint64_t length_or_count) const
{
    // Checks the announced size against the grid, the direction table and the bytes left in the
    // file, before memory is spent on it.
    const uint64_t remaining = uint64_t(stream->Remaining());
    // Raw values must all be in the file; a QuickLZ block within the length may end before
    // the length does, but cannot restore more than the level-1 ratio allows.
    const uint64_t room = points_quicklz ? remaining * kMaxQuickLZRatio + 1024 : remaining;
    // Raw values of the right length that run past the end: the take was cut short.
    const auto fits = [&](uint64_t length) {
        // Reached only when the length already agrees with the grid, because && stops earlier. A
        // merely wrong length therefore does not mark the stream as cut short.
        if (length <= room)
            return true;
        stream->Mark_Ran_Short();
        return false;
    };
    // Version 1 stores three floats per cell, 12 bytes, and needs no direction table.
    if (version == 1)
        return length_or_count == cells * 12 && fits(length_or_count);
    if (version == 2)
        return length_or_count == cells * 4 && cells == directions.Count && fits(length_or_count);
    // Raw depth has 2 bytes per cell and comes compressed whatever points_quicklz says. With 1000
    // bytes left, at most 256000 bytes, or 128000 cells, are believable.
    if (version >= 7 && raw_depth)
        return length_or_count == cells && cells * 2 <= remaining * kMaxQuickLZRatio;
    // The other versions rebuild points from the direction table, so its size limits the grid.
    // Missing data shows up when their blocks are read.
    return length_or_count == cells && cells == directions.Count;
}

void TVX_Reader::Ensure_Grid_Buffers(TVX_Frame_Data &frame, uint16_t width, uint16_t height, bool zero_points,
                                     bool zero_uvs, bool zero_depth)
{
    const size_t cells = size_t(width) * height;
    // The buffers are reused only if all of them, the half-float scratch included, fit this grid.
    // Comparing the cell count alone would miss a 640 x 480 grid turned into 480 x 640.
    const bool keep = frame.points && frame.depth_image && frame.uvs && frame.normals && !uvs_f16.empty() &&
                      frame.grid_width == width && frame.grid_height == height && frame.points.size() == cells * 3 &&
                      frame.depth_image.size() == cells && frame.uvs.size() == cells * 2 &&
                      frame.normals.size() == cells * 3 && uvs_f16.size() == cells * 2;
    if (!keep)
    {
        frame.grid_width = width;
        frame.grid_height = height;
        // Points and UVs are not cleared on allocation, so they hold no usable values until they
        // are zeroed below or written by a reader.
        frame.points.allocate(cells * 3);
        frame.depth_image.allocate_zeroed(cells);
        frame.uvs.allocate(cells * 2);
        frame.normals.allocate_zeroed(cells * 3);
        // These flags match the zeroed allocations just made. uvs_default must go to false, or
        // Read_Points would believe that the new buffer already holds the default table.
        frame.depth_image_zero = frame.normals_zero = true;
        frame.uvs_default = false;
        uvs_f16.assign(cells * 2, 0);
    }
    // Buffers that the reading rewrites whole are not cleared first, nor those still empty.
    if (zero_points)
        frame.points.zero();
    if (zero_uvs)
    {
        // Zeros are not the default table, so the flag is dropped and the next frame that is read
        // gets the table again.
        frame.uvs.zero();
        frame.uvs_default = false;
    }
    if (zero_depth)
        Clear_Unless_Zero(frame.depth_image, frame.depth_image_zero);
    // None of the point readers here fills the normals, so they are cleared for every frame, at no
    // cost while they are still empty.
    Clear_Unless_Zero(frame.normals, frame.normals_zero);
}

void TVX_Reader::Ensure_Default_UVs(uint16_t width, uint16_t height)
{
    const size_t cells = size_t(width) * height;
    // The table depends only on the grid's shape, so it is computed once and kept until width or
    // height changes.
    if (default_uvs.size() == cells * 2 && default_uvs_width == width && default_uvs_height == height)
        return;
    default_uvs.resize(cells * 2);
    default_uvs_width = width;
    default_uvs_height = height;
    for (size_t r = 0; r < height; ++r)
    {
        for (size_t c = 0; c < width; ++c)
        {
            float *uv = &default_uvs[(r * width + c) * 2];
            // A cell's UV is its column and row as a fraction of the grid. In a grid 4 wide and 2
            // high, column 3 of row 1 gets (0.75, 0.5).
            uv[0] = float(c) / float(width);
            uv[1] = float(r) / float(height);
        }
    }
}

void TVX_Reader::Fill_Default_UV_Axis(TVX_Frame_Data &frame, int axis) const
{
    // The smaller of the two sizes limits the copy. Only the chosen component is written, 0 for u
    // and 1 for v, and the other one keeps what a reader put there.
    const size_t pairs = std::min(frame.uvs.size(), default_uvs.size()) / 2;
    TVX_Point_Kernels::Axis_Of_Pairs(default_uvs.data(), frame.uvs.data(), axis, pairs);
}

namespace
{
// However Read_Points_v6 ends, the components it did not write get the default table when
// the frame still needs it.
struct Default_UV_Fill
{
    std::function<void(int)> fill;
    // To be set only once a component really is in the frame's UVs. A component left at false is
    // filled on the way out.
    bool written[2] = {false, false};
    // Working from the destructor covers every return of the reader, the error returns included.
    ~Default_UV_Fill()
    {
        for (int axis = 0; axis < 2; ++axis)
            if (!written[axis])
                fill(axis);
    }
};
}  // namespace

int TVX_Reader::Read_Points_v1(TVX_Frame_Data &frame, uint64_t length, bool depth_image, bool skip)
{
    // Version 1 stores finished points as x, y, z floats, so no direction table is involved. 1000
    // cells take 12000 bytes.
    const size_t cells = frame.cell_count();
    if (length != uint64_t(cells) * 12)
        return Length_Incorrect();
    if (points_quicklz)
    {
        const Block_Result r = Consume_Points_Block(length, frame.points.data(), frame.points.byte_size(), skip,
                                                    "TVX_Reader::Read_Points_v1 - can't decompress frame\n");
        // The skip test comes before the result is looked at, so a skipped block ends in success
        // and leaves the points alone.
        if (skip)
            return 0;
        if (r == Block_Corrupt)
            return Length_Incorrect();
        if (r == Block_Refused)
            Refuse_Points_Block(frame.points.data(), frame.points.byte_size());
    }
    else if (skip)
    {
        Skip_Bytes(length);
        return 0;
    }
    else if (cells > 0)
    {
        stream->Read_Bytes(frame.points.data(), frame.points.byte_size());
    }
    float *p = frame.points.data();
    for (size_t i = 0; i < cells; ++i)
    {
        // x and z change sign, as in Rebuild_Points_From_Distances, so points of all the early
        // versions end up in the same orientation.
        p[i * 3 + 0] = -p[i * 3 + 0];
        p[i * 3 + 2] = -p[i * 3 + 2];
    }
    if (depth_image)
        Fill_Depth_Image(frame);
    return 0;
}

int TVX_Reader::Read_Points_v2(TVX_Frame_Data &frame, uint64_t length, bool depth_image, bool skip)
{
    const size_t cells = frame.cell_count();
    // Version 2 stores one float distance per cell, to be multiplied by the cell's ray. The
    // distances buffer is not resized here, so the grid has to match the table before anything is
    // written to it.
    if (length != uint64_t(cells) * 4 || cells != directions.Count)
        return Length_Incorrect();
    if (points_quicklz)
    {
        const Block_Result r = Consume_Points_Block(length, distances.data(), cells * 4, skip,
                                                    "TVX_Reader::Read_Points_v2 - can't decompress frame\n");
        if (skip)
            return 0;
        if (r == Block_Corrupt)
            return Length_Incorrect();
        // Zeroed distances turn every point into zero, so the frame comes out empty but is not
        // reported as failed.
        if (r == Block_Refused)
            Refuse_Points_Block(distances.data(), cells * 4);
    }
    else if (skip)
    {
        Skip_Bytes(length);
        return 0;
    }
    else if (cells > 0)
    {
        stream->Read_Bytes(distances.data(), cells * 4);
    }
    Rebuild_Points_From_Distances(frame);
    if (depth_image)
        Fill_Depth_Image(frame);
    return 0;
}

int TVX_Reader::Read_Distances(size_t cells, bool compressed, const char *warning, bool widen)
{
    // Shared by versions 3, 4 and later. Stored halves go to distances_f16 and floats straight to
    // distances; returns 0, or 12 after logging.
    const size_t bytes = cells * (binary16 ? 2 : 4);
    void *destination = binary16 ? static_cast<void *>(distances_f16.data()) : static_cast<void *>(distances.data());
    if (compressed)
    {
        const Block_Result r = Read_Sized_QuickLZ_Block(destination, bytes, warning);
        if (r == Block_Corrupt)
            return Length_Incorrect();
        if (r == Block_Refused)
            Refuse_Points_Block(destination, bytes);
    }
    else if (bytes > 0 && !stream->Read_Bytes(destination, bytes))
    {
        return Length_Incorrect();
    }
    // With widen false the halves stay as they are, for a caller that converts them itself.
    // Distances must then not be read, as it still holds older values.
    if (binary16 && widen)
        Halves_To_Floats(distances_f16.data(), distances.data(), cells);
    return 0;
}

int TVX_Reader::Read_Points_v3(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip)
{
    const size_t cells = frame.cell_count();
    if (count != cells || cells != directions.Count)
        return Length_Incorrect();
    // The count is in cells, so the byte size follows from the element: 1000 cells take 2000 bytes
    // as halves and 4000 as floats.
    const size_t bytes = cells * (binary16 ? 2 : 4);
    if (points_quicklz)
    {
        // One block within the size of the raw values.
        void *destination =
            binary16 ? static_cast<void *>(distances_f16.data()) : static_cast<void *>(distances.data());
        const Block_Result r = Consume_Points_Block(bytes, destination, bytes, skip,
                                                    "TVX_Reader::Read_Points_v3 - can't decompress frame\n");
        if (skip)
            return 0;
        if (r == Block_Corrupt)
            return Length_Incorrect();
        if (r == Block_Refused)
            Refuse_Points_Block(destination, bytes);
        // The block was unpacked into the half-float scratch, while the rebuilding below reads
        // floats.
        if (binary16)
            Halves_To_Floats(distances_f16.data(), distances.data(), cells);
    }
    else if (skip)
    {
        Skip_Bytes(bytes);
        return 0;
    }
    else if (Read_Distances(cells, false, nullptr) != 0)
    {
        // Read_Distances has already logged the wrong length, so only the code is passed on.
        return 12;
    }
    Rebuild_Points_From_Distances(frame);
    if (depth_image)
        Fill_Depth_Image(frame);
    return 0;
}

int TVX_Reader::Read_Points_v4(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip)
{
    const size_t cells = frame.cell_count();
    if (count != cells || cells != directions.Count)
        return Length_Incorrect();
    // This byte says whether a UV block follows the distances. It has to be read even when
    // skipping, or the end of the chunk could not be found.
    uint8_t has_uvs = 0;
    stream->Read_U8(has_uvs);
    const size_t element = binary16 ? 2 : 4;
    if (skip)
    {
        // The second block is passed over only if the first one was, since its start is unknown
        // otherwise. Raw UVs take two elements per cell.
        const bool ok = points_quicklz ? Skip_Sized_Block() : Skip_Bytes(cells * element);
        if (ok && has_uvs)
            points_quicklz ? Skip_Sized_Block() : Skip_Bytes(cells * 2 * element);
        return 0;
    }
    if (Read_Distances(cells, points_quicklz != 0, Points_v4_Warning) != 0)
        return 12;
    uvs_present = has_uvs;
    // Set before the UV block is read: even if that fails, the buffer can no longer be taken for
    // the default table.
    uvs_read = has_uvs != 0;
    if (has_uvs)
    {
        void *destination = binary16 ? static_cast<void *>(uvs_f16.data()) : static_cast<void *>(frame.uvs.data());
        if (binary16)
        {
            // The halves are widened below even after a refused block, so the scratch is emptied
            // first to keep the UVs of an earlier frame out.
            frame.uvs.zero();
            std::fill(uvs_f16.begin(), uvs_f16.end(), uint16_t(0));
        }
        if (points_quicklz)
        {
            // Only a corrupt block ends the frame. A refused UV block is tolerated, because the
            // points do not depend on it.
            if (Read_Sized_QuickLZ_Block(destination, cells * 2 * element, Points_v4_Warning) == Block_Corrupt)
                return Length_Incorrect();
        }
        else if (cells > 0 && !stream->Read_Bytes(destination, cells * 2 * element))
        {
            return Length_Incorrect();
        }
        if (binary16)
            Halves_To_Floats(uvs_f16.data(), frame.uvs.data(), cells * 2);
    }
    Rebuild_Points_From_Distances(frame);
    if (depth_image)
        Fill_Depth_Image(frame);
    return 0;
}

int TVX_Reader::Read_Points_v6(TVX_Frame_Data &frame, uint64_t count, bool depth_image, bool skip)
{
    // Created before the first check, so that the early returns also leave usable UVs.
    // default_uvs_due is read when the fill runs, so nothing is written if no default is needed.
    Default_UV_Fill default_fill{[this, &frame](int axis) {
        if (default_uvs_due)
            Fill_Default_UV_Axis(frame, axis);
    }};
    const size_t cells = frame.cell_count();
    if (count != cells || cells != directions.Count)
        return Length_Incorrect();
    uint8_t has_uvs = 0, u_from_table = 0, v_from_table = 0;
    // Three flags precede the blocks, and a component marked as coming from the table has no block
    // of its own. Flags 1, 1, 0 mean two blocks: distances, then V.
    stream->Read_U8(has_uvs);
    stream->Read_U8(u_from_table);
    stream->Read_U8(v_from_table);
    const size_t element = binary16 ? 2 : 4;
    if (skip)
    {
        // This layout is compressed throughout, so each block carries its size and points_quicklz
        // is not consulted.
        bool ok = Skip_Sized_Block();
        if (ok && has_uvs && !u_from_table)
            ok = Skip_Sized_Block();
        if (ok && has_uvs && !v_from_table)
            Skip_Sized_Block();
        return 0;
    }
    // The halves are left unwidened, because the kernel below takes them directly and so saves a
    // pass over the grid.
    if (Read_Distances(cells, true, Points_v6_Warning, false) != 0)
        return 12;

    float *uvs = frame.uvs.data();
    uvs_read = has_uvs != 0;
    if (has_uvs)
    {
        // U then V blocks, each one value per cell, into the interleaved (u, v) pairs.
        // The half-float scratch holds two values per cell, so one component always fits.
        if (!binary16 && uv_component.size() < cells)
            uv_component.resize(cells);
        for (int axis = 0; axis < 2; ++axis)
        {
            if (axis == 0 ? u_from_table : v_from_table)
                continue;
            void *destination = binary16 ? static_cast<void *>(uvs_f16.data())
                                         : static_cast<void *>(uv_component.data());
            const Block_Result r = Read_Sized_QuickLZ_Block(destination, cells * element, Points_v6_Warning);
            if (r == Block_Corrupt)
                return Length_Incorrect();
            // Leaving the component unmarked hands it to the default fill, so a refused block
            // costs one UV component and not the frame.
            if (r == Block_Refused)
                continue;
            if (binary16)
                TVX_Point_Kernels::Halves_To_Axis(uvs_f16.data(), uvs, axis, cells);
            else
                TVX_Point_Kernels::Floats_To_Axis(uv_component.data(), uvs, axis, cells);
            default_fill.written[axis] = true;
        }
    }

    // The take's initial UVs are used only when they cover the whole grid. Otherwise the
    // components that were to come from them fall to the default fill.
    const bool table = initial_uvs.UVs.size() == cells * 2;
    const bool u_table = has_uvs && u_from_table && table;
    const bool v_table = has_uvs && v_from_table && table;
    // A null first argument tells the kernel to use the float distances, and a null last one that
    // no depth image is wanted. Points, their validity and the depth are handled in one call.
    TVX_Point_Kernels::Rays_To_Valid_Points(binary16 ? distances_f16.data() : nullptr, distances.data(),
                                            directions.Directions.data(), flip_x_and_z != 0, cells,
                                            frame.points.data(), depth_image ? frame.depth_image.data() : nullptr);
    // The kernel has already dropped invalid points, so Validate_Points need not go over them
    // again.
    points_validated = true;
    const float *table_uvs = initial_uvs.UVs.data();
    for (int axis = 0; axis < 2; ++axis)
        if (axis == 0 ? u_table : v_table)
        {
            TVX_Point_Kernels::Axis_Of_Pairs(table_uvs, uvs, axis, cells);
            default_fill.written[axis] = true;
        }
    // Present even when the chunk has no UVs, because the default table then fills both
    // components.
    uvs_present = 1;
    return 0;
}

void TVX_Reader::Rebuild_Points_From_Distances(TVX_Frame_Data &frame)
{
    const size_t cells = frame.cell_count();
    const float *rays = directions.Directions.data();
    const float *d = distances.data();
    float *p = frame.points.data();
    for (size_t i = 0; i < cells; ++i)
    {
        // Each point is its cell's ray scaled by the distance, with x and z negated. A ray (0.6,
        // 0, 0.8) at distance 2 gives (-1.2, 0, -1.6), and distance 0 gives an empty cell.
        p[i * 3 + 0] = -rays[i * 3 + 0] * d[i];
        p[i * 3 + 1] = rays[i * 3 + 1] * d[i];
        p[i * 3 + 2] = -rays[i * 3 + 2] * d[i];
    }
}

void TVX_Reader::Fill_Depth_Image(TVX_Frame_Data &frame)
{
    const size_t cells = frame.cell_count();
    const float *p = frame.points.data();
    float *depth = frame.depth_image.data();
    // Depth is the size of z, not the distance along the ray: a point (-1.2, 0, -1.6) has depth
    // 1.6, though it is 2 away. This must run before Validate_Points, which may move the points
    // out of the camera's space.
    for (size_t i = 0; i < cells; ++i)
        depth[i] = std::fabs(p[i * 3 + 2]);
}

void TVX_Reader::Validate_Points(TVX_Frame_Data &frame)
{
    // Sets invalid cells to zero and, if the load options ask for it, moves the rest by the
    // inverse of the frame's transform.
    if (!frame.points)
        return;
    // Counted from the buffer itself, since the high resolution raw reader can change the grid
    // while reading.
    const size_t cells = frame.points.size() / 3;
    bool transform = load_options.transform_points_by_frame != 0;
    cml::matrix44f_c inverse;
    if (transform)
    {
        inverse = cml::inverse(frame.transform);
        // A singular frame transform has no inverse: the points stay where they are.
        for (int i = 0; i < 16 && transform; ++i)
            transform = std::isfinite(inverse.data()[i]);
    }
    float *p = frame.points.data();
    if (!points_validated)
    {
        for (size_t i = 0; i < cells; ++i)
        {
            float *cell = p + i * 3;
            const bool valid = Valid_Cell(cell);
            // All three components are cleared together, so a cell is either a whole point or
            // empty.
            cell[0] = valid ? cell[0] : 0.0f;
            cell[1] = valid ? cell[1] : 0.0f;
            cell[2] = valid ? cell[2] : 0.0f;
        }
    }
    if (!transform)
        return;
    for (size_t i = 0; i < cells; ++i)
    {
        float *cell = p + i * 3;
        // Empty cells must be left out: the inverse would move (0, 0, 0) to its own translation,
        // and the cell would then pass for a real point.
        if (!Valid_Cell(cell))
            continue;
        const cml::vector3f moved = cml::transform_point(inverse, cml::vector3f(cell[0], cell[1], cell[2]));
        cell[0] = moved[0];
        cell[1] = moved[1];
        cell[2] = moved[2];
    }
}
