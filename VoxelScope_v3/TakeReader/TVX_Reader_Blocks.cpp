// QuickLZ blocks and byte skipping of the payload readers, checked against the file.
#include "TVX_Reader.h"

#include "QuickLZ_Decompress.h"
#include "TVX_Log.h"

#include <algorithm>
#include <cstring>

TVX_Reader::Block_Result TVX_Reader::Read_QuickLZ_Block(uint64_t block_length, void *destination, size_t capacity,
                                                        const char *warning)
{
    if (!stream->Holds(block_length, 1))
    {
        stream->Seek(stream->Size());
        return Block_Corrupt;
    }
    // Grown only: a block is read whole or not used, so the bytes past it never matter.
    if (block_scratch.size() < block_length)
        block_scratch.resize(size_t(block_length));
    if (block_length > 0 && !stream->Read_Bytes(block_scratch.data(), size_t(block_length)))
        return Block_Corrupt;
    if (!QuickLZ_Format::Has_Header(block_scratch.data(), size_t(block_length)))
        return Block_Corrupt;
    const uint64_t size = QuickLZ_Format::Decompressed_Size(block_scratch.data());
    if (size > capacity || !destination)
    {
        if (warning)  // else the caller reports it
            TVX_Log::Print(2, "%s", warning);
        return Block_Refused;
    }
    if (size > 0 && quicklz->Decompress(block_scratch.data(), size_t(block_length), destination, capacity) != size)
    {
        if (QuickLZ_Format::Is_Compressed(block_scratch.data()))
            return Block_Corrupt;
        // A stored block whose two sizes disagree gives nothing: the destination is left empty.
        std::memset(destination, 0, capacity);
        return Block_Empty;
    }
    // What a short block does not cover is empty, not left from an earlier frame.
    if (size < capacity)
        std::memset(static_cast<uint8_t *>(destination) + size, 0, capacity - size_t(size));
    return Block_Read;
}

TVX_Reader::Block_Result TVX_Reader::Read_Sized_QuickLZ_Block(void *destination, size_t capacity,
                                                              const char *warning)
{
    uint64_t block_length = 0;
    if (!stream->Read_U64(block_length))
        return Block_Corrupt;
    return Read_QuickLZ_Block(block_length, destination, capacity, warning);
}

bool TVX_Reader::Peek_Block_Size(uint64_t &block_size)
{
    const int64_t start = stream->Tell();
    uint8_t head[QuickLZ_Format::Long_Header_Size] = {};
    const size_t available = size_t(std::min<int64_t>(int64_t(sizeof head), stream->Remaining()));
    if (available > 0)
        stream->Read_Bytes(head, available);
    stream->Seek(start);
    if (!QuickLZ_Format::Has_Header(head, available))
    {
        stream->Mark_Ran_Short();
        return false;
    }
    block_size = QuickLZ_Format::Block_Size(head);
    return block_size >= QuickLZ_Format::Header_Size(head) && stream->Holds(block_size, 1);
}

TVX_Reader::Block_Result TVX_Reader::Consume_Block_In_Length(uint64_t length, uint64_t block_size, void *destination,
                                                             size_t capacity, bool skip, const char *warning)
{
    const int64_t start = stream->Tell();
    const Block_Result result = skip ? Block_Read : Read_QuickLZ_Block(block_size, destination, capacity, warning);
    block_in_length_end = start + int64_t(block_size);
    // A stated length that runs past the end is clamped there: the block itself is whole.
    const uint64_t consumed = std::max(length, block_size);
    stream->Seek(consumed > uint64_t(stream->Size() - start) ? stream->Size() : start + int64_t(consumed));
    block_in_length_stop = stream->Tell();
    return result;
}

TVX_Reader::Block_Result TVX_Reader::Consume_Points_Block(uint64_t length, void *destination, size_t capacity,
                                                          bool skip, const char *warning)
{
    uint64_t block_size = 0;
    if (!Peek_Block_Size(block_size))
    {
        stream->Seek(stream->Tell() + int64_t(std::min<uint64_t>(length, uint64_t(stream->Remaining()))));
        return Block_Corrupt;
    }
    return Consume_Block_In_Length(length, block_size, destination, capacity, skip, warning);
}

bool TVX_Reader::Skip_Sized_Block()
{
    uint64_t block_length = 0;
    if (!stream->Read_U64(block_length))
        return false;
    return Skip_Bytes(block_length);
}

bool TVX_Reader::Skip_Bytes(uint64_t count)
{
    const bool inside = stream->Holds(count, 1);
    stream->Seek(inside ? stream->Tell() + int64_t(count) : stream->Size());
    return inside;
}
