#pragma once

#include <memory>
#include <string>

#include "lib/discovery.h"
#include "lib/usb/one_step_preparation.h"

class JournalRecorder;

// What a one-step preparation works with in the tool: the adb tool at `adb` (ended by
// the job's stop), the catalogue's broadcast service, the terminal table as the
// discovery agent holds it, a direct DNS-SD query of an address for the identifier it
// announces (a second at most), the live USB list and the journal.
PreparationPeers one_step_peers(std::string adb, std::shared_ptr<DiscoveryUserAgent> discovery,
                                std::shared_ptr<const UsbPresence> presence,
                                std::shared_ptr<JournalRecorder> journal);
