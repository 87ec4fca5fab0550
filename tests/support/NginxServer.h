#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

// A real nginx (/usr/sbin/nginx) on a free 127.0.0.1 port, serving a
// temporary document root, for tests and benchmarks that need a plain,
// correct HTTP server. Started by the constructor (which waits until it
// answers and throws std::runtime_error when it cannot start), stopped by the
// destructor. gzip is on for every type, so a client that does not ask for
// identity gets compressed bodies. Under Wine, nginx runs on the Linux side
// and serves the test's folders there (NginxProcess.h). Use from one thread.
class NginxServer {
public:
    struct Options {
        bool tls = false;            // https with a certificate made for 127.0.0.1
        std::string extraServerConfig; // directives added inside the server block
        bool http2 = false;          // with tls: offer h2 (ALPN) as well as HTTP/1.1
        std::string extraHttpConfig; // directives added inside the http block (limit_req_zone...)
        int workerConnections = 64;
    };

    NginxServer();
    explicit NginxServer(const Options& options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // "http://127.0.0.1:PORT/" (or https), ending with '/'.
    std::string BaseUrl() const;
    std::uint16_t Port() const { return m_port; }
    // Files placed here are served at BaseUrl() + their relative path.
    const std::filesystem::path& DocumentRoot() const { return m_docRoot; }
    // Writes a file under the document root (relative in UTF-8) and returns
    // its full path in UTF-8.
    std::string Put(const std::string& relative, const std::string& content) const;
    // The paths asked for so far, in the order nginx logged them, without
    // their queries ("/lists/update.txt"): every request answered before the
    // call (see AwaitLog).
    std::vector<std::string> RequestedPaths() const;
    // One answered request as nginx logged it.
    struct LoggedRequest {
        std::string path;         // as RequestedPaths gives it
        int status = 0;
        std::uint64_t bodyBytes = 0; // body bytes sent
        std::string range;        // the Range header asked with; empty without
    };
    // Every request answered so far, in the order logged.
    std::vector<LoggedRequest> Requests() const;
    // The statuses of the answers logged so far, in the same order.
    std::vector<int> AnswerStatuses() const;
    // The certificate (PEM) to trust when tls is on; empty otherwise.
    std::string CertificateFile() const { return m_certFile; }
    // Whether tls can be asked for here (not under Wine).
    static bool ServesTls();

private:
    void Start(const Options& options);
    void Stop();
    // Returns once every request answered before the call is in the log.
    void AwaitLog() const;

    TempDir m_dir;
    std::filesystem::path m_docRoot;
    std::string m_certFile;
    std::uint16_t m_port = 0;
    bool m_tls = false;
    std::intptr_t m_process = -1; // an NginxProcess
};
