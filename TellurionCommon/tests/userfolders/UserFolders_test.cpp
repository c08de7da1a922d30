// The one rule for the user's folders, against the real environment and password database.
#include "UserFolders.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};

// Each case sets the variables it names and clears the others; the test process's own values
// come back afterwards, as later tests in this process read them.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) mSaved[name] = value;
    }
  }
  void TearDown() override {
    for (const char* name : kVariables) {
      const auto saved = mSaved.find(name);
      if (saved == mSaved.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, saved->second.c_str(), 1);
      }
    }
  }
  static void setOnly(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      const auto value = values.find(name);
      if (value == values.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value->second.c_str(), 1);
      }
    }
  }
  // The real user's home as the system's own tool reads it from the password database.
  static std::string passwordDatabaseHome() {
    const std::string entry =
        tltest::runProgram({"getent", "passwd", std::to_string(::getuid())}, "", 1).captured;
    // name:password:uid:gid:gecos:home:shell
    std::string::size_type at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) at = entry.find(':', at + 1);
    if (at == std::string::npos) return {};
    return entry.substr(at + 1, entry.find(':', at + 1) - at - 1);
  }

 private:
  std::map<std::string, std::string> mSaved;
};

// Fails if a relative or empty $HOME, or a relative XDG_* folder, is used (it would be read
// against whatever working folder the plug-in's browser or the host was started in), if a
// missing or unusable $HOME does not fall back to the password database's home, or if a usable
// XDG_* folder does not win over the home.
TEST_F(UserFolders, AbsoluteFoldersOnlyWithThePasswordDatabaseBehindHome) {
  const std::string account = passwordDatabaseHome();
  ASSERT_EQ(account.rfind('/', 0), 0u) << "no absolute home in the password database: " << account;
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string home, data, config, runtime;
  };
  const std::vector<Case> cases = {
      {"HOME unset", {}, account, account + "/.local/share", account + "/.config", ""},
      {"HOME empty", {{"HOME", ""}}, account, account + "/.local/share", account + "/.config", ""},
      {"HOME relative", {{"HOME", "home/me"}}, account, account + "/.local/share", account + "/.config", ""},
      {"HOME dot", {{"HOME", "."}}, account, account + "/.local/share", account + "/.config", ""},
      {"HOME absolute", {{"HOME", "/srv/me"}}, "/srv/me", "/srv/me/.local/share", "/srv/me/.config", ""},
      {"XDG folders relative",
       {{"HOME", "/srv/me"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./config"},
        {"XDG_RUNTIME_DIR", "run"}},
       "/srv/me", "/srv/me/.local/share", "/srv/me/.config", ""},
      {"XDG folders empty",
       {{"HOME", "/srv/me"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", ""}},
       "/srv/me", "/srv/me/.local/share", "/srv/me/.config", ""},
      {"XDG folders absolute",
       {{"HOME", "/srv/me"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/r"}},
       "/srv/me", "/d", "/c", "/r"},
      {"XDG folders absolute, HOME relative",
       {{"HOME", "me"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}},
       account, "/d", "/c", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setOnly(c.environment);
    EXPECT_EQ(tl::platform::userHome(), c.home);
    EXPECT_EQ(tl::platform::userDataHome(), c.data);
    EXPECT_EQ(tl::platform::userConfigHome(), c.config);
    EXPECT_EQ(tl::platform::userRuntimeDir(), c.runtime);
  }
}

// The home that userHome() finds without $HOME in a child process whose password database is the
// file `passwd`: a mount namespace of its own, the file bound over /etc/passwd (the C library's
// "files" source reads it, and answers ERANGE while a record does not fit the buffer). nullopt
// when this process may not make a mount namespace.
std::optional<std::string> homeFromPasswordFile(const std::string& passwd) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(78);
    }
    ::unsetenv("HOME");
    const std::string home = tl::platform::userHome();
    ::_exit(::write(pipeFds[1], home.data(), home.size()) == static_cast<ssize_t>(home.size()) ? 0 : 79);
  }
  ::close(pipeFds[1]);
  std::string home;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) home.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeFds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return home;
}

// Fails if a password-database record larger than the first buffer (a long gecos field, as a
// directory service may give) loses the home instead of being asked again with more room, or if
// a record larger than any real one makes the look-up grow without end: the record of this
// process's user, in a password file of its own, with fields of growing size.
TEST_F(UserFolders, LongPasswordRecordsAreAskedAgainWithMoreRoom) {
  struct Case {
    const char* name;
    std::size_t gecosBytes;
    std::string home;
  };
  const std::vector<Case> cases = {
      {"short record", 100, "/srv/record-home"},
      {"one buffer's size and more", 20u << 10, "/srv/record-home"},
      {"several times the first buffer", 200u << 10, "/srv/record-home"},
      {"larger than any real record", 2u << 20, ""},
  };
  const std::string folder = tltest::makeTempDir("user-folders");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string passwd = folder + "/passwd";
    std::ofstream(passwd, std::ios::trunc) << "someone:x:" << ::getuid() << ":" << ::getgid() << ":"
                                           << std::string(c.gecosBytes, 'g') << ":" << "/srv/record-home"
                                           << ":/bin/sh\n";
    const std::optional<std::string> home = homeFromPasswordFile(passwd);
    if (!home) GTEST_SKIP() << "this process may not make a mount namespace";
    EXPECT_EQ(*home, c.home);
  }
}

// Fails if the password-database look-up shares the C library's one static record with other
// callers (getpwuid): another thread of the browser or host that looks up another account at
// the same time would then change the home this one answers.
TEST_F(UserFolders, PasswordDatabaseHomeIsNotChangedByAnotherThreadsLookUp) {
  const std::string account = passwordDatabaseHome();
  // Another account with another home, found before any thread starts.
  std::optional<uid_t> other;
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_uid != ::getuid() && entry->pw_dir != nullptr && account != entry->pw_dir) {
      other = entry->pw_uid;
      break;
    }
  }
  ::endpwent();
  if (!other) GTEST_SKIP() << "no other account with another home";
  setOnly({});

  constexpr int kLookUps = 20000;
  std::atomic<bool> done{false};  // relaxed: only ends the other thread's loop
  std::thread otherLookUps([&] {
    while (!done.load(std::memory_order_relaxed)) (void)::getpwuid(*other);
  });
  int wrong = 0;
  for (int i = 0; i < kLookUps; ++i) {
    if (tl::platform::userHome() != account) ++wrong;
  }
  done.store(true, std::memory_order_relaxed);
  otherLookUps.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
