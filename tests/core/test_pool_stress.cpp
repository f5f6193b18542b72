// Stress of the worker pool, written to be run under ThreadSanitizer: many
// jobs of mixed cost from several callers at once, on the default pool and on
// pools built and dropped per call, with tasks that fault, and the knot type
// and knot size batches over one shared set of frames and one table. Every
// result is checked for its place. MORVANE_STRESS_ROUNDS asks for more rounds than the
// few that keep the ordinary test run fast.
#include "parallel/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "algebra/alexander_table.hpp"
#include "base/chain.hpp"
#include "base/error.hpp"
#include "parallel/batch.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

int stress_rounds() {
    if (const char* value = std::getenv("MORVANE_STRESS_ROUNDS")) {
        const int rounds = std::atoi(value);
        if (rounds > 0) return rounds;
    }
    return 2;
}

ThreadPool build_or_fail(std::uint64_t threads) {
    std::expected<ThreadPool, std::string> pool = ThreadPool::build(threads);
    if (!pool) throw std::runtime_error("pool not built: " + pool.error());
    return std::move(*pool);
}

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Most tasks are cheap, some spin for a while and a few sleep, as frames of
// very different lengths do; the value depends on the work done, so a task
// that ran twice or not at all, or a result put in the wrong slot, shows.
std::uint64_t task_value(std::uint64_t job, std::size_t index) {
    const std::uint64_t seed = mix(job * 1000003 + index);
    std::uint64_t spins = 0;
    switch (seed % 16) {
        case 0: spins = 20000; break;
        case 1:
        case 2: spins = 2000; break;
        case 3: std::this_thread::sleep_for(200us); break;
        default: break;
    }
    std::uint64_t value = seed;
    for (std::uint64_t k = 0; k < spins; ++k) value = mix(value + k);
    return value;
}

// Longer than any small-string buffer, so every result lives on the heap of
// the worker that made it and is read by the caller.
std::string task_text(std::uint64_t job, std::size_t index) {
    return "job " + std::to_string(job) + " index " + std::to_string(index) + " value " +
           std::to_string(task_value(job, index));
}

// The expected texts, computed on the calling thread alone.
std::vector<std::string> serial_texts(std::uint64_t job, std::size_t count) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back(task_text(job, i));
    return texts;
}

constexpr std::size_t job_sizes[] = {0, 1, 2, 7, 64, 257, 600};

