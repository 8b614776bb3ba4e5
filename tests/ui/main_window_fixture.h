#pragma once

// What the main window's tests share: a working directory of their own with a fake or
// real adb tool at tool/linux/adb, and a record of the boxes a user would get.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <chrono>
#include <deque>
#include <optional>
#include <sstream>

#include "support/process_log.h"
#include "support/qt_events.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

struct Box {
  MessagePresenter::Kind kind;
  std::string title;
  std::string text;
};

// Records each box; an input dialog takes the next of `answers` (nothing: cancelled) and
// is recorded as a box of its own with the prompt as its text.
class RecordingPresenter : public MessagePresenter {
 public:
  explicit RecordingPresenter(std::vector<Box>* boxes,
                              std::deque<std::optional<std::string>>* answers = nullptr)
      : _boxes(boxes), _answers(answers) {}
  void show(Kind kind, const std::string& title, const std::string& text, QWidget*) override {
    _boxes->push_back({kind, title, text});
  }
  std::optional<std::string> ask(const std::string& title, const std::string& prompt,
                                 QWidget*) override {
    _boxes->push_back({Kind::information, "?" + title, prompt});
    if (_answers == nullptr || _answers->empty())
      return std::nullopt;
    auto answer = _answers->front();
    _answers->pop_front();
    return answer;
  }
  // takes the next answer too: the first item that starts with it
  std::optional<std::size_t> choose(const std::string& title, const std::string& prompt,
                                    const std::vector<std::string>& items, QWidget*) override {
    std::string listed;
    for (const auto& item : items)
      listed += "\n" + item;
    _boxes->push_back({Kind::information, "?" + title, prompt + listed});
    if (_answers == nullptr || _answers->empty())
      return std::nullopt;
    const auto answer = _answers->front();
    _answers->pop_front();
    for (std::size_t i = 0; answer && i < items.size(); ++i) {
      if (items[i].starts_with(*answer))
        return i;
    }
    return std::nullopt;
  }

 private:
  std::vector<Box>* _boxes;
  std::deque<std::optional<std::string>>* _answers;
};

// Every test runs in a working directory of its own with tool/linux/adb in it, and sees
// the boxes a user would get.
class MainWindowFixture : public ::testing::Test {
 protected:
  MainWindowFixture() {
    process_log_path();
    std::filesystem::current_path(work.path());
    std::filesystem::create_directories("tool/linux");
    set_message_presenter(std::make_unique<RecordingPresenter>(&boxes, &answers));
    setenv("HOME", work.path().c_str(), 1);
  }
  ~MainWindowFixture() override {
    set_message_presenter(nullptr);
    std::filesystem::current_path(process_log_path().parent_path());
  }

  // tool/linux/adb as a shell script that records its arguments, prints `out` on its
  // output and `err` on its error stream and exits with `status`.
  void fake_adb(const std::string& out, const std::string& err = "", int status = 0) {
    write_file("out.txt", out);
    write_file("err.txt", err);
    write_file("tool/linux/adb",
               "#!/bin/sh\necho \"$@\" >> calls.txt\ncat out.txt\ncat err.txt >&2\nexit " +
                   std::to_string(status) + "\n");
    chmod("tool/linux/adb", 0755);
  }
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(std::filesystem::exists("calls.txt") ? read_file("calls.txt") : "");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::unique_ptr<MainWindow> open(std::shared_ptr<DiscoveryUserAgent> agent = nullptr,
                                   std::shared_ptr<ServiceServer> server = nullptr) {
    if (!agent)
      agent = std::make_shared<DiscoveryUserAgent>(DiscoveryUserAgent::WithoutBrowser{});
    return std::make_unique<MainWindow>(agent, std::move(server), MainWindow::Loop::none);
  }

  std::vector<std::string> selector_items(const MainWindow& window) {
    std::vector<std::string> items;
    for (int i = 0; i < window.target_selector()->count(); ++i)
      items.push_back(window.target_selector()->itemText(i).toStdString());
    return items;
  }

  TempDir work;
  std::vector<Box> boxes;
  std::deque<std::optional<std::string>> answers;  // for the input dialogs, in order
};
