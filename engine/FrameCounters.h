// What the frames of a file, or of many files, came to: the one counter type
// of the frame loop, a file's outcome, the command line's summaries and the
// dialog's end box.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct FrameCounters {
    uint64_t saved = 0;       // frames stored by SaveImage (in a committed pair, for a file)
    uint64_t skipped = 0;     // frame numbers without a frame in the source
    uint64_t unreadable = 0;  // frames whose block could not be read (damaged)
    uint64_t fullSize = 0;    // frames of a halved job stored with their source JPEG
    uint64_t damaged = 0;     // frames halved from a JPEG that decoded with a warning

    // The counts in the order above, for code that treats them alike.
    static constexpr size_t kCount = 5;
    std::array<uint64_t*, kCount> All() {
        return {&saved, &skipped, &unreadable, &fullSize, &damaged};
    }
    std::array<uint64_t, kCount> Values() const {
        return {saved, skipped, unreadable, fullSize, damaged};
    }

    // Frames that were lost or need a look: unreadable, kept at full size or
    // damaged.
    bool NeedALook() const { return unreadable != 0 || fullSize != 0 || damaged != 0; }

    // Adds `more`, count by count; a sum that would pass the largest value
    // stays there. Returns a bit per count (in the order above) that stayed.
    unsigned Add(const FrameCounters& more);
};

inline unsigned FrameCounters::Add(const FrameCounters& more) {
    unsigned stayed = 0;
    const std::array<uint64_t, kCount> add = more.Values();
    const std::array<uint64_t*, kCount> to = All();
    for (size_t i = 0; i < kCount; ++i) {
        if (__builtin_add_overflow(*to[i], add[i], to[i])) {
            *to[i] = UINT64_MAX;
            stayed |= 1u << i;
        }
    }
    return stayed;
}
