#pragma once

// Small helpers for tests that run real programs: a private folder, fake programs in it, the
// environment set for the duration of a test, and waiting for what happens in other processes.

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport
{

// A folder of its own, removed with all it holds at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        std::string Template = (std::filesystem::temp_directory_path() / "taverlin-daemon-XXXXXX");
        if (::mkdtemp(Template.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        FPath = Template;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

inline void WriteFile(const std::string& Path, const std::string& Content, mode_t Mode = 0644)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Content;
    ::chmod(Path.c_str(), Mode);
}

// A shell script that can be run, with the given body after its #! line.
inline void WriteScript(const std::string& Path, const std::string& Body)
{
    WriteFile(Path, "#!/bin/sh\n" + Body + "\n", 0755);
}

inline std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream Content;
    Content << In.rdbuf();
    return Content.str();
}

inline std::vector<std::string> ReadLines(const std::string& Path)
{
    std::vector<std::string> Lines;
    std::ifstream In(Path);
    for (std::string Line; std::getline(In, Line);)
        Lines.push_back(Line);
    return Lines;
}

// Sets (or, with no value, unsets) an environment variable until the end of the scope.
class ScopedEnv
{
public:
    ScopedEnv(std::string Name, std::optional<std::string> Value) : FName(std::move(Name))
    {
        if (const char* Old = std::getenv(FName.c_str()))
            FOld = Old;
        Set(Value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { Set(FOld); }

private:
    void Set(const std::optional<std::string>& Value)
    {
        if (Value)
            ::setenv(FName.c_str(), Value->c_str(), 1);
        else
            ::unsetenv(FName.c_str());
    }

    std::string FName;
    std::optional<std::string> FOld;
};

// Makes Path the working folder until the end of the scope.
class ScopedCurrentPath
{
public:
    explicit ScopedCurrentPath(const std::string& Path) : FOld(std::filesystem::current_path())
    {
        std::filesystem::current_path(Path);
    }
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;
    ~ScopedCurrentPath()
    {
        std::error_code Ignored;
        std::filesystem::current_path(FOld, Ignored);
    }

private:
    std::filesystem::path FOld;
};

// Asks Done every 20 ms until it holds or Seconds have passed; returns its last answer.
inline bool WaitUntil(const std::function<bool()>& Done, double Seconds = 10)
{
    const auto Deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(Seconds));
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return Done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The descriptors open in this process.
inline std::set<int> OpenDescriptors()
{
    std::set<int> Open;
    DIR* Dir = ::opendir("/proc/self/fd");
    while (const dirent* Entry = ::readdir(Dir)) {
        if (Entry->d_name[0] != '.' && std::atoi(Entry->d_name) != ::dirfd(Dir))
            Open.insert(std::atoi(Entry->d_name));
    }
    ::closedir(Dir);
    return Open;
}

} // namespace testsupport
