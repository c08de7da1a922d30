#include "TLUtility.h"

#include "LogRedaction.h"
#include "TLLogger.h"

#include <json/writer.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {
constexpr const char* kCategory = "util";

// Decodes one UTF-8 sequence at `pos`; invalid or overlong input yields U+FFFD and one byte.
char32_t decodeOne(const std::string& text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  int extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + static_cast<std::size_t>(extra) >= text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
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
                                                      << LogRedaction::shown(text));
  }
  return result;
}

std::string TLUtility::toValidUtf8(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = decodeOne(text, pos);
    if (c != 0xFFFD || pos - start == 3) {
      // A valid sequence (U+FFFD itself included) is kept byte for byte.
      result.append(text, start, pos - start);
    } else {
      result += "\xEF\xBF\xBD";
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
