/*
 * Forwards each window operation to the window the session holds when the call is made, loading it
 * anew every time. A window swapped in by another thread therefore takes effect at the next call.
 * With no window the operation does nothing.
 */
#include "run/SessionWindow.h"

#include "app/LocalConfig.h"
#include "run/DownloadSession.h"

IDownloadWindow* SessionWindow::Get() const
{
    return m_session->mainWindow.load();
}

const LocalConfig& SessionWindow::Config() const
{
    // A static default-built configuration, so the returned reference outlives the call when there
    // is no window.
    static const LocalConfig none;
    const IDownloadWindow* window = Get();
    return window != nullptr ? window->Config() : none;
}

void SessionWindow::SetText(int control, const std::string& text) const
{
    if (IDownloadWindow* window = Get())
        window->SetText(control, text);
}

void SessionWindow::Enable(int control, bool enabled) const
{
    if (IDownloadWindow* window = Get())
        window->Enable(control, enabled);
}

void SessionWindow::Show(int control, bool shown) const
{
    if (IDownloadWindow* window = Get())
        window->Show(control, shown);
}

void SessionWindow::SetFace(StartFace face) const
{
    if (IDownloadWindow* window = Get())
        window->SetFace(face);
}

void SessionWindow::HideMainWindow() const
{
    if (IDownloadWindow* window = Get())
        window->HideMainWindow();
}

MessageAnswer SessionWindow::Message(MessageOwner owner, const std::string& text, MessageButtons buttons,
                                     const std::string& caption) const
{
    IDownloadWindow* window = Get();
    // With no window, a message answers Cancel as though the user had declined.
    return window != nullptr ? window->Message(owner, text, buttons, caption) : MessageAnswer::Cancel;
}

void SessionWindow::RunStartCommand() const
{
    if (IDownloadWindow* window = Get())
        window->RunStartCommand();
}

void SessionWindow::SetProgress(int percent) const
{
    // The bar is looked up in the session apart from the window, so progress is still set while a
    // bar exists and no window does.
    if (IProgressBar* bar = m_session->progressBar.load())
        bar->SetPos(percent);
}
