// The records of the base benchmarks: gen_base_records.py (fixed seed) run
// by the system's python3, which has python3-fake-factory.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Writes n records to path. False (with a message) when the generator fails.
inline bool bench_generate_records(long n, const std::string& path) {
    const std::string script = std::string(QV_DATA_DIR) + "/../bench/gen_base_records.py";
    pid_t pid = fork();
    if (pid == 0) {
        std::string count = std::to_string(n);
        execl("/usr/bin/python3", "python3", script.c_str(), count.c_str(), path.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr,
                     "generating the records failed: /usr/bin/python3 with python3-fake-factory "
                     "(Debian) is needed\n");
        return false;
    }
    return true;
}
