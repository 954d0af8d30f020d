/*
 * Sets up and tears down a private PostgreSQL server and bulk-loads rows into it. start picks the
 * server programs, makes the directory and runs initdb and then pg_ctl as child processes through
 * run_as. The paths and user ids it stores are used again by the destructor, which stops the
 * server only if the start succeeded. pg_copy_rows stands apart and needs only an open connection.
 */
#include "pg_cluster.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Runs a program (no shell) as the given user (-1: as we are), its output
// appended to log; its exit status, or -1.
int run_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (uid != static_cast<uid_t>(-1)) {
            // The group has to change first: once setuid has given up root, the process may no
            // longer change its group.
            if (setgid(gid) != 0 || setuid(uid) != 0) _exit(127);
        }
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a full path. It returns only on failure,
        // which the parent then sees as status 127.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bin directory of the newest installed PostgreSQL server, or "".
std::string pg_bin_dir() {
    std::string best;
    DIR* d = opendir("/usr/lib/postgresql");
    if (!d) return best;
    while (dirent* e = readdir(d)) {
        std::string bin = std::string("/usr/lib/postgresql/") + e->d_name + "/bin";
        if (e->d_name[0] != '.' && access((bin + "/initdb").c_str(), X_OK) == 0 &&
            access((bin + "/pg_ctl").c_str(), X_OK) == 0 && bin > best)
            best = bin;
    }
    closedir(d);
    return best;
}

}  // namespace

bool PgCluster::start(std::string* note, const std::string& serverOptions) {
    bin_ = pg_bin_dir();
    if (bin_.empty()) {
        *note = "PostgreSQL server not installed (Debian postgresql, postgresql-contrib)";
        return false;
    }
    char tmpl[] = "/tmp/bench_pg_XXXXXX";
    if (!mkdtemp(tmpl)) {
        *note = "cannot create a temporary directory";
        return false;
    }
    // Stored as soon as the directory exists, so the destructor removes it even when a later step
    // fails.
    dir_ = tmpl;
    if (getuid() == 0) {
        passwd* pw = getpwnam("postgres");
        if (!pw) {
            *note = "running as root and there is no user postgres to run the server";
            return false;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        if (chown(dir_.c_str(), uid_, gid_) != 0) {
            *note = "cannot hand the temporary directory to postgres";
            return false;
        }
    }
    chmod(dir_.c_str(), 0700);
    const std::string log = dir_ + "/log";
    if (run_as(
            uid_, gid_,
            {bin_ + "/initdb", "-D", dir_ + "/data", "-A", "trust", "-U", "bench", "-E", "UTF8", "--no-sync"},
            log) != 0) {
        *note = "initdb failed (see " + log + ")";
        return false;
    }
    // The socket goes into the private directory, the empty listen_addresses turns TCP off, and -F
    // skips fsync, since the data need not survive a crash.
    std::string options = "-k " + dir_ + " -c listen_addresses= -F";
    if (!serverOptions.empty()) options += " " + serverOptions;
    if (run_as(uid_, gid_, {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", log, "-w", "-o", options, "start"},
               log) != 0) {
        *note = "pg_ctl start failed (see " + log + ")";
        return false;
    }
    started_ = true;
    return true;
}

PgCluster::~PgCluster() {
    // An immediate stop skips the shutdown checkpoint, as the data is deleted next; -w waits for
    // the server to end before its directory is removed.
    if (started_)
        run_as(uid_, gid_, {bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"},
               "/dev/null");
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool pg_copy_rows(PGconn* conn, const char* table, long count, const std::function<std::string(long)>& row) {
    PQclear(PQexec(conn, (std::string("COPY ") + table + " FROM STDIN").c_str()));
    bool ok = true;
    for (long i = 0; i < count && ok; ++i) {
        const std::string r = row(i);
        ok = PQputCopyData(conn, r.data(), int(r.size())) == 1;
    }
    // Ending with an error text makes the server abort the COPY, so a refused row leaves none of
    // the rows behind.
    ok = PQputCopyEnd(conn, ok ? nullptr : "a row was refused") == 1 && ok;
    PGresult* copied = PQgetResult(conn);
    ok = ok && PQresultStatus(copied) == PGRES_COMMAND_OK;
    PQclear(copied);
    return ok;
}
