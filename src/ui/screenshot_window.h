#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/screen/screenshot.h"

class QLabel;
class QPushButton;

// The window "截屏 - <terminal>": one terminal's screen scaled into the window (in
// proportion), its size and when it was taken, "保存" (a PNG in the working directory's
// screenshots folder, named by terminal and time) and "刷新" (a new screenshot, taken by
// the window's owner through on_refresh; without one the button is not there).
class ScreenshotWindow : public QWidget {
 public:
  // `terminal`: how the terminal is named in the title and the file name (its CMDB ID, or
  // its address when it has none). `saved`: where the picture is already saved (a batch's).
  ScreenshotWindow(QWidget* parent, std::string terminal, std::string address,
                   std::function<void()> on_refresh = {});

  // A picture decoded for the window: whole, and scaled down to what a screen shows.
  struct Decoded {
    QImage image;
    QImage shown;
  };
  // Decodes `png` (any thread: a 4K picture takes a good part of a second).
  static Decoded decode(const std::string& png);

  // Shows `shot`, taken at `when`; `saved` when it is already in a file. `decoded`, when
  // the caller decoded it off the interface thread; else it is decoded on a thread of
  // the pool and shown when ready ("正在显示…" until then).
  void show_screenshot(const Screenshot& shot, std::time_t when,
                       std::optional<std::filesystem::path> saved = std::nullopt,
                       std::optional<Decoded> decoded = std::nullopt);
  // "保存": writes the picture (once: a second press names the same file), logs and says
  // where; a box with the reason when it could not.
  std::optional<std::filesystem::path> save();

  const QImage& image() const { return _image; }
  QLabel* info_label() const { return _info; }
  QPushButton* save_button() const { return _save; }
  QPushButton* refresh_button() const { return _refresh; }

 private:
  class Picture;
  void show_decoded(Decoded decoded);
  void show_details();

  std::string _terminal;
  std::string _png;
  std::time_t _taken = 0;
  std::optional<std::filesystem::path> _saved;
  QImage _image;
  QImage _shown;
  std::uint32_t _width = 0;
  std::uint32_t _height = 0;
  bool _decoding = false;
  std::uint64_t _generation = 0;  // of the picture being decoded: a later one wins
  Picture* _picture = nullptr;
  QLabel* _info = nullptr;
  QPushButton* _save = nullptr;
  QPushButton* _refresh = nullptr;
};
