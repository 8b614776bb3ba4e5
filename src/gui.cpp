// The tool's entry point: builds the running system in a fixed order, hands control to
// the main window while the user keeps it open, then takes the system down in a fixed
// order. Steps are numbered as they run.
#include <QApplication>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "lib/directory_lock.h"
#include "lib/discovery.h"
#include "lib/display_check.h"
#include "lib/logger.h"
#include "lib/scratch_folder.h"
#include "lib/server.h"
#include "lib/service_transport.h"
#include "lib/udp_transport.h"
#include "ui/interrupt.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/message_dispatcher.h"
#include "ui/translations.h"
#include "version.h"

namespace {

constexpr auto SERVER_THREAD_WAIT = std::chrono::seconds(2);

// Qt's own messages go to the standard error stream, so they show in the log window
// while it has the stream and on the console otherwise; one write per message.
void to_standard_error(QtMsgType, const QMessageLogContext&, const QString& message) {
  const std::string line = message.toStdString() + "\n";
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

int qt_argc = 1;
char qt_program_name[] = "campus-device-manager";
char* qt_argv[] = {qt_program_name, nullptr};

// Why the tool cannot run, before anything of it has started: on the console and in the
// tool's own box (started from the menu, nobody reads the console). Nothing is written
// to the working directory.
int startup_failure(const std::string& text) {
  std::cout << text << std::endl;
  if (display_problem())
    return 1;
  QApplication application(qt_argc, qt_argv);
  install_qt_translations();
  const InterruptQuitter interrupts;
  show_error(nullptr, "无法启动", text);
  return 1;
}

}  // namespace

int main() {
  // A failure the package's launcher met before it could start the tool (no working
  // directory, say), shown the way the tool shows its own.
  if (const char* failure = std::getenv("CAMPUS_LAUNCH_FAILURE"); failure && *failure)
    return startup_failure(failure);
  // One instance per working directory: a second one must not touch the first's journal,
  // roster, folders or log.txt (which the logger empties when it opens it).
  std::unique_ptr<DirectoryLock> lock;
  try {
    lock = DirectoryLock::take();
  } catch (const std::exception& e) {
    return startup_failure(e.what());
  }
  if (!lock) {
    return startup_failure("校园设备管理已在此工作目录中运行（" +
                           std::filesystem::current_path().string() +
                           "）。同一工作目录只能运行一个校园设备管理：请使用已打开的窗口。");
  }

  // The logging facade and the version information exist before anything else.
  Logger::instance();
  VersionInfo::instance();

  // Steps 1 to 7. A failure here ends the program before any window shows; it is
  // logged, and everything already running is stopped on the way out.
  std::optional<asio::io_context> loop;
  std::optional<DiscoveryServiceInfo> local_service;
  std::shared_ptr<UIMessageDispatcher> dispatcher;
  std::shared_ptr<UDPTransport> datagram_transport;
  std::shared_ptr<ServiceTransport> service_transport;
  std::shared_ptr<DiscoveryUserAgent> discovery;
  std::shared_ptr<ServiceServer> server;
  std::thread server_thread;
  std::future<void> server_thread_done;
  try {
    loop.emplace(1);          // 1. the network loop, run later on the server thread
    local_service.emplace();  // 2. the local identity
    dispatcher = std::make_shared<UIMessageDispatcher>();  // 3.
    // 4. binds UDP 8800 and starts the receive worker at once
    datagram_transport = std::make_shared<UDPTransport>(*local_service, *loop);
    service_transport = std::make_shared<ServiceTransport>(datagram_transport);
    // 5. browsing starts at once on the browser's own thread; terminals found from now
    //    on wait in the agent's table until the main window lists them
    discovery = std::make_shared<DiscoveryUserAgent>();
    server = std::make_shared<ServiceServer>(service_transport, *local_service, dispatcher,
                                             *loop);  // 6.
    // 7. the server thread runs the network loop until the receive loop has completed
    auto done = std::make_shared<std::promise<void>>();
    server_thread_done = done->get_future();
    server_thread = std::thread([&loop, server, done] {
      run_server_thread(*loop, *server);
      done->set_value();
    });
  } catch (const std::exception& e) {
    logger.error("启动失败:", e);
    return 1;
  }

  // Steps 8 and 9; any failure that escapes them is printed on a line of its own and
  // the shutdown still runs. An interrupt ends the window's event loop.
  qInstallMessageHandler(to_standard_error);
  std::optional<QApplication> application;
  std::unique_ptr<MainWindow> main_window;
  try {
    logger.info("GUI Started");  // 8.
    // downloads and packages that a run before this one left (it crashed or was killed)
    ScratchFolder::remove_leftovers();
    // Qt ends the process when it cannot open its display: ask first, and say why.
    if (const auto problem = display_problem())
      throw std::runtime_error(*problem);
    application.emplace(qt_argc, qt_argv);
    install_qt_translations();
    const InterruptQuitter interrupts;
    // 9. returns when the user has closed the window
    main_window = std::make_unique<MainWindow>(discovery, server);
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  } catch (...) {
    std::cout << "unknown failure" << std::endl;
  }

  // 10. The entry point gives up its hold on the agent; whoever still uses it keeps it
  //     alive, and its browsing stops when the last holder lets go.
  discovery.reset();
  // 11. The window's teardown: its callback leaves the agent, the event loop is told
  //     to quit and the log window gives the standard streams back.
  main_window.reset();
  application.reset();
  // 12. Stop the server: the receive worker is woken and ends (5 s at most) and the
  //     receive loop wakes on the wake datagram or the end marker.
  server->close();
  // 13.
  if (server_thread_done.wait_for(SERVER_THREAD_WAIT) != std::future_status::ready) {
    logger.error("the server thread did not end within 2 s; stopping the network loop");
  }
  // 14. Stopping is safe from any thread; the thread then leaves the loop at once.
  loop->stop();
  server_thread.join();
  // 15. Close the network loop, after everything that uses it.
  server.reset();
  service_transport.reset();
  datagram_transport.reset();
  loop.reset();
  // 16.
  logger.info("GUI Stopped");
  return 0;
}
