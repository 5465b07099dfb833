/*
 * Fills a job's image width and height from the header that a reader component returns for its
 * source, and formats the size text the file list shows, adding the halved size when IsHalvedWidth
 * says so.
 */
#include "engine/SourceProbe.h"

#include <cstdio>

#include "engine/ComponentOwners.h"
#include "engine/JpegHalving.h"

bool ProbeSourceFile(ConvertJob& job, const ComponentFactories& components) {
    try {
        ReaderOwner reader;
        components.createReader(reader.Receive());
        // The NarrowPath temporaries live until the end of this full expression, so both narrow
        // paths outlive the OpenFile call.
        if (!reader || reader->OpenFile(NarrowPath(job.dataPath).get(),
                                        NarrowPath(job.indexPath).get(), 0) != 1)
            return false;
        // Marked only after OpenFile returned 1, the case in which the header says CloseFile is
        // called.
        reader.MarkOpen();
        const SourceFileHead* head = reader->GetHead();
        if (head == nullptr)
            return false;
        job.width = head->imageWidth;
        job.height = head->imageHeight;
        return true;
    } catch (...) {  // no memory, or a fault of the reader: nothing was read
        return false;
    }
}

std::string SizeText(int width, int height) {
    char text[96];
    if (IsHalvedWidth(width)) {
        std::snprintf(text, sizeof text, "%d X %d ->(%d X %d )", width, height,
                      HalvedSize(width, width), HalvedSize(width, height));
    } else {
        std::snprintf(text, sizeof text, "%d X %d", width, height);
    }
    return text;
}
