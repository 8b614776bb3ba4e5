/*
 * Turns rows of the terminal table into batches. Each entry point collects terminal records from
 * the one model, stops with a box when none remain, and passes the rest to open_batch_window,
 * which replaces the batch window before it. Depending on the action, an operation is then
 * preselected, and for a health check or a flash also started. Handlers set on the batch window
 * carry facts, newest versions and installed packages back to the model and the links.
 */
#include "ui/fleet/fleet_actions.h"

#include <QItemSelectionModel>
#include <QWidget>
#include <algorithm>
#include <set>

#include "lib/logger.h"
#include "ui/journal_window.h"
#include "ui/message_box.h"
#include "ui/terminal_table.h"
#include "ui/terminal_view.h"

// The window, model, filter and table are held as plain pointers and not owned, so they must
// outlive this object. The window is the parent of the boxes and the context of the queued calls
// below.
FleetActions::FleetActions(QWidget* window, std::shared_ptr<DiscoveryUserAgent> discovery,
                           std::shared_ptr<JournalRecorder> journal, TerminalTableModel* model,
                           TerminalFilter* filter, TerminalView* table, Links links)
    : _window(window),
      _discovery(std::move(discovery)),
      _journal(std::move(journal)),
      _model(model),
      _filter(filter),
      _table(table),
      _links(std::move(links)) {}

// Done by hand because members are destroyed in reverse order of declaration, which would take the
// journal window first. Here the batch window goes first, while the model and links its handlers
// use still exist.
FleetActions::~FleetActions() {
  _batch_window.reset();
  _journal_window.reset();
}

void FleetActions::terminal_left(const std::string& uuid) {
  if (_batch_window)
    _batch_window->terminal_left(uuid);
}

// Indexes belong to the filter, so each is mapped to its source row before the model is asked.
// Rows without a record are dropped: three selected rows, one of them without a record, give two
// terminals. The fallback to the rows shown depends on the selection alone, so a selection made up
// only of such rows gives an empty result.
std::vector<std::shared_ptr<const DiscoveryServiceInfo>> FleetActions::chosen_terminals(
    TerminalView* table, TerminalFilter* filter) const {
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen;
  QModelIndexList rows = table->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    for (int row = 0; row < filter->rowCount(); ++row)
      rows.push_back(filter->index(row, 0));
  }
  for (const QModelIndex& index : rows) {
    if (auto record = _model->record(filter->mapToSource(index).row()))
      chosen.push_back(std::move(record));
  }
  return chosen;
}

void FleetActions::open_batch(TerminalView* table, TerminalFilter* filter) {
  auto chosen = chosen_terminals(table, filter);
  if (chosen.empty()) {
    show_error(_window, "批量操作", "没有可操作的设备，请先在设备列表中选择已发现的设备");
    return;
  }
  open_batch_window(std::move(chosen));
}

void FleetActions::health_check(TerminalView* table, TerminalFilter* filter) {
  auto chosen = chosen_terminals(table, filter);
  if (chosen.empty()) {
    show_error(_window, "健康检查", "没有可检查的设备，请先在设备列表中选择已发现的设备");
    return;
  }
  open_batch_window(std::move(chosen));
  // it only reads: started at once, as the button says
  _batch_window->select_operation(BatchOperation::health_check);
  _batch_window->start();
}

// Looks through the whole model, so a terminal that the filter hides now is still found. The set
// removes repeated identifiers, which keeps the comparison of sizes below meaningful.
void FleetActions::deploy_and_verify(const std::vector<std::string>& uuids) {
  const std::set<std::string> wanted(uuids.begin(), uuids.end());
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen;
  for (int row = 0; row < _model->rowCount(); ++row) {
    if (auto record = _model->record(row); record && wanted.count(record->uuid()) > 0)
      chosen.push_back(std::move(record));
  }
  if (chosen.empty()) {
    show_error(_window, "部署并重启验证", "所选设备都已离开网络");
    return;
  }
  // With five identifiers wanted and three still listed, the log names two as gone and the window
  // opens for the three.
  if (chosen.size() < wanted.size()) {
    logger.info("部署并重启验证：" + std::to_string(wanted.size() - chosen.size()) +
                "台已检查的设备已离开网络，未列入");
  }
  open_batch_window(std::move(chosen));
  // Only selected, not started: unlike the health check, a deploy waits for the technician.
  _batch_window->select_operation(BatchOperation::deploy_reboot_verify);
}

