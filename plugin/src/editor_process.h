// The editor program: found through its App Paths key, started without
// arguments and reaped by the plug-in, which is its parent.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "klfilterapi.h"

namespace klp {

// The editor's folder from the registry. False when the key cannot be
// opened; a missing "Path" value reads as an empty folder.
bool editorFolder(std::string* folder);

// The program inside that folder, after one added separator.
std::string editorProgram(const std::string& folder);

class EditorProcess {
public:
    EditorProcess() = default;
    EditorProcess(const EditorProcess&) = delete;
    EditorProcess& operator=(const EditorProcess&) = delete;
    // A process still running here was never finished: it is ended.
    ~EditorProcess();

    // Starts program with no arguments, the caller's environment and folder
    // as working folder; the editor inherits no descriptor but 0, 1 and 2.
    // 0, or an errno value. A folder that is not absolute is refused: it
    // would be resolved against the host's working folder.
    // Each text of extraEnvironment ("NAME=value") is added to, or replaces
    // its name in, the caller's environment. The editor gets a process group
    // of its own, so a terminal's Ctrl-C reaches only the host, which then
    // ends the editor itself.
    int start(const std::string& program, const std::string& folder,
              const std::vector<std::string>& extraEnvironment = {});

    // True once the process has ended (and has been reaped).
    bool hasEnded();

    // Waits for a process that has written its outcome to exit, which it is
    // about to do; the host's abort, or 30 seconds without an exit, end it
    // instead. With stop, it is ended at once (terminated, then killed if it
    // does not go).
    void finish(TestAbortProc abort, bool stop);

    pid_t pid() const { return m_pid; }

    // How an ended process ended, in words: "it exited with code 2", "it was
    // ended by signal 9 (Killed)"; empty while it runs or when unknown.
    std::string endDescription() const;

private:
    void terminate();
    void reaped(int status);

    pid_t m_pid = -1;
    bool m_haveStatus = false;
    int m_status = 0;
};

}  // namespace klp
