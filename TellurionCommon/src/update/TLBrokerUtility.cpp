/*
 * Runs the update after a download: a worker thread unpacks the archive with the broker program,
 * unregisters the old plug-in libraries, registers the new ones and records the native messaging
 * host manifest under a registry key. Each step goes through launchProcess, which starts only an
 * absolute program path with null streams, waits up to a limit and folds the outcome into one
 * result code. The setters, settings(), onDownloadComplete and stop share mMutex. The worker reads
 * one snapshot of the settings and reports through the failure hook or the dispatch. stop() joins
 * every worker recorded so far, and the destructor calls it so no worker outlives the object.
 */
#include "TLBrokerUtility.h"

#include "IAVCCallbackDispatch.h"
#include "ChildProcess.h"
#include "TLLogger.h"
#include "TLUtility.h"
#include "ThreadSignalStack.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* kCategory = "update";
constexpr const char* kHostKey = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\";

std::string quote(const std::string& text) { return "\"" + text + "\""; }

// The command line written to the log for an argument vector: each item quoted, one blank between.
std::string quotedCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  // For {"a", "b c"} this yields "a" "b c" with each item in double quotes; the text only goes to
  // the log, and argv itself is what runs.
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + quote(arg);
  return line;
}

}  // namespace

// The trailing slash is removed because fs::path("/p/q/").parent_path() is "/p/q" rather than
// "/p", which would shift every folder derived in registerForWin and cleanup; pluginFolder is only
// logged.
TLBrokerUtility::TLBrokerUtility(std::string brokerFolder, std::string pluginFolder)
    : mBrokerFolder(TLUtility::removeTrailingSlash(brokerFolder)) {
  TL_INFO_LOG(kCategory, brokerFolder << ", " << pluginFolder);
}

TLBrokerUtility::~TLBrokerUtility() {
  TL_INFO_LOG(kCategory, "");
  // Joining here matters because each worker captures this and would otherwise run against a
  // destroyed object.
  stop();
}

// The list is swapped out under the lock but joined outside it, because a running worker takes
// mMutex in settings(); joining while holding the lock could deadlock.
void TLBrokerUtility::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    threads.swap(mUpdateThreads);
  }
  for (std::thread& thread : threads) thread.join();
}

void TLBrokerUtility::setParams(std::map<std::string, std::string> params) {
  std::lock_guard<std::mutex> lock(mMutex);
  mUpdateParams = std::move(params);
}

void TLBrokerUtility::setAVCDispatch(std::weak_ptr<IAVCCallbackDispatch> dispatch) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAVCDispatch = std::move(dispatch);
}

void TLBrokerUtility::setOldDXQVersion(std::string version) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOldDXQVersion = std::move(version);
}

void TLBrokerUtility::setFailureHook(FailureHook hook) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFailureHook = std::move(hook);
}

void TLBrokerUtility::setCompatible(bool value) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCompatible = value;
}

TLBrokerUtility::Settings TLBrokerUtility::settings() const {
  std::lock_guard<std::mutex> lock(mMutex);
  Settings s;
  auto it = mUpdateParams.find("latestVersion");
  if (it != mUpdateParams.end()) s.latestVersion = it->second;
  s.zipLocation = mZipLocation;
  s.oldDXQVersion = mOldDXQVersion;
  s.compatible = mCompatible;
  return s;
}

void TLBrokerUtility::onDownloadComplete(std::string location) {
  TL_INFO_LOG(kCategory, "Download complete from url = " << location);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mZipLocation = std::move(location);
  }
  TL_INFO_LOG(kCategory, "About to start the registration process...");
  // The lock is held while the thread starts, so the worker's first settings() call waits until
  // its handle is in mUpdateThreads. If the thread cannot start, nothing is recorded and neither
  // the hook nor the dispatch hears of it.
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    mUpdateThreads.push_back(tl::platform::startThread<std::thread>([this] { startUpdateRegistration(); }));
  } catch (const std::system_error& e) {
    TL_ERROR_LOG(kCategory, "Cannot start the update thread: " << e.what());
  }
}

