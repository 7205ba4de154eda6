#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "senvik/core/pipelineItems.h"
#include "senvik/core/stage.h"

// Stores every recognised record as one CSV row (minimal quoting, CR LF), appending to the file.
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

protected:
    void run() override;
    std::string tag() const override { return "CSV"; }

private:
    std::shared_ptr<StoreQueue> _store_queue;
    std::string _path;
    std::optional<std::string> _file_name;
    double _timeout;
};
