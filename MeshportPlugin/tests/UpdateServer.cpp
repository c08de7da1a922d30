#include "UpdateServer.h"

#include "TestEnvironment.h"

#include <filesystem>
#include <fstream>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace updatetest {
namespace {

// A path named by a rule gets a 200 and random 1 MiB chunks until the client drops the connection;
// a length of 0 sends no Content-Length header. Each chunk written appends one "x" to "sent" + the
// path with "/" turned into "_". Rules split at the last "=", so a path may itself hold one.
const char* const kServerScript = R"PY(
import functools, http.server, os, ssl, sys, time
folder, cert, key, requests, work = sys.argv[1:6]
endless = {}
for rule in sys.argv[6:]:
    path, length = rule.rsplit("=", 1)
    endless[path] = int(length)
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        # The steady clock (CLOCK_MONOTONIC) when the request arrived, and its path.
        with open(requests, "a") as log:
            log.write("%.6f %s\n" % (time.monotonic(), self.path))
        if self.path not in endless:
            return super().do_GET()
        self.send_response(200)
        if endless[self.path]:
            self.send_header("Content-Length", str(endless[self.path]))
        self.end_headers()
        chunk = os.urandom(1 << 20)
        count = os.path.join(work, "sent" + self.path.replace("/", "_"))
        try:
            while True:
                self.wfile.write(chunk)
                with open(count, "a") as f:
                    f.write("x")
        except OSError:
            pass
        self.close_connection = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

HttpsServer::HttpsServer(const std::string& folder, const std::string& workFolder,
                         const EndlessBodies& endless)
    : mWorkFolder(workFolder) {
  mCertificate = workFolder + "/server-cert.pem";
  const std::string key = workFolder + "/server-key.pem";
  const tltest::ProgramResult made = tltest::runProgram(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", key, "-out", mCertificate, "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
      {}, 2);
  // Without a certificate no server starts and mPort stays 0, so started() is false.
  if (made.exitStatus != 0) return;
  const std::string script = workFolder + "/server.py";
  std::ofstream(script) << kServerScript;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  tl::platform::ChildProcess::Options options;
  mRequestLog = workFolder + "/requests.log";
  options.argv = {"python3", script, folder, mCertificate, key, mRequestLog, workFolder};
  for (const auto& [path, length] : endless) options.argv.push_back(path + "=" + std::to_string(length));
  options.searchPath = true;
  options.output = tl::platform::ChildProcess::Stream::descriptor(pipeFds[1]);
  options.error = tl::platform::ChildProcess::Stream::null();
  options.input = tl::platform::ChildProcess::Stream::null();
  options.killOnDestroy = true;
  int error = 0;
  mProcess = tl::platform::ChildProcess::start(options, error);
  ::close(pipeFds[1]);
  // The server names its port once it listens.
  std::string line;
  // The parent's write end is already closed, so this read ends at end of file if the child exits
  // before printing a port, instead of blocking.
  char c = 0;
  while (mProcess && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipeFds[0]);
  // An empty line leaves mPort 0; atoi also gives 0 for text that is no number.
  mPort = line.empty() ? 0 : std::atoi(line.c_str());
}

std::uint64_t HttpsServer::sent(const std::string& path) const {
  std::string name = path;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // One mark per mebibyte written.
  std::error_code error;
  const std::uintmax_t marks = std::filesystem::file_size(mWorkFolder + "/sent" + name, error);
  // For example, three marks for "/big" (file "sent_big") mean 3 << 20 = 3145728 bytes; a missing
  // file gives 0.
  return error ? 0 : static_cast<std::uint64_t>(marks) << 20;
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(mPort) + "/" + path;
}

}  // namespace updatetest
