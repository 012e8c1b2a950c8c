// Face fan-out and pixel-to-point lookup of Sensor_Base.

#include "Sensor_Base.h"

#include <algorithm>

#include "Sensor_Base_Bodies_Lock.h"
#include "Sensor_Face_Detector.h"

cml::vector3f Sensor_Base::Get_Point_At_Pixel(cml::vector2f pixel) {
    // The current points record is refilled by the device thread; read it under the sensor's lock.
    QMutexLocker guard(&Lock);
    return Point_In_Grid(Points.XYZ, Points.Width, Points.Height, Calibration.Data.depth_mirrored, pixel);
}

cml::vector3f Sensor_Base::Infrared_Pixel_To_3D(cml::vector2f pixel) {
    return Infrared_Point_Lookup ? Infrared_Point_Lookup(pixel) : Get_Point_At_Pixel(pixel);
}

void Sensor_Base::Detect_Faces(bool infrared) {
    // A timer of its own: the sensor's timer is shared by the handlers of other threads.
    Perf_Timer timer;
    QVector<zFace_raw>& faces = Faces.Faces;
    int body_count = 0;
    {
        QMutexLocker guard(&Body_Lists_Lock(*this));
        body_count = Bodies.Sensor_Bodies.size();
    }
    if (faces.size() != body_count) faces.resize(body_count);
    if (body_count < 1) return;

    std::vector<cml::vector2f> neck_hints, head_hints;
    {
        QMutexLocker guard(&Face_Hint_Lock);
        neck_hints = Neck_Points_2D;
        head_hints = Head_Points_2D;
    }
    if (infrared)
        Face_Detector->Detect_Faces_IR(Type, IR.Raw, IR.Width, IR.Height, neck_hints, head_hints);
    else
        Face_Detector->Detect_Faces_Color(Type, Color.RGB, Color.Width, Color.Height, neck_hints, head_hints);

    for (zFace_raw& face : faces) {
        // A 3D list longer than the 2D one gets zero points for the landmarks without an image point.
        for (size_t j = 0; j < face.landmarks_3D.size(); ++j) {
            if (j >= face.landmarks_2D.size()) {
                face.landmarks_3D[j].zero();
                continue;
            }
            const cml::vector2f& pixel = face.landmarks_2D[j];
            face.landmarks_3D[j] = infrared ? Infrared_Pixel_To_3D(pixel) : Color_Pixel_To_3D(pixel);
        }
        if (!face.landmarks_3D.empty()) face.face_center = Face_Center_From_Landmarks(face.landmarks_3D);
    }

    {
        QMutexLocker guard(&Body_Lists_Lock(*this));
        QVector<zBody_raw>& bodies = Bodies.Sensor_Bodies;
        for (int i = 0; i < bodies.size(); ++i) Point_Nose_To_Face(bodies[i], i < faces.size() ? &faces[i] : nullptr);
    }

    Faces.Face_Time = float(timer.Get_Elapsed(Perf_Timer::Milliseconds));
    if (!faces.isEmpty()) emit ToGUI_New_Faces_Raw(Sensor_ID, faces, Faces.Face_Time);
}
