/*
 * Gives tests a throwaway working directory and reads whole files back as raw bytes, so relative
 * paths written by a test land outside the source tree.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

// Runs a test inside a fresh temporary working directory and returns to the old one afterwards.
class TempWorkDir {
public:
    TempWorkDir()
    {
        old_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "senvik-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string.
        dir_ = mkdtemp(pattern.data());
        std::filesystem::current_path(dir_);
    }
    ~TempWorkDir()
    {
        std::error_code ec;
        // Leave the directory before deleting it; the error_code overloads keep this destructor
        // from throwing.
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
