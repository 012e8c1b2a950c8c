/*
 * Checks Read_Face_Model_File by building model files in memory, chunk by chunk, writing them to a
 * temporary folder and reading them into a sink. The function returns a numeric result code and
 * hands the contents to a FaceIOAdapter; SimpleFaceModelAdapter keeps them for inspection, while
 * Empty_Sink shows that a sink may ignore them. The tests cover malformed input, the texts of the
 * codes, the mapping of chunks to sink fields, and files cut short at each possible length. A sink
 * keeps what it was given, so tests that read many files use a new one for each.
 */
#include "Face_Model_Fixture.h"
#include "Read_Face_Model_File.h"
#include "SimpleFaceModelAdapter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace face_model;

namespace {

// Keeps nothing: only the operation every sink must provide.
class Empty_Sink : public FaceIOAdapter
{
public:
    uint32_t Triangle_Index_Count() override { return 0; }
};

class FaceModelReader : public ::testing::Test
{
protected:
    // Overwrites the same file on each call and returns the reader's result code, 0 meaning
    // success.
    int Read(const std::string &bytes, FaceIOAdapter *sink)
    {
        return Read_Face_Model_File(Write(dir.file("model.nvf"), bytes).c_str(), sink);
    }
    int Read(const std::string &bytes) { return Read(bytes, &sink); }

