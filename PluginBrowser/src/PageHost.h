#pragma once

#include "NPApi.h"

#include <string>
#include <utility>
#include <vector>

namespace tlbrowser {

// What the page script asks of its browser: the plug-in libraries and elements behind its global
// functions load, embed, remove, mouse and reattach. An element is named by its scripting object (as the page holds
// it); an object that is no element's, or null, names no element. Main thread; the calls may
// run plug-in code, which may call back into the page.
class PageHost {
 public:
  // Initialises the library for `mime` (NP_Initialize, once) without making an element, as a
  // browser does before the first one; false with the reason in `error` as for embed().
  virtual bool load(const std::string& mime, std::string* error) = 0;
  // Creates an element (NPP_New with `params` in order, then its window) and gives its scripting
  // object (a new reference for the caller; null when the plug-in has none). False with the
  // reason in `error` when there is no plug-in for `mime` or it refused.
  virtual bool embed(const std::string& mime,
                     const std::vector<std::pair<std::string, std::string>>& params, int width,
                     int height, bool windowed, NPObject** scriptable, std::string* error) = 0;
  // Destroys the element (NPP_Destroy); false when `element` names no live element.
  virtual bool remove(NPObject* element) = 0;
  // Presses the first mouse button on the element: `kind` is "down", "up" or "dblclick".
  virtual bool mouse(NPObject* element, const std::string& kind, int x, int y,
                     std::string* error) = 0;
  // Gives a live windowed element a new window of the same size.
  virtual bool reattach(NPObject* element, std::string* error) = 0;

 protected:
  ~PageHost() = default;
};

}  // namespace tlbrowser
