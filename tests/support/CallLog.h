#pragma once

#include <string>
#include <utility>
#include <vector>

// The calls of the call-script components and the messages posted to a
// LoggingTarget, as one list in the order they happened.
class CallLog {
  public:
    void Add(std::string entry) { entries_.push_back(std::move(entry)); }
    const std::vector<std::string>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

  private:
    std::vector<std::string> entries_;
};
