/*
 * Forks worker processes that claim case indexes from a counter in shared memory, run the cases,
 * and send each verdict back through a pipe of their own. The parent polls the pipes, cuts the
 * bytes into records and stores each verdict at its case's index, so the order of results does not
 * depend on the workers. A worker notes the index in its shared slot before running the case and
 * clears it after sending the verdict. When a pipe ends, the parent reads that slot to learn which
 * case, if any, the worker died in, and starts a replacement while unclaimed cases remain.
 */
#include "bench/campaign/pool.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace campaign {
namespace {

// Shared between the parent and its workers.
struct Shared {
    // Index of the next unclaimed case. It runs past the end, since each worker that finds no work
    // has added one too: 3 cases and 2 workers can leave it at 5.
    std::atomic<uint64_t> next;
};
// An atomic built on a lock may keep that lock in private memory, where it would not exclude the
// other processes.
static_assert(std::atomic<uint64_t>::is_always_lock_free);

constexpr int64_t kIdle = -1;

// A verdict on the wire: fixed header, then why and repro.
struct WireHeader {
    // Sent as raw bytes, padding included. Both ends are forks of one program, so they agree on
    // the layout.
    uint64_t index;
    uint64_t keys;
    uint32_t mark;
    uint32_t writes;
    uint32_t ok;
    uint32_t why_bytes;
    uint32_t repro_bytes;
};

// A pipe may take only part of the data, so this loops until all is written. On failure the worker
// exits with status 3, which the parent sees through waitpid.
void write_all(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(3);
        p += n;
        bytes -= size_t(n);
    }
}

[[noreturn]] void worker_main(const std::vector<Case>& cases, Shared& shared,
                              std::atomic<int64_t>& current, int fd,
                              const std::filesystem::path& folder,
                              const std::vector<std::string>& board_options) {
    for (;;) {
        const uint64_t index = shared.next.fetch_add(1);
        if (index >= cases.size()) break;
        // Set before the case runs and cleared only after the whole record is written, so a death
        // anywhere in between can be pinned on this case.
        current.store(int64_t(index));
        Verdict verdict;
        try {
            verdict = cases[index].run(CaseEnv{folder, board_options});
        } catch (const std::exception& error) {
            verdict.fail(std::string("the case threw: ") + error.what());
        }
        const WireHeader header{index,
                                verdict.keys,
                                verdict.mark,
                                verdict.writes,
                                verdict.ok ? 1u : 0u,
                                uint32_t(verdict.why.size()),
                                uint32_t(verdict.repro.size())};
        write_all(fd, &header, sizeof header);
        write_all(fd, verdict.why.data(), verdict.why.size());
        write_all(fd, verdict.repro.data(), verdict.repro.size());
        current.store(kIdle);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ::close(fd);
    ::_exit(0);
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;
};

}  // namespace

