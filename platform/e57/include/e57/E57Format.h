#pragma once
// Writing ASTM E57 files: an element tree (structures, vectors, strings, integers, floats,
// compressed vectors) that is stored as the file's XML section, point records stored as
// bit-packed compressed-vector sections, and the 1024-byte page layer with CRC-32C checksums.
//
// Nodes are handles: copies refer to the same element. A node belongs to the ImageFile it was
// created for and is placed in the tree once (StructureNode::set, VectorNode::append).
// Every failure is reported by throwing E57Exception.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace e57 {

// Namespace of version 1.0 of the standard; declared as the default namespace of every file.
constexpr const char* E57_V1_0_URI = "http://www.astm.org/COMMIT/E57/2010-e57-v1.0";

constexpr std::int64_t E57_INT64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t E57_INT64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr double E57_DOUBLE_MIN = -std::numeric_limits<double>::max();
constexpr double E57_DOUBLE_MAX = std::numeric_limits<double>::max();
constexpr double E57_FLOAT_MIN = -static_cast<double>(std::numeric_limits<float>::max());
constexpr double E57_FLOAT_MAX = static_cast<double>(std::numeric_limits<float>::max());

enum ErrorCode {
    Success = 0,
    ErrorBadApiArgument,      // an argument the call cannot accept
    ErrorOpenFailed,          // the file could not be created
    ErrorWriteFailed,         // writing, reading back or closing the file failed
    ErrorImageFileNotOpen,    // the file was closed or cancelled
    ErrorBadPathName,         // an element name or buffer path that is not valid
    ErrorPathUndefined,       // a buffer path that names no field of the prototype
    ErrorSetTwice,            // a structure already has a child of that name
    ErrorAlreadyHasParent,    // the node is already placed in a tree
    ErrorDifferentDestImageFile,  // nodes or buffers of two different files
    ErrorNodeUnattached,      // a compressed vector not reachable from the root
    ErrorValueOutOfBounds,    // an integer outside its minimum and maximum
    ErrorReal64TooLarge,      // a value that does not fit the field's type
    ErrorConversionRequired,  // a buffer of another number kind without conversion
    ErrorBadBuffer,           // null buffer, zero capacity or zero stride
    ErrorBufferSizeMismatch,  // buffers of unequal capacity, or more records than capacity
    ErrorBufferDuplicatePathName,  // two buffers for one field
    ErrorNoBufferForElement,  // a prototype field without buffer
    ErrorBadPrototype,        // a prototype that is not a structure of integer and float fields
    ErrorBadCodecs,           // a codec other than the default bit-pack codec
    ErrorWriterNotOpen,       // writing through a closed writer
    ErrorTooManyWriters,      // a second writer while one is open
    ErrorAlreadyWritten,      // a compressed vector that already has its records
    ErrorInternal,
};

class E57Exception : public std::exception {
public:
    E57Exception(ErrorCode code, std::string context, const char* source_file, int source_line);

    ErrorCode errorCode() const noexcept { return m_code; }
    const std::string& context() const noexcept { return m_context; }
    // Name of the layer's source file that raised the error, and the line in it.
    const char* sourceFileName() const noexcept { return m_file; }
    int sourceLineNumber() const noexcept { return m_line; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    ErrorCode m_code;
    std::string m_context;
    const char* m_file;
    int m_line;
    std::string m_what;
};

struct Utilities {
    // Short English text of an error code.
    static std::string errorCodeToString(ErrorCode code) noexcept;
};

struct Version {
    // Version of the standard the files follow (1.0) and the text that names this layer.
    static void get(int& astm_major, int& astm_minor, std::string& library_id);
};

enum FloatPrecision { PrecisionSingle, PrecisionDouble };
enum NodeType { TypeStructure, TypeVector, TypeCompressedVector, TypeInteger, TypeFloat, TypeString };

namespace detail {
class Image_File_Impl;
class Node_Impl;
class Compressed_Vector_Writer_Impl;
struct Buffer_Spec;
}  // namespace detail

class ImageFile;

class Node {
public:
    NodeType type() const;
    // Element name in its parent ("" for the root and for nodes not placed yet).
    std::string elementName() const;
    // Placed in the tree below the file's root.
    bool isAttached() const;
    bool isRoot() const;

