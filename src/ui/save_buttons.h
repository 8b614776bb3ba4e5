#pragma once

#include <functional>

class QDialog;
class QDialogButtonBox;

// A dialog's "保存" and "取消" (named for a screen reader): 保存 runs `save` and closes the
// dialog as accepted when it returns true (else the dialog stays, with what was typed);
// 取消 closes it as rejected. Further buttons may be added to the box.
QDialogButtonBox* save_and_cancel(QDialog* dialog, std::function<bool()> save);
