#pragma once
// Clean-up of an output file whose writing failed.

#include <filesystem>
#include <string>
#include <system_error>

namespace tarnel_files {

// A failed output may be removed only when it is a regular file or a link, never a device
// node or anything else a user pointed the output at.
inline bool Is_Removable_Output(const std::string& path) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    return type == std::filesystem::file_type::regular || type == std::filesystem::file_type::symlink;
}

inline void Remove_Failed_Output(const std::string& path) {
    std::error_code ec;
    if (Is_Removable_Output(path))
        std::filesystem::remove(path, ec);
}

}  // namespace tarnel_files
