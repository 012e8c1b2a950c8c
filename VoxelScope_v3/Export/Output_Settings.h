#pragma once
// Export and meshing choices of one timeline, as read from its ".zSettings" file.
// Every field is named after the settings-file key that sets it.
#include <QString>
#include <QStringList>

// Mesh fusion and texture bake parameters (last member of Output_Settings).
struct Meshing_Settings {
    int Mesh_Fusion_Algorithm = 0;  // 0 per-sensor grid meshes, 1 TSDF fusion, 2 Poisson
    float TSDF_Volume_Extent = 4.0f;  // metres; voxel length = extent / resolution
    int TSDF_Resolution = 512;
    float TSDF_SDF_Trunc = 0.04f;
    int TSDF_Color_Type = 1;  // no key: 0 none, 1 8-bit RGB, 2 32-bit grey
    int TSDF_Volume_Unit_Resolution = 16;
    int TSDF_Depth_Stride = 4;
    float TSDF_Depth_Trunc = 10.0f;
    int Poisson_Depth = 9;
    float Poisson_Trim = 7.0f;  // percent; 0 or less: no trimming
    float Poisson_Scale = 1.1f;
    float Poisson_Voxel_Size = 0.005f;
    int Poisson_Normal_Neighbors = 30;
    bool Poisson_Linear_Fit = false;
    int Mesh_Fusion_Smooth_Iterations = 10;
    int Mesh_Fusion_Texture_Method = 0;  // 0 none, 1 best view, 2 multi-view atlas, 3 projection atlas
    int Mesh_Fusion_Atlas_Resolution = 4096;
    int Mesh_Fusion_Decimate_Clustering = 150000;
    int Mesh_Fusion_Decimate_Quadric = 50000;
    float Mesh_Fusion_Bake_Depth_Tolerance = 0.05f;
    float Mesh_Fusion_Bake_Border_Feather = 0.1f;
};

struct Output_Settings {
    bool Valid = false;  // set by the reader once the file was read
    QString Output_Folder;
    QString Output_Filename;
    bool Warn_For_File_Overwrite = true;
    float Scale_Multiplier = 1.0f;
    float Timeline_FPS = 30.0f;
    int Export_Start_Frame = 0;
    int Export_End_Frame = 0;  // inclusive
    // No key: the number the first exported frame has in the outputs (frames are numbered
    // from the start frame the timeline asked for, before its range was bounded to its clips).
    int First_Frame_Number = 0;
    int Mesh_Decimation = 1;   // file value plus 1
    bool Mesh_Is_Quads = true;

    float Global_offset_posX = 0.0f;
    float Global_offset_posY = 0.0f;
    float Global_offset_posZ = 0.0f;
    float Global_offset_rotX = 0.0f;  // degrees
    float Global_offset_rotY = 0.0f;
    float Global_offset_rotZ = 0.0f;

    // The file measures z the other way: its minZ is stored negated as maxZ and vice versa.
    bool Crop_bbox_use = false;
    float Crop_bbox_minX = -20.0f;
    float Crop_bbox_minY = -20.0f;
    float Crop_bbox_minZ = -20.0f;
    float Crop_bbox_maxX = 20.0f;
    float Crop_bbox_maxY = 20.0f;
    float Crop_bbox_maxZ = 20.0f;

    // Vertical cylinder: axis at (X, Z), extent min..max along y.
    bool Crop_cylinder_use = false;
    float Crop_cylinder_X = 0.0f;
    float Crop_cylinder_Z = 0.0f;
    float Crop_cylinder_min = 0.0f;
    float Crop_cylinder_max = 2.0f;
    float Crop_cylinder_radius = 1.0f;

    bool Body_segmentation = false;
    bool Body_segmentation_Method = false;
    bool Body_segmentation_Erode = false;

    bool Randomize_points_use = false;
    float Randomize_points_X = 0.0f;
    float Randomize_points_Y = 0.0f;
    float Randomize_points_Z = 0.0f;

    bool Geom_Alembic = false;
    int Geom_Alembic_Compression = 4;
    int Geom_Alembic_Compression_Type = 1;  // 1 Ogawa, other HDF5
    bool Geom_Alembic_UVs = false;
    int Geom_Alembic_Vertex_Colors = 0;  // 0 none, 1 per vertex, 2 per face vertex
    bool Geom_Realflow = false;
    bool Geom_OBJ = false;
    int Geom_OBJ_Texture = 1;  // 0 none, 1 texture map, 2 vertex colours
    int Geom_OBJ_Material_File = 0;
    int Geom_OBJ_Material_Texture = 0;  // 0 none, 1 JPG, 2 PNG, 3 TGA, 4 TIFF
    bool Geom_PLY = false;
    int Geom_PLY_Texture = 1;  // 0 none, 1 texture map, 2 vertex colours
    bool Geom_PLY_Binary = true;
    bool Geom_SenseXR = false;
    int Geom_SenseXR_Texture = 0;  // 0 JPEG, other PNG
    bool Geom_CatchLight = false;
    int Geom_CatchLight_Texture = 0;  // 0 JPEG, other PNG

