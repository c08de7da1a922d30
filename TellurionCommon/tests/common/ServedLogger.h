#pragma once

#include <boost/process.hpp>

#include <string>
#include <vector>

#include <csignal>

namespace tltest {

// A second process whose logger writes each line the test hands it (instance_holder "serve"),
// with its company folder under `dataHome`. `launcher` goes in front of the program (a command
// that prepares its surroundings and then runs it); the program's first output line, the log
// file's path, is then whatever the launcher printed instead when it gave up.
class ServedLogger {
 public:
  explicit ServedLogger(const std::string& dataHome, const std::vector<std::string>& launcher = {}) {
    namespace bp = boost::process;
    // A process that died must fail the test's checks, not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    bp::environment env = boost::this_process::environment();
    env["XDG_DATA_HOME"] = dataHome;
    std::vector<std::string> args = launcher;
    args.push_back(INSTANCE_HOLDER_PATH);
    args.push_back("serve");
    const std::string program = args.front();
    args.erase(args.begin());
    mChild = bp::child(bp::search_path(program).empty() ? program : bp::search_path(program).string(),
                       bp::args(args), env, bp::std_in < mIn, bp::std_out > mOut);
    std::getline(mOut, mPath);
  }
  ~ServedLogger() {
    if (mChild.running()) finish();
  }

  const std::string& path() const { return mPath; }
  int pid() { return mChild.id(); }
  // Hands one line to the process; true once it answers that the line is logged.
  bool log(const std::string& text) {
    mIn << text << std::endl;
    std::string answer;
    return std::getline(mOut, answer) && answer == "logged";
  }
  // Ends the process's input and waits for it; its exit code.
  int finish() {
    mIn.pipe().close();
    mChild.wait();
    return mChild.exit_code();
  }

 private:
  boost::process::opstream mIn;
  boost::process::ipstream mOut;
  boost::process::child mChild;
  std::string mPath;
};

}  // namespace tltest
