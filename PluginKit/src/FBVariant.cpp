/*
 * Names the variant's types and converts a variant to string, double, int, bool or char. When a
 * value has no exact conversion, bad_variant_cast is thrown, naming both the source and the target
 * type. Text must be a number in full to parse. Doubles become ints or chars only when they are
 * finite, whole and in range, so these conversions never truncate.
 */
#include "FBVariant.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace FB {

const char* variant::typeName(Type type) {
  switch (type) {
    case Type::Void: return "void";
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Double: return "double";
    case Type::String: return "string";
    case Type::List: return "list";
    case Type::Map: return "map";
    case Type::Object: return "object";
  }
  return "unknown";
}

const char* variant::typeName() const { return typeName(type()); }

namespace {

// Whole-text numbers only: "12abc" is no number.
bool parseDouble(const std::string& text, double* out) {
  // A leading blank is refused because strtod would skip it. The empty check is needed because for
  // "" the end pointer already equals the text's end. So "12abc" fails, while "1e3" gives 1000.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  *out = d;
  return true;
}

bool integralInt(double d, int* out) {
  // The range is checked on the double before casting, because casting NaN or an out-of-range
  // double to int is undefined. So 3.0 gives 3, while 3.5 and 1e10 fail.
  if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min() ||
      d > std::numeric_limits<int>::max()) {
    return false;
  }
  *out = static_cast<int>(d);
  return true;
}

}  // namespace

std::string variant::convertToString() const {
  switch (type()) {
    case Type::String: return get<std::string>();
    case Type::Bool: return get<bool>() ? "true" : "false";
    case Type::Int: return std::to_string(get<int>());
    case Type::Double: {
      double d = get<double>();
      int i = 0;
      // A whole double prints without a fraction, so 42.0 gives "42". Other doubles use 17
      // significant digits, enough to read back the same double; for example, 0.1 prints as
      // 0.10000000000000001.
      if (integralInt(d, &i)) return std::to_string(i);
      std::ostringstream out;
      out.precision(17);
      out << d;
      return out.str();
    }
    default: throw bad_variant_cast(typeName(), "string");
  }
}

double variant::convertToDouble() const {
  switch (type()) {
    case Type::Int: return get<int>();
    case Type::Double: return get<double>();
    case Type::Bool: return get<bool>() ? 1 : 0;
    case Type::String: {
      double d = 0;
      if (parseDouble(get<std::string>(), &d)) return d;
      break;
    }
    default: break;
  }
  throw bad_variant_cast(typeName(), "double");
}

int variant::convertToInt() const {
  if (type() == Type::Int) return get<int>();
  if (type() == Type::Double || type() == Type::Bool || type() == Type::String) {
    int i = 0;
    double d = 0;
    // A string such as "7" goes through convertToDouble, and its failure is rethrown with int as
    // the target. "7.5" parses but is not whole, so it falls through to the final throw.
    try {
      d = convertToDouble();
    } catch (const bad_variant_cast&) {
      throw bad_variant_cast(typeName(), "int");
    }
    if (integralInt(d, &i)) return i;
  }
  throw bad_variant_cast(typeName(), "int");
}

bool variant::convertToBool() const {
  switch (type()) {
    case Type::Bool: return get<bool>();
    case Type::Int: return get<int>() != 0;
    case Type::Double: return get<double>() != 0;
    case Type::String: {
      const std::string& s = get<std::string>();
      // Only these four exact spellings convert; "TRUE", "yes" or " 1" throw.
      if (s == "true" || s == "1") return true;
      if (s == "false" || s == "0") return false;
      break;
    }
    default: break;
  }
  throw bad_variant_cast(typeName(), "bool");
}

char variant::convertToChar() const {
  if (type() == Type::String) {
    // Returns the first non-blank character, so "  ab" gives 'a'. A blank or empty string throws.
    for (char c : get<std::string>()) {
      if (!std::isspace(static_cast<unsigned char>(c))) return c;
    }
    throw bad_variant_cast(typeName(), "char");
  }
  if (type() == Type::Int || type() == Type::Double) {
    int code = 0;
    // Accepts codes from char's minimum up to 255, so both signed and unsigned byte values fit.
    // For example, 65 gives 'A', and -1 and 255 give the same byte.
    if (integralInt(convertToDouble(), &code) && code >= std::numeric_limits<char>::min() &&
        code <= std::numeric_limits<unsigned char>::max()) {
      return static_cast<char>(code);
    }
  }
  throw bad_variant_cast(typeName(), "char");
}

}  // namespace FB
