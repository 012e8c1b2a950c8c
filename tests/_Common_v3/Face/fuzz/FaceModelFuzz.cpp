// Reads arbitrary bytes as a face-model file, then loads them as a face mesh and deforms it.
#include "Read_Face_Model_File.h"
#include "SimpleFaceModelAdapter.h"
#include "zFace_Mesh.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string &Scratch_Path()
{
    static const std::string path = "/tmp/face_model_fuzz_" + std::to_string(getpid()) + ".nvf";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::FILE *memory = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (memory) {
        SimpleFaceModelAdapter sink;
        Read_Face_Model_Stream(memory, &sink);
        std::fclose(memory);
    }

    std::FILE *file = std::fopen(Scratch_Path().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    zFace_Mesh mesh;
    if (mesh.Load_Model(Scratch_Path())) {
        std::vector<float> weights(mesh.Expression_Table.size(), 0.25f);
        std::vector<cml::vector3f> vertices, normals;
        mesh.Get_Deformed_Mesh(weights, vertices, normals);
    }
    std::remove(Scratch_Path().c_str());
    return 0;
}
