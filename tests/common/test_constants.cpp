/*
 * Pins the shared constants that other code indexes by position: the list of sources with its
 * conversions between index, type and name, and the column layouts of the records. Reordering or
 * resizing one of these lists makes a test here fail.
 */
#include <gtest/gtest.h>

#include "senvik/core/constants.h"

namespace {

TEST(Constants, SourceSelectorIndexMapsToSourceType)
{
    const std::vector<std::tuple<int, SourceType, std::string_view, std::string_view>> cases{
        {0, SourceType::serial, "serial", "Serial"},
        {1, SourceType::simulator, "simulator", "Simulator"},
        {2, SourceType::SocketClient, "SocketClient", "Socket Client"},
    };
    // Equal sizes mean that a newly added source also needs a row here, and they keep the label
    // lookup below in range.
    ASSERT_EQ(Constants::app_sources.size(), cases.size());
    for (const auto& [index, type, name, label] : cases) {
        EXPECT_EQ(source_from_index(index), type);
        EXPECT_EQ(source_index(type), index);
        EXPECT_EQ(source_name(type), name);
        EXPECT_EQ(Constants::app_sources[index], label);
    }
    // One past the last index and a negative index both give an empty optional.
    EXPECT_FALSE(source_from_index(3).has_value());
    EXPECT_FALSE(source_from_index(-1).has_value());
}

TEST(Constants, RecordLayoutsAndChannelNumbering)
{
    EXPECT_EQ(Constants::data_format.size(), 6u);
    EXPECT_EQ(Constants::trigger_format.size(), 9u);
    EXPECT_EQ(Constants::config_format.size(), 6u);
    EXPECT_EQ(Constants::data_format[Constants::data_channel_index], "channel");
    EXPECT_EQ(Constants::data_format[Constants::data_data_index], "raw");
    EXPECT_EQ(Constants::config_format[Constants::config_key_index], "key");
    EXPECT_EQ(Constants::config_format[Constants::config_value_index], "value");
    // The highest channel number is 14, so counting from 0 there are 15.
    EXPECT_EQ(Constants::plot_max_channels + 1, 15);
    EXPECT_EQ(Constants::plot_max_lines, 3);
    EXPECT_EQ(std::string(Constants::app_title) + ".log", Constants::log_filename);
}

}  // namespace
