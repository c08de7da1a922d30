#include "ListeningPorts.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tltest {

std::set<uint16_t> listeningPorts() {
  // The process's sockets by inode: a descriptor's link reads "socket:[<inode>]".
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error) continue;  // the iterator's own descriptor, closed by now
    if (target.rfind("socket:[", 0) == 0 && target.back() == ']') inodes.insert(target.substr(8, target.size() - 9));
  }
  // The network namespace's TCP sockets: "sl local_address rem_address st ... uid timeout inode";
  // the local address ends with ":<port in hex>", and state 0A is LISTEN.
  std::set<uint16_t> ports;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      const std::size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos || inodes.count(inode) == 0) continue;
      ports.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return ports;
}

uint16_t portOpenedBy(const std::function<void()>& open) {
  const std::set<uint16_t> before = listeningPorts();
  open();
  for (const uint16_t port : listeningPorts()) {
    if (before.count(port) == 0) return port;
  }
  return 0;
}

}  // namespace tltest
