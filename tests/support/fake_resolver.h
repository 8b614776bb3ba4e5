#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/mdns/service_browser.h"

// Answers resolutions from a table the caller fills; a name not in it does not resolve.
class FakeResolver : public mdns::Resolver {
 public:
  std::optional<mdns::ServiceInfo> get_service_info(const std::string& type,
                                                    const std::string& name,
                                                    std::chrono::milliseconds) override {
    const auto it = txt.find(name);
    if (it == txt.end()) {
      return std::nullopt;
    }
    mdns::ServiceInfo info;
    info.type = type;
    info.name = name;
    info.txt = it->second;
    return info;
  }
  std::map<std::string, std::vector<std::string>> txt;
};
