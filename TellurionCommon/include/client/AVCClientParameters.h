#pragma once

#include <string>

// The call client's page parameters as the page side reaches them: one parameter the page adds
// (kept for the next init() and handed to a running engine), and the page's answer to a proxy
// credentials prompt. Implemented by TLRNAVCClient; threads as there.
class AVCClientParameters {
 public:
  virtual void addParam(const std::string& key, const std::string& value) = 0;
  virtual void tryProxyCredentials(std::string username, std::string password) = 0;

 protected:
  // Owners hold the client itself; nobody deletes through this interface.
  ~AVCClientParameters() = default;
};
