// One source file to convert, the status codes the worker reports, and the
// messages it posts.
#pragma once

#include <cstdint>
#include <string>

// One source file of a batch. Created by the file list (zero-filled, then the
// paths, sequence, width and height), owned by its row, read by the worker.
struct ConvertJob {
    std::wstring dataPath;   // the source data file, as picked
    std::wstring indexPath;  // the index beside it: IndexPathFor(dataPath)
    int32_t sequence = 0;    // number shown in the list
    int32_t row = 0;         // list row; set at every start; wParam of its messages
    int32_t width = 0;       // imageWidth of the header when added; 0 when unreadable
    int32_t height = 0;      // imageHeight, taken the same way
};

// Messages the worker posts.
inline constexpr uint32_t WM_CONVERT_FINISHED = 0x401;  // wParam 0, lParam 0
inline constexpr uint32_t WM_CONVERT_STATUS = 0x402;    // wParam row, lParam code or progress

// Outcomes of one file. Any other value of a WM_CONVERT_STATUS is progress in
// permille (0 to 999: the worker never posts a value equal to a code).
enum ConvertStatus : int32_t {
    STATUS_SOURCE_READ_FAILED = 1000,
    STATUS_OUTPUT_CREATE_FAILED = 1001,
    STATUS_SET_HEAD_FAILED = 1002,
    STATUS_DONE = 1003,
    STATUS_WRITE_FAILED = 1004,
};

// Every outcome, in the order of their codes.
inline constexpr ConvertStatus kStatusCodes[] = {
    STATUS_SOURCE_READ_FAILED, STATUS_OUTPUT_CREATE_FAILED, STATUS_SET_HEAD_FAILED, STATUS_DONE,
    STATUS_WRITE_FAILED,
};

// Whether a WM_CONVERT_STATUS value is a file's outcome rather than its
// progress: every code lies at or above the first, progress below it.
inline constexpr bool IsStatusCode(int64_t value) {
    return value >= STATUS_SOURCE_READ_FAILED;
}

// Where the worker's messages go (the m_hWndNotify of the dialog or of the
// command line). Post() queues the message for the owner's thread and returns
// at once; it must never wait for that thread.
class ConvertNotifyTarget {
  public:
    virtual ~ConvertNotifyTarget() = default;
    virtual void Post(uint32_t message, int64_t wParam, int64_t lParam) = 0;
};

// The text the file list shows for a WM_CONVERT_STATUS value (UTF-8): the
// codes by name, anything else as a percentage "%.1f%%" of value / 10.
std::string StatusText(int64_t value);
