#pragma once

#include <string>

namespace Json {
class Value;
}

// An endpoint of the host's message router. The router delivers texts addressed to the
// endpoint's id through receiveMessage(), on the sender's thread; an endpoint must therefore
// accept calls from any thread. sendMessage() hands a text from the endpoint's side towards the
// router; what that means is up to each endpoint.
class MessageBridge {
 public:
  virtual ~MessageBridge();

  virtual void receiveMessage(const std::string& text) = 0;
  // A page's message that the router has parsed already (PageMessageLine::read), so that an
  // endpoint that reads it runs what the router logged without parsing it again. By default the
  // text alone is delivered.
  virtual void receivePageMessage(const std::string& text, const Json::Value& message);
  virtual void sendMessage(const std::string& text) = 0;
};
