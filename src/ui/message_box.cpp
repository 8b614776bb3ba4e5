/*
 * Puts messages, text prompts and choices before the user as modal Qt dialogs, through a presenter
 * that can be swapped at run time. The free functions only pick the kind and forward to whichever
 * presenter is installed. Each dialog runs a nested event loop, so the caller blocks until it is
 * answered. After an interrupt no question opens either, and it comes back as if cancelled.
 */
#include "message_box.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>

#include "interrupt.h"

namespace {

class QtMessagePresenter : public MessagePresenter {
 public:
  void show(Kind kind, const std::string& title, const std::string& text,
            QWidget* parent) override {
    // after an interrupt the run is ending: no box waits for a confirmation
    if (interrupted())
      return;
    const QMessageBox::Icon icon = kind == Kind::error     ? QMessageBox::Critical
                                   : kind == Kind::warning ? QMessageBox::Warning
                                                           : QMessageBox::Information;
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    box.exec();
  }

  // Accepting an empty line gives an empty string, which differs from nullopt for a cancel, so
  // callers must test the optional and not the text.
  std::optional<std::string> ask(const std::string& title, const std::string& prompt,
                                 QWidget* parent) override {
    if (interrupted())
      return std::nullopt;
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setLabelText(QString::fromStdString(prompt));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    if (dialog.exec() != QDialog::Accepted)
      return std::nullopt;
    return dialog.textValue().toStdString();
  }

  std::optional<std::size_t> choose(const std::string& title, const std::string& prompt,
                                    const std::vector<std::string>& items,
                                    QWidget* parent) override {
    // With no items there is nothing to pick, so the call counts as cancelled without opening a
    // dialog.
    if (interrupted() || items.empty())
      return std::nullopt;
    QStringList texts;
    for (const auto& item : items)
      texts.push_back(QString::fromStdString(item));
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setLabelText(QString::fromStdString(prompt));
    dialog.setComboBoxItems(texts);
    dialog.setComboBoxEditable(false);
    if (dialog.exec() != QDialog::Accepted)
      return std::nullopt;
    // The dialog hands back the picked text, not its position, so the index is found by searching.
    // The first match wins: in {"A", "B", "A"} picking the last gives 0, so items must be distinct
    // for the index to identify the pick.
    const auto chosen = texts.indexOf(dialog.textValue());
    return chosen < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(chosen));
  }
};

// Returns the owning pointer itself, so that set_message_presenter can replace it. The Qt
// presenter is made on the first call.
std::unique_ptr<MessagePresenter>& installed() {
  static std::unique_ptr<MessagePresenter> presenter = std::make_unique<QtMessagePresenter>();
  return presenter;
}

}  // namespace

// The pointer is not null, because set_message_presenter puts a Qt presenter in place of nullptr.
// The reference lasts only as long as that presenter does, so fetch it anew for each box.
MessagePresenter& message_presenter() {
  return *installed();
}

std::unique_ptr<MessagePresenter> set_message_presenter(
    std::unique_ptr<MessagePresenter> presenter) {
  // Moved out first, so the assignment below does not destroy the old presenter; the caller now
  // owns it and can install it again.
  auto previous = std::move(installed());
  installed() = presenter ? std::move(presenter) : std::make_unique<QtMessagePresenter>();
  return previous;
}

void show_error(QWidget* parent, const std::string& title, const std::string& text) {
  message_presenter().show(MessagePresenter::Kind::error, title, text, parent);
}

void show_info(QWidget* parent, const std::string& title, const std::string& text) {
  message_presenter().show(MessagePresenter::Kind::information, title, text, parent);
}

void show_warning(QWidget* parent, const std::string& title, const std::string& text) {
  message_presenter().show(MessagePresenter::Kind::warning, title, text, parent);
}

std::optional<std::string> ask_text(QWidget* parent, const std::string& title,
                                    const std::string& prompt) {
  return message_presenter().ask(title, prompt, parent);
}

std::optional<std::size_t> ask_choice(QWidget* parent, const std::string& title,
                                      const std::string& prompt,
                                      const std::vector<std::string>& items) {
  return message_presenter().choose(title, prompt, items, parent);
}
