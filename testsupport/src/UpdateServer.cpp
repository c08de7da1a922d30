#include "UpdateServer.h"

#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <filesystem>
#include <fstream>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace updatetest {
namespace {

// Rules arrive as kind=path=value. A split limit of 2 keeps any '=' inside the value. Endless
// paths stream random 1 MiB chunks until the write fails, appending one byte per chunk to a
// per-path file in the work folder. A nonzero length is sent as Content-Length, and zero sends
// none. Redirect values may hold {https} and {http}, which are replaced by the two servers'
// addresses. Any other kind stalls: it promises 1000 bytes, sends 10, then sleeps.
const char* const kServerScript = R"PY(
import functools, http.server, os, ssl, sys, threading, time
folder, cert, key, requests, work = sys.argv[1:6]
endless, redirects, stalled = {}, {}, set()
for rule in sys.argv[6:]:
    kind, path, value = rule.split("=", 2)
    if kind == "endless":
        endless[path] = int(value)
    elif kind == "redirect":
        redirects[path] = value
    else:
        stalled.add(path)
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        # The steady clock (CLOCK_MONOTONIC) when the request arrived, and its path.
        with open(requests, "a") as log:
            log.write("%.6f %s\n" % (time.monotonic(), self.path))
        if self.path in redirects:
            self.send_response(302)
            location = redirects[self.path].replace("{https}", "https://127.0.0.1:%d" % server.server_address[1])
            self.send_header("Location", location.replace("{http}", "http://127.0.0.1:%d" % plain.server_address[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path in stalled:
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(3600)
            return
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
handler = functools.partial(Quiet, directory=folder)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
threading.Thread(target=plain.serve_forever, daemon=True).start()
print(server.server_address[1], plain.server_address[1], flush=True)
server.serve_forever()
)PY";

}  // namespace

HttpsServer::HttpsServer(const std::string& folder, const std::string& workFolder,
                         const Routes& routes)
    : mWorkFolder(workFolder) {
  mCertificate = workFolder + "/server-cert.pem";
  const std::string key = workFolder + "/server-key.pem";
  const tltest::ProgramResult made = tltest::runProgram(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", key, "-out", mCertificate, "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
      {}, 2);
  // On any failure the constructor returns early and sets no port.
  if (made.exitStatus != 0) return;
  const std::string script = workFolder + "/server.py";
  std::ofstream(script) << kServerScript;

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  tl::platform::ChildProcess::Options options;
  mRequestLog = workFolder + "/requests.log";
  options.argv = {"python3", script, folder, mCertificate, key, mRequestLog, workFolder};
  for (const auto& [path, length] : routes.endless) {
    options.argv.push_back("endless=" + path + "=" + std::to_string(length));
  }
  for (const auto& [path, location] : routes.redirects) options.argv.push_back("redirect=" + path + "=" + location);
  // The trailing '=' keeps three fields, since the script unpacks kind, path and value from every
  // rule.
  for (const std::string& path : routes.stalled) options.argv.push_back("stall=" + path + "=");
  options.searchPath = true;
  options.output = tl::platform::ChildProcess::Stream::descriptor(pipeFds[1]);
  options.error = tl::platform::ChildProcess::Stream::null();
  options.input = tl::platform::ChildProcess::Stream::null();
  options.killOnDestroy = true;
  int error = 0;
  mProcess = tl::platform::ChildProcess::start(options, error);
  ::close(pipeFds[1]);
  // The server names its two ports once it listens.
  std::string received;
  const std::string line = mProcess ? tltest::readLine(pipeFds[0], received, tltest::kChildStartLimit).value_or("") : "";
  ::close(pipeFds[0]);
  // The line is "<https port> <http port>". atoi stops at the space, so "40001 40002" gives mPort
  // 40001 and mPlainPort 40002.
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return;
  mPort = std::atoi(line.c_str());
  mPlainPort = std::atoi(line.c_str() + blank + 1);
}

std::uint64_t HttpsServer::sent(const std::string& path) const {
  std::string name = path;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // One mark per mebibyte written.
  std::error_code error;
  const std::uintmax_t marks = std::filesystem::file_size(mWorkFolder + "/sent" + name, error);
  // Each mark stands for 1 MiB written, so three marks give 3 << 20 = 3145728 bytes. A missing
  // file reads as 0.
  return error ? 0 : static_cast<std::uint64_t>(marks) << 20;
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(mPort) + "/" + path;
}

std::string HttpsServer::plainUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mPlainPort) + "/" + path;
}

}  // namespace updatetest
