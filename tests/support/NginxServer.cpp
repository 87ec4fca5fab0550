/*
 * Runs nginx in a temporary directory on a free loopback port. It serves the files written by Put
 * from www and logs each request with its status, body size and Range header. Start writes the
 * configuration and retries on a fresh port when nginx does not answer. RequestedPaths calls
 * AwaitLog, whose barrier request brings every earlier answer into the log, before parsing it.
 * Requests pairs those paths with the fields of the same lines, and AnswerStatuses keeps only the
 * statuses. Barrier lines are skipped everywhere.
 */
#include "support/NginxServer.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/Utf8Path.h"
#include "support/LoopbackSockets.h"
#include "support/NginxProcess.h"

namespace {

// The path of the request AwaitLog sends; never listed as a request.
constexpr const char* kLogBarrier = "/.zorvath-log-barrier";

bool IsBarrierLine(const std::string& line)
{
    // The path is matched with a space on each side, as it stands in the request line, so a longer
    // path that merely starts with it does not count.
    return line.find(std::string(" ") + kLogBarrier + " ") != std::string::npos;
}

} // namespace

NginxServer::NginxServer() : NginxServer(Options {}) {}

NginxServer::NginxServer(const Options& options)
{
    KeepLoopbackOffProxies();
    Start(options);
}

NginxServer::~NginxServer()
{
    Stop();
}

