// The files list file: which shared files belong to which channel. Below the
// root <fileslist version="1.0">, channel elements mirror the channel tree:
// the first one (name "") is the root channel, each may hold channel elements
// for its subchannels and file elements for its own files. Channel elements
// are made on demand (even by reads) and removed only when a removal leaves
// them empty. Channel names match exactly, letter case included.
// Same ownership and thread rules as XMLDocument.
#pragma once

#include <string>
#include <vector>

#include "settings/FilesListEntry.h"
#include "settings/XMLDocument.h"

namespace halvoxen {

class FilesList : public XMLDocument {
public:
    // Creates the file with an empty fileslist root.
    bool CreateXMLFile(const std::string& strFileName) override;
    TiXmlElement* GetRootElement() override;

    // The channel element of a channel path ("/" alone is the root channel),
    // adding and saving every missing one on the way; none when the document
    // has no element at all.
    TiXmlElement* GetChannelElement(const std::string& strChannelPath);

    // Stores the file under its channel, replacing an entry of the same name
    // in place; saves.
    void AddFile(const std::string& strChannelPath, const FilesListEntry& entry);

    // Removes the channel's entry of that name and then every channel element
    // the removal left empty, up to but not including the root channel's;
    // saves. Nothing is written when there is no such entry.
    void RemoveFile(const std::string& strChannelPath, const std::string& strFileName);

    // The channel's entries in document order (upload time left 0).
    std::vector<FilesListEntry> GetFiles(const std::string& strChannelPath);
};

}  // namespace halvoxen
