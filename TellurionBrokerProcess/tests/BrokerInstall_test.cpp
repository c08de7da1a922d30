// The broker's installation as a whole: built in "<version>.partial" and put into place only
// when whole, so that a failure leaves nothing for the next attempt to trip over; and unpacked
// from the very archive whose signature was checked. The real broker program on real folders.
#include "BrokerFixture.h"
#include "StoppingBrokerRun.h"
#include "UniqueFd.h"
#include "VersionFolderLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <zlib.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace brokertest;

namespace {

// The running version's files, as the fixture makes them.
const std::vector<std::string> kRunningTree = {"lib/", "lib/libQENSdk.so", "npTellurion.so", "res/",
                                               "res/update-key.pem"};

// Every line of the broker's logs in `company`, as one text.
std::string logText(const std::string& company) {
  std::string text;
  for (const std::string& line : brokerLogLines(company)) text += line + "\n";
  return text;
}

// Makes a socket file at `path` (bound, then closed: the file stays).
void makeSocket(const std::string& path) {
  const tl::platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd.valid()) << std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
}

// Fails if the broker opens something other than a regular file where it reads one and waits on
// it, or names it wrongly: a FIFO as the archive, as its signature, as the update key, or in the
// running version that a compatible update copies kept the broker waiting for a writer for ever
// (holding the staging folder's lock in the last case, so that a second broker for the version
// got 1019); a socket there was refused as "No such device or address"; a folder as "not a regular
// file". Each is refused at once with the step's code and a line that names it as what it is,
// nothing is left behind, and once it is gone the next broker installs the version.
TEST_F(BrokerTest, ASpecialFileWhereTheBrokerReadsAFileIsRefusedAtOnce) {
  struct Kind {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason;  // as the lines name it
  };
  const std::vector<Kind> kinds = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); },
       "not a regular file"},
      {"socket", makeSocket, "not a regular file"},
      {"folder", [](const std::string& path) { fs::create_directory(path); }, "Is a directory"},
  };
  struct Case {
    const char* name;
    std::string place;
    bool compatible;
    int status;
    std::function<std::string(const std::string& reason)> line;
    std::function<void()> restore;
  };
  const std::string signature = archive + ".sig";
  const std::string keyFile = running + "res/update-key.pem";
  const std::vector<Case> cases = {
      {"the archive", archive, false, kStatusArchive,
       [&](const std::string& reason) {
         return "the update archive " + archive + " is refused: cannot open the archive: " + reason;
       },
       [] {}},
      {"its signature", signature, false, kStatusArchive,
       [&](const std::string& reason) { return "is refused: cannot read the signature " + signature + ": " + reason; },
       [] {}},
      {"the update key", keyFile, false, kStatusArchive,
       [&](const std::string& reason) { return "no update key at " + keyFile + " (" + reason + ")"; },
       [&] { tltest::installUpdateKey(key, running); }},
      {"a file of the running version", running + "lib/special", true, 1019 & 0xFF,
       [&](const std::string&) {
         return "cannot copy what is not a regular file: Invalid argument [" + running + "lib/special]";
       },
       [] {}},
  };
  for (const Kind& k : kinds) {
    for (const Case& c : cases) {
      // A folder in the running version is copied as a folder.
      if (std::string(k.name) == "folder" && c.compatible) continue;
      SCOPED_TRACE(std::string(c.name) + " as a " + k.name);
      for (const fs::directory_entry& entry : fs::directory_iterator(company)) {
        if (entry.path().filename().string().rfind("TLLog-", 0) == 0) fs::remove(entry.path());
      }
      writeZip(archive, {{"npTellurion.so", "new plug-in"}});
      tltest::signArchive(key, archive, "2.2.0");
      fs::remove(c.place);
      k.make(c.place);
      const std::vector<std::string> before = treeWithoutLogs(root);

      const RunResult refused = update(c.compatible, /*sign=*/false);

      EXPECT_EQ(refused.exitStatus, c.status) << refused.output;
      EXPECT_NE(logText(company).find(c.line(k.reason)), std::string::npos) << logText(company);
      EXPECT_EQ(treeWithoutLogs(root), before);
      fs::remove_all(c.place);
      c.restore();
      writeZip(archive, {{"npTellurion.so", "new plug-in"}});
      const RunResult next_ = update(c.compatible);
      EXPECT_EQ(next_.exitStatus, 0) << next_.output;
      EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
      fs::remove_all(next);
    }
  }
}

