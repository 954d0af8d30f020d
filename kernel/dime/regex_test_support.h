// Test helpers of the regular-expression methods: running a program with a
// fixed argument list and collecting its output lines.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// Runs argv[0] (found on PATH) with argv, no shell; its standard output split
// into lines. *status gets the exit status (-1 when it could not run).
inline std::vector<std::string> run_lines(const std::vector<std::string>& argv, int* status) {
    std::vector<std::string> lines;
    *status = -1;
    int fds[2];
    if (pipe(fds) != 0) return lines;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return lines;
    }
    FILE* in = fdopen(fds[0], "r");
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += (char)c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::fclose(in);
    int st = 0;
    waitpid(pid, &st, 0);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return lines;
}