std::string NginxServer::BaseUrl() const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::string NginxServer::Put(const std::string& relative, const std::string& content) const
{
    // Missing subdirectories of relative are made, and the file is replaced whole in binary mode.
    // The returned path is the local one, as UTF-8.
    const auto path = m_docRoot / PathFromUtf8(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return Utf8FromPath(path);
}

std::vector<NginxServer::LoggedRequest> NginxServer::Requests() const
{
    std::vector<LoggedRequest> requests;
    const std::vector<std::string> paths = RequestedPaths();
    std::ifstream log(m_dir.Path() / "logs/access.log");
    std::size_t index = 0;
    // This loop and RequestedPaths both skip barrier lines, so the n-th remaining line matches
    // paths[n]. The index bound ignores lines logged after RequestedPaths read the file.
    for (std::string line; index < paths.size() && std::getline(log, line);) {
        if (IsBarrierLine(line))
            continue;
        LoggedRequest request;
        request.path = paths[index];
        // ... HTTP/1.1" STATUS BYTES "RANGE"
        const auto close = line.find("\" ", line.find('"') + 1);
        if (close != std::string::npos) {
            std::istringstream fields(line.substr(close + 2));
            fields >> request.status >> request.bodyBytes;
        }
        const auto rangeEnd = line.rfind('"');
        const auto rangeStart = rangeEnd == std::string::npos ? rangeEnd : line.rfind('"', rangeEnd - 1);
        if (rangeStart != std::string::npos && rangeEnd > rangeStart)
            request.range = line.substr(rangeStart + 1, rangeEnd - rangeStart - 1);
        // nginx logs - for an absent Range header; it becomes an empty range.
        if (request.range == "-")
            request.range.clear();
        requests.push_back(request);
        ++index;
    }
    return requests;
}

std::vector<std::string> NginxServer::RequestedPaths() const
{
    // Lines of the combined format: ... "GET /path?query HTTP/1.1" status ...
    AwaitLog();
    std::vector<std::string> paths;
    std::ifstream log(m_dir.Path() / "logs/access.log");
    for (std::string line; std::getline(log, line);) {
        if (IsBarrierLine(line))
            continue;
        const auto request = line.find('"');
        const auto target = line.find(' ', request);
        if (request == std::string::npos || target == std::string::npos)
            continue;
        // The target ends at a space, ? or quote, so "GET /game/a.bin?x=1 HTTP/1.1" gives
        // /game/a.bin.
        const auto end = line.find_first_of(" ?\"", target + 1);
        paths.push_back(line.substr(target + 1, end == std::string::npos ? std::string::npos : end - target - 1));
    }
    return paths;
}

std::vector<int> NginxServer::AnswerStatuses() const
{
    std::vector<int> statuses;
    for (const LoggedRequest& request : Requests())
        statuses.push_back(request.status);
    return statuses;
}

bool NginxServer::ServesTls()
{
    return NginxServesTls();
}

void NginxServer::Start(const Options& options)
{
    const auto root = m_dir.Path();
    m_docRoot = root / "www";
    m_tls = options.tls;
    for (const char* sub : {"www", "logs", "tmp"})
        std::filesystem::create_directories(root / sub);
    // Worker processes may drop to another user when started as root; the
    // tree must stay readable for them.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read
            | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
            | std::filesystem::perms::others_exec);
    // Every path in the configuration as nginx reads it.
    const auto host = [&](const char* relative) { return NginxHostPath(root / relative); };

    // The certificate is made once, before the port attempts, and all attempts reuse it.
    if (m_tls) {
        m_certFile = (root / "cert.pem").string();
        MakeNginxCertificate(host("cert.pem"), host("key.pem"));
    }

    // A port that is free when chosen may be taken before nginx binds it. Up to five ports are
    // tried, each with a rewritten configuration.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreeLoopbackPort();
        const auto tmp = host("tmp");
        std::ofstream conf(root / "nginx.conf", std::ios::trunc);
        // One process without a master serves every connection, as AwaitLog requires. The temp
        // paths keep nginx's working files under root. The gzip lines let any type and size of
        // answer be compressed.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << host("logs/nginx.pid") << ";\n"
             << "error_log " << host("logs/error.log") << " warn;\n"
             << "events { worker_connections " << options.workerConnections << "; }\n"
             << "http {\n"
             << "  " << options.extraHttpConfig << "\n"
             // The combined format's start, then the Range asked for.
             << "  log_format withrange '$remote_addr - - [$time_local] \"$request\" $status $body_bytes_sent "
                "\"$http_range\"';\n"
             << "  access_log " << host("logs/access.log") << " withrange;\n"
             << "  client_body_temp_path " << tmp << "/body;\n"
             << "  proxy_temp_path " << tmp << "/proxy;\n"
             << "  fastcgi_temp_path " << tmp << "/fastcgi;\n"
             << "  uwsgi_temp_path " << tmp << "/uwsgi;\n"
             << "  scgi_temp_path " << tmp << "/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  sendfile on;\n"
             << "  gzip on; gzip_types *; gzip_min_length 1; gzip_proxied any;\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << m_port << (m_tls ? " ssl" : "") << (m_tls && options.http2 ? " http2" : "") << ";\n"
             << "    server_name localhost;\n"
             << "    root " << host("www") << ";\n";
        if (m_tls)
            conf << "    ssl_certificate " << host("cert.pem") << ";\n"
                 << "    ssl_certificate_key " << host("key.pem") << ";\n";
        conf << "    " << options.extraServerConfig << "\n  }\n}\n";
        conf.close();

        // The prefix ends with a slash. A failed start throws at once; a start that does not
        // answer is stopped, and the loop tries another port.
        m_process = StartNginx(NginxHostPath(root) + "/", host("logs/error.log"), host("nginx.conf"));
        if (m_process == kNoNginx)
            throw std::runtime_error("nginx could not be started");
        if (NginxAnswers(m_process, m_port))
            return;
        Stop();
    }
    throw std::runtime_error("nginx did not start; see its error log");
}

void NginxServer::Stop()
{
    StopNginx(m_process);
}

// nginx writes a request's line once its last byte went out, which may be
// just after the client has it all. One process serves every connection:
// once a request sent now has been answered and its connection closed
// (its own line is written before the close), every request answered before
// this call is in the log. Plain http only; a TLS server is read as it is.
void NginxServer::AwaitLog() const
{
    if (m_tls)
        return;
    const LoopbackSocket socket = ConnectToLoopback(m_port);
    if (socket == kNoSocket)
        return;
    // HTTP/1.0 makes nginx close the connection after answering. That close, seen as a zero-byte
    // read, is what ends the wait.
    const std::string request = std::string("GET ") + kLogBarrier + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // Sending and reading share one 10 s deadline, and a hard failure ends either phase early. The
    // socket is closed in every case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::size_t sent = 0; sent < request.size() && std::chrono::steady_clock::now() < deadline;) {
        const std::int64_t n = SendOnSocket(socket, request.data() + sent, request.size() - sent);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && SocketWouldBlock())
            WaitForSocket(socket, true, 100);
        else
            break;
    }
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        const std::int64_t n = ReceiveOnSocket(socket, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && !SocketWouldBlock())
            break;
        if (n < 0)
            WaitForSocket(socket, false, 100);
    }
    CloseSocket(socket);
}
