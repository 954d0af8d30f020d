// Two threads for the tests that run many independent searches of one large,
// shared object.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

#include "ace/core/exception.h"

// Runs work(0) .. work(count - 1) on two threads, each taking the next index
// when it is done with one, so that the test takes about half its work in
// time; only for objects that searches never change. Failures inside work are
// recorded as usual (an ASSERT ends only that call); an AceException out of
// work is a failure of the test.
inline void tera_test_parallel(size_t count, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    auto run = [&] {
        try {
            for (size_t i; (i = next++) < count;) work(i);
        } catch (const AceException& e) {
            ADD_FAILURE() << "AceException: " << (e.condition ? e.condition : "");
        }
    };
    std::thread other(run);
    run();
    other.join();
}
