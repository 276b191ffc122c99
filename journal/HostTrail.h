#pragma once

// The host's trail: every journalled outcome of a write, from any face and any user, also goes to
// the system log (syslog(3), which journald collects), one line each, so that a site's host keeps
// one record of who changed what. A line is KEY=value pairs in a fixed order:
//
//   kelvaro_write outcome=verified user=ann uid=1000 tool=cli command=set run=- id=3f9c0a1b2c3d4e5f
//   mac=00-1A-2B-3C-4D-5E ip=10.0.0.5->10.0.0.6 mask=255.0.0.0->255.0.0.0
//   gateway=10.0.0.1->10.0.0.1 flags=0x00->0x00 undoes=- detail=-        (one line)
//
// Each field reads before->after (the device's after-reboot values before the write, and the
// values written). A value that is empty reads "-"; one that holds a blank, a quote, a backslash
// or '=' is written in double quotes with '"' and '\' escaped by '\'; control characters become
// '?'. The line goes to the system log's socket as syslog(3) sends it (facility user, priority
// notice, tagged with the program's name and process id), but without waiting: a log that is
// busy or gone loses the line, so that it never stops or holds up a write or loses its journal
// entry. A log that takes streams only gets it through syslog(3).
//
// KELVARO_SYSLOG=0 (or "off", "no", "false") in the environment turns it off, and so does
// SetTrailEnabled(false) (kelvaro-cli's --no-syslog).

#include <functional>
#include <string>
#include <vector>

#include "JournalEntry.h"

namespace kelvaro::journal {

// The trail's line for the outcome of a write.
std::string TrailLine(const WriteEntry& write, const OutcomeEntry& outcome);

// Logs the line of each outcome whose write is among `writes` (by id). Never throws.
void RecordTrail(const std::vector<WriteEntry>& writes, const std::vector<OutcomeEntry>& outcomes);

// Off for the rest of the process (the environment is read at each record otherwise).
void SetTrailEnabled(bool enabled);
bool TrailEnabled();

// For tests: the lines go to this unix datagram socket instead of the system log's. Empty: the
// system log's again.
void SetTrailSocket(std::string path);

}  // namespace kelvaro::journal