    tarnel_test::TempDir dir;
    SimpleFaceModelAdapter sink;
};

TEST_F(FaceModelReader, ResultCodesOfMalformedFiles)
{
    // A chunk is a four-letter tag, a 32-bit size and the payload, so this one takes 8 + 12 = 20
    // bytes. The case that declares a SHAP size of 21 around it therefore asks for one byte too
    // many.
    const std::string mean = Chunk("MEAN", Floats({1, 2, 3}));
    const std::string part = Part_Chunk({});
    struct Case { const char *what; std::string bytes; int expected; };
    // Code 3 stands for data that ends too early, 4 for contents that do not fit their counts or
    // units, 6 for an unknown top-level chunk and 7 for a bad header. Some leftovers are
    // tolerated: 7 bytes after the last chunk are too few for another 8-byte chunk header and give
    // 0, as do 3 stray bytes in a topology, but the same 3 bytes in a parts chunk give 4. An
    // unknown sub-chunk is skipped. The huge counts must be refused with 4 too, although hardly
    // any data follows them.
    const Case cases[] = {
        {"header only", Header(), 0},
        {"short header", Header().substr(0, 15), 3},
        {"wrong signature", "NFAB" + Header().substr(4), 7},
        {"header size below 8", "NFAC" + U32(7) + Header().substr(8), 7},
        {"wrong fixed byte", Header().substr(0, 10) + "\x11" + Header().substr(11), 7},
        {"header longer than the file", "NFAC" + U32(100) + Header().substr(8), 3},
        {"trailing bytes after the last chunk", File({Chunk("TOC0", "abc")}) + "1234567", 0},
        {"chunk past the end", File({}) + "TOC0" + U32(10) + "123", 3},
        {"unknown chunk", File({Chunk("XXXX", "")}), 6},
        {"unknown sub-chunk", File({Chunk("MODL", Chunk("ABCD", "12345") + Chunk("SHAP", mean))}), 0},
        {"sub-chunk past its chunk", File({Chunk("MODL", "SHAP" + U32(21) + mean)}), 3},
        {"blend count without room", File({Chunk("BLND", "ab")}), 3},
        {"more shapes than counted",
         File({Chunk("BLND", U32(2) + Chunk("SHAP", "") + Chunk("SHAP", "") + Chunk("SHAP", ""))}), 4},
        {"more names than counted",
         File({Chunk("BLND", U32(1) + Chunk("NAME", "a") + Chunk("NAME", "b"))}), 4},
        {"huge blend count", File({Chunk("BLND", U32(0xFFFFFFFFu) + Chunk("NAME", "a"))}), 4},
        {"parts with 3 trailing bytes", File({Chunk("PRTS", U32(1) + part + "xyz")}), 4},
        {"topology with 3 trailing bytes", File({Chunk("TOPO", Chunk("AJFC", U16s({1, 0})) + "xyz")}), 0},
        {"part block too short", File({Chunk("PRTS", U32(1) + Chunk("PART", std::string(20, '\0')))}), 3},
        {"part text with 3 trailing bytes",
         File({Chunk("PRTS", U32(1) + Chunk("PART", std::string(24, '\0') + "xyz"))}), 4},
        {"part count without room", File({Chunk("PRTS", "ab")}), 3},
        {"huge part count", File({Chunk("PRTS", U32(0x7FFFFFFFu) + part)}), 4},
        {"more parts than counted", File({Chunk("PRTS", U32(1) + part + part)}), 4},
        {"mean not whole vertices", File({Chunk("MODL", Chunk("SHAP", Chunk("MEAN", Floats({1, 2, 3, 4}))))}), 4},
        {"mean of odd bytes", File({Chunk("MODL", Chunk("SHAP", Chunk("MEAN", Floats({1, 2, 3}) + "x")))}), 4},
        {"triangles not whole", File({Chunk("MODL", Chunk("SHAP", Chunk("TRNG", U16s({0, 1, 2, 3}))))}), 4},
        {"basis without mode count", File({Chunk("MODL", Chunk("SHAP", Chunk("BSIS", "ab")))}), 3},
        {"basis with no modes", File({Chunk("MODL", Chunk("SHAP", Chunk("BSIS", U32(0) + Floats({1, 2, 3}))))}),
         4},
        {"basis not whole modes", File({Chunk("MODL", Chunk("SHAP", Chunk("BSIS", U32(2) + Floats({1, 2, 3, 4, 5, 6, 7}))))}),
         4},
        {"contour longer than 8",
         File({Chunk("IBUG", Chunk("RCTR", U16s({1, 2, 3, 4, 5, 6, 7, 8, 9})))}), 4},
    };
    for (const Case &c : cases) {
        // A new sink for each case keeps data from an earlier file from influencing the result.
        SimpleFaceModelAdapter fresh;
        EXPECT_EQ(Read(c.bytes, &fresh), c.expected) << c.what;
    }
}

TEST_F(FaceModelReader, MissingFileIsReportedWithItsName)
{
    testing::internal::CaptureStdout();
    const std::string path = dir.file("missing.nvf");
    // A missing file gives 2, the code for a failed open, and not 1, although 1 has the text for a
    // file that was not found.
    EXPECT_EQ(Read_Face_Model_File(path.c_str(), &sink), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"" + path + "\": The file could not be opened\n");
}

TEST_F(FaceModelReader, ResultTexts)
{
    const std::pair<int, const char *> texts[] = {
        {0, "no error"},
        {1, "The file was not found"},
        {2, "The file could not be opened"},
        {3, "A premature end-of-file was encountered"},
        {4, "An error occurred while reading a file"},
        {5, "An error occurred while writing a file"},
        {6, "A parsing syntax error has been encountered"},
        {7, "The file has an unknown format"},
        {10, "The parameter has an invalid value"},
    };
    // The codes 8 and 9 are not in the table, so nothing is settled here about their texts.
    for (const auto &text : texts)
        EXPECT_STREQ(Face_Model_Result_Text(text.first), text.second);
}

TEST_F(FaceModelReader, ReadsEveryKeptKindIntoTheSink)
{
    // Three by two vertices make 6 mean vertices, or 18 floats, and 2 cells of two triangles each.
    const Grid grid = Make_Grid(3, 2, 1.0f);
    // The colour model reuses the MEAN and TRNG tags of the shape model. Its one vertex and one
    // triangle would show up in the sizes checked below if the reader mixed the two up.
    const std::string colour = Chunk("COLR", Chunk("MEAN", Floats({9, 9, 9})) + Chunk("TRNG", U16s({5, 5, 5})));
    const std::string bytes = File({
        Chunk("TOC0", "table"),
        Chunk("MODL", Chunk("TXCO", Floats({0.5f, 0.5f})) +
                          Chunk("SHAP", Chunk("MEAN", Floats(grid.mean)) + Chunk("TRNG", U16s(grid.triangles)) +
                                            Chunk("BSIS", U32(2) + Floats({1, 2, 3, 4, 5, 6})) +
                                            Chunk("EIVL", Floats({7, 8}))) +
                          colour),
        Topology(grid.edge_vertices, grid.edge_faces),
        Blend_Shapes({"jawOpen", "eyeBlink_L"}, {std::vector<float>(18, 0.5f), std::vector<float>(18, -1.0f)}),
        Chunk("IBUG", Chunk("LMRK", U16s({3, 4, 5})) + Chunk("LCTR", U16s({20, 21}))),
        Chunk("NVLM", Chunk("LMRK", U16s({6})) + Chunk("RCTR", U16s({7, 8})) + Chunk("LCTR", U16s({9}))),
        Chunk("MCTR", Chunk("RCTR", U16s({11})) + Chunk("LCTR", U16s({12, 13}))),
        Parts({{0, 2, 0, 6, 3, "Face", "FaceMask1"}, {2, 2, 0, 6, -1, "Lips", "LipsSG"}}),
    });
    ASSERT_EQ(Read(bytes), 0);

    ASSERT_EQ(sink.shape_mean.size(), 6u);
    EXPECT_EQ(sink.shape_mean[5], cml::vector3f(2, 1, 0));
    EXPECT_EQ(sink.Shape_Mean_Size(), 18u);
    ASSERT_EQ(sink.triangles.size(), 4u);
    EXPECT_EQ(sink.triangles[1], (std::array<uint16_t, 3>{0, 4, 3}));
    // Sizes are counted in floats while the storage holds vectors: 6 floats are the two entries of
    // shape_basis.
    EXPECT_EQ(sink.Shape_Basis_Size(), 6u);
    EXPECT_EQ(sink.shape_basis[1], cml::vector3f(4, 5, 6));
    EXPECT_EQ(sink.Shape_Mode_Count(), 0u);  // 2 basis entries over 6 mean vertices
    EXPECT_EQ(sink.shape_eigenvalues, (std::vector<float>{7, 8}));
    EXPECT_EQ(sink.adjacent_vertices, grid.edge_vertices);
    EXPECT_EQ(sink.adjacent_faces, grid.edge_faces);
    ASSERT_EQ(sink.Blend_Shape_Count(), 2u);
    EXPECT_STREQ(sink.Blend_Shape_Name(0), "jawOpen");  // trailing NULs removed
    // The string comparison above stops at the first NUL and would miss padding left in the name;
    // the stored length does not.
    EXPECT_EQ(sink.blend_shapes[0].name.size(), 7u);
    EXPECT_EQ(sink.Blend_Shape_Size(1), 18u);
    EXPECT_EQ(sink.blend_shapes[1].values[5], cml::vector3f(-1, -1, -1));
    EXPECT_EQ(sink.ibug_landmarks, (std::vector<uint16_t>{3, 4, 5}));
    // No RCTR was written inside IBUG, so these are the values the sink starts with. The RCTR
    // chunks of NVLM and MCTR must not end up here.
    EXPECT_EQ(sink.ibug_right_contour, (std::array<uint16_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The fixed array of 8 is overwritten only as far as the file goes: 20 and 21 replace the
    // first two entries and the other six keep their starting values. The contours below are
    // vectors and take the length found in the file.
    EXPECT_EQ(sink.ibug_left_contour, (std::array<uint16_t, 8>{20, 21, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(sink.nvidia_landmarks, (std::vector<uint16_t>{6}));
    EXPECT_EQ(sink.nvidia_right_contour, (std::vector<uint16_t>{7, 8}));
    EXPECT_EQ(sink.nvidia_left_contour, (std::vector<uint16_t>{9}));
    EXPECT_EQ(sink.model_right_contour, (std::vector<uint16_t>{11}));
    EXPECT_EQ(sink.model_left_contour, (std::vector<uint16_t>{12, 13}));
    // Colour model and texture coordinates are not kept.
    EXPECT_EQ(sink.Color_Mean_Size(), 0u);
    EXPECT_EQ(sink.Texture_Coordinate_Count(), 0u);

    ASSERT_EQ(sink.Part_Count(), 2u);
    int32_t values[5];
    EXPECT_EQ(sink.Get_Part(1, &values[0], &values[1], &values[2], &values[3], &values[4]), 1);
    // The order is first face, face count, first vertex, vertex count and smoothing group.
    EXPECT_EQ(std::vector<int32_t>(values, values + 5), (std::vector<int32_t>{2, 2, 0, 6, -1}));
    EXPECT_STREQ(sink.Part_Name(0), "Face");
    EXPECT_STREQ(sink.Part_Material(1), "LipsSG");
    // With two parts, index 2 is the first invalid one; the lookup is range checked and throws.
    EXPECT_THROW(sink.Part_Name(2), std::out_of_range);
}

TEST_F(FaceModelReader, PartIndexCountsEverySubChunk)
{
    // The count of 3 includes the SKIP chunk. An unknown sub-chunk uses up an index, so the part
    // after it lands at 2 and not at 1.
    const std::string bytes = File({Chunk(
        "PRTS", U32(3) + Part_Chunk({4, 5, 6, 7, 8, "first", "m1"}) + Chunk("SKIP", "1234") +
                    Part_Chunk({1, 2, 3, 4, 5, "third", "m3"}))});
    ASSERT_EQ(Read(bytes), 0);
    ASSERT_EQ(sink.parts.size(), 3u);
    EXPECT_EQ(sink.parts[0].name, "first");
    EXPECT_EQ(sink.parts[2].name, "third");
    EXPECT_EQ(sink.parts[2].partition_index, 2);
    EXPECT_EQ(sink.parts[2].face_index, 1);
    // The part at index 1 keeps the defaults of the resize.
    const SimpleFaceModelAdapter::Part_Record &skipped = sink.parts[1];
    EXPECT_EQ(skipped.face_index, 0);
    EXPECT_EQ(skipped.num_faces, 1);
    EXPECT_EQ(skipped.vertex_index, 0);
    EXPECT_EQ(skipped.num_vertices, 1);
    EXPECT_EQ(skipped.smoothing_group, -1);
    EXPECT_TRUE(skipped.name.empty());
}

TEST_F(FaceModelReader, HeaderSizeSkipsExtraHeaderBytes)
{
    // The default header is 16 bytes: 8 fixed ones and a size field of 8. With 12 it grows to 20,
    // and a reader that assumed 16 would take the last four header bytes for a chunk tag.
    const std::string bytes = Header(12) + Chunk("IBUG", Chunk("LMRK", U16s({42})));
    // The 18 bytes are two nested chunk headers of 8 bytes and one 16-bit landmark.
    ASSERT_EQ(bytes.size(), 20u + 18u);
    EXPECT_EQ(Read(bytes), 0);
    EXPECT_EQ(sink.ibug_landmarks, (std::vector<uint16_t>{42}));
}

TEST_F(FaceModelReader, SinkThatKeepsNothingSkipsEveryPayload)
{
    const Grid grid = Make_Grid(2, 2, 1.0f);
    const std::string bytes = File({Shape_Model(grid.mean, grid.triangles), Topology(grid.edge_vertices, grid.edge_faces),
                                    Blend_Shapes({"a"}, {grid.mean}), Parts({{0, 1, 0, 4, 0, "p", "m"}}),
                                    Chunk("IBUG", Chunk("LMRK", U16s({1})))});
    Empty_Sink empty;
    EXPECT_EQ(Read(bytes, &empty), 0);

    // Filling with 7 shows which outputs are written. The null pointer is skipped, so its slot
    // keeps the 7, while the others get the defaults 0 and, for the smoothing group, -1.
    int32_t values[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(empty.Get_Part(0, &values[0], nullptr, &values[2], &values[3], &values[4]), -1);
    EXPECT_EQ(std::vector<int32_t>(values, values + 5), (std::vector<int32_t>{0, 7, 0, 0, -1}));
}

TEST_F(FaceModelReader, EveryTruncationOfAValidFileFailsCleanly)
{
    const Grid grid = Make_Grid(3, 3, 1.0f);
    const std::string bytes =
        File({Shape_Model(grid.mean, grid.triangles), Topology(grid.edge_vertices, grid.edge_faces),
              Blend_Shapes({"a", "b"}, {grid.mean, grid.mean}), Parts({{0, 8, 0, 9, 0, "p", "m"}})});
    // The whole file has to read without error first, or the failures below would say nothing
    // about the cuts.
    ASSERT_EQ(Read(bytes), 0);
    // Any cut inside a chunk is a premature end or a bad remainder; a cut on a chunk boundary
    // or in the last 7 bytes of a boundary reads as a shorter file.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SimpleFaceModelAdapter fresh;
        const int result = Read(bytes.substr(0, length), &fresh);
        // Codes 6 and 7 are ruled out: a cut must not make the reader see an unknown tag or a
        // foreign format.
        EXPECT_TRUE(result == 0 || result == 3 || result == 4) << length << ": " << result;
    }
}

} // namespace
