// Helpers of the exchange tests: temporary folders, environment guards,
// shared-memory name guards and helper processes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/interprocess/shared_memory_object.hpp>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kltest {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "klexchange-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Sets (or unsets, with nullopt) a variable and restores it afterwards.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        set(value);
    }
    ~EnvGuard() { set(m_old); }

private:
    void set(const std::optional<std::string>& v) {
        if (v)
            ::setenv(m_name.c_str(), v->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    std::string m_name;
    std::optional<std::string> m_old;
};

// A name unique to this process (or exactly the one given), and the removal of its two objects on
// both ends of the guard's life, whatever the test did.
class ShmName {
public:
    explicit ShmName(const std::string& base, bool exact = false) {
        static int serial = 0;
        m_name = exact ? base
                       : base + "_t" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        remove();
    }
    ~ShmName() { remove(); }
    const std::string& str() const { return m_name; }
    const char* c_str() const { return m_name.c_str(); }
    std::string info() const { return m_name + "Info"; }

    void remove() const {
        boost::interprocess::shared_memory_object::remove(m_name.c_str());
        boost::interprocess::shared_memory_object::remove(info().c_str());
    }

private:
    std::string m_name;
};

inline bool shmExists(const std::string& name) {
    struct stat st;
    return ::stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// Objects in /dev/shm whose names contain the text.
inline std::vector<std::string> shmObjectsContaining(const std::string& text) {
    std::vector<std::string> found;
    if (DIR* d = ::opendir("/dev/shm")) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).find(text) != std::string::npos) found.push_back(e->d_name);
        ::closedir(d);
    }
    return found;
}

// Starts a program with the current environment; standard output goes to
// stdoutPath when given.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Exit code, or 128 + signal number, or -1.
inline int waitExit(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

inline int run(const std::vector<std::string>& args, const std::string& stdoutPath = {}) {
    return waitExit(spawn(args, stdoutPath));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

}  // namespace kltest
