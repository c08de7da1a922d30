#include "QENSimHarness.h"

#include <json/reader.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qentest {

namespace {
// Bounds a wait for an event that the stand-in delivers within milliseconds; only a lost event
// ever reaches it.
constexpr std::chrono::seconds kEventWaitLimit{20};

Json::Value parse(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    throw std::runtime_error("bad JSON from the stand-in: " + errors);
  }
  return root;
}

// fn(nullptr, &size) first reports a size. A fill that returns 0 has succeeded, and the count it
// writes back includes one trailing byte, which is dropped. On failure the count written back
// becomes the next size, plus 4096 again. Example: a reported 100 gives a 4196-byte buffer.
template <typename Fn>
std::string readSized(Fn fn) {
  // The text may grow between asking its size and reading it (the SDK's threads call entry
  // points meanwhile), so read with room to spare and try again when it still does not fit.
  int32_t size = 0;
  fn(nullptr, &size);
  for (int attempt = 0; attempt < 100; ++attempt) {
    size += 4096;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    int32_t capacity = size;
    if (fn(buffer.data(), &capacity) == 0) {
      buffer.resize(capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0);
      return buffer;
    }
    size = capacity;
  }
  throw std::runtime_error("stand-in text read failed, size " + std::to_string(size));
}
}  // namespace

std::string sdkFolder() { return TL_LIB_DIR; }

// Each of the events entries has zero delay. Example: events = 2 gives two entries joined by a
// comma, and 0 gives an empty afterConnect array.
std::string burstAfterConnectScenario(int events) {
  std::string burst;
  for (int i = 0; i < events; ++i) burst += std::string(i > 0 ? "," : "") + R"({"delayMs": 0, "type": 22})";
  return R"({"stepDelayMs": 10, "calls": {"default": {"outcome": "connect", "remoteStreams": 0, )"
         R"("afterConnect": [)" + burst + "]}}}";
}

QENSim::QENSim() {
  const std::string path = sdkFolder() + "/libQENSdk.so";
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here. RTLD_LOCAL
  // keeps the library's symbols out of the global scope.
  mHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (mHandle == nullptr) throw std::runtime_error("cannot load " + path);
  // Each pointer is cast to its member's own type, and any missing entry point stops construction
  // with an exception.
  auto resolve = [this](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(mHandle, name));
    if (fn == nullptr) throw std::runtime_error(std::string("missing ") + name);
  };
  resolve(mReset, "QENSIM_Reset");
  resolve(mLoadScenario, "QENSIM_LoadScenario");
  resolve(mGetLastError, "QENSIM_GetLastError");
  resolve(mSetResult, "QENSIM_SetResult");
  resolve(mClearResult, "QENSIM_ClearResult");
  resolve(mHold, "QENSIM_Hold");
  resolve(mLetGo, "QENSIM_LetGo");
  resolve(mWaitUntilHeld, "QENSIM_WaitUntilHeld");
  resolve(mSetDevices, "QENSIM_SetDevices");
  resolve(mInjectEvent, "QENSIM_InjectEvent");
  resolve(mGetCallLog, "QENSIM_GetCallLog");
  resolve(mClearCallLog, "QENSIM_ClearCallLog");
  resolve(mGetConfig, "QENSIM_GetConfig");
  resolve(mGetConfigHistory, "QENSIM_GetConfigHistory");
  resolve(mLiveEventCount, "QENSIM_LiveEventCount");
  resolve(mLiveCoreCount, "QENSIM_LiveCoreCount");
  reset();
}

QENSim::~QENSim() { ::dlclose(mHandle); }

void QENSim::reset() {
  mReset();
  mClearCallLog();
}

void QENSim::loadScenario(const std::string& json) {
  if (mLoadScenario(json.c_str()) != 0) {
    throw std::runtime_error("scenario refused: " + readSized(mGetLastError));
  }
}

void QENSim::setResult(const char* entryPoint, int32_t result) {
  if (mSetResult(entryPoint, result) != 0) throw std::runtime_error("bad entry point name");
}

void QENSim::clearResult(const char* entryPoint) { mClearResult(entryPoint); }

void QENSim::hold(const char* entryPoint) {
  if (mHold(entryPoint) != 0) throw std::runtime_error("bad entry point name");
}

void QENSim::letGo(const char* entryPoint) { mLetGo(entryPoint); }

bool QENSim::waitUntilHeld(const char* entryPoint, std::chrono::milliseconds patience) {
  // The patience is passed as whole milliseconds narrowed to 32 bits.
  return mWaitUntilHeld(entryPoint, static_cast<int32_t>(patience.count())) == 0;
}

