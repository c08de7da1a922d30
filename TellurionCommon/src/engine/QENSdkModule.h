#pragma once

#include "VNTR_QEN_Sdk.h"

#include <memory>
#include <string>

class SharedLibrary;

// The loaded SDK library with all 41 entry points resolved. A library binds all or nothing: load()
// refuses one that lacks any entry point, so no pointer here is ever null.
class QENSdkModule {
 public:
  static constexpr const char* kLibraryName = "libQENSdk.so";

  struct LoadResult {
    std::unique_ptr<QENSdkModule> module;  // null on failure
    int code = 0;                          // 0, 129 (not loadable / entry point missing), 17
    std::string error;                     // what failed, for the log
  };
  // Loads "<folder>/libQENSdk.so". A missing VNTR_QEN_PlaceCall gives 17, any other missing
  // entry point or a library that cannot be loaded 129.
  static LoadResult load(const std::string& folder);

  ~QENSdkModule();
  QENSdkModule(const QENSdkModule&) = delete;
  QENSdkModule& operator=(const QENSdkModule&) = delete;

#define QEN_DECLARE_ENTRY_POINT(Name) VNTR_QEN_##Name##_Fn Name = nullptr;
  VNTR_QEN_ENTRY_POINTS(QEN_DECLARE_ENTRY_POINT)
#undef QEN_DECLARE_ENTRY_POINT

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit QENSdkModule(Key);

 private:
  std::unique_ptr<SharedLibrary> mLibrary;
};
