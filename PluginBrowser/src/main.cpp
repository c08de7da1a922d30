#include "PluginBrowser.h"

#include <malloc.h>
#include <iostream>

namespace {

// Browsers keep the memory they free in allocators of their own. glibc instead returns a large
// freed block to the system at once (its own mapping, or the top of the heap cut back), so a page
// that receives a picture's text of several hundred KiB every frame paid for mapping, faulting in
// and unmapping that memory two times a frame (the plug-in kit's copy and the script engine's).
// Blocks up to these sizes stay in the heap and the heap keeps this much free memory.
constexpr int kMaxHeapBlockBytes = 32 << 20;  // the largest value glibc accepts
constexpr int kKeptFreeHeapBytes = 128 << 20;

}  // namespace

int main(int argc, char** argv) {
  tlbrowser::Options options;
  std::string page, error;
  if (!tlbrowser::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options, &page,
                                   &error)) {
    std::cerr << "tl_plugin_browser: " << error << "\n"
              << "usage: tl_plugin_browser [--plugins DIR | --plugin FILE]... [--url URL]"
                 " [--display :N] [--seconds S] [--proxy URLPATTERN=ANSWER]..."
                 " [--user-agent TEXT] [--ca-file FILE] [--glibc-heap] page.js"
              << std::endl;
    return tlbrowser::kExitUsage;
  }
  if (!options.glibcHeap) {
    mallopt(M_MMAP_THRESHOLD, kMaxHeapBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapBytes);
  }
  return tlbrowser::runPage(options, page, std::cout, std::cerr);
}
