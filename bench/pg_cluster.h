// A throwaway PostgreSQL cluster for the benchmarks that measure pg_trgm
// beside the kernel: made by initdb in a temporary directory, reached only
// through a Unix socket there, stopped and removed by the destructor on every
// way out. Run as the user postgres when the benchmark runs as root.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class PgCluster {
  public:
    PgCluster() = default;
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;
    ~PgCluster();

    // Creates and starts the cluster; serverOptions are added to the
    // server's command line (e.g. "-c maintenance_work_mem=256MB"). False
    // with the reason in *note when the server is not installed or does not
    // start.
    bool start(std::string* note, const std::string& serverOptions = "");
    // The connection string of the running cluster (database postgres, user
    // bench).
    std::string conninfo() const { return "host=" + dir_ + " dbname=postgres user=bench"; }

  private:
    std::string bin_, dir_;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
    bool started_ = false;
};

// Copies count rows into `table` through COPY FROM STDIN; row(i) is the
// i-th row, its columns separated by tabs, ending in a line end. False when
// the server refuses the copy or a row.
bool pg_copy_rows(PGconn* conn, const char* table, long count, const std::function<std::string(long)>& row);
