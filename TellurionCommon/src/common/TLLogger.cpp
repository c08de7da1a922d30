#include "TLLogger.h"

#include "CrashLineClock.h"
#include "LogFile.h"
#include "LogLineText.h"
#include "LogRedaction.h"
#include "LogNoticeTexts.h"
#include "PlatformInfo.h"
#include "TLSystemUtility.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <optional>
#include <streambuf>
#include <string_view>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
// A thread keeps its line buffers between lines; one that once held a huge line gives the memory
// back instead of keeping it for the rest of the thread's life.
constexpr std::size_t kKeptBufferCapacity = 64 * 1024;
// How long closing the logger waits for a write under way; a stuck file system must not hang
// the exit.
constexpr std::chrono::milliseconds kWriterDrainLimit{2000};

// "YYYY-Mon-DD HH:MM:SS" of one second of local time.
struct SecondText {
  int64_t second = INT64_MIN;
  char text[21] = {};
  std::size_t size = 0;
};

// Lays the second out digit by digit: the crash lines format theirs inside a signal handler.
void formatSecond(int64_t year, int month, int day, int hour, int minute, int second, SecondText& out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char* at = out.text;
  const auto put = [&at](int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    at += digits;
  };
  put(year >= 0 && year <= 9999 ? year : 0, 4);
  *at++ = '-';
  std::memcpy(at, kMonths[month >= 0 && month < 12 ? month : 0], 3);
  at += 3;
  *at++ = '-';
  put(day, 2);
  *at++ = ' ';
  put(hour, 2);
  *at++ = ':';
  put(minute, 2);
  *at++ = ':';
  put(second, 2);
  out.size = static_cast<std::size_t>(at - out.text);
}

void formatSecond(const std::tm& t, SecondText& out) {
  formatSecond(int64_t{t.tm_year} + 1900, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, out);
}

// Writes `text` right-aligned in at least `width` characters at `at`; returns the end.
char* putPadded(char* at, const char* text, std::size_t size, std::size_t width) {
  if (size < width) {
    std::memset(at, ' ', width - size);
    at += width - size;
  }
  std::memcpy(at, text, size);
  return at + size;
}

char* putUnsigned(char* at, uint64_t value, std::size_t width) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return putPadded(at, digits + sizeof(digits) - n, n, width);
}

// Longest category laid out in place; a longer one is appended on its own.
constexpr std::size_t kPlacedCategory = 64;
// Room for a head whose category is laid out in place.
constexpr std::size_t kPlacedHeadBytes = sizeof(SecondText::text) + 7 + 2 + 20 + 3 + 5 + 3 + kPlacedCategory + 2;

// Lays out the head of a line, "<time> [tid] [level] [category]\t", into `head` (kPlacedHeadBytes),
// its category cut at kPlacedCategory: the time's fraction only when the microseconds are not
// zero, the widths minimums. Returns the end of the fields before the category's "]\t" when the
// category is longer, so that the caller appends it whole; else the end of the head.
char* layOutHead(char* head, const SecondText& second, uint32_t micros, uint64_t threadId, TLLogLevel level,
                 std::string_view category) {
  char* at = head;
  std::memcpy(at, second.text, second.size);
  at += second.size;
  if (micros != 0) {
    *at = '.';
    uint32_t rest = micros % 1000000;
    for (int i = 6; i >= 1; --i, rest /= 10) at[i] = static_cast<char>('0' + rest % 10);
    at += 7;
  }
  std::memcpy(at, " [", 2);
  at = putUnsigned(at + 2, threadId, 6);
  std::memcpy(at, "] [", 3);
  const char* levelName = tlLogLevelName(level);
  at = putPadded(at + 3, levelName, level == TL_INFO || level == TL_WARN ? 4 : 5, 5);
  std::memcpy(at, "] [", 3);
  at += 3;
  if (category.size() > kPlacedCategory) return at;
  at = putPadded(at, category.data(), category.size(), 8);
  std::memcpy(at, "]\t", 2);
  return at + 2;
}