// 0: the default pool; otherwise a pool of that many threads per call.
class PoolStress : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PoolStress, MixedCostJobsComeBackInOrder) {
    const int rounds = stress_rounds();
    for (int round = 0; round < rounds; ++round) {
        for (const std::size_t count : job_sizes) {
            const std::uint64_t job = static_cast<std::uint64_t>(round) * 100 + count;
            std::vector<std::string> texts;
            if (GetParam() == 0) {
                texts = parallel_map(default_thread_pool(), count,
                                     [job](std::size_t i) { return task_text(job, i); });
            } else {
                const ThreadPool pool = build_or_fail(GetParam());
                texts = parallel_map(pool, count, [job](std::size_t i) { return task_text(job, i); });
            }
            ASSERT_EQ(texts, serial_texts(job, count)) << "round " << round << ", " << count << " tasks";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pools, PoolStress, ::testing::Values(0, 1, 2, 3, 8, 17),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("DefaultPool")
                                                    : "PerCallPoolOf" + std::to_string(info.param);
                         });

TEST(PoolStressCallers, DefaultPoolAndPerCallPoolsAtOnce) {
    constexpr int callers = 8;
    const int rounds = stress_rounds() * 3;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            // Odd callers replace their pool every round: the old one is told
            // to stop while its threads may still be on their way out.
            ThreadPool own = build_or_fail(1);
            for (int round = 0; round < rounds; ++round) {
                const std::uint64_t job = static_cast<std::uint64_t>(c) * 10000 + round;
                const std::size_t count = 1 + static_cast<std::size_t>(mix(job) % 200);
                std::vector<std::string> texts;
                if (c % 2 == 0) {
                    texts = parallel_map(default_thread_pool(), count,
                                         [job](std::size_t i) { return task_text(job, i); });
                } else {
                    own = build_or_fail(1 + static_cast<std::uint64_t>((c + round) % 5));
                    texts = parallel_map(own, count, [job](std::size_t i) { return task_text(job, i); });
                }
                if (texts != serial_texts(job, count)) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PoolStressCallers, MoveOnlyResultsReachTheCaller) {
    const ThreadPool pool = build_or_fail(6);
    for (int round = 0; round < stress_rounds() * 5; ++round) {
        const auto blocks = parallel_map(pool, 300, [round](std::size_t i) {
            auto block = std::make_unique<std::vector<std::uint64_t>>(1 + i % 37);
            for (std::size_t k = 0; k < block->size(); ++k) (*block)[k] = mix(round * 1000 + i + k);
            return block;
        });
        ASSERT_EQ(blocks.size(), 300u);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ASSERT_EQ(blocks[i]->size(), 1 + i % 37);
            for (std::size_t k = 0; k < blocks[i]->size(); ++k) {
                ASSERT_EQ((*blocks[i])[k], mix(round * 1000 + i + k)) << i << " " << k;
            }
        }
    }
}

// What a job does wrong: nothing, an internal fault at some indices, an
// allocation failure at some, or both.
enum class Fault { None, Internal, BadAlloc, Both };

struct FaultPlan {
    Fault fault;
    std::size_t count;
    std::size_t first;   // the lowest faulting index
    std::size_t stride;  // faults repeat every stride indices from first
};

bool faults_at(const FaultPlan& plan, std::size_t index) {
    return plan.fault != Fault::None && index >= plan.first && (index - plan.first) % plan.stride == 0;
}

std::uint64_t faulting_task(const FaultPlan& plan, std::uint64_t job, std::size_t index) {
    if (faults_at(plan, index)) {
        const bool internal = plan.fault == Fault::Internal || (plan.fault == Fault::Both && index % 2 == 0);
        if (internal) throw InternalFault("fault at index " + std::to_string(index));
        throw std::bad_alloc();
    }
    return task_value(job, index);
}

// Runs one job under its plan and tells whether it ended as it had to: with
// every value in place, or with one of the exceptions that its tasks threw.
bool job_ends_as_planned(const ThreadPool& pool, const FaultPlan& plan, std::uint64_t job) {
    try {
        const std::vector<std::uint64_t> values = parallel_map(
            pool, plan.count, [&](std::size_t i) { return faulting_task(plan, job, i); });
        if (plan.fault != Fault::None && plan.first < plan.count) return false;
        if (values.size() != plan.count) return false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] != task_value(job, i)) return false;
        }
        return true;
    } catch (const InternalFault& fault) {
        const std::string_view message = fault.what();
        constexpr std::string_view prefix = "fault at index ";
        if (plan.fault != Fault::Internal && plan.fault != Fault::Both) return false;
        if (message.substr(0, prefix.size()) != prefix) return false;
        const std::size_t index = std::stoul(std::string(message.substr(prefix.size())));
        return index < plan.count && faults_at(plan, index) && (plan.fault == Fault::Internal || index % 2 == 0);
    } catch (const std::bad_alloc&) {
        return plan.fault == Fault::BadAlloc || plan.fault == Fault::Both;
    }
}

