#pragma once

#include "AVCClient.h"
#include "BrowserAgent.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

class AVCClientParameters;

// The page's call commands by name: each one reads its parameters with the conversions the page
// relies on (numbers and booleans as text; reals truncated and booleans as 0 or 1 for integers;
// numbers as booleans) and runs one operation of the call client. A required parameter missing
// or null drops the command silently; one of a type that cannot be converted drops it with a log
// line. "addParam", "init", "setProxySettings" and "tryProxyCredentials" also reach the Host.
// A command reads only the members that the page command table lists for it
// (pageCommandMembers), which says what its log lines show of each: reading another is a fault of
// this table, refused with std::logic_error.
//
// Threads: the caller's (the host's main thread); the table itself holds no state.
class AVCCommandTable {
 public:
  // What the commands that do not map onto one client operation need from whoever runs them.
  class Host {
   public:
    // The parameters "addParam" collected, handed whole to the client's init().
    virtual std::map<std::string, std::string>& collectedParams() = 0;
    // The call client's page parameters; null when there is no client.
    virtual std::shared_ptr<AVCClientParameters> clientParameters() = 0;
    // Answers the tunnel's pending proxy question.
    virtual void answerProxyQuestion(const ProxySettingsMap& settings) = 0;

   protected:
    ~Host() = default;
  };

  AVCCommandTable() = delete;

  // Runs the command `name` on `client`; false (and nothing runs) when there is no such command.
  // `params` comes from PageMessageLine::read() of `text`, whose bytes its lines show. A client
  // operation that throws passes its exception on.
  static bool run(const std::string& name, AVCClient& client, const Json::Value& params,
                  std::string_view text, Host& host);
};
