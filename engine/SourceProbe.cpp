#include "engine/SourceProbe.h"

#include <cstdio>

#include "engine/ComponentOwners.h"
#include "engine/JpegHalving.h"

bool ProbeSourceFile(ConvertJob& job, const ComponentFactories& components) {
    ReaderOwner reader;
    components.createReader(reader.Receive());
    if (reader->OpenFile(NarrowPath(job.dataPath).get(), NarrowPath(job.indexPath).get(), 0) != 1)
        return false;
    reader.MarkOpen();
    const SourceFileHead* head = reader->GetHead();
    job.width = head->imageWidth;
    job.height = head->imageHeight;
    return true;
}

std::string SizeText(int width, int height) {
    char text[96];
    if (IsHalvedWidth(width)) {
        std::snprintf(text, sizeof text, "%d X %d ->(%d X %d )", width, height, width / 2,
                      height / 2);
    } else {
        std::snprintf(text, sizeof text, "%d X %d", width, height);
    }
    return text;
}
