// Engine check, body stage and focal set-up of the deep detector.
#include "zDeep_Detector.h"

#include "Has_AVX2_Support.h"
#include "zBody_HumanPose_Nvidia.h"
#include "zBody_HumanPose_OpenVINO.h"
#include "zGeometry.h"
#include "zLogger.h"

#include <Sensor_Calibration.h>

#include <cmath>

namespace {

// Formats through the global logger and drops the message when there is none, so callers need no
// check of their own. The arguments go straight to a printf-style Print, which is why callers pass
// doubles and const char* rather than floats and QString.
template <typename... Args>
void Log(int level, const char* format, Args... args) {
    if (Global_Logger) Global_Logger->Print(level, format, args...);
}

// Overload resolution prefers this non-template over the template for a call with only a level and
// a text. The text is an argument of "%s", so a percent sign in it is printed as it stands.
void Log(int level, const char* text) {
    if (Global_Logger) Global_Logger->Print(level, "%s", text);
}

// Pinhole relation: half the width divided by the tangent of half the angle, with the constant
// turning degrees into radians. A width of 1920 at 90 degrees gives 960 / tan(45) = 960 pixels.
// Angles somewhat above 180 degrees give a negative result, which is why Find_Focal_Source tests
// the sign.
double Focal_From_FoV(int32_t width, float fov_degrees) {
    return (width * 0.5) / std::tan(static_cast<double>(fov_degrees * 0.5f) * 0.017453292519944444);
}

// Where the focal length of a job comes from.
struct Focal_Source {
    // In pixels of the job's image; 0 means that no source has been found yet.
    double fx = 0.0;
    // Meaningful only while principal_point_known is set.
    float cx = 0.0f, cy = 0.0f;
    // 0 none, 1 calibration, 2 focal length given with the job, 3 field of view given with the
    // job, 4 field of view by sensor type. The numbers are labels, not the order of trial: 2 is
    // tried first.
    int32_t stage = 0;
    const char* stage_name = "none";
    QString lens = "none";
    // Filled before the calibration's fx is accepted, like lens, so both can be set although a
    // later stage supplied fx.
    int32_t calibration_width = 0, calibration_height = 0;
    bool aspect_differs = false;
    bool principal_point_known = false;
};

// Stage 1: the calibration of the lens that took the image.
void Focal_From_Calibration(const Deep_Detector_Job& job, Focal_Source& source) {
    // Returning early leaves fx at 0, which tells Find_Focal_Source to go on to the next stage.
    if (!job.calibration) return;
    const Sensor_Calibration_Data& data = job.calibration->Data;
    // Infrared jobs use the intrinsics of the depth lens, all others those of the color lens.
    const bool depth_lens = job.infrared;
    if (!(depth_lens ? data.depth_valid : data.color_valid)) return;
    source.lens = depth_lens ? "depth" : "color";
    const int width = depth_lens ? data.depth_width : data.color_width;
    const int height = depth_lens ? data.depth_height : data.color_height;
    double fx = depth_lens ? data.depth_fx : data.color_fx;
    double cx = depth_lens ? data.depth_cx : data.color_cx;
    double cy = depth_lens ? data.depth_cy : data.color_cy;
    source.calibration_width = width;
    source.calibration_height = height;
    // The negated comparison also rejects NaN. Width and height must be positive because both
    // serve as divisors below; job.height is already known to be positive from Setup_Body_Focal.
    if (!(fx > 0.0) || width <= 0 || height <= 0) return;
    const double calibration_aspect = static_cast<double>(width) / height;
    const double stream_aspect = static_cast<double>(job.width) / job.height;
    // A 1920x1080 calibration and a 960x540 stream share the ratio 1.778 and are rescaled. A
    // 640x480 stream has 1.333, differs by 0.444 and keeps the calibrated numbers.
    if (std::fabs(calibration_aspect - stream_aspect) >= 0.01) {
        source.aspect_differs = true;
        Log(2,
            "zDeep_Detector: sensor %d calibration is %dx%d but the stream is %dx%d - aspect differs, treating as a "
            "crop and not rescaling fx\n",
            job.sensor_id, width, height, job.width, job.height);
    } else {
        // With equal aspect one factor serves both axes. For 1920 to 960 it is 0.5, so an fx of
        // 1000 becomes 500 and a cx of 960 becomes 480.
        const double factor = static_cast<double>(job.width) / width;
        fx *= factor;
        cx *= factor;
        cy *= factor;
    }
    source.fx = fx;
    source.cx = static_cast<float>(cx);
    source.cy = static_cast<float>(cy);
    source.stage = 1;
    source.stage_name = "calibrated fx";
    source.principal_point_known = true;
}

// The first source with a positive result wins: the job's focal length, then the calibration, the
// job's field of view and last the table by sensor type. Only the calibration supplies a principal
// point.
bool Find_Focal_Source(const Deep_Detector_Job& job, Focal_Source& source) {
    if (job.focal_length > 0.0f) {
        // Taken unscaled, so it has to be in pixels of the job's image. The calibration isn't read
        // in this case, so lens stays "none" and the principal point unknown.
        source.fx = job.focal_length;
        source.stage = 2;
        source.stage_name = "data.focal_length";
        return true;
    }
    Focal_From_Calibration(job, source);
    if (source.fx > 0.0) return true;
    if (job.horizontal_fov > 0.0f) {
        source.fx = Focal_From_FoV(job.width, job.horizontal_fov);
        source.stage = 3;
        source.stage_name = "hFoV";
        // Fails for an angle so wide that the tangent turns negative; the sensor type table is not
        // tried after that.
        return source.fx > 0.0;
    }
    const float fov = zDeep_Detector::Sensor_Type_FoV(job.sensor_type, job.width, job.height, job.infrared);
    if (fov > 0.0f) {
        source.fx = Focal_From_FoV(job.width, fov);
        source.stage = 4;
        source.stage_name = "sensor_type hFoV";
        return source.fx > 0.0;
    }
    // Setup_Body_Focal then leaves the engine's focal length alone and stores no key, so the next
    // job searches again.
    return false;
}

}  // namespace

