#pragma once

#include <map>
#include <string>

// The update part of the call object's start stages: the decision whether the running version
// must be replaced (first stage) and the start of the archive's download (second stage of an
// update instance). The plug-in object owns it and calls it on the browser's main thread; a
// plug-in object without one never needs an update and never downloads.
class UpdateRoad {
 public:
  virtual ~UpdateRoad() = default;

  // First stage: the update decision for the page parameters and the running version (the name
  // of the plug-in's version folder); true when an update is needed.
  virtual bool decide(const std::map<std::string, std::string>& params, const std::string& version,
                      const std::string& pluginFolder) = 0;
  // Second stage of an update instance whose decision was true.
  virtual void startDownload() = 0;
};
