#pragma once

#include <string>
#include <vector>

// The results folder as the spool of results still to be published. Every file is written whole:
// to a temporary name in the same folder, flushed to disk, then renamed, so a reader (or a station
// that restarts after a crash) sees either the old state or the complete file, never a part. A
// result counts as sent only once a mark file NAME.sent exists, which the station writes after
// the broker acknowledged the message; pending() lists the results without a mark, oldest first
// (by the UTC time at the end of the name, then by name), so they are published in order after a
// broker outage or a restart of the program.
class ResultSpool {
public:
    explicit ResultSpool(std::string folder);

    const std::string& folder() const { return folder_; }
    // Creates the folder and checks that it takes a file (one is written, flushed and removed);
    // false with `error` when it cannot.
    bool prepare(std::string& error) const;
    // Writes `content` as FOLDER/NAME whole (temporary name, flush, rename). Returns the path, or
    // an empty text with `error` set.
    std::string write(const std::string& name, const std::string& content, std::string& error) const;
    // Results (*.json) not marked sent, oldest first.
    std::vector<std::string> pending() const;
    bool mark_sent(const std::string& result_path) const;
    static bool is_sent(const std::string& result_path);
    // The ordering key of a result's file name: the text after its last '_' (the UTC time).
    static std::string time_key(const std::string& path);

private:
    std::string folder_;
};
