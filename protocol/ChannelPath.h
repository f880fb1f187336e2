// Channel paths: "/" followed by each channel name from the top level down,
// each followed by "/"; the root alone is "/". On reading, a path is split at
// every "/" and empty pieces are dropped, so "/Lobby/Talk/", "Lobby/Talk" and
// "//Lobby//Talk" name the same channel and "" names the root. Names compare
// without regard to case for the ASCII letters A to Z only; every other byte,
// those of non-ASCII letters included, compares as it is.
// Pure functions: no state, safe on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace halvoxen {

// The names of a path, top level first; empty pieces are dropped.
std::vector<std::string> SplitChannelPath(const std::string& strPath);

// "/" followed by each name and "/"; no names give "/".
std::string BuildChannelPath(const std::vector<std::string>& vecNames);

// The text with ASCII A to Z lowered; every other byte is kept.
std::string LowerAscii(const std::string& str);

// True when the names are equal with ASCII A to Z lowered.
bool ChannelNamesEqual(const std::string& strName1, const std::string& strName2);

// True when both paths name the same channel: both are lowered, split and
// their lists of pieces compared.
bool ChannelPathsEqual(const std::string& strPath1, const std::string& strPath2);

// The channel the path names below pRoot: each piece in turn replaces the
// current channel by its GetSubChannel of that piece. None as soon as a piece
// is not found, or when there is no root. The caller holds the lock that
// guards the tree.
template <class ChannelT>
std::shared_ptr<ChannelT> FindChannelByPath(const std::shared_ptr<ChannelT>& pRoot,
                                            const std::string& strPath) {
    std::shared_ptr<ChannelT> pChannel = pRoot;
    for (const std::string& strName : SplitChannelPath(strPath)) {
        if (!pChannel) {
            break;
        }
        pChannel = pChannel->GetSubChannel(strName);
    }
    return pChannel;
}

}  // namespace halvoxen
