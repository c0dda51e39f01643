/*
 * Splits numbered tasks over forked processes and gathers their answers through one pipe per
 * process. RunInWorkers clamps the worker count and builds a Pool; Start forks the workers, which
 * loop in Work, and Collect then polls the pipes in the parent. Bytes read gather per worker until
 * Take can cut whole messages from them, and Ended settles a worker whose pipe has closed. The
 * first failure is stored in failure_, which ends the collecting, makes the destructor kill the
 * workers left, and is what RunInWorkers throws.
 */
#include "sweep/pool.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/error.h"

namespace korvasim {

namespace {

// A worker's message: the task, whether it is the answer or why the run failed, and
// the bytes, after a fixed header in this build's own layout.
struct Header {
    uint64_t task;
    uint64_t size;
    uint8_t failed;
};
// 8 bytes of task, 8 of size and 1 flag. The fields are copied one by one at offsets 0, 8 and 16,
// because sizeof(Header) may include padding.
constexpr size_t kHeaderBytes = 17;

// A write to a pipe may take only part of the text, so this goes on from the bytes already taken;
// false means the pipe failed.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Task 5 with a 3-byte answer becomes 20 bytes: the 17 of the header, then the answer.
std::string Message(size_t task, bool failed, const std::string& bytes) {
    std::string out(kHeaderBytes, '\0');
    const uint64_t t = task, size = bytes.size();
    std::memcpy(&out[0], &t, 8);
    std::memcpy(&out[8], &size, 8);
    out[16] = failed ? 1 : 0;
    return out + bytes;
}

// Leaves `pending` as it is; empty until a whole header has come. The flag is kept as the raw byte
// so that Take can refuse values above 1.
std::optional<Header> HeaderOf(const std::string& pending) {
    if (pending.size() < kHeaderBytes) {
        return std::nullopt;
    }
    Header h{};
    std::memcpy(&h.task, pending.data(), 8);
    std::memcpy(&h.size, pending.data() + 8, 8);
    h.failed = static_cast<uint8_t>(pending[16]);
    return h;
}

// Takes a status from waitpid of a process that has ended, so one not killed by a signal has an
// exit code.
std::string ExitText(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* what = strsignal(sig);
        return "its worker process was killed by signal " + std::to_string(sig) +
               (what ? std::string(" (") + what + ")" : std::string());
    }
    return "its worker process ended with exit code " + std::to_string(WEXITSTATUS(status));
}

// In the worker: its share of the tasks, each answer sent as it is made. A run that
// throws sends its reason and ends the worker with status 4; a pipe that fails, with 3.
[[noreturn]] void Work(int fd, size_t first, size_t count, unsigned workers,
                       const std::function<std::string(size_t)>& run) {
    // With 10 tasks and 4 workers, worker 1 runs tasks 1, 5 and 9.
    for (size_t task = first; task < count; task += workers) {
        std::string answer;
        bool failed = false;
        try {
            answer = run(task);
        } catch (const std::exception& e) {
            // Bytes that are not UTF-8 become U+FFFD, as everywhere the reason is shown.
            answer =
                nlohmann::json::parse(nlohmann::json(e.what()).dump(
                                          -1, ' ', false, nlohmann::json::error_handler_t::replace))
                    .get<std::string>();
            failed = true;
        }
        if (!WriteAll(fd, Message(task, failed, answer))) {
            _exit(3);
        }
        if (failed) {
            _exit(4);
        }
    }
    // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers, both of which the
    // fork copied from the parent.
    _exit(0);
}

// The parent's side of a worker. `pid` and `fd` turn to -1 once waited for and closed, so that
// neither is done twice; `pending` holds bytes read but not yet taken as messages.
struct Worker {
    pid_t pid;
    int fd;
    std::string pending;
    size_t next;  // the task it is on: the one after the last it sent
};

class Pool {
public:
    Pool(size_t count, unsigned workers, const std::function<std::string(size_t)>& name)
        : count_(count), workers_(workers), name_(name) {}
    ~Pool() { Stop(failure_.has_value()); }

    void Start(const std::function<std::string(size_t)>& run);
    void Collect(const std::function<void(size_t, std::string)>& done);
    const std::optional<SweepError>& Failure() const { return failure_; }

private:
    // Only the first failure is kept, as later ones may just follow from it.
    void Fail(size_t task, const std::string& reason) {
        if (!failure_) {
            failure_ = SweepError(RunFailedText(name_(task), reason));
        }
    }
    // Takes the worker's complete messages.
    void Take(Worker& w, const std::function<void(size_t, std::string)>& done);
    void Ended(Worker& w);
    void Stop(bool kill);

