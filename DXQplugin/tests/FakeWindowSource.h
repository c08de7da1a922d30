#pragma once

#include "WindowSource.h"

#include <memory>
#include <optional>
#include <vector>

namespace DXQ {

// A desktop scripted by the test: every look at it returns the snapshot in the shared state, so
// the test may change it after the source was handed over. No window has pixels, an icon or a
// cursor over it.
class FakeWindowSource : public WindowSource {
 public:
  explicit FakeWindowSource(std::shared_ptr<DesktopSnapshot> desktop) : mDesktop(std::move(desktop)) {}
  std::vector<WindowId> windowsTopFirst() override {
    std::vector<WindowId> ids;
    for (const WindowSnapshot& w : mDesktop->windows) ids.push_back(w.handle);
    return ids;
  }
  std::optional<WindowFacts> describe(WindowId window) override {
    for (const WindowSnapshot& w : mDesktop->windows) {
      if (w.handle != window) continue;
      WindowFacts facts;
      facts.pid = w.pid;
      facts.executable = w.executable;
      facts.title = w.title;
      facts.viewable = w.visible && !w.iconic;
      facts.iconic = w.iconic;
      facts.maximized = w.maximized;
      facts.rect = w.rect;
      return facts;
    }
    return std::nullopt;
  }
  std::optional<IconImage> icon(WindowId, int32_t) override { return std::nullopt; }
  bool windowPixels(WindowId, CaptureFrame&) override { return false; }
  std::optional<CursorImage> cursor() override { return std::nullopt; }
  void bringToFront(WindowId) override {}
  DesktopSnapshot snapshot() override { return *mDesktop; }

 private:
  std::shared_ptr<DesktopSnapshot> mDesktop;
};

}  // namespace DXQ
