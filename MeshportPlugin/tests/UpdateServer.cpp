#include "UpdateServer.h"

#include "TestEnvironment.h"

#include <fstream>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace updatetest {
namespace {

const char* const kServerScript = R"PY(
import functools, http.server, ssl, sys, time
folder, cert, key, requests = sys.argv[1:5]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        # The steady clock (CLOCK_MONOTONIC) when the request arrived, and its path.
        with open(requests, "a") as log:
            log.write("%.6f %s\n" % (time.monotonic(), self.path))
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

HttpsServer::HttpsServer(const std::string& folder, const std::string& workFolder) {
  mCertificate = workFolder + "/server-cert.pem";
  const std::string key = workFolder + "/server-key.pem";
  const tltest::ProgramResult made = tltest::runProgram(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", key, "-out", mCertificate, "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
      {}, 2);
  if (made.exitStatus != 0) return;
  const std::string script = workFolder + "/server.py";
  std::ofstream(script) << kServerScript;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  tl::platform::ChildProcess::Options options;
  mRequestLog = workFolder + "/requests.log";
  options.argv = {"python3", script, folder, mCertificate, key, mRequestLog};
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
  char c = 0;
  while (mProcess && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipeFds[0]);
  mPort = line.empty() ? 0 : std::atoi(line.c_str());
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(mPort) + "/" + path;
}

}  // namespace updatetest
