#pragma once

#include <cstdint>
#include <string>

#include "engine/ConvertJob.h"
#include "support/CallLog.h"

// The entry a LoggingTarget writes for a WM_CONVERT_STATUS message: the
// row, then the status code or progress.
inline std::string StatusEntry(int64_t row, int64_t value) {
    return "post " + std::to_string(row) + " " + std::to_string(value);
}

// Writes every posted message into the call log (single-threaded tests).
class LoggingTarget final : public ConvertNotifyTarget {
  public:
    explicit LoggingTarget(CallLog& log) : log_(log) {}
    void Post(uint32_t message, int64_t wParam, int64_t lParam) override {
        if (message == WM_CONVERT_FINISHED)
            log_.Add("post FINISHED " + std::to_string(wParam) + " " + std::to_string(lParam));
        else
            log_.Add(StatusEntry(wParam, lParam));
    }

  private:
    CallLog& log_;
};
