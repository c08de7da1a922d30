#include "PluginBrowser.h"

#include <iostream>

int main(int argc, char** argv) {
  tlbrowser::Options options;
  std::string page, error;
  if (!tlbrowser::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options, &page,
                                   &error)) {
    std::cerr << "tl_plugin_browser: " << error << "\n"
              << "usage: tl_plugin_browser [--plugins DIR | --plugin FILE]... [--url URL]"
                 " [--display :N] [--seconds S] [--proxy URLPATTERN=ANSWER]..."
                 " [--user-agent TEXT] page.js"
              << std::endl;
    return tlbrowser::kExitUsage;
  }
  return tlbrowser::runPage(options, page, std::cout, std::cerr);
}
