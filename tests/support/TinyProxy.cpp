#include "support/TinyProxy.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "support/LoopbackSockets.h"
#include "support/posix/ChildServer.h"

namespace {

constexpr const char* TinyProxyProgram = "/usr/bin/tinyproxy";
// How tinyproxy logs each request it reads.
constexpr const char* RequestMark = "Request (file descriptor ";

} // namespace

bool TinyProxyPresent()
{
    // X_OK asks whether the program can be executed, not merely whether it exists.
    return ::access(TinyProxyProgram, X_OK) == 0;
}

TinyProxy::TinyProxy(const std::vector<std::uint16_t>& connectPorts)
{
    const auto root = m_dir.Path();
    const std::string confPath = (root / "tinyproxy.conf").string();
    // Each attempt takes a new port and rewrites the whole configuration file for it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreeLoopbackPort();
        std::ofstream conf(confPath, std::ios::trunc);
        conf << "Port " << m_port << "\n"
             << "Listen 127.0.0.1\n"
             << "Timeout 30\n"
             << "MaxClients 100\n"
             << "Allow 127.0.0.1\n"
             << "DisableViaHeader Yes\n"
             << "LogFile \"" << (root / "tinyproxy.log").string() << "\"\n"
             << "LogLevel Connect\n";
        for (const std::uint16_t port : connectPorts)
            conf << "ConnectPort " << port << "\n";
        // Closed before fork, so the child reads a complete, flushed configuration.
        conf.close();

        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            // The child's output goes to /dev/null so the proxy does not write into the test
            // output.
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            // -d keeps tinyproxy in the foreground, so m_pid stays the server's own process, which
            // can be waited on and signalled.
            execl(TinyProxyProgram, TinyProxyProgram, "-d", "-c", confPath.c_str(), static_cast<char*>(nullptr));
            // Reached only when exec fails; _exit skips the exit handlers copied from the parent.
            _exit(127);
        }
        if (ChildServerAnswers(m_pid, m_port))
            return;
        // A child that already ended was reaped by ChildServerAnswers and m_pid is -1, so Stop
        // then does nothing.
        Stop();
    }
    throw std::runtime_error("tinyproxy did not start");
}

TinyProxy::~TinyProxy()
{
    Stop();
}

std::string TinyProxy::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> TinyProxy::Requests() const
{
    std::vector<std::string> requests;
    // The log is read afresh on every call, so each call includes lines written since the previous
    // one.
    std::ifstream log(m_dir.Path() / "tinyproxy.log");
    for (std::string line; std::getline(log, line);) {
        const auto mark = line.find(RequestMark);
        if (mark == std::string::npos)
            continue;
        // For a line holding "Request (file descriptor 7): GET / HTTP/1.1", the text after "): "
        // gives "GET / HTTP/1.1".
        const auto colon = line.find("): ", mark);
        if (colon != std::string::npos)
            requests.push_back(line.substr(colon + 3));
    }
    return requests;
}

void TinyProxy::Stop()
{
    EndChildServer(m_pid);
}
