/*
 * Keeps a text file of address ranges, its editor dialog, a scanner and a progress line in step.
 * The text as written and its parsed ranges are held side by side: the scanner gets the ranges,
 * the file and the editor the text, so comments in it survive. Findings go from the scanner's
 * callbacks to the discovery agent, while a timer on the interface thread polls the progress. New
 * text, from the dialog or a single added address, passes through keep_ranges(), which writes the
 * file before it changes the state in memory.
 */
#include "ui/range_scan.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <future>
#include <mutex>

#include "lib/logger.h"
#include "lib/utf8.h"
#include "lib/whole_file.h"
#include "ui/message_box.h"
#include "ui/progress_dialog.h"
#include "ui/save_buttons.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// "第3行：…" lines, at most `most` of them, then how many more.
std::string problem_lines(const AddressRanges& ranges, std::size_t most = 10) {
  // With 12 problems and `most` at 10, ten lines are joined and a last one says that 2 more are
  // wrong.
  std::string text;
  for (std::size_t i = 0; i < ranges.problems.size() && i < most; ++i)
    text += (i > 0 ? "\n" : "") + ranges.problems[i].text;
  if (ranges.problems.size() > most)
    text += "\n……另有" + std::to_string(ranges.problems.size() - most) + "行有误";
  return text;
}

}  // namespace

RangeScan::RangeScan(QWidget* window, std::shared_ptr<DiscoveryUserAgent> discovery,
                     ScanSettings settings)
    : _window(window), _discovery(std::move(discovery)) {
  _line = new QWidget(window);
  // a name of its own: an unnamed widget is read out with its group's title
  _line->setAccessibleName(QStringLiteral("网段扫描"));
  auto* layout = new QHBoxLayout(_line);
  layout->setContentsMargins(0, 0, 0, 0);
  _label = new QLabel(_line);
  _label->setAccessibleName(QStringLiteral("扫描进度"));
  layout->addWidget(_label, 1);
  _cancel = new QPushButton(QStringLiteral("取消扫描"), _line);
  _cancel->setAccessibleName(QStringLiteral("取消扫描"));
  _cancel->hide();
  QObject::connect(_cancel, &QPushButton::clicked, [this] {
    logger.info("扫描网段：已取消");
    if (_scanner)
      _scanner->cancel();
  });
  layout->addWidget(_cancel);

  // The settings go in before load_ranges(), which may make the scanner through use_ranges():
  // scanner() hands `_settings` over only at that moment.
  _settings = settings;
  load_ranges();
  _timer = new QTimer(_line);
  _timer->setInterval(250);
  QObject::connect(_timer, &QTimer::timeout, [this] { show_progress(); });
  _timer->start();
  // Without a kept range load_ranges() made no scanner, so there is no first round.
  if (_scanner)
    _scanner->start_round();
  show_progress();
}

// The scanner and its thread exist once there is something to scan.
RangeScanner& RangeScan::scanner() {
  // Both callbacks hold `this`, which is why the destructor ends the scanner before anything else.
  // The pointer is made without a lock, so the first call belongs on the interface thread.
  if (!_scanner)
    _scanner = std::make_unique<RangeScanner>(
        _settings, [this](const ScanFinding& finding) { tell(*_discovery, finding); },
        [this](const ScanRound& round) { round_ended(round); });
  return *_scanner;
}

RangeScan::~RangeScan() {
  _scanner.reset();  // the round ends, its handlers are not called again
  // the widgets' handlers call this object: they go with it
  delete _dialog;
  delete _line;
}

void RangeScan::load_ranges() {
  const auto text = read_whole_file(RANGES_FILE);
  if (!text)
    return;  // none kept yet
  auto ranges = parse_address_ranges(*text);
  // Bad lines are logged but do not stop the loading: the ranges that did parse are used, and the
  // whole text, bad lines included, stays for the editor.
  for (const auto& problem : ranges.problems)
    logger.error("网段文件[" + std::string(RANGES_FILE) + "]：" + problem.text);
  _text = *text;
  if (!ranges.ranges.empty())
    use_ranges(std::move(ranges));
}

void RangeScan::use_ranges(AddressRanges ranges) {
  _ranges = ranges;
  scanner().set_ranges(std::move(ranges));
}

std::uint64_t RangeScan::address_count() const {
  return _scanner ? _scanner->progress().addresses : 0;
}

