#pragma once

#include "TLLogLevel.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tl::platform {
class LogFile;
}

// The process-wide file logger: one "TLLog-<start time>.log" file per process in the per-user
// company folder. Each line reaches the file by a write() on an O_APPEND descriptor before the
// log statement returns (each thread writes its own line under the file's lock), so a line
// survives a crash of the process, and the file holds nothing but whole lines.
//
// Thread: any. Lines from several threads never interleave or tear. Created by the first
// instance() call and destroyed with the process's static objects: it must outlive every thread
// that logs, so each thread is joined by its owner before then. Its destructor writes the closing
// line "Logger closed" and closes the file.
//
// The file stops growing at kMaxLogFileBytes: the line that would pass the limit is replaced by
// a line saying so, and every later line is dropped; the closing line still follows it, in the
// room the file keeps for it, so "Logger closed" ends every complete file. Lines the file refuses (a full disk)
// are counted, and the first line that gets through after them is preceded by one saying how
// many were dropped.
class TLLogger {
 public:
  // Bounds the disk one process start can fill when something floods the log (a page sending
  // messages as fast as it can); far above what a day of calls writes.
  static constexpr uint64_t kMaxLogFileBytes = uint64_t{256} << 20;

  static TLLogger& instance();

  TLLogger(const TLLogger&) = delete;
  TLLogger& operator=(const TLLogger&) = delete;

  // On a thread in the crash handler's lines (LogFile::inCrashLines()) the head is laid out with
  // no lock, no heap and no time zone lookup: local time as UTC plus the offset last seen.
  void write(TLLogLevel level, const char* category, std::string_view message);

  // The current local time as "%Y-%b-%d_%H,%M,%S.%f" (always six fraction digits).
  static std::string timestamp();
  // `localTime` in the same form.
  static std::string timestamp(const boost::posix_time::ptime& localTime);
  // Makes a new file "TLLog-<time>.log" in `directory` (ending in a separator) for the start time
  // `start` and opens it into `file`; returns its path, or nothing when no file could be made. A
  // name that is taken (a process started in the same microsecond) moves the time on by one
  // microsecond, so two processes never write into one file.
  static std::optional<std::string> createLogFile(tl::platform::LogFile& file,
                                                  const std::string& directory,
                                                  const boost::posix_time::ptime& start);
  // The log folder, ending in a separator (empty when no folder could be found).
  std::string getLogDirectory() const;

  // One whole line (with its newline) as write() stores it; exposed so the format can be checked
  // without going through the process-wide file.
  static std::string formatLine(uint64_t threadId, const boost::posix_time::ptime& localTime,
                                TLLogLevel level, const char* category, const std::string& message);

 private:
  TLLogger();
  ~TLLogger();
  void close();

  // The file. Writers reach it through mFile, which never changes: a writer that passed the
  // mAccepting check just before close() still finds it. mOwnedFile lets go of it (and so never
  // frees it) when close() gives up on a writer stuck in the file system.
  std::unique_ptr<tl::platform::LogFile> mOwnedFile;
  tl::platform::LogFile& mFile;
  std::string mLogDirectory;
  std::atomic<bool> mAccepting{false};  // false once close() has begun
};