    std::shared_ptr<detail::Node_Impl> impl() const { return m_impl; }

protected:
    explicit Node(std::shared_ptr<detail::Node_Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<detail::Node_Impl> m_impl;
};

class StructureNode : public Node {
public:
    explicit StructureNode(const ImageFile& dest);
    // Adds a child under a new element name; names may carry a declared "prefix:".
    void set(const std::string& name, const Node& child);
    std::int64_t childCount() const;
    bool isDefined(const std::string& name) const;

private:
    friend class ImageFile;
    explicit StructureNode(std::shared_ptr<detail::Node_Impl> impl) : Node(std::move(impl)) {}
};

class VectorNode : public Node {
public:
    explicit VectorNode(const ImageFile& dest, bool allow_heterogeneous_children = false);
    // Appends a child; without heterogeneous children every child must have the first's kind.
    void append(const Node& child);
    std::int64_t childCount() const;
    bool allowHeteroChildren() const;
};

class StringNode : public Node {
public:
    explicit StringNode(const ImageFile& dest, const std::string& value = std::string());
    std::string value() const;
};

class IntegerNode : public Node {
public:
    // Throws ErrorValueOutOfBounds unless minimum <= value <= maximum.
    explicit IntegerNode(const ImageFile& dest, std::int64_t value = 0, std::int64_t minimum = E57_INT64_MIN,
                         std::int64_t maximum = E57_INT64_MAX);
    std::int64_t value() const;
    std::int64_t minimum() const;
    std::int64_t maximum() const;
};

class FloatNode : public Node {
public:
    // Single precision stores the value as a 32-bit float; the default limits then stand for
    // the float range, and a value, minimum or maximum beyond it throws ErrorReal64TooLarge. Throws ErrorValueOutOfBounds unless
    // minimum <= value <= maximum.
    explicit FloatNode(const ImageFile& dest, double value = 0.0, FloatPrecision precision = PrecisionDouble,
                       double minimum = E57_DOUBLE_MIN, double maximum = E57_DOUBLE_MAX);
    double value() const;
    FloatPrecision precision() const;
    double minimum() const;
    double maximum() const;
};

// Caller memory that a compressed-vector writer reads one field from: element k is at
// base + k * stride bytes. Conversion allows a buffer of another number kind than the field
// (doubles for an integer field are truncated toward zero); scaling is accepted for
// compatibility and has no effect (this layer writes no scaled integers).
class SourceDestBuffer {
public:
    SourceDestBuffer(const ImageFile& dest, const std::string& path_name, double* base, std::size_t capacity,
                     bool do_conversion = false, bool do_scaling = false, std::size_t stride = sizeof(double));
    SourceDestBuffer(const ImageFile& dest, const std::string& path_name, float* base, std::size_t capacity,
                     bool do_conversion = false, bool do_scaling = false, std::size_t stride = sizeof(float));
    SourceDestBuffer(const ImageFile& dest, const std::string& path_name, std::int64_t* base,
                     std::size_t capacity, bool do_conversion = false, bool do_scaling = false,
                     std::size_t stride = sizeof(std::int64_t));
    SourceDestBuffer(const ImageFile& dest, const std::string& path_name, std::uint8_t* base,
                     std::size_t capacity, bool do_conversion = false, bool do_scaling = false,
                     std::size_t stride = sizeof(std::uint8_t));

    const std::string& pathName() const;
    std::size_t capacity() const;
    std::shared_ptr<const detail::Buffer_Spec> layout() const { return m_spec; }

private:
    std::shared_ptr<const detail::Buffer_Spec> m_spec;
};

class CompressedVectorWriter {
public:
    // Encodes the first record_count elements of every buffer (record_count <= capacity);
    // the buffers may be refilled before the next call.
    void write(std::size_t record_count);
    // Writes the remaining records and the section header; records the section's offset and
    // record count in the node. Also done, without reporting, when the last copy is destroyed.
    void close();
    bool isOpen() const;

private:
    friend class CompressedVectorNode;
    explicit CompressedVectorWriter(std::shared_ptr<detail::Compressed_Vector_Writer_Impl> impl)
        : m_impl(std::move(impl)) {}
    std::shared_ptr<detail::Compressed_Vector_Writer_Impl> m_impl;
};

class CompressedVectorNode : public Node {
public:
    // The prototype is a structure of integer and float fields (nested structures allowed);
    // the codecs vector must be empty: every field uses the bit-pack codec.
    CompressedVectorNode(const ImageFile& dest, const Node& prototype, const VectorNode& codecs);
    // Records written so far (complete after the writer is closed).
    std::int64_t childCount() const;
    // One buffer per prototype field. The node must be attached and not written yet; only
    // one writer of a file may be open at a time.
    CompressedVectorWriter writer(std::vector<SourceDestBuffer>& buffers);
};

class ImageFile {
public:
    // Creates (or truncates) the file. Only mode "w" is offered; throws ErrorOpenFailed
    // when the file cannot be created.
    ImageFile(const std::string& file_name, const std::string& mode);

    bool isOpen() const;
    bool isWritable() const;
    StructureNode root() const;
    // Declares an extension namespace. The empty prefix names the default namespace, which is
    // always the standard's own: it is accepted only with E57_V1_0_URI.
    void extensionsAdd(const std::string& prefix, const std::string& uri);
    // Writes the XML section, the header and the last page. The file is complete afterwards.
    void close();
    // Closes and deletes the file. Done without reporting when the last copy of an open file
    // is destroyed, so a file abandoned after an error never stays half written.
    void cancel();
    const std::string& fileName() const;

    std::shared_ptr<detail::Image_File_Impl> impl() const { return m_impl; }

private:
    std::shared_ptr<detail::Image_File_Impl> m_impl;
};

}  // namespace e57
