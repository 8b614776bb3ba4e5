#pragma once

#include <optional>
#include <vector>

#include "lib/fleet/device_batch.h"

class QComboBox;
class QGridLayout;
class QSpinBox;
class QWidget;

// The batch window's settings, laid out in a grid with a caption for each box (a screen
// reader reads a drop-down by its current text): the operation (nothing chosen at first;
// "刷新状态" may follow the operations), a deploy's project and channel, how many
// terminals of one classroom network run at once (the operation's default once it is
// chosen), and reboot and verify's wait, repairs and the settle time of a launcher taking
// HOME back.
struct BatchSetup {
  BatchSetup(QWidget* window, QGridLayout* grid);

  // The operation chosen, if any ("刷新状态" is none).
  std::optional<BatchOperation> chosen() const;
  // Whether "刷新状态" is chosen.
  bool status_chosen() const;
  // Chooses `operation`; false for one the drop-down does not offer.
  bool select(BatchOperation operation);
  // The boxes opened for what is chosen (a deploy's, reboot and verify's; none once
  // `started`), the bound set to the chosen operation's default before the start.
  void follow(bool started);
  // The settings as the boxes give them, for the chosen operation.
  BatchSettings settings() const;
  // Every box, to close at the start.
  std::vector<QWidget*> boxes() const;

  QComboBox* operation = nullptr;
  QComboBox* project = nullptr;
  QComboBox* channel = nullptr;
  QSpinBox* bound = nullptr;
  QSpinBox* wait = nullptr;
  QSpinBox* repairs = nullptr;
  QSpinBox* settle = nullptr;
};
