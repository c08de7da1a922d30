/*
 * Parses a plug-in's MIME description, made of records split by ';', each of the form
 * type:extensions:description. "a/b:x,y:Text;c/d:z" gives type a/b with extensions x and y and the
 * description "Text", then c/d with z and no description. A record with no ':' or an empty type is
 * skipped.
 */
#include "PluginBrowser.h"

namespace tlbrowser {

std::vector<MimeType> parseMimeDescription(const std::string& text) {
  std::vector<MimeType> types;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string record = text.substr(at, end - at);
    at = end + 1;
    size_t first = record.find(':');
    if (first == std::string::npos) continue;  // no extension field: not a record
    size_t second = record.find(':', first + 1);
    MimeType mime;
    mime.type = record.substr(0, first);
    std::string extensions =
        record.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) mime.description = record.substr(second + 1);
    size_t start = 0;
    while (!extensions.empty() && start <= extensions.size()) {
      size_t comma = extensions.find(',', start);
      std::string ext = extensions.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // Empty pieces, as in "x,,y", are dropped.
      if (!ext.empty()) mime.extensions.push_back(ext);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!mime.type.empty()) types.push_back(mime);
  }
  return types;
}

}  // namespace tlbrowser
