#include "CallAddress.h"

#include "LogLineText.h"
#include "LogRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace {
constexpr std::size_t npos = std::string::npos;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The length of the scheme and its ':' that opens `text`, 0 when none does. Only the forms a
// callee takes are schemes: "alice:pw@host" is a user with a password.
std::size_t schemeLength(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kSchemes = {"sip", "sips", "tunnel", "h323"};
  for (std::string_view scheme : kSchemes) {
    if (text.size() > scheme.size() && text[scheme.size()] == ':' &&
        equalsIgnoringCase(text.substr(0, scheme.size()), scheme)) {
      return scheme.size() + 1;
    }
  }
  return 0;
}

// A host without a user part is a host name or address ("meet.example.com", "10.0.0.5",
// "[::1]"): a text of other characters ("password=x&y=1", "+1 555 0100", "Bob") is no address.
bool isHostName(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
  });
}

bool isPort(std::string_view port) {
  return std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

struct Span {
  std::size_t start;
  std::size_t end;
};

// The values of the "name=value" members of text[start, end) whose name names a secret, while
// `shown` (the bytes a line shows of what was read so far, at least the text outside masked
// values) stays within `limit`: members past what a line shows cost it nothing.
void addSecretMembers(std::string_view text, std::size_t start, std::size_t end, std::size_t& shown,
                      std::size_t limit, std::vector<Span>& spans) {
  while (start < end && shown < limit) {
    const std::size_t memberEnd = std::min(text.find_first_of(";?&", start), end);
    const std::size_t equals = text.substr(start, memberEnd - start).find('=');
    if (equals != npos && LogRedaction::namesSecret(text.substr(start, equals))) {
      spans.push_back(Span{start + equals + 1, memberEnd});
      shown += equals + 1;
    } else {
      shown += memberEnd - start;
    }
    start = memberEnd + 1;
  }
}
}  // namespace

CallAddress::CallAddress(std::string text) : mText(std::move(text)) { parse(); }

void CallAddress::parse() {
  const std::string_view text = mText;
  mSchemeEnd = schemeLength(text);
  mHostStart = mSchemeEnd;
  const std::size_t at = text.rfind('@');
  if (at != npos && at >= mSchemeEnd) {
    mAt = at;
    mUserStart = mSchemeEnd;
    const std::string_view user = text.substr(mUserStart, at - mUserStart);
    std::size_t separator = user.find(':');
    std::size_t separatorLength = 1;
    for (std::size_t escape = user.find('%'); escape < separator; escape = user.find('%', escape + 1)) {
      if (equalsIgnoringCase(user.substr(escape, 3), "%3a")) {
        separator = escape;
        separatorLength = 3;
        break;
      }
    }
    mUserEnd = separator == npos ? at : mUserStart + separator;
    if (separator != npos) mPasswordStart = mUserEnd + separatorLength;
    mHostStart = at + 1;
  }
  if (mHostStart < text.size() && text[mHostStart] == '[') {
    const std::size_t close = text.find(']', mHostStart);
    mHostEnd = close == npos ? text.size() : close + 1;
  } else {
    mHostEnd = std::min(text.find_first_of(":;?", mHostStart), text.size());
  }
  if (mHostEnd < text.size() && text[mHostEnd] == ':') {
    mPortStart = mHostEnd + 1;
    mPortEnd = std::min(text.find_first_of(":;?", mPortStart), text.size());
  }
  const std::size_t paramsOpen = text.find_first_of(";?", mHostEnd);
  if (paramsOpen != npos) mParamsStart = paramsOpen + 1;
  // With a user part, whatever its host holds: the part before it may hold a password.
  mIsAddress = mAt != npos ? !host().empty() : isHostName(host()) && isPort(port());
  // A URL of another scheme ("https://u:pw@host/x?next=...") is read as a free text, which knows
  // its authority, query and the addresses in it.
  if (mSchemeEnd == 0 && text.find("://") != npos) mIsAddress = false;
  if (!mIsAddress) {
    std::string kept = std::move(mText);
    *this = CallAddress();
    mText = std::move(kept);
  }
}

CallAddress CallAddress::destination() const {
  if (!mIsAddress) return CallAddress();
  return CallAddress(mText.substr(mHostStart));
}

CallAddress CallAddress::tunnelTarget() const {
  if (!mIsAddress) return *this;
  const std::size_t start = equalsIgnoringCase(scheme(), "tunnel") ? mSchemeEnd : 0;
  std::string target = mText.substr(start, (mPortStart == npos ? mText.size() : mPortStart - 1) - start);
  if (mPortStart != npos) target += mText.substr(mPortEnd);
  return CallAddress(std::move(target));
}

void CallAddress::writeLogText(std::ostream& out) const {
  if (!mIsAddress) {
    LogRedaction::writeWords(mText, out);
    return;
  }
  // Masked up to a little past what a line shows: escapes only lengthen it, so the line's cut
  // falls within, and a page's 64 MiB callee costs a line no more than its first 4 KiB.
  constexpr std::size_t kEnough = LogRedaction::kMaxShownBytes + 1;
  std::vector<Span> secrets;
  std::size_t shown = 0;
  if (mUserStart != npos) addSecretMembers(mText, mUserStart, mUserEnd, shown, kEnough, secrets);
  if (mPasswordStart != npos) secrets.push_back(Span{mPasswordStart, mAt});
  if (mParamsStart != npos) {
    shown += mParamsStart - mHostStart;
    addSecretMembers(mText, mParamsStart, mText.size(), shown, kEnough, secrets);
  }
  std::sort(secrets.begin(), secrets.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

  std::string masked;
  std::size_t copied = 0;
  for (const Span& secret : secrets) {
    if (masked.size() >= kEnough) break;
    if (secret.start < copied) continue;
    masked.append(mText, copied, std::min(secret.start - copied, kEnough));
    masked += LogRedaction::kMask;
    copied = secret.end;
  }
  if (masked.size() < kEnough) masked.append(mText, copied, kEnough - masked.size());
  const std::size_t written = tl::writeLogText(masked, tl::LogTextForm::kOneLine, LogRedaction::kMaxShownBytes,
                                               [&](const char* data, std::size_t size) {
                                                 out.write(data, static_cast<std::streamsize>(size));
                                               });
  // A text masked only in part is longer than kEnough, so it is cut here too.
  if (written < masked.size()) out << kEllipsis << " (" << mText.size() << " bytes)";
}

std::ostream& operator<<(std::ostream& out, const CallAddress& address) {
  address.writeLogText(out);
  return out;
}