// Fails if a failed installation leaves anything behind that blocks the next: the compatible
// copy was made in the new version folder itself, so after one damaged archive every later
// compatible attempt failed (1019) and the plug-in tried again on every page load; and every
// refused archive left an empty version folder.
TEST_F(BrokerTest, AFailedInstallationLeavesNothingAndTheNextAttemptSucceeds) {
  const std::string payload(4096, 'A');
  auto checksumMismatch = [&] {
    writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"lib/data.bin", payload, /*stored=*/true}});
    std::string bytes = tltest::readFile(archive);
    bytes[bytes.find(payload) + 100] = 'B';
    writeFile(archive, bytes);
  };
  struct Case {
    const char* name;
    bool compatible;
    std::function<void()> writeFailing;
  };
  const std::vector<Case> cases = {
      {"checksum mismatch, compatible", true, checksumMismatch},
      {"checksum mismatch, full", false, checksumMismatch},
      {"entry leading outside, compatible", true,
       [&] { writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"../evil.txt", "evil"}}); }},
      {"a file, then a file below it, full", false,
       [&] { writeZip(archive, {{"a", "file"}, {"a/b", "below"}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.writeFailing();

    const RunResult failed = update(c.compatible);

    EXPECT_EQ(failed.exitStatus, kStatusArchive) << failed.output;
    EXPECT_EQ(treeWithoutLogs(company + "/Tellurion"),
              (std::vector<std::string>{"2.1.0/", "2.1.0/lib/", "2.1.0/lib/libQENSdk.so", "2.1.0/npTellurion.so",
                                        "2.1.0/res/", "2.1.0/res/update-key.pem"}));

    writeZip(archive, {{"npTellurion.so", "new plug-in"}, {"res/new.txt", "new"}});
    const RunResult retried = update(c.compatible);

    ASSERT_EQ(retried.exitStatus, 0) << retried.output;
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
    EXPECT_EQ(tltest::readFile(next + "res/new.txt"), "new");
    EXPECT_EQ(fs::exists(next + "lib/libQENSdk.so"), c.compatible);
    EXPECT_FALSE(fs::exists(company + "/Tellurion/2.2.0.partial"));
    fs::remove_all(next);
  }
}

// Fails if the folder of a broker that was killed half-way stays for ever or spoils the next
// attempt, or if one that a broker still works in is taken from under it: the next attempt for
// that version starts afresh in it, the clean-up removes any that no broker holds (whatever its
// version), and a held one stops a second broker for its version (1016) and stays.
TEST_F(BrokerTest, APartialFolderIsRemovedOnlyWhenNoBrokerHoldsIt) {
  const std::string product = company + "/Tellurion/";
  auto leftByAKilledBroker = [&](const std::string& version) {
    writeFile(product + version + ".partial/" + version + "/npTellurion.so", "half a plug-in");
    writeFile(product + version + ".partial/" + version + "/stale.txt", "from the killed run");
    writeFile(product + version + ".partial/unpacked/res/junk.txt", "half unpacked");
  };

  // The next attempt for the same version.
  leftByAKilledBroker("2.2.0");
  writeZip(archive, {{"npTellurion.so", "new plug-in"}});
  const RunResult retried = update();
  ASSERT_EQ(retried.exitStatus, 0) << retried.output;
  EXPECT_EQ(treeWithoutLogs(next), (std::vector<std::string>{"npTellurion.so"}));
  EXPECT_FALSE(fs::exists(product + "2.2.0.partial"));

  // A broker at work on 2.4.0 (its lock held here) and one killed on 2.3.0 and on 2.0.0.
  leftByAKilledBroker("2.0.0");
  leftByAKilledBroker("2.3.0");
  leftByAKilledBroker("2.4.0");
  tl::VersionFolderLock atWork;
  int error = 0;
  ASSERT_EQ(atWork.tryAcquire(product + "2.4.0.partial", tl::VersionFolderLock::Mode::Exclusive, error),
            tl::VersionFolderLock::Result::Acquired);
  const std::vector<std::string> heldBefore = listTree(product + "2.4.0.partial");

  const RunResult cleaned = cleanup(running + "npTellurion.so");

  EXPECT_EQ(cleaned.exitStatus, 0) << cleaned.output;
  EXPECT_FALSE(fs::exists(product + "2.0.0.partial"));
  EXPECT_FALSE(fs::exists(product + "2.3.0.partial"));
  EXPECT_EQ(listTree(product + "2.4.0.partial"), heldBefore);

  // A second broker for the version at work.
  next = product + "2.4.0/";
  writeZip(archive, {{"npTellurion.so", "newer plug-in"}});
  const RunResult second = update();
  EXPECT_EQ(second.exitStatus, 1016 & 0xFF) << second.output;
  EXPECT_FALSE(fs::exists(next));
  EXPECT_EQ(listTree(product + "2.4.0.partial"), heldBefore);
}

// Fails if a second broker can work in the staging folder of a broker at work: the emptying of
// the staging folder removed the in-use file whose lock it held, and the second broker made a
// new one and locked that. The first broker is stopped once it has emptied its staging folder
// (one it made, and one that a killed broker left with its in-use file); a second broker for
// that version gets 1016 and leaves it alone, and the first completes.
TEST_F(BrokerTest, ABrokerAtWorkKeepsItsStagingFolderFromASecondOne) {
  const std::string staging = company + "/Tellurion/2.2.0.partial";
  for (const bool leftover : {false, true}) {
    SCOPED_TRACE(leftover ? "left by a killed broker" : "made by the broker");
    if (leftover) {
      writeFile(staging + "/2.2.0/npTellurion.so", "half a plug-in");
      writeFile(staging + "/" + tl::VersionFolderLock::kLockFileName, "");
    }
    writeZip(archive, {{"npTellurion.so", "new plug-in"}});
    useCompany();
    tltest::signArchive(key, archive, "2.2.0");
    StoppingBroker first({"--source=" + running, "--destination=" + next, "--zip=" + archive, "--compatible=false"},
                         "staged");
    ASSERT_TRUE(first.stopped());
    const std::vector<std::string> staged = listTree(staging);

    const RunResult second = update();

    EXPECT_EQ(second.exitStatus, 1016 & 0xFF) << second.output;
    EXPECT_EQ(listTree(staging), staged);
    const RunResult finished = first.finish();
    ASSERT_EQ(finished.exitStatus, 0) << finished.output;
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
    EXPECT_FALSE(fs::exists(staging));
    fs::remove_all(next);
  }
}

// Fails if anything but a folder at "<version>.partial" blocks the updates of that version for
// good (every later one failed, 1016), or if a link there is followed: a file and a link to a
// folder of the user are removed (the link, never what it leads to) and the update installs.
TEST_F(BrokerTest, AFileOrALinkAtTheStagingNameBlocksNoUpdate) {
  const std::string staging = company + "/Tellurion/2.2.0.partial";
  const std::string elsewhere = root + "/elsewhere";
  writeFile(elsewhere + "/keep.txt", "the user's");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a file", [&] { writeFile(staging, "not a folder"); }},
      {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, staging); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    writeZip(archive, {{"npTellurion.so", "new plug-in"}});

    const RunResult r = update();

    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), "new plug-in");
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_EQ(listTree(elsewhere), (std::vector<std::string>{"keep.txt"}));
    fs::remove_all(next);
  }
}

