// Placeholders for the file-sharing operations that ServerNodeFiles.cpp and
// ServerUserFiles.cpp define. They are weak, so those definitions replace
// them; until then none of them is reachable: only the file commands put a
// session into transfer mode or a file into a channel.
#include "common/HvAssert.h"
#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

__attribute__((weak)) void ServerNode::RemoveFileFromChannel(const std::string&,
                                                             const serverchannel_t&) {
    HV_VERIFY(false, "file sharing is not built in");
}

__attribute__((weak)) void ServerUser::WriteUploadData(const char*, int, bool& bKeepOpen) {
    HV_VERIFY(false, "file sharing is not built in");
    bKeepOpen = false;
}

__attribute__((weak)) void ServerUser::SendDownloadData() {
    HV_VERIFY(false, "file sharing is not built in");
}

}  // namespace server
}  // namespace halvoxen
