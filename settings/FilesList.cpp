/*
 * Maps channel paths onto nested channel elements and keeps file entries under them.
 * GetChannelElement is the one way in: it walks the path's names down from the root's first
 * channel element, making any element that is missing. AddFile, RemoveFile and GetFiles then work
 * on the element it returns, so even a read can add elements.
 */
#include "settings/FilesList.h"

#include <cstring>

#include "settings/BanTime.h"
#include "settings/StoredText.h"

namespace halvoxen {

namespace {

const char kDefaultDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<fileslist version=\"1.0\" />\n";

const char kChannel[] = "channel";
const char kFile[] = "file";

// The first child element called szElement whose name attribute is exactly
// strName; an element without a name never matches.
TiXmlElement* FindNamedChild(TiXmlElement* pParent, const char* szElement,
                             const std::string& strName) {
    for (TiXmlElement* pChild = pParent->FirstChildElement(szElement); pChild;
         pChild = pChild->NextSiblingElement(szElement)) {
        const char* szName = pChild->Attribute("name");
        if (szName && strName == szName) {
            return pChild;
        }
    }
    return nullptr;
}

TiXmlElement MakeChannel(const std::string& strName) {
    TiXmlElement channel(kChannel);
    channel.SetAttribute("name", strName);
    return channel;
}

}  // namespace

bool FilesList::CreateXMLFile(const std::string& strFileName) {
    return CreateFromTemplate(strFileName, kDefaultDocument);
}

TiXmlElement* FilesList::GetRootElement() {
    return GetOrAddRoot("fileslist", "1.0");
}

TiXmlElement* FilesList::GetChannelElement(const std::string& strChannelPath) {
    // RootElement rather than GetRootElement, so a document without a root gives null instead of
    // gaining one.
    TiXmlElement* pRoot = m_xmlDoc.RootElement();
    if (!pRoot) {
        return nullptr;
    }
    TiXmlElement* pCurrent = pRoot->FirstChildElement(kChannel);
    if (!pCurrent) {
        pCurrent = ReplaceElement(pRoot, MakeChannel(""));
    }
    // SplitText drops empty pieces, so "/" gives no names and returns the root channel element
    // itself, while "/A/B/" walks A and then B.
    for (const std::string& strName : SplitText(strChannelPath, "/")) {
        if (!pCurrent) {
            break;
        }
        TiXmlElement* pNext = FindNamedChild(pCurrent, kChannel, strName);
        pCurrent = pNext ? pNext : AppendElement(pCurrent, MakeChannel(strName));
    }
    return pCurrent;
}

void FilesList::AddFile(const std::string& strChannelPath, const FilesListEntry& entry) {
    TiXmlElement* pChannel = GetChannelElement(strChannelPath);
    if (!pChannel) {
        return;
    }
    // The entry is built detached and handed to ReplaceElement with the channel as parent; the
    // upload date is stored in the minute-precision ban-time form.
    TiXmlElement file(kFile);
    file.SetAttribute("name", entry.strFileName);
    file.InsertEndChild(MakeValueElement("internalname", entry.strInternalName));
    file.InsertEndChild(MakeValueElement("filesize", std::to_string(entry.nFileSize)));
    file.InsertEndChild(MakeValueElement("upload-date", FormatBanTime(entry.nUploadTime)));
    ReplaceElement(pChannel, file);
}

void FilesList::RemoveFile(const std::string& strChannelPath, const std::string& strFileName) {
    TiXmlElement* pChannel = GetChannelElement(strChannelPath);
    if (!pChannel) {
        return;
    }
    // A missing entry returns before any change or save.
    TiXmlElement* pFile = FindNamedChild(pChannel, kFile, strFileName);
    if (!pFile) {
        return;
    }
    pChannel->RemoveChild(pFile);

    const TiXmlElement* pRoot = m_xmlDoc.RootElement();
    TiXmlNode* pCurrent = pChannel;
    // Climbs from the emptied channel and removes each childless element. It stops below the root,
    // so the root channel element, a direct child of the root, stays. Removing the last file of
    // "/A/B/" drops B, and then A if A is now empty.
    while (pCurrent->NoChildren()) {
        TiXmlNode* pParent = pCurrent->Parent();
        if (!pParent || pParent == pRoot || !pParent->ToElement()) {
            break;
        }
        // RemoveChild deletes pCurrent; only its parent is used afterwards.
        pParent->RemoveChild(pCurrent);
        pCurrent = pParent;
    }
    SaveFile();
}

std::vector<FilesListEntry> FilesList::GetFiles(const std::string& strChannelPath) {
    std::vector<FilesListEntry> vFiles;
    TiXmlElement* pChannel = GetChannelElement(strChannelPath);
    for (TiXmlElement* pFile = pChannel ? pChannel->FirstChildElement(kFile) : nullptr; pFile;
         pFile = pFile->NextSiblingElement(kFile)) {
        FilesListEntry entry;
        const char* szName = pFile->Attribute("name");
        entry.strFileName = szName ? szName : "";
        GetString(pFile, "internalname", entry.strInternalName);
        // A missing filesize leaves 0; upload-date is never read.
        GetInteger64(pFile, "filesize", entry.nFileSize);
        vFiles.push_back(std::move(entry));
    }
    return vFiles;
}

}  // namespace halvoxen
