#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>

// What the components do for one source (keyed by its narrow data path) and
// its output pair.
struct SourceScript {
    int openResult = 1;
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
    int16_t imageWidth = 1920;
    int16_t imageHeight = 1080;
    std::function<int(int)> readResult = [](int) { return 1; };  // by frame number
    bool writerNull = false;
    int setHeadResult = 1;
    int failingSave = 0;  // SaveImage call (1-based) that returns -1; 0: none
    int finalResult = 1;
    // Called inside ReadFrame, before it returns (for instance to cancel).
    std::function<void(int)> onRead;
    // The call that throws std::bad_alloc instead of returning: a log entry
    // ("ReadFrame 3") or the name of a call ("OpenFile", "CreateWriter").
    std::string throwIn;

    void MaybeThrow(const std::string& entry) const {
        if (!throwIn.empty() && (entry == throwIn || entry.rfind(throwIn + " ", 0) == 0))
            throw std::bad_alloc();
    }
};
