/*
 * Picks the download folder when the window opens. A remembered folder is kept if it is absolute
 * and exists; otherwise the first fixed drive's root plus the configured subfolder is created and
 * used. Each path sets the session's folder, a flag telling where it came from, and the folder
 * field.
 */
#include "run/DownloadFolderChoice.h"

#include <filesystem>
#include <optional>

#include "app/LocalConfig.h"
#include "platform/DisplayPath.h"
#include "platform/Drives.h"
#include "platform/PathExists.h"
#include "platform/Utf8Path.h"
#include "run/DownloadSession.h"
#include "run/DownloadWindow.h"
#include "run/Messages.h"

namespace {

void ShowFolder(IDownloadWindow* window, const std::string& folder)
{
    if (window != nullptr)
        window->SetText(IDC_FOLDER, FolderFieldText(folder));
}

} // namespace

std::string FolderFieldText(const std::string& folder)
{
    return " " + DisplayPath(folder);
}

void ChooseDefaultFolder(DownloadSession& session, const IDrives& drives, const std::string& dir,
                         IDownloadWindow* window)
{
    session.SetDownloadFolder({});
    std::optional<std::string> root;
    // Only the first fixed drive in List's order is used.
    for (const DriveRoot& drive : drives.List()) {
        if (drive.type == DriveType::Fixed) {
            root = drive.root;
            break;
        }
    }
    // No fixed drive: the folder stays empty and the field keeps its prompt.
    if (!root)
        return;
    // Example: dir "Game\Data" becomes "Game/Data", so the folder is the root followed by
    // "Game/Data/".
    std::string subfolder = dir;
    for (char& c : subfolder)
        if (c == '\\')
            c = '/';
    const std::string folder = *root + subfolder + "/";
    std::error_code ignored;
    // A failure to create the folder is ignored. The folder is still set, and a later check finds
    // out whether it exists.
    std::filesystem::create_directories(PathFromUtf8(folder), ignored);
    session.SetDownloadFolder(folder);
    ShowFolder(window, folder);
    session.folderDefaulted = 1;
}

void InitDownloadFolder(DownloadSession& session, const IFolderStore& store, const IDrives& drives,
                        const LocalConfig& config, IDownloadWindow* window)
{
    std::string folder = LoadStoredFolder(store, config.m_strRegKey);
    // Only an absolute folder that exists is usable; a relative one would
    // depend on where the program was started.
    if (IsAbsolutePath(folder) && PathExists(folder)) {
        // A stored folder may lack the trailing slash that every folder set here ends with.
        if (folder.back() != '/')
            folder += '/';
        session.SetDownloadFolder(folder);
        ShowFolder(window, folder);
        session.folderFromRegistry = 1;
        return;
    }
    ChooseDefaultFolder(session, drives, config.m_strDir, window);
    if (window != nullptr && session.DownloadFolder().empty())
        window->SetText(IDC_FOLDER, kNoFolderPrompt);
}