// This is the worker body, so every exception is caught here; one escaping a std::thread would
// call std::terminate.
void TLBrokerUtility::startUpdateRegistration() {
  try {
    std::string failure;
    int result = registerForWin(&failure);
    TL_WARN_LOG(kCategory, "unzip success = " << (result == 0 ? 1 : 0));
    std::shared_ptr<IAVCCallbackDispatch> dispatch;
    FailureHook failed;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      dispatch = mAVCDispatch.lock();
      failed = mFailureHook;
    }
    if (result != 0) {
      if (failed) failed(result, failure);
      return;
    }
    if (dispatch) dispatch->onPluginUpdate();
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Exception in the update thread: " << e.what());
  }
}

// This maps an 8-bit exit status back to a broker code in 1016..1022 by matching the low byte. For
// example, 250 gives 1018, since 1018 & 0xFF is 250. A status of 255 gives -1, and any other
// status is returned unchanged.
int TLBrokerUtility::brokerCodeOf(int exitStatus) {
  constexpr int kFirstBrokerCode = 1016;
  constexpr int kLastBrokerCode = 1022;
  constexpr int kStatusBits = 0xFF;
  for (int code = kFirstBrokerCode; code <= kLastBrokerCode; ++code) {
    if ((code & kStatusBits) == exitStatus) return code;
  }
  return exitStatus == kStatusBits ? -1 : exitStatus;
}