// Horizontal field of view in degrees, used only when nothing better is known. The 0 for an
// unlisted type means unknown and ends the search in Find_Focal_Source without a result.
float zDeep_Detector::Sensor_Type_FoV(int32_t sensor_type, int32_t width, int32_t height, bool infrared) {
    switch (sensor_type) {
        case 1:
            return infrared ? 58.5f : 62.0f;
        case 2:
            return infrared ? 70.6f : 84.1f;
        case 12:
            // The image shape tells the infrared modes apart: 1024x1024 gives 120 degrees, 640x576
            // gives 75.
            if (infrared) return (width == height) ? 120.0f : 75.0f;
            // For color the width alone decides: 2048 and 4096 get the wider angle, every other
            // width the narrower one.
            return (width == 2048 || width == 4096) ? 74.3f : 59.0f;
        default:
            return 0.0f;
    }
}

// The face factory answers when there is one; otherwise the body engine's static check stands in,
// so the test also works without a factory.
bool zDeep_Detector::Face_RTX_Check(const QString& description) {
    return Face_Factory ? Face_Factory->Is_RTX_GPU(description) : zBody_HumanPose_Nvidia::Is_RTX_GPU(description);
}

bool zDeep_Detector::Face_SDK_Check() {
    return Face_Factory ? Face_Factory->Is_AR_SDK_Available(true) : zBody_HumanPose_Nvidia::Is_AR_SDK_Available(true);
}

// Switches off each engine the machine can't run. A mode only ever drops to 0 here and no other
// engine takes its place. Body and face are judged separately, so losing one leaves the other on.
void zDeep_Detector::Check_Engines() {
    if (body_mode == 1) {
        if (!zBody_HumanPose_Nvidia::Is_RTX_GPU(gpu_name)) {
            Log(2, "NVIDIA AR SDK not supported on this hardware, disabling deep body tracking\n");
            body_mode = 0;
        }
        // Runs even when the hardware test has failed, so the log can name both reasons.
        if (!zBody_HumanPose_Nvidia::Is_AR_SDK_Available(true)) {
            Log(2, "NVIDIA AR SDK not installed, disabling deep body tracking\n");
            body_mode = 0;
        }
    }
    if (body_mode == 2 && !Has_AVX2_Support(cpu_name)) {
        Log(2, "Intel OpenVINO SDK not supported on this hardware, disabling deep body tracking\n");
        body_mode = 0;
    }
    if (face_mode == 1) {
        if (!Face_RTX_Check(gpu_name)) {
            Log(2, "NVIDIA AR SDK not supported on this hardware, disabling deep face tracking\n");
            face_mode = 0;
        }
        if (!Face_SDK_Check()) {
            Log(2, "NVIDIA AR SDK not installed, disabling deep face tracking\n");
            face_mode = 0;
        }
    }
}