// The scanner's thread.
void RangeScan::round_ended(const ScanRound& round) {
  // Only the log and the discovery agent are told here, no widget: the timer's next
  // show_progress() brings the end of the round to the labels.
  logger.info("扫描网段" + std::string(round.complete ? "完成" : "未完成（已取消）") + "：" +
              std::to_string(round.answered.size()) + "个地址有设备应答");
  tell(*_discovery, round);
}

void RangeScan::mirror_progress(QLabel* label) {
  // The list holds guarded pointers: a label deleted with its window turns null and
  // show_progress() passes over it.
  _mirrors.emplace_back(label);
  show_progress();
}

void RangeScan::show_progress() {
  const auto progress = _scanner ? _scanner->progress() : RangeScanner::Progress{};
  const auto total = progress.addresses;
  QString text;
  if (progress.running) {
    text = QStringLiteral("正在扫描网段：已探测%1/%2个地址，发现%3台设备")
               .arg(progress.probed)
               .arg(progress.total)
               .arg(progress.found);
    // Overwritten on each call while the round runs, so what remains afterwards is roughly the
    // time of its end.
    _last_round_time = QDateTime::currentDateTime().toString("HH:mm:ss").toStdString();
  } else if (total == 0) {
    text =
        QStringLiteral("未设置网段：列表只有本网络组播发现的设备（点击“网段”添加学校的终端网段）");
  } else if (!_last_round_time.empty()) {
    text = QStringLiteral("网段共%1个地址；上次扫描（%2）探测%3个，发现%4台设备")
               .arg(total)
               .arg(q(_last_round_time))
               .arg(progress.probed)
               .arg(progress.found);
  } else {
    text = QStringLiteral("网段共%1个地址，尚未扫描").arg(total);
  }
  if (_label->text() != text) {
    _label->setText(text);
    // the name says what the line is; a screen reader reads its text as the description
    _label->setAccessibleDescription(text);
  }
  for (const auto& mirror : _mirrors) {
    if (mirror && mirror->text() != text) {
      mirror->setText(text);
      mirror->setAccessibleDescription(text);
    }
  }
  _cancel->setVisible(progress.running);
}

bool RangeScan::keep_ranges(const std::string& text, const AddressRanges& ranges) {
  std::string failure;
  // A failed write returns before `_text`, the ranges or the scanner change, so the old ranges
  // stay in use.
  if (!write_whole_file(RANGES_FILE, text, failure)) {
    logger.error("无法保存网段：" + failure);
    show_error(_window, "网段", std::string("无法保存网段到工作目录：") + RANGES_FILE);
    return false;
  }
  _text = text;
  use_ranges(ranges);
  logger.info("网段已保存：" + std::to_string(ranges.ranges.size()) + "个网段，共" +
              std::to_string(ranges.address_count()) + "个地址");
  if (on_kept)
    on_kept(ranges);
  return true;
}

bool RangeScan::save_ranges(const QString& text) {
  const std::string written = text.toStdString();
  const auto ranges = parse_address_ranges(written);
  if (!ranges.problems.empty()) {
    const bool too_large = std::any_of(ranges.problems.begin(), ranges.problems.end(),
                                       [](const auto& p) { return p.too_large; });
    show_error(_window, too_large ? "网段过大" : "网段有误", problem_lines(ranges));
    return false;
  }
  if (!keep_ranges(written, ranges))
    return false;
  // the running round (if any) ends first; the new one starts the moment it has
  if (_ranges.ranges.empty()) {
    // Text without any range, such as an empty editor, is valid: it is kept, and the running round
    // ends with no new one.
    scanner().cancel();
  } else {
    scanner().rescan();
    logger.info("扫描网段：开始，共" + std::to_string(address_count()) + "个地址");
  }
  show_progress();
  return true;
}