// The head of a line, shared by write() and formatLine(). The fields are laid out in place and
// appended at once: every line of every thread comes through here, and an append per field cost
// more than the rest of the line.
void appendHead(std::string& out, const SecondText& second, uint32_t micros, uint64_t threadId,
                TLLogLevel level, const char* category) {
  char head[kPlacedHeadBytes];
  const std::string_view cat = category != nullptr ? category : "";
  const char* end = layOutHead(head, second, micros, threadId, level, cat);
  out.append(head, static_cast<std::size_t>(end - head));
  if (cat.size() > kPlacedCategory) {
    out.append(cat.data(), cat.size());
    out.append("]\t", 2);
  }
}

// Per-thread state of write(): the second last formatted and the head of the line being written. A line
// written while the thread is being torn down (from another thread-local destructor), or while
// the thread's line is still being written (a crash handler's line on a thread that the signal
// interrupted inside write()), falls back to a line of its own.
struct WriteState {
  SecondText second;
  std::string line;
  bool busy = false;
};
thread_local bool tWriteStateGone = false;
struct ThreadWriteState {
  WriteState state;
  ~ThreadWriteState() { tWriteStateGone = true; }
};
WriteState* threadWriteState() {
  if (tWriteStateGone) return nullptr;
  thread_local ThreadWriteState holder;
  return &holder.state;
}

// The local time of now, its second text taken from `cache` (formatted only when the second
// changed) and the microseconds.
uint32_t localNow(SecondText& cache) {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
  int64_t second = micros / 1000000;
  int64_t fraction = micros % 1000000;
  if (fraction < 0) {
    fraction += 1000000;
    --second;
  }
  if (second != cache.second) {
    std::tm calendar{};
    if (tl::platform::localCalendarTime(second, calendar)) {
      formatSecond(calendar, cache);
      tl::crashclock::noteUtcOffset(calendar.tm_gmtoff);
    }
    cache.second = second;
  }
  return static_cast<uint32_t>(fraction);
}

// A line of the logger's own (category "logger"), stamped now, without its newline.
std::string ownLine(TLLogLevel level, const std::string& message) {
  SecondText second;
  uint32_t micros = localNow(second);
  std::string line;
  appendHead(line, second, micros, tl::platform::currentThreadId(), level, "logger");
  return line + message;
}

// A line of the crash handler's (LogFile::inCrashLines()): the crashed thread may hold the time
// zone's lock, the heap's or this thread's line buffers, so the head is laid out on the stack
// from the crash clock, its category cut at kPlacedCategory.
void appendCrashLine(tl::platform::LogFile& file, TLLogLevel level, const char* category, std::string_view message) {
  const tl::crashclock::LocalTime now = tl::crashclock::now();
  SecondText second;
  formatSecond(now.year, now.month, now.day, now.hour, now.minute, now.second, second);
  const std::string_view cat = category != nullptr ? category : "";
  char head[kPlacedHeadBytes];
  // The kernel's id straight away: the cached one is a thread-local, whose first use in a loaded
  // library may allocate.
  const auto threadId = static_cast<uint64_t>(::syscall(SYS_gettid));
  const char* end = layOutHead(head, second, now.micros, threadId, level, cat.substr(0, kPlacedCategory));
  file.append(std::string_view(head, static_cast<std::size_t>(end - head)), message);
}

// What the logger's file says about itself.
tl::platform::LogFile::Notices fileNotices() {
  tl::platform::LogFile::Notices notices;
  notices.limitReached = [](uint64_t capacity) { return ownLine(TL_WARN, logLimitMessage(capacity)); };
  notices.linesDropped = [](uint64_t lines) {
    return ownLine(TL_WARN, logLinesDroppedMessage(lines));
  };
  notices.notMarkedInUse = [](int error) { return ownLine(TL_WARN, logNotMarkedInUseMessage(error)); };
  return notices;
}

}  // namespace

const char* tlLogLevelName(TLLogLevel level) {
  auto index = static_cast<int>(level);
  return (index >= 0 && index <= TL_FATAL) ? kLevelNames[index] : "?????";
}

TLLogger& TLLogger::instance() {
  // Every thread that logs is owned and joined before the process's static objects go, so the
  // logger ends with them: its destructor writes the closing line. An object that logs from its
  // own destructor at exit logs in its constructor too, so it is built after the logger and
  // destroyed before it.
  static TLLogger logger;
  return logger;
}

