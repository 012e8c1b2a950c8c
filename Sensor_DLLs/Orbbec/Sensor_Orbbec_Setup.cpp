// Sensor_Orbbec: opening the device, stream configuration, restarts, settings and calibration.
#include <iostream>

#include "Marker_Detector_Aruco.h"
#include "Marker_Detector_Calls.h"
#include "Orbbec_Rules.h"
#include "Sensor_Orbbec.h"
#include "zLogger.h"

namespace {

// Opens the camera, restarts it at another resolution, applies settings and reads its calibration.
// Initialize settles which streams are wanted and calls Open_Streams, which creates the pipeline,
// enables a profile per stream, sets up points, mirroring and the UV table, and starts the
// pipeline last. Set_Resolution repeats the end of that path on the same Pipeline and Config.
// Start_Pipeline raises two atomic requests that the frame callback takes up, so calibration and
// refined direction vectors are made on the SDK's thread. Members also read by the pixel lookup
// are written under Lock.
void Log(int level, const char* text) {
    if (Global_Logger != nullptr) Global_Logger->Print(level, "%s", text);
}

// Ends without a line break, so the OK or the error that Open_Stream prints next lands on the same
// line.
void Log_Stream(const char* label, const Sensor_Resolution& r) {
    if (Global_Logger != nullptr) Global_Logger->Print(1, "%s(%d x %d - %d fps)  ", label, r.Width, r.Height, r.FPS);
}

Sensor_Resolution Resolution_Of(const ob::VideoStreamProfile& profile) {
    return Sensor_Resolution{static_cast<int>(profile.width()), static_cast<int>(profile.height()),
                             static_cast<int>(profile.fps())};
}

// The {0, 0, 0} that Initialize starts from counts as not set, and so does a size without a frame
// rate.
bool Is_Set(const Sensor_Resolution& r) { return r.Width > 0 && r.Height > 0 && r.FPS > 0; }

}  // namespace

bool Sensor_Orbbec::Initialize() {
    return Initialize(true, true, Stream_Choices[0], Stream_Choices[1], Stream_Choices[2], Stream_Choices[3], false,
                      false, Stream_Choices[7]);
}

// The last three parameters are unnamed and have no effect. An open sensor is closed first, so a
// call that then finds the sensor disabled leaves it closed. False means disabled or an SDK error;
// after an error everything opened so far has been released.
bool Sensor_Orbbec::Initialize(bool use_stored, bool use_advanced, bool color, bool infrared, bool depth, bool points,
                               bool, bool, bool) {
    if (Initialized) Uninitialize();
    bool enabled = true;
    int video_stream_type = 0;
    Sensor_Resolution advanced_color{0, 0, 0};
    Sensor_Resolution advanced_depth{0, 0, 0};
    if (use_advanced) {
        Get_Advanced_Sensor_Settings(enabled, video_stream_type, advanced_color, advanced_depth);
        if (!enabled) {
            Log(2, "Sensor disabled in Advanced Sensor Selection settings, skipping it\n");
            return false;
        }
    }
    // The stored choices replace the caller's four stream flags; a caller's own flags count only
    // with use_stored false.
    if (use_stored) {
        color = Stream_Choices[0];
        infrared = Stream_Choices[1];
        depth = Stream_Choices[2];
        points = Stream_Choices[3];
    }
    if (Global_Logger != nullptr) Global_Logger->Print(1, "Initializing Orbbec sensor with id: %d\n", Device_Index);
    Active = true;  // before the first frame set can arrive
    try {
        Open_Streams(color, infrared, depth, points, video_stream_type, advanced_color, advanced_depth);
    } catch (const ob::Error& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec sensor: %s\n", error.getMessage());
        Close_Device();
        // Streams recorded before the error have already set their flags. Clearing them makes
        // Get_Current_Resolution report 0 x 0 for a device that is closed.
        Has_Color = Has_IR = Has_Depth = false;
        return false;
    }
    Create_Deep_Detector();
    Active = true;  // lets the frame handlers run
    Initialized = true;
    return true;
}

