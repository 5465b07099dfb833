/*
 * Rewrites, in place, the checksums and recorded sizes of a ZOVA or ZIVI data/index pair whose
 * bytes a test has changed, so that the readers' CRC and size checks pass and the checks behind
 * them run. Each function walks the whole entries that follow the index head and decodes each one
 * from its bytes. It skips any entry whose range falls outside the data, and recomputes the CRC it
 * covers: the block head's CRC over the block's values for ZOVA, or the entry's CRC over its
 * record and JPEG for ZIVI. Last, it decodes the index head, sets the data size and the CRCs, and
 * encodes the head back over the start of the index.
 */
#include "support/Reseal.h"

#include <span>

#include "components/FileIO.h"
#include "components/Formats.h"
#include "components/ZiviFormat.h"
#include "components/ZovaFormat.h"

void ResealZova(Bytes& data, Bytes& index) {
    // An index too short to hold its head is left as it is, and so is the data.
    if (index.size() < kZovaIndexHeadSize)
        return;
    // Trailing bytes that do not fill a whole entry stay out of the table and out of the table
    // CRC.
    const size_t entries = (index.size() - kZovaIndexHeadSize) / kZovaIndexEntrySize;
    const std::span<unsigned char> table(index.data() + kZovaIndexHeadSize,
                                         entries * kZovaIndexEntrySize);
    ByteReader tableIn(table);
    for (size_t i = 0; i < entries; ++i) {
        const ZovaIndexEntry e = ZovaIndexEntry::Decode(tableIn);
        // The offset is checked first, so the subtraction cannot wrap, and the length is compared
        // with the room that is left, so offset plus length cannot overflow. Blocks shorter than a
        // block head are skipped.
        if (e.blockLength < kZovaBlockHeadSize || e.blockOffset > data.size() ||
            e.blockLength > data.size() - e.blockOffset)
            continue;
        const std::span<unsigned char> block(data.data() + e.blockOffset, e.blockLength);
        ByteReader blockIn(block);
        ZovaBlockHead head = ZovaBlockHead::Decode(blockIn);
        head.crc = fileio::Crc32(0, block.data() + kZovaBlockValuesOffset,
                                 block.size() - kZovaBlockValuesOffset);
        // The head is encoded back over the start of the block, inside data.
        ByteWriter blockOut(block);
        head.Encode(blockOut);
    }
    ByteReader headIn(index);
    ZovaIndexHead head = ZovaIndexHead::Decode(headIn);
    head.dataSize = data.size();
    head.tableCrc = fileio::Crc32(0, table.data(), table.size());
    ByteWriter headOut(index);
    head.Encode(headOut);
}

void ResealZivi(Bytes& data, Bytes& index) {
    if (index.size() < kZiviIndexHeadSize)
        return;
    const size_t entries = (index.size() - kZiviIndexHeadSize) / kZiviIndexEntrySize;
    const std::span<unsigned char> table(index.data() + kZiviIndexHeadSize,
                                         entries * kZiviIndexEntrySize);
    for (size_t i = 0; i < entries; ++i) {
        const std::span<unsigned char> bytes =
            table.subspan(i * kZiviIndexEntrySize, kZiviIndexEntrySize);
        ByteReader entryIn(bytes);
        ZiviIndexEntry e = ZiviIndexEntry::Decode(entryIn);
        // Widened to 64 bits before the add, so that a huge jpegSize cannot wrap.
        const uint64_t length = uint64_t{kZiviRecordSize} + e.jpegSize;
        if (e.offset > data.size() || length > data.size() - e.offset)
            continue;
        e.crc = fileio::Crc32(0, data.data() + e.offset, static_cast<size_t>(length));
        // The new CRC goes back into the table bytes before the table CRC is taken, so the table
        // CRC covers it.
        ByteWriter entryOut(bytes);
        e.Encode(entryOut);
    }
    ByteReader headIn(index);
    ZiviIndexHead head = ZiviIndexHead::Decode(headIn);
    head.dataSize = data.size();
    // Data shorter than a header keeps the old header CRC.
    if (data.size() >= kZiviHeadSize)
        head.headCrc = fileio::Crc32(0, data.data(), kZiviHeadSize);
    head.tableCrc = fileio::Crc32(0, table.data(), table.size());
    ByteWriter headOut(index);
    head.Encode(headOut);
}
