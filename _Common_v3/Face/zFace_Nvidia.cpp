/*
 * Runs the NVIDIA AR face-expression feature on camera frames and keeps the latest outcome in
 * Face_Result. Add_Frame copies a frame into a free slot; a worker thread then takes the newest
 * one, or without a worker it is processed during the call. Process_Frame sets up the SDK on first
 * use or a new frame size, uploads the image, runs the feature, converts its output, smooths it
 * and deforms the mesh. One mutex guards slots, settings, SDK objects and result. The SDK writes
 * into member buffers bound by address, which must therefore not be reallocated while the feature
 * lives.
 */
#include "zFace_Nvidia.h"

#include "AR_SDK_Check.h"
#include "zLogger.h"

#include <nvar/NvAR_Loader.h>

#include <QDir>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

using namespace nvar;

namespace {

// The feature reads the frame as 8-bit RGB.
constexpr int32_t Format_RGB = 4;

// Changes the environment of the whole process, not just of this object.
void Set_Environment(const std::string &folder)
{
    const QByteArray value = QByteArray::fromStdString(folder);
    for (const char *name : {"NV_AR_SDK_PATH", "USE_APP_PATH", "NVAR_MODEL_DIR"})
        qputenv(name, value);
    const QByteArray path = qgetenv("PATH");
    // The folder goes last, so earlier PATH entries win. The check keeps PATH from growing with
    // each tracker that is constructed.
    if (!path.contains(value))
        qputenv("PATH", path + QDir::listSeparator().toLatin1() + value);
}

// The face tracker's own SDK checks and stored version.
AR_SDK_Check &Face_Check()
{
    // One instance for the process, created on first use, so trackers share the check and its
    // stored version.
    static AR_SDK_Check check;
    return check;
}

// Whether a new value counts as a change; a comparison with NaN never does.
bool Differs(float a, float b)
{
    return a < b || a > b;
}

} // namespace

void zFace_Nvidia::Delete_NvAR_Feature::operator()(NvAR_Feature *handle) const
{
    NvAR_Destroy(handle);
}

// Creates no SDK objects; that waits for the first frame, whose size is needed for the GPU image.
zFace_Nvidia::zFace_Nvidia(QObject *parent, bool threaded)
    : QThread(parent), Model_Folder(SDK_Model_Folder()), threaded(threaded)
{
    Set_Environment(Model_Folder);
    Computation.Mirror_Expressions = Mirror_Expressions;
}

zFace_Nvidia::~zFace_Nvidia()
{
    // Set first, so Start_Worker refuses to bring the worker back while the object goes away. The
    // wait comes before the lock because the worker needs the mutex to finish its frame.
    closing.exchange(true);
    stop_flag = true;
    if (threaded)
        wait(1000);
    std::lock_guard<std::mutex> lock(mutex);
    Release_SDK();
    // Whatever a failed set-up left behind goes too.
    Free_SDK_Objects();
}

// Packs the six switches into the SDK's bit mask. The bits are not consecutive, so a table maps
// them: switches 0, 1 and 3 give 1 + 2 + 16 = 19.
uint32_t zFace_Nvidia::Temporal_Mask() const
{
    static const uint32_t bits[6] = {1, 2, 4, 16, 32, 256};
    uint32_t mask = 0;
    for (int i = 0; i < 6; ++i)
        if (Temporal_Switches[i])
            mask |= bits[i];
    return mask;
}

bool zFace_Nvidia::Is_RTX_GPU(const QString &description)
{
    return Description_Names_RTX(description);
}

bool zFace_Nvidia::Is_AR_SDK_Available(bool log_version)
{
    return Face_Check().Is_Available(log_version);
}

float zFace_Nvidia::Read_AR_SDK_Version(bool log_version)
{
    return Face_Check().Read_Version(log_version);
}

float zFace_Nvidia::Stored_SDK_Version()
{
    return Face_Check().Stored_Version();
}