void Sensor_Orbbec::Open_Streams(bool color, bool infrared, bool depth, bool points, int video_stream_type,
                                 const Sensor_Resolution& advanced_color, const Sensor_Resolution& advanced_depth) {
    // Find_Sensors fills the Context of the instance it runs on, not of the sensors it creates, so
    // a found sensor makes its own here.
    if (!Context) Context = std::make_unique<ob::Context>("");
    Device = Context->queryDeviceList()->getDevice(static_cast<uint32_t>(Device_Index));
    Pipeline = std::make_shared<ob::Pipeline>(Device);
    Config = std::make_shared<ob::Config>();
    // Called for their side effect: they fill the resolution lists that the default choices below
    // read. They need Pipeline, and return empty without it.
    Get_Supported_Resolutions(zStream_Color);
    Get_Supported_Resolutions(zStream_IR);
    Get_Supported_Resolutions(zStream_Depth);
    Requested_Color = Orbbec_Default_Color_Resolution(Color_Resolutions, Requested_Color);
    Requested_Depth = Orbbec_Default_Depth_Resolution(Depth_Resolutions, Requested_Depth);
    // Applied after the defaults, so a complete advanced resolution wins over both the default and
    // an earlier request.
    if (Is_Set(advanced_color)) Requested_Color = advanced_color;
    if (Is_Set(advanced_depth)) Requested_Depth = advanced_depth;
    if (video_stream_type != 0) {
        Points.Texture_Stream = video_stream_type;
        // Types 1 to 3 override the colour and infrared flags: 1 gives colour only, 2 infrared
        // only, 3 both. Other non-zero values change the texture stream alone. Depth and points
        // stay as asked.
        if (video_stream_type >= 1 && video_stream_type <= 3) {
            color = video_stream_type != 2;
            infrared = video_stream_type != 1;
        }
    }
    // Colour goes first because its profile decides the depth alignment in Set_Up_Points; it is
    // null when colour is off or has no profile. Depth precedes points because Points.FPS is
    // copied from Depth.FPS.
    if (color) Color_Profile = Open_Stream(zStream_Color);
    if (infrared) Open_Stream(zStream_IR);
    if (depth) Open_Stream(zStream_Depth);
    if (points) Set_Up_Points(Color_Profile);
    Enable_Mirroring();  // before the UV table, which follows the views' mirroring
    Compute_UVs();
    Start_Pipeline();
}

// The slot points into this object, so writing through it changes the members themselves. Colour
// must be RGB, the one format its frame handler accepts, while infrared and depth take any format.
// Every stream value other than colour and infrared gets the depth slot.
Sensor_Orbbec::Stream_Slot Sensor_Orbbec::Slot_Of(int stream) {
    switch (stream) {
    case zStream_Color:
        return Stream_Slot{OB_SENSOR_COLOR, OB_FORMAT_RGB, "    Initializing Color:        ", &Requested_Color,
                           &Current_Color, &Max_FPS_Color, &Has_Color};
    case zStream_IR:
        return Stream_Slot{OB_SENSOR_IR, OB_FORMAT_ANY, "    Initializing InfraRed:     ", &Requested_IR, &Current_IR,
                           &Max_FPS_IR, &Has_IR};
    default:
        return Stream_Slot{OB_SENSOR_DEPTH, OB_FORMAT_ANY, "    Initializing Depth:        ", &Requested_Depth,
                           &Current_Depth, &Max_FPS_Depth, &Has_Depth};
    }
}

// Returns null without setting the stream's open flag when the device lists no profile. The
// frame-rate ceiling is the requested rate, which can differ from that of the profile used.
std::shared_ptr<ob::VideoStreamProfile> Sensor_Orbbec::Open_Stream(int stream) {
    const Stream_Slot slot = Slot_Of(stream);
    Log_Stream(slot.label, *slot.requested);
    std::shared_ptr<ob::VideoStreamProfile> profile = Select_Profile(stream, *slot.requested, true);
    if (!profile) {
        Log(3, "ERROR - sensor not supported by this device\n");
        return nullptr;
    }
    Record_Profile(stream, *profile, slot.requested->FPS);
    Log(1, "OK\n");
    return profile;
}

