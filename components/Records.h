// The records exchanged with the source reader module and the output writer
// library. Each one is a fixed byte layout: every field at a fixed offset,
// little-endian, texts as 8-bit characters in fixed-capacity fields. The
// static_asserts below pin every offset and size; a change that moves a byte
// does not compile.
#pragma once

#include <cstddef>
#include <cstdint>

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error \
    "The component records are little-endian byte images; this build needs a little-endian target."
#endif

// ---------------------------------------------------------------------------
// SourceFileHead: the 256-byte header of a ZOVA data file, as the reader
// delivers it through GetHead(). Byte-packed. Bytes not named here are
// reserved: zero when written, ignored when read.
#pragma pack(push, 1)
struct SourceFileHead {
    char magic[4];             // 0x00 "ZOVA"
    uint8_t version;           // 0x04 format version, 1
    uint8_t code1[5];          // 0x05 raw bytes
    uint8_t reserved0A[5];     // 0x0a
    char textA[31];            // 0x0f text, ends before 0x2e
    uint8_t byte1;             // 0x2e
    uint8_t byte2;             // 0x2f
    char textC[10];            // 0x30 8-bit characters; only the first is used
    char textB[30];            // 0x3a 8-bit characters; the first 20 are used
    uint8_t reserved58[4];     // 0x58
    char timestamp1[25];       // 0x5c text, "year-month-day hour:minute:second"
    char timestamp2[25];       // 0x75 text, same shape
    uint16_t word1;            // 0x8e
    uint16_t word2;            // 0x90
    uint16_t word3;            // 0x92
    uint16_t word4;            // 0x94
    uint8_t reserved96[4];     // 0x96
    int16_t imageHeight;       // 0x9a pixels, signed
    int16_t imageWidth;        // 0x9c pixels, signed; decides the halving
    uint16_t word5;            // 0x9e
    char textD[30];            // 0xa0 text
    uint8_t code2[5];          // 0xbe raw bytes
    uint8_t reservedC3[5];     // 0xc3
    uint8_t byte3;             // 0xc8
    uint8_t reservedC9[0x37];  // 0xc9 .. 0xff
};
#pragma pack(pop)

inline constexpr char kSourceFileMagic[4] = {'Z', 'O', 'V', 'A'};
inline constexpr uint8_t kSourceFileVersion = 1;

static_assert(sizeof(SourceFileHead) == 256);
static_assert(offsetof(SourceFileHead, magic) == 0x00);
static_assert(offsetof(SourceFileHead, version) == 0x04);
static_assert(offsetof(SourceFileHead, code1) == 0x05);
static_assert(offsetof(SourceFileHead, reserved0A) == 0x0a);
static_assert(offsetof(SourceFileHead, textA) == 0x0f);
static_assert(offsetof(SourceFileHead, byte1) == 0x2e);
static_assert(offsetof(SourceFileHead, byte2) == 0x2f);
static_assert(offsetof(SourceFileHead, textC) == 0x30);
static_assert(offsetof(SourceFileHead, textB) == 0x3a);
static_assert(offsetof(SourceFileHead, reserved58) == 0x58);
static_assert(offsetof(SourceFileHead, timestamp1) == 0x5c);
static_assert(offsetof(SourceFileHead, timestamp2) == 0x75);
static_assert(offsetof(SourceFileHead, word1) == 0x8e);
static_assert(offsetof(SourceFileHead, word2) == 0x90);
static_assert(offsetof(SourceFileHead, word3) == 0x92);
static_assert(offsetof(SourceFileHead, word4) == 0x94);
static_assert(offsetof(SourceFileHead, reserved96) == 0x96);
static_assert(offsetof(SourceFileHead, imageHeight) == 0x9a);
static_assert(offsetof(SourceFileHead, imageWidth) == 0x9c);
static_assert(offsetof(SourceFileHead, word5) == 0x9e);
static_assert(offsetof(SourceFileHead, textD) == 0xa0);
static_assert(offsetof(SourceFileHead, code2) == 0xbe);
static_assert(offsetof(SourceFileHead, reservedC3) == 0xc3);
static_assert(offsetof(SourceFileHead, byte3) == 0xc8);
static_assert(offsetof(SourceFileHead, reservedC9) == 0xc9);

// ---------------------------------------------------------------------------
// FrameRange: the inclusive range of frame numbers of a source. The caller
// zero-fills it; the reader sets the two numbers.
struct FrameRange {
    int32_t firstFrame;  // 0x00
    int32_t lastFrame;   // 0x04 inclusive
    uint16_t words[4];   // 0x08 always zero from our reader
};

