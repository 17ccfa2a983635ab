#pragma once

// Which time-zone rules the plugins of a runner see. The runner never writes standard error, so
// a host learns here which zone files it hands ICU and why.

#include <zov/PluginClientExport.h>
#include <zov/RunnerSettings.h>

#include <string>

namespace zov::client {

struct ZoneData {
    // The folder of ICU zone files the runner reads; empty: ICU's own data, of tz 2022e.
    std::string folder;
    // Their tz release, such as "2026f"; empty when it cannot be read.
    std::string release;
    // Whether they are the files zov-update-zones made from the machine's tz database as it is
    // now, whose rules are those of the C library.
    bool generated = false;
    // When they are not, why not: ICU_TIMEZONE_FILES_DIR names a folder, the generated files
    // are missing or broken (the runner then reads the shipped ones), or they were made from an
    // older release than the machine's tz database holds now.
    std::string reason;
};

// The zone data of the runner that `runner` starts, as that runner chooses it: the folder that
// ICU_TIMEZONE_FILES_DIR names, else the files made from the machine's tz database when all four
// are sound, else the ones installed with the runtime. A runner started through a wrapper is
// looked for beside the wrapper. Throws std::system_error, as a call does, when no runner is
// found.
ZOV_PLUGIN_CLIENT_EXPORT ZoneData runnerZoneData(const RunnerSettings& runner = {});

} // namespace zov::client
