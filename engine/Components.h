// How the engine reaches the two components. The real factories by default;
// tests that must force a call order or a failure put scripted ones here.
#pragma once

#include <functional>

#include "components/OutputWriter.h"
#include "components/SourceReader.h"

struct ComponentFactories {
    std::function<int(IRlomfFile**)> createReader = ZIVI_CreateReaderLomFile;
    std::function<WlomfFile*(const char*, const char*, const WriterContext&)> createWriter =
        CreateWriterIn;
    std::function<void(const char*, const WriterContext&)> sweepFolder = SweepOutputFolder;
};
