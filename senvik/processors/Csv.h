#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "senvik/common/exportFile.h"
#include "senvik/core/pipeline/pipelineItems.h"
#include "senvik/core/pipeline/stage.h"

// Stores every recognised record as one CSV row (minimal quoting, CR LF), appending to the file.
// Rows go to the file after every drain, unbuffered, so at most one poll period of data is at
// risk. Rows are written whole: a write that fails or stops short (a full disk) is retried from
// the stage's buffer, so rows are never cut or glued; while the buffer is full, new rows are
// counted as lost and the count is logged when writing resumes and at stop. Before each write the
// stage checks that the path still names its file; a file or folder removed or replaced is made
// again and the rows go on into the new file. When the directory or the file cannot be made at
// start, the stage warns and discards what it is given until stopped (counted as lost): the rest
// of the pipeline goes on and the store queue stays short.
class CSVProcess : public Stage {
public:
    // Rows waiting for a failed disk beyond this many bytes are dropped and counted as lost.
    static constexpr std::size_t max_pending_bytes = 8u << 20;

    CSVProcess(std::shared_ptr<StoreQueue> store_queue, const std::string& path, double timeout = 0.5,
               std::unique_ptr<ExportFile> file = nullptr);
    ~CSVProcess() override;

    void stop() override;
    void add(const std::string& time, const std::vector<std::string>& values);

    // Formula-safe fields (on by default): a text field that a spreadsheet would run as a formula
    // gets a leading apostrophe. Set before start.
    void set_formula_safe(bool on) { _formula_safe = on; }
    bool formula_safe() const { return _formula_safe; }
    // Rows on disk and rows lost (never written) since start; safe to read from any thread.
    std::size_t rows_written() const { return _rows_written.load(); }
    std::size_t rows_lost() const { return _rows_lost.load(); }
    Counts counts() const override { return {rows_written(), 0, rows_lost()}; }

    const std::string& directory_part() const { return _path; }
    const std::optional<std::string>& file_part() const { return _file_name; }
    // One CSV row with minimal quoting, ending in CR LF. With `formula_safe`, a field starting
    // with = + - @ TAB or CR that is not a number is written with a leading apostrophe.
    static std::string format_row(const Fields& fields, bool formula_safe = false);
    // Whether a spreadsheet would take `field` for a formula (and it is not a plain number).
    static bool formula_like(std::string_view field);
    // The current UTC time as "%Y-%m-%d_%H-%M-%S".
    static std::string default_file_name();

protected:
    void run() override;
    std::string tag() const override { return "CSV"; }

private:
    bool _create_file();
    bool _open_file(bool quiet);
    void _consume_queue();
    void _discard_queue();
    void _write_pending();
    void _check_identity();
    void _report_lost(std::string_view when);
    void _close();

    std::shared_ptr<StoreQueue> _store_queue;
    std::string _path;
    std::optional<std::string> _file_name;
    std::string _full_path;
    double _timeout;
    std::unique_ptr<ExportFile> _file;
    bool _formula_safe = true;

    std::string _pending;                // whole rows not yet on disk, oldest first
    std::deque<std::size_t> _row_sizes;  // size of each row in _pending
    std::size_t _head_written = 0;       // bytes of the first pending row already in the file
    bool _write_failed = false;
    std::size_t _lost_reported = 0;
    std::atomic<std::size_t> _rows_written{0};
    std::atomic<std::size_t> _rows_lost{0};
};