// Fills two parallel lists in which the same index means the same person, moves engine bodies into
// the sensor's space, and hands everything to Assemble_Deep_Bodies. sensor_bodies is read for the
// alignment first and may be changed afterwards, when confidences are blended and sides swapped.
void zDeep_Detector::Run_Body_Stage(Deep_Detector_Job& job, QVector<zBody_raw>& sensor_bodies,
                                    std::vector<zBody_2D>& bodies_2D, QVector<zBody_raw>& bodies_3D) {
    if (body_mode == 1) {
        if (!Run_Nvidia_Engine(job, bodies_2D, bodies_3D)) return;
    } else if (body_mode == 2) {
        Run_CPU_Engine(job, bodies_2D, bodies_3D);
    } else if (!job.sensor_bodies.isEmpty()) {
        Bodies_From_Sensor(job, bodies_2D, bodies_3D);
    }
    // One flag per 3D body. Bodies taken from the sensor itself are not aligned to it, so theirs
    // stay false.
    std::vector<bool> aligned(bodies_3D.size(), false), lifted(bodies_3D.size(), false);
    if (body_mode == 1 || body_mode == 2) {
        for (int b = 0; b < bodies_3D.size(); ++b) {
            if (align_to_sensor_bodies) aligned[b] = Align_To_Sensor_Body(sensor_bodies, bodies_3D[b]);
            // Depth lifting is the fallback for a body that found no sensor partner. The index
            // test is needed because an engine may return fewer 2D than 3D bodies.
            if (lift_with_depth && !aligned[b] && static_cast<size_t>(b) < bodies_2D.size())
                lifted[b] = Align_To_Depth(job, bodies_3D[b], bodies_2D[b]);
        }
    }
    // Assembly pairs the lists by index and reads flags sized by bodies_3D, so lists of different
    // length can't be combined.
    if (bodies_2D.size() == static_cast<size_t>(bodies_3D.size()))
        Assemble_Deep_Bodies(job, sensor_bodies, bodies_2D, bodies_3D, aligned, lifted);
}

// Creates the engine on first use and retries a failed initialisation once per job until
// Engine_Failure_Limit is reached.
bool zDeep_Detector::Nvidia_Engine_Ready() {
    if (!Nvidia_Engine) {
        Nvidia_Engine.reset(
            new zBody_HumanPose_Nvidia(nullptr, 1, body_sdk_mode_flag ? 1 : 0, body_temporal_flag ? 1 : 0, 0));
        Nvidia_Engine->Set_Outputs(unified_output);
        Nvidia_Engine->Initialize(true);
    } else if (!Nvidia_Engine->initialised) {
        // A retry reuses the same object, so the outputs chosen at its creation are not set again.
        Nvidia_Engine->Initialize(true);
    }
    if (Nvidia_Engine->initialised) return true;
    // A failed initialisation is counted and reported; after the limit the engine is given up.
    ++Engine_Failures;
    if (Global_Logger)
        Global_Logger->Print(2, "zDeep_Detector: NVIDIA body engine failed to initialise (%d of %d)\n", Engine_Failures,
                             Engine_Failure_Limit);
    // With mode 0, later jobs take the branch for the sensor's own bodies and no longer come here.
    if (Engine_Failures >= Engine_Failure_Limit) body_mode = 0;
    return false;
}

