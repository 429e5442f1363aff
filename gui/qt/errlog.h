// The error log: one line per failure of the desktop program, in "oru-error.log" in the
// folder "ORU" of the local application data folder ($XDG_DATA_HOME, else
// ~/.local/share), or of the temporary folder when that cannot be used, or of ".".
#pragma once

#include <QString>

// log_error writes "<local time>  <message>\n", opening and closing the file for each entry
// so that it reaches the disk even if the process ends right after. Never fails visibly.
#include "common/errlog.h"

// Where entries go on this system: the first of the folders log_error tries that can be
// written to (it creates the "ORU" folder there).
QString errlog_path();
// errlog_shown_path (common/errlog.h): the real path, in the system's own separators.

// Writes the crash report (one entry) and ends the process when the program faults. Call
// once at start-up; later calls move the report to the current errlog_path().
void crash_install();
