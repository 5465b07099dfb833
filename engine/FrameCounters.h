// What the frames of a file, or of many files, came to: the one counter type
// of the frame loop, a file's outcome, the command line's summaries and the
// dialog's end box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/FullSizeReason.h"

// Adds `value` to `to`; a sum that would pass the largest value stays there,
// and then true is returned.
inline bool AddSaturating(uint64_t& to, uint64_t value) {
    if (!__builtin_add_overflow(to, value, &to))
        return false;
    to = UINT64_MAX;
    return true;
}

struct FrameCounters {
    uint64_t saved = 0;       // frames stored by SaveImage (in a committed pair, for a file)
    uint64_t skipped = 0;     // frame numbers without a frame in the source
    uint64_t unreadable = 0;  // frames whose block could not be read (damaged)
    uint64_t fullSize = 0;    // frames of a halved job stored with their source JPEG
    uint64_t damaged = 0;     // frames halved from a JPEG that decoded with a warning
    // fullSize by the reason each frame was kept at full size, indexed by
    // FullSizeReason; together they make fullSize.
    std::array<uint64_t, kFullSizeReasons> fullSizeBy{};

    // The five counts above (not fullSizeBy) in their order, for code that
    // treats them alike.
    static constexpr size_t kCount = 5;
    std::array<uint64_t*, kCount> All() {
        return {&saved, &skipped, &unreadable, &fullSize, &damaged};
    }
    std::array<uint64_t, kCount> Values() const {
        return {saved, skipped, unreadable, fullSize, damaged};
    }
    // The counters of five such values (fullSizeBy all zero: not known).
    static FrameCounters Of(const std::array<uint64_t, kCount>& values) {
        FrameCounters counters;
        const std::array<uint64_t*, kCount> to = counters.All();
        for (size_t i = 0; i < kCount; ++i)
            *to[i] = values[i];
        return counters;
    }

    // One more frame kept at full size, for `reason`.
    void CountFullSize(FullSizeReason reason) {
        ++fullSize;
        ++fullSizeBy[IndexOf(reason)];
    }

    // Frames that were lost or need a look: unreadable, kept at full size or
    // damaged.
    bool NeedALook() const { return unreadable != 0 || fullSize != 0 || damaged != 0; }

    // Adds `more`, count by count, fullSizeBy included; a sum that would pass
    // the largest value stays there. Returns a bit per count of All() that
    // stayed.
    unsigned Add(const FrameCounters& more);
};

inline unsigned FrameCounters::Add(const FrameCounters& more) {
    unsigned stayed = 0;
    const std::array<uint64_t, kCount> values = more.Values();
    const std::array<uint64_t*, kCount> to = All();
    for (size_t i = 0; i < kCount; ++i) {
        if (AddSaturating(*to[i], values[i]))
            stayed |= 1u << i;
    }
    for (size_t r = 0; r < kFullSizeReasons; ++r)
        AddSaturating(fullSizeBy[r], more.fullSizeBy[r]);
    return stayed;
}