TLLogger::~TLLogger() { close(); }

TLLogger::TLLogger()
    : mOwnedFile(std::make_unique<tl::platform::LogFile>()), mFile(*mOwnedFile) {
  mLogDirectory = TLSystemUtility::getCompanyFolder();
  const boost::posix_time::ptime start = boost::posix_time::microsec_clock::local_time();
  SecondText startSecond;
  (void)localNow(startSecond);  // the crash lines' offset until a line brings a newer one
  // A file that cannot be made leaves the logger silent: every later line is dropped.
  const bool opened = createLogFile(mFile, mLogDirectory, start).has_value();
  mAccepting.store(opened, std::memory_order_relaxed);
}

void TLLogger::close() {
  if (!mAccepting.exchange(false)) return;  // never opened, or closed already
  // The closing line goes in after every line handed in before it, past the size limit too.
  // A writer stuck in the file system still uses the file: it is left to that writer.
  if (!mFile.close(kWriterDrainLimit, ownLine(TL_INFO, "Logger closed"))) (void)mOwnedFile.release();
}

std::string TLLogger::timestamp() {
  return timestamp(boost::posix_time::microsec_clock::local_time());
}

std::string TLLogger::timestamp(const boost::posix_time::ptime& localTime) {
  std::ostringstream out;
  // The stream's locale owns (and deletes) the facet.
  out.imbue(std::locale(out.getloc(),
                        new boost::posix_time::time_facet("%Y-%b-%d_%H,%M,%S.%f")));
  out << localTime;
  return out.str();
}

std::optional<std::string> TLLogger::createLogFile(tl::platform::LogFile& file,
                                                   const std::string& directory,
                                                   const boost::posix_time::ptime& start) {
  const auto nameAt = [&](uint32_t step) {
    return directory + "TLLog-" + timestamp(start + boost::posix_time::microseconds(step)) + ".log";
  };
  std::string path = file.create(nameAt, kMaxLogFileBytes, fileNotices()).path;
  if (path.empty()) return std::nullopt;
  return path;
}

std::string TLLogger::getLogDirectory() const { return mLogDirectory; }

std::string TLLogger::formatLine(uint64_t threadId, const boost::posix_time::ptime& localTime,
                                 TLLogLevel level, const char* category,
                                 const std::string& message) {
  std::tm calendar = boost::posix_time::to_tm(localTime);
  SecondText second;
  formatSecond(calendar, second);
  const int64_t ticks = localTime.time_of_day().fractional_seconds();
  const auto micros =
      static_cast<uint32_t>(ticks * 1000000 / boost::posix_time::time_duration::ticks_per_second());
  std::string head;
  appendHead(head, second, micros, threadId, level, category);
  return tl::platform::LogFile::lineText(head, message);
}

void TLLogger::write(TLLogLevel level, const char* category, std::string_view message) {
  // Relaxed: a line formatted just before close() is dropped by the file.
  if (!mAccepting.load(std::memory_order_relaxed)) return;
  if (tl::platform::LogFile::inCrashLines()) {
    appendCrashLine(mFile, level, category, message);
    return;
  }
  WriteState* state = threadWriteState();
  std::optional<WriteState> fallback;
  if (state == nullptr || state->busy) state = &fallback.emplace();
  state->busy = true;
  uint32_t micros = localNow(state->second);
  state->line.clear();
  appendHead(state->line, state->second, micros, tl::platform::currentThreadId(), level, category);
  mFile.append(state->line, message);
  if (state->line.capacity() > kKeptBufferCapacity) std::string().swap(state->line);
  state->busy = false;
}

