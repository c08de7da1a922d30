// The page's global functions: load, embed, remove, mouse, reattach, console.log, readLine,
// setTimeout, clearTimeout and exit.
#include "ScriptBindings.h"

#include "MainLoop.h"
#include "PageHost.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tlbrowser {

namespace {

// Safe calls work on the caller's stack: the arguments are its top values, the results replace
// them.

// [mime params options] -> [mime pairs width height windowed], `pairs` an array of key and value
// texts in turn. Every getter and conversion of the page's values runs here, in a safe call, so
// that a script error raised by one is caught before any C++ object exists.
duk_ret_t readEmbedArguments(duk_context* c, void*) {
  const duk_idx_t mime = duk_normalize_index(c, -3);
  const duk_idx_t params = mime + 1;
  const duk_idx_t options = mime + 2;
  duk_safe_to_string(c, mime);
  const duk_idx_t pairs = duk_push_array(c);
  if (duk_is_object(c, params)) {
    duk_uarridx_t at = 0;
    duk_enum(c, params, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(c, -1, 1)) {
      duk_safe_to_string(c, -1);
      duk_safe_to_string(c, -2);
      duk_put_prop_index(c, pairs, at + 1);
      duk_put_prop_index(c, pairs, at);
      at += 2;
    }
    duk_pop(c);
  }
  duk_push_int(c, 300);
  duk_push_int(c, 150);
  duk_push_false(c);
  if (duk_is_object(c, options)) {
    const char* const names[] = {"width", "height", "windowed"};
    for (duk_idx_t i = 0; i < 3; ++i) {
      duk_get_prop_string(c, options, names[i]);
      const bool given = i < 2 ? duk_is_number(c, -1) : duk_is_boolean(c, -1);
      if (given) {
        duk_replace(c, pairs + 1 + i);
      } else {
        duk_pop(c);
      }
    }
  }
  duk_dup(c, mime);
  duk_insert(c, pairs);
  return 5;
}

// [x y] -> the same as integers.
duk_ret_t toCoordinates(duk_context* c, void*) {
  duk_to_int(c, -2);
  duk_to_int(c, -1);
  return 2;
}

}  // namespace

int ScriptBindings::loadImpl(duk_context* c, char* error) {
  const std::string mime = duk_safe_to_string(c, 0);
  std::string failure;
  if (!ScriptPage::of(c).services().host.load(mime, &failure)) setError(error, "load: " + failure);
  return 0;
}

int ScriptBindings::embedImpl(duk_context* c, char* error) {
  duk_set_top(c, 3);
  if (duk_safe_call(c, readEmbedArguments, nullptr, 3, 5) != DUK_EXEC_SUCCESS) {
    // No C++ object exists yet: the page's own error (the first result) goes back to it as thrown.
    duk_set_top(c, 1);
    return duk_throw(c);
  }
  std::string mime = duk_get_string(c, 0);
  std::vector<std::pair<std::string, std::string>> params;
  const duk_size_t count = duk_get_length(c, 1);
  for (duk_size_t at = 0; at + 1 < count; at += 2) {
    duk_get_prop_index(c, 1, static_cast<duk_uarridx_t>(at));
    duk_get_prop_index(c, 1, static_cast<duk_uarridx_t>(at + 1));
    params.emplace_back(duk_get_string(c, -2), duk_get_string(c, -1));
    duk_pop_2(c);
  }
  const int width = duk_get_int(c, 2);
  const int height = duk_get_int(c, 3);
  const bool windowed = duk_get_boolean(c, 4) != 0;
  std::string failure;
  NPObject* object = nullptr;
  if (!ScriptPage::of(c).services().host.embed(mime, params, width, height, windowed, &object,
                                               &failure)) {
    setError(error, "embed: " + failure);
    return 0;
  }
  if (object != nullptr) {
    pushProxy(c, object, true);
  } else {
    duk_push_null(c);
  }
  return 1;
}

NPObject* ScriptBindings::elementArg(duk_context* c, duk_idx_t index) {
  if (!duk_is_object(c, index)) return nullptr;
  return ScriptPage::of(c).proxies().objectOfProxy(duk_get_heapptr(c, index));
}

int ScriptBindings::removeImpl(duk_context* c, char* error) {
  if (!ScriptPage::of(c).services().host.remove(elementArg(c, 0))) {
    setError(error, "remove: not a live element");
  }
  return 0;
}

