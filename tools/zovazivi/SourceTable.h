// The sources that `report` meets in the result lines, one small record
// each, found by their exact path bytes. Memory: the path bytes and about a
// hundred bytes per source, however many lines name it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/FrameCounters.h"
#include "tools/zovazivi/ResultLine.h"

// What the latest line of one source says, in the bytes the report needs.
struct SourceRecord {
    const char* key = nullptr;  // the path bytes, kept by the table
    uint32_t keyLength = 0;
    uint8_t text = 0;            // the line's text, by number (the report's own table)
    uint8_t skipped : 1 = 0;     // the latest line skipped the source
    uint8_t converted : 1 = 0;   // some line converted it (status 1003, not skipped)
    uint8_t listed : 1 = 0;      // the --sources list names it
    uint8_t onlyListed : 1 = 0;  // the list names it, no line does
    int64_t status = 0;
    // The frames that count: those of the latest line, or, when the latest
    // line skipped the source, those of the latest line that converted it.
    // The five counts of a line (FrameCounters::Values), nothing more: the
    // report reads no other.
    std::array<uint64_t, FrameCounters::kCount> frames{};
    uint64_t bytesIn = 0, bytesOut = 0;  // of the latest line
    uint64_t lineAt = 0;                 // the latest line, numbered over all files from 1
    uint64_t framesAt = 0;               // the line that `frames` come from
};

// Records in the order their sources were first met.
class SourceTable {
  public:
    // The longest path a record can hold.
    static constexpr size_t kMaxKey = UINT32_MAX;

    size_t size() const { return records_.size(); }
    SourceRecord& operator[](size_t number) { return records_[number]; }
    const SourceRecord& operator[](size_t number) const { return records_[number]; }
    static std::string_view Key(const SourceRecord& record) {
        return {record.key, record.keyLength};
    }

    // The number of the record of `key` (at most kMaxKey bytes), made with
    // its key and nothing else when there was none; `added` says which.
    size_t FindOrAdd(std::string_view key, bool& added);

  private:
    static size_t Hash(std::string_view key);
    // The slot that holds the record of `key`, or the empty one where it goes.
    size_t SlotOf(std::string_view key, size_t hash) const;
    void Grow();
    const char* Keep(std::string_view key);

    std::deque<SourceRecord> records_;
    std::vector<uint32_t> slots_;  // a record's number + 1, 0 when empty; at most 70 % are used
    std::vector<std::unique_ptr<char[]>> blocks_;  // the keys' bytes
    char* blockNext_ = nullptr;
    size_t blockFree_ = 0;
};
