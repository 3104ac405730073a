#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QObject;

namespace Toolkit {

// Runs blocking calls (lookups, probes) on threads of their own and hands each result to a
// receiver on the receiver's thread, so that the window never waits for the network.
//
// The threads are never joined: a probe blocked in a system call for up to 2.5 s must hold up
// neither the window nor the end of the program (see FinishProgram). Results still to come when
// this object goes are dropped; their threads end on their own.
class BackgroundCalls {
  public:
    explicit BackgroundCalls(QObject& receiver);
    ~BackgroundCalls();
    BackgroundCalls(const BackgroundCalls&) = delete;
    BackgroundCalls& operator=(const BackgroundCalls&) = delete;

    // Runs work() on a new thread, then done(result) on the receiver's thread. When work throws,
    // done gets a value-initialised result: the command still comes to its end.
    template <class Work, class Done>
    void Start(Work work, Done done) {
        using Result = std::invoke_result_t<Work&>;
        Launch([work = std::move(work), done = std::move(done)]() mutable {
            Result result{};
            try {
                result = work();
            } catch (...) {
                result = Result{};
            }
            return std::function<void()>(
                [done = std::move(done), result = std::move(result)]() mutable {
                    done(std::move(result));
                });
        });
    }

    // Calls started whose result has not been handed over yet.
    int Pending() const;

    // Threads of every BackgroundCalls of the process that have not finished.
    static int ThreadsRunning();

  private:
    struct Link;
    void Launch(std::function<std::function<void()>()> job);

    std::shared_ptr<Link> link_;
};

}  // namespace Toolkit
