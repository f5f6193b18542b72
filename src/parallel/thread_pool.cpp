#include "parallel/thread_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/error.hpp"

namespace morvane {
namespace {

// One call of ThreadPool::run. Workers and the caller each hold a share, so
// a worker that is still looking at it after the caller has returned never
// touches freed memory.
struct Job {
    Job(TaskRef task_, std::size_t count_) : task(task_), count(count_) {}

    const TaskRef task;
    const std::size_t count;
    // Indices are claimed one at a time: frames differ widely in cost, so a
    // fixed split would leave workers idle behind one slow share.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};

    std::mutex mutex;
    std::condition_variable ended;
    std::size_t finished = 0;  // guarded by mutex
    std::exception_ptr error;  // guarded by mutex; the first one only
};

}  // namespace

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;  // guarded by mutex
    bool stopping = false;                   // guarded by mutex
};

namespace {

void record_failure(Job& job, std::exception_ptr error) noexcept {
    std::lock_guard lock(job.mutex);
    if (!job.error) job.error = std::move(error);
    job.failed.store(true, std::memory_order_relaxed);
}

// Runs claimed indices until the job has none left; returns how many this
// worker claimed.
std::size_t work_on(Job& job) noexcept {
    std::size_t claimed = 0;
    for (;;) {
        const std::size_t index = job.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.count) break;
        ++claimed;
        // After a fault the call ends with that fault anyway; the remaining
        // indices are only counted off.
        if (job.failed.load(std::memory_order_relaxed)) continue;
        try {
            job.task(index);
        } catch (...) {
            record_failure(job, std::current_exception());
        }
    }
    return claimed;
}

void report_finished(Job& job, std::size_t claimed) noexcept {
    std::lock_guard lock(job.mutex);
    job.finished += claimed;
    if (job.finished == job.count) job.ended.notify_all();
}

void worker_loop(std::shared_ptr<ThreadPool::State> state) noexcept {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->stopping) return;
        std::shared_ptr<Job> job = state->queue.front();
        lock.unlock();
        const std::size_t claimed = work_on(*job);
        lock.lock();
        // Whoever first finds the job exhausted takes it off the queue, so
        // idle workers move on to the next caller's job.
        auto position = std::find(state->queue.begin(), state->queue.end(), job);
        if (position != state->queue.end()) state->queue.erase(position);
        lock.unlock();
        if (claimed > 0) report_finished(*job, claimed);
        job.reset();
        lock.lock();
    }
}

}  // namespace

std::size_t capped_thread_count(std::uint64_t requested) noexcept {
    return static_cast<std::size_t>(std::min(requested, max_pool_threads));
}

std::size_t logical_processor_count() noexcept {
    // The affinity mask may be wider than a cpu_set_t on very large machines.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            if (count > 0) return static_cast<std::size_t>(count);
            break;
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) break;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

std::size_t default_thread_count() noexcept {
    if (const char* value = std::getenv(pool_size_variable)) {
        const std::string_view text(value);
        std::uint64_t count = 0;
        const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (status == std::errc{} && end == text.data() + text.size() && count > 0) {
            return capped_thread_count(count);
        }
    }
    return capped_thread_count(logical_processor_count());
}

std::expected<ThreadPool, std::string> ThreadPool::build(std::uint64_t threads) {
    if (threads == 0) throw InternalFault("a worker pool of no threads was requested");
    const std::size_t size = capped_thread_count(threads);
    // Built before the first thread, so that a failure part way tells the
    // threads already running to stop.
    ThreadPool pool(std::make_shared<State>(), 0);
    for (std::size_t i = 0; i < size; ++i) {
        try {
            std::thread(worker_loop, pool.state_).detach();
        } catch (const std::system_error& failure) {
            return std::unexpected(os_error_text(failure.code().value()));
        }
        ++pool.size_;
    }
    return pool;
}

ThreadPool& ThreadPool::operator=(ThreadPool&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() noexcept {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_.reset();
}

void ThreadPool::run(std::size_t count, TaskRef task) const {
    if (count == 0) return;
    if (!state_ || size_ == 0) throw InternalFault("a job was given to a worker pool without workers");
    auto job = std::make_shared<Job>(task, count);
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(job);
    }
    state_->wake.notify_all();
    {
        std::unique_lock lock(job->mutex);
        job->ended.wait(lock, [&] { return job->finished == job->count; });
    }
    // Taken out of the job so that the exception is released on this thread:
    // a worker may drop the job last, and the reference count of an
    // exception_ptr lives in the uninstrumented runtime, so ThreadSanitizer
    // would not see that release ordered after the caller's last use.
    if (std::exception_ptr error = std::move(job->error)) std::rethrow_exception(std::move(error));
}

namespace {

// The default pool is created once and never destroyed: its workers wait for
// work for the life of the process.
std::mutex default_pool_mutex;
std::atomic<const ThreadPool*> default_pool{nullptr};
bool fork_handlers_installed = false;  // guarded by default_pool_mutex

// Holding the mutex across fork() keeps the child from inheriting it locked
// by a thread that does not exist there.
void before_fork() noexcept { default_pool_mutex.lock(); }
void after_fork_in_parent() noexcept { default_pool_mutex.unlock(); }
void after_fork_in_child() noexcept {
    // The parent's workers do not exist in the child: a job given to that
    // pool would wait for ever. Its memory is left alone, since its mutexes
    // may have been held by those workers at the fork.
    default_pool.store(nullptr, std::memory_order_relaxed);
    default_pool_mutex.unlock();
}

}  // namespace

const ThreadPool& default_thread_pool() {
    if (const ThreadPool* pool = default_pool.load(std::memory_order_acquire)) return *pool;
    std::lock_guard lock(default_pool_mutex);
    if (const ThreadPool* pool = default_pool.load(std::memory_order_relaxed)) return *pool;
    if (!fork_handlers_installed) {
        const int status = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        if (status != 0) {
            throw InternalFault("the default worker pool cannot watch for fork: " + os_error_text(status));
        }
        fork_handlers_installed = true;
    }
    std::expected<ThreadPool, std::string> built = ThreadPool::build(default_thread_count());
    if (!built) throw InternalFault("the default worker pool cannot be created: " + built.error());
    const ThreadPool* pool = new ThreadPool(std::move(*built));
    default_pool.store(pool, std::memory_order_release);
    return *pool;
}

}  // namespace morvane