std::shared_ptr<ob::VideoStreamProfile> Sensor_Orbbec::Select_Profile(int stream, const Sensor_Resolution& wanted,
                                                                      bool log) {
    const Stream_Slot slot = Slot_Of(stream);
    std::shared_ptr<ob::StreamProfileList> list = Pipeline->getStreamProfileList(slot.sensor);
    if (list->count() == 0) return nullptr;  // nothing to fall back to
    std::shared_ptr<ob::VideoStreamProfile> profile;
    try {
        profile = list->getVideoStreamProfile(wanted.Width, wanted.Height, slot.format, wanted.FPS);
    } catch (const ob::Error&) {
        if (log) Log(2, "ERROR - not a valid resolution, switching to default resolution instead\n");
        // The SDK throws when no profile matches size, format and rate together. Entry 0 may have
        // quite another resolution, so callers record what the returned profile says, not what
        // they wanted.
        profile = list->getProfile(0)->as<ob::VideoStreamProfile>();
    }
    try {
        Config->enableStream(profile);
    } catch (const ob::Error&) {
        if (log) Log(3, "ERROR - sensor not supported by this device\n");
    }
    return profile;
}

void Sensor_Orbbec::Record_Profile(int stream, const ob::VideoStreamProfile& profile, int fps_ceiling) {
    const Stream_Slot slot = Slot_Of(stream);
    *slot.current = Resolution_Of(profile);
    // Runs after the current resolution is stored, because Acquire_Depth_MinMax passes
    // Current_Depth.Width to the range fallback.
    if (stream == zStream_Depth) {
        Depth.FPS = static_cast<float>(profile.fps());
        Acquire_Depth_MinMax();
    }
    *slot.fps_ceiling = fps_ceiling;
    *slot.open = true;
}

// Hardware alignment is preferred, software alignment comes next, and without a colour profile or
// a matching depth profile there is none. The mode goes into Config, so this has to run before the
// pipeline starts. It also sets Points_In_Color_Camera, by which Color_Pixel_Index chooses between
// a direct grid lookup and one through both lenses.
void Sensor_Orbbec::Set_Up_Points(const std::shared_ptr<ob::VideoStreamProfile>& color_profile) {
    OBAlignMode mode = ALIGN_DISABLE;
    if (color_profile) {
        if (Pipeline->getD2CDepthProfileList(color_profile, ALIGN_D2C_HW_MODE)->count() > 0) {
            mode = ALIGN_D2C_HW_MODE;
        } else if (Pipeline->getD2CDepthProfileList(color_profile, ALIGN_D2C_SW_MODE)->count() > 0) {
            mode = ALIGN_D2C_SW_MODE;
        }
    }
    // Frame sync is optional: a device that refuses it is reported on stderr and set-up goes on.
    try {
        Pipeline->enableFrameSync();
    } catch (const ob::Error&) {
        std::cerr << "Current device is not support frame sync!" << std::endl;
    }
    Config->setAlignMode(mode);
    Points_In_Color_Camera = mode != ALIGN_DISABLE;
    Points.FPS = Depth.FPS;
    Point_Cloud = std::make_shared<ob::PointCloudFilter>();
    // This format gives three floats per point, the layout Handle_Points_Frame and
    // Build_Direction_Vectors check the size for.
    Point_Cloud->setCreatePointFormat(OB_FORMAT_POINT);
}

// The callback can run on the SDK's thread as soon as start is called, while the steps below are
// still going on. Everything the frame handlers need from configuration must therefore be in place
// before this call. SDK errors pass to the caller, which logs them.
void Sensor_Orbbec::Start_Pipeline() {
    // Every start, restarts included, delivers frame sets to On_New_FrameSet.
    Pipeline->start(Config, [this](std::shared_ptr<ob::FrameSet> frame_set) { On_New_FrameSet(std::move(frame_set)); });
    Camera_Param = Pipeline->getCameraParam();
    Filter_Has_Param = Point_Cloud != nullptr;
    if (Point_Cloud) Point_Cloud->setCameraParam(Camera_Param);
    // The next frame set swaps this back to false and runs Acquire_Calibration_Data once, so each
    // restart refreshes the calibration for the new profiles.
    Calibration_Request = true;
    // The lens table first, so the filter's refinement on the next points frame always comes after it.
    if (Point_Cloud) Build_Lens_Directions();
    Direction_Request = true;
}