namespace tl {

const char* sourceBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

namespace {
// "Class::method" out of a compiler's pretty function signature: a part of it, so the crash
// lines find it without the heap.
std::string_view qualifiedFunctionView(std::string_view text) {
  // The name ends where its argument list opens; "operator()" carries a "(" of its own.
  std::size_t open = std::string_view::npos;
  std::size_t searchFrom = 0;
  for (;;) {
    open = text.find('(', searchFrom);
    if (open == std::string_view::npos) break;
    if (open >= 8 && text.compare(open - 8, 8, "operator") == 0 && text.compare(open, 2, "()") == 0) {
      searchFrom = open + 2;
      continue;
    }
    break;
  }
  const std::string_view head = text.substr(0, open);
  // The return type stands before the last blank outside template brackets.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  return head.substr(start);
}

constexpr std::string_view kFunctionEnd = "]\t";

// A copy that is never freed (see LogCallSite).
const char* keptCopy(const std::string& text) {
  auto* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

std::string sourceHead(const char* file, int line) {
  return "[" + std::string(sourceBaseName(file)) + ":" + std::to_string(line) + " - ";
}

// Where the call sites first reached inside the crash lines keep their text (a crash callback's
// statements run only then): a fixed store, as the crashed thread may hold the heap's lock. A site
// that no longer fits gets no prefix.
constexpr std::size_t kCrashSiteStoreBytes = 4096;
char gCrashSiteStore[kCrashSiteStoreBytes];
std::size_t gCrashSiteStoreUsed = 0;  // touched only by the one thread in the crash lines

// The crash lines' statement buffers, made when the library loads (a buffer of the thread's own
// may not exist yet, or be the one the crash interrupted); one per level of statements inside
// statements, the deepest shared.
constexpr std::size_t kCrashMessageBytes = tl::platform::LogFile::kCrashLineBytes;
constexpr int kCrashBuffers = 2;
char gCrashText[kCrashBuffers][kCrashMessageBytes];
int gCrashDepth = 0;  // touched only by the one thread in the crash lines
}  // namespace

std::string qualifiedFunctionName(const char* prettyFunction) {
  return std::string(qualifiedFunctionView(prettyFunction));
}

namespace {
// The prefix "[file:line - " and then `function` and `end`, laid out in the crash site store;
// empty when it no longer fits there.
void layOutCrashSite(const char* file, int line, std::string_view function, std::string_view end, const char*& text,
                     std::size_t& size) {
  char number[12];
  std::size_t digits = 0;
  for (auto value = static_cast<unsigned>(line); digits == 0 || value != 0; value /= 10) {
    number[sizeof number - 1 - digits++] = static_cast<char>('0' + value % 10);
  }
  const std::string_view parts[] = {"[", sourceBaseName(file), ":", std::string_view(number + sizeof number - digits, digits),
                                    " - ", function, end};
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  text = "";
  size = 0;
  if (total + 1 > kCrashSiteStoreBytes - gCrashSiteStoreUsed) return;
  char* at = gCrashSiteStore + gCrashSiteStoreUsed;
  text = at;
  for (std::string_view part : parts) {
    if (part.empty()) continue;  // an empty view may have no data at all
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  *at = '\0';
  size = total;
  gCrashSiteStoreUsed += total + 1;
}
}  // namespace

LogCallSite::LogCallSite(const char* file, int line, const char* prettyFunction) {
  if (tl::platform::LogFile::inCrashLines()) {
    layOutCrashSite(file, line, qualifiedFunctionView(prettyFunction), kFunctionEnd, text, size);
    return;
  }
  const std::string prefix =
      sourceHead(file, line) + qualifiedFunctionName(prettyFunction) + std::string(kFunctionEnd);
  text = keptCopy(prefix);
  size = prefix.size();
}

LogCallSite::LogCallSite(const char* file, int line) {
  if (tl::platform::LogFile::inCrashLines()) {
    layOutCrashSite(file, line, {}, {}, text, size);
    return;
  }
  const std::string head = sourceHead(file, line);
  text = keptCopy(head);
  size = head.size();
}

// A stream that appends to a string it owns, emptied for every statement (its capacity stays);
// or, for the crash lines, one that writes into a fixed buffer and drops what does not fit.
struct LogStatement::Buffer : private std::streambuf {
  Buffer() : stream(this) {}
  Buffer(char* fixed, std::size_t capacity) : stream(this), mFixed(fixed), mFixedCapacity(capacity) {}

