#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/discovery.h"
#include "lib/scan/range_scanner.h"

class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

// The scan of the school's address ranges, as the main window offers it: the ranges kept
// in the working directory (ranges.txt, read at start), the scanner that feeds the
// discovery agent (a round at start, on "扫描网段" and then at the settings' interval),
// the "网段" dialog, "添加地址" and the progress line under the table with its cancel.
class RangeScan {
 public:
  static constexpr const char* RANGES_FILE = "ranges.txt";

  RangeScan(QWidget* window, std::shared_ptr<DiscoveryUserAgent> discovery, ScanSettings settings);
  ~RangeScan();
  RangeScan(const RangeScan&) = delete;
  RangeScan& operator=(const RangeScan&) = delete;

  // The progress line: what the scan does or did, and "取消扫描" while it runs.
  QWidget* progress_line() const { return _line; }
  QLabel* progress_label() const { return _label; }
  // A further label that shows the same progress (another window's).
  void mirror_progress(QLabel* label);
  QPushButton* cancel_button() const { return _cancel; }

  // Told of the ranges each time they are kept (saved, or an address added).
  std::function<void(const AddressRanges&)> on_kept;
  // Where set (a shared store), the dialog offers "载入共享网段": a school's ranges
  // from the store (nothing: none chosen), added below the text being edited.
  std::function<std::optional<std::string>()> load_shared;

  // "网段": the ranges in a dialog; saved ranges are kept and scanned at once.
  void edit_ranges();
  QDialog* ranges_dialog() const { return _dialog; }
  QPlainTextEdit* ranges_editor() const { return _editor; }
  // The dialog's "保存": `text` becomes the ranges, kept and scanned at once. Refused
  // with a box naming every bad line (a range over a /16 with a box of its own): false,
  // and nothing changes.
  bool save_ranges(const QString& text);
  // "扫描网段": a round now (a box when no ranges are set; nothing when one runs).
  void scan_now();
  // "添加地址": asks for an address, probes it at once under a progress dialog and, when
  // a terminal answers, lists it and adds the address to the ranges.
  void add_address();
  // The same for `address` (typed text). True when a terminal answered and was listed.
  bool add_address(const std::string& address);

  // The scanner (made, with its thread, when first needed).
  RangeScanner& scanner();
  // The progress line made anew from the scanner's progress (its timer calls it).
  void show_progress();

 private:
  void load_ranges();
  bool keep_ranges(const std::string& text, const AddressRanges& ranges);
  // `ranges` become the scanner's and this line's.
  void use_ranges(AddressRanges ranges);
  // The addresses in the ranges set (counted by the scanner once, as they are set).
  std::uint64_t address_count() const;
  void round_ended(const ScanRound& round);

  QWidget* _window;
  std::shared_ptr<DiscoveryUserAgent> _discovery;
  ScanSettings _settings;
  std::unique_ptr<RangeScanner> _scanner;
  std::string _text;  // the kept ranges, as written
  AddressRanges _ranges;
  QWidget* _line = nullptr;
  QLabel* _label = nullptr;
  std::vector<QPointer<QLabel>> _mirrors;
  QPushButton* _cancel = nullptr;
  QTimer* _timer = nullptr;
  QDialog* _dialog = nullptr;
  QPlainTextEdit* _editor = nullptr;
  QPushButton* _load_shared = nullptr;  // "载入共享网段"
  std::string _last_round_time;         // when a round was last seen running (none: never)
};
