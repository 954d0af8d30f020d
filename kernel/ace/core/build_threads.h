// The threads a build step on the calling thread may spread its work over.
//
// A build asks the base's worker thread setting once and hands it on, through
// a scope on its own thread, to the structures it builds there, which read it
// with ace_build_threads.
#pragma once

#include <functional>

// The count of the innermost AceBuildThreads scope of the calling thread; 1
// outside any.
int ace_build_threads();

// Sets the calling thread's build thread count (clamped to 1 .. 2,048) for
// the scope's lifetime.
class AceBuildThreads {
  public:
    explicit AceBuildThreads(int threads);
    ~AceBuildThreads();
    AceBuildThreads(const AceBuildThreads&) = delete;
    AceBuildThreads& operator=(const AceBuildThreads&) = delete;

  private:
    int previous_;  // the count before the scope
};

// Runs body(p) for every part p of 0 .. parts - 1: part 0 on the calling
// thread and the others on worker threads (a part whose worker cannot be
// started runs on the calling thread after part 0); rethrows the first
// exception of a part once all have ended.
void ace_run_parts(int parts, const std::function<void(int)>& body);

// Hands the memory the process's heap holds free back to the system, at the
// end of a build: a build frees gigabytes of working arrays, which the C
// heap otherwise keeps (and counts as resident) behind the blocks still in
// use, also while the built structures are saved and mapped again.
void ace_build_give_back();