int TLBrokerUtility::registerForWin(std::string* failure) {
  std::string ignored;
  // failure may be null; the text is then written into a local and dropped.
  std::string& failureText = failure ? *failure : ignored;
  // One snapshot under the lock keeps every path in this run built from the same versions, even if
  // a setter runs meanwhile.
  const Settings s = settings();
  // latestVersion becomes a folder name in destination and in the manifest path, so it is checked
  // before any path is built. oldDXQVersion is checked only when set.
  if (!TLUtility::isVersionNumber(s.latestVersion)) {
    TL_ERROR_LOG(kCategory, "Refusing the update: latestVersion \"" << s.latestVersion
                                << "\" is not a version number");
    failureText = "The update was refused: latestVersion is not a version number";
    return kLaunchFailed;
  }
  if (!s.oldDXQVersion.empty() && !TLUtility::isVersionNumber(s.oldDXQVersion)) {
    TL_ERROR_LOG(kCategory, "Refusing the update: the old sharing plug-in version \""
                                << s.oldDXQVersion << "\" is not a version number");
    failureText = "The update was refused: the old sharing plug-in version is not a version number";
    return kLaunchFailed;
  }

  // With mBrokerFolder "/p/q/r/s", startPath is "/p/q/r", companyPath is "/p/" and destination is
  // "/p/Tellurion/1.2.3/" for latestVersion 1.2.3.
  const std::string startPath = fs::path(mBrokerFolder).parent_path().string();
  const std::string fbPluginPath = startPath + "/" + kPluginLibrary;
  const std::string companyPath =
      fs::path(startPath).parent_path().parent_path().string() + "/";
  const std::string destination = companyPath + "Tellurion/" + s.latestVersion + "/";
  TL_DEBUG_LOG(kCategory, "zipLocation: " << s.zipLocation);
  TL_DEBUG_LOG(kCategory, "fbPluginPath: " << fbPluginPath);
  TL_DEBUG_LOG(kCategory, "startPath: " << startPath);
  TL_DEBUG_LOG(kCategory, "companyPath: " << companyPath);
  TL_DEBUG_LOG(kCategory, "destination: " << destination);

  const std::string broker = mBrokerFolder + "/" + kBrokerProgram;
  const std::vector<std::string> unzip = {
      broker, "--source=" + startPath + "/", "--destination=" + destination,
      "--zip=" + s.zipLocation, std::string("--compatible=") + (s.compatible ? "true" : "false")};
  const std::string unzipCommand = quotedCommandLine(unzip);
  TL_WARN_LOG(kCategory, "Unzip command to be used is " << unzipCommand);
  TL_WARN_LOG(kCategory, "About to call launch process to unzip the downloaded file");
  int status = 0;
  // status is filled only when the program ran and exited; otherwise it stays at -1.
  int result = launchProcess(unzip, unzipCommand, &status);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Step 4a: Update failure! while unzipping the downloaded files, taking us to error page.");
    // Only kExitedWithError carries a real exit status, so only then is the broker code decoded;
    // other results report the launchProcess code itself.
    failureText = result == kExitedWithError
                      ? "The update broker failed with its code " + std::to_string(brokerCodeOf(status))
                      : "The update broker did not finish, result " + std::to_string(result);
    return result;
  }

  TL_DEBUG_LOG(kCategory, "Finished unzipping the files...continue to register the files: " << 0);
  const std::string oldDXQDllname =
      companyPath + "DXQplugin/" + s.oldDXQVersion + "/" + kSharingPluginLibrary;
  const std::string newDXQDllname =
      companyPath + "DXQplugin/" + s.latestVersion + "/" + kSharingPluginLibrary;
  TL_DEBUG_LOG(kCategory, "oldDXQDllname: " << oldDXQDllname);
  TL_DEBUG_LOG(kCategory, "newDXQDllname: " << newDXQDllname);

  struct Registration {
    std::string path;
    bool registering;
  };
  // The order is: unregister the old plug-in beside the broker, register the unpacked one, then
  // the same for the sharing plug-in. An entry whose file is missing or not a regular file is
  // skipped, not treated as a failure.
  const Registration registrations[] = {{fbPluginPath, false},
                                        {destination + kPluginLibrary, true},
                                        {oldDXQDllname, false},
                                        {newDXQDllname, true}};
  const std::string registrar = mBrokerFolder + "/" + kPluginRegistrar;
  for (const Registration& entry : registrations) {
    std::error_code ec;
    if (!fs::is_regular_file(entry.path, ec)) {
      TL_INFO_LOG(kCategory, entry.path << " doesn't exist so we " << (entry.registering ? 1 : 0));
      continue;
    }
    // The registrar program is run with /u only when unregistering, then /s and the path.
    std::vector<std::string> argv{registrar};
    if (!entry.registering) argv.push_back("/u");
    argv.push_back("/s");
    argv.push_back(entry.path);
    // This string is only for the log and the failure text; argv above is what runs.
    const std::string command =
        std::string(entry.registering ? "regsvr32 /s " : "regsvr32 /u /s ") + quote(entry.path);
    // The first failing registration stops the loop and returns its code, so later entries are not
    // touched.
    result = launchProcess(argv, command, &status);
    if (result != 0) {
      TL_ERROR_LOG(kCategory, "Step 4b: Update failure! while performing command = " << command);
      failureText = "The registration failed: " + command + ", exit code " + std::to_string(status);
      return result;
    }
  }

  TL_DEBUG_LOG(kCategory, "Finished registering the FB plugins: " << 0);
  TL_DEBUG_LOG(kCategory, "Registering the Chrome host app");
  // Dropping companyPath's trailing slash before "/Tellurion/" gives the same folder as
  // destination, plus the manifest file name.
  const std::string manifest = companyPath.substr(0, companyPath.size() - 1) + "/Tellurion/" +
                               s.latestVersion + "/chromeNativeMessaging/" + kNativeHostName +
                               "-win.json";
  const std::string key = std::string(kHostKey) + kNativeHostName;
  // This sets the key's default value (/ve) to the manifest path as REG_SZ, and /f overwrites an
  // existing value. The host registrar's result is the result of the whole registration.
  const std::vector<std::string> reg = {mBrokerFolder + "/" + kHostRegistrar, "ADD", key, "/ve", "/t",
                                        "REG_SZ", "/d", manifest, "/f"};
  const std::string regCommand =
      "REG ADD " + quote(key) + " /ve /t REG_SZ /d " + quote(manifest) + " /f";
  result = launchProcess(reg, regCommand, &status);
  if (result != 0) {
    failureText = "The registration failed: " + regCommand + ", exit code " + std::to_string(status);
  }
  return result;
}

