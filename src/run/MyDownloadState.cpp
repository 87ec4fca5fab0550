/*
 * Reports download progress from the download thread. Each block adds to the session's shared byte
 * counter and feeds the speed meter. At most once per kRefreshMs, the status line and progress bar
 * are updated through the window and bar pointers held by the session. Stopping is a flag:
 * RequestStop sets it from any thread, ShouldStop reads it, and OnBegin resets it unless the
 * session's pause is still asked. RequestStop also reaches an attached engine, so transfers in
 * hand end too.
 */
#include "run/MyDownloadState.h"

#include <chrono>
#include <cstdio>

#include "run/DownloadSession.h"
#include "run/DownloadWindow.h"
#include "run/Messages.h"
#include "transfer/TransferEngine.h"

std::uint32_t MonotonicTickCount()
{
    // The steady_clock count is cut to its low 32 bits; OnProgress only ever compares ticks by
    // unsigned difference, so the wrap does no harm.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

MyDownloadState::MyDownloadState(DownloadSession& session, TickSource tick)
    : m_session(session), m_tick(std::move(tick))
{
}

void MyDownloadState::OnBegin(std::uint64_t, std::uint64_t)
{
    // A pause asked just before this transfer began still stops it.
    m_bStop = m_session.pause.Requested();
    // The meter restarts from the current tick and the session's running total, so bytes counted
    // before this transfer are its starting point.
    m_meter.Reset(m_tick(), m_session.bytesDone);
    // With no tick remembered, the first block of the new transfer writes the line at once.
    m_lastShown.reset();
}

int MyDownloadState::ShouldStop()
{
    return m_bStop ? 1 : 0;
}

void MyDownloadState::RequestStop()
{
    m_bStop = true;
    if (TransferEngine* engine = m_engine.load())
        engine->StopAll();
}

void MyDownloadState::AttachEngine(TransferEngine* engine)
{
    m_engine = engine;
}

bool MyDownloadState::StopRequested() const
{
    return m_bStop;
}

std::string MyDownloadState::SpeedText(int wholeKbps, double kbps)
{
    char text[64];
    // Examples: kbps 1500 gives "1.5MB/s" (1500/1024 = 1.46), and kbps 800 gives "800KB/s".
    if (wholeKbps == 1)
        return "<1KB/s";
    if (kbps > 1024.0)
        std::snprintf(text, sizeof text, "%.01fMB/s", kbps / 1024.0);
    else
        std::snprintf(text, sizeof text, "%dKB/s", wholeKbps);
    return text;
}

void MyDownloadState::OnProgress(std::uint64_t, std::uint64_t blockSize)
{
    DownloadSession& session = m_session;
    // fetch_add returns the old total, so the block is added again to get the total including it:
    // 1000 done plus a 24-byte block gives 1024.
    const std::uint64_t done = session.bytesDone.fetch_add(blockSize) + blockSize;

    const std::uint32_t now = m_tick();
    m_meter.Sample(now, done);
    // The line is refreshed a few times a second at most.
    if (m_lastShown && static_cast<std::uint32_t>(now - *m_lastShown) < kRefreshMs)
        return;
    const double kbps = m_meter.BytesPerSecond() / 1024.0;
    // Clamped before the cast so a huge rate cannot overflow int.
    const int whole = kbps < 2147483647.0 ? static_cast<int>(kbps) : 2147483647;
    // Below 1 KiB/s nothing is shown, and m_lastShown is left alone, so the next block tries
    // again.
    if (whole == 0)
        return;
    m_lastShown = now;
    const std::string speed = SpeedText(whole, kbps);

    const std::uint64_t total = session.totalBytes;
    if (session.bytesToFetch == 0 || total == 0)
        return;

    char sizes[64];
    std::snprintf(sizes, sizeof sizes, "%dMB/%dMB", static_cast<int>(done / 1048576),
                  static_cast<int>(total / 1048576));
    const double exact = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    // Rounded through single precision on purpose: a hair below 100 reads 100.
    const float rounded = static_cast<float>(exact);
    // Clamped before the int cast, like the speed above.
    const int percent = rounded < 2147483520.0f ? static_cast<int>(rounded) : 2147483520;

    // A retry wait's count has the line meanwhile; the bar still moves.
    IDownloadWindow* window = session.mainWindow.load();
    if (window != nullptr && !session.waitShown)
        window->SetText(IDC_STATUS, kSpeedLabel + speed + ",  " + sizes);
    // The bar is only touched when the whole percent changes; lastPercent lives in the session, so
    // it persists from one transfer to the next.
    if (percent != session.lastPercent) {
        if (IProgressBar* bar = session.progressBar.load())
            bar->SetPos(percent);
        session.lastPercent = percent;
    }
}
