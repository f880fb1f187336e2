// One registered file transfer, held by the server node under its transfer ID
// from "regsendfile"/"regrecvfile" until the upload is stored or the
// connection that claimed it closes. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace halvoxen {
namespace server {

struct FileTransfer {
    std::string channel;    // channel path given at registration
    std::string localfile;  // temporary file of an upload, stored file of a download
    std::string filename;   // the file's name in the channel
    int32_t userid = 0;     // the session that registered the transfer
    int64_t filesize = 0;   // announced (upload) or stored (download) size
    int32_t transferid = 0;
    bool inbound = false;  // true for an upload
};

}  // namespace server
}  // namespace halvoxen
