// The one rule for the user's folders, against the real environment and password database.
#include "UserFolders.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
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
