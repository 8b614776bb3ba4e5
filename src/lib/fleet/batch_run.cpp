#include "batch_run.h"

#include <algorithm>
#include <exception>

const char* batch_step_text(BatchStep step) {
  switch (step) {
    case BatchStep::queued:
      return "等待";
    case BatchStep::connecting:
      return "连接中";
    case BatchStep::downloading:
      return "下载中";
    case BatchStep::pushing:
      return "推送中";
    case BatchStep::installing:
      return "安装中";
    case BatchStep::launcher:
      return "设置Launcher";
    case BatchStep::rebooting:
      return "等待重启";
    case BatchStep::checking:
      return "检查中";
    case BatchStep::done:
      return "完成";
    case BatchStep::failed:
      return "失败";
    case BatchStep::cancelled:
      return "已取消";
    case BatchStep::stopped:
      return "已停止";
  }
  return "";
}

bool batch_step_final(BatchStep step) {
  return step == BatchStep::done || step == BatchStep::failed || step == BatchStep::cancelled ||
         step == BatchStep::stopped;
}

BatchRun::BatchRun(std::size_t count, std::size_t bound, Work work, Finished finished)
    : BatchRun(
          count, bound,
          [work = std::move(work)](std::size_t index, const ProgressCallback& progress,
                                   std::stop_token) { return work(index, progress); },
          std::move(finished)) {}

BatchRun::BatchRun(std::size_t count, std::size_t bound, StoppableWork work, Finished finished)
    : BatchRun(count, BatchBounds{bound, 0, {}}, std::move(work), std::move(finished)) {}

BatchRun::BatchRun(std::size_t count, BatchBounds bounds, StoppableWork work, Finished finished)
    : _work(std::move(work)),
      _finished(std::move(finished)),
      _rows(count),
      _notes(count),
      _stops(count) {
  if (bounds.per_group > 0 && bounds.groups.size() == count) {
    _per_group = bounds.per_group;
    _groups = std::move(bounds.groups);
    _running.assign(*std::max_element(_groups.begin(), _groups.end()) + 1, 0);
    _in_group.assign(count, 0);
  }
  const std::size_t threads = std::min(std::max<std::size_t>(bounds.bound, 1), count);
  _threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    _threads.emplace_back([this] { worker(); });
}

BatchRun::~BatchRun() {
  stop();
  _threads.clear();  // joins
}

void BatchRun::worker() {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock guard(_lock);
      for (;;) {
        while (_next < _rows.size() && _rows[_next].step != BatchStep::queued)
          ++_next;
        if (_next == _rows.size())
          return;
        // the first queued terminal whose group has room
        index = _next;
        while (index < _rows.size() && (_rows[index].step != BatchStep::queued ||
                                        (_per_group > 0 && _running[_groups[index]] >= _per_group)))
          ++index;
        if (index < _rows.size())
          break;
        _changed.wait(guard);  // until a running one ends, or the queue is cancelled
      }
      if (index == _next)
        ++_next;
      _rows[index].step = BatchStep::connecting;
      if (_per_group > 0) {
        ++_running[_groups[index]];
        _in_group[index] = 1;
      }
    }
    const ProgressCallback progress = [this, index](const OperationProgress& reached) {
      update(index, [&](BatchRow& row) {
        using Step = OperationProgress::Step;
        switch (reached.step) {
          case Step::download:
            row.step = BatchStep::downloading;
            break;
          case Step::push:
            row.step = BatchStep::pushing;
            break;
          case Step::install:
            row.step = BatchStep::installing;
            break;
          case Step::launcher:
            row.step = BatchStep::launcher;
            break;
          case Step::wait_return:
            row.step = BatchStep::rebooting;
            break;
          case Step::check:
            row.step = BatchStep::checking;
            break;
        }
        row.file = reached.name;
        row.done = reached.done;
        row.total = reached.total;
      });
    };
    OperationResult result;
    try {
      result = _work(index, progress, _stops[index].get_token());
    } catch (const std::exception& e) {
      result = std::string("操作异常: ") + e.what();
    }
    BatchRow ended;
    update(index, [&](BatchRow& row) {
      const bool failed = result && !result->empty();
      row.step = !failed ? BatchStep::done : _stopping ? BatchStep::stopped : BatchStep::failed;
      row.message = failed ? *result : _notes[index];
      // the operator ends some messages with a line feed, which a table cell does not want
      while (!row.message.empty() && row.message.back() == '\n')
        row.message.pop_back();
      ended = row;
    });
    if (_finished)
      _finished(index, ended);
    {
      std::lock_guard guard(_lock);
      ++_ended;
      release_group(index);
    }
    _changed.notify_all();
  }
}

void BatchRun::release_group(std::size_t index) {
  if (_per_group > 0 && index < _in_group.size() && _in_group[index]) {
    _in_group[index] = 0;
    --_running[_groups[index]];
  }
}

void BatchRun::leave_group(std::size_t index) {
  {
    std::lock_guard guard(_lock);
    release_group(index);
  }
  _changed.notify_all();
}

void BatchRun::note(std::size_t index, std::string text) {
  std::lock_guard guard(_lock);
  if (index < _notes.size())
    _notes[index] = std::move(text);
}

void BatchRun::update(std::size_t index, const std::function<void(BatchRow&)>& change) {
  std::lock_guard guard(_lock);
  change(_rows[index]);
}

bool BatchRun::cancel_pending() {
  std::vector<std::pair<std::size_t, BatchRow>> cancelled;
  {
    std::lock_guard guard(_lock);
    for (std::size_t i = _next; i < _rows.size(); ++i) {
      if (_rows[i].step == BatchStep::queued) {
        _rows[i].step = BatchStep::cancelled;
        _rows[i].message = "已取消，未执行";
        cancelled.emplace_back(i, _rows[i]);
      }
    }
    _ended += cancelled.size();
  }
  if (_finished) {
    for (const auto& [index, row] : cancelled)
      _finished(index, row);
  }
  _changed.notify_all();
  return !cancelled.empty();
}

bool BatchRun::stop() {
  const bool cancelled = cancel_pending();
  bool running = false;
  {
    std::lock_guard guard(_lock);
    _stopping = true;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
      if (!batch_step_final(_rows[i].step)) {
        running = true;
        _stops[i].request_stop();
      }
    }
  }
  return cancelled || running;
}

void BatchRun::stop(std::size_t index) {
  if (index < _stops.size())
    _stops[index].request_stop();
}

std::stop_token BatchRun::stop_token(std::size_t index) const {
  return index < _stops.size() ? _stops[index].get_token() : std::stop_token();
}

bool BatchRun::finished() const {
  std::lock_guard guard(_lock);
  return _ended == _rows.size();
}

void BatchRun::wait() {
  std::unique_lock guard(_lock);
  _changed.wait(guard, [this] { return _ended == _rows.size(); });
}

std::vector<BatchRow> BatchRun::rows() const {
  std::lock_guard guard(_lock);
  return _rows;
}