// The site is a fixed label that identifies the failing call in the log. It need not follow the
// position of the call, but it should stay unique.
bool zFace_Nvidia::Check_NvCV_Status(NvCV_Status status, int site)
{
    if (status == Status_Success)
        return true;
    if (Global_Logger)
        Global_Logger->Print(3, "zFace_Nvidia: %s - line: %d\n", NvCV_GetErrorStringFromCode(status), site);
    return false;
}

// ---- settings ----------------------------------------------------------------------------

void zFace_Nvidia::Update_Focal_Length(float fx)
{
    // An unchanged value returns before the lock, so callers that repeat their settings do not
    // wait for a frame in progress.
    if (closing || !Differs(fx, Focal_Length))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    Focal_Length = fx;
    Set_Camera_Intrinsics();
}

void zFace_Nvidia::Update_Camera_Intrinsics(float fx, float cx, float cy)
{
    if (closing ||
        !(Differs(fx, Focal_Length) || Differs(cx, Principal_Point_X) || Differs(cy, Principal_Point_Y)))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    Focal_Length = fx;
    Principal_Point_X = cx;
    Principal_Point_Y = cy;
    Set_Camera_Intrinsics();
}

// Falls back to guesses from the frame size: at 640x480 with nothing set, the focal length is 480
// and the centre (320, 240). A focal length of 0 means unset, but a principal point of 0 is taken
// as given; only negative values mean unset.
void zFace_Nvidia::Compute_Intrinsics()
{
    intrinsics[0] = Focal_Length > 0.0f ? Focal_Length : float(initialised_height);
    intrinsics[1] = Principal_Point_X >= 0.0f ? Principal_Point_X : initialised_width * 0.5f;
    intrinsics[2] = Principal_Point_Y >= 0.0f ? Principal_Point_Y : initialised_height * 0.5f;
}

// Called with the mutex held. Before set-up it does nothing, and the stored values are picked up
// later by Bind_Outputs.
void zFace_Nvidia::Set_Camera_Intrinsics()
{
    if (!initialised || !feature)
        return;
    Compute_Intrinsics();
    Check_NvCV_Status(NvAR_SetF32Array(feature.get(), "NvAR_Parameter_Input_CameraIntrinsicParams", intrinsics, 3),
                      105);
}

void zFace_Nvidia::Set_Smoothing(bool enabled, float min_cutoff, float beta, float derivative_cutoff)
{
    if (closing)
        return;
    // Filters is also used while a frame is processed, which happens under this same mutex.
    std::lock_guard<std::mutex> lock(mutex);
    Smoothing_Enabled = enabled;
    Filters.Set_Parameters(min_cutoff, beta, derivative_cutoff);
}

// Returns a copy made under the lock, so a reader does not see a record half written by the
// worker.
GL_Render_Record zFace_Nvidia::Copy_Face_Result()
{
    std::lock_guard<std::mutex> lock(mutex);
    return Face_Result;
}

// ---- set-up and release ------------------------------------------------------------------

bool zFace_Nvidia::Initialize_Face_Engine(int32_t width, int32_t height)
{
    if (!Is_AR_SDK_Available(false) || Model_Folder.empty())
        return false;
    // Releasing also raises stop_flag. A worker that meets a new frame size therefore finishes
    // this frame and leaves its loop, and the next queued frame starts it again.
    if (initialised)
        Release_SDK();
    if (Global_Logger)
        Global_Logger->Print(1, "Initializing NVIDIA AR Face Tracking SDK: ");
    feature.reset();
    if (!Configure_Feature())
        return false;

    // Stored before Bind_Outputs, which derives the default intrinsics from them.
    initialised_width = width;
    initialised_height = height;
    cpu_view = NvCVImage();
    // An image left by a failed set-up is given back before the new one.
    if (gpu_image.pixels || gpu_image.delete_pointer)
        NvCVImage_Dealloc(&gpu_image);
    // The GPU image is BGR while the frame is described as RGB; the transfer in Process_Frame
    // reorders the channels. The feature is given the address of gpu_image, so that member has to
    // outlive the binding.
    if (!Check_NvCV_Status(NvCVImage_Alloc(&gpu_image, unsigned(width), unsigned(height), Format_BGR, Type_U8,
                                           Layout_Interleaved, Memory_GPU, 1),
                           455) ||
        !Check_NvCV_Status(NvAR_SetObject(feature.get(), "NvAR_Parameter_Input_Image", &gpu_image, sizeof(NvCVImage)),
                           456) ||
        !Bind_Outputs())
        return false;

    // A failed mesh load does not fail the set-up; tracking goes on without it.
    Mesh.Load_Model(Model_Folder + Model_File_Name);
    // Triangles and parts do not change with the expression, so they are copied once here, while
    // Process_Frame refreshes vertices and normals.
    Face_Result.mesh_indices = Mesh.Triangle_List;
    Face_Result.mesh_parts = Mesh.Part_Groups;
    if (Global_Logger)
        Global_Logger->Print(1, "OK\n");
    // Set last, so a failure in any step above leaves it false and the next frame tries the whole
    // set-up again.
    initialised = true;
    return true;
}

