#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/device_operator_abstract.h"
#include "lib/operation_progress.h"

// Where one terminal of a batch stands.
enum class BatchStep {
  queued,
  connecting,
  downloading,
  pushing,
  installing,
  launcher,
  rebooting,  // rebooted, its return awaited
  checking,   // its HOME launcher checked
  done,
  failed,
  cancelled,  // never started: the technician cancelled it first
  stopped,    // started, and ended early because the technician stopped the batch
};

// The step's name as the batch window shows it ("等待", "连接中", ...).
const char* batch_step_text(BatchStep step);
bool batch_step_final(BatchStep step);

struct BatchRow {
  BatchStep step = BatchStep::queued;
  std::string file;         // the package being downloaded, pushed or installed
  std::uint64_t done = 0;   // its bytes so far (download, push)
  std::uint64_t total = 0;  // its bytes in all (0: not known)
  std::string message;      // the operation's own message once failed or cancelled, or its note
};

// How many terminals of a batch run at once: `bound` in all and, where `groups` gives
// each terminal's group (its classroom network, say), at most `per_group` of one group,
// so that one slow link does not hold every place while the others stand idle.
struct BatchBounds {
  std::size_t bound = 4;
  std::size_t per_group = 0;        // 0: no bound per group
  std::vector<std::size_t> groups;  // one per terminal, or empty
};

// One operation run on many terminals: `work` is called for each index from 0 to
// count - 1, in order (within the bounds: an index whose group is full waits, the next
// of another group goes first), with at most `bound` of them running at once on threads
// of the run. A result that is absent or empty is success, any other text the failure's
// message; an exception is a failure with "操作异常: <what>". Pending terminals can be
// cancelled while the running ones finish, or the whole batch stopped: then the
// running ones are asked to end through their stop tokens, and one that ends with a
// failure is "stopped". Any thread.
class BatchRun {
 public:
  using Work = std::function<OperationResult(std::size_t index, const ProgressCallback& progress)>;
  // Work that can be ended early: `stop` is requested when the batch is stopped or the
  // terminal alone is (stop(index)).
  using StoppableWork = std::function<OperationResult(
      std::size_t index, const ProgressCallback& progress, std::stop_token stop)>;
  // Called whenever a terminal has reached its end: on a run's thread, or for a cancelled
  // one on the thread that cancelled it.
  using Finished = std::function<void(std::size_t index, const BatchRow& row)>;

  BatchRun(std::size_t count, BatchBounds bounds, StoppableWork work, Finished finished = {});
  BatchRun(std::size_t count, std::size_t bound, StoppableWork work, Finished finished = {});
  BatchRun(std::size_t count, std::size_t bound, Work work, Finished finished = {});
  // Stops the batch and waits for the running terminals.
  ~BatchRun();
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Every queued terminal becomes cancelled; false when none was left.
  bool cancel_pending();
  // Cancels the queued terminals and asks the running ones to end; false when nothing
  // was left to stop.
  bool stop();
  // What the terminal `index`'s work found worth telling: the row's message once it is
  // done (a failure's message replaces it).
  void note(std::size_t index, std::string text);
  // Asks the terminal `index` to end its step (it has left the network, say); the batch
  // goes on.
  void stop(std::size_t index);
  // The terminal `index`'s work no longer needs its group's place (its transfers are
  // over and it only waits): the next of its group may start. Its place in the whole
  // bound stays until it ends. Once per terminal; later calls do nothing.
  void leave_group(std::size_t index);
  // The stop token of the terminal `index`, for its work to end early by.
  std::stop_token stop_token(std::size_t index) const;
  // Whether every terminal has reached its end.
  bool finished() const;
  // Blocks until finished().
  void wait();
  // A copy of every row, consistent at one moment.
  std::vector<BatchRow> rows() const;

 private:
  void worker();
  void update(std::size_t index, const std::function<void(BatchRow&)>& change);
  // Gives back the group's place the terminal `index` holds, if it does; under _lock.
  void release_group(std::size_t index);

  StoppableWork _work;
  Finished _finished;
  mutable std::mutex _lock;  // guards _rows, _next, _ended, _stopping, _running and _in_group
  std::condition_variable _changed;
  std::vector<BatchRow> _rows;
  std::vector<std::string> _notes;       // one per terminal
  std::vector<std::stop_source> _stops;  // one per terminal; sources are thread-safe
  bool _stopping = false;
  std::size_t _per_group = 0;
  std::vector<std::size_t> _groups;   // one per terminal, or empty
  std::vector<std::size_t> _running;  // per group
  std::vector<char> _in_group;        // per terminal: it holds a place of its group
  std::size_t _next = 0;
  std::size_t _ended = 0;
  std::vector<std::jthread> _threads;
};