void RangeScan::edit_ranges() {
  if (_dialog == nullptr) {
    _dialog = new QDialog(_window);
    _dialog->setWindowTitle(QStringLiteral("网段"));
    _dialog->resize(520, 400);
    auto* layout = new QVBoxLayout(_dialog);
    auto* hint =
        new QLabel(QStringLiteral("每行一个网段：10.20.0.0/22、10.20.1.10-10.20.1.60 或单个地址，"
                                  "后面可写学校名称；“#”后为注释。最大为/16（65536个地址）。"),
                   _dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    _editor = new QPlainTextEdit(_dialog);
    _editor->setAccessibleName(QStringLiteral("网段列表"));
    layout->addWidget(_editor, 1);
    auto* buttons =
        save_and_cancel(_dialog, [this] { return save_ranges(_editor->toPlainText()); });
    _load_shared = buttons->addButton(QStringLiteral("载入共享网段"), QDialogButtonBox::ActionRole);
    _load_shared->setAccessibleName(QStringLiteral("载入共享网段"));
    _load_shared->setToolTip(QStringLiteral("从共享记录中载入一所学校的网段，加在下面"));
    QObject::connect(_load_shared, &QPushButton::clicked, [this] {
      if (!load_shared)
        return;
      const auto text = load_shared();
      if (!text)
        return;
      // the school's lines below the text, but none twice: loading the ranges one saved
      // oneself, or loading again, adds nothing
      QString edited = _editor->toPlainText();
      QSet<QString> present;
      for (const QString& line : edited.split('\n'))
        present.insert(line.trimmed());
      QString added;
      for (const QString& line : q(*text).split('\n')) {
        if (line.trimmed().isEmpty() || present.contains(line.trimmed()))
          continue;
        present.insert(line.trimmed());
        added += line + '\n';
      }
      if (added.isEmpty())
        return;
      // Without this break the first added line would run on from the last one typed.
      if (!edited.isEmpty() && !edited.endsWith('\n'))
        edited += '\n';
      _editor->setPlainText(edited + added);
    });
    layout->addWidget(buttons);
  }
  // The dialog is built once and reused, so the button's visibility and the text are set at each
  // opening; edits dropped by a cancel do not come back.
  _load_shared->setVisible(static_cast<bool>(load_shared));
  _editor->setPlainText(q(_text));
  _dialog->open();
}

void RangeScan::scan_now() {
  if (_ranges.ranges.empty()) {
    show_info(_window, "扫描网段", "尚未设置网段：请先点击“网段”，写入学校的终端网段");
    return;
  }
  // Ranges that are not empty came through use_ranges(), which made the scanner, so the pointer is
  // set here.
  if (_scanner->start_round())
    logger.info("扫描网段：开始，共" + std::to_string(address_count()) + "个地址");
  show_progress();
}

void RangeScan::add_address() {
  const auto typed = ask_text(_window, "添加地址", "设备的IP地址：");
  if (typed)
    add_address(*typed);
}

bool RangeScan::add_address(const std::string& typed) {
  const std::string text = utf8::trimmed_space(typed);
  // The text must be a single address and also pass as a line of the ranges file, since it may be
  // appended there below.
  const auto address = parse_ipv4(text);
  const auto checked = parse_address_ranges(text);
  if (!address || !checked.problems.empty()) {
    // The line number means nothing for one typed address, so the text up to "：" is cut. For
    // "第1行：X" the find gives byte 7, and 3 more skip the colon's UTF-8 bytes, leaving "X".
    show_error(_window, "添加地址",
               checked.problems.empty() ? "无法识别的地址“" + text + "”"
                                        : checked.problems.front().text.substr(
                                              checked.problems.front().text.find("：") + 3));
    return false;
  }
  std::optional<ScanFinding> finding;
  {
    ProgressDialog dialog(_window, QStringLiteral("添加地址"),
                          QStringLiteral("正在探测%1…").arg(q(text)));
    RangeScanner& prober = scanner();  // made here, on the interface thread
    dialog.run([&] {
      // The promise turns the callback into a wait on the work's thread. It lives on that thread's
      // stack and is taken by reference, so get() must not return before the callback has set it,
      // and the callback may set it only once.
      std::promise<std::optional<ScanFinding>> done;
      auto result = done.get_future();
      prober.probe(*address,
                   [&done](std::optional<ScanFinding> f) { done.set_value(std::move(f)); });
      finding = result.get();
    });
  }
  if (!finding) {
    logger.info("添加地址[" + text + "]：没有设备应答");
    show_warning(_window, "添加地址",
                 "地址" + text + "没有应答：既没有服务广播，也没有远程adb。请确认设备已开机、" +
                     "已开启远程adb，地址无误。");
    return false;
  }
  logger.info("添加地址[" + text + "]：" + finding->listed().text());
  const bool added = _ranges.find(*address) == nullptr;
  if (added) {
    std::string kept = _text;
    if (!kept.empty() && kept.back() != '\n')
      kept += '\n';
    kept += text + "\n";
    keep_ranges(kept, parse_address_ranges(kept));
  }
  // what was listed, and where it is kept
  const auto listed = finding->listed();
  show_info(
      _window, "添加地址",
      "已列出" + text + "的设备" +
          (listed.cmdb_id().empty() ? std::string() : "（CMDB ID：" + listed.cmdb_id() + "）") +
          (added ? "，地址已加入网段，以后每轮扫描都会探测" : "；地址已在网段中"));
  return true;
}