bool zFace_Nvidia::Configure_Feature()
{
    NvAR_FeatureHandle handle = nullptr;
    const NvCV_Status created = NvAR_Create("FaceExpressions", &handle);
    // Taken over before the status is looked at, so a handle that comes with an error is destroyed
    // as well.
    if (handle)
        feature.reset(handle);
    // The chain stops at the first failure. NvAR_Load comes last because it has to see the
    // configuration set before it.
    return Check_NvCV_Status(created, 442) &&
           Check_NvCV_Status(NvAR_SetString(feature.get(), "NvAR_Parameter_Config_ModelDir", Model_Folder.c_str()),
                             443) &&
           Check_NvCV_Status(NvAR_SetCudaStream(feature.get(), "NvAR_Parameter_Config_CUDAStream", stream), 444) &&
           Check_NvCV_Status(NvAR_SetU32(feature.get(), "NvAR_Parameter_Config_Temporal", Temporal_Mask()), 445) &&
           Check_NvCV_Status(NvAR_SetU32(feature.get(), "NvAR_Parameter_Config_Mode", Mode), 446) &&
           Check_NvCV_Status(NvAR_SetU32(feature.get(), "NvAR_Parameter_Config_PoseMode", Pose_Mode), 447) &&
           Check_NvCV_Status(NvAR_SetU32(feature.get(), "NvAR_Parameter_Config_EnableCheekPuff", Cheek_Puff ? 1 : 0),
                             448) &&
           Check_NvCV_Status(NvAR_Load(feature.get()), 449);
}

// Runs after the feature is loaded, since it asks the feature for its landmark and expression
// counts and sizes the buffers to match before binding them.
bool zFace_Nvidia::Bind_Outputs()
{
    NvAR_FeatureHandle handle = feature.get();
    boxes.boxes = &box_storage;
    boxes.num_boxes = 0;
    // Room for one box, so one face is reported at most.
    boxes.max_boxes = 1;
    if (!Check_NvCV_Status(NvAR_SetObject(handle, "NvAR_Parameter_Output_BoundingBoxes", &boxes, sizeof(NvAR_BBoxes)),
                           464))
        return false;
    uint32_t landmark_count = 0;
    if (!Check_NvCV_Status(NvAR_GetU32(handle, "NvAR_Parameter_Config_Landmarks_Size", &landmark_count), 467))
        return false;
    // The feature keeps the data() pointers, so these vectors may be resized here, before binding,
    // but not between runs.
    landmarks.assign(landmark_count, NvAR_Point2f{0, 0});
    landmark_confidences.assign(landmark_count, 0.0f);
    if (!Check_NvCV_Status(NvAR_SetObject(handle, "NvAR_Parameter_Output_Landmarks", landmarks.data(),
                                          sizeof(NvAR_Point2f)),
                           470) ||
        !Check_NvCV_Status(NvAR_SetF32Array(handle, "NvAR_Parameter_Output_LandmarksConfidence",
                                            landmark_confidences.data(), int32_t(landmark_count)),
                           471))
        return false;
    uint32_t expression_count = 0;
    if (!Check_NvCV_Status(NvAR_GetU32(handle, "NvAR_Parameter_Config_ExpressionCount", &expression_count), 474))
        return false;
    coefficients.assign(expression_count, 0.0f);
    Compute_Intrinsics();
    return Check_NvCV_Status(NvAR_SetF32Array(handle, "NvAR_Parameter_Output_ExpressionCoefficients",
                                              coefficients.data(), int32_t(expression_count)),
                             479) &&
           Check_NvCV_Status(NvAR_SetF32Array(handle, "NvAR_Parameter_Input_CameraIntrinsicParams", intrinsics, 3),
                             487) &&
           Check_NvCV_Status(NvAR_SetObject(handle, "NvAR_Parameter_Output_Pose", &pose_rotation,
                                            sizeof(NvAR_Quaternion)),
                             490) &&
           Check_NvCV_Status(NvAR_SetObject(handle, "NvAR_Parameter_Output_PoseTranslation", &pose_translation,
                                            sizeof(NvAR_Point3f)),
                             491);
}

