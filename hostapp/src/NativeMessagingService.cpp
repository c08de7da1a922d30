/*
 * The read loop runs on the thread that calls doWork(). readMessage() pulls frames through one
 * FrameReader kept across calls, handleMessage() passes each to the router, and the loop ends on
 * an empty text or a broken output, then reports APP_INPUT_CLOSED. Outgoing texts from any thread
 * are framed by receiveMessage() and written whole under mWriteLock. Its mOutputBroken flag links
 * the two sides: a failed write stops all later writes and makes the loop stop reading.
 */
#include "NativeMessagingService.h"

#include "FrameReader.h"
#include "StandardStreams.h"
#include "TLLogger.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

namespace {
constexpr const char* kCategory = "nativemsg";
namespace platform = hostapp::platform;
}  // namespace

NativeMessagingService::NativeMessagingService(std::string name, int inDescriptor)
    : AbstractWorkerService(std::move(name)),
      mOutDescriptor(platform::kStdoutDescriptor),
      mInDescriptor(inDescriptor) {
  TL_INFO_LOG(kCategory, "");
}

NativeMessagingService::~NativeMessagingService() {
  TL_DEBUG_LOG(kCategory, "");
  mRouter.reset();
  mAppEventCallback = nullptr;
}

void NativeMessagingService::setOutStream(int descriptor) {
  TL_INFO_LOG(kCategory, "Descriptor: " << descriptor);
  // relaxed: the descriptor is a plain value; the write lock orders the writes themselves.
  mOutDescriptor.store(descriptor, std::memory_order_relaxed);
}

void NativeMessagingService::setMessageHandler(const std::shared_ptr<MessageHandler>& handler) {
  mRouter = handler;
  TL_DEBUG_LOG(kCategory, "After set message callback");
}

void NativeMessagingService::setAppEventCallback(std::function<void(APPEvent)> callback) {
  mAppEventCallback = std::move(callback);
}

void NativeMessagingService::start() {
  TL_DEBUG_LOG(kCategory, "");
  // mChannelLock keeps start() and stop() from running at the same time.
  std::lock_guard<std::mutex> lock(mChannelLock);
  AbstractWorkerService::start();
}

void NativeMessagingService::stop() {
  TL_DEBUG_LOG(kCategory, "");
  std::lock_guard<std::mutex> lock(mChannelLock);
  AbstractWorkerService::stop();
}

void NativeMessagingService::doWork() {
  TL_DEBUG_LOG(kCategory, "Inside doWork");
  readAndHandleMessage();
}

void NativeMessagingService::sendMessage(const std::string&) {}

bool NativeMessagingService::outputBroken() const {
  // Read under mWriteLock because receiveMessage() sets the flag from other threads.
  std::lock_guard<std::mutex> lock(mWriteLock);
  return mOutputBroken;
}

void NativeMessagingService::receiveMessage(const std::string& text) {
  if (text.empty()) {
    TL_INFO_LOG(kCategory, "Empty message...returning");
    return;
  }
  // A text of exactly kMaxOutgoingMessageBytes is refused as well, and the bound covers the body
  // only, not the four length bytes.
  if (text.size() >= kMaxOutgoingMessageBytes) {
    TL_ERROR_LOG(kCategory,
                 "Cannot send message more than 1MB to extension: ..chrome will close the pipe. Returning"
                     << text.size());
    return;
  }
  // relaxed: see setOutStream.
  int descriptor = mOutDescriptor.load(std::memory_order_relaxed);
  // Zero and negative descriptors are both refused.
  if (descriptor <= 0) {
    TL_ERROR_LOG(kCategory, "No output stream to send messages...something is WRONG");
    return;
  }
  // One buffer and one locked write, so that the reader never sees a length without its body
  // or another thread's bytes between them.
  std::string frame(sizeof(std::uint32_t) + text.size(), '\0');
  // No bits are lost in the cast, since the size was checked to be below kMaxOutgoingMessageBytes.
  std::uint32_t length = static_cast<std::uint32_t>(text.size());
  std::memcpy(&frame[0], &length, sizeof length);
  std::memcpy(&frame[sizeof length], text.data(), text.size());

  std::lock_guard<std::mutex> lock(mWriteLock);
  // Checked under the lock, so no write begins after another thread's write has failed.
  if (mOutputBroken) {
    TL_DEBUG_LOG(kCategory, "Output to the browser is closed; message dropped");
    return;
  }
  int error = platform::writeAll(descriptor, frame.data(), frame.size());
  if (error != 0) {
    // Part of the frame may be out; anything after it would be read as garbage, so stop here.
    mOutputBroken = true;
    TL_ERROR_LOG(kCategory, "Writing to the browser failed, no more messages will be sent: "
                                << platform::errorText(error));
  }
}