    bool Point_Alembic = false;
    int Point_Alembic_Compression = 4;
    int Point_Alembic_Compression_Type = 1;
    bool Point_Alembic_UVs = false;
    int Point_Alembic_Vertex_Colors = 0;
    bool Point_Realflow = false;
    bool Point_BGEO = false;
    bool Point_BGEO_Colors = true;
    bool Point_E57 = false;
    bool Point_GEO = false;
    bool Point_GEO_Colors = true;
    bool Point_LAS = false;
    bool Point_LAS_Colors = true;
    bool Point_OBJ = false;
    bool Point_OBJ_Colors = true;
    bool Point_OpenVDB = false;  // gets a path, nothing writes it
    bool Point_PCD = false;
    bool Point_PCD_Colors = true;
    bool Point_PCD_Compression = true;
    bool Point_PCD_Binary = true;
    bool Point_PDA = false;
    bool Point_PDA_Compression = false;
    bool Point_PDA_Colors = true;
    bool Point_PDB = false;
    bool Point_PDB_Compression = false;
    bool Point_PDB_Colors = true;
    bool Point_PDC = false;
    bool Point_PDC_Compression = false;
    bool Point_PDC_Colors = true;
    bool Point_PLY = false;
    bool Point_PLY_Colors = true;
    bool Point_PLY_Binary = true;
    bool Point_PRT = false;
    bool Point_PRT_Colors = true;
    bool Point_PTC = false;
    bool Point_PTC_Compression = false;
    bool Point_PTC_Colors = true;
    bool Point_PTS = false;
    bool Point_PTS_Colors = true;
    bool Point_PTX = false;
    bool Point_PTX_Colors = true;
    bool Point_RIB = false;
    bool Point_RIB_Compression = false;
    bool Point_RIB_Colors = true;
    bool Point_XYZ = false;
    bool Point_XYZ_Colors = true;
    bool Point_UnityCoder = false;
    bool Point_UnityCoder_Colors = true;

    int Image_Sequence_Naming_Scheme = 1;
    float Fused_Texture_Scale = 1.0f;
    bool JPG = false;
    int JPG_Compression = 1;  // 0 superb .. 4 bad
    bool PNG = false;
    int PNG_Compression = 1;  // 0 fastest, 1 default, 2 best, 3 none
    bool TGA = false;
    int TGA_Compression = 1;  // 0 none, 1 RLE
    bool TIFF = false;
    int TIFF_Compression = 1;
    bool Video = false;
    int Video_Codec = 1;  // 0 H.264, 1 HEVC, 2 MPEG-1, 3 MPEG-2, 4 MPEG-4, 5 Motion JPEG
    bool Video_Hardware_Acceleration = true;
    float Video_Bitrate = 10.0f;  // Mbit/s
    bool PNG_Depth = false;
    int PNG_Depth_Compression = 0;
    float PNG_Depth_Multiplier = 10.0f;
    bool EXR = false;
    int EXR_Compression = 0;
    bool EXR_RGB = true;
    bool EXR_Alpha = true;
    bool EXR_Depth = true;
    bool EXR_XYZ = true;
    bool FBX = false;
    int FBX_version = 9;
    bool FBX_ASCII = false;
    int Audio_Number_of_Channels = 1;  // channels of the mix minus 1
    int Audio_Bit_Depth = 1;           // 0 8, 1 16, 2 24, 3 32 bits
    int Audio_Sampling_Rate = 7;       // index into Audio_Sample_Rate_Hz
    bool WAV = false;
    bool zRGBD = false;  // read and kept only
    int zRGBD_Codec = 0;
    float zRGBD_Bitrate = 10.0f;

    Meshing_Settings Meshing;

    // One line per number key whose value did not read as a number (it reads as 0).
    QStringList Value_Warnings;

    // Which inputs the enabled outputs need from the take readers.
    bool Needs_Mesh() const;
    bool Needs_Points() const;
    bool Needs_Color_Images() const;
    bool Needs_Depth_Images() const;
    bool Exports_WAV() const { return WAV; }
    bool Has_Frame_Outputs() const;

    // The WAV mix format chosen by the three audio keys.
    int Audio_Channels() const;  // choice plus 1, saturating
    int Audio_Bits() const;        // 8, 16, 24 or 32; other choices 16
    int Audio_Sample_Rate_Hz() const;  // other choices 44100
};