int TLBrokerUtility::cleanup() {
  TL_INFO_LOG(kCategory, "");
  // The broker keeps the folder of the library it is given and deletes the other versions.
  const std::string startPath = fs::path(mBrokerFolder).parent_path().string();
  // The broker is given the plug-in library beside it, not a folder.
  const std::vector<std::string> argv = {mBrokerFolder + "/" + kBrokerProgram,
                                         "--source=" + startPath + "/" + kPluginLibrary,
                                         "--cleanup=true"};
  const std::string command = quotedCommandLine(argv);
  TL_WARN_LOG(kCategory, "Cleanup command to be used is " << command);
  // No exit status is requested; a failure is only logged and returned.
  int result = launchProcess(argv, command);
  if (result != 0) {
    TL_ERROR_LOG(kCategory, "Cleanup failed! Not much we can do now, let us proceed for now.");
  }
  return result;
}

int TLBrokerUtility::launchProcess(const std::vector<std::string>& argv,
                                   const std::string& commandLine, int* exitStatus,
                                   std::chrono::milliseconds limit) {
  // Set first so a caller sees -1 on every path except a normal exit.
  if (exitStatus) *exitStatus = -1;
  TL_DEBUG_LOG(kCategory, "commandLine: " << commandLine);
  TL_TRACE_LOG(kCategory, "Launching process; cmd = " << commandLine);
  using tl::platform::ChildProcess;
  // The programs get no standard streams of ours and no other descriptor, so a browser's pipes
  // and sockets never leak into them; the host's signal settings stay its own.
  ChildProcess::Options options;
  options.argv = argv;
  options.input = options.output = options.error = ChildProcess::Stream::null();
  options.closeOtherDescriptors = true;
  // A relative or bare name never reaches start, and such a call is reported as a launch failure
  // with ENOENT.
  options.defaultSignals = true;
  int error = ENOENT;
  // Only an absolute path is run: nothing is looked up on PATH or relative to the working folder.
  std::optional<ChildProcess> process;
  if (!argv.empty() && !argv.front().empty() && argv.front().front() == '/') {
    process = ChildProcess::start(options, error);
  }
  if (!process) {
    TL_ERROR_LOG(kCategory, "Error: " << kLaunchFailed << " -- CREATEPROCESS_LAUNCH_ERROR");
    TL_ERROR_LOG(kCategory, "Process launch failed, command = " << commandLine << ", error = "
                                << error << " (" << std::strerror(error) << ")");
    return kLaunchFailed;
  }
  TL_WARN_LOG(kCategory, "Process launch success!, cmd = " << commandLine);
  // On timeout, the child is killed and then reaped, so no zombie remains. Both timeout and death
  // by signal return kExitCodeUnreadable.
  std::optional<ChildProcess::Outcome> finished = process->waitFor(limit);
  if (!finished) {
    process->kill(SIGKILL);
    (void)process->wait();
    TL_ERROR_LOG(kCategory, "Process still running after " << limit.count()
                                << " ms, killed: " << commandLine);
    TL_ERROR_LOG(kCategory, "Error: " << kExitCodeUnreadable);
    return kExitCodeUnreadable;
  }
  const ChildProcess::Outcome outcome = *finished;
  using Kind = ChildProcess::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::WaitFailed:
      TL_ERROR_LOG(kCategory, "Error: " << kWaitFailed);
      TL_ERROR_LOG(kCategory, "Wait for launch process to finish time out with error = "
                                  << outcome.error << " (" << std::strerror(outcome.error) << ")");
      return kWaitFailed;
    case Kind::Signalled:
      TL_ERROR_LOG(kCategory, "Executed command, Exit code = none, killed by signal "
                                  << outcome.signal << ", GetLastError = " << 0);
      TL_ERROR_LOG(kCategory, "Error: " << kExitCodeUnreadable);
      return kExitCodeUnreadable;
    case Kind::Exited:
      break;
  }
  // A nonzero exit code is still stored in exitStatus before kExitedWithError is returned, which
  // lets callers decode it.
  if (exitStatus) *exitStatus = outcome.exitCode;
  TL_INFO_LOG(kCategory, "Executed command, Exit code = " << outcome.exitCode
                             << ", GetLastError = " << 0);
  if (outcome.exitCode != 0) {
    TL_ERROR_LOG(kCategory, "Error: " << kExitedWithError);
    return kExitedWithError;
  }
  return 0;
}
