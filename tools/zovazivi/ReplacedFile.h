// A file that takes the place of whatever stands under its name only once it
// is complete: it is written under a hidden temporary name in the same folder
// (".NAME.PID-N.part", or ".zovazivi.PID-N.part" for a very long NAME) and
// renamed over NAME by Commit. Until then the name keeps what it had; a file
// never committed leaves nothing behind.
#pragma once

#include <cstddef>
#include <string>

#include "components/Fd.h"

class ReplacedFile {
  public:
    ReplacedFile() = default;
    ~ReplacedFile();  // removes the temporary unless committed
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Creates the temporary for `path` (mode 0666 less the umask). False with
    // `error` when it cannot be created.
    bool Open(const std::string& path, std::string& error);
    // Buffered; the first failure sticks and Commit reports it.
    void Write(const void* data, size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Writes out what is buffered, closes, and renames the temporary over the
    // name. False with `error` (and the temporary removed) on any failure.
    bool Commit(std::string& error);

  private:
    bool Flush();
    void WriteAll(const char* data, size_t size);
    void Remove();

    fileio::Fd fd_;
    std::string path_;
    std::string temporary_;  // empty once renamed or removed
    std::string buffer_;
    std::string error_;  // the first failure
};

// Writes `size` bytes as the whole of `path` through a ReplacedFile.
bool ReplaceFile(const std::string& path, const void* data, size_t size, std::string& error);
