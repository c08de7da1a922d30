#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace FB {

class JSObject;
class variant;
using JSObjectPtr = std::shared_ptr<JSObject>;
using VariantList = std::vector<variant>;
// Ordered by key: a map handed to the page becomes an object with one property per key.
using VariantMap = std::map<std::string, variant>;

struct VoidValue {
  bool operator==(const VoidValue&) const { return true; }
};
struct NullValue {
  bool operator==(const NullValue&) const { return true; }
};

// A value crossing the page boundary: void (undefined), null, bool, int, double, text, list,
// ordered map, or a page object/function (a retained handle, see JSObject).
//
// Thread: a variant is a plain value and may move between threads; one holding a page object
// must be destroyed on the browser's main thread or handed back to the kit (events are).
class variant {
 public:
  enum class Type { Void, Null, Bool, Int, Double, String, List, Map, Object };

  variant() = default;
  variant(NullValue) : mValue(NullValue{}) {}
  variant(bool b) : mValue(b) {}
  variant(int i) : mValue(i) {}
  variant(double d) : mValue(d) {}
  variant(const char* s) : mValue(std::string(s)) {}
  variant(std::string s) : mValue(std::move(s)) {}
  variant(VariantList l) : mValue(std::move(l)) {}
  variant(VariantMap m) : mValue(std::move(m)) {}
  variant(JSObjectPtr o) : mValue(std::move(o)) {}

  Type type() const { return static_cast<Type>(mValue.index()); }
  bool empty() const { return type() == Type::Void; }
  bool isNull() const { return type() == Type::Null; }
  template <class T>
  bool is() const { return std::holds_alternative<T>(mValue); }
  template <class T>
  const T& get() const { return std::get<T>(mValue); }
  // The held value itself, to move it out (a text whose room is reused).
  template <class T>
  T& get() { return std::get<T>(mValue); }

  // The JavaScript-style name of the held type, used in conversion errors ("string", "int", ...).
  const char* typeName() const;
  static const char* typeName(Type type);

  // Conversions the scripting objects' methods use on page values. Each throws
  // FB::bad_variant_cast when the value has no such form (an object to text, "abc" to int, 2.5 to
  // int, ...).
  std::string convertToString() const;
  int convertToInt() const;
  double convertToDouble() const;
  bool convertToBool() const;
  // A text's first non-blank character; a number's character of that code.
  char convertToChar() const;

  bool operator==(const variant& other) const { return mValue == other.mValue; }

 private:
  std::variant<VoidValue, NullValue, bool, int, double, std::string, VariantList, VariantMap,
               JSObjectPtr>
      mValue;
};

// Thrown by the variant's conversions; names the two types.
class bad_variant_cast : public std::exception {
 public:
  bad_variant_cast(std::string from, std::string to)
      : mFrom(std::move(from)), mTo(std::move(to)), mWhat("bad variant cast from " + mFrom + " to " + mTo) {}
  const char* what() const noexcept override { return mWhat.c_str(); }
  const std::string& from() const { return mFrom; }
  const std::string& to() const { return mTo; }

 private:
  std::string mFrom, mTo, mWhat;
};

// The error a page method raises; its text becomes the page's script exception.
class script_error : public std::exception {
 public:
  explicit script_error(std::string message) : mMessage(std::move(message)) {}
  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};

}  // namespace FB
