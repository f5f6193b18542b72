// A small data-parallel worker pool: a process-wide default pool, pools of a
// given number of threads built for one call, and an indexed parallel map
// whose results come back in input order. Python-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane {

// No pool gets more workers than this, whatever it is asked for.
inline constexpr std::uint64_t max_pool_threads = 65535;

// The environment variable that sizes the default pool: a positive decimal
// count. Unset, empty or anything else falls back to the logical processors
// that the process may run on.
inline constexpr const char* pool_size_variable = "MORVANE_NUM_THREADS";

// The number of workers a pool built for `requested` threads gets.
std::size_t capped_thread_count(std::uint64_t requested) noexcept;

// The logical processors this process may run on (its affinity mask, so
// taskset and container limits count), at least 1.
std::size_t logical_processor_count() noexcept;

// The size of the default pool: pool_size_variable when it holds a positive
// count (capped like any pool), else logical_processor_count().
std::size_t default_thread_count() noexcept;

// One task of a job: called once for every index. A reference to a callable
// that outlives the job; nothing is copied.
class TaskRef {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cv_t<F>, TaskRef>)
    TaskRef(F& task) noexcept  // NOLINT: a reference wrapper by design
        : target_(const_cast<void*>(static_cast<const void*>(std::addressof(task)))),
          call_([](void* target, std::size_t index) { (*static_cast<F*>(target))(index); }) {}

    void operator()(std::size_t index) const { call_(target_, index); }

private:
    void* target_;
    void (*call_)(void*, std::size_t);
};

class ThreadPool {
public:
    struct State;

    // A pool of exactly capped_thread_count(threads) workers (`threads` at
    // least 1). When a thread cannot be started the error is the display
    // text of the failure, such as "Resource temporarily unavailable
    // (os error 11)", and the threads already started are told to stop.
    static std::expected<ThreadPool, std::string> build(std::uint64_t threads);

    ThreadPool(ThreadPool&& other) noexcept = default;
    ThreadPool& operator=(ThreadPool&& other) noexcept;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Tells the workers to stop and returns at once; each exits on its own
    // once idle, holding nothing of the pool but its share of the state.
    ~ThreadPool();

    std::size_t size() const noexcept { return size_; }

    // Runs task(i) for every i in [0, count) on the workers, which claim
    // indices one at a time, and blocks the calling thread until all have
    // ended. The first exception that a task throws is thrown again here
    // after the job has ended; indices not yet started are then skipped.
    // Several threads may run jobs on one pool at once.
    void run(std::size_t count, TaskRef task) const;

private:
    ThreadPool(std::shared_ptr<State> state, std::size_t size) noexcept
        : state_(std::move(state)), size_(size) {}
    void stop() noexcept;

    std::shared_ptr<State> state_;
    std::size_t size_ = 0;
};

// The process-wide default pool of default_thread_count() workers, created
// on first use and kept for the life of the process. In a child made by
// fork() the parent's pool is forgotten and a fresh one is created on the
// child's first use. Throws InternalFault when the pool cannot be created.
const ThreadPool& default_thread_pool();

// Every f(i) for i in [0, count), computed on the pool, in index order.
template <class F>
auto parallel_map(const ThreadPool& pool, std::size_t count, F&& f)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    using Result = std::invoke_result_t<F&, std::size_t>;
    // Every slot exists before the workers start, so none of them ever
    // resizes the shared vector; each slot is written by one worker only.
    std::vector<std::optional<Result>> slots(count);
    auto task = [&](std::size_t index) { slots[index].emplace(f(index)); };
    pool.run(count, TaskRef(task));
    std::vector<Result> results;
    results.reserve(count);
    for (std::optional<Result>& slot : slots) results.push_back(std::move(*slot));
    return results;
}

}  // namespace morvane
