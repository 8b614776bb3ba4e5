/*
 * Builds a dialog's save and cancel buttons, with the caller's function deciding whether a press
 * of the first closes the dialog.
 */
#include "ui/save_buttons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

QDialogButtonBox* save_and_cancel(QDialog* dialog, std::function<bool()> save) {
  auto* buttons = new QDialogButtonBox(dialog);
  auto* save_button = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
  save_button->setAccessibleName(QStringLiteral("保存"));
  auto* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setAccessibleName(QStringLiteral("取消"));
  // The dialog is the connection's context object, so the handler and the function moved into it
  // go when the dialog does.
  QObject::connect(save_button, &QPushButton::clicked, dialog, [dialog, save = std::move(save)] {
    if (save())
      dialog->accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return buttons;
}