  void reset(const LogCallSite& site) {
    if (mFixed != nullptr) {
      setp(mFixed, mFixed + mFixedCapacity);
      std::streambuf::xsputn(site.text, static_cast<std::streamsize>(site.size));
    } else {
      text.assign(site.text, site.size);
    }
    // A statement may have switched to hexadecimal or changed the fill: every statement starts
    // from a fresh stream's settings.
    stream.flags(std::ios_base::dec | std::ios_base::skipws);
    stream.fill(' ');
    stream.width(0);
    stream.precision(6);
    stream.clear();
  }
  std::string_view message() const {
    if (mFixed != nullptr) return std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    return text;
  }
  bool fixed() const { return mFixed != nullptr; }

  std::string text;
  std::ostream stream;
  bool busy = false;

 private:
  int_type overflow(int_type c) override {
    if (mFixed != nullptr) return traits_type::eof();  // full: the rest is dropped
    if (!traits_type::eq_int_type(c, traits_type::eof())) text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (mFixed != nullptr) return std::streambuf::xsputn(s, n);
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }

  char* const mFixed = nullptr;
  const std::size_t mFixedCapacity = 0;
};

namespace {
thread_local bool tStatementBufferGone = false;
struct ThreadStatementBuffer {
  LogStatement::Buffer buffer;
  ~ThreadStatementBuffer() { tStatementBufferGone = true; }
};
LogStatement::Buffer* threadStatementBuffer() {
  if (tStatementBufferGone) return nullptr;
  thread_local ThreadStatementBuffer state;
  return &state.buffer;
}

LogStatement::Buffer gCrashBuffers[kCrashBuffers] = {{gCrashText[0], kCrashMessageBytes},
                                                    {gCrashText[1], kCrashMessageBytes}};
}  // namespace

LogStatement::LogStatement(const LogCallSite& site) : mBuffer(nullptr) {
  if (tl::platform::LogFile::inCrashLines()) {
    mBuffer = &gCrashBuffers[std::min(gCrashDepth++, kCrashBuffers - 1)];
  } else {
    mBuffer = threadStatementBuffer();
    if (mBuffer == nullptr || mBuffer->busy) {
      mOwned = std::make_unique<Buffer>();
      mBuffer = mOwned.get();
    }
  }
  mBuffer->busy = true;
  mBuffer->reset(site);
}

LogStatement::LogStatement(const LogCallSite& site, std::string_view function) : LogStatement(site) {
  // Through the stream, as the message: the crash lines' buffer is a fixed one.
  mBuffer->stream.write(function.data(), static_cast<std::streamsize>(function.size()));
  mBuffer->stream.write(kFunctionEnd.data(), static_cast<std::streamsize>(kFunctionEnd.size()));
}

LogStatement::~LogStatement() {
  if (mBuffer->fixed()) {
    --gCrashDepth;
  } else if (mBuffer->text.capacity() > kKeptBufferCapacity) {
    std::string().swap(mBuffer->text);
  }
  mBuffer->busy = false;
}

LogStream LogStatement::stream() { return LogStream(mBuffer->stream); }

bool LogStream::inCrashLines() { return tl::platform::LogFile::inCrashLines(); }

void LogStream::freeText(std::string_view text) {
  if (inCrashLines()) {
    // Masking reads the text into new strings: here the text is only escaped and cut, into the
    // line's fixed buffer.
    tl::writeShownLogText(text, 0, LogRedaction::kMaxShownBytes, tl::LogTextForm::kOneLine,
                          [this](const char* data, std::size_t size) { mOut.write(data, static_cast<std::streamsize>(size)); });
    return;
  }
  LogRedaction::writeWords(text, mOut);
}

void LogStream::cString(const char* text) {
  // A stream refuses a null text by failing, which would drop the rest of the line.
  freeText(text != nullptr ? std::string_view(text) : std::string_view("(null)"));
}

void LogStream::character(char c) {
  tl::writeLogText(std::string_view(&c, 1), tl::LogTextForm::kOneLine, 8,
                   [this](const char* data, std::size_t size) { mOut.write(data, static_cast<std::streamsize>(size)); });
}

void LogStatement::write(TLLogLevel level, const char* category) {
  TLLogger::instance().write(level, category, mBuffer->message());
}

}  // namespace tl
