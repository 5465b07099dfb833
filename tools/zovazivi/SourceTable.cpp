/*
 * Finds records by their exact key bytes through an open-addressing hash table with linear
 * probing. slots_ holds each record's number plus one, and records_ holds the records in a deque,
 * so a record never moves as more are added. Key bytes are copied into shared blocks, so a record
 * keeps only a pointer and a length. FindOrAdd grows the table before it would pass 70 % use and
 * then probes for the key.
 */
#include "tools/zovazivi/SourceTable.h"

#include <cstring>
#include <functional>

namespace {

// Keys are packed into 1 MiB blocks, and a key longer than a quarter block gets a block of its
// own.
constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

size_t SourceTable::Hash(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

size_t SourceTable::SlotOf(std::string_view key, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    // The mask works because the slot count is a power of two (1024, then doubled each time), and
    // the loop ends because growth keeps at least 30 % of the slots empty.
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t entry = slots_[slot];
        if (entry == 0 || Key(records_[entry - 1]) == key)
            return slot;
    }
}

void SourceTable::Grow() {
    std::vector<uint32_t> old = std::move(slots_);
    // Records stay where they are; only their numbers are placed again. The keys are distinct, so
    // probing for each one stops only at an empty slot.
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), 0);
    for (const uint32_t entry : old) {
        if (entry != 0)
            slots_[SlotOf(Key(records_[entry - 1]), Hash(Key(records_[entry - 1])))] = entry;
    }
}

const char* SourceTable::Keep(std::string_view key) {
    // An empty key gets a literal rather than block space, and its record's length is 0.
    if (key.empty())
        return "";
    if (key.size() > kBlockBytes / 4) {
        // A long key has a block of its own.
        blocks_.push_back(std::make_unique<char[]>(key.size()));
        // For example, a 300 KiB key gets a block of exactly its size, and the current small-key
        // block stays open for later keys.
        std::memcpy(blocks_.back().get(), key.data(), key.size());
        return blocks_.back().get();
    }
    if (key.size() > blockFree_) {
        blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
        blockNext_ = blocks_.back().get();
        blockFree_ = kBlockBytes;
    }
    char* kept = blockNext_;
    std::memcpy(kept, key.data(), key.size());
    blockNext_ += key.size();
    blockFree_ -= key.size();
    return kept;
}

size_t SourceTable::FindOrAdd(std::string_view key, bool& added) {
    // This grows when one more record would pass 70 %. The first call grows from 0 to 1024 slots.
    // With 1024 slots, adding the 717th record (7170 > 7168) grows the table to 2048 first.
    if (10 * (records_.size() + 1) > 7 * slots_.size())
        Grow();
    const size_t slot = SlotOf(key, Hash(key));
    added = slots_[slot] == 0;
    if (!added)
        return slots_[slot] - 1;
    SourceRecord& record = records_.emplace_back();
    record.key = Keep(key);
    record.keyLength = static_cast<uint32_t>(key.size());
    slots_[slot] = static_cast<uint32_t>(records_.size());
    return records_.size() - 1;
}

static_assert(sizeof(SourceRecord) <= 96, "a record stays small: the report keeps one per source");