// Does nothing for a non-positive size or rate, without a pipeline, or when the stream already
// runs at that resolution. Initialized is false during the restart, so Apply_Setting is ignored
// meanwhile, and Points.Flag_E stays down until a UV table is built again. After an SDK error
// Initialized remains false but Pipeline is kept, so a later call can try again.
void Sensor_Orbbec::Set_Resolution(int stream, Sensor_Resolution resolution) {
    if (resolution.Width < 1 || resolution.Height < 1 || resolution.FPS < 1 || !Pipeline) return;
    if (Get_Current_Resolution(stream) == resolution) return;
    Points.Flag_E = false;
    Initialized = false;
    try {
        Pipeline->stop();
        const bool open = (stream == zStream_Color && Has_Color) || (stream == zStream_IR && Has_IR) ||
                          (stream == zStream_Depth && Has_Depth);
        // A stream that is not open is not enabled by this call; the pipeline then restarts with
        // its configuration unchanged.
        if (open) {
            std::shared_ptr<ob::VideoStreamProfile> profile = Select_Profile(stream, resolution, false);
            if (profile) Record_Profile(stream, *profile, resolution.FPS);
            if (profile && stream == zStream_Color) Color_Profile = profile;
        }
        // Same order as in Open_Streams: the UV table depends on the mirroring flags and on the
        // colour size just recorded.
        Enable_Mirroring();
        Compute_UVs();
        Start_Pipeline();
        Initialized = true;
    } catch (const ob::Error& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec restart: %s\n", error.getMessage());
    }
}

// A closed stream reports zeros even if its member still holds an earlier size, so it never equals
// a valid request in Set_Resolution.
Sensor_Resolution Sensor_Orbbec::Get_Current_Resolution(int stream) {
    if (stream == zStream_Color && Has_Color) return Current_Color;
    if (stream == zStream_IR && Has_IR) return Current_IR;
    if (stream == zStream_Depth && Has_Depth) return Current_Depth;
    return Sensor_Resolution{0, 0, 0};
}

// A successful query also replaces the stream's stored list; an SDK error returns empty and leaves
// that list as it was. Colour entries in other formats are dropped because Select_Profile asks for
// RGB. Infrared and depth are not filtered, so a size offered in two formats appears twice.
QVector<Sensor_Resolution> Sensor_Orbbec::Get_Supported_Resolutions(int stream) {
    if (!Pipeline || (stream != zStream_Color && stream != zStream_IR && stream != zStream_Depth)) return {};
    QVector<Sensor_Resolution> result;
    try {
        std::shared_ptr<ob::StreamProfileList> list = Pipeline->getStreamProfileList(Slot_Of(stream).sensor);
        for (uint32_t i = 0; i < list->count(); ++i) {
            std::shared_ptr<ob::StreamProfile> profile = list->getProfile(i);
            if (stream == zStream_Color && profile->format() != OB_FORMAT_RGB) continue;
            result.append(Resolution_Of(*profile->as<ob::VideoStreamProfile>()));
        }
    } catch (const ob::Error&) {
        return {};
    }
    QVector<Sensor_Resolution>& member =
        stream == zStream_Color ? Color_Resolutions : stream == zStream_IR ? IR_Resolutions : Depth_Resolutions;
    member = result;
    return result;
}

