/*
 * Keeps the session's step trace and ends the process. ReportAndTerminate marks an installer not
 * ready with "C" and sends a non-empty trace to the report library. It then closes the run log and
 * ends the process after 2000 ms. EndRun runs the session's end routine first.
 */
#include "run/RunReport.h"

#include <chrono>

#include "platform/ProcessEnd.h"
#include "platform/TextConversion.h"
#include "run/RunLog.h"

void AppendStep(DownloadSession& session, const std::string& text)
{
    session.stepTrace.Append(text);
}

std::string StepTraceText(const DownloadSession& session)
{
    return session.stepTrace.Text();
}

void SendMachineInfo(const DownloadSession& session, const std::string& text)
{
    // The version is the update list's text as read, in the locale's
    // character set; the library takes UTF-8.
    SendMachineInfo(LocaleToUtf8(session.ListVersion()), text);
}

void ReportAndTerminate(DownloadSession& session)
{
    if (session.installerReady.load() == 0)
        AppendStep(session, "C");
    const std::string trace = StepTraceText(session);
    if (!trace.empty())
        SendMachineInfo(session, trace);
    RunLogLine("result: the run ends");
    // Closed before the end, so that the log's thread writes the queued lines, this result among
    // them, to the file.
    CloseRunLog();
    EndProcessAfter(std::chrono::milliseconds(2000));
}

void EndRun(DownloadSession& session, EndReason reason)
{
    if (const EndRoutine routine = session.EndRoutineOf())
        routine(reason);
    ReportAndTerminate(session);
}
