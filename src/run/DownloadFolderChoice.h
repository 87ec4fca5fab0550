#pragma once

#include <string>

struct DownloadSession;
class IDownloadWindow;
class IDrives;
class IFolderStore;
struct LocalConfig;

// What the folder field shows for folder: a space, then the folder as the
// system writes it (DisplayPath: "C:\Game\" on Windows).
std::string FolderFieldText(const std::string& folder);

// The default-folder rule: the first fixed drive's root + dir + "/", created
// with its parents. Sets the session's downloadFolder and folderDefaulted,
// and the folder field, when a fixed drive exists.
void ChooseDefaultFolder(DownloadSession& session, const IDrives& drives, const std::string& dir,
                         IDownloadWindow* window);

// The window's choice of folder at start: keeps a remembered folder that
// exists (folderFromRegistry = 1), else applies the default rule; the folder
// field shows FolderFieldText(folder), or kNoFolderPrompt when no folder could be set.
void InitDownloadFolder(DownloadSession& session, const IFolderStore& store, const IDrives& drives,
                        const LocalConfig& config, IDownloadWindow* window);
