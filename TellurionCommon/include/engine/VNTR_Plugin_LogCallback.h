#pragma once

#include "VNTR_QEN_Sdk.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tl::platform {
class LogFile;
}

// The SDK's log sink: writes every SDK log line into its own file "QENLog-<time>.log" in the
// process logger's folder, one line per record: local time, two tabs, "[thread][source line]",
// a tab, "[level]", a tab, "[message]", a tab, the module.
//
// The SDK's texts (a callee, a device name, whatever a page handed it) are outside text: the
// file is a tl::platform::LogFile, the sink every log of the company folder goes through, so no
// text in a record can end the line or start one, the file is the user's alone (0600), stops at
// the logger's size limit with a line saying so, counts the lines a full disk refused, and holds
// each line whole or not at all. The message's secrets are masked first, as in any free text
// (LogRedaction::words), and the callee noted by the engine wherever the message repeats it.
//
// A record that comes without its fields (null) leaves only its time, which starts the next
// record's line, as the SDK's own sink does; a time that no record follows ends the file.
//
// Thread: SystemLog on any SDK thread, several at once. The constructor and destructor on the
// thread that drives the engine, while the SDK does not call SystemLog. A file that cannot be
// made drops every line; the process log says why.
//
// The file is a new one: a name that is taken (a sink started in the same microsecond, in this
// process or another) moves the time on by one microsecond.
class VNTR_Plugin_LogCallback : public VNTR_QEN_LogCallback {
 public:
  // Logs into the process logger's folder, named after now.
  VNTR_Plugin_LogCallback();
  // Logs into `folder` (ending in a separator), up to `maxFileBytes`, in a file named after the
  // local time `start`.
  VNTR_Plugin_LogCallback(const std::string& folder, uint64_t maxFileBytes, const boost::posix_time::ptime& start);
  ~VNTR_Plugin_LogCallback() override;

  VNTR_Plugin_LogCallback(const VNTR_Plugin_LogCallback&) = delete;
  VNTR_Plugin_LogCallback& operator=(const VNTR_Plugin_LogCallback&) = delete;

  void SystemLog(const VNTR_QEN_LogRecord* record, const char* message) override;

  // The file's path ("" when none could be made).
  std::string path() const { return mPath; }

  // The address of a call being placed, which the SDK's lines repeat, also after the next call
  // is placed (its lines come on the SDK's threads): each copy of one of the last kNotedCallees
  // in a line is masked as LogRedaction::url masks a callee (a bare "alice:*****@host" too,
  // which a free text's rules do not read as an address). Any thread.
  void noteCallee(std::string callee);
  static constexpr std::size_t kNotedCallees = 8;

 private:
  // Owned; let go of (never freed) when closing gives up on a writer stuck in the file system.
  std::unique_ptr<tl::platform::LogFile> mFile;
  std::string mPath;
  std::mutex mPendingMutex;
  std::string mPendingTimes;  // guarded by mPendingMutex: times of records without fields
  std::vector<std::string> mCallees;  // guarded by mPendingMutex: the last noted, newest last
};
