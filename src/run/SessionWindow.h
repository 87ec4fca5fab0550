#pragma once

#include <string>

#include "run/DownloadWindow.h"

struct DownloadSession;
struct LocalConfig;

// The session's window as the runs and commands reach it: every operation
// looks the window up in the session first and does nothing (a message
// answers Cancel) when there is none. The close command swaps in a silent
// window, so a run still going stops touching the real one at its next call.
// Any thread.
class SessionWindow {
public:
    explicit SessionWindow(DownloadSession& session) : m_session(&session) {}

    // The window now, or null.
    IDownloadWindow* Get() const;
    // Its configuration; the defaults without a window.
    const LocalConfig& Config() const;

    void SetText(int control, const std::string& text) const;
    void Enable(int control, bool enabled) const;
    void Show(int control, bool shown) const;
    void SetFace(StartFace face) const;
    void HideMainWindow() const;
    MessageAnswer Message(MessageOwner owner, const std::string& text, MessageButtons buttons = MessageButtons::Ok,
                          const std::string& caption = {}) const;
    void RunStartCommand() const;
    // The progress bar's position, when the session has a bar.
    void SetProgress(int percent) const;

private:
    DownloadSession* m_session;
};
