// A scriptable stand-in of the AR SDK library for the face expression feature: records
// every call ("Function key"), refuses one chosen call, and on each run writes the scripted
// face into the outputs the feature was given.
#include <nvar/NvAR_Api.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace nvar;

namespace {

// What a feature handle really points to: the caller's buffers by parameter name. The buffers are
// not owned and must stay alive until the last run that uses them.
struct Feature
{
    std::map<std::string, void *> objects;
};

// The face that runs write out. The default has no box, so a run before any scripting reports no
// face.
struct Script
{
    int boxes = 0;
    float rect[4] = {0, 0, 0, 0};
    std::vector<float> landmarks;        // x, y per landmark
    std::vector<float> confidences;
    float rotation[4] = {0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    std::vector<float> coefficients;
};

// One state for the whole process, shared by all features and images, so tests must reset it
// between them.
struct State
{
    std::recursive_mutex lock;
    std::vector<std::string> calls;
    std::string refused;
    uint32_t landmark_count = 126;
    uint32_t expression_count = 53;
    Script script;
    std::map<std::string, uint32_t> u32_values;
    float intrinsics_at_run[3] = {0, 0, 0};
    uint32_t transfer_width = 0, transfer_height = 0;
    int32_t transfer_format = 0;
    std::vector<uint8_t> transfer_pixels;
    // Allocated images and created features not yet released. A reset leaves both alone, because
    // the objects they count still exist.
    int live_images = 0;
    int live_features = 0;
};

// Built on first use, so it is ready however early a call comes.
State &Get()
{
    static State state;
    return state;
}

// Logs the call and decides its result. The whole text must match: refusing "NvAR_Run" leaves
// "NvAR_Load" working, and a call with a key is refused only by function and key together. Refused
// calls are logged too, and the refusal lasts until it is changed or reset.
NvCV_Status Record(const std::string &call)
{
    State &s = Get();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.calls.push_back(call);
    return !s.refused.empty() && s.refused == call ? Status_Parameter : Status_Success;
}

std::string With_Key(const char *function, const char *key)
{
    return std::string(function) + " " + (key ? key : "");
}

// The buffer bound under key, or null if none was. The cast is unchecked, so T must be the type
// the caller bound under that name.
template <typename T>
T *Bound(Feature *feature, const char *key)
{
    auto it = feature->objects.find(key);
    return it == feature->objects.end() ? nullptr : static_cast<T *>(it->second);
}

// Copies the script into whichever outputs are bound and skips the rest. The caller must hold the
// lock.
void Write_Face(Feature *feature)
{
    State &s = Get();
    const Script &script = s.script;
    if (auto *boxes = Bound<NvAR_BBoxes>(feature, "NvAR_Parameter_Output_BoundingBoxes")) {
        // Never reports more boxes than the caller has room for: 3 scripted with max_boxes 1 gives
        // 1. Only the first box gets the scripted rectangle.
        boxes->num_boxes = uint8_t(std::min<int>(script.boxes, boxes->max_boxes));
        if (boxes->num_boxes > 0)
            boxes->boxes[0] = NvAR_Rect{script.rect[0], script.rect[1], script.rect[2], script.rect[3]};
    }
    if (auto *points = Bound<NvAR_Point2f>(feature, "NvAR_Parameter_Output_Landmarks"))
        for (uint32_t i = 0; i < s.landmark_count && 2 * i + 1 < script.landmarks.size(); ++i)
            points[i] = NvAR_Point2f{script.landmarks[2 * i], script.landmarks[2 * i + 1]};
    if (auto *values = Bound<float>(feature, "NvAR_Parameter_Output_LandmarksConfidence"))
        std::copy_n(script.confidences.begin(), std::min<size_t>(s.landmark_count, script.confidences.size()), values);
    if (auto *values = Bound<float>(feature, "NvAR_Parameter_Output_ExpressionCoefficients"))
        std::copy_n(script.coefficients.begin(), std::min<size_t>(s.expression_count, script.coefficients.size()),
                    values);
    if (auto *q = Bound<NvAR_Quaternion>(feature, "NvAR_Parameter_Output_Pose"))
        *q = NvAR_Quaternion{script.rotation[0], script.rotation[1], script.rotation[2], script.rotation[3]};
    if (auto *t = Bound<NvAR_Point3f>(feature, "NvAR_Parameter_Output_PoseTranslation"))
        *t = NvAR_Point3f{script.translation[0], script.translation[1], script.translation[2]};
    // An input, read through the bound pointer during the run, so the test sees the values in
    // force then and not those at binding time.
    if (auto *k = Bound<float>(feature, "NvAR_Parameter_Input_CameraIntrinsicParams"))
        std::copy_n(k, 3, s.intrinsics_at_run);
}

} // namespace

extern "C" {

// On refusal the handle is left untouched and nothing is counted.
NvCV_Status NvAR_Create(const char *feature_id, NvAR_FeatureHandle *handle)
{
    const NvCV_Status status = Record(With_Key("NvAR_Create", feature_id));
    if (status == Status_Success) {
        *handle = reinterpret_cast<NvAR_FeatureHandle>(new Feature());
        ++Get().live_features;
    }
    return status;
}

NvCV_Status NvAR_Load(NvAR_FeatureHandle) { return Record("NvAR_Load"); }

NvCV_Status NvAR_Run(NvAR_FeatureHandle handle)
{
    const NvCV_Status status = Record("NvAR_Run");
    // A refusal wins over a null handle, which fails with Status_General. In both cases the call
    // is logged but no output is written.
    if (status != Status_Success || !handle)
        return status != Status_Success ? status : Status_General;
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    Write_Face(reinterpret_cast<Feature *>(handle));
    return status;
}

NvCV_Status NvAR_Destroy(NvAR_FeatureHandle handle)
{
    // The feature is freed before the call is recorded, so a refused destroy returns an error but
    // still lowers the live count.
    if (handle) {
        delete reinterpret_cast<Feature *>(handle);
        --Get().live_features;
    }
    return Record("NvAR_Destroy");
}

// The stream argument is not written, so the caller's variable keeps its value.
NvCV_Status NvAR_CudaStreamCreate(CUstream *) { return Record("NvAR_CudaStreamCreate"); }
NvCV_Status NvAR_CudaStreamDestroy(CUstream) { return Record("NvAR_CudaStreamDestroy"); }

NvCV_Status NvAR_SetString(NvAR_FeatureHandle, const char *key, const char *)
{
    return Record(With_Key("NvAR_SetString", key));
}

NvCV_Status NvAR_SetCudaStream(NvAR_FeatureHandle, const char *key, CUstream)
{
    return Record(With_Key("NvAR_SetCudaStream", key));
}

NvCV_Status NvAR_SetU32(NvAR_FeatureHandle, const char *key, uint32_t value)
{
    const NvCV_Status status = Record(With_Key("NvAR_SetU32", key));
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    // Kept by name for all features together, even when the call is refused. A later set of the
    // same key replaces the value.
    Get().u32_values[key] = value;
    return status;
}

NvCV_Status NvAR_GetU32(NvAR_FeatureHandle, const char *key, uint32_t *value)
{
    const NvCV_Status status = Record(With_Key("NvAR_GetU32", key));
    if (status != Status_Success)
        return status;
    // Only these two sizes are answered. Any other key succeeds and leaves the caller's value as
    // it was.
    if (std::strcmp(key, "NvAR_Parameter_Config_Landmarks_Size") == 0)
        *value = Get().landmark_count;
    else if (std::strcmp(key, "NvAR_Parameter_Config_ExpressionCount") == 0)
        *value = Get().expression_count;
    return status;
}

NvCV_Status NvAR_SetF32(NvAR_FeatureHandle, const char *key, float) { return Record(With_Key("NvAR_SetF32", key)); }
NvCV_Status NvAR_GetF32(NvAR_FeatureHandle, const char *key, float *) { return Record(With_Key("NvAR_GetF32", key)); }

NvCV_Status NvAR_SetF32Array(NvAR_FeatureHandle handle, const char *key, float *values, int32_t)
{
    const NvCV_Status status = Record(With_Key("NvAR_SetF32Array", key));
    // Stores the address, not the floats, so later changes to the array are seen by the next run.
    if (status == Status_Success && handle)
        reinterpret_cast<Feature *>(handle)->objects[key] = values;
    return status;
}

NvCV_Status NvAR_SetObject(NvAR_FeatureHandle handle, const char *key, void *object, unsigned long)
{
    const NvCV_Status status = Record(With_Key("NvAR_SetObject", key));
    // Shares one map with the float arrays: binding a key again replaces the earlier buffer.
    if (status == Status_Success && handle)
        reinterpret_cast<Feature *>(handle)->objects[key] = object;
    return status;
}

NvCV_Status NvAR_GetObject(NvAR_FeatureHandle, const char *key, const void **, unsigned long)
{
    return Record(With_Key("NvAR_GetObject", key));
}

NvCV_Status NvCVImage_Alloc(NvCVImage *image, unsigned width, unsigned height, int32_t format, int32_t type,
                            unsigned layout, unsigned memory, unsigned)
{
    const NvCV_Status status = Record("NvCVImage_Alloc");
    if (status != Status_Success)
        return status;
    image->width = width;
    image->height = height;
    image->pixel_format = format;
    image->component_type = type;
    image->planar = uint8_t(layout);
    image->gpu_memory = uint8_t(memory);
    // Three bytes per pixel without row padding, whatever format is asked for: 640 x 480 gives a
    // pitch of 1920 and 921600 bytes.
    image->pitch = int32_t(width * 3);
    image->buffer_bytes = uint64_t(width) * height * 3;
    image->pixels = new uint8_t[image->buffer_bytes];
    // Marks the pixels as owned by the image. NvCVImage_Dealloc frees only through this pointer.
    image->delete_pointer = image->pixels;
    ++Get().live_images;
    return status;
}

void NvCVImage_Dealloc(NvCVImage *image)
{
    Record("NvCVImage_Dealloc");
    // An image that merely wraps foreign pixels has no delete_pointer, so nothing is freed or
    // counted. Clearing both pointers below makes a repeated call harmless to the count.
    if (image->delete_pointer) {
        delete[] static_cast<uint8_t *>(image->delete_pointer);
        --Get().live_images;
    }
    image->delete_pointer = nullptr;
    image->pixels = nullptr;
}

// Keeps a copy of the source for the test, also when refused. The destination is not written.
NvCV_Status NvCVImage_Transfer(const NvCVImage *source, NvCVImage *, float, CUstream, NvCVImage *)
{
    const NvCV_Status status = Record("NvCVImage_Transfer");
    State &s = Get();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.transfer_width = source->width;
    s.transfer_height = source->height;
    s.transfer_format = source->pixel_format;
    s.transfer_pixels.clear();
    const uint8_t *pixels = static_cast<const uint8_t *>(source->pixels);
    // Packs the rows by leaving out padding: with width 2, 3 bytes per pixel and pitch 8, bytes 0
    // to 5 and 8 to 13 are kept. A source without pixels records only its size and format.
    for (uint32_t row = 0; pixels && row < source->height; ++row)
        s.transfer_pixels.insert(s.transfer_pixels.end(), pixels + size_t(row) * source->pitch,
                                 pixels + size_t(row) * source->pitch + size_t(source->width) * source->pixel_bytes);
    return status;
}

const char *NvCV_GetErrorStringFromCode(NvCV_Status status)
{
    return status == Status_Success ? "fake: success" : "fake: refused";
}

// ---- control -----------------------------------------------------------------------------

void Fake_NvAR_Reset()
{
    // Brings back the default counts, an empty script and no refusal. Live object counts are kept,
    // so objects from before the reset can still be released and counted down.
    State &s = Get();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.calls.clear();
    s.refused.clear();
    s.landmark_count = 126;
    s.expression_count = 53;
    s.script = Script();
    s.u32_values.clear();
    std::fill_n(s.intrinsics_at_run, 3, 0.0f);
    s.transfer_width = s.transfer_height = 0;
    s.transfer_pixels.clear();
}

void Fake_NvAR_Refuse(const char *call)
{
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    // Null or an empty text ends the refusal.
    Get().refused = call ? call : "";
}

int Fake_NvAR_Call_Count()
{
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    return int(Get().calls.size());
}

// The text stays valid for the calling thread until its next call, even while a tracker's
// worker records further calls.
const char *Fake_NvAR_Call(int index)
{
    thread_local std::string copy;
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    const auto &calls = Get().calls;
    // Valid indices run from 0 to Fake_NvAR_Call_Count() - 1. Others give an empty text.
    copy = index >= 0 && index < int(calls.size()) ? calls[index] : std::string();
    return copy.c_str();
}

void Fake_NvAR_Last_Transfer(uint32_t *width, uint32_t *height, const uint8_t **pixels, size_t *bytes)
{
    // The returned pixels point into the stored copy, so the caller must take them before the next
    // transfer or reset.
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    *width = Get().transfer_width;
    *height = Get().transfer_height;
    *pixels = Get().transfer_pixels.data();
    *bytes = Get().transfer_pixels.size();
}

void Fake_Face_Set_Counts(uint32_t landmarks, uint32_t expressions)
{
    // Tells the feature's announced sizes apart from the script's lengths. Outputs are filled up
    // to the smaller of the two.
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    Get().landmark_count = landmarks;
    Get().expression_count = expressions;
}

// rect, rotation and translation: 4, 4 and 3 floats; landmarks: 2 floats per landmark.
void Fake_Face_Script(int boxes, const float *rect, const float *landmarks, const float *confidences, int landmark_count,
                      const float *rotation, const float *translation, const float *coefficients, int coefficient_count)
{
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    Script &script = Get().script;
    script.boxes = boxes;
    std::copy_n(rect, 4, script.rect);
    // Two floats per landmark: 126 landmarks read 252 values. All arrays are copied, so the caller
    // may free them afterwards.
    script.landmarks.assign(landmarks, landmarks + 2 * landmark_count);
    script.confidences.assign(confidences, confidences + landmark_count);
    std::copy_n(rotation, 4, script.rotation);
    std::copy_n(translation, 3, script.translation);
    script.coefficients.assign(coefficients, coefficients + coefficient_count);
}

void Fake_Face_Intrinsics(float *values)
{
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    // Writes 3 floats, all 0 until a run has had intrinsics bound.
    std::copy_n(Get().intrinsics_at_run, 3, values);
}

uint32_t Fake_Face_U32(const char *key)
{
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    auto it = Get().u32_values.find(key);
    // The largest value stands for a key never set, so a key set to 0 can be told apart.
    return it == Get().u32_values.end() ? 0xFFFFFFFFu : it->second;
}

int32_t Fake_Face_Transfer_Format()
{
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    return Get().transfer_format;
}

void Fake_Face_Live_Objects(int *images, int *features)
{
    // Both are 0 once every created feature and allocated image has been released.
    std::lock_guard<std::recursive_mutex> guard(Get().lock);
    *images = Get().live_images;
    *features = Get().live_features;
}

} // extern "C"
