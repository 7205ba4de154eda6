#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "senvik/core/pipelineItems.h"
#include "senvik/core/stage.h"

// Stores every recognised record as one CSV row (minimal quoting, CR LF), appending to the file.
// Rows are flushed to disk after every drain, so at most one poll period of data is at risk.
// When the directory or the file cannot be made, the stage warns once and discards what it is
// given until stopped: the rest of the pipeline goes on and the store queue stays short.
class CSVProcess : public Stage {
public:
    CSVProcess(std::shared_ptr<StoreQueue> store_queue, const std::string& path, double timeout = 0.5);
    ~CSVProcess() override;

    void stop() override;
    void add(const std::string& time, const std::vector<std::string>& values);

    const std::string& directory_part() const { return _path; }
    const std::optional<std::string>& file_part() const { return _file_name; }
    // One CSV row with minimal quoting, ending in CR LF.
    static std::string format_row(const Fields& fields);
    // The current UTC time as "%Y-%m-%d_%H-%M-%S".
    static std::string default_file_name();

protected:
    void run() override;
    std::string tag() const override { return "CSV"; }

private:
    bool _create_file();
    void _consume_queue();
    void _discard_queue();
    void _close();

    std::shared_ptr<StoreQueue> _store_queue;
    std::string _path;
    std::optional<std::string> _file_name;
    double _timeout;
    std::FILE* _file = nullptr;
    bool _write_failed = false;
};
