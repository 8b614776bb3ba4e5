#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/discovery.h"
#include "lib/health/health_facts.h"
#include "ui/batch_window.h"

class JournalRecorder;
class JournalWindow;
class QWidget;
class TerminalFilter;
class TerminalTableModel;
class TerminalView;

// The terminal table's fleet actions: "批量操作" (the selected terminals, or every one
// shown), "健康检查" (the same terminals, checked at once), "部署需更新的设备" (every row
// marked 需更新), "闪烁屏幕" (the selected ones) and "服务记录" (the journal window). After
// a health check the batch window offers "部署并重启验证" for the terminals it reached. A batch
// window is kept while it is open; what its terminals report (their facts, what was installed,
// their status) reaches the table. What "健康检查" does, for its tooltip wherever the button is.
inline constexpr const char* HEALTH_CHECK_TIP =
    "立即检查选中的设备（未选中时为列表中显示的全部设备）：版本、桌面、存储、运行时长；"
    "完成后可一键部署并重启验证";

class FleetActions {
 public:
  struct Links {
    // a batch's "刷新状态" and what the status sweep holds of a terminal
    BatchWindow::StatusSource status;
    // a health check's facts of a terminal (into the table and the shared record)
    std::function<void(const std::string& uuid, const HealthFacts& facts)> on_health;
    // whether the journal is shared (the journal window offers "全部技术员")
    std::function<bool()> shared;
  };

  FleetActions(QWidget* window, std::shared_ptr<DiscoveryUserAgent> discovery,
               std::shared_ptr<JournalRecorder> journal, TerminalTableModel* model,
               TerminalFilter* filter, TerminalView* table, Links links);
  // Its terminals stopped, their outcomes journalled.
  ~FleetActions();
  FleetActions(const FleetActions&) = delete;
  FleetActions& operator=(const FleetActions&) = delete;

  // On the selection (and the rows shown) of the main window's table, or of `table`
  // over `filter` (the fleet view's): the same rows from the one model.
  void open_batch() { open_batch(_table, _filter); }
  void open_batch(TerminalView* table, TerminalFilter* filter);
  void health_check() { health_check(_table, _filter); }
  void health_check(TerminalView* table, TerminalFilter* filter);
  void open_outdated_deploy();
  void flash_selected() { flash_selected(_table, _filter); }
  void flash_selected(TerminalView* table, TerminalFilter* filter);
  void open_journal();
  // A terminal has left: a batch ends its step.
  void terminal_left(const std::string& uuid);

  BatchWindow* batch_window() const { return _batch_window.get(); }
  JournalWindow* journal_window() const { return _journal_window.get(); }

 private:
  void open_batch_window(std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen);
  // The selected terminals of `table`, or every one shown when none is selected.
  std::vector<std::shared_ptr<const DiscoveryServiceInfo>> chosen_terminals(
      TerminalView* table, TerminalFilter* filter) const;
  // A new batch window set for a deploy and reboot and verify of the listed terminals
  // among `uuids` (the batch window's offer after a health check).
  void deploy_and_verify(const std::vector<std::string>& uuids);

  QWidget* _window;
  std::shared_ptr<DiscoveryUserAgent> _discovery;
  std::shared_ptr<JournalRecorder> _journal;
  TerminalTableModel* _model;
  TerminalFilter* _filter;
  TerminalView* _table;
  Links _links;
  std::unique_ptr<BatchWindow> _batch_window;
  std::unique_ptr<JournalWindow> _journal_window;
};