// Expects the mutex to be held. Does nothing after a set-up that failed midway; the destructor
// calls Free_SDK_Objects itself for that case.
void zFace_Nvidia::Release_SDK()
{
    if (!initialised)
        return;
    initialised = false;
    stop_flag = true;
    Free_SDK_Objects();
}

// Can be called repeatedly: each member is left empty. The stream goes last because the feature
// was configured with it.
void zFace_Nvidia::Free_SDK_Objects()
{
    // This view borrows the pixels of work_image, so it is just blanked, not deallocated.
    cpu_view = NvCVImage();
    if (gpu_image.pixels || gpu_image.delete_pointer)
        NvCVImage_Dealloc(&gpu_image);
    gpu_image = NvCVImage();
    feature.reset();
    if (stream) {
        NvAR_CudaStreamDestroy(stream);
        stream = nullptr;
    }
}

// ---- frames ------------------------------------------------------------------------------

void zFace_Nvidia::Add_Frame(int32_t sensor_id, int32_t frame_number, double timestamp, const uint8_t *pixels,
                             int32_t width, int32_t height, uint8_t flag, const int32_t face_box[4],
                             int32_t occlusion_count, const float sensor_transform[16])
{
    if (!pixels || width <= 0 || height <= 0)
        return;
    // Queue_Frame has released the mutex by now. Start_Worker may wait for a worker that needs it,
    // so calling it under the lock could deadlock.
    if (Queue_Frame(sensor_id, frame_number, timestamp, pixels, width, height, flag, face_box, occlusion_count,
                    sensor_transform))
        Start_Worker();
}

// Returns true when the frame is queued but the worker has been told to stop and must be started.
// False covers a running worker, a dropped frame and a frame already processed in place.
bool zFace_Nvidia::Queue_Frame(int32_t sensor_id, int32_t frame_number, double timestamp, const uint8_t *pixels,
                               int32_t width, int32_t height, uint8_t flag, const int32_t face_box[4],
                               int32_t occlusion_count, const float sensor_transform[16])
{
    std::lock_guard<std::mutex> lock(mutex);
    Face_Frame_Slot *slot = nullptr;
    for (Face_Frame_Slot &candidate : frame_slots)
        if (candidate.id == -1) {
            slot = &candidate;
            break;
        }
    // With no free slot the frame is dropped instead of making the camera side wait.
    if (!slot)
        return false;
    slot->id = sensor_id;
    slot->frame_number = frame_number;
    slot->timestamp = timestamp;
    slot->flag = flag;
    slot->occlusion_count = occlusion_count;
    // A missing box becomes all zeros, which Mask_Outside_Box reads as "use the whole frame".
    for (int k = 0; k < 4; ++k)
        slot->face_box[k] = face_box ? face_box[k] : 0;
    if (sensor_transform)
        std::copy(sensor_transform, sensor_transform + 16, slot->sensor_transform);
    // Rows must be tightly packed, three bytes per pixel: 640x480 needs 921600 bytes. Converting
    // before multiplying avoids 32-bit overflow.
    const size_t bytes = size_t(width) * size_t(height) * 3;
    if (slot->width != width || slot->height != height || slot->pixels.size() != bytes)
        slot->pixels.resize(bytes);
    // A deep copy, so the caller may reuse its buffer as soon as the call returns.
    std::memcpy(slot->pixels.data(), pixels, bytes);
    slot->width = width;
    slot->height = height;

    // Without a worker the frame is processed here, under the lock and on the caller's thread; the
    // pointer difference is the slot's index.
    if (!threaded) {
        Process_Frame(int32_t(slot - frame_slots));
        Free_Slot(*slot);
        return false;
    }
    return stop_flag;
}

