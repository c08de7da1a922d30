#pragma once

#include <chrono>
#include <string>

// The outcome of running a proxy script's FindProxyForURL once.
struct PacEvaluation {
  bool ok = false;
  std::string answer;  // e.g. "PROXY host:8080; DIRECT" (trimmed)
  std::string error;   // why there is no answer, for the log
};

// Evaluates the PAC script in `scriptPath` for url and host with pacparser's engine (Debian's
// pactester, which brings the standard PAC helper functions). myIpAddress() answers the address
// of the interface that holds the default route (the engine's own guess without one). The
// script runs in a child process: a script that hangs or crashes is killed after `limit` and
// costs only this lookup.
// Evaluations are serialised process-wide. Blocks the calling thread for at most `limit`.
PacEvaluation evaluatePacFile(const std::string& scriptPath, const std::string& url,
                              const std::string& host, std::chrono::milliseconds limit);

// The program that runs the scripts.
constexpr const char* kPacEngineProgram = "/usr/bin/pactester";
