// Our own declarations of the AR SDK calls the trackers make. Every function is looked up
// by name in the SDK's shared libraries the first time it is called; a function that cannot
// be found answers Status_Library_Not_Found. The C entry points of the SDK library are the
// same names without the namespace.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvar {

using NvCV_Status = int;

constexpr NvCV_Status Status_Success = 0;
constexpr NvCV_Status Status_General = -1;
constexpr NvCV_Status Status_Parameter = -7;
constexpr NvCV_Status Status_Library_Not_Found = -11;

struct NvAR_Feature;
using NvAR_FeatureHandle = NvAR_Feature*;
struct CUstream_st;
using CUstream = CUstream_st*;

// Image description (64 bytes).
struct NvCVImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t pitch = 0;           // bytes per row
    int32_t pixel_format = 0;    // Pixel_Format
    int32_t component_type = 0;  // Component_Type
    uint8_t pixel_bytes = 0;
    uint8_t component_bytes = 0;
    uint8_t num_components = 0;
    uint8_t planar = 0;      // 0 interleaved
    uint8_t gpu_memory = 0;  // 0 CPU, 1 GPU
    uint8_t colorspace = 0;
    uint8_t reserved[2] = {0, 0};
    void* pixels = nullptr;
    void* delete_pointer = nullptr;
    void (*delete_proc)(void*) = nullptr;
    uint64_t buffer_bytes = 0;
};
static_assert(sizeof(NvCVImage) == 64, "image description is 64 bytes");

enum Pixel_Format : int32_t { Format_Unknown = 0, Format_Y = 1, Format_YA = 3, Format_BGR = 5, Format_BGRA = 7 };
enum Component_Type : int32_t {
    Type_S8 = 0,
    Type_U8 = 1,
    Type_U16 = 2,
    Type_S16 = 3,
    Type_S32 = 6,
    Type_F32 = 7,
    Type_F64 = 10
};
constexpr uint32_t Layout_Interleaved = 0;
constexpr uint32_t Memory_CPU = 0;
constexpr uint32_t Memory_GPU = 1;

struct NvAR_Point2f {
    float x, y;
};
struct NvAR_Point3f {
    float x, y, z;
};
struct NvAR_Quaternion {
    float x, y, z, w;
};
struct NvAR_Rect {
    float x, y, width, height;
};
struct NvAR_BBoxes {
    NvAR_Rect* boxes;
    uint8_t num_boxes;
    uint8_t max_boxes;
};
struct NvAR_TrackingBBox {
    NvAR_Rect bbox;
    uint16_t tracking_id;
};
struct NvAR_TrackingBBoxes {
    NvAR_TrackingBBox* boxes;
    uint8_t num_boxes;
    uint8_t max_boxes;
};
static_assert(sizeof(NvAR_TrackingBBox) == 20, "tracking box is 20 bytes");

NvCV_Status NvAR_Create(const char* feature_id, NvAR_FeatureHandle* handle);
NvCV_Status NvAR_Load(NvAR_FeatureHandle handle);
NvCV_Status NvAR_Run(NvAR_FeatureHandle handle);
NvCV_Status NvAR_Destroy(NvAR_FeatureHandle handle);
NvCV_Status NvAR_CudaStreamCreate(CUstream* stream);
NvCV_Status NvAR_CudaStreamDestroy(CUstream stream);
NvCV_Status NvAR_SetString(NvAR_FeatureHandle handle, const char* key, const char* value);
NvCV_Status NvAR_SetCudaStream(NvAR_FeatureHandle handle, const char* key, CUstream stream);
NvCV_Status NvAR_SetU32(NvAR_FeatureHandle handle, const char* key, uint32_t value);
NvCV_Status NvAR_GetU32(NvAR_FeatureHandle handle, const char* key, uint32_t* value);
NvCV_Status NvAR_SetF32(NvAR_FeatureHandle handle, const char* key, float value);
NvCV_Status NvAR_GetF32(NvAR_FeatureHandle handle, const char* key, float* value);
NvCV_Status NvAR_SetF32Array(NvAR_FeatureHandle handle, const char* key, float* values, int32_t count);
NvCV_Status NvAR_SetObject(NvAR_FeatureHandle handle, const char* key, void* object, unsigned long size);
NvCV_Status NvAR_GetObject(NvAR_FeatureHandle handle, const char* key, const void** object, unsigned long size);
NvCV_Status NvCVImage_Alloc(NvCVImage* image, unsigned width, unsigned height, int32_t format, int32_t type,
                            unsigned layout, unsigned memory, unsigned alignment);
void NvCVImage_Dealloc(NvCVImage* image);
NvCV_Status NvCVImage_Transfer(const NvCVImage* source, NvCVImage* destination, float scale, CUstream stream,
                               NvCVImage* staging);
// The SDK's text for a status; our own text when the library is missing.
const char* NvCV_GetErrorStringFromCode(NvCV_Status status);

}  // namespace nvar
