#pragma once

#include "FBVariant.h"

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace FB {

// A page method as the kit calls it: the page's arguments in, the result out; a script_error
// thrown here becomes the page's exception.
using CallMethodFunctor = std::function<variant(const VariantList& args)>;

namespace detail {

template <class T>
struct ArgumentType;  // only the kinds below are accepted as declared argument types
template <>
struct ArgumentType<std::string> {
  static std::string convert(const variant& v) { return v.convertToString(); }
  static constexpr const char* name = "string";
};
template <>
struct ArgumentType<int> {
  static int convert(const variant& v) { return v.convertToInt(); }
  static constexpr const char* name = "int";
};
template <>
struct ArgumentType<bool> {
  static bool convert(const variant& v) { return v.convertToBool(); }
  static constexpr const char* name = "bool";
};
template <>
struct ArgumentType<double> {
  static double convert(const variant& v) { return v.convertToDouble(); }
  static constexpr const char* name = "double";
};
template <>
struct ArgumentType<char> {
  static char convert(const variant& v) { return v.convertToChar(); }
  static constexpr const char* name = "char";
};
template <>
struct ArgumentType<variant> {
  static variant convert(const variant& v) { return v; }
  static constexpr const char* name = "variant";
};

// Converts argument `index` (0-based) to T or throws the kit's conversion error.
template <class T>
T convertArgument(const VariantList& args, size_t index) {
  using Plain = std::decay_t<T>;
  try {
    return ArgumentType<Plain>::convert(args[index]);
  } catch (const bad_variant_cast& e) {
    throw script_error("Invalid argument conversion from " + e.from() + " to " +
                       ArgumentType<Plain>::name + " at argument " + std::to_string(index + 1));
  }
}

// The checks every method with declared arguments makes before it runs.
void checkArgumentCount(size_t given, size_t expected);

template <class R, class Fn, class Tuple, size_t... I>
variant callWith(Fn& fn, const VariantList& args, std::index_sequence<I...>) {
  Tuple converted{convertArgument<std::tuple_element_t<I, Tuple>>(args, I)...};
  if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::move(converted));
    return variant();
  } else {
    return variant(std::apply(fn, std::move(converted)));
  }
}

template <class R, class... Args, class F>
CallMethodFunctor wrapTyped(F fn) {
  return [fn](const VariantList& args) mutable -> variant {
    if constexpr (sizeof...(Args) > 0) checkArgumentCount(args.size(), sizeof...(Args));
    using Tuple = std::tuple<std::decay_t<Args>...>;
    return callWith<R, F, Tuple>(fn, args, std::index_sequence_for<Args...>{});
  };
}

}  // namespace detail

// Binds a member function as a page method with typed arguments:
//   registerMethod("startCall", make_method(this, &TellurionAPI::startCall));
// Declared arguments are all required and no more are accepted ("Error: Argument N is not
// optional.", "Too many arguments, expected N."); a method without arguments ignores extra ones.
// The object must outlive the functor (the scripting object owns its own methods).
template <class C, class R, class... Args>
CallMethodFunctor make_method(C* object, R (C::*method)(Args...)) {
  return detail::wrapTyped<R, Args...>(
      [object, method](Args... a) -> R { return (object->*method)(std::forward<Args>(a)...); });
}
template <class C, class R, class... Args>
CallMethodFunctor make_method(const C* object, R (C::*method)(Args...) const) {
  return detail::wrapTyped<R, Args...>(
      [object, method](Args... a) -> R { return (object->*method)(std::forward<Args>(a)...); });
}

// A property getter (and optional setter) of the scripting object.
using GetPropFunctor = std::function<variant()>;
using SetPropFunctor = std::function<void(const variant&)>;

template <class C, class R>
GetPropFunctor make_property(C* object, R (C::*getter)()) {
  return [object, getter]() -> variant { return variant((object->*getter)()); };
}

}  // namespace FB