TEST(PoolStressFaults, FaultingJobsLeaveTheOthersIntact) {
    constexpr int callers = 6;
    const int rounds = stress_rounds() * 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            const ThreadPool own = build_or_fail(3);
            for (int round = 0; round < rounds; ++round) {
                const std::uint64_t job = static_cast<std::uint64_t>(c) * 10000 + round;
                const std::uint64_t seed = mix(job);
                FaultPlan plan{static_cast<Fault>(seed % 4), 1 + static_cast<std::size_t>(seed % 150),
                               static_cast<std::size_t>((seed >> 8) % 160),
                               1 + static_cast<std::size_t>((seed >> 16) % 40)};
                // Callers take turns between the shared pool and their own,
                // so faults and clean jobs meet on both.
                const ThreadPool& pool = (c + round) % 2 == 0 ? default_thread_pool() : own;
                if (!job_ends_as_planned(pool, plan, job)) wrong.fetch_add(1);
            }
            // A pool that has carried faults still computes clean jobs.
            if (!job_ends_as_planned(own, FaultPlan{Fault::None, 100, 0, 1}, 7)) wrong.fetch_add(1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(job_ends_as_planned(default_thread_pool(), FaultPlan{Fault::None, 100, 0, 1}, 8));
}

TEST(PoolStressFaults, EveryTaskFaulting) {
    const ThreadPool pool = build_or_fail(8);
    for (int round = 0; round < stress_rounds() * 5; ++round) {
        EXPECT_TRUE(job_ends_as_planned(pool, FaultPlan{Fault::Both, 500, 0, 1}, round));
        EXPECT_TRUE(job_ends_as_planned(default_thread_pool(), FaultPlan{Fault::Internal, 500, 0, 1}, round));
    }
}


// Frames of very different cost: sampled trefoils and figure-eight knots of
// several lengths, twisted random walks, short chains and NaN-padded frames.
Frames mixed_frames() {
    Frames frames;
    for (int k = 0; k < 6; ++k) {
        const int samples = 24 + 16 * k;
        Chain trefoil, figure_eight;
        for (int i = 0; i < samples; ++i) {
            const double u = 2.0 * std::numbers::pi * i / samples;
            trefoil.push_back({std::sin(u) + 2 * std::sin(2 * u), std::cos(u) - 2 * std::cos(2 * u), -std::sin(3 * u)});
            figure_eight.push_back({(2 + std::cos(2 * u)) * std::cos(3 * u), (2 + std::cos(2 * u)) * std::sin(3 * u),
                                    std::sin(4 * u)});
        }
        frames.push_back(std::move(trefoil));
        frames.push_back(std::move(figure_eight));
    }
    for (int k = 0; k < 6; ++k) {
        Chain walk;
        Point p;
        for (int i = 0; i < 20 + 25 * k; ++i) {
            const std::uint64_t r = mix(static_cast<std::uint64_t>(k) * 7919 + i);
            p.x += static_cast<double>(r % 2001) / 1000.0 - 1.0;
            p.y += static_cast<double>((r >> 16) % 2001) / 1000.0 - 1.0;
            p.z += static_cast<double>((r >> 32) % 2001) / 1000.0 - 1.0;
            walk.push_back(p);
        }
        frames.push_back(std::move(walk));
    }
    frames.push_back({});
    frames.push_back({{0, 0, 0}, {1, 0, 0}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Chain padded = frames[0];
    padded.insert(padded.end(), 5, Point{nan, nan, nan});
    frames.push_back(std::move(padded));
    return frames;
}

KnotParams params_for(bool ring) {
    KnotParams params;
    params.is_ring = ring ? 1 : 0;
    return params;
}

TEST(PoolStressBatches, KnotTypesFromSeveralCallersMatchOneThread) {
    const Frames frames = mixed_frames();
    const AlexanderTable table = builtin_table();
    std::vector<std::string> expected[2];
    for (int ring = 0; ring < 2; ++ring) {
        for (const Chain& chain : frames) {
            const FrameTypeResult type = frame_knot_type(chain, table, params_for(ring));
            ASSERT_TRUE(type.has_value()) << type.error();
            expected[ring].push_back(*type);
        }
    }
    ASSERT_EQ(expected[1][0], "3_1");
    ASSERT_EQ(expected[1][1], "4_1");

    constexpr int callers = 4;
    const int rounds = stress_rounds();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            for (int round = 0; round < rounds; ++round) {
                const bool ring = (c + round) % 2 == 0;
                // Callers 0 and 1 use the default pool, the others a pool of
                // their own per call.
                const std::optional<std::uint64_t> count =
                    c < 2 ? std::nullopt : std::optional<std::uint64_t>(1 + (c + round) % 4);
                const auto types = knot_type_batch(frames, table, params_for(ring), count);
                if (!types || *types != expected[ring ? 1 : 0]) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PoolStressBatches, KnotSizesOnTheDefaultPoolAndOwnPoolsAgree) {
    Frames frames;
    const Frames all = mixed_frames();
    // The shorter knots and walks: the core search analyses many windows.
    for (std::size_t i : {0u, 1u, 2u, 12u, 13u, 18u, 19u, 20u}) frames.push_back(all[i]);
    const AlexanderTable table = builtin_table();
    const auto reference = knot_size_batch(frames, table, params_for(true), 1);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    ASSERT_EQ(reference->knot_types[0], "3_1");

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 3; ++c) {
        threads.emplace_back([&, c] {
            for (int round = 0; round < stress_rounds(); ++round) {
                const std::optional<std::uint64_t> count =
                    c == 0 ? std::nullopt : std::optional<std::uint64_t>(2 + c);
                const auto sizes = knot_size_batch(frames, table, params_for(true), count);
                if (!sizes || sizes->knot_types != reference->knot_types || sizes->cores != reference->cores) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace morvane