bool zDeep_Detector::Run_Nvidia_Engine(Deep_Detector_Job& job, std::vector<zBody_2D>& bodies_2D,
                                       QVector<zBody_raw>& bodies_3D) {
    if (!Nvidia_Engine_Ready()) return false;
    // Focal length and mirror settings go in before Add_Frame so that they already hold for this
    // image; the results are read from the engine's members right after it.
    Setup_Body_Focal(job);
    Nvidia_Engine->mirror = engine_mirror;
    Nvidia_Engine->negate_x = engine_negate_x;
    Nvidia_Engine->Add_Frame(job.sensor_id, job.sensor_type, job.timestamp, job.image, job.width, job.height,
                             job.infrared, job.transform);
    bodies_2D = Nvidia_Engine->bodies_2D;
    bodies_3D = Nvidia_Engine->bodies_3D;
    if (unified_output) Unified_Frame = Nvidia_Engine->unified;
    return !bodies_3D.isEmpty();
}

void zDeep_Detector::Run_CPU_Engine(Deep_Detector_Job& job, std::vector<zBody_2D>& bodies_2D,
                                    QVector<zBody_raw>& bodies_3D) {
    // Created on first use. Setup_Body_Focal isn't called on this path, so this engine alone never
    // makes a focal state available to the face trackers.
    if (!CPU_Engine) {
        CPU_Engine.reset(new zBody_HumanPose_OpenVINO(nullptr, false, true, QString(), true));
        CPU_Engine->AVX2 = Has_AVX2_Support(cpu_name);
    }
    CPU_Engine->Add_Frame(job.sensor_id, job.sensor_type, job.timestamp, job.image, job.width, job.height, job.infrared,
                          job.points, job.uvs, job.points_width, job.points_height, job.transform);
    bodies_2D = CPU_Engine->Bodies_2D;
    bodies_3D = CPU_Engine->Bodies_3D;
}

void zDeep_Detector::Bodies_From_Sensor(const Deep_Detector_Job& job, std::vector<zBody_2D>& bodies_2D,
                                        QVector<zBody_raw>& bodies_3D) {
    bodies_3D = job.sensor_bodies;
    // push_back below appends, so the list must start empty to keep its indices in step with
    // bodies_3D.
    bodies_2D.clear();
    for (const zBody_raw& body : bodies_3D) {
        zBody_2D flat;
        flat.is_tracked = body.is_tracked;
        flat.sensor_id = body.sensor_id;
        flat.sensor_type = body.sensor_type;
        flat.timestamp = body.timestamp;
        flat.total_confidence = body.total_confidence;
        flat.face_is_seen = body.face_is_seen;
        flat.shoulder_order = body.face_is_seen;
        for (int j = 0; j < zBody_Joint_Count; ++j) {
            flat.conf[j] = body.conf[j];
            // The color position is preferred, then the depth one. A joint with neither stays at
            // (0, 0) but keeps its confidence.
            cml::vector2f point(0.0f, 0.0f);
            if (Is_Valid_Point_2D(body.pos_color_2D[j]))
                point = body.pos_color_2D[j];
            else if (Is_Valid_Point_2D(body.pos_depth_2D[j]))
                point = body.pos_depth_2D[j];
            // Sensor positions are treated as fractions of the image: (0.5, 0.25) in 1920x1080
            // becomes pixel (960, 270).
            flat.points[j] = cml::vector2f(point[0] * job.width, point[1] * job.height);
        }
        bodies_2D.push_back(flat);
    }
}

void zDeep_Detector::Assemble_Deep_Bodies(const Deep_Detector_Job& job, QVector<zBody_raw>& sensor_bodies,
                                          const std::vector<zBody_2D>& bodies_2D, const QVector<zBody_raw>& bodies_3D,
                                          const std::vector<bool>& aligned, const std::vector<bool>& lifted) {
    const size_t n = bodies_2D.size();
    // resize keeps existing entries, so members not assigned in the loop carry over from the
    // previous job at the same index.
    Deep_Bodies.resize(n);
    for (size_t i = 0; i < n; ++i) {
        zDeepBody_Data& deep = Deep_Bodies[i];
        deep.aligned_to_sensor_body = aligned[i];
        deep.fitted_to_image = lifted[i];
        deep.timestamp = job.timestamp;
        deep.sensor_id = job.sensor_id;
        deep.body_2D = bodies_2D[i];
        deep.body_3D = bodies_3D[static_cast<int>(i)];
    }
    if (n > 0) {
        // Both corrections look for partners in Deep_Bodies, so they have to follow the loop
        // above. They change only the sensor's bodies.
        if (blend_sensor_confidence) Blend_Sensor_Confidences(sensor_bodies, Deep_Bodies);
        if (fix_sensor_left_right) Fix_Sensor_Left_Right(sensor_bodies, Deep_Bodies);
        Compute_Body_Boxes(job, bodies_2D);
    }
    // A job without bodies ages the tracks too.
    if (tracking_method == 1)
        Track_Persons_Greedy();
    else if (tracking_method == 2)
        Track_Persons_Optimal();
}