std::string NativeMessagingService::readMessage() {
  TL_DEBUG_LOG(kCategory, "Entering readMessage");
  // Made on the first call and kept, since its read-ahead may already hold the next frames. The
  // lambda captures the descriptor by value.
  if (!mReader) {
    mReader = std::make_unique<FrameReader>([descriptor = mInDescriptor](char* buffer, std::size_t size) {
      return platform::readSome(descriptor, buffer, size);
    });
  }
  FrameReader& reader = *mReader;
  std::string body;
  // Every result other than Message ends the input: each logs its cause and reaches the empty
  // return, which readAndHandleMessage() takes as the end of its loop.
  switch (reader.next(body)) {
    case FrameReader::Result::Message:
      return body;
    case FrameReader::Result::ZeroLength:
      // A zero length is the sender's own ending, so nothing is logged.
      break;
    case FrameReader::Result::EndOfInput:
      TL_INFO_LOG(kCategory, "Got EOF.... Closing the socket and application");
      break;
    case FrameReader::Result::TooLong:
      TL_ERROR_LOG(kCategory, "Incoming message length " << reader.lastLength() << " is above the limit of "
                                                         << FrameReader::kMaxIncomingMessageBytes
                                                         << " bytes. Closing the input");
      break;
    case FrameReader::Result::TruncatedBody:
      TL_ERROR_LOG(kCategory, "Input ended inside a message: got " << reader.lastReceived() << " of "
                                                                   << reader.lastLength()
                                                                   << " bytes. Closing the input");
      break;
    case FrameReader::Result::ReadError:
      TL_ERROR_LOG(kCategory, "Reading from the browser failed: " << platform::errorText(errno)
                                                                  << ". Closing the input");
      break;
  }
  return {};
}

int NativeMessagingService::handleMessage(const std::string& text) {
  // lock() yields null once the owner has released the router, and the message is then dropped.
  auto router = mRouter.lock();
  if (!router) {
    TL_WARN_LOG(kCategory, "No handler for incoming UI messages");
    return -1;
  }
  // No page input may end the program: whatever escapes the router costs only this message.
  try {
    router->handle(TARGET_HOST, text);
  } catch (const std::exception& e) {
    TL_ERROR_LOG(kCategory, "Message dropped: " << e.what());
  }
  return 0;
}

int NativeMessagingService::readAndHandleMessage() {
  TL_DEBUG_LOG(kCategory, "Entered readAndHandleMessage");
  // Message bodies are never empty, so an empty text always means the input ended or a frame was
  // refused.
  for (std::string message = readMessage(); !message.empty(); message = readMessage()) {
    handleMessage(message);
    // Checked after each message, since handling it may send answers whose write fails.
    if (outputBroken()) {
      TL_INFO_LOG(kCategory, "The browser no longer reads our messages. Closing the input");
      break;
    }
  }
  // Reached once per call, whether the input ended or the output broke.
  if (mAppEventCallback) mAppEventCallback(APP_INPUT_CLOSED);
  return 0;
}
