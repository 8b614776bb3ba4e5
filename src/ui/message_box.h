#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// Every modal box of the interface goes through one presenter, so that tests can see
// each box a user would get (kind, title, text) without blocking on it.
class MessagePresenter {
 public:
  enum class Kind { information, error, warning };

  virtual ~MessagePresenter() = default;
  // Shows the box and returns when the user has confirmed it.
  virtual void show(Kind kind, const std::string& title, const std::string& text,
                    QWidget* parent) = 0;
  // A one-line input dialog; the text typed, or nothing when the user cancelled.
  virtual std::optional<std::string> ask(const std::string& title, const std::string& prompt,
                                         QWidget* parent) = 0;
  // A choice of one of `items` (a list to pick from); its index, or nothing when the user
  // cancelled (a presenter that offers no choices cancels).
  virtual std::optional<std::size_t> choose(const std::string& /*title*/,
                                            const std::string& /*prompt*/,
                                            const std::vector<std::string>& /*items*/,
                                            QWidget* /*parent*/) {
    return std::nullopt;
  }
};

// The presenter in use: Qt's modal message boxes unless another was installed.
MessagePresenter& message_presenter();
// Installs `presenter` (nullptr: Qt's boxes again); returns the one it replaces.
std::unique_ptr<MessagePresenter> set_message_presenter(
    std::unique_ptr<MessagePresenter> presenter);

void show_error(QWidget* parent, const std::string& title, const std::string& text);
void show_info(QWidget* parent, const std::string& title, const std::string& text);
void show_warning(QWidget* parent, const std::string& title, const std::string& text);
std::optional<std::string> ask_text(QWidget* parent, const std::string& title,
                                    const std::string& prompt);
std::optional<std::size_t> ask_choice(QWidget* parent, const std::string& title,
                                      const std::string& prompt,
                                      const std::vector<std::string>& items);
