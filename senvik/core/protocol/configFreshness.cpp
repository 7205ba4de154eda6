/*
 * Keeps two sets of key and channel pairs: a record adds its pair to the reported set and removes
 * it from the stale one, while a returned source copies the reported set over the stale one.
 */
#include "senvik/core/protocol/configFreshness.h"

#include <charconv>

#include "senvik/core/constants.h"
#include "senvik/core/protocol/tpConfig.h"

ConfigFreshness::Slot ConfigFreshness::slot(std::string_view key, int channel)
{
    const ConfigEntry* entry = TpConfig::current.find(key);
    // A key that is not listed as per-channel gets -1, so a channel passed with it still finds the
    // same pair.
    return {std::string(key), entry && entry->per_channel ? channel : -1};
}

void ConfigFreshness::take_record(const Fields& record)
{
    // cf, time, channel, key, type, value
    if (record.size() < 6 || record[Constants::data_head_index] != Constants::config_format[0]) return;
    int channel = -1;
    const std::string& text = record[2];
    if (std::from_chars(text.data(), text.data() + text.size(), channel).ec != std::errc()) channel = -1;
    const Slot s = slot(record[3], channel);
    _reported.insert(s);
    _stale.erase(s);
}

void ConfigFreshness::source_returned() { _stale = _reported; }

ConfigFreshness::State ConfigFreshness::state(std::string_view key, int channel) const
{
    const Slot s = slot(key, channel);
    // Stale is tested first because a stale pair is also in the reported set.
    if (_stale.count(s)) return State::stale;
    return _reported.count(s) ? State::fresh : State::unreported;
}
