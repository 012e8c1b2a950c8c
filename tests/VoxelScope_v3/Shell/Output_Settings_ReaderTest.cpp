/*
 * Checks how text settings files become an Output_Settings record. The tests build the file text
 * in memory, write it to a temporary directory, run Read_Output_Settings_File on it and compare
 * the fields or the answers derived from them. One table pairs the plainly stored keys with their
 * fields, and its size plus the specially converted keys must equal the reader's own key count.
 * The remaining tests are lists of short texts with expected results, covering conversions, line
 * syntax, warnings, audio choices and output needs, and the last one covers paths that cannot be
 * opened.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <string>
#include <vector>

#include "Output_Settings_Reader.h"
#include "TempDir.h"

namespace {

using tarnel_test::TempDir;

// The file is opened without QIODevice::Text, so the bytes land on disk exactly as given, and the
// line-end and byte-order-mark cases rely on that. The QFile closes when it goes out of scope at
// the return, so the content is complete before the caller passes the path on.
std::string Write(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), qint64(text.size()));
    return path;
}

// Each call gets its own directory and a fresh record, so no key carries over from an earlier text
// and keys missing from the text show their defaults. The checks here are EXPECT, not ASSERT: a
// failed read is reported and the record is still returned. Since Valid is checked for every text,
// the tests also establish that bad values or unknown keys do not make a file invalid.
Output_Settings Read(const std::string& text) {
    TempDir dir;
    Output_Settings s;
    EXPECT_TRUE(Read_Output_Settings_File(QString::fromStdString(Write(dir, "o.zSettings", text)), s));
    EXPECT_TRUE(s.Valid);
    return s;
}

// One key of the file and the field it must land in, read back as a double.
struct Key_Field {
    // Spelled as in the file, including the final colon; the tests append a TAB and the value to
    // it.
    const char* key;
    // Returning double lets bool, int and float fields share one table; 32-bit integers convert to
    // it exactly.
    std::function<double(const Output_Settings&)> get;
};

// The lambda captures nothing, so a table entry depends only on the record it is handed. A
// misspelled member fails to compile, but a misspelled key only shows up when the tests run.
#define F(key, member) Key_Field{key, [](const Output_Settings& s) { return double(s.member); }}
// Same as F, for fields that sit in the nested Meshing part of the record.
#define MF(key, member) Key_Field{key, [](const Output_Settings& s) { return double(s.Meshing.member); }}

// Every numeric key that is stored as written (the special ones are tested separately).
const std::vector<Key_Field>& Plain_Keys() {
    // Built once on the first call, so the returned reference stays valid for the whole run. An
    // entry's position decides the number EveryKeyLandsInItsOwnField writes for it, but the order
    // itself is free. A new key stored as written belongs here; one with its own conversion
    // belongs in SpecialConversions and in the count of keys left out.
    static const std::vector<Key_Field> keys = {
        F("Warn For File Overwrite:", Warn_For_File_Overwrite), F("Scale Multiplier:", Scale_Multiplier),
        F("Timeline FPS:", Timeline_FPS), F("Export Start Frame:", Export_Start_Frame),
        F("Export End Frame:", Export_End_Frame), F("Global offset posX:", Global_offset_posX),
        F("Global offset posY:", Global_offset_posY), F("Global offset posZ:", Global_offset_posZ),
        F("Global offset rotX:", Global_offset_rotX), F("Global offset rotY:", Global_offset_rotY),
        F("Global offset rotZ:", Global_offset_rotZ), F("Crop bbox use:", Crop_bbox_use),
        F("Crop bbox minX:", Crop_bbox_minX), F("Crop bbox minY:", Crop_bbox_minY),
        F("Crop bbox maxX:", Crop_bbox_maxX), F("Crop bbox maxY:", Crop_bbox_maxY),
        F("Crop cylinder use:", Crop_cylinder_use), F("Crop cylinder X:", Crop_cylinder_X),
        F("Crop cylinder Z:", Crop_cylinder_Z), F("Crop cylinder min:", Crop_cylinder_min),
        F("Crop cylinder max:", Crop_cylinder_max), F("Crop cylinder radius:", Crop_cylinder_radius),
        F("Body segmentation:", Body_segmentation), F("Body segmentation Method:", Body_segmentation_Method),
        F("Body segmentation Erode:", Body_segmentation_Erode), F("Randomize points use:", Randomize_points_use),
        F("Randomize points X:", Randomize_points_X), F("Randomize points Y:", Randomize_points_Y),
        F("Randomize points Z:", Randomize_points_Z), F("Geom Alembic:", Geom_Alembic),
        F("Geom Alembic Compression:", Geom_Alembic_Compression),
        F("Geom Alembic Compression Type:", Geom_Alembic_Compression_Type),
        F("Geom Alembic UVs:", Geom_Alembic_UVs), F("Geom Alembic Vertex Colors:", Geom_Alembic_Vertex_Colors),
        F("Geom Realflow:", Geom_Realflow), F("Geom OBJ:", Geom_OBJ), F("Geom OBJ Texture:", Geom_OBJ_Texture),
        F("Geom OBJ Material File:", Geom_OBJ_Material_File),
        F("Geom OBJ Material Texture:", Geom_OBJ_Material_Texture), F("Geom PLY:", Geom_PLY),
        F("Geom PLY Texture:", Geom_PLY_Texture), F("Geom PLY Binary:", Geom_PLY_Binary),
        F("Geom SenseXR Texture:", Geom_SenseXR_Texture), F("Geom CatchLight:", Geom_CatchLight),
        F("Geom CatchLight Texture:", Geom_CatchLight_Texture), F("Point Alembic:", Point_Alembic),
        F("Point Alembic Compression:", Point_Alembic_Compression),
        F("Point Alembic Compression Type:", Point_Alembic_Compression_Type),
        F("Point Alembic UVs:", Point_Alembic_UVs), F("Point Alembic Vertex Colors:", Point_Alembic_Vertex_Colors),
        F("Point Realflow:", Point_Realflow), F("Point BGEO:", Point_BGEO), F("Point BGEO Colors:", Point_BGEO_Colors),
        F("Point E57:", Point_E57), F("Point GEO:", Point_GEO), F("Point GEO Colors:", Point_GEO_Colors),
        F("Point LAS:", Point_LAS), F("Point LAS Colors:", Point_LAS_Colors), F("Point OBJ:", Point_OBJ),
        F("Point OBJ Colors:", Point_OBJ_Colors), F("Point OpenVDB:", Point_OpenVDB), F("Point PCD:", Point_PCD),
        F("Point PCD Colors:", Point_PCD_Colors), F("Point PCD Compression:", Point_PCD_Compression),
        F("Point PCD Binary:", Point_PCD_Binary), F("Point PDA:", Point_PDA),
        F("Point PDA Compression:", Point_PDA_Compression), F("Point PDA Colors:", Point_PDA_Colors),
        F("Point PDB:", Point_PDB), F("Point PDB Compression:", Point_PDB_Compression),
        F("Point PDB Colors:", Point_PDB_Colors), F("Point PDC:", Point_PDC),
        F("Point PDC Compression:", Point_PDC_Compression), F("Point PDC Colors:", Point_PDC_Colors),
        F("Point PLY:", Point_PLY), F("Point PLY Colors:", Point_PLY_Colors), F("Point PLY Binary:", Point_PLY_Binary),
        F("Point PRT:", Point_PRT), F("Point PRT Colors:", Point_PRT_Colors), F("Point PTC:", Point_PTC),
        F("Point PTC Compression:", Point_PTC_Compression), F("Point PTC Colors:", Point_PTC_Colors),
        F("Point PTS:", Point_PTS), F("Point PTS Colors:", Point_PTS_Colors), F("Point PTX:", Point_PTX),
        F("Point PTX Colors:", Point_PTX_Colors), F("Point RIB:", Point_RIB),
        F("Point RIB Compression:", Point_RIB_Compression), F("Point RIB Colors:", Point_RIB_Colors),
        F("Point XYZ:", Point_XYZ), F("Point XYZ Colors:", Point_XYZ_Colors), F("Point UnityCoder:", Point_UnityCoder),
        F("Point UnityCoder Colors:", Point_UnityCoder_Colors),
        F("Image Sequence Naming Scheme:", Image_Sequence_Naming_Scheme),
        F("Fused Texture Scale:", Fused_Texture_Scale), F("JPG:", JPG), F("JPG Compression:", JPG_Compression),
        F("PNG:", PNG), F("PNG Compression:", PNG_Compression), F("TGA:", TGA), F("TGA Compression:", TGA_Compression),
        F("TIFF:", TIFF), F("TIFF Compression:", TIFF_Compression), F("Video:", Video), F("Video Codec:", Video_Codec),
        F("Video Hardware Acceleration:", Video_Hardware_Acceleration), F("Video Bitrate:", Video_Bitrate),
        F("PNG Depth:", PNG_Depth), F("PNG Depth Compression:", PNG_Depth_Compression),
        F("PNG Depth Multiplier:", PNG_Depth_Multiplier), F("EXR:", EXR), F("EXR Compression:", EXR_Compression),
        F("EXR RGB:", EXR_RGB), F("EXR Alpha:", EXR_Alpha), F("EXR Depth:", EXR_Depth), F("EXR XYZ:", EXR_XYZ),
        F("FBX:", FBX), F("FBX version:", FBX_version), F("FBX ASCII:", FBX_ASCII),
        F("Audio Number of Channels:", Audio_Number_of_Channels), F("Audio Bit Depth:", Audio_Bit_Depth),
        F("Audio Sampling Rate:", Audio_Sampling_Rate), F("WAV:", WAV), F("zRGBD:", zRGBD),
        F("zRGBD Codec:", zRGBD_Codec), F("zRGBD Bitrate:", zRGBD_Bitrate),
        MF("Mesh Fusion Algorithm:", Mesh_Fusion_Algorithm), MF("TSDF Volume Extent:", TSDF_Volume_Extent),
        MF("TSDF Resolution:", TSDF_Resolution), MF("TSDF SDF Trunc:", TSDF_SDF_Trunc),
        MF("TSDF Volume Unit Resolution:", TSDF_Volume_Unit_Resolution), MF("TSDF Depth Stride:", TSDF_Depth_Stride),
        MF("TSDF Depth Trunc:", TSDF_Depth_Trunc), MF("Poisson Depth:", Poisson_Depth),
        MF("Poisson Trim:", Poisson_Trim), MF("Poisson Scale:", Poisson_Scale),
        MF("Poisson Voxel Size:", Poisson_Voxel_Size), MF("Poisson Normal Neighbors:", Poisson_Normal_Neighbors),
        MF("Poisson Linear Fit:", Poisson_Linear_Fit),
        MF("Mesh Fusion Smooth Iterations:", Mesh_Fusion_Smooth_Iterations),
        MF("Mesh Fusion Texture Method:", Mesh_Fusion_Texture_Method),
        MF("Mesh Fusion Atlas Resolution:", Mesh_Fusion_Atlas_Resolution),
        MF("Mesh Fusion Decimate Clustering:", Mesh_Fusion_Decimate_Clustering),
        MF("Mesh Fusion Decimate Quadric:", Mesh_Fusion_Decimate_Quadric),
        MF("Mesh Fusion Bake Depth Tolerance:", Mesh_Fusion_Bake_Depth_Tolerance),
        MF("Mesh Fusion Bake Border Feather:", Mesh_Fusion_Bake_Border_Feather),
    };
    return keys;
}

#undef F
#undef MF

// Tells switches from numbers by behaviour, so the table needs no type column: a number field
// gives back 2, a bool gives back 1. "Geom CatchLight:" is the exception, because quad meshes
// clear it: it reads 0 and counts as a number here, which is why EveryKeyLandsInItsOwnField checks
// it by name.
bool Is_Bool_Field(const Key_Field& k) {
    // Bools read back as 0 or 1 and keep that after writing 2.
    const std::string text = std::string(k.key) + "\t2\n";
    // Writes and reads a file of its own, so the key is seen without any others.
    const Output_Settings s = Read(text);
    return k.get(s) == 1.0;
}

// These defaults are what a file leaves in place for the keys it does not mention, so later tests
// build on them. In particular, OutputNeeds can turn on one switch at a time because no frame
// output is on by default.
TEST(Output_Settings_Reader, DefaultsOfAnUnreadRecord) {
    const Output_Settings s;
    EXPECT_FALSE(s.Valid);
    EXPECT_TRUE(s.Output_Folder.isEmpty());
    EXPECT_TRUE(s.Output_Filename.isEmpty());
    EXPECT_FALSE(s.Has_Frame_Outputs());
    EXPECT_FALSE(s.Exports_WAV());
    EXPECT_EQ(s.Mesh_Decimation, 1);
    EXPECT_FLOAT_EQ(s.Crop_bbox_minZ, -20.0f);
    EXPECT_FLOAT_EQ(s.Crop_bbox_maxZ, 20.0f);
    EXPECT_EQ(s.Meshing.TSDF_Color_Type, 1);
    EXPECT_EQ(s.Meshing.Mesh_Fusion_Atlas_Resolution, 4096);
    // Equals the 146 entries of Plain_Keys plus the seven specially converted keys. Adding a key
    // to the reader means changing this number as well as the table or the count of seven.
    EXPECT_EQ(Output_Settings_Key_Count(), 153);
}

TEST(Output_Settings_Reader, EveryKeyLandsInItsOwnField) {
    // All keys in one file, each with its own value; Mesh Is Quads stays on so the
    // CatchLight switch is cleared.
    // The seven keys left out of the table are tested with their own conversions.
    EXPECT_EQ(Plain_Keys().size() + 7, size_t(Output_Settings_Key_Count()));
    // The two leading lines are comments to the reader and must not disturb the keys that follow.
    std::string text = "// all keys\n----\n";
    std::vector<double> expected;
    // A record that was never read, used to find the opposite of each switch's default.
    const Output_Settings defaults;
    for (size_t i = 0; i < Plain_Keys().size(); ++i) {
        const Key_Field& k = Plain_Keys()[i];
        double value;
        // A switch gets the opposite of its default, so a key that is never stored is noticed. A
        // number gets 100 plus its index, so no two number keys share a value and a mix-up between
        // them shows: "Timeline FPS:" at index 2 is written as 102.
        if (Is_Bool_Field(k))
            value = k.get(defaults) != 0.0 ? 0.0 : 1.0;
        else
            value = 100.0 + double(i);
        // Pushed for every key, so expected[i] always belongs to Plain_Keys()[i] in the loop
        // below.
        expected.push_back(value);
        // The cast to int writes 102 rather than 102.000000, a form that integer and float fields
        // both accept.
        text += std::string(k.key) + "\t" + std::to_string(int(value)) + "\n";
    }
    const Output_Settings s = Read(text);
    for (size_t i = 0; i < Plain_Keys().size(); ++i) {
        const Key_Field& k = Plain_Keys()[i];
        // Compared as std::string because key is a char pointer, and == on pointers would compare
        // addresses.
        if (std::string(k.key) == "Geom CatchLight:")
            EXPECT_EQ(k.get(s), 0.0) << "cleared for quad meshes";
        else
            EXPECT_EQ(k.get(s), expected[i]) << k.key;
    }
}

// Covers the seven keys missing from Plain_Keys, whose stored text differs from the field or
// affects another one. Mesh Decimation is stored one lower than the field: 0 gives 1 and 3 gives
// 4, while 2147483647 stays as it is, since adding one would overflow an int.
TEST(Output_Settings_Reader, SpecialConversions) {
    struct Case {
        const char* text;
        std::function<void(const Output_Settings&)> check;
    };
    const Case cases[] = {
        {"Mesh Decimation:\t0\n", [](const Output_Settings& s) { EXPECT_EQ(s.Mesh_Decimation, 1); }},
        {"Mesh Decimation:\t3\n", [](const Output_Settings& s) { EXPECT_EQ(s.Mesh_Decimation, 4); }},
        {"Mesh Decimation:\t2147483647\n",
         [](const Output_Settings& s) { EXPECT_EQ(s.Mesh_Decimation, 2147483647); }},
        {"Crop bbox minZ:\t1\nCrop bbox maxZ:\t3\n",
         [](const Output_Settings& s) {
             // The Z range is negated, which also swaps its ends: the file's 1 to 3 becomes -3 to
             // -1, so the minimum comes from the file's maximum and stays the smaller one.
             EXPECT_FLOAT_EQ(s.Crop_bbox_minZ, -3.0f);
             EXPECT_FLOAT_EQ(s.Crop_bbox_maxZ, -1.0f);
         }},
        {"Crop bbox minZ:\t-1\nCrop bbox maxZ:\t2\n",
         [](const Output_Settings& s) {
             // A range across zero follows the same rule: -1 to 2 becomes -2 to 1.
             EXPECT_FLOAT_EQ(s.Crop_bbox_minZ, -2.0f);
             EXPECT_FLOAT_EQ(s.Crop_bbox_maxZ, 1.0f);
         }},
        {"Geom SenseXR:\t1\nGeom CatchLight:\t1\n",
         [](const Output_Settings& s) {
             // Mesh Is Quads is not in this text and is on by default, so of the two requested
             // formats SenseXR stays and CatchLight is cleared.
             EXPECT_TRUE(s.Geom_SenseXR);
             EXPECT_FALSE(s.Geom_CatchLight);
         }},
        {"Geom SenseXR:\t1\nGeom CatchLight:\t1\nMesh Is Quads:\t0\n",
         [](const Output_Settings& s) {
             // With quads off the choice is reversed, although both switches are again 1 in the
             // file.
             EXPECT_FALSE(s.Geom_SenseXR);
             EXPECT_TRUE(s.Geom_CatchLight);
         }},
        {"Output Folder:\tD:/My Takes/out dir\nOutput Filename:\ttake 1\n",
         [](const Output_Settings& s) {
             // Blanks inside a value are kept, because only TABs separate key and value.
             EXPECT_EQ(s.Output_Folder, QString("D:/My Takes/out dir"));
             EXPECT_EQ(s.Output_Filename, QString("take 1"));
         }},
        {"Output Folder:\n", [](const Output_Settings& s) { EXPECT_TRUE(s.Output_Folder.isEmpty()); }},
        {"Output Folder:\tC:\\out\\\n", [](const Output_Settings& s) { EXPECT_EQ(s.Output_Folder, "C:\\out\\"); }},
    };
    for (const Case& c : cases) {
        // Adds the input text to any failure message, since the line number inside a lambda does
        // not show which text was being read.
        SCOPED_TRACE(c.text);
        c.check(Read(c.text));
    }
}

TEST(Output_Settings_Reader, LineGrammarAndBadValues) {
    struct Case {
        const char* text;
        std::function<void(const Output_Settings&)> check;
    };
    // Where a line is to be ignored, the expected 0 is the field's untouched default. In the UTF-8
    // case the literal is split before "fung" because a hex escape takes in all following hex
    // digits, and the f would become part of it.
    const Case cases[] = {
        // Unparsable numbers read as 0; a word for a switch is off.
        {"Timeline FPS:\tfast\n", [](const Output_Settings& s) { EXPECT_EQ(s.Timeline_FPS, 0.0f); }},
        {"Warn For File Overwrite:\ttrue\n",
         [](const Output_Settings& s) { EXPECT_FALSE(s.Warn_For_File_Overwrite); }},
        {"TSDF Resolution:\t12abc\n", [](const Output_Settings& s) { EXPECT_EQ(s.Meshing.TSDF_Resolution, 0); }},
        {"TSDF Resolution:\t99999999999\n", [](const Output_Settings& s) { EXPECT_EQ(s.Meshing.TSDF_Resolution, 0); }},
        {"Video Bitrate:\t2,5\n", [](const Output_Settings& s) { EXPECT_EQ(s.Video_Bitrate, 0.0f); }},
        {"Video Bitrate:\t2.5\n", [](const Output_Settings& s) { EXPECT_EQ(s.Video_Bitrate, 2.5f); }},
        {"Export Start Frame:\t0x10\n", [](const Output_Settings& s) { EXPECT_EQ(s.Export_Start_Frame, 0); }},
        // Several TABs count as one, indentation is trimmed, CR LF line ends are fine.
        {"Export End Frame:\t\t25\n", [](const Output_Settings& s) { EXPECT_EQ(s.Export_End_Frame, 25); }},
        {"  \tExport End Frame:\t7\t\r\n", [](const Output_Settings& s) { EXPECT_EQ(s.Export_End_Frame, 7); }},
        // Anything after the colon of the key is ignored; keys are case-sensitive.
        {"Export End Frame: (inclusive)\t9\n", [](const Output_Settings& s) { EXPECT_EQ(s.Export_End_Frame, 9); }},
        {"export end frame:\t9\n", [](const Output_Settings& s) { EXPECT_EQ(s.Export_End_Frame, 0); }},
        // Wrong number of parts, comments only at line start, last occurrence wins.
        {"Export End Frame:\t1\t2\n", [](const Output_Settings& s) { EXPECT_EQ(s.Export_End_Frame, 0); }},
        {"// Export End Frame:\t5\n---- Export End Frame:\t6\n",
         [](const Output_Settings& s) { EXPECT_EQ(s.Export_End_Frame, 0); }},
        {"Export End Frame:\t5\nExport End Frame:\t6\n",
         [](const Output_Settings& s) { EXPECT_EQ(s.Export_End_Frame, 6); }},
        {"Output Filename:\ta // b\n", [](const Output_Settings& s) { EXPECT_EQ(s.Output_Filename, "a // b"); }},
        // UTF-8 text and a byte-order mark.
        {"\xEF\xBB\xBFOutput Filename:\tpr\xC3\xBC" "fung\n",
         [](const Output_Settings& s) { EXPECT_EQ(s.Output_Filename, QString::fromUtf8("pr\xC3\xBC" "fung")); }},
        // Timeline and clip keys are unknown here.
        {"Clip track:\t3\nTransform pos:\t1\t2\t3\n#### End TVX Clip ####\n",
         [](const Output_Settings& s) { EXPECT_FLOAT_EQ(s.Scale_Multiplier, 1.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(Read(c.text));
    }
}

// A number key whose value is not a number warns once, with key and value; the last
// occurrence of the key decides, as it does for the value.
TEST(Output_Settings_Reader, ValuesThatAreNotNumbersAreNamedOnce) {
    struct Case {
        const char* text;
        // May be listed in any order, as the loop sorts a copy before comparing.
        QStringList warnings;
    };
    const Case cases[] = {
        {"Timeline FPS:\t30\nOutput Filename:\tshoot 1\n", {}},
        {"Fused Texture Scale:\tbig\n", {"value \"big\" of \"Fused Texture Scale:\" is not a number; it reads as 0"}},
        {"JPG:\tyes\nJPG:\tyes\n", {"value \"yes\" of \"JPG:\" is not a number; it reads as 0"}},
        {"JPG:\tyes\nJPG:\t1\n", {}},
        {"Crop bbox minZ:\tlow\nTSDF Resolution:\t12abc\n",
         {"value \"12abc\" of \"TSDF Resolution:\" is not a number; it reads as 0",
          "value \"low\" of \"Crop bbox minZ:\" is not a number; it reads as 0"}},
        {"Unknown Key:\tabc\nClip offset:\tsoon\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Copied because the case is const and sort() works in place. The reader's own list is
        // compared unsorted, so it must arrive in text order: "12abc" comes before "low" although
        // its line is second in the file.
        QStringList expected = c.warnings;
        expected.sort();
        EXPECT_EQ(Read(c.text).Value_Warnings, expected);
    }
}

// The file holds positions in a list of choices, and the accessors turn them into real values:
// depth 0, 2 and 3 give 8, 24 and 32 bits, and rate 0, 7 and 11 give 8000, 48000 and 192000 Hz.
// Positions outside the list, such as -1 or 12, give 16 bits and 44100 Hz, and that rate differs
// from the 48000 used when the key is absent. Channels count from 0, so 0 means one channel, and
// the largest int is kept instead of overflowing.
TEST(Output_Settings_Reader, AudioChoices) {
    struct Case {
        const char* text;
        int channels, bits, rate;
    };
    const Case cases[] = {
        {"", 2, 16, 48000},
        {"Audio Number of Channels:\t0\nAudio Bit Depth:\t0\nAudio Sampling Rate:\t0\n", 1, 8, 8000},
        {"Audio Bit Depth:\t2\nAudio Sampling Rate:\t7\n", 2, 24, 48000},
        {"Audio Bit Depth:\t3\nAudio Sampling Rate:\t11\n", 2, 32, 192000},
        {"Audio Bit Depth:\t7\nAudio Sampling Rate:\t12\n", 2, 16, 44100},
        {"Audio Bit Depth:\t-1\nAudio Sampling Rate:\t-1\n", 2, 16, 44100},
        {"Audio Number of Channels:\t2147483647\n", 2147483647, 16, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Output_Settings s = Read(c.text);
        EXPECT_EQ(s.Audio_Channels(), c.channels);
        EXPECT_EQ(s.Audio_Bits(), c.bits);
        EXPECT_EQ(s.Audio_Sample_Rate_Hz(), c.rate);
    }
}

TEST(Output_Settings_Reader, OutputNeeds) {
    struct Case {
        const char* text;
        // The four expected answers, in the order the checks below ask for them.
        bool mesh, points, color, depth;
    };
    // A mesh format needs points as well, and CatchLight needs color images on top; it requires
    // Mesh Is Quads 0 here, or the reader would clear it. Point OpenVDB and zRGBD need none of the
    // four, so on their own they do not count as frame outputs.
    const Case cases[] = {
        {"Geom PLY:\t1\n", true, true, false, false},
        {"Point LAS:\t1\n", false, true, false, false},
        {"Point OpenVDB:\t1\n", false, false, false, false},
        {"Video:\t1\n", false, false, true, false},
        {"Geom CatchLight:\t1\nMesh Is Quads:\t0\n", true, true, true, false},
        {"PNG Depth:\t1\n", false, false, false, true},
        {"zRGBD:\t1\n", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Output_Settings s = Read(c.text);
        EXPECT_EQ(s.Needs_Mesh(), c.mesh);
        EXPECT_EQ(s.Needs_Points(), c.points);
        EXPECT_EQ(s.Needs_Color_Images(), c.color);
        EXPECT_EQ(s.Needs_Depth_Images(), c.depth);
        // Has_Frame_Outputs must agree with the four needs: true as soon as one of them is, false
        // otherwise.
        EXPECT_EQ(s.Has_Frame_Outputs(), c.mesh || c.points || c.color || c.depth);
    }
}

TEST(Output_Settings_Reader, FileThatCannotBeOpened) {
    TempDir dir;
    // A file that does not exist, a directory and an empty path must all fail in the same way.
    for (const std::string& path : {dir.file("missing.zSettings"), dir.path(), std::string()}) {
        Output_Settings s;
        // Set beforehand so that the false expected below can only come from the reader clearing
        // it.
        s.Valid = true;
        s.Output_Folder = "keep";
        EXPECT_FALSE(Read_Output_Settings_File(QString::fromStdString(path), s)) << path;
        EXPECT_FALSE(s.Valid);
        // A failed read clears Valid but leaves the other content alone, so a reused record still
        // holds its earlier settings and callers must go by the result or by Valid.
        EXPECT_EQ(s.Output_Folder, QString("keep"));
    }
}

}  // namespace
