// One shared file as the files list stores it. Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace halvoxen {

struct FilesListEntry {
    std::string strFileName;      // the name users see
    std::string strInternalName;  // the data file in the files root
    int64_t nFileSize = 0;        // bytes
    int32_t nUploadTime = 0;      // seconds since 1970; written, not read back
};

}  // namespace halvoxen