void QENSim::setDevices(int32_t type,
                        const std::vector<std::pair<std::string, std::string>>& devices) {
  // Each record is zeroed first. Copying at most size - 1 bytes keeps a null at the end, and
  // longer names and descriptions are cut short.
  std::vector<VNTR_QEN_DeviceInfo> infos(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    infos[i] = VNTR_QEN_DeviceInfo{};
    devices[i].first.copy(infos[i].name, sizeof(infos[i].name) - 1);
    devices[i].second.copy(infos[i].description, sizeof(infos[i].description) - 1);
  }
  mSetDevices(type, infos.data(), static_cast<int32_t>(infos.size()));
}

void QENSim::inject(const std::string& eventJson) {
  if (!injectIfCore(eventJson)) throw std::runtime_error("no core for the event: " + eventJson);
}

bool QENSim::injectIfCore(const std::string& eventJson) {
  const int32_t result = mInjectEvent(-1, eventJson.c_str());
  // Only the no-core result is treated as a quiet false; any other refusal throws.
  if (result != 0 && result != VNTR_QEN_ERR_INVALID_CORE) {
    throw std::runtime_error("event refused: " + eventJson);
  }
  return result == 0;
}

Json::Value QENSim::callLog() {
  // Events are given back from the engine event thread at its own pace; those calls are left
  // out so that a test sees only what the operation under test did.
  Json::Value all = parse(readSized(mGetCallLog));
  Json::Value calls(Json::arrayValue);
  for (const Json::Value& call : all) {
    if (call["fn"].asString() != "FreeEvent") calls.append(call);
  }
  return calls;
}

void QENSim::clearCallLog() { mClearCallLog(); }

// Each matching call's arguments are returned as strings in the order they were logged, and an
// unknown name gives an empty list.
std::vector<std::vector<std::string>> QENSim::calls(const std::string& fn) {
  std::vector<std::vector<std::string>> out;
  for (const Json::Value& call : callLog()) {
    if (call["fn"].asString() != fn) continue;
    std::vector<std::string> args;
    for (const Json::Value& arg : call["args"]) args.push_back(arg.asString());
    out.push_back(args);
  }
  return out;
}

Json::Value QENSim::config() { return parse(readSized(mGetConfig)); }

std::string QENSim::configValue(int key) {
  const Json::Value value = config()[std::to_string(key)];
  // A missing key and a non-string value both read as "<unset>".
  return value.isString() ? value.asString() : std::string("<unset>");
}

std::vector<std::string> QENSim::configHistory(int key) {
  const Json::Value history = parse(readSized(mGetConfigHistory));
  std::vector<std::string> values;
  // A key with no history gives an empty list.
  for (const Json::Value& value : history[std::to_string(key)]) values.push_back(value.asString());
  return values;
}

int64_t QENSim::liveEvents() { return mLiveEventCount(); }

int32_t QENSim::liveCores() { return mLiveCoreCount(); }

EventRecorder::EventRecorder() : mState(std::make_shared<State>()) {}

AVCEventCallback EventRecorder::callback() {
  // The callback holds its own reference to the state, so it stays usable after the recorder is
  // gone.
  std::shared_ptr<State> state = mState;
  return [state](const TLRN_AVC_Event& event, AVCEventParam* record) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // While throwsLeft is above zero, each call throws without recording anything.
    if (state->throwsLeft > 0) {
      --state->throwsLeft;
      throw std::runtime_error("callback failure");
    }
    // A null record is stored as a default AVCEventParam.
    state->events.push_back({event, record != nullptr ? *record : AVCEventParam()});
    state->changed.notify_all();
  };
}

// The count is set under the lock before the callback exists. It is shared with every callback
// from this recorder, not only the one returned.
AVCEventCallback EventRecorder::throwingCallback(int count) {
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->throwsLeft = count;
  }
  return callback();
}

bool EventRecorder::waitUntil(const std::function<bool(const std::vector<RecordedEvent>&)>& done) {
  std::unique_lock<std::mutex> lock(mState->mutex);
  // The predicate runs under the lock and is checked before any waiting. The result is false only
  // when kEventWaitLimit passes with the predicate still false.
  return mState->changed.wait_for(lock, kEventWaitLimit, [&] { return done(mState->events); });
}

bool EventRecorder::waitFor(TLRN_AVC_Event event) {
  return waitUntil([event](const std::vector<RecordedEvent>& events) {
    for (const RecordedEvent& e : events) {
      if (e.event == event) return true;
    }
    return false;
  });
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->events;
}

// Searches from the newest event, and gives a default AVCEventParam when the event never arrived.
AVCEventParam EventRecorder::last(TLRN_AVC_Event event) const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  for (auto it = mState->events.rbegin(); it != mState->events.rend(); ++it) {
    if (it->event == event) return it->record;
  }
  return AVCEventParam();
}

std::vector<int> EventRecorder::types() const {
  std::vector<int> out;
  // Works on a copy taken under the lock, so no lock is held while it builds the list.
  for (const RecordedEvent& e : events()) out.push_back(e.event);
  return out;
}

void EventRecorder::clear() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->events.clear();
}

// A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qentest
