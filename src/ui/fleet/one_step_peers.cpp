/*
 * Binds the tool's real services to the callables a one-step preparation uses. The shared pointers
 * are moved into the result or its closures, so these stay usable after this function has
 * returned.
 */
#include "ui/fleet/one_step_peers.h"

#include "lib/network_utils.h"
#include "lib/scan/terminal_probe.h"
#include "ui/main_window.h"

PreparationPeers one_step_peers(std::string adb, std::shared_ptr<DiscoveryUserAgent> discovery,
                                std::shared_ptr<const UsbPresence> presence,
                                std::shared_ptr<JournalRecorder> journal) {
  PreparationPeers peers;
  // The tool path comes first and the arguments follow unchanged: {"devices", "-l"} runs as the
  // tool, devices, -l.
  peers.adb = [tool = std::move(adb)](const std::vector<std::string>& arguments,
                                      std::stop_token stop) {
    std::vector<std::string> command{tool};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return _getstatusoutput(command, stop);
  };
  peers.download = [](const std::filesystem::path& folder, std::stop_token stop) {
    return download_app(BROADCAST_PACKAGE, {}, folder, stop);
  };
  // Every call copies the current list into new rows, so a caller's rows do not follow later
  // changes.
  peers.table = [discovery = std::move(discovery)] {
    std::vector<TableTerminal> rows;
    for (const auto& entry : *discovery->get_services())
      rows.push_back({entry.info->uuid(), entry.info->cmdb_id(), entry.info->ip()});
    return rows;
  };
  peers.announced = [](const std::string& address) -> std::optional<std::string> {
    const auto ip = parse_ipv4(address);
    // An address that does not parse is never queried; it gives no identifier, just like one that
    // yields no record.
    const auto record = ip ? ask_terminal_record(*ip, std::chrono::seconds(1)) : std::nullopt;
    return record ? std::optional(record->uuid()) : std::nullopt;
  };
  peers.presence = std::move(presence);
  peers.journal = std::move(journal);
  return peers;
}
