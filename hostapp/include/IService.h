#pragma once

#include <string>

// A named long-lived activity of the host program that can be started and stopped.
class IService {
 public:
  virtual std::string getName() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;

 protected:
  // Owners hold the concrete services; nobody deletes through this interface.
  ~IService() = default;
};