// Takes rows from the model whatever the selection or filter; a row needs both a record and the
// outdated mark.
void FleetActions::open_outdated_deploy() {
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen;
  for (int row = 0; row < _model->rowCount(); ++row) {
    if (auto record = _model->record(row); record && _model->outdated(row))
      chosen.push_back(std::move(record));
  }
  if (chosen.empty()) {
    show_info(_window, "部署需更新的设备",
              "没有标记为需更新的设备：请先对设备做健康检查（批量操作中的[健康检查]），"
              "需更新的判断依据安装包缓存中的最新版本");
    return;
  }
  open_batch_window(std::move(chosen));
  _batch_window->select_operation(BatchOperation::deploy);
}

// Does not use chosen_terminals: with nothing selected that would return every row shown, and this
// operation starts at once.
void FleetActions::flash_selected(TerminalView* table, TerminalFilter* filter) {
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen;
  for (const QModelIndex& index : table->selectionModel()->selectedRows()) {
    if (auto record = _model->record(filter->mapToSource(index).row()))
      chosen.push_back(std::move(record));
  }
  if (chosen.empty()) {
    show_info(_window, "闪烁屏幕",
              "请先在设备列表中选择要找的设备（可多选），其屏幕将明暗闪烁约10秒");
    return;
  }
  open_batch_window(std::move(chosen));
  _batch_window->select_operation(BatchOperation::flash_screen);
  _batch_window->start();
}

void FleetActions::open_batch_window(
    std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen) {
  std::sort(chosen.begin(), chosen.end(),
            [](const auto& a, const auto& b) { return a->ip() < b->ip(); });
  // Ends the previous batch before the next is built; assigning alone would construct the new
  // window while the old one still existed.
  _batch_window.reset();
  _batch_window = std::make_unique<BatchWindow>(
      _window, std::move(chosen), _journal, [discovery = _discovery](const std::string& uuid) {
        return DiscoveryUserAgent::listed(*discovery->get_services(), uuid);
      });
  // a closed batch window goes (later: the request comes from inside its own handler)
  _batch_window->on_closed = [this] {
    QMetaObject::invokeMethod(
        _window,
        [this] {
          // By the time this queued call runs, another batch may have taken the closed one's
          // place. The visibility test spares that new window.
          if (_batch_window && !_batch_window->window()->isVisible())
            _batch_window.reset();
        },
        Qt::QueuedConnection);
  };
  _batch_window->set_status_source(_links.status);
  _batch_window->on_health = [this](const std::string& uuid, const HealthFacts& facts,
                                    const PackageVersions& newest) {
    _model->set_newest(newest);
    _links.on_health(uuid, facts);
  };
  // the health check's offer: a window of its own, once this one (whose button it is)
  // has returned
  _batch_window->on_deploy_and_verify = [this](const std::vector<std::string>& uuids) {
    // The identifiers are captured by copy, since the reference may no longer be valid when the
    // queued call runs.
    QMetaObject::invokeMethod(
        _window, [this, uuids] { deploy_and_verify(uuids); }, Qt::QueuedConnection);
  };
  _batch_window->on_installed = [this](const std::string& uuid,
                                       const std::vector<InstalledApk>& installed) {
    _model->set_installed(uuid, installed);
  };
  _batch_window->open();
}

// The journal window is made on first use and then kept, so whether the journal is shared is asked
// only once.
void FleetActions::open_journal() {
  if (!_journal_window)
    _journal_window = std::make_unique<JournalWindow>(_window, _journal, _links.shared());
  _journal_window->open();
}