// Kind 7 sets the laser level and kind 1 the colour exposure; other kinds do nothing. Each
// property is checked for write permission first, so a device without it ignores the setting
// silently.
void Sensor_Orbbec::Apply_Setting(Sensor_Setting setting) {
    if (!Initialized || !Device) return;
    try {
        if (setting.Kind == 7) {
            if (Device->isPropertySupported(OB_PROP_LASER_ENERGY_LEVEL_INT, OB_PERMISSION_WRITE)) {
                Device->setIntProperty(OB_PROP_LASER_ENERGY_LEVEL_INT, Orbbec_Laser_Level(setting.Value));
            }
        } else if (setting.Kind == 1) {
            if (Device->isPropertySupported(OB_PROP_COLOR_AUTO_EXPOSURE_BOOL, OB_PERMISSION_WRITE)) {
                Device->setBoolProperty(OB_PROP_COLOR_AUTO_EXPOSURE_BOOL, setting.Auto);
            }
            // The exposure value is written only in manual mode, and after automatic exposure has
            // been switched off above. With Auto true the value is not used.
            if (!setting.Auto && Device->isPropertySupported(OB_PROP_COLOR_EXPOSURE_INT, OB_PERMISSION_WRITE)) {
                Device->setIntProperty(OB_PROP_COLOR_EXPOSURE_INT, Orbbec_Exposure(setting.Value));
            }
        }
    } catch (const ob::Error& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec setting: %s\n", error.getMessage());
    }
}

// Asks for mirroring wherever it can be set, then records what each view really does. The views
// can end up different, which is why later code compares the flags instead of assuming true.
void Sensor_Orbbec::Enable_Mirroring() {
    if (!Device) return;
    for (OBPropertyID id : {OB_PROP_COLOR_MIRROR_BOOL, OB_PROP_IR_MIRROR_BOOL, OB_PROP_DEPTH_MIRROR_BOOL}) {
        if (Device->isPropertySupported(id, OB_PERMISSION_WRITE)) Device->setBoolProperty(id, true);
    }
    // A view is mirrored when the device mirrors it: set here, or already on where it cannot be set.
    const bool other_way = Color_Mirrored_Other_Way();
    Color_View_Mirrored = Mirror_Property_On(OB_PROP_COLOR_MIRROR_BOOL);
    IR_View_Mirrored = Mirror_Property_On(OB_PROP_IR_MIRROR_BOOL);
    Depth_View_Mirrored = Mirror_Property_On(OB_PROP_DEPTH_MIRROR_BOOL);
    // Only the relation between colour and depth matters to the texture columns. If both go from
    // mirrored to unmirrored the coordinates stay valid; if only one changes, Write_Point_UVs has
    // to fill them again.
    if (Color_Mirrored_Other_Way() != other_way) Point_UVs_Stale = true;  // the points' texture columns turn over
}

// The device's own answer wins when the property can be read. One that can only be written counts
// as on, since Enable_Mirroring has just set it to true; one that can be neither read nor written
// counts as off. Device must not be null.
bool Sensor_Orbbec::Mirror_Property_On(OBPropertyID id) const {
    if (Device->isPropertySupported(id, OB_PERMISSION_READ)) return Device->getBoolProperty(id);
    return Device->isPropertySupported(id, OB_PERMISSION_WRITE);
}

// The device reports millimetres and the members hold metres: 250 becomes 0.25. A value that
// cannot be read keeps its default of 0 or 10, and an SDK error is swallowed for the same reason.
// Both then pass through the fallback, together with the camera type and depth width, before the
// members change.
void Sensor_Orbbec::Acquire_Depth_MinMax() {
    double min_depth = 0.0;
    double max_depth = 10.0;
    if (Device) {
        try {
            if (Device->isPropertySupported(OB_PROP_MIN_DEPTH_INT, OB_PERMISSION_READ)) {
                min_depth = Device->getIntProperty(OB_PROP_MIN_DEPTH_INT) * 0.001;
            }
            if (Device->isPropertySupported(OB_PROP_MAX_DEPTH_INT, OB_PERMISSION_READ)) {
                max_depth = Device->getIntProperty(OB_PROP_MAX_DEPTH_INT) * 0.001;
            }
        } catch (const ob::Error&) {
        }
    }
    Orbbec_Depth_Range_Fallback(Type, Current_Depth.Width, min_depth, max_depth);
    Min_Depth = min_depth;
    Max_Depth = max_depth;
}