namespace tl {

// The file name part of a source path (after the last '/' or '\').
const char* sourceBaseName(const char* path);
// "Class::method" out of a compiler's pretty function signature.
std::string qualifiedFunctionName(const char* prettyFunction);

// One log statement's call site, composed once: "[file:line - Class::method]\t" for a statement
// that names its enclosing function, or only "[file:line - " for one that names its function
// at each call. Trivially destructible on purpose: a statement that runs while static objects
// are destroyed at exit must still find its text.
struct LogCallSite {
  LogCallSite(const char* file, int line, const char* prettyFunction);
  LogCallSite(const char* file, int line);
  const char* text;  // never freed
  std::size_t size;
};

namespace logstream {
// A value the code has classified: its type writes it as a line shows it, its secrets masked by
// its own rule and its controls escaped (a page message's line, a call's address).
template <typename T, typename = void>
struct Classified : std::false_type {};
template <typename T>
struct Classified<T, std::void_t<decltype(std::declval<const T&>().writeLogText(std::declval<std::ostream&>()))>>
    : std::true_type {};

template <typename T, typename = void>
struct Streamable : std::false_type {};
template <typename T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

// The <iomanip> settings, which format what follows them on the line.
template <typename T>
constexpr bool kFormatSetting =
    std::is_same_v<T, decltype(std::setw(0))> || std::is_same_v<T, decltype(std::setprecision(0))> ||
    std::is_same_v<T, decltype(std::setbase(0))> || std::is_same_v<T, decltype(std::setfill(' '))> ||
    std::is_same_v<T, decltype(std::setiosflags(std::ios_base::fmtflags{}))> ||
    std::is_same_v<T, decltype(std::resetiosflags(std::ios_base::fmtflags{}))>;

template <typename T>
constexpr bool kCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>;
}  // namespace logstream

// What a log statement streams into its line, shown by the type of each value, so that no site
// chooses how to show a text from outside:
//   - a string literal of the code (an array of const char), a number, a bool, an enum, a
//     pointer (as its address): as it is; a char with its control escaped ("\n", "\x01");
//   - a text from a variable: std::string, std::string_view, const char* and char* (a null one
//     as "(null)"), a char buffer (up to its first NUL), an exception (its what()), and a value
//     of any other type that has only an ostream operator<< (formatted with the line's settings
//     first): free text, with the standard forms of secrets masked (LogRedaction::words), its
//     controls escaped and at most LogRedaction::kMaxShownBytes of it, then "… (N bytes)";
//   - a value of a type with a member `void writeLogText(std::ostream&) const`: written by it as
//     it is (the type masks its own secrets and escapes its own controls);
//   - manipulators (std::hex, std::setw, std::boolalpha, std::endl, ...): applied to the line.
// An array of const char that ends before its last element (a buffer reached through a const
// object) is a text from a variable too; one filled to its end reads as a literal, so such a
// buffer is streamed as a std::string_view.
// In the crash handler's lines (tl::platform::LogFile::inCrashLines()) nothing may allocate, so
// a variable's text is only escaped and cut there, not masked; a value of another type is
// written by its operator<< straight into the line, whose file escapes what could end it.
//
// Thread: that of its statement; used within the statement that made it.
class LogStream {
 public:
  explicit LogStream(std::ostream& out) : mOut(out) {}

  template <typename T>
  LogStream& operator<<(T&& value) {
    using Bare = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_array_v<std::remove_reference_t<T>>) {
      using Element = std::remove_extent_t<std::remove_reference_t<T>>;
      static_assert(logstream::kCharacter<std::remove_cv_t<Element>>, "only char arrays are shown as text");
      constexpr std::size_t kSize = std::extent_v<std::remove_reference_t<T>>;
      const char* const text = reinterpret_cast<const char*>(value);
      const std::size_t size = ::strnlen(text, kSize);
      if (std::is_const_v<Element> && size + 1 == kSize) {
        mOut.write(text, static_cast<std::streamsize>(size));  // a literal of the code
      } else {
        freeText(std::string_view(text, size));
      }
    } else if constexpr (logstream::Classified<Bare>::value) {
      value.writeLogText(mOut);
    } else if constexpr (logstream::kCharacter<Bare>) {
      character(static_cast<char>(value));
    } else if constexpr (std::is_arithmetic_v<Bare> || std::is_enum_v<Bare>) {
      mOut << value;
    } else if constexpr (std::is_pointer_v<Bare> && logstream::kCharacter<std::remove_cv_t<std::remove_pointer_t<Bare>>>) {
      cString(reinterpret_cast<const char*>(value));
    } else if constexpr (std::is_pointer_v<Bare> && std::is_object_v<std::remove_pointer_t<Bare>>) {
      mOut << const_cast<const void*>(static_cast<const volatile void*>(value));
    } else if constexpr (std::is_null_pointer_v<Bare>) {
      mOut << static_cast<const void*>(nullptr);
    } else if constexpr (std::is_base_of_v<std::exception, Bare>) {
      cString(value.what());
    } else if constexpr (std::is_convertible_v<const Bare&, std::string_view>) {
      freeText(std::string_view(value));
    } else if constexpr (logstream::kFormatSetting<Bare>) {
      mOut << value;
    } else {
      static_assert(logstream::Streamable<Bare>::value, "a log statement streams only what an ostream takes");
      formatted([&value](std::ostream& out) { out << value; });
    }
    return *this;
  }
  LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    manipulator(mOut);
    return *this;
  }
  LogStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    manipulator(mOut);
    return *this;
  }
  LogStream& operator<<(std::basic_ios<char>& (*manipulator)(std::basic_ios<char>&)) {
    manipulator(mOut);
    return *this;
  }

 private:
  void freeText(std::string_view text);
  void cString(const char* text);
  void character(char c);
  // A value of another type: `write` formats it into a text, shown as free text.
  template <typename Write>
  void formatted(Write&& write) {
    if (inCrashLines()) {
      write(mOut);
      return;
    }
    std::ostringstream text;
    text.copyfmt(mOut);
    text.width(0);
    write(text);
    freeText(text.str());
  }
  static bool inCrashLines();

  std::ostream& mOut;
};

