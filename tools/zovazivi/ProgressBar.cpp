/*
 * Show draws the line only when enabled, returning to its start and erasing it first; Clear erases
 * it only after a Show, and the destructor calls Clear.
 */
#include "tools/zovazivi/ProgressBar.h"

#include <cstdint>
#include <cstdio>

#include "engine/TextEscape.h"

void ProgressBar::Show(size_t n, size_t count, int64_t permille, const std::string& text) {
    if (!enabled_)
        return;
    constexpr int64_t kWidth = 30;
    // At permille 500 the 30-wide bar gets 15 '#' followed by 15 '.'.
    std::string bar(static_cast<size_t>(permille * kWidth / 1000), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r\033[K[%zu/%zu] [%s] %s", n, count, bar.c_str(),
                 EscapedText(text).c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::Clear() {
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}
