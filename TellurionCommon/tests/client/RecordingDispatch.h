/*
 * Records every page callback as one text line together with the id of the thread that delivered
 * it, so tests can check what reached the page, in which order and from which thread. Each
 * override formats its arguments into a line and hands it to record, which appends under mMutex
 * and then wakes waitFor. Readers take a copy of the entries under the lock and filter it outside,
 * while waitFor and threadOf search in place through findLocked with the lock held.
 * throwFromCallStatus makes callStatus throw after recording, to exercise callers that must
 * survive a failing page side.
 */
#pragma once

#include "IAVCCallbackDispatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A page side that records every callback as one text line ("callStatus 2011 -1") with the
// thread it arrived on. Safe from any thread, as every real page side must be.
class RecordingDispatch : public IAVCCallbackDispatch {
 public:
  struct Entry {
    std::string text;
    std::thread::id thread;
  };

  // Returns a copy taken under the lock, so callers may iterate while other threads keep
  // recording.
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Entry& e : entries()) out.push_back(e.text);
    return out;
  }
  // Lines that start with prefix, in order.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const Entry& e : entries()) {
      // rfind from position 0 matches only at the start of the line; an empty prefix matches every
      // line.
      if (e.text.rfind(prefix, 0) == 0) out.push_back(e.text);
    }
    return out;
  }
  // Waits (bounded, never asserted on) until a line equal to text has been recorded.
  bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is checked before waiting and after each notify from record; returns false
    // when limit passes without a match.
    return mChanged.wait_for(lock, limit, [&] { return findLocked(text) != nullptr; });
  }
  // The thread that delivered the first line equal to text.
  std::thread::id threadOf(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const Entry* e = findLocked(text);
    // A default-constructed id means that no line matched.
    return e ? e->thread : std::thread::id();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Does not notify: waiters only look for a line appearing, which clearing cannot cause.
    mEntries.clear();
  }
  // Makes callStatus throw (after recording), as a broken page side might.
  void throwFromCallStatus(bool on) {
    std::lock_guard<std::mutex> lock(mMutex);
    mThrow = on;
  }

  void callStatus(int status, int reason) override {
    // Recording comes first and takes the lock itself; the mutex is not recursive, so the lock
    // below must be taken only after record returns.
    record("callStatus " + std::to_string(status) + " " + std::to_string(reason));
    std::lock_guard<std::mutex> lock(mMutex);
    if (mThrow) throw std::runtime_error("page side failed");
  }
  void popCameras(DeviceMap d) override { record("popCameras" + list(d)); }
  void popMics(DeviceMap d) override { record("popMics" + list(d)); }
  void popSpeakers(DeviceMap d) override { record("popSpeakers" + list(d)); }
  void popMonitors(DeviceMap d) override { record("popMonitors" + list(d)); }
  void activeSpeakerChange(const std::string& id) override { record("activeSpeakerChange " + id); }
  void addVideo(const std::string& id, const std::string& type, int w, int h) override {
    record("addVideo " + id + " " + type + " " + std::to_string(w) + " " + std::to_string(h));
  }
  void removeVideo(const std::string& id, const std::string& type) override {
    record("removeVideo " + id + " " + type);
  }
  void videoSizeChange(const std::string& id, const std::string& type, int w, int h) override {
    record("videoSizeChange " + id + " " + type + " " + std::to_string(w) + " " +
           std::to_string(h));
  }
  void selectMic(const std::string& d) override { record("selectMic " + d); }
  void selectSpeaker(const std::string& d) override { record("selectSpeaker " + d); }
  void selectCamera(const std::string& d) override { record("selectCamera " + d); }
  void selectDisplay(const std::string& d) override { record("selectDisplay " + d); }
  void contentSendingStart(bool on) override { record("contentSendingStart " + flag(on)); }
  void setTunnelMode(bool on) override { record("setTunnelMode " + flag(on)); }
  void setAudioOnlyMode(bool on) override { record("setAudioOnlyMode " + flag(on)); }
  void networkStateChange(const std::string& s) override { record("networkStateChange " + s); }
  void callStatistics(const std::string& s) override { record("callStatistics " + s); }
  void onPluginUpdate() override { record("onPluginUpdate"); }
  void microphoneMuted(bool on) override { record("microphoneMuted " + flag(on)); }
  void speakerMuted(bool on) override { record("speakerMuted " + flag(on)); }
  void selfVideoMuted(bool on) override { record("selfVideoMuted " + flag(on)); }
  void updateMicVolume(int v) override { record("updateMicVolume " + std::to_string(v)); }
  void callQualityStatus(const std::string& q, bool enc) override {
    record("callQualityStatus " + q + " " + flag(enc));
  }
  void notifyMicMuted() override { record("notifyMicMuted"); }

 private:
  static std::string flag(bool on) { return on ? "true" : "false"; }
  static std::string list(const DeviceMap& d) {
    std::string out;
    // Each pair adds " id=name", so {{"dev-1","First"},{"dev-2","Second"}} gives " dev-1=First
    // dev-2=Second", and an empty map adds nothing.
    for (const auto& [id, name] : d) out += " " + id + "=" + name;
    return out;
  }
  // The caller must hold mMutex; the pointer stays valid only while it is held, since a later
  // push_back may move the entries.
  const Entry* findLocked(const std::string& text) const {
    auto it = std::find_if(mEntries.begin(), mEntries.end(),
                           [&](const Entry& e) { return e.text == text; });
    return it == mEntries.end() ? nullptr : &*it;
  }
  void record(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEntries.push_back({text, std::this_thread::get_id()});
    }
    // Notifies after the lock is released, so woken waiters do not block on it at once.
    mChanged.notify_all();
  }

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Entry> mEntries;  // guarded by mMutex
  bool mThrow = false;          // guarded by mMutex
};
