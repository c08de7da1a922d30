#include "TLUtility.h"

#include "TLLogger.h"
#include "Utf8.h"

#include <json/writer.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {
constexpr const char* kCategory = "util";

// The character at `pos`, advancing past it; a byte that starts no valid UTF-8 sequence is read
// as U+FFFD and passed alone.
char32_t decodeOne(const std::string& text, std::size_t& pos) {
  const std::size_t length = tl::utf8SequenceLength(text, pos);
  if (length == 0) {
    ++pos;
    return 0xFFFD;
  }
  const char32_t value = tl::utf8Value(text, pos, length);
  pos += length;
  return value;
}

std::unique_ptr<Json::StreamWriter> compactWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  // Text for the page carries non-ASCII characters as UTF-8, not as \u escapes.
  builder["emitUTF8"] = true;
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}
}  // namespace

std::wstring TLUtility::utf8_to_wstring(const std::string& text) {
  std::wstring result;
  try {
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
      result.push_back(static_cast<wchar_t>(decodeOne(text, pos)));
    }
  } catch (const std::exception& e) {
    TL_WARN_LOG(kCategory, "Cannot convert to wstring: " << e.what() << ", "
                                                      << text);
  }
  return result;
}

std::string TLUtility::toValidUtf8(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = tl::utf8SequenceLength(text, pos);
    if (length == 0) {
      result += "\xEF\xBF\xBD";
      ++pos;
    } else {
      // A valid sequence (U+FFFD itself included) is kept byte for byte.
      result.append(text, pos, length);
      pos += length;
    }
  }
  return result;
}

std::string TLUtility::checkAndAppendSlash(std::string folderName) {
  TL_DEBUG_LOG(kCategory, folderName);
  if (folderName.empty()) throw std::invalid_argument("folderName");
  if (folderName.back() != '/') folderName += '/';
  return folderName;
}

std::string TLUtility::removeTrailingSlash(std::string folderName) {
  TL_DEBUG_LOG(kCategory, folderName);
  if (folderName.empty()) throw std::invalid_argument("folderName");
  if (folderName.back() == '/' || folderName.back() == '\\') folderName.pop_back();
  return folderName;
}

bool TLUtility::isVersionNumber(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = '\0';
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    if (!digit && c != '.') return false;
    if (c == '.' && previous == '.') return false;
    previous = c;
  }
  return true;
}

std::optional<int> TLUtility::compareVersionNumbers(const std::string& a, const std::string& b) {
  if (!isVersionNumber(a) || !isVersionNumber(b)) return std::nullopt;
  // Parts are compared as digit strings, so no length of a part can overflow a number.
  auto part = [](const std::string& text, std::size_t& at) {
    std::size_t end = text.find('.', at);
    if (end == std::string::npos) end = text.size();
    std::string digits = at < text.size() ? text.substr(at, end - at) : std::string();
    at = end < text.size() ? end + 1 : text.size() + 1;
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
  };
  std::size_t atA = 0;
  std::size_t atB = 0;
  while (atA <= a.size() || atB <= b.size()) {
    const std::string partA = part(a, atA);
    const std::string partB = part(b, atB);
    if (partA.size() != partB.size()) return partA.size() < partB.size() ? -1 : 1;
    if (int order = partA.compare(partB)) return order < 0 ? -1 : 1;
  }
  return 0;
}

void TLUtility::constructJsonToSring(const std::string& target, const std::string& type,
                                     const std::string& name, const Json::Value& params,
                                     std::string& out) {
  Json::Value envelope(Json::objectValue);
  envelope["target"] = target;
  envelope["type"] = type;
  envelope["name"] = name;
  envelope["params"] = params;
  jsonToString(envelope, out);
}

void TLUtility::jsonToString(const Json::Value& value, std::string& out) {
  try {
    // Building a writer and a stream costs more than writing a short message; both keep no state
    // from one text to the next once the stream is emptied, so each thread keeps its own.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = compactWriter();
    thread_local std::ostringstream text;
    text.str(std::string());
    text.clear();
    writer->write(value, &text);
    out = text.str();
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, e.what());
  }
}
