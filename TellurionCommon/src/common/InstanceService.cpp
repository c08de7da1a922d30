#include "InstanceService.h"

#include "FileLock.h"
#include "TLLogger.h"
#include "UserFolders.h"

#include <cerrno>
#include <cstring>
#include <fstream>


namespace {
constexpr const char* kCategory = "instance";
}

InstanceService::InstanceService() { TL_INFO_LOG(kCategory, ""); }

InstanceService::~InstanceService() { TL_INFO_LOG(kCategory, ""); }

std::string InstanceService::lockFilePath() {
  std::string dir = tl::platform::userRuntimeDir();
  if (!dir.empty()) {
    dir += "/";
  } else {
    dir = TLLogger::instance().getLogDirectory();
  }
  return dir + kMutexName + ".lock";
}

InstanceService::StartResult InstanceService::start() {
  std::lock_guard<std::mutex> lock(mInstanceLock);
  TL_DEBUG_LOG(kCategory, "");
  mStarted = true;
  mSameNameObject = false;
  try {
    auto fileLock = std::make_unique<tl::platform::FileLock>();
    int error = 0;
    auto result = fileLock->tryAcquire(lockFilePath(), error);
    TL_INFO_LOG(kCategory, "GetLastError() for CreateMutex " << kMutexName << " is : " << error);
    switch (result) {
      case tl::platform::FileLock::Result::Acquired:
        TL_DEBUG_LOG(kCategory, "Successfully created the mutex");
        mMutexHandle = std::move(fileLock);
        return StartResult::Acquired;
      case tl::platform::FileLock::Result::HeldElsewhere:
        TL_WARN_LOG(kCategory,
                    "Cannot create the mutex. It already exists. This is weird...ideally it won't happen");
        return StartResult::HeldElsewhere;
      case tl::platform::FileLock::Result::WrongKind:
        mSameNameObject = true;
        TL_WARN_LOG(kCategory, "Some other object has the same name as this. Please change the name");
        return StartResult::NoLock;
      case tl::platform::FileLock::Result::Failed:
        if (error == EACCES || error == EPERM) {
          TL_WARN_LOG(kCategory, "Cannot create the mutex. Acess denied");
        } else {
          TL_WARN_LOG(kCategory, "Cannot create the mutex: " << std::strerror(error));
        }
        return StartResult::NoLock;
    }
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Exception:  creating named mutex, "
                                << kMutexName
                                << " , we are done for. We can't guarantee crash free behavior when "
                                   "another instance of the plugin starts up. "
                                << e.what());
  }
  return StartResult::NoLock;
}

void InstanceService::stop() {
  std::lock_guard<std::mutex> lock(mInstanceLock);
  TL_DEBUG_LOG(kCategory, "");
  if (!mStarted) {
    TL_INFO_LOG(kCategory, "Service not started yet. Returning");
    return;
  }
  if (mMutexHandle) {
    mMutexHandle->release();
    mMutexHandle.reset();
  } else {
    // Nothing is owned: a lock held elsewhere is not ours to release, and an object of another
    // kind under the name left no handle to close either.
    TL_WARN_LOG(kCategory, "Cannot release mutex for " << kMutexName << ". Error : " << EPERM);
    if (mSameNameObject) {
      TL_WARN_LOG(kCategory, "Cannot close handle for " << kMutexName << ". Error : " << EBADF);
    }
  }
  mStarted = false;
  mSameNameObject = false;
}

bool InstanceService::isAnotherInstanceRunning() {
  TL_DEBUG_LOG(kCategory, "isAnotherInstanceRunning");
  std::lock_guard<std::mutex> lock(mInstanceLock);
  int error = 0;
  bool answer = tl::platform::FileLock::isHeld(lockFilePath(), error);
  TL_INFO_LOG(kCategory, "GetLastError with OpenMutex " << kMutexName << " : " << error);
  if (answer) {
    // The probe holds nothing, so there is nothing of another holder's that it could release.
    TL_WARN_LOG(kCategory, "Cannot release existing mutex for " << kMutexName << ". Error : " << EPERM);
  } else {
    TL_DEBUG_LOG(kCategory, "Cannot open mutex. Instance is not running");
  }
  TL_INFO_LOG(kCategory, "isAnotherInstanceRunning() = " << (answer ? "true" : "false"));
  return answer;
}

bool InstanceService::isAnotherInstanceRunningWithValidPID() {
  TL_INFO_LOG(kCategory, "");
  bool answer = false;
  try {
    std::string path = TLLogger::instance().getLogDirectory() + "Tellurion/pid.txt";
    TL_INFO_LOG(kCategory, "Trying to open pidfile = " << path);
    std::ifstream in(path);
    if (!in) {
      TL_INFO_LOG(kCategory, "Couldn't open pidfile " << path
                                                      << " for reading. Perhaps it doesn't exist.");
    } else {
      unsigned int pid = 0;
      in >> pid;
      TL_INFO_LOG(kCategory, "The old pid of the tellurion process was " << pid);
      answer = pid != 0 && processExists(pid);
    }
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Error. Give benefit of doubt " << e.what());
    answer = false;
  }
  TL_INFO_LOG(kCategory, "isAnotherInstanceRunningWithValidPID() = " << (answer ? "true" : "false"));
  return answer;
}

bool InstanceService::processExists(unsigned int pid) {
  TL_DEBUG_LOG(kCategory, pid);
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) {
    TL_INFO_LOG(kCategory, "Cannot open process for reading...maybe it's not present. " << pid);
    return false;
  }
  if (name.empty()) return false;
  for (const char* browser : {"plugin-container", "chrome", "iexplore"}) {
    if (name.find(browser) != std::string::npos) return true;
  }
  return false;
}
