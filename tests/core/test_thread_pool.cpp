/*
 * Tests ThreadPool, parallel_map and the default pool: how many workers a pool gets and the cap on
 * that count, whether results keep input order, how many tasks run at once, whether indices are
 * claimed one at a time, and how error values and exceptions reach the caller. They also check
 * that workers exit after a pool is dropped, that a moved pool keeps its workers, and that the
 * default pool's size follows an environment variable and the CPU affinity mask. Further tests
 * check that a forked child gets a new default pool and that a thread that fails to start is
 * reported as an error. run_in_child isolates tests that change process-wide state such as
 * affinity, rlimits or fork, and live_thread_count reads the thread count from /proc.
 */
#include "parallel/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <expected>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Set only in ThreadSanitizer or AddressSanitizer builds, where it leaves out the fork-based
// default-pool test and the address-space-limit test below.
#define MORVANE_UNDER_SANITIZER 1
#endif

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Turns build's error value into an exception carrying its text, so a failed build fails the test
// at once and the caller gets a plain pool.
ThreadPool build_or_fail(std::uint64_t threads) {
    std::expected<ThreadPool, std::string> pool = ThreadPool::build(threads);
    if (!pool) throw std::runtime_error("pool not built: " + pool.error());
    return std::move(*pool);
}

// Runs `body` in a forked child and returns its exit status, or -1 when the
// child neither exited normally nor finished within the time given (it is
// killed then).
int run_in_child(const std::function<int()>& body, std::chrono::seconds limit = 30s) {
    // A fork failure returns -1 right away, the same value as a child that crashed or timed out,
    // so a test expecting 0 fails either way.
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
            // An exception escaping body maps to 98, so a test that expects status 0 still sees a
            // failure instead of the child dying on an uncaught throw.
            status = 98;
        }
        // _exit skips atexit handlers and stdio flushing, so the child does not run the parent's
        // static teardown or write out copied stdio buffers a second time.
        _exit(status);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // WNOHANG polling every 10 ms lets the deadline be checked; a blocking waitpid could hang
        // the whole test run on a stuck child.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        // On a waitpid error or a passed deadline the child is killed and then reaped with a
        // blocking wait, so no zombie is left behind.
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child ended by a signal has no exit code, so it counts as -1 like a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// /proc/self/task holds one entry per thread of this process, plus "." and "..", which the
// leading-dot test skips. If the directory cannot be opened the count is 0.
std::size_t live_thread_count() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// One capped_thread_count case: the requested count and the count expected after the cap.
struct CapCase {
    std::uint64_t requested;
    std::size_t expected;
};

class CappedThreadCount : public ::testing::TestWithParam<CapCase> {};

TEST_P(CappedThreadCount, NeverAboveTheCap) {
    EXPECT_EQ(capped_thread_count(GetParam().requested), GetParam().expected);
}

// Requests up to 65535 pass through unchanged and larger ones give 65535; 2^32 and the 64-bit
// maximum would wrap to small values if narrowed before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Counts, CappedThreadCount,
    ::testing::Values(CapCase{1, 1}, CapCase{8, 8}, CapCase{65534, 65534}, CapCase{65535, 65535},
                      CapCase{65536, 65535}, CapCase{std::uint64_t{1} << 32, 65535},
                      CapCase{std::numeric_limits<std::uint64_t>::max(), 65535}));

class PoolOfSize : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PoolOfSize, HasExactlyThatManyWorkersAndKeepsInputOrder) {
    const ThreadPool pool = build_or_fail(GetParam());
    EXPECT_EQ(pool.size(), GetParam());
    const std::vector<std::uint64_t> squares =
        parallel_map(pool, 1000, [](std::size_t i) { return std::uint64_t{i} * i; });
    ASSERT_EQ(squares.size(), 1000u);
    for (std::size_t i = 0; i < squares.size(); ++i) EXPECT_EQ(squares[i], i * i) << i;
}

TEST_P(PoolOfSize, UsesNoMoreThreadsThanItHas) {
    const ThreadPool pool = build_or_fail(GetParam());
    std::mutex mutex;
    std::set<std::thread::id> workers;
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    // running counts the calls in progress right now, and most_running keeps its peak.
    // compare_exchange_weak reloads seen when it fails, so the loop ends once the stored peak is
    // at least now.
    parallel_map(pool, 400, [&](std::size_t) {
        const int now = running.fetch_add(1) + 1;
        int seen = most_running.load();
        while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard lock(mutex);
            workers.insert(std::this_thread::get_id());
        }
        // The short sleep makes calls overlap, so a pool running more tasks at once than it has
        // workers would push the peak above the size.
        std::this_thread::sleep_for(100us);
        running.fetch_sub(1);
        return 0;
    });
    EXPECT_LE(workers.size(), GetParam());
    EXPECT_LE(static_cast<std::uint64_t>(most_running.load()), GetParam());
    // The calling thread only waits.
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
}