int ScriptBindings::reattachImpl(duk_context* c, char* error) {
  std::string failure;
  if (!ScriptPage::of(c).services().host.reattach(elementArg(c, 0), &failure)) {
    setError(error, failure);
  }
  return 0;
}

int ScriptBindings::mouseImpl(duk_context* c, char* error) {
  duk_set_top(c, 4);
  // The coordinates' conversions may run page code: before any C++ object exists.
  if (duk_safe_call(c, toCoordinates, nullptr, 2, 2) != DUK_EXEC_SUCCESS) {
    duk_set_top(c, 3);
    return duk_throw(c);
  }
  std::string kind = duk_safe_to_string(c, 1);
  // Looked up after the conversion, which may run page code that removes the element.
  NPObject* element = elementArg(c, 0);
  std::string failure;
  if (!ScriptPage::of(c).services().host.mouse(element, kind, duk_get_int(c, 2), duk_get_int(c, 3),
                                               &failure)) {
    setError(error, failure);
  }
  return 0;
}

int ScriptBindings::logImpl(duk_context* c, char*) {
  std::string line;
  duk_idx_t count = duk_get_top(c);
  for (duk_idx_t i = 0; i < count; ++i) {
    if (i > 0) line += ' ';
    line += duk_safe_to_string(c, i);
  }
  ScriptPage::of(c).services().out << line << std::endl;
  return 0;
}

// Blocks the main thread (timers, plug-in calls, streams) until the line comes: a page that
// waits for its driver at a point where nothing else may happen.
int ScriptBindings::readLineImpl(duk_context* c, char*) {
  std::string line;
  if (std::getline(std::cin, line)) {
    duk_push_lstring(c, line.data(), line.size());
  } else {
    duk_push_null(c);
  }
  return 1;
}

int ScriptBindings::setTimeoutImpl(duk_context* c, char* error) {
  if (!duk_is_callable(c, 0)) {
    setError(error, "setTimeout: not a function");
    return 0;
  }
  uint32_t ms = static_cast<uint32_t>(std::max(0, duk_get_int_default(c, 1, 0)));
  ScriptPage* page = &ScriptPage::of(c);
  auto id = std::make_shared<uint32_t>(0);
  *id = page->services().loop.scheduleTimer(nullptr, ms, false,
                                            [page, id]() { runTimer(page, *id); });
  duk_dup(c, 0);
  stash(c, "timers", std::to_string(*id));
  duk_pop(c);
  duk_push_uint(c, *id);
  return 1;
}

void ScriptBindings::runTimer(ScriptPage* page, uint32_t id) {
  duk_context* c = page->context();
  std::string key = std::to_string(id);
  pushStashed(c, "timers", key);
  unstash(c, "timers", key);
  if (duk_pcall(c, 0) != DUK_EXEC_SUCCESS) page->reportScriptError("timer");
  else duk_pop(c);
}

int ScriptBindings::clearTimeoutImpl(duk_context* c, char*) {
  uint32_t id = static_cast<uint32_t>(duk_get_uint_default(c, 0, 0));
  ScriptPage::of(c).services().loop.cancelTimer(id);
  unstash(c, "timers", std::to_string(id));
  return 0;
}

int ScriptBindings::exitImpl(duk_context* c, char* error) {
  ScriptPage::of(c).requestExit(duk_get_int_default(c, 0, 0));
  // Unwinds the script; the loop sees the request and stops.
  setError(error, "exit");
  return 0;
}

TL_SCRIPT_NATIVE(jsLoad, loadImpl)
TL_SCRIPT_NATIVE(jsEmbed, embedImpl)
TL_SCRIPT_NATIVE(jsRemove, removeImpl)
TL_SCRIPT_NATIVE(jsMouse, mouseImpl)
TL_SCRIPT_NATIVE(jsReattach, reattachImpl)
TL_SCRIPT_NATIVE(jsLog, logImpl)
TL_SCRIPT_NATIVE(jsReadLine, readLineImpl)
TL_SCRIPT_NATIVE(jsSetTimeout, setTimeoutImpl)
TL_SCRIPT_NATIVE(jsClearTimeout, clearTimeoutImpl)
TL_SCRIPT_NATIVE(jsExit, exitImpl)

}  // namespace tlbrowser
