// Little-endian reads and writes over a span of bytes, bounds-checked with a
// sticky flag: a step past the end clears Ok(), after which every read yields
// zeros and every write stores nothing. A caller checks Ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class ByteReader {
  public:
    explicit ByteReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    uint16_t U16() { return static_cast<uint16_t>(Load(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Load(4)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() { return Load(8); }
    // Fills `out` with the next bytes as they stand.
    void Raw(std::span<unsigned char> out) {
        const unsigned char* p = Take(out.size());
        if (out.empty())
            return;
        if (p != nullptr)
            std::memcpy(out.data(), p, out.size());
        else
            std::memset(out.data(), 0, out.size());
    }
    // The next `n` bytes in place; empty past the end.
    std::span<const unsigned char> View(size_t n) {
        const unsigned char* p = Take(n);
        return p != nullptr ? std::span<const unsigned char>(p, n)
                            : std::span<const unsigned char>();
    }

    bool Ok() const { return ok_; }
    size_t Offset() const { return at_; }
    size_t Left() const { return bytes_.size() - at_; }

  private:
    const unsigned char* Take(size_t n) {
        if (!ok_ || Left() < n) {
            ok_ = false;
            return nullptr;
        }
        const unsigned char* p = bytes_.data() + at_;
        at_ += n;
        return p;
    }
    uint64_t Load(size_t n) {
        const unsigned char* p = Take(n);
        uint64_t v = 0;
        if (p != nullptr)
            for (size_t i = n; i-- > 0;)
                v = v << 8 | p[i];
        return v;
    }

    std::span<const unsigned char> bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

class ByteWriter {
  public:
    explicit ByteWriter(std::span<unsigned char> bytes) : bytes_(bytes) {}

    void U16(uint16_t v) { Store(v, 2); }
    void U32(uint32_t v) { Store(v, 4); }
    void I32(int32_t v) { Store(static_cast<uint32_t>(v), 4); }
    void U64(uint64_t v) { Store(v, 8); }
    void Raw(std::span<const unsigned char> in) {
        unsigned char* p = Take(in.size());
        if (p != nullptr && !in.empty())
            std::memcpy(p, in.data(), in.size());
    }

    bool Ok() const { return ok_; }
    size_t Offset() const { return at_; }
    size_t Left() const { return bytes_.size() - at_; }

  private:
    unsigned char* Take(size_t n) {
        if (!ok_ || Left() < n) {
            ok_ = false;
            return nullptr;
        }
        unsigned char* p = bytes_.data() + at_;
        at_ += n;
        return p;
    }
    void Store(uint64_t v, size_t n) {
        unsigned char* p = Take(n);
        if (p != nullptr)
            for (size_t i = 0; i < n; ++i, v >>= 8)
                p[i] = static_cast<unsigned char>(v & 0xff);
    }

    std::span<unsigned char> bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};