static_assert(sizeof(FrameRange) == 16);
static_assert(offsetof(FrameRange, firstFrame) == 0x00);
static_assert(offsetof(FrameRange, lastFrame) == 0x04);
static_assert(offsetof(FrameRange, words) == 0x08);

// ---------------------------------------------------------------------------
// UniversalTrackInfo_Ex: the 168-byte header of a ZIVI output file, handed to
// WlomfFile::SetFileHead. Byte-packed; zero-filled before it is filled.
// Bytes 0x0a-0x3f share their layout with bytes 0x10-0x45 of TrackImageJPG_.
#pragma pack(push, 1)
struct UniversalTrackInfo_Ex {
    char signature[4];  // 0x00 "zivi", no terminating zero
    uint8_t version;    // 0x04 2
    uint8_t code1[5];   // 0x05 raw bytes
    char textA[30];     // 0x0a text
    uint8_t byteA;      // 0x28
    uint8_t byteB;      // 0x29
    uint8_t byteC;      // 0x2a
    char charC;         // 0x2b
    char textB[20];     // 0x2c raw characters, no terminator added
    uint32_t value32;   // 0x40 always 0
    char date1[11];     // 0x44 "YYYY-MM-DD"
    char time1[9];      // 0x4f "hh:mm:ss"
    char date2[11];     // 0x58
    char time2[9];      // 0x63
    uint16_t word1;     // 0x6c
    uint16_t word2;     // 0x6e
    uint16_t word3;     // 0x70
    uint16_t word4;     // 0x72
    int16_t height1;    // 0x74
    int16_t width1;     // 0x76
    int16_t height2;    // 0x78
    int16_t width2;     // 0x7a
    uint16_t word5;     // 0x7c
    uint8_t gap7E[2];   // 0x7e zero
    char textD[30];     // 0x80 text
    uint8_t code2[5];   // 0x9e raw bytes
    char charE;         // 0xa3
    uint8_t byteF;      // 0xa4
    uint8_t gapA5[3];   // 0xa5 zero
};
#pragma pack(pop)

inline constexpr char kOutputSignature[4] = {'z', 'i', 'v', 'i'};
inline constexpr uint8_t kOutputVersion = 2;

static_assert(sizeof(UniversalTrackInfo_Ex) == 168);
static_assert(offsetof(UniversalTrackInfo_Ex, signature) == 0x00);
static_assert(offsetof(UniversalTrackInfo_Ex, version) == 0x04);
static_assert(offsetof(UniversalTrackInfo_Ex, code1) == 0x05);
static_assert(offsetof(UniversalTrackInfo_Ex, textA) == 0x0a);
static_assert(offsetof(UniversalTrackInfo_Ex, byteA) == 0x28);
static_assert(offsetof(UniversalTrackInfo_Ex, byteB) == 0x29);
static_assert(offsetof(UniversalTrackInfo_Ex, byteC) == 0x2a);
static_assert(offsetof(UniversalTrackInfo_Ex, charC) == 0x2b);
static_assert(offsetof(UniversalTrackInfo_Ex, textB) == 0x2c);
static_assert(offsetof(UniversalTrackInfo_Ex, value32) == 0x40);
static_assert(offsetof(UniversalTrackInfo_Ex, date1) == 0x44);
static_assert(offsetof(UniversalTrackInfo_Ex, time1) == 0x4f);
static_assert(offsetof(UniversalTrackInfo_Ex, date2) == 0x58);
static_assert(offsetof(UniversalTrackInfo_Ex, time2) == 0x63);
static_assert(offsetof(UniversalTrackInfo_Ex, word1) == 0x6c);
static_assert(offsetof(UniversalTrackInfo_Ex, word2) == 0x6e);
static_assert(offsetof(UniversalTrackInfo_Ex, word3) == 0x70);
static_assert(offsetof(UniversalTrackInfo_Ex, word4) == 0x72);
static_assert(offsetof(UniversalTrackInfo_Ex, height1) == 0x74);
static_assert(offsetof(UniversalTrackInfo_Ex, width1) == 0x76);
static_assert(offsetof(UniversalTrackInfo_Ex, height2) == 0x78);
static_assert(offsetof(UniversalTrackInfo_Ex, width2) == 0x7a);
static_assert(offsetof(UniversalTrackInfo_Ex, word5) == 0x7c);
static_assert(offsetof(UniversalTrackInfo_Ex, gap7E) == 0x7e);
static_assert(offsetof(UniversalTrackInfo_Ex, textD) == 0x80);
static_assert(offsetof(UniversalTrackInfo_Ex, code2) == 0x9e);
static_assert(offsetof(UniversalTrackInfo_Ex, charE) == 0xa3);
static_assert(offsetof(UniversalTrackInfo_Ex, byteF) == 0xa4);
static_assert(offsetof(UniversalTrackInfo_Ex, gapA5) == 0xa5);

