/*
 * Builds what a run is handed: RunOptionsOf copies the window's config.ini settings and adds the
 * caller's verify flag and retry schedule. EngineOptionsOf keeps only the fields the transfer
 * engine takes. ContextOf reads the session's window once to pick the configuration.
 */
#include "run/RunContext.h"

#include "app/LocalConfig.h"
#include "run/DownloadSession.h"
#include "run/DownloadWindow.h"

RunOptions RunOptionsOf(const LocalConfig& config, bool verifyDigests, const RetrySchedule& retrySchedule)
{
    RunOptions options;
    options.connections = config.m_connections;
    options.maxBytesPerSecond = config.m_limitBytesPerSecond;
    options.verifyDigests = verifyDigests;
    options.mirrors = config.m_mirrors;
    options.retrySchedule = retrySchedule;
    return options;
}

TransferEngineOptions EngineOptionsOf(const RunOptions& options)
{
    TransferEngineOptions engine;
    engine.connections = options.connections;
    engine.maxBytesPerSecond = options.maxBytesPerSecond;
    engine.retrySchedule = options.retrySchedule;
    return engine;
}

RunContext ContextOf(DownloadSession& session)
{
    // A static default-built configuration is used when the session has no window, so a run
    // started after the window is gone still gets options.
    static const LocalConfig none;
    const IDownloadWindow* window = session.mainWindow.load();
    return RunContext{session, session.environment,
                      RunOptionsOf(window != nullptr ? window->Config() : none, session.verifyDigests != 0,
                                   session.Retries()),
                      SessionWindow(session)};
}
