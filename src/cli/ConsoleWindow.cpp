#include "cli/ConsoleWindow.h"

#include <cstdio>
#include <utility>

#include "cli/JsonEvents.h"
#include "platform/StandardStreams.h"
#include "platform/TextConversion.h"
#include "run/DownloadSession.h"
#include "run/Messages.h"
#include "run/PlayerSteps.h"
#include "run/RetryWait.h"

namespace {

// Text that may carry names, the version line or other server text, made
// safe for a terminal line by line: the run's own line breaks stay, every
// other control character is escaped.
std::string Printable(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out += EscapeControlCharacters(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        out += '\n';
        start = end + 1;
    }
}

bool IsSpeedLine(const std::string& text)
{
    return text.rfind(kSpeedLabel, 0) == 0;
}

bool IsCheckingProgress(const std::string& text)
{
    return text.rfind(kCheckingProgressLabel, 0) == 0;
}

} // namespace

ConsoleWindow::ConsoleWindow(LocalConfig config, bool quiet, bool terminal, JsonEvents* json)
    : m_config(std::move(config)), m_quiet(quiet), m_terminal(terminal && json == nullptr), m_json(json)
{
}

void ConsoleWindow::WriteLocked(StandardStream stream, const std::string& text)
{
    WriteToStandardStream(stream, text);
}

void ConsoleWindow::BreakProgressLocked()
{
    if (m_progressDrawn) {
        WriteLocked(StandardStream::Output, "\n");
        m_progressDrawn = false;
    }
}

void ConsoleWindow::SetText(int control, const std::string& utf8Text)
{
    std::lock_guard lock(m_mutex);
    if (m_json != nullptr) {
        // Every text the window would show, each change once.
        std::string* last = control == IDC_STATUS ? &m_lastStatus
                            : control == IDC_VERSION ? &m_lastVersion
                            : control == IDC_FOLDER  ? &m_lastFolder
                                                     : nullptr;
        if (last == nullptr || *last == utf8Text)
            return;
        *last = utf8Text;
        m_json->Text(control == IDC_STATUS ? "status" : control == IDC_VERSION ? "version" : "folder", utf8Text);
        return;
    }
    if (m_quiet)
        return;
    switch (control) {
    case IDC_STATUS:
        ShowStatusLocked(utf8Text);
        break;
    case IDC_VERSION:
        if (utf8Text == m_lastVersion)
            return;
        m_lastVersion = utf8Text;
        BreakProgressLocked();
        WriteLocked(StandardStream::Output, Printable(utf8Text) + "\n");
        break;
    case IDC_FOLDER:
        // The field shows a space before a folder, or a prompt instead.
        if (utf8Text.empty() || utf8Text == m_lastFolder)
            return;
        m_lastFolder = utf8Text;
        BreakProgressLocked();
        WriteLocked(StandardStream::Output,
                    std::string(utf8Text.front() == ' ' ? kFolderLabel : "") + Printable(utf8Text) + "\n");
        break;
    default:
        break;
    }
}

void ConsoleWindow::ShowStatusLocked(const std::string& utf8Text)
{
    // Each wait has its one line (OnRetryWait); its countdown is the window's.
    if (IsRetryWaitText(utf8Text))
        return;
    if (utf8Text.empty()) {
        m_lastStatus.clear();
        return;
    }
    if (utf8Text == m_lastStatus)
        return;
    if (IsCheckingProgress(utf8Text) && m_terminal) {
        // Redrawn in place, like the download's progress line.
        m_lastStatus = utf8Text;
        WriteLocked(StandardStream::Output, "\r" + Printable(utf8Text) + "\033[K");
        m_progressDrawn = true;
        return;
    }
    if (IsSpeedLine(utf8Text) || IsCheckingProgress(utf8Text)) {
        // The terminal gets its redrawn progress line instead.
        if (m_terminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastSpeedLine < std::chrono::seconds(1))
            return;
        m_lastSpeedLine = now;
    }
    m_lastStatus = utf8Text;
    BreakProgressLocked();
    WriteLocked(StandardStream::Output, Printable(utf8Text) + "\n");
}

void ConsoleWindow::Enable(int, bool) {}