// Holds every open of one file by another process until `onOpen` has run (once, on the first),
// with fanotify's permission events: a point inside the broker's run at which the test acts,
// without timing.
class OpenGate {
 public:
  OpenGate(const std::string& path, std::function<void()> onOpen) : mOnOpen(std::move(onOpen)) {
    mFd.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
    if (!mFd.valid()) {
      mError = errno;
      return;
    }
    if (::fanotify_mark(mFd.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) != 0 ||
        !tl::platform::UniqueFd::makePipe(mStopRead, mStopWrite)) {
      mError = errno;
      return;
    }
    mThread = std::thread([this] { answer(); });
  }
  ~OpenGate() {
    if (mThread.joinable()) {
      (void)::write(mStopWrite.get(), "x", 1);
      mThread.join();
    }
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  int error() const { return mError; }
  bool opened() const { return mOpened.load(); }

 private:
  void answer() {
    for (;;) {
      pollfd fds[2] = {{mFd.get(), POLLIN, 0}, {mStopRead.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      alignas(fanotify_event_metadata) char buffer[4096];
      const ssize_t got = ::read(mFd.get(), buffer, sizeof buffer);
      if (got <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        const tl::platform::UniqueFd openedFile(event->fd);
        if (event->pid != ::getpid() && !mOpened.exchange(true)) mOnOpen();
        const fanotify_response response{openedFile.get(), FAN_ALLOW};
        (void)::write(mFd.get(), &response, sizeof response);
      }
    }
  }

  std::function<void()> mOnOpen;
  tl::platform::UniqueFd mFd;  // the fanotify group
  tl::platform::UniqueFd mStopRead;
  tl::platform::UniqueFd mStopWrite;
  int mError = 0;
  std::atomic<bool> mOpened{false};
  std::thread mThread;
};

// Fails if the archive that is unpacked is not the one whose signature was checked. Either an
// archive is put in its place (the digest was read through one open of the path and the
// extraction opened the path again), or its bytes are rewritten in place, the changed entry of the
// same size and checksum (the extraction read the checked file's inode again, so the write was
// installed unsigned); both while the compatible copy opens the running version's files, after
// the check.
TEST_F(BrokerTest, AnArchiveChangedAfterTheCheckIsNotTheOneInstalled) {
  const std::string signedPlugin = "signed plug-in, exactly as checked";
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::string unsigned_ = root + "/unsigned.vz";
  const std::vector<Case> cases = {
      {"another archive renamed onto its name",
       [&] {
         writeZip(unsigned_, {{"npTellurion.so", "unsigned plug-in"}});
         fs::rename(unsigned_, archive);
       }},
      {"its bytes rewritten in place",
       [&] {
         const std::string bytes = tltest::readFile(archive);
         const std::string hostile = withCrc32(std::string(signedPlugin.size() - 4, 'H'),
                                               static_cast<std::uint32_t>(::crc32(
                                                   0, reinterpret_cast<const Bytef*>(signedPlugin.data()),
                                                   static_cast<uInt>(signedPlugin.size()))));
         const std::size_t at = bytes.find(signedPlugin);
         ASSERT_NE(at, std::string::npos);
         const tl::platform::UniqueFd file(::open(archive.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_TRUE(file.valid()) << std::strerror(errno);
         ASSERT_EQ(::pwrite(file.get(), hostile.data(), hostile.size(), static_cast<off_t>(at)),
                   static_cast<ssize_t>(hostile.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeZip(archive, {{"npTellurion.so", signedPlugin, /*stored=*/true}});
    tltest::signArchive(key, archive, "2.2.0");
    OpenGate gate(running + "lib/libQENSdk.so", c.change);
    if (gate.error() != 0) GTEST_SKIP() << "fanotify is not available here: " << std::strerror(gate.error());

    const RunResult r = update(/*compatible=*/true, /*sign=*/false);

    ASSERT_TRUE(gate.opened()) << "the compatible copy did not open the running version's files";
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(tltest::readFile(next + "npTellurion.so"), signedPlugin);
    fs::remove_all(next);
  }
}

}  // namespace
