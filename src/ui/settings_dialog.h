#pragma once

#include <QPointer>
#include <string>

class QDialog;
class QLabel;
class QLineEdit;
class QWidget;

// The window "设置": where the release server is (its catalogue's address and an extra CA
// certificate file, release.conf) and the district's shared record (its connection, its
// CA file and the technician's name, shared.conf), both in the working directory. What
// is typed is checked before anything is written (an https address, files that are
// there, a connection text libpq reads and that holds no password); each file is written
// whole, its comments and other lines kept. The release server's setting counts from the
// next download on; the shared record's from the next start (the window says so).
class SettingsDialog {
 public:
  explicit SettingsDialog(QWidget* parent);
  ~SettingsDialog();
  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;

  // Shows the dialog with the files' values as they are now.
  void open();
  // "保存": checks and writes; false (with a box saying why) when something is wrong.
  bool save();

  QDialog* dialog() const { return _dialog.data(); }
  QLineEdit* catalogue() const { return _catalogue; }
  QLineEdit* catalogue_ca() const { return _catalogue_ca; }
  QLineEdit* technician() const { return _technician; }
  QLineEdit* store() const { return _store; }
  QLineEdit* store_ca() const { return _store_ca; }

 private:
  void load();

  QPointer<QDialog> _dialog;
  QLineEdit* _catalogue = nullptr;
  QLineEdit* _catalogue_ca = nullptr;
  QLineEdit* _technician = nullptr;
  QLineEdit* _store = nullptr;
  QLineEdit* _store_ca = nullptr;
  QLabel* _environment = nullptr;
  std::string _shared_before;  // the shared record's values as loaded
};
