// The call-script reader and writer behind the engine's component factories,
// and batches of jobs for them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/Components.h"
#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"
#include "engine/PathText.h"
#include "support/CallLog.h"
#include "support/CallScriptReader.h"
#include "support/CallScriptWriter.h"
#include "support/LoggingTarget.h"
#include "support/SourceScript.h"

// Factories over a table of scripts; a source with no script fails to open.
struct CallScriptComponents {
    std::map<std::string, SourceScript> scripts;
    CallLog log;

    ComponentFactories Factories() {
        return ComponentFactories{
            [this](IRlomfFile** reader) {
                log.Add("create");
                *reader = new CallScriptReader(scripts, log);
                return 1;
            },
            [this](const char* dataPath, const char* indexPath,
                   const WriterContext&) -> WlomfFile* {
                log.Add(std::string("CreateWriter ") + dataPath + " " + indexPath);
                // The script of the source whose base name the output carries.
                std::string base = dataPath;
                base = base.substr(base.find_last_of('/') + 1);
                base = base.substr(0, base.find_last_of('.'));
                for (auto& [path, script] : scripts) {
                    std::string name = path.substr(path.find_last_of('/') + 1);
                    if (name.substr(0, name.find_last_of('.')) == base) {
                        script.MaybeThrow("CreateWriter");
                        return script.writerNull ? nullptr : new CallScriptWriter(script, log);
                    }
                }
                return new CallScriptWriter(fallback_, log);
            },
            [](const char*, const WriterContext&) {},
        };
    }

  private:
    SourceScript fallback_;
};

// A job for the scripted source /src/NAME.zova and its index /src/NAME.zoi.
inline ConvertJob ScriptedJob(const std::string& name) {
    ConvertJob job;
    job.dataPath = L"/src/" + Utf8ToWide(name) + L".zova";
    job.indexPath = L"/src/" + Utf8ToWide(name) + L".zoi";
    return job;
}

// Hands `jobs` to `engine` as rows 0, 1, ..., with the output folder /out
// and messages going to `target`.
inline void LoadJobs(ConvertEngine& engine, std::vector<ConvertJob>& jobs,
                     ConvertNotifyTarget& target) {
    engine.m_outputDir = L"/out";
    engine.m_hWndNotify = &target;
    engine.m_jobs.clear();
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].row = static_cast<int32_t>(i);
        engine.m_jobs.push_back(&jobs[i]);
    }
}
