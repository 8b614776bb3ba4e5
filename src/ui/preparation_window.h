#pragma once

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/usb/one_step_preparation.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class QWidget;

// The "一键准备" window: the one-step preparation of terminals attached by USB, started as
// it opens, a row per terminal (serial number, step, CMDB ID, address, message) brought up
// to date as the job goes. "停止" ends the job at once ("已停止"); once every terminal has
// ended, "导出CSV" and "关闭". Application-modal, and it stays open until the job has
// ended. Every control is named for a screen reader.
class PreparationWindow {
 public:
  PreparationWindow(QWidget* parent, std::vector<std::string> serials, PreparationSettings settings,
                    PreparationPeers peers);
  // Stops the job and waits for its terminals.
  ~PreparationWindow();
  PreparationWindow(const PreparationWindow&) = delete;
  PreparationWindow& operator=(const PreparationWindow&) = delete;

  // "停止".
  void stop();
  // "导出CSV": the rows to `path`; false (with an error box) when they cannot be written.
  bool export_csv(const std::filesystem::path& path);
  bool running() const;
  // Shows the rows as they stand now (a timer does it while the job runs).
  void refresh_rows();
  // Called (on the interface thread) once the technician has closed the window.
  std::function<void()> on_closed;

  QWidget* window() const { return _window.data(); }
  QTableWidget* table() const { return _table; }
  QLabel* summary() const { return _summary; }
  OneStepPreparation& job() { return *_job; }

 private:
  void ended();

  QPointer<QWidget> _window;
  QTableWidget* _table = nullptr;
  QLabel* _summary = nullptr;
  QPushButton* _stop = nullptr;
  QPushButton* _export = nullptr;
  QPushButton* _close = nullptr;
  QTimer* _timer = nullptr;
  bool _reported = false;
  std::unique_ptr<OneStepPreparation> _job;  // after the widgets: its rows fill them
};