// ---------------------------------------------------------------------------
// SourceFrame: the 184-byte record that IRlomfFile::ReadFrame fills. Three
// nested blocks, each setting its own defaults, then the JPEG reference.
// Construction (and Reset, before every read) sets the defaults in block
// order and leaves jpegSize, jpegData and the unset bytes alone.
struct FrameIntBlock {
    int32_t intA;        // 0x00
    int32_t intB;        // 0x04
    int32_t intC;        // 0x08
    uint8_t unset0C[4];  // 0x0c
    int64_t longD;       // 0x10

    FrameIntBlock() { SetDefaults(); }
    void SetDefaults() {
        intA = 0;
        intB = 0;
        intC = 0;
        longD = 0;
    }
};

struct FrameRealBlock {
    int32_t intP;        // +0x00 (frame 0x18)
    uint8_t unset04[4];  // +0x04
    double realP;        // +0x08 (frame 0x20)
    double realQ;        // +0x10
    double realR;        // +0x18
    int32_t intQ;        // +0x20 (frame 0x38)
    uint8_t unset24[4];  // +0x24
    double realS;        // +0x28 (frame 0x40)
    double realT;        // +0x30
    char charP;          // +0x38 (frame 0x50)
    char charQ;          // +0x39
    uint8_t unset3A[6];  // +0x3a

    FrameRealBlock() { SetDefaults(); }
    void SetDefaults() {
        intP = 0;
        realP = 0.0;
        realQ = 0.0;
        realR = 0.0;
        intQ = 0;
        realS = 0.0;
        realT = 0.0;
        charP = ' ';
        charQ = ' ';
    }
};

struct FrameTextBlock {
    char textA[30];  // +0x00 (frame 0x58) zero-terminated text
    char textB[30];  // +0x1e (frame 0x76)
    uint8_t byteA;   // +0x3c (frame 0x94)
    uint8_t byteB;   // +0x3d
    uint8_t byteC;   // +0x3e
    char textC[10];  // +0x3f (frame 0x97)

    FrameTextBlock() { SetDefaults(); }
    void SetDefaults() {
        for (char& c : textA)
            c = 0;
        for (char& c : textB)
            c = 0;
        byteA = 0;
        byteB = 0;
        byteC = 0;
        for (char& c : textC)
            c = 0;
    }
};

struct SourceFrame {
    FrameIntBlock ints;             // 0x00
    FrameRealBlock reals;           // 0x18
    FrameTextBlock texts;           // 0x58
    uint8_t unsetA1[7];             // 0xa1
    uint32_t jpegSize;              // 0xa8 set by ReadFrame
    uint8_t unsetAC[4];             // 0xac
    const unsigned char* jpegData;  // 0xb0 set by ReadFrame; owned by the reader

    SourceFrame() = default;  // the blocks set their defaults; the rest stays as it was
    // Sets the defaults again, exactly as construction does.
    void Reset() {
        ints.SetDefaults();
        reals.SetDefaults();
        texts.SetDefaults();
    }
};

// Bytes 0x00-0xa7 of a SourceFrame: the frame's values, without the JPEG
// reference. This is the part a ZOVA frame block carries.
inline constexpr size_t kSourceFrameValueBytes = 0xa8;