// A worker that a release told to stop may still be on its way out, and start() does nothing
// while it runs: it is let finish first (without the tracker's lock, which it may need), so a
// frame after a re-set-up always finds a worker.
void zFace_Nvidia::Start_Worker()
{
    std::lock_guard<std::mutex> guard(start_mutex);
    // Tested under start_mutex, so of two callers arriving together the second finds the flag
    // cleared and leaves.
    if (!stop_flag || closing)
        return;
    wait();
    // Cleared only after the old worker has ended. Done earlier, that worker would see the flag
    // down, carry on looping, and wait() would not return.
    stop_flag = false;
    start(QThread::LowestPriority);
}

// An id of -1 marks a slot as free. The pixel buffer is kept, so the next frame of the same size
// needs no allocation.
void zFace_Nvidia::Free_Slot(Face_Frame_Slot &slot)
{
    slot.id = -1;
}

// Returns false if the worker is still busy after one second. Stopping is not final: the next
// queued frame starts the worker again.
bool zFace_Nvidia::Stop()
{
    stop_flag = true;
    return wait(1000);
}

// Returns -1 when nothing is pending. Timestamps must be above 0 to be picked, and on a tie the
// lower index wins: 1.2, a free slot with 3.4, then 2.0 picks index 2.
int zFace_Nvidia::Newest_Pending_Slot(const Face_Frame_Slot pending[Slot_Count])
{
    int pick = -1;
    double newest = 0.0;
    for (int i = 0; i < Slot_Count; ++i)
        if (pending[i].id != -1 && pending[i].timestamp > newest) {
            newest = pending[i].timestamp;
            pick = i;
        }
    return pick;
}

void zFace_Nvidia::run()
{
    while (!stop_flag && !closing) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const int pick = Newest_Pending_Slot(frame_slots);
            if (pick >= 0) {
                Face_Frame_Slot &slot = frame_slots[pick];
                if (!slot.pixels.empty() && slot.width > 0 && slot.height > 0) {
                    // Older frames are discarded rather than worked through, so the result keeps
                    // up with the camera when processing is slow.
                    for (int i = 0; i < Slot_Count; ++i)
                        if (i != pick)
                            Free_Slot(frame_slots[i]);
                    Process_Frame(pick);
                    Free_Slot(slot);
                }
            }
        }
        // Sleeps outside the locked block, which gives Add_Frame and Copy_Face_Result their chance
        // at the mutex. A negative interval is raised to 0, as the unsigned conversion would turn
        // it into a huge sleep.
        msleep(static_cast<unsigned long>(std::max(0, Sleep_Interval_ms)));
    }
}

// Returns the number of faces, or -1 if the frame could not be processed. The caller holds the
// mutex and frees the slot afterwards.
int32_t zFace_Nvidia::Process_Frame(int32_t slot_index)
{
    if (slot_index < 0 || slot_index >= Slot_Count)
        return -1;
    Face_Frame_Slot &slot = frame_slots[slot_index];
    if (!initialised || slot.width != initialised_width || slot.height != initialised_height)
        Initialize_Face_Engine(slot.width, slot.height);
    if (!feature)
        return -1;

    // Wraps the slot's pixels without copying, so masking writes into the slot and the slot must
    // stay occupied until the result is computed.
    work_image = cv::Mat(slot.height, slot.width, CV_8UC3, slot.pixels.data());
    Mask_Outside_Box(slot);
    Describe_Work_Image();
    // On failure the function returns before Compute_Result, so the tracking values of the last
    // good frame remain in Face_Result.
    if (!Check_NvCV_Status(NvCVImage_Transfer(&cpu_view, &gpu_image, 1.0f, stream, nullptr), 577) ||
        !Check_NvCV_Status(NvAR_Run(feature.get()), 578))
        return -1;

    Compute_Result(slot);
    // Smoothing comes before the mesh, so the vertices follow the smoothed coefficients and do not
    // jitter against them.
    if (Smoothing_Enabled)
        Filters.Filter_Face(Face_Result);
    if (Deform_Mesh)
        Mesh.Get_Deformed_Mesh(Face_Result.expression_coefficients, Face_Result.mesh_vertices,
                               Face_Result.mesh_normals);
    return boxes.num_boxes;
}

