#include "support/NginxProcess.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <windows.h>

#include "support/LoopbackSockets.h"

// Under Wine, CreateProcessW starts a Linux program as it is; the shell
// win32/nginx-host.sh starts nginx and holds a loopback connection to this
// process, so nginx ends with the test however the test ends.
namespace {

using Clock = std::chrono::steady_clock;

// Wine's own export: the Linux path of a Windows path, from the process heap.
using UnixFileName = char*(__cdecl*)(const wchar_t*);

UnixFileName WineUnixFileName()
{
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr
               ? nullptr
               : reinterpret_cast<UnixFileName>(::GetProcAddress(kernel, "wine_get_unix_file_name"));
}

// A Linux path as Wine names it: under the drive Z:, which is "/".
std::wstring OnDriveZ(const std::string& unixPath)
{
    std::wstring path = L"Z:";
    for (const char c : unixPath)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

std::wstring Quoted(const std::string& text)
{
    std::wstring quoted = L"\"";
    for (const char c : text)
        quoted += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return quoted + L"\"";
}

} // namespace

std::string NginxHostPath(const std::filesystem::path& path)
{
    const UnixFileName convert = WineUnixFileName();
    if (convert == nullptr)
        throw std::runtime_error("nginx is served from the Linux side: this test runs under Wine only");
    char* unixPath = convert(std::filesystem::absolute(path).c_str());
    if (unixPath == nullptr)
        throw std::runtime_error("no Linux path for " + path.string());
    std::string text = unixPath;
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return text;
}

NginxProcess StartNginx(const std::string& prefix, const std::string& errorLog, const std::string& conf)
{
    std::uint16_t controlPort = 0;
    const LoopbackSocket listener = ListenOnLoopback(1, controlPort, "nginx host");
    const std::string script = std::string(ZORVATH_SOURCE_DIR) + "/tests/support/win32/nginx-host.sh";
    std::wstring command = Quoted("/bin/bash") + L" " + Quoted(script) + L" " + Quoted(std::to_string(controlPort)) +
                           L" " + Quoted(prefix) + L" " + Quoted(errorLog) + L" " + Quoted(conf);
    const std::wstring bash = OnDriveZ("/bin/bash");
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!::CreateProcessW(bash.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        CloseSocket(listener);
        return kNoNginx;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    LoopbackSocket control = kNoSocket;
    if (WaitForSocket(listener, false, 10000))
        control = AcceptOnLoopback(listener);
    CloseSocket(listener);
    return control == kNoSocket ? kNoNginx : static_cast<NginxProcess>(control);
}

bool NginxAnswers(NginxProcess& process, std::uint16_t port)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (LoopbackPortAnswers(port))
            return true;
        // The shell closes the connection once nginx has ended.
        if (WaitForSocket(process, false, 20)) {
            StopNginx(process);
            return false;
        }
    }
    return false;
}

void StopNginx(NginxProcess& process)
{
    if (process == kNoNginx)
        return;
    SendOnSocket(process, "stop\n", 5);
    // Gone when the shell closes its end: a read gives 0 (or fails).
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    char ignored[16];
    while (Clock::now() < deadline) {
        if (WaitForSocket(process, false, 100) && ReceiveOnSocket(process, ignored, sizeof ignored) <= 0)
            break;
    }
    CloseSocket(process);
    process = kNoNginx;
}

bool NginxServesTls()
{
    return false;
}

void MakeNginxCertificate(const std::string&, const std::string&)
{
    throw std::runtime_error("no https under Wine: the certificate is made with the host's openssl");
}