    size_t count_;
    unsigned workers_;
    // A reference: the function must outlive the pool.
    const std::function<std::string(size_t)>& name_;
    std::vector<Worker> list_;
    std::optional<SweepError> failure_;
};

void Pool::Start(const std::function<std::string(size_t)>& run) {
    for (unsigned w = 0; w < workers_; ++w) {
        int fds[2];
        if (pipe(fds) != 0) {
            const int error = errno;
            // Killed here because failure_ is still empty: the destructor alone would wait for the
            // workers without killing them. errno is saved first, since these calls can change it.
            Stop(true);
            throw SweepError(std::string("cannot start the sweep's worker processes: ") +
                             std::strerror(error));
        }
        pid_t pid = fork();
        if (pid < 0) {
            const int error = errno;
            close(fds[0]);
            close(fds[1]);
            Stop(true);
            throw SweepError(std::string("cannot start the sweep's worker processes: ") +
                             std::strerror(error));
        }
        if (pid == 0) {
            close(fds[0]);
            // Read ends inherited from earlier workers: a copy left open here would keep a
            // sibling's write from failing once the parent closes its own.
            for (const Worker& other : list_) {
                close(other.fd);
            }
            Work(fds[1], w, count_, workers_, run);
        }
        // While the parent held this write end, or a later worker inherited it, the pipe would
        // never report its end.
        close(fds[1]);
        list_.push_back({pid, fds[0], "", w});
    }
}

// Several messages may come in one read, or one in several. With 40 bytes pending and a size of
// 10, 27 are taken and the other 13 wait for the rest of their header. Subtracting the header's
// length, rather than adding it to the size, cannot overflow.
void Pool::Take(Worker& w, const std::function<void(size_t, std::string)>& done) {
    for (std::optional<Header> h = HeaderOf(w.pending);
         h && w.pending.size() - kHeaderBytes >= h->size && !failure_; h = HeaderOf(w.pending)) {
        std::string bytes = w.pending.substr(kHeaderBytes, h->size);
        w.pending.erase(0, kHeaderBytes + h->size);
        // A worker sends its tasks in a fixed order, so any other number means the stream cannot
        // be relied on.
        if (h->task != w.next || h->failed > 1) {
            Fail(w.next, UnreadableAnswer().what());
        } else if (h->failed) {
            Fail(w.next, bytes.empty() ? "no reason given" : bytes);
        } else {
            // Other exceptions from `done` pass through to the caller of RunInWorkers.
            try {
                done(w.next, std::move(bytes));
            } catch (const UnreadableAnswer& e) {
                Fail(w.next, e.what());
            }
            w.next += workers_;
        }
    }
}

// Called at the pipe's end or on a read error. Of 10 tasks over 4 workers, worker 1 is finished
// when `next` is 13; had it died after task 5, `next` would be 9 and task 9 is named. A worker
// that sent its whole share is not failed for its exit status.
void Pool::Ended(Worker& w) {
    close(w.fd);
    w.fd = -1;
    int status = 0;
    waitpid(w.pid, &status, 0);
    w.pid = -1;
    if (w.next < count_) {
        Fail(w.next, WIFEXITED(status) && WEXITSTATUS(status) == 0
                         ? "its worker process stopped early"
                         : ExitText(status));
    }
}

void Pool::Collect(const std::function<void(size_t, std::string)>& done) {
    size_t open = list_.size();
    while (open > 0 && !failure_) {
        std::vector<pollfd> polls;
        // Ended workers stay in the list with fd -1, which poll ignores, so that polls[i] always
        // belongs to list_[i].
        for (const Worker& w : list_) {
            polls.push_back({w.fd, POLLIN, 0});
        }
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure_ = SweepError(std::string("the sweep lost its worker processes: ") +
                                  std::strerror(errno));
            break;
        }
        for (size_t i = 0; i < polls.size() && !failure_; ++i) {
            Worker& w = list_[i];
            // A hang-up can come with bytes still in the pipe, so it only leads to a read; the end
            // is a read that gives nothing.
            if (w.fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buf[65536];
            ssize_t n = read(w.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0) {
                w.pending.append(buf, static_cast<size_t>(n));
                Take(w, done);
                continue;
            }
            Ended(w);
            --open;
        }
    }
}

// The workers left: waited for, or stopped first when the sweep has no answer any more.
void Pool::Stop(bool kill) {
    for (Worker& w : list_) {
        // Closed before the wait: a worker blocked on a full pipe would otherwise never end, nor
        // would waitpid.
        if (w.fd >= 0) {
            close(w.fd);
            w.fd = -1;
        }
        if (w.pid > 0) {
            if (kill) {
                ::kill(w.pid, SIGKILL);
            }
            waitpid(w.pid, nullptr, 0);
            w.pid = -1;
        }
    }
}

}  // namespace

std::string RunFailedText(const std::string& name, const std::string& reason) {
    return "the run of " + name + " failed: " + reason;
}

void RunInWorkers(size_t count, unsigned workers, const std::function<std::string(size_t)>& run,
                  const std::function<void(size_t, std::string)>& done,
                  const std::function<std::string(size_t)>& name) {
    // 8 workers for 3 tasks become 3, and 0 workers become 1, so every worker started has a task.
    workers =
        static_cast<unsigned>(std::min<size_t>(std::max(workers, 1u), std::max<size_t>(count, 1)));
    if (count == 0) {
        return;
    }
    Pool pool(count, workers, name);
    pool.Start(run);
    pool.Collect(done);
    if (pool.Failure()) {
        throw *pool.Failure();
    }
}

}  // namespace korvasim