// Blacks out everything outside the face box, given as x, y, width, height. The mask is 1 inside
// and 0 outside in all three channels: a value of 180 stays 180 inside and becomes 0 elsewhere. A
// box without area leaves the frame untouched.
void zFace_Nvidia::Mask_Outside_Box(const Face_Frame_Slot &slot)
{
    const int32_t *box = slot.face_box;
    if (box[2] <= 0 || box[3] <= 0)
        return;
    cv::Mat mask(work_image.size(), work_image.type(), cv::Scalar::all(0));
    cv::rectangle(mask, cv::Rect(box[0], box[1], box[2], box[3]), cv::Scalar::all(1), cv::FILLED, cv::LINE_4);
    cv::multiply(work_image, mask, work_image);
}

void zFace_Nvidia::Describe_Work_Image()
{
    cpu_view = NvCVImage();
    cpu_view.width = uint32_t(work_image.cols);
    cpu_view.height = uint32_t(work_image.rows);
    // Bytes per row, not pixels: 1920 for a packed 640-pixel row.
    cpu_view.pitch = int32_t(work_image.step);
    cpu_view.pixel_format = Format_RGB;
    cpu_view.component_type = Type_U8;
    cpu_view.pixel_bytes = 3;
    cpu_view.component_bytes = 1;
    cpu_view.num_components = 3;
    cpu_view.planar = Layout_Interleaved;
    cpu_view.gpu_memory = Memory_CPU;
    cpu_view.pixels = work_image.data;
}

void zFace_Nvidia::Compute_Result(const Face_Frame_Slot &slot)
{
    Face_Feature_Output &out = feature_output;
    out.face_count = boxes.num_boxes;
    out.box[0] = box_storage.x;
    out.box[1] = box_storage.y;
    out.box[2] = box_storage.width;
    out.box[3] = box_storage.height;
    out.landmarks.resize(landmarks.size());
    for (size_t i = 0; i < landmarks.size(); ++i)
        out.landmarks[i] = cml::vector2f(landmarks[i].x, landmarks[i].y);
    out.landmark_confidences = landmark_confidences;
    out.rotation[0] = pose_rotation.x;
    out.rotation[1] = pose_rotation.y;
    out.rotation[2] = pose_rotation.z;
    out.rotation[3] = pose_rotation.w;
    out.translation[0] = pose_translation.x;
    out.translation[1] = pose_translation.y;
    out.translation[2] = pose_translation.z;

    // Points at the slot's transform and wraps its pixels, so it must not be used beyond this
    // call.
    Face_Frame_Input frame;
    frame.sensor_id = slot.id;
    frame.timestamp = slot.timestamp;
    frame.occlusion_count = slot.occlusion_count;
    frame.sensor_transform = slot.sensor_transform;
    frame.image = work_image;
    frame.image_height = initialised_height;
    // Copied again for each frame, so a change to the public switch takes effect without a new
    // set-up.
    Computation.Mirror_Expressions = Mirror_Expressions;
    // The cap and the mirroring change the feature's own coefficient buffer: it is lent to
    // the computation (the buffer moves with the swap, so the feature's pointer stays valid).
    out.coefficients.swap(coefficients);
    Computation.Compute(frame, out, Face_Result);
    // Gives the feature its buffer back; without this the next run would write into feature_output
    // while coefficients held stale data. Compute may change the values but must not resize the
    // vector, or the bound pointer would dangle.
    out.coefficients.swap(coefficients);
}
