// One progress line on stderr, redrawn in place: only on a terminal, and
// cleared before anything else is written there.
#pragma once

#include <cstddef>
#include <string>

class ProgressBar {
  public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // "[N/COUNT] [####......] TEXT" for `permille` of the way, TEXT escaped.
    void Show(size_t n, size_t count, int64_t permille, const std::string& text);
    void Clear();

  private:
    bool enabled_;
    bool shown_ = false;
};
