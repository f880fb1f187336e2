// One shared file in a channel's file list: the name users see and the data
// file that holds it. A plain value, owned by the channel that lists it.
#pragma once

#include <cstdint>
#include <string>

namespace halvoxen {

struct FileInfo {
    int32_t fileID = 0;        // the server sets 0 and never reads it
    std::string fileName;      // shown to users; compared case-sensitively
    std::string internalName;  // name of the data file in the files directory
    int64_t fileSize = 0;      // bytes
};

}  // namespace halvoxen