// Gives the engine a focal length scaled to its model box and publishes the result as Focal, from
// which the face stage takes its unscaled fx.
void zDeep_Detector::Setup_Body_Focal(const Deep_Detector_Job& job) {
    if (!Nvidia_Engine || job.width <= 0 || job.height <= 0) return;
    // Sensor, image size and infrared flag form the key; while they stay the same, the engine
    // keeps what it was given. A change in any of them runs the whole set-up again.
    if (job.sensor_id == Focal_Key_Sensor && job.width == Focal_Key_Width && job.height == Focal_Key_Height &&
        job.infrared == Focal_Key_Infrared)
        return;
    // The smaller ratio lets the whole image fit into the box. For 1920x1080 in a 960x544 box it
    // is min(0.5, 0.504) = 0.5.
    const float letterbox =
        std::min(static_cast<float>(Model_Box_Width) / job.width, static_cast<float>(Model_Box_Height) / job.height);
    // The mode changes only the focal scale; the principal point below always uses the letterbox.
    // For 640x576 in a 960x544 box, mode 1 gives 1.5, mode 2 gives 0.5 and other modes 0.944.
    float fit = letterbox;
    if (focal_fit_mode == 1)
        fit = static_cast<float>(Model_Box_Width) / job.width;
    else if (focal_fit_mode == 2)
        fit = 0.5f;

    Focal_Source source;
    if (!Find_Focal_Source(job, source)) return;

    Focal_State state;
    state.valid = true;
    state.sensor_id = job.sensor_id;
    state.sensor_type = job.sensor_type;
    state.width = job.width;
    state.height = job.height;
    state.infrared = job.infrared;
    state.lens = source.lens;
    state.calibration_width = source.calibration_width;
    state.calibration_height = source.calibration_height;
    state.aspect_differs = source.aspect_differs;
    state.fx = static_cast<float>(source.fx);
    state.fit_mode = focal_fit_mode;
    state.fit = fit;
    state.focal = static_cast<float>(source.fx * fit);
    state.stage = source.stage;
    state.stage_name = source.stage_name;
    state.principal_point_known = source.principal_point_known;
    state.cx = source.cx;
    state.cy = source.cy;

    Nvidia_Engine->Set_Focal_Length(state.focal);
    // Stored only after a source was found and the engine has its value, so a failed search is
    // repeated with the next job.
    Focal_Key_Sensor = job.sensor_id;
    Focal_Key_Width = job.width;
    Focal_Key_Height = job.height;
    Focal_Key_Infrared = job.infrared;
    Log(1, "NVAR_FOCAL_SRC  sensor=%d  %dx%d  lens=%s  calib=%dx%d  fx=%.2f  fit=%.4f  fl=%.2f  stage=%d (%s)\n",
        job.sensor_id, job.width, job.height, state.lens.toUtf8().constData(), state.calibration_width,
        state.calibration_height, static_cast<double>(state.fx), static_cast<double>(fit),
        static_cast<double>(state.focal), state.stage, source.stage_name);
    // Clears the offset of the previous camera, which would otherwise remain when this one has no
    // known principal point or the correction is off.
    Nvidia_Engine->Set_Principal_Point_Correction(0.0f, 0.0f);

    if (state.principal_point_known) {
        // Half the rounded empty border plus the scaled point. In a 960x544 box, 1920x1080 shrinks
        // to 960x540 with borders of 0 and 2; a point at (970, 530) lands at (485, 267), 5 right
        // of and 5 above the centre.
        const float x =
            (Model_Box_Width - static_cast<int>(job.width * letterbox + 0.5f)) * 0.5f + state.cx * letterbox;
        const float y =
            (Model_Box_Height - static_cast<int>(job.height * letterbox + 0.5f)) * 0.5f + state.cy * letterbox;
        state.offset_x = x - Model_Box_Width * 0.5f;
        state.offset_y = y - Model_Box_Height * 0.5f;
        state.correction_applied = principal_point_correction;
        Log(1,
            "NVAR_FOCAL_PP   sensor=%d  principal point lands at (%.1f, %.1f) in the %dx%d box, centre is (%.1f, "
            "%.1f), offset=(%.1f, %.1f) px  correction=%s\n",
            job.sensor_id, static_cast<double>(x), static_cast<double>(y), Model_Box_Width, Model_Box_Height, 480.0,
            272.0, static_cast<double>(state.offset_x), static_cast<double>(state.offset_y),
            principal_point_correction ? "on" : "off");
        if (principal_point_correction) Nvidia_Engine->Set_Principal_Point_Correction(state.offset_x, state.offset_y);
    }
    state.read_back = Nvidia_Engine->Get_Focal_Length();
    // Everything was worked out in a local copy, so the lock covers only the exchange. face_focal
    // belongs to Setup_Face_Focal and is carried over, or the assignment would erase it.
    QMutexLocker guard(&Results_Lock);
    state.face_focal = Focal.face_focal;
    Focal = state;
}