// Runs on the SDK's callback thread when On_New_FrameSet finds the request, and can also be called
// as a slot. If the parameters cannot be read it returns early and the previous calibration stays
// in use.
void Sensor_Orbbec::Acquire_Calibration_Data() {
    if (!Pipeline) return;
    try {
        Camera_Param = Pipeline->getCameraParam();
    } catch (const ob::Error& error) {
        if (Global_Logger != nullptr) Global_Logger->Print(3, "ERROR - Orbbec calibration: %s\n", error.getMessage());
        return;
    }
    const OBCameraParam& p = Camera_Param;
    Calibration.Set_Defaults(static_cast<Sensor_Type>(Type), 0.0f, p.rgbIntrinsic.width, p.rgbIntrinsic.height,
                             p.depthIntrinsic.width, p.depthIntrinsic.height);
    const auto set_lens = [this](const OBCameraIntrinsic& in, const OBCameraDistortion& d, int lens) {
        Calibration.Set_Lens_Intrinsics("Orbbec", "SDK", in.width, in.height, in.cx, in.cy, in.fx, in.fy, d.p1, d.p2,
                                        d.k1, d.k2, d.k3, lens);
    };
    // The last argument is the lens index: 0 for colour, 1 for depth.
    set_lens(p.rgbIntrinsic, p.rgbDistortion, 0);
    set_lens(p.depthIntrinsic, p.depthDistortion, 1);
    cml::matrix44f_c m;
    m.identity();
    // These slots skip 3, 7 and 11, which keep the zeros of the identity matrix, so rot[3] goes to
    // slot 4 and rot[6] to slot 8. The translation fills slots 12 to 14, turned from millimetres
    // into metres: 50 becomes 0.05.
    const int rotation_slots[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 9; ++i) m.data()[rotation_slots[i]] = p.transform.rot[i];
    for (int i = 0; i < 3; ++i) m.data()[12 + i] = p.transform.trans[i] * 0.001f;
    // The inverse is stored because the users of this matrix want colour to depth, while the SDK's
    // transform is taken as depth to colour.
    Extrinsic = cml::inverse(m);
    Calibration.Data.color_to_depth = Extrinsic;
    {
        // Color_Pixel_Index copies Registration under the same lock, so it never sees one lens new
        // and the other old. The lens sizes are stored too, as the lookup scales the lenses to the
        // current image sizes.
        QMutexLocker guard(&Lock);
        const auto pinhole = [](const OBCameraIntrinsic& in) {
            return Orbbec_Pinhole{in.fx, in.fy, in.cx, in.cy, in.width, in.height};
        };
        Registration.color = pinhole(p.rgbIntrinsic);
        Registration.depth = pinhole(p.depthIntrinsic);
        Registration.color_to_depth = Extrinsic;
    }
    if (Point_Cloud) Point_Cloud->setCameraParam(Camera_Param);
    Send_Calibration_To_Detector(Marker_Detector, Calibration);
    Calibration_Refresh = false;
}

// Sized to the colour image at first. Once the points grid is known, Fit_UV_Table rebuilds the
// table if the sizes differ. With a colour size of 0 x 0 nothing is built here.
void Sensor_Orbbec::Compute_UVs() { Build_UV_Table(Current_Color.Width, Current_Color.Height); }

// Holds two floats per pixel, u then v, row by row. For a 640 x 480 grid, the pixel x = 0, y = 120
// has i = 76800, and its v at entry 153601 is 120 / 480 = 0.25. The size check comes before the
// delete, so an invalid size leaves the old table in place. Points.UV_Table must be null or come
// from new[].
void Sensor_Orbbec::Build_UV_Table(int w, int h) {
    if (w < 1 || h < 1) return;
    delete[] Points.UV_Table;
    Points.UV_Table = new float[2 * static_cast<size_t>(w) * h];
    const bool other_way = Color_Mirrored_Other_Way();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            Points.UV_Table[2 * i] =
                static_cast<float>(Orbbec_Color_Column(x, w, other_way)) * (1.0f / static_cast<float>(w));
            Points.UV_Table[2 * i + 1] = static_cast<float>(y) / static_cast<float>(h);
        }
    }
    // Fit_UV_Table compares against these, so they must match the allocated table or it would skip
    // a rebuild that is needed.
    UV_Table_Width = w;
    UV_Table_Height = h;
    Points.Flag_E = Points.UV_Flag_U = Points.UV_Flag_V = true;
}
