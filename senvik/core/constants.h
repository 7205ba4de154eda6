#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "senvik/common/appInfo.h"

// Data sources. The value is also the index of the source in the source selector.
enum class SourceType : int { serial = 0, simulator = 1, SocketClient = 2 };

// Converts a selector index into a source; nullopt for an index that names no source.
std::optional<SourceType> source_from_index(int index);
int source_index(SourceType source);
// Enumerator name as text: "serial", "simulator" or "SocketClient".
std::string_view source_name(SourceType source);

// Minimal Qt runtime version checked at start-up (button groups' idToggled needs 5.15).
struct MinimalRuntime {
    static constexpr int major = 5;
    static constexpr int minor = 15;
    static constexpr int release = 0;
};

// The application's fixed values. Units follow the use, not the name: serial_timeout_ms and
// parser_timeout_ms are seconds, process_join_timeout_ms bounds a wait of that many seconds.
struct Constants {
    // Application
    static constexpr std::string_view app_title = AppInfo::title;
    static constexpr std::string_view app_version = AppInfo::version;
    // Desktop id: names the desktop entry, the icon and the AppStream metadata.
    static constexpr std::string_view app_id = "io.github.senvik.Senvik";
    static constexpr std::string_view app_export_path = AppInfo::data_folder;
    // The log tag of the window and of the parts it drives (configuration model, panel, replay).
    static constexpr std::string_view window_log_tag = "MainWindow";
    static constexpr std::array<std::string_view, 3> app_sources{"Serial", "Simulator", "Socket Client"};
    static constexpr std::string_view app_encoding = "utf-8";

    // Timers and periods
    static constexpr int plot_update_ms = 20;
    static constexpr int table_update_ms = 20;
    static constexpr int param_update_ms = 100;
    static constexpr double process_join_timeout_ms = 1000;  // seconds
    static constexpr double parser_timeout_ms = 0.005;       // seconds
    static constexpr double serial_timeout_ms = 0.5;         // seconds
    static constexpr double chip_boot_time = 1;              // seconds

    // Plot
    static constexpr std::string_view plot_xlabel_title = "Time";
    static constexpr std::string_view plot_xlabel_unit = "ms";
    static constexpr std::array<std::string_view, 3> plot_colors{"#0c1ee8", "#76e80c", "#e8250c"};
    static constexpr std::array<std::string_view, 3> plot_legends{"raw value", "smooth value", "baseline value"};
    static constexpr int plot_max_lines = static_cast<int>(plot_colors.size());
    static constexpr int plot_max_channels = 14;
    static constexpr int trigger_channel = 15;
    static constexpr int diff_channel = 16;
    static constexpr int argument_default_samples = AppInfo::default_samples;

    // Sources
    static constexpr double serial_default_speed = 921600;
    static constexpr double simulator_default_speed = 0.002;
    struct SocketClient {
        static constexpr double timeout = 0.01;
        static constexpr std::string_view host_default = "localhost";
        static constexpr std::array<int, 3> port_default{5555, 8080, 9090};
        static constexpr int buffer_recv_size = 1024;
    };

    // CSV export
    static constexpr std::string_view csv_default_filename = "%Y-%m-%d_%H-%M-%S";
    static constexpr char csv_delimiter = ',';
    static constexpr std::string_view csv_extension = "csv";

    // Log
    static constexpr std::string_view log_filename = AppInfo::log_filename;
    static constexpr int log_max_bytes = 51200;
    static constexpr bool log_default_console_log = AppInfo::default_console_log;

    // Device records
    static constexpr std::string_view data_head_config = "cf";
    static constexpr std::string_view data_head_value_table = "tb";
    static constexpr std::string_view data_head_triger_table = "rb";
    static constexpr std::array<std::string_view, 6> data_format{"vl", "time", "channel", "raw", "smooth", "base"};
    static constexpr std::array<std::string_view, 9> trigger_format{
        "tg", "time", "channel", "value", "active", "inactive", "done", "scan_done", "timeout"};
    static constexpr std::array<std::string_view, 6> config_format{"cf", "time", "channel", "key", "type", "value"};
    static constexpr int data_head_index = 0;
    static constexpr int data_time_index = 1;
    static constexpr int data_channel_index = 2;
    static constexpr int data_data_index = 3;
    static constexpr int data_smooth_index = 4;
    static constexpr int data_base_index = 5;
    static constexpr int config_channel_index = 2;
    static constexpr int config_key_index = 3;
    static constexpr int config_type_index = 4;
    static constexpr int config_value_index = 5;
    // The parser hands the chip's other lines (boot text, error and log lines) on with the trigger
    // and configuration records, in order, as {text_line_head, line}: an empty head, which no
    // record has. Such a line is cut to text_line_bytes.
    static constexpr std::string_view text_line_head = "";
    static constexpr std::size_t text_line_bytes = 1024;
    static constexpr int trigger_table_size = 10000;
    static constexpr int trigger_data_index = 1;
};

static_assert(Constants::log_filename.substr(0, Constants::app_title.size()) == Constants::app_title);