// Passes on fx, in pixels of the input image, and not the value scaled to the body's model box,
// because the face trackers receive the full image.
void zDeep_Detector::Setup_Face_Focal(const Deep_Detector_Job& job) {
    Focal_State state;
    {
        // The state is copied under the lock and the block ends before any tracker is called, so
        // readers don't wait for the trackers.
        QMutexLocker guard(&Results_Lock);
        if (Focal.valid && Focal.fx > 0.0f) {
            Focal.face_focal = Focal.fx;
            state = Focal;
        }
    }
    if (!state.valid) {
        // Warns once only, since this is reached with every frame while no body focal exists.
        if (!No_Body_Focal_Warned) {
            No_Body_Focal_Warned = true;
            Log(2,
                "zDeep_Detector: sensor %d has a face tracker but no NVidia body tracker, so no calibrated focal "
                "length is available for the face - it will use its own heuristic",
                job.sensor_id);
        }
        return;
    }
    const bool use_point = state.principal_point_known && principal_point_correction;
    // -1 for both coordinates tells the tracker that no calibrated point is to be used.
    const float a = use_point ? state.cx : -1.0f;
    const float b = use_point ? state.cy : -1.0f;
    for (auto& tracker : Face_Trackers)
        if (tracker) tracker->Update_Camera_Intrinsics(state.fx, a, b);
    // The trackers are updated each frame, but the log is written only when the focal length
    // changes.
    if (state.fx == Logged_Face_Focal) return;
    Logged_Face_Focal = state.fx;
    Log(1, "NVAR_FACE_FOCAL  sensor=%d  focal=%.2f (input px; the body was given %.2f for its %dx%d model box)\n",
        job.sensor_id, static_cast<double>(state.fx), static_cast<double>(state.focal), Model_Box_Width,
        Model_Box_Height);
    if (state.principal_point_known) {
        const double centre_x = job.width * 0.5, centre_y = job.height * 0.5;
        // Divided by fx, a pixel offset becomes metres sideways per metre of depth: 10 px at an fx
        // of 1000 is 0.01.
        const double dx = state.cx - centre_x, dy = state.cy - centre_y;
        Log(1,
            "NVAR_FACE_PP     sensor=%d  centre=(%.1f, %.1f)  calibrated=(%.1f, %.1f)  delta=(%.1f, %.1f) px  "
            "worth=(%.4f, %.4f) m per m of depth  correction=%s\n",
            job.sensor_id, centre_x, centre_y, static_cast<double>(state.cx), static_cast<double>(state.cy), dx, dy,
            dx / state.fx, dy / state.fx, principal_point_correction ? "on" : "off");
    } else {
        Log(1, "NVAR_FACE_PP     sensor=%d  no calibrated principal point available\n", job.sensor_id);
    }
}
