#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// nginx as a process of the Linux machine the tests run on, for NginxServer.
// On Linux it is a child of the test (posix/NginxProcess.cpp). A test
// running under Wine starts it on the Linux side through a shell that holds
// a loopback connection to the test and ends nginx when the test lets go of
// it or ends (win32/NginxProcess.cpp, win32/nginx-host.sh). Use from one
// thread.

// A running nginx: a process id on Linux, the connection to its shell under
// Wine.
using NginxProcess = std::intptr_t;
inline constexpr NginxProcess kNoNginx = -1;

// path as nginx reads it (the Linux path of a file under Wine).
std::string NginxHostPath(const std::filesystem::path& path);
// Starts nginx with the prefix, error log and configuration (host paths).
// kNoNginx when it could not be started.
NginxProcess StartNginx(const std::string& prefix, const std::string& errorLog, const std::string& conf);
// Waits up to 10 s for the started nginx to answer on 127.0.0.1:port: true.
// False when it ended first (most likely the port was taken meanwhile;
// process is then kNoNginx) or did not answer in time.
bool NginxAnswers(NginxProcess& process, std::uint16_t port);
// Ends nginx and waits (bounded) until it is gone; process is kNoNginx
// afterwards.
void StopNginx(NginxProcess& process);
// Whether https can be served: a certificate is made with the host's
// openssl (not under Wine).
bool NginxServesTls();
// Makes a self-signed certificate for 127.0.0.1 (PEM) and its key; throws
// std::runtime_error when it cannot.
void MakeNginxCertificate(const std::string& certFile, const std::string& keyFile);
