#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/fleet/roster.h"
#include "lib/fleet/service_journal.h"
#include "lib/health/health_facts.h"
#include "lib/shared/school_lists.h"
#include "lib/shared/shared_settings.h"

class JournalRecorder;
class JournalSync;
class QLabel;
class QPushButton;
class QWidget;
class RangeScan;
class RosterImport;
class TerminalTableModel;

// The district's shared record as the windows use it: the sync started when the working
// directory's setting (or the environment) names a store, its state in the line at the
// window's foot, each school's roster and ranges and each health check's facts queued
// for the store, a colleague's readings taken into the table, and a school's list
// chosen from the store ("共享名单", "载入共享网段"). Without a store nothing changes and
// the line and the button stay hidden.
class SharedRecordLink {
 public:
  SharedRecordLink(QWidget* window, QLabel* status, QPushButton* roster_button,
                   std::shared_ptr<JournalRecorder> journal, TerminalTableModel* model,
                   RangeScan* scan, RosterImport* rosters);
  // Entries recorded from now on wait in the journal for the next start; a round under
  // way is cut, its thread joined.
  ~SharedRecordLink();
  SharedRecordLink(const SharedRecordLink&) = delete;
  SharedRecordLink& operator=(const SharedRecordLink&) = delete;

  // Reads the setting and starts the sync (the line says where it stands).
  void start();
  bool active() const { return _sync != nullptr; }

  // Each school's part of an imported roster, for the store (any thread).
  void share_roster(const Roster& roster);
  // A health check's facts of the terminal `uuid` (its row's CMDB ID, address and school
  // beside them), for the store.
  void share_facts(const std::string& uuid, const HealthFacts& facts);
  // "共享名单": a school's roster from the store, chosen from those it has, imported as a
  // file would be (and not sent back under this technician's name).
  void load_shared_roster();

 private:
  // `item` into the journal's outbox for the store, and the sync woken.
  void queue(const ServiceJournal::Outgoing& item);
  // Each school's list (school, text), under this technician's name, for the store.
  void queue_school_lists(SchoolListKind kind,
                          const std::vector<std::pair<std::string, std::string>>& by_school);
  // A school's list from the store, chosen from those it has (read off the interface
  // thread, cancellable); nothing when the technician cancels or the store cannot be
  // read (a box says why).
  std::optional<SchoolList> choose_list(SchoolListKind kind);

  QWidget* _window;
  QLabel* _status;
  QPushButton* _roster_button;
  std::shared_ptr<JournalRecorder> _journal;
  TerminalTableModel* _model;
  RangeScan* _scan;
  RosterImport* _rosters;
  std::optional<SharedSettings> _settings;           // none without a shared store
  std::shared_ptr<JournalSync> _sync;                // none without a shared store
  std::pair<std::string, std::string> _sync_author;  // technician, workstation
};
