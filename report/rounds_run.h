#pragma once

#include "report/headless_run.h"

namespace Pelorin {

// A trace in rounds, headless: request.rounds rounds request.interval apart, then the table (or
// its CSV, or the JSON document) on standard output; round k of N on standard error while it
// runs, where standard error is a terminal. The exit status and its reason are a single
// trace's, from the last round. Returns the exit status.
int RunRoundsReport(const ReportRequest& request);

}  // namespace Pelorin