void ConsoleWindow::Show(int, bool) {}

void ConsoleWindow::SetFace(StartFace face)
{
    if (m_json == nullptr)
        return;
    // The start button's face is where the window shows the run's phase:
    // a pause button while files are fetched, a continue button while the
    // run is parked. The end of the run is the client's to tell.
    switch (face) {
    case StartFace::Checking: m_json->SetPhase(RunPhase::Checking); break;
    case StartFace::Pause: m_json->SetPhase(RunPhase::Downloading); break;
    case StartFace::Continue: m_json->SetPhase(RunPhase::Paused); break;
    case StartFace::Start:
    case StartFace::Install: break;
    }
}

void ConsoleWindow::HideMainWindow() {}

MessageAnswer ConsoleWindow::Message(MessageOwner, const std::string& utf8Text, MessageButtons buttons,
                                     const std::string& caption)
{
    const bool okCancel = buttons == MessageButtons::OkCancel;
    const bool closing = okCancel && utf8Text == kCloseQuestion;
    const MessageAnswer answer = closing || !okCancel ? MessageAnswer::Ok : MessageAnswer::Cancel;
    // A download's messages with a cause behind them: the network's, the
    // digest's and the disk's, and a file that cannot be renamed.
    const bool downloadCause = utf8Text == kNetworkFailed || utf8Text == kDownloadAgain || utf8Text == kDiskFull ||
                               utf8Text == FileInUseText(g_downloadSession.LastFailure().path);
    const bool duringDownload = g_downloadSession.DownloadThread() != nullptr;
    const TransferFailure reason =
        closing || (duringDownload && !downloadCause) ? TransferFailure{} : MessageReason();
    if (m_json != nullptr)
        m_json->Message(utf8Text, caption, okCancel, answer == MessageAnswer::Ok, reason);
    if (closing)
        return answer;
    {
        std::lock_guard lock(m_mutex);
        BreakProgressLocked();
        WriteLocked(StandardStream::Error, Printable(utf8Text) + "\n");
        // After the message, what it stands for: the cause and the URL.
        if (reason.Failed())
            WriteLocked(StandardStream::Error, "zorvath-cli: " + Printable(FailureLine(reason)) + "\n");
    }
    return answer;
}

std::optional<std::string> ConsoleWindow::ChooseFolder(const std::string&)
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_chosenFolder, std::nullopt);
}

void ConsoleWindow::RunStartCommand()
{
    // The client's main loop clicks start once the check is over.
}

void ConsoleWindow::SetChosenFolder(std::optional<std::string> folder)
{
    std::lock_guard lock(m_mutex);
    m_chosenFolder = std::move(folder);
}

void ConsoleWindow::DrawProgress(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (m_quiet || !m_terminal)
        return;
    WriteLocked(StandardStream::Output, "\r" + line + "\033[K");
    m_progressDrawn = true;
}

void ConsoleWindow::EndProgressLine()
{
    std::lock_guard lock(m_mutex);
    BreakProgressLocked();
}

void ConsoleWindow::PrintLine(const std::string& line, bool error)
{
    std::lock_guard lock(m_mutex);
    if (m_quiet && !error)
        return;
    BreakProgressLocked();
    WriteLocked(error || m_json != nullptr ? StandardStream::Error : StandardStream::Output, Printable(line) + "\n");
}

void ConsoleWindow::OnRetryWait(const TransferFailure& failure, double seconds)
{
    if (m_quiet)
        return;
    char wait[48];
    std::snprintf(wait, sizeof wait, "; again in %.1f s", seconds);
    std::lock_guard lock(m_mutex);
    BreakProgressLocked();
    WriteLocked(StandardStream::Error, "zorvath-cli: " + Printable(FailureLine(failure)) + wait + "\n");
}

TransferFailure MessageReason()
{
    // The check that could not fetch the lists said why; a download run's
    // messages have their own causes.
    if (g_downloadSession.DownloadThread() != nullptr)
        return g_downloadSession.Failures() > 0 ? g_downloadSession.LastFailure().failure : TransferFailure{};
    return g_downloadSession.LastCheck().failure;
}
