#pragma once

#include <cstdio>

class FaceIOAdapter;

// Result codes of the face-model reader.
enum Face_Model_Result
{
    Face_Model_OK = 0,
    Face_Model_File_Not_Found = 1,
    Face_Model_Open_Failed = 2,
    Face_Model_Premature_End = 3,
    Face_Model_Read_Error = 4,
    Face_Model_Write_Error = 5,
    Face_Model_Syntax_Error = 6,
    Face_Model_Unknown_Format = 7,
    Face_Model_Invalid_Parameter = 10
};

// Text of a result code; "unknown error" for codes without one.
const char *Face_Model_Result_Text(int result);

// Reads a little-endian "NFAC" chunk file into the sink, in file order; returns a
// Face_Model_Result. On an error the sink holds what was read before it. Every chunk
// size and count is checked against the bytes that remain and against the storage the
// sink returns before anything is read or allocated.
int Read_Face_Model_File(const char *file_name, FaceIOAdapter *sink);

// The same on an open file, read from its current position to its end.
int Read_Face_Model_Stream(std::FILE *file, FaceIOAdapter *sink);