// With 400 tasks, one worker has to run them all, while 64 workers outnumber the tasks each would
// get in a fixed split.
INSTANTIATE_TEST_SUITE_P(Sizes, PoolOfSize, ::testing::Values(1, 2, 64));

TEST(ThreadPool, ZeroTasksReturnAtOnce) {
    const ThreadPool pool = build_or_fail(3);
    int calls = 0;
    auto task = [&](std::size_t) { ++calls; };
    // A zero count must return without calling the task. The two parallel_map calls check the same
    // for a private pool and for the default pool.
    pool.run(0, TaskRef(task));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(parallel_map(pool, 0, [](std::size_t i) { return i; }).empty());
    EXPECT_TRUE(parallel_map(default_thread_pool(), 0, [](std::size_t i) { return i; }).empty());
}

TEST(ThreadPool, ZeroThreadsIsAFault) {
    // A zero thread count is thrown as InternalFault, not returned as an error value like a failed
    // thread start.
    EXPECT_THROW((void)ThreadPool::build(0), InternalFault);
}

TEST(ThreadPool, SlowTaskDoesNotHoldBackTheOthers) {
    // Index 0 waits until every other index has finished: only workers that
    // claim indices one at a time can get there, since any fixed share of
    // the indices that holds 0 holds others too.
    const ThreadPool pool = build_or_fail(4);
    // With 4 workers, one sits on index 0 while the other three must finish all 199 remaining
    // indices.
    constexpr std::size_t count = 200;
    std::atomic<std::size_t> others_done{0};
    const std::vector<bool> waited = parallel_map(pool, count, [&](std::size_t i) {
        if (i != 0) {
            others_done.fetch_add(1);
            return true;
        }
        // The 20 s deadline makes a pool that splits indices in fixed shares fail with false
        // instead of hanging the test forever.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (others_done.load() < count - 1) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    });
    EXPECT_TRUE(waited[0]);
    EXPECT_EQ(others_done.load(), count - 1);
}

// Indices with i % 7 == 3 (3, 10, 17, ..., 94) return error values. These are ordinary results, so
// every other slot must still hold its own index.
TEST(ThreadPool, ErrorValuesStopNoOtherIndex) {
    const ThreadPool pool = build_or_fail(8);
    const std::vector<std::expected<int, std::string>> results =
        parallel_map(pool, 100, [](std::size_t i) -> std::expected<int, std::string> {
            if (i % 7 == 3) return std::unexpected("bad " + std::to_string(i));
            return static_cast<int>(i);
        });
    ASSERT_EQ(results.size(), 100u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i % 7 == 3) {
            ASSERT_FALSE(results[i].has_value());
            EXPECT_EQ(results[i].error(), "bad " + std::to_string(i));
        } else {
            ASSERT_TRUE(results[i].has_value());
            EXPECT_EQ(*results[i], static_cast<int>(i));
        }
    }
}

TEST(ThreadPool, InternalFaultReachesTheCaller) {
    const ThreadPool pool = build_or_fail(4);
    try {
        // The exception from index 17 must reach the caller with its text unchanged. The pool is
        // then used again to show its workers still take jobs.
        parallel_map(pool, 50, [](std::size_t i) {
            if (i == 17) throw InternalFault("broken invariant in task 17");
            return i;
        });
        FAIL() << "no exception";
    } catch (const InternalFault& fault) {
        EXPECT_STREQ(fault.what(), "broken invariant in task 17");
    }
    // The pool survives a fault of one job.
    EXPECT_EQ(parallel_map(pool, 3, [](std::size_t i) { return i + 1; }),
              (std::vector<std::size_t>{1, 2, 3}));
}

TEST(ThreadPool, BadAllocReachesTheCaller) {
    const ThreadPool pool = build_or_fail(4);
    EXPECT_THROW(parallel_map(pool, 50,
                              [](std::size_t i) {
                                  // 49 is the last index, so the throw happens after most other
                                  // work may already be done.
                                  if (i == 49) throw std::bad_alloc();
                                  return i;
                              }),
                 std::bad_alloc);
}

// The same rule holds for the shared default pool, which must keep serving calls after the fault.
TEST(ThreadPool, FaultOnTheDefaultPoolReachesTheCaller) {
    EXPECT_THROW(parallel_map(default_thread_pool(), 20,
                              [](std::size_t i) {
                                  if (i == 0) throw InternalFault("first");
                                  return i;
                              }),
                 InternalFault);
    EXPECT_EQ(parallel_map(default_thread_pool(), 2, [](std::size_t i) { return i; }),
              (std::vector<std::size_t>{0, 1}));
}

// The count taken while the 64-worker pool lives includes the main thread, so it is at least 65.
// After the drop, up to 20 s is allowed for the count to fall by 64. For example, if during is 70,
// the wait lasts until at most 6 threads remain.
TEST(ThreadPool, ThreadsOfADroppedPoolExitOnTheirOwn) {
    // Threads of pools dropped by earlier tests may still be on their way
    // out, so only the count while this pool lives is a firm reference.
    std::size_t during = 0;
    {
        const ThreadPool pool = build_or_fail(64);
        parallel_map(pool, 256, [](std::size_t i) { return i; });
        during = live_thread_count();
    }
    ASSERT_GE(during, 65u);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (live_thread_count() > during - 64 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LE(live_thread_count(), during - 64);
}

// Move construction and then move assignment over a pool that still has workers; each result shows
// the target runs the source's workers.
TEST(ThreadPool, MovedPoolKeepsItsWorkers) {
    ThreadPool first = build_or_fail(2);
    ThreadPool second = std::move(first);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(parallel_map(second, 4, [](std::size_t i) { return i * 2; }),
              (std::vector<std::size_t>{0, 2, 4, 6}));
    // Assigning a new pool to the moved-from first checks that a moved-from pool can be given a
    // new value.
    first = build_or_fail(3);
    second = std::move(first);
    EXPECT_EQ(second.size(), 3u);
    EXPECT_EQ(parallel_map(second, 2, [](std::size_t i) { return i; }),
              (std::vector<std::size_t>{0, 1}));
}

// Every call returns the same object, so all callers share one set of workers.
TEST(DefaultPool, IsOneObjectForTheProcess) {
    const ThreadPool& pool = default_thread_pool();
    EXPECT_EQ(&pool, &default_thread_pool());
    EXPECT_GE(pool.size(), 1u);
}

// Eight threads each make 20 calls, each with its own length (caller 2, round 5 gives 50+26+5 =
// 81). Values encode the caller, so results mixed between concurrent calls would show up as a
// wrong size or value.
TEST(DefaultPool, ServesSeveralCallersAtOnce) {
    constexpr int callers = 8;
    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) {
                const std::size_t count = 50 + static_cast<std::size_t>(c * 13 + round);
                const std::vector<std::size_t> values = parallel_map(
                    default_thread_pool(), count, [c](std::size_t i) { return i * 100 + c; });
                bool ok = values.size() == count;
                for (std::size_t i = 0; ok && i < count; ++i) ok = values[i] == i * 100 + c;
                correct.fetch_add(ok ? 1 : 0);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(correct.load(), callers * 20);
}

// Six private pools of 1 to 6 workers run at once, each from its own thread, to check that
// separate pools do not interfere.
TEST(DefaultPool, PerCallPoolsRunBesideEachOther) {
    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int c = 0; c < 6; ++c) {
        threads.emplace_back([&, c] {
            const ThreadPool pool = build_or_fail(static_cast<std::uint64_t>(c + 1));
            const std::vector<std::size_t> values =
                parallel_map(pool, 300, [](std::size_t i) { return i + 7; });
            bool ok = values.size() == 300;
            for (std::size_t i = 0; ok && i < 300; ++i) ok = values[i] == i + 7;
            correct.fetch_add(ok ? 1 : 0);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(correct.load(), 6);
}

// Saves the variable's value before each test and restores it afterwards, or unsets it if it was
// unset, so a test's setenv does not reach later tests.
class PoolSizeVariable : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* value = std::getenv(pool_size_variable)) saved_ = value;
    }
    void TearDown() override {
        if (saved_) {
            setenv(pool_size_variable, saved_->c_str(), 1);
        } else {
            unsetenv(pool_size_variable);
        }
    }
    std::optional<std::string> saved_;
};

TEST_F(PoolSizeVariable, PositiveCountSizesTheDefaultPool) {
    setenv(pool_size_variable, "3", 1);
    EXPECT_EQ(default_thread_count(), 3u);
    setenv(pool_size_variable, "70000", 1);
    // The variable's count is capped like capped_thread_count: 70000 gives 65535.
    EXPECT_EQ(default_thread_count(), 65535u);
}

TEST_F(PoolSizeVariable, AnythingElseFallsBackToTheProcessors) {
    // Empty text, zero, any sign, surrounding spaces, words, fractions and a value too big for 64
    // bits all fall back to the processor count.
    for (const char* value : {"", "0", "-2", "+3", " 3", "3 ", "three", "2.5", "99999999999999999999"}) {
        setenv(pool_size_variable, value, 1);
        EXPECT_EQ(default_thread_count(), logical_processor_count()) << '"' << value << '"';
    }
    unsetenv(pool_size_variable);
    EXPECT_EQ(default_thread_count(), logical_processor_count());
}

TEST(LogicalProcessors, FollowTheAffinityMask) {
    EXPECT_GE(logical_processor_count(), 1u);
    // Runs in a child so pinning affinity to one CPU does not slow the parent's pools. Codes 2 and
    // 3 tell a failed affinity call apart from a wrong count.
    const int status = run_in_child([] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 2;
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return 3;
        return logical_processor_count() == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

#ifndef MORVANE_UNDER_SANITIZER
// ThreadSanitizer does not support starting threads in the child of a
// multi-threaded process, and AddressSanitizer's allocator does not take its
// locks across fork: a child can inherit one held by a parent thread and hang
// in its first allocation. The plain build runs this test.
TEST(DefaultPool, ForkedChildGetsAFreshPool) {
    // The parent's default pool exists and has idle workers at the fork.
    ASSERT_EQ(parallel_map(default_thread_pool(), 10, [](std::size_t i) { return i; }).size(), 10u);
    // fork copies the address space, so the child sees the parent's pool at the same address. Only
    // the forking thread exists in the child, so reusing that object would leave no workers.
    const ThreadPool* parent_pool = &default_thread_pool();
    const int status = run_in_child([parent_pool] {
        // The variable is set before the child's first default_thread_pool call, so a size of 2
        // shows the pool was built in the child.
        setenv(pool_size_variable, "2", 1);
        const ThreadPool& pool = default_thread_pool();
        if (&pool == parent_pool) return 1;
        if (pool.size() != 2) return 2;
        const std::vector<std::size_t> values =
            parallel_map(pool, 100, [](std::size_t i) { return i * 3; });
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] != i * 3) return 3;
        }
        return values.size() == 100 ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
    // The parent's pool is untouched by the child.
    EXPECT_EQ(&default_thread_pool(), parent_pool);
    EXPECT_EQ(parallel_map(default_thread_pool(), 3, [](std::size_t i) { return i; }),
              (std::vector<std::size_t>{0, 1, 2}));
}
#endif

#ifndef MORVANE_UNDER_SANITIZER
// Sanitizers reserve far more address space than the limit set here.
TEST(ThreadPool, ThreadThatCannotStartIsReportedWithTheSystemText) {
    // The child's memory is not shared, so its error text comes back to the parent through this
    // pipe.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int status = run_in_child([&] {
        close(pipe_ends[0]);
        long pages = 0;
        // The first field of statm is the process's total size in pages. The limit is that size
        // plus 256 MiB; at 4096-byte pages, 10000 pages gives about 41 MB + 256 MiB.
        std::ifstream("/proc/self/statm") >> pages;
        if (pages <= 0) return 2;
        // Room for a few thread stacks, not for thousands.
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                             (rlim_t{256} << 20);
        const rlimit address_space{limit, limit};
        if (setrlimit(RLIMIT_AS, &address_space) != 0) return 3;
        // 4096 thread stacks cannot fit in the limited address space, so build must return an
        // error value rather than a pool, a crash or an exception.
        std::expected<ThreadPool, std::string> pool = ThreadPool::build(4096);
        if (pool) return 4;
        const std::string& text = pool.error();
        if (write(pipe_ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 5;
        return 0;
    });
    // The parent closes its write end, so read sees end-of-file once the child's end closes at
    // exit.
    close(pipe_ends[1]);
    std::string text;
    char buffer[256];
    // Reads in 256-byte pieces until end-of-file or an error.
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(pipe_ends[0]);
    ASSERT_EQ(status, 0);
    // The error text has the form "<system message> (os error <code>)".
    EXPECT_EQ(text, "Resource temporarily unavailable (os error 11)");
}
#endif

}  // namespace
}  // namespace morvane
