/*
 * Shows one terminal's screenshot, keeping the PNG bytes for saving apart from the decoded images
 * for painting. show_screenshot() stores the bytes and, unless the caller has decoded them, hands
 * a copy to the global thread pool; the result returns to the interface thread as a queued call to
 * be painted. The details line is built from the stored state, so size and time can appear before
 * the picture does.
 */
#include "ui/screenshot_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "lib/local_time.h"
#include "lib/logger.h"
#include "ui/message_box.h"
#include "ui/press_button.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// The picture scaled to the space it has, in proportion, centred on dark grey.
class ScreenshotWindow::Picture : public QWidget {
 public:
  explicit Picture(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("屏幕截图"));
  }
  // Only the address is kept, so the image must outlive its use here. show_decoded() passes the
  // same address for each picture, so update() is what brings a new one to the screen.
  void set_image(const QImage* image) {
    _image = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(48, 48, 48));
    if (_image == nullptr || _image->isNull())
      return;
    // A 1920×1080 picture in a 960×600 widget becomes 960×540 and starts 30 pixels down.
    const QSize size = _image->size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                       size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *_image);
  }

 private:
  const QImage* _image = nullptr;
};

ScreenshotWindow::ScreenshotWindow(QWidget* parent, std::string terminal, std::string address,
                                   std::function<void()> on_refresh)
    : QWidget(parent, Qt::Window), _terminal(std::move(terminal)) {
  setAttribute(Qt::WA_DeleteOnClose);
  const std::string title = "截屏 - " + _terminal +
                            (address.empty() || address == _terminal ? "" : "（" + address + "）");
  setWindowTitle(q(title));
  setAccessibleName(q(title));
  resize(1000, 640);
  auto* layout = new QVBoxLayout(this);
  _picture = new Picture(this);
  layout->addWidget(_picture, 1);
  auto* row = new QHBoxLayout();
  _info = new QLabel(this);
  _info->setAccessibleName(QStringLiteral("截屏信息"));
  row->addWidget(_info, 1);
  _save = press_button(QStringLiteral("保存"), this, [this] { save(); });
  _save->setEnabled(false);
  row->addWidget(_save);
  // Without a refresh function `_refresh` stays null, and refresh_button() returns that.
  if (on_refresh) {
    _refresh = press_button(QStringLiteral("刷新"), this, std::move(on_refresh));
    row->addWidget(_refresh);
  }
  layout->addLayout(row);
}

ScreenshotWindow::Decoded ScreenshotWindow::decode(const std::string& png) {
  // no window is larger than the screen it is on: painting scales from at most this
  static const QSize SHOWN(1920, 1200);
  Decoded decoded;
  decoded.image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                   static_cast<int>(png.size()), "PNG");
  // A 3840×2160 picture is shown from a 1920×1080 copy. Bytes that do not decode give a null
  // image, 0 wide, which passes through unscaled and is reported by show_details().
  decoded.shown = decoded.image.width() > SHOWN.width() || decoded.image.height() > SHOWN.height()
                      ? decoded.image.scaled(SHOWN, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      : decoded.image;
  return decoded;
}

void ScreenshotWindow::show_screenshot(const Screenshot& shot, std::time_t when,
                                       std::optional<std::filesystem::path> saved,
                                       std::optional<Decoded> decoded) {
  _png = shot.png;
  _taken = when;
  _saved = std::move(saved);
  _width = shot.width;
  _height = shot.height;
  _save->setEnabled(true);
  // Raised for a picture that comes decoded as well, so that an older one still on the pool cannot
  // replace it.
  const auto generation = ++_generation;
  if (decoded) {
    show_decoded(std::move(*decoded));
    return;
  }
  _decoding = true;
  show_details();
  QPointer<ScreenshotWindow> window = this;
  QThreadPool::globalInstance()->start([window, generation, png = _png] {
    auto decoded = decode(png);
    QMetaObject::invokeMethod(
        window,
        [window, generation, decoded = std::move(decoded)]() mutable {
          // Checked on the interface thread: if picture 3 was set while 2 was being decoded, the
          // result for 2 finds 3 here and is dropped.
          if (window && window->_generation == generation)
            window->show_decoded(std::move(decoded));
        },
        Qt::QueuedConnection);
  });
}

void ScreenshotWindow::show_decoded(Decoded decoded) {
  _decoding = false;
  _image = std::move(decoded.image);
  _shown = std::move(decoded.shown);
  _picture->set_image(&_shown);
  show_details();
}

void ScreenshotWindow::show_details() {
  std::string info =
      std::to_string(_width) + "×" + std::to_string(_height) + "，截取于" + local_time_text(_taken);
  // Asked first, because while decoding `_image` is still null or the previous picture.
  if (_decoding)
    info += "（正在显示…）";
  else if (_image.isNull())
    info += "（无法显示：图像已损坏）";
  if (_saved)
    info += "，已保存到" + _saved->string();
  _info->setText(q(info));
}

std::optional<std::filesystem::path> ScreenshotWindow::save() {
  if (_png.empty())
    return std::nullopt;
  if (!_saved) {
    try {
      // If this throws, `_saved` stays empty and the next press tries again.
      _saved = save_screenshot(SCREENSHOT_FOLDER, _terminal, _png, _taken);
    } catch (const std::exception& e) {
      logger.error(std::string("截屏保存失败：") + e.what());
      show_error(this, "保存失败", e.what());
      return std::nullopt;
    }
    logger.info("截屏已保存：" + _saved->string());
  }
  // Cutting at the marker first keeps a second press from adding the path twice.
  _info->setText(_info->text().section(QStringLiteral("，已保存到"), 0, 0) +
                 q("，已保存到" + _saved->string()));
  show_info(this, "截屏已保存", "已保存到" + std::filesystem::absolute(*_saved).string());
  return _saved;
}