std::vector<Verdict> run_pool(const std::vector<Case>& cases, unsigned workers,
                              const std::filesystem::path& scratch,
                              const std::vector<std::string>& board_options) {
    std::vector<Verdict> verdicts(cases.size());
    std::vector<bool> done(cases.size(), false);
    if (cases.empty()) return verdicts;
    if (workers == 0) workers = 1;

    // The counter comes first, then one slot per worker: with 8-byte atomics, 4 workers need 8 + 4
    // * 8 = 40 bytes.
    const size_t shared_bytes = sizeof(Shared) + workers * sizeof(std::atomic<int64_t>);
    void* memory =
        ::mmap(nullptr, shared_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::runtime_error("mmap: " + std::string(std::strerror(errno)));
    Shared* shared = new (memory) Shared{};
    auto* current =
        reinterpret_cast<std::atomic<int64_t>*>(static_cast<char*>(memory) + sizeof(Shared));
    for (unsigned w = 0; w < workers; ++w)
        new (&current[w]) std::atomic<int64_t>(kIdle);

    std::vector<Worker> pool(workers);
    size_t finished = 0;
    const bool progress = ::isatty(STDERR_FILENO);
    auto start = [&](unsigned w) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
        if (pid == 0) {
            ::close(fds[0]);
            // An inherited read end would keep another worker's pipe open after the parent is
            // gone, and its writes would not fail.
            for (unsigned other = 0; other < workers; ++other)
                if (pool[other].fd >= 0) ::close(pool[other].fd);
            // getpid() runs in the child here, so a replacement in the same slot gets a folder
            // name different from its predecessor's.
            worker_main(
                cases, *shared, current[w], fds[1],
                scratch / ("worker-" + std::to_string(w) + "-" + std::to_string(::getpid())),
                board_options);
        }
        ::close(fds[1]);
        pool[w] = Worker{pid, fds[0], {}};
    };
    for (unsigned w = 0; w < workers; ++w)
        start(w);

    // Takes every complete record off the front of the buffer and leaves a partial one for the
    // next read. With a 40-byte header, a why of 10 bytes and a repro of 20, a record is 70 bytes.
    auto take_records = [&](Worker& worker) {
        for (;;) {
            if (worker.buffer.size() < sizeof(WireHeader)) return;
            WireHeader header;
            std::memcpy(&header, worker.buffer.data(), sizeof header);
            const size_t total = sizeof header + header.why_bytes + header.repro_bytes;
            if (worker.buffer.size() < total) return;
            Verdict& v = verdicts[header.index];
            v.ok = header.ok != 0;
            v.keys = header.keys;
            v.mark = header.mark;
            v.writes = header.writes;
            v.why = worker.buffer.substr(sizeof header, header.why_bytes);
            v.repro = worker.buffer.substr(sizeof header + header.why_bytes, header.repro_bytes);
            done[header.index] = true;
            ++finished;
            worker.buffer.erase(0, total);
            if (progress) std::fprintf(stderr, "\r%zu/%zu", finished, cases.size());
        }
    };

    unsigned running = workers;
    while (running > 0) {
        // Rebuilt each round because workers end and are replaced; owners maps a poll entry back
        // to its worker slot.
        std::vector<pollfd> fds;
        std::vector<unsigned> owners;
        for (unsigned w = 0; w < workers; ++w) {
            if (pool[w].fd < 0) continue;
            fds.push_back({pool[w].fd, POLLIN, 0});
            owners.push_back(w);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // A hang-up is read as well: bytes may still wait in the pipe, and only a read that
            // returns none shows its end.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Worker& worker = pool[owners[i]];
            char chunk[65536];
            const ssize_t n = ::read(worker.fd, chunk, sizeof chunk);
            if (n > 0) {
                worker.buffer.append(chunk, size_t(n));
                take_records(worker);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The worker is gone: finished, or died in a case.
            ::close(worker.fd);
            worker.fd = -1;
            int status = 0;
            ::waitpid(worker.pid, &status, 0);
            --running;
            // The pipe is drained by now, so a verdict that got through is already marked done.
            // Emptying the slot keeps a replacement from inheriting the old index.
            const int64_t crashed = current[owners[i]].exchange(kIdle);
            if (crashed >= 0 && !done[size_t(crashed)]) {
                Verdict& v = verdicts[size_t(crashed)];
                v.fail(WIFSIGNALED(status)
                           ? "the worker died of signal " + std::to_string(WTERMSIG(status)) +
                                 " (" + strsignal(WTERMSIG(status)) + ")"
                           : "the worker exited with status " +
                                 std::to_string(WEXITSTATUS(status)));
                // The dead worker could not send a repro, so the one made with the case is used.
                v.repro = cases[size_t(crashed)].repro;
                done[size_t(crashed)] = true;
            }
            if (shared->next.load() < cases.size()) {
                start(owners[i]);
                ++running;
            }
        }
    }
    ::munmap(memory, shared_bytes);
    if (progress) std::fprintf(stderr, "\r");
    // Catches a case whose worker died after claiming it but before filling its slot.
    for (size_t i = 0; i < cases.size(); ++i)
        if (!done[i]) verdicts[i].fail("no verdict came back");
    return verdicts;
}

}  // namespace campaign
