/*
 * Runs nginx on POSIX as a forked child of /usr/sbin/nginx, started with a given prefix, error log
 * and configuration; an NginxProcess holds the child's pid, and kNoNginx means none. Readiness
 * checks and shutdown go through the ChildServer helpers, which keep the pid current. Paths are
 * handed to nginx as they are, and RunQuietly runs openssl to completion to make a certificate.
 */
#include "support/NginxProcess.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/posix/ChildServer.h"

namespace {

constexpr const char* NginxProgram = "/usr/sbin/nginx";

// Runs a command to completion with its output discarded. The first argument must be the program's
// full path, because execv does not search PATH. It throws unless the command exits with status 0.
void RunQuietly(const std::vector<std::string>& arguments)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Covers a command killed by a signal as well as the 127 exit left by a failed exec.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + arguments.front());
}

} // namespace

std::string NginxHostPath(const std::filesystem::path& path)
{
    // nginx runs on this same file system, so paths need no translation.
    return path.string();
}

NginxProcess StartNginx(const std::string& prefix, const std::string& errorLog, const std::string& conf)
{
    const pid_t pid = fork();
    // A failed fork gives kNoNginx instead of throwing, unlike RunQuietly.
    if (pid < 0)
        return kNoNginx;
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        // -p sets the prefix, -e the error log and -c the configuration file.
        execl(NginxProgram, NginxProgram, "-p", prefix.c_str(), "-e", errorLog.c_str(), "-c", conf.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool NginxAnswers(NginxProcess& process, std::uint16_t port)
{
    pid_t pid = static_cast<pid_t>(process);
    const bool answers = ChildServerAnswers(pid, port);
    // Copies back the pid, which ChildServerAnswers sets to -1 when nginx exited early.
    process = pid;
    return answers;
}

void StopNginx(NginxProcess& process)
{
    pid_t pid = static_cast<pid_t>(process);
    EndChildServer(pid);
    // EndChildServer already leaves -1; setting kNoNginx marks the process as gone in this type's
    // own terms.
    process = kNoNginx;
}

bool NginxServesTls()
{
    // TLS can always be asked for on POSIX.
    return true;
}

void MakeNginxCertificate(const std::string& certFile, const std::string& keyFile)
{
    RunQuietly({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", keyFile,
                "-out", certFile, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
}