static_assert(sizeof(FrameIntBlock) == 24);
static_assert(sizeof(FrameRealBlock) == 64);
static_assert(sizeof(FrameTextBlock) == 73);
static_assert(sizeof(SourceFrame) == 184);
static_assert(alignof(SourceFrame) == 8);
static_assert(offsetof(SourceFrame, ints) == 0x00);
static_assert(offsetof(SourceFrame, ints.intA) == 0x00);
static_assert(offsetof(SourceFrame, ints.intB) == 0x04);
static_assert(offsetof(SourceFrame, ints.intC) == 0x08);
static_assert(offsetof(SourceFrame, ints.unset0C) == 0x0c);
static_assert(offsetof(SourceFrame, ints.longD) == 0x10);
static_assert(offsetof(SourceFrame, reals) == 0x18);
static_assert(offsetof(SourceFrame, reals.intP) == 0x18);
static_assert(offsetof(SourceFrame, reals.unset04) == 0x1c);
static_assert(offsetof(SourceFrame, reals.realP) == 0x20);
static_assert(offsetof(SourceFrame, reals.realQ) == 0x28);
static_assert(offsetof(SourceFrame, reals.realR) == 0x30);
static_assert(offsetof(SourceFrame, reals.intQ) == 0x38);
static_assert(offsetof(SourceFrame, reals.unset24) == 0x3c);
static_assert(offsetof(SourceFrame, reals.realS) == 0x40);
static_assert(offsetof(SourceFrame, reals.realT) == 0x48);
static_assert(offsetof(SourceFrame, reals.charP) == 0x50);
static_assert(offsetof(SourceFrame, reals.charQ) == 0x51);
static_assert(offsetof(SourceFrame, reals.unset3A) == 0x52);
static_assert(offsetof(SourceFrame, texts) == 0x58);
static_assert(offsetof(SourceFrame, texts.textA) == 0x58);
static_assert(offsetof(SourceFrame, texts.textB) == 0x76);
static_assert(offsetof(SourceFrame, texts.byteA) == 0x94);
static_assert(offsetof(SourceFrame, texts.byteB) == 0x95);
static_assert(offsetof(SourceFrame, texts.byteC) == 0x96);
static_assert(offsetof(SourceFrame, texts.textC) == 0x97);
static_assert(offsetof(SourceFrame, unsetA1) == 0xa1);
static_assert(offsetof(SourceFrame, jpegSize) == 0xa8);
static_assert(offsetof(SourceFrame, unsetAC) == 0xac);
static_assert(offsetof(SourceFrame, jpegData) == 0xb0);

// ---------------------------------------------------------------------------
// TrackImageJPG_: the 80-byte image record handed to WlomfFile::SaveImage.
// Zero-filled before every frame. With 8-byte pointers jpegData takes bytes
// 0x00-0x07 (the 32-bit layout's jpegData and reserved); on disk those bytes
// are written as zero. Every other field keeps its 32-bit offset.
struct TrackImageJPG_ {
    const unsigned char* jpegData;  // 0x00 the JPEG to store
    int32_t intA;                   // 0x08
    uint16_t shortB;                // 0x0c low 16 bits of intB
    uint16_t shortC;                // 0x0e low 16 bits of intC
    char textA[30];                 // 0x10 text
    uint8_t byteA;                  // 0x2e
    uint8_t byteB;                  // 0x2f
    uint8_t byteC;                  // 0x30
    char charC;                     // 0x31
    char textB[20];                 // 0x32 raw bytes, no terminator added
    uint8_t unused46[2];            // 0x46 stays 0
    uint32_t intD;                  // 0x48 low 32 bits of longD
    uint32_t jpegSize;              // 0x4c bytes at jpegData
};

// Bytes 0x00-0x07: the pointer in memory, zeros on disk.
inline constexpr size_t kImageRecordPointerBytes = 8;

static_assert(sizeof(TrackImageJPG_) == 80);
static_assert(sizeof(void*) == 8, "the 64-bit record layout needs 8-byte pointers");
static_assert(offsetof(TrackImageJPG_, jpegData) == 0x00);
static_assert(offsetof(TrackImageJPG_, intA) == 0x08);
static_assert(offsetof(TrackImageJPG_, shortB) == 0x0c);
static_assert(offsetof(TrackImageJPG_, shortC) == 0x0e);
static_assert(offsetof(TrackImageJPG_, textA) == 0x10);
static_assert(offsetof(TrackImageJPG_, byteA) == 0x2e);
static_assert(offsetof(TrackImageJPG_, byteB) == 0x2f);
static_assert(offsetof(TrackImageJPG_, byteC) == 0x30);
static_assert(offsetof(TrackImageJPG_, charC) == 0x31);
static_assert(offsetof(TrackImageJPG_, textB) == 0x32);
static_assert(offsetof(TrackImageJPG_, unused46) == 0x46);
static_assert(offsetof(TrackImageJPG_, intD) == 0x48);
static_assert(offsetof(TrackImageJPG_, jpegSize) == 0x4c);

// The 54-byte group that the output header and the image record share.
static_assert(offsetof(UniversalTrackInfo_Ex, textB) + 20 -
                  offsetof(UniversalTrackInfo_Ex, textA) ==
              offsetof(TrackImageJPG_, textB) + 20 - offsetof(TrackImageJPG_, textA));
