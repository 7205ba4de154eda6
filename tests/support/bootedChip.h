#pragma once

// What a chip at its usual boot values reports, as a mirror of its own: for the tests of the
// profiles, the read-back and the session.

#include <map>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include "senvik/core/protocol/configMirror.h"

namespace testsupport {

inline Fields cf_record(int channel, const std::string& key, const std::string& type, const std::string& value)
{
    return {"cf", "10", std::to_string(channel), key, type, value};
}

// Every value a profile holds, reported; `changes` go over the boot values ("refh" -> 1, or
// "threshold_ratio:3" -> 0.029 for a channel's value); `unreported` are left out ("refl", "slope:5").
inline ConfigMirror booted_chip(const std::map<std::string, double>& changes = {},
                                const std::set<std::string>& unreported = {})
{
    ConfigMirror mirror;
    const std::map<std::string, long long> globals{
        {"sleep_cycle", 15}, {"meas_times", 500}, {"refh", 3},        {"refl", 0},         {"atten", 2},
        {"pad_conn", 1},     {"enable_denoise", 0}, {"grade", 0},     {"cap_level", 0},    {"enable_filter", 0},
        {"mode", 2},         {"debounce_cnt", 1}, {"noise_thr", 0},   {"jitter_step", 4},  {"smh_lvl", 1},
        {"enable_interrupt", 0}, {"interrupt_mask", 0}};
    const auto find = [&](const std::string& name) {
        const auto it = changes.find(name);
        return it == changes.end() ? std::optional<double>() : std::optional<double>(it->second);
    };
    for (const auto& [key, value] : globals) {
        if (unreported.count(key)) continue;
        const auto changed = find(key);
        mirror.apply(cf_record(-1, key, "int", std::to_string(changed ? static_cast<long long>(*changed) : value)));
    }
    for (int ch = 0; ch < ConfigMirror::channel_slots; ++ch) {
        const std::string c = ":" + std::to_string(ch);
        if (!unreported.count("slope" + c))
            mirror.apply(cf_record(ch, "slope", "uint", std::to_string(static_cast<long long>(find("slope" + c).value_or(7)))));
        if (!unreported.count("opt" + c))
            mirror.apply(cf_record(ch, "opt", "uint", std::to_string(static_cast<long long>(find("opt" + c).value_or(0)))));
        if (!unreported.count("threshold_ratio" + c))
            mirror.apply(cf_record(ch, "threshold_ratio", "float", std::to_string(find("threshold_ratio" + c).value_or(0.02))));
    }
    return mirror;
}

}  // namespace testsupport

namespace testsupport {

// The chip's report of every value of `mirror`, as the lines it prints ("cf,10,-1,refh,int,3").
inline std::vector<std::string> report_lines(const ConfigMirror& mirror)
{
    std::vector<std::string> out;
    const auto type = [](const ConfigValue& v) { return std::holds_alternative<double>(v) ? "float" : "int"; };
    for (const std::string& key : mirror.keys()) {
        if (mirror.per_channel(key)) {
            for (int ch = 0; ch < ConfigMirror::channel_slots; ++ch)
                if (const auto v = mirror.value(key, ch))
                    out.push_back("cf,10," + std::to_string(ch) + "," + key + "," + type(*v) + "," + config_text(*v));
        } else if (const auto v = mirror.value(key)) {
            out.push_back("cf,10,-1," + key + "," + type(*v) + "," + config_text(*v));
        }
    }
    return out;
}

}  // namespace testsupport
