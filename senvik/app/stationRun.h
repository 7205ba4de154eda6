#pragma once

#include <memory>
#include <optional>
#include <string>

#include "senvik/core/constants.h"
#include "senvik/core/profile/profile.h"
#include "senvik/core/station/stationPlan.h"
#include "senvik/core/station/stationResult.h"

// One run of the production-line station: connect to the chip, prepare it as the plan says,
// measure every channel hands off and touched, judge, keep the evidence in the results folder and
// publish the result through the broker (the folder is the spool: results that could not be
// published yet are published first, in order).
struct StationOptions {
    StationPlan plan;
    std::optional<Profile::Data> profile;  // the plan's profile, read by the command
    std::string profile_hash;              // SHA-256 of the profile file, hex
    SourceType source = SourceType::serial;
    std::string port;      // device path, or host for a socket
    double speed = 0;      // baud rate, or TCP port for a socket
    std::string serial;    // board serial
    std::string results = "results";
    std::string broker;    // mqtt://HOST:PORT or mqtts://...; empty: no publishing
    std::string ca_file, user, password;
    double broker_wait_s = 10;  // how long the end waits for the broker to take the results
    bool quiet = false;
};

class StationRun {
public:
    explicit StationRun(StationOptions options);
    ~StationRun();
    // Runs the whole station and returns the exit code (0 PASS, 1 FAIL, 2 ERROR, 3 ABORTED).
    int run();
    const StationResult& result() const { return result_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    StationResult result_;
};

// Installed by the command: Ctrl+C (SIGINT) and SIGTERM ask the running station to abort.
void station_install_abort_handler();
