// The tool's entry point: builds the running system in a fixed order, hands control to
// the main window while the user keeps it open, then takes the system down in a fixed
// order. Start-up steps are numbered as they run; later parts of the system take their
// places in this order.
#include <asio/io_context.hpp>
#include <exception>
#include <iostream>
#include <optional>

#include "lib/discovery.h"
#include "lib/logger.h"
#include "version.h"

namespace {

// Steps 8 and 9; any failure that escapes them is printed on a line of its own and the
// shutdown still runs.
void run_interface() {
  logger.info("GUI Started");
}

}  // namespace

int main() {
  // The logging facade and the version information exist before anything else.
  Logger::instance();
  VersionInfo::instance();

  // Steps 1 to 7. A failure here ends the program before any window shows; it is
  // logged and reported so the technician sees why.
  std::optional<asio::io_context> loop;
  std::optional<DiscoveryServiceInfo> local_service;
  std::shared_ptr<DiscoveryUserAgent> discovery;
  try {
    loop.emplace(1);          // 1. the network loop, run later on the server thread
    local_service.emplace();  // 2. the local identity
    // 5. browsing starts at once on the browser's own thread; terminals found from now
    //    on wait in the agent's table until the main window lists them
    discovery = std::make_shared<DiscoveryUserAgent>();
  } catch (const std::exception& e) {
    logger.error("启动失败:", e);
    return 1;
  }

  try {
    run_interface();
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  } catch (...) {
    std::cout << "unknown failure" << std::endl;
  }

  // 10. The entry point gives up its hold on the agent; whoever still uses it keeps it
  //     alive, and its browsing stops when the last holder lets go.
  discovery.reset();
  // 14. stop and 15. close the network loop
  loop->stop();
  loop.reset();
  // 16.
  logger.info("GUI Stopped");
  return 0;
}
