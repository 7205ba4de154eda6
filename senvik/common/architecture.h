#pragma once

#include <string>

enum class OSType : int { unknown = 0, linux = 1, macosx = 2, windows = 3 };

// Host information: operating system, the program's directory, the Qt runtime version.
class Architecture {
public:
    static OSType get_os();
    // Classifies a platform description: "Linux", then "Windows", then "Darwin" (case-sensitive).
    static OSType os_from_name(const std::string& name);
    // Kernel name, release, version and machine joined by hyphens, e.g. "Linux-6.1.0-...-x86_64".
    static std::string get_os_name();
    // Directory of the running program.
    static std::string get_path();
    // Version of the Qt library the program runs on, "major.minor.patch".
    static std::string get_runtime_version();
    // Whether the running Qt library is at least major.minor.
    static bool is_runtime_version(int major, int minor = 0);
    // Same test against a given version text (for the check's own tests).
    static bool version_at_least(const std::string& version, int major, int minor);
};