// The message of one log statement: its call site's prefix, then what the statement streams.
// It reuses a stream of the calling thread, so a statement builds no stream of its own; a
// statement that runs while another one of the same thread is composing (a logging function
// called inside a stream expression) gets a fresh stream instead.
class LogStatement {
 public:
  explicit LogStatement(const LogCallSite& site);
  // For a site made without a function: `function` completes its prefix for this line only.
  LogStatement(const LogCallSite& site, std::string_view function);
  ~LogStatement();
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;

  // The stream of this statement's line (see LogStream).
  LogStream stream();
  void write(TLLogLevel level, const char* category);

  struct Buffer;

 private:
  Buffer* mBuffer;
  std::unique_ptr<Buffer> mOwned;  // set only when the thread's buffer was busy
};

}  // namespace tl

// A log statement: TL_LOG(TL_INFO, "avc", "Call placed to " << callee);
// The line carries the "[file:line - Class::method]\t" prefix that every component writes.
#define TL_LOG(level, category, streamExpr)                                                  \
  do {                                                                                      \
    static const ::tl::LogCallSite tlLogSite_(__FILE__, __LINE__, __PRETTY_FUNCTION__);     \
    ::tl::LogStatement tlLogStatement_(tlLogSite_);                                         \
    tlLogStatement_.stream() << streamExpr;                                                 \
    tlLogStatement_.write(level, category);                                                 \
  } while (0)

// The one way to write a line under another function's name than the enclosing one's (a step
// split out of an operation whose lines the log's readers know by the operation's name):
// `function` is the name exactly as the line shows it ("QENWrapper::stopCall", "extractArchive"),
// anything a std::string_view is made from. It is read at every call, never kept from an earlier
// one, so a name that changes from call to call shows as each call gave it. In the crash
// handler's lines too: the name goes into the line's fixed buffer, as the message does.
#define TL_LOG_AS(level, category, function, streamExpr)                                    \
  do {                                                                                      \
    static const ::tl::LogCallSite tlLogSite_(__FILE__, __LINE__);                          \
    ::tl::LogStatement tlLogStatement_(tlLogSite_, function);                               \
    tlLogStatement_.stream() << streamExpr;                                                 \
    tlLogStatement_.write(level, category);                                                 \
  } while (0)

#define TL_TRACE_LOG(category, streamExpr) TL_LOG(TL_TRACE, category, streamExpr)
#define TL_DEBUG_LOG(category, streamExpr) TL_LOG(TL_DEBUG, category, streamExpr)
#define TL_INFO_LOG(category, streamExpr) TL_LOG(TL_INFO, category, streamExpr)
#define TL_WARN_LOG(category, streamExpr) TL_LOG(TL_WARN, category, streamExpr)
#define TL_ERROR_LOG(category, streamExpr) TL_LOG(TL_ERROR, category, streamExpr)
#define TL_FATAL_LOG(category, streamExpr) TL_LOG(TL_FATAL, category, streamExpr)
